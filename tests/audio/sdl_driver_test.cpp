// The "sdl" audio driver on SDL's own "disk" audio, which writes what the callback hands it to
// a file at the device's pace: the sound in the file against what the effect computed, the
// clock against the frames computed, the pause, and opening that fails.
#include "audio/sdl/sdl_driver.h"

#include "audio/audio_effect.h"
#include "core/timer.h"
#include "host/demo.h"
#include "host/run_pause.h"

#include "support/log_capture.h"

#include <gtest/gtest.h>

#include <SDL.h>

#include <atomic>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <thread>
#include <unistd.h>
#include <vector>

namespace {

const int RATE = 44100;
const int CHANNELS = 2;

// ---------------------------------------------------------------------------------------
// An audio effect whose sound is known: frame n of everything it computed holds value(n, k),
// never zero, so the computed sound stands out of SDL's silence in the file. It records the
// time and size of every buffer it is asked for (audio thread; read once the device is closed).

float value(uint64_t frame, int channel)
{
    const float v = 0.001f * float(frame % 997 + 1);
    return channel == 0 ? v : -v;
}

struct ComputeRecord {
    double time;
    int frames;
};

const int MAX_RECORDS = 4096;
ComputeRecord records[MAX_RECORDS];
std::atomic<int> record_count;
uint64_t frames_computed;  // audio thread
std::atomic<int> effect_opens;

void known_compute_part(AudioEffect *, AudioArea *part, double)
{
    for (int f = part->start; f < part->start + part->count; ++f, ++frames_computed)
        for (int k = 0; k < CHANNELS; ++k)
            part->buffer[f * CHANNELS + k] = value(frames_computed, k);
}

void recording_compute(CoreEffect *effect, void *area, double time_ms)
{
    const int n = record_count.load(std::memory_order_relaxed);
    if (n < MAX_RECORDS) {
        records[n] = {time_ms, static_cast<AudioArea *>(area)->count};
        record_count.store(n + 1, std::memory_order_release);
    }
    audio_effect_computes_in_parts(effect, area, time_ms);
}

int (*default_open)(CoreEffect *);

int counting_open(CoreEffect *effect)
{
    effect_opens.fetch_add(1);
    return default_open(effect);
}

// The demo record with the known effect, a 20 ms frame period and no pause; SDL's audio set
// to "disk" into a file of its own. All restored afterwards.
class SdlDriverTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        demo = demo_get();
        saved_effect = demo->audio_effect;
        saved_period = demo->frame_period;
        AudioEffect_new(&effect);
        default_open = effect.open;
        effect.open = counting_open;
        effect.compute = recording_compute;
        effect.compute_part = known_compute_part;
        demo->audio_effect = &effect;
        demo->frame_period = 20.0;
        record_count.store(0);
        frames_computed = 0;
        effect_opens.store(0);
        run_clear_pause();

        char folder_template[] = "/tmp/qx-sdl-audio-XXXXXX";
        ASSERT_NE(mkdtemp(folder_template), nullptr);
        folder = folder_template;
        sound_file = folder + "/sound.raw";
        setenv("SDL_AUDIODRIVER", "disk", 1);
        setenv("SDL_DISKAUDIOFILE", sound_file.c_str(), 1);
        SdlPanDriver_new(&drv);
    }

    void TearDown() override
    {
        drv.close(&drv);
        run_clear_pause();
        demo->audio_effect = saved_effect;
        demo->frame_period = saved_period;
        object_retire(&effect);
        unlink(sound_file.c_str());
        rmdir(folder.c_str());
        unsetenv("SDL_AUDIODRIVER");
        unsetenv("SDL_DISKAUDIOFILE");
    }

    double buffer_ms() const { return double(drv.device_frames) * 1000.0 / drv.sample_rate; }

    // Waits until the callback has answered n more buffers; false after a minute without.
    bool wait_for_buffers(uint64_t n)
    {
        const uint64_t until = drv.buffers_handed.load() + n;
        const double since = timer_now_ms();
        while (drv.buffers_handed.load() < until) {
            if (timer_now_ms() - since > 60000.0)
                return false;
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
        }
        return true;
    }

    std::vector<float> file_samples() const
    {
        std::vector<float> samples;
        FILE *file = fopen(sound_file.c_str(), "rb");
        if (!file)
            return samples;
        float chunk[4096];
        size_t n;
        while ((n = fread(chunk, sizeof(float), 4096, file)) > 0)
            samples.insert(samples.end(), chunk, chunk + n);
        fclose(file);
        return samples;
    }

    Demo *demo = nullptr;
    AudioEffect effect = {};
    SdlPanDriver drv = {};
    std::string folder;
    std::string sound_file;

private:
    AudioEffect *saved_effect = nullptr;
    double saved_period = 0.0;
};

// ---------------------------------------------------------------------------------------

TEST(SdlDriverSlots, AnswersLikeTheOtherDriversAndIsRegistered)
{
    SdlPanDriver drv = {};
    ASSERT_EQ(SdlPanDriver_new(&drv), &drv);
    PanDriver *base = &drv;
    EXPECT_EQ(base->frames_per_buffer(base), 0);
    EXPECT_EQ(base->query_first(base), 0);
    EXPECT_EQ(base->query_second(base), -1);
    EXPECT_EQ(base->query_third(base), 0);
    EXPECT_EQ(drv.base_configure_demo, pan_driver_configure_demo);
    EXPECT_NE(base->configure_demo, pan_driver_configure_demo);
    EXPECT_EQ(base->time(base), 0.0) << "a driver never opened has produced nothing";
    base->write(base, nullptr);
    EXPECT_EQ(base->close(base), 1);

    PanDriver *registered = pan_find_driver("sdl");
    ASSERT_NE(registered, nullptr);
    EXPECT_EQ(registered->time, base->time);
}

TEST(SdlDriverSlots, BufferIsThePowerOfTwoNearestTwoVideoFrames)
{
    const struct {
        int rate;
        double period;
        int frames;
    } cases[] = {
        {44100, 20.0, 2048},      // 1764
        {48000, 20.0, 2048},      // 1920
        {44100, 5.0, 512},        // 441
        {8000, 20.0, 256},        // 320
        {22050, 1.0, 256},        // 44: no smaller than a browser takes
        {44100, 1000.0, 16384},   // 88200: no larger either
        {44100, 0.0, 2048},       // no sensible period
        {0, 20.0, 2048},
        {44100, NAN, 2048},
    };
    for (const auto &c : cases)
        EXPECT_EQ(sdl_audio_buffer_frames(c.rate, c.period), c.frames) << c.rate << " Hz, " << c.period << " ms";
}

// The sound in the file is what the effect computed, frame for frame, between SDL's silence
// before start and during the pause; the clock follows the frames computed, never behind them
// and at most a device buffer ahead, and stands while the run is paused.
TEST_F(SdlDriverTest, PlaysTheEffectsSoundAndCountsItsClockFromIt)
{
    ASSERT_EQ(drv.open(&drv, "default", RATE), 1);
    ASSERT_EQ(drv.configure_demo(&drv, demo), 1);
    EXPECT_EQ(drv.rate(&drv), RATE);
    EXPECT_EQ(drv.frames_per_buffer(&drv), 2048);
    EXPECT_EQ(demo->audio_rate, RATE);
    EXPECT_EQ(demo->audio_frames, 2048);
    EXPECT_EQ(effect.rate, RATE);
    EXPECT_EQ(effect.frames, 2048);

    // Until start the device plays silence and nothing is computed.
    ASSERT_TRUE(wait_for_buffers(2));
    EXPECT_EQ(record_count.load(), 0);
    EXPECT_EQ(drv.frames_produced.load(), 0u);

    drv.start(&drv);
    const double buffer = buffer_ms();
    double last = 0.0;
    int readings = 0;
    while (drv.frames_produced.load() < 8u * 2048u) {
        const double before = drv.frames_produced.load() * 1000.0 / RATE;
        const double t = drv.time(&drv);
        const double after = drv.frames_produced.load() * 1000.0 / RATE;
        // Never behind the sound handed over (an event of this time is heard on time), never
        // more than a buffer ahead of it.
        EXPECT_LE(t, after + buffer);
        EXPECT_GE(t, before - 1e-9);
        EXPECT_GE(t, last);
        last = t;
        ++readings;
        std::this_thread::sleep_for(std::chrono::milliseconds(3));
    }
    EXPECT_GT(readings, 0);
    EXPECT_GT(drv.time(&drv), 0.0);

    // Paused: once the buffer in hand is counted and a buffer's time has passed since (SDL's
    // disk audio waits a buffer's length, in whole ms, between buffers), the clock stands.
    run_begin_pause();
    ASSERT_TRUE(wait_for_buffers(3));
    const uint64_t produced = drv.frames_produced.load();
    const double paused_time = drv.time(&drv);
    EXPECT_EQ(paused_time, produced * 1000.0 / RATE + buffer);
    ASSERT_TRUE(wait_for_buffers(3));
    EXPECT_EQ(drv.frames_produced.load(), produced);
    EXPECT_EQ(drv.time(&drv), paused_time);
    const int computed_before_resume = record_count.load();

    const double PAUSED_MS = 100.0;
    run_end_pause(PAUSED_MS);
    const double resumed_since = timer_now_ms();
    while (drv.frames_produced.load() < produced + 4u * 2048u && timer_now_ms() - resumed_since < 60000.0)
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    EXPECT_GT(drv.time(&drv), paused_time);
    drv.stop(&drv);
    const uint64_t total = drv.frames_produced.load();
    // A stopped device no longer calls back at all.
    std::this_thread::sleep_for(std::chrono::milliseconds(int(3 * buffer)));
    EXPECT_EQ(drv.frames_produced.load(), total);
    drv.close(&drv);

    // Every buffer was computed for the frames computed before it, less the time paused.
    const int n = record_count.load();
    ASSERT_GT(n, computed_before_resume);
    uint64_t frames = 0;
    for (int i = 0; i < n; ++i) {
        const double paused = i < computed_before_resume ? 0.0 : PAUSED_MS;
        EXPECT_DOUBLE_EQ(records[i].time, frames * 1000.0 / RATE - paused) << "buffer " << i;
        EXPECT_EQ(records[i].frames, 2048) << "buffer " << i;
        frames += uint64_t(records[i].frames);
    }
    EXPECT_EQ(frames, total);
    EXPECT_EQ(frames_computed, total);

    // The file: silence, the sound before the pause, silence, the sound after it, silence.
    const std::vector<float> samples = file_samples();
    ASSERT_EQ(samples.size() % CHANNELS, 0u);
    std::vector<float> heard;
    int sounding_runs = 0;
    bool in_run = false;
    for (size_t i = 0; i < samples.size(); i += CHANNELS) {
        const bool silent = samples[i] == 0.0f && samples[i + 1] == 0.0f;
        if (!silent && !in_run)
            ++sounding_runs;
        in_run = !silent;
        if (!silent)
            heard.insert(heard.end(), {samples[i], samples[i + 1]});
    }
    EXPECT_EQ(sounding_runs, 2);
    ASSERT_EQ(heard.size(), total * CHANNELS);
    size_t mismatches = 0;
    for (uint64_t f = 0; f < total; ++f)
        for (int k = 0; k < CHANNELS; ++k)
            mismatches += heard[f * CHANNELS + k] != value(f, k);
    EXPECT_EQ(mismatches, 0u);
}

// Opening that fails says why once, in one ERROR line, and leaves neither SDL's audio nor the
// device nor the effect open.
TEST_F(SdlDriverTest, NoAudioDriverFailsOnceAndLeavesNothingOpen)
{
    setenv("SDL_AUDIODRIVER", "no-such-audio", 1);
    LogCapture capture;
    EXPECT_EQ(drv.open(&drv, "default", RATE), 0);
    EXPECT_EQ(capture.count("ERROR"), 1) << capture.text();
    EXPECT_TRUE(capture.contains("audio: SDL has no audio. (")) << capture.text();
    EXPECT_EQ(drv.initialised, 0);
    EXPECT_EQ(SDL_WasInit(SDL_INIT_AUDIO), 0u);
    EXPECT_EQ(drv.configure_demo(&drv, demo), 0);
    EXPECT_EQ(effect_opens.load(), 0);
    EXPECT_EQ(drv.close(&drv), 1);
}

TEST_F(SdlDriverTest, InvalidRateFailsOnce)
{
    LogCapture capture;
    EXPECT_EQ(drv.open(&drv, "default", 0), 0);
    EXPECT_EQ(capture.count("ERROR"), 1) << capture.text();
    EXPECT_TRUE(capture.contains("audio: invalid sample rate 0.")) << capture.text();
    EXPECT_EQ(SDL_WasInit(SDL_INIT_AUDIO), 0u);
}

TEST_F(SdlDriverTest, DeviceThatDoesNotOpenFailsOnceAndLeavesNothingOpen)
{
    const std::string missing_folder_file = folder + "/missing/sound.raw";
    // SDL's disk audio takes a device name for its file name; its dummy audio has only the
    // default device.
    const struct {
        const char *audio;
        const char *device;
        const char *file;
    } cases[] = {
        {"dummy", "no-such-device", sound_file.c_str()},
        {"disk", "default", missing_folder_file.c_str()},
    };
    for (const auto &c : cases) {
        setenv("SDL_AUDIODRIVER", c.audio, 1);
        setenv("SDL_DISKAUDIOFILE", c.file, 1);
        ASSERT_EQ(drv.open(&drv, c.device, RATE), 1) << c.device;
        LogCapture capture;
        EXPECT_EQ(drv.configure_demo(&drv, demo), 0) << c.device;
        EXPECT_EQ(capture.count("ERROR"), 1) << capture.text();
        EXPECT_TRUE(capture.contains("audio: cannot open the device '" + std::string(c.device) + "' at 44100 Hz. ("))
            << capture.text();
        EXPECT_EQ(drv.device, 0u);
        EXPECT_EQ(drv.opened, 0);
        EXPECT_EQ(effect_opens.load(), 0) << "no effect is opened for a device that is not";
        drv.start(&drv);
        EXPECT_EQ(drv.time(&drv), 0.0);
        EXPECT_EQ(drv.close(&drv), 1);
        EXPECT_EQ(SDL_WasInit(SDL_INIT_AUDIO), 0u);
    }
}

// A demo whose effect cannot be configured closes the device it opened for it.
TEST_F(SdlDriverTest, FailedConfigurationClosesTheDevice)
{
    demo->audio_effect = nullptr;
    ASSERT_EQ(drv.open(&drv, "default", RATE), 1);
    EXPECT_EQ(drv.configure_demo(&drv, demo), 0);
    EXPECT_EQ(drv.device, 0u);
    EXPECT_EQ(drv.opened, 0);
}

// Through the front end, as the live loop opens it.
TEST_F(SdlDriverTest, OpensByNameThroughTheFrontEnd)
{
    ASSERT_EQ(pan_open("sdl", "default", RATE), 1);
    ASSERT_EQ(pan_configure_demo(demo), 1);
    EXPECT_EQ(pan_frames_per_buffer(), 2048);
    pan_start();
    const double since = timer_now_ms();
    while (pan_time() <= 0.0 && timer_now_ms() - since < 60000.0)
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    EXPECT_GT(pan_time(), 0.0);
    pan_stop();
    EXPECT_EQ(pan_close(), 1);
    EXPECT_EQ(SDL_WasInit(SDL_INIT_AUDIO), 0u);
    pan_open("null", "default", RATE);
}

}  // namespace
