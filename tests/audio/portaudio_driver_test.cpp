// The "portaudio" audio driver: its slots, opening with no usable device, the callback driven
// by hand, the clock's arithmetic over simulated stream and frame times, and a live stream
// on a JACK server with the dummy back end that the tests start themselves, at 44100 Hz and
// at a rate other than the one asked for.
#include "audio/portaudio/portaudio_driver.h"

#include "audio/audio_effect.h"
#include "core/timer.h"
#include "host/demo.h"

#include "support/log_capture.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <csignal>
#include <cstdlib>
#include <string>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <vector>

// PortAudio opens every ALSA device it lists, and ALSA loads and unloads a plugin library for
// many of them (PulseAudio, JACK, resamplers where libasound2-plugins is installed). Some keep
// allocations in their globals; once unloaded, LeakSanitizer can no longer see those
// references and reports them as this process' leaks. Libraries stay loaded here instead.
extern "C" int dlclose(void *)
{
    return 0;
}

extern LogCategory MOBR_DEMOS_SYSTEM_PAN_PORTAUDIO;

namespace {

const int RATE = 44100;
const unsigned long FRAMES = 1764;  // 20 ms frame period: two video frames of sound
const double BUFFER_MS = 40.0;      // FRAMES at RATE
// How far the middle step between the times of two buffers may stray from BUFFER_MS: JACK's
// frame time follows its dummy clock, which a starved server on a loaded machine lets wander
// by 1.4 to 1.9 ms; a clock that did not follow the sound would be off by a whole buffer.
const double STEP_TOLERANCE_MS = BUFFER_MS * 0.1;

// ---------------------------------------------------------------------------------------
// An audio effect that records every compute (time, frame count) and then computes as usual.
// The records are written on the audio thread and read on the main thread through record_count.

struct ComputeRecord {
    double time;
    int frames;
};

const int MAX_RECORDS = 4096;
ComputeRecord records[MAX_RECORDS];
std::atomic<int> record_count;

void record_compute(CoreEffect *effect, void *area, double time_ms)
{
    const int n = record_count.load(std::memory_order_relaxed);
    if (n < MAX_RECORDS) {
        records[n] = {time_ms, static_cast<AudioArea *>(area)->count};
        record_count.store(n + 1, std::memory_order_release);
    }
    audio_effect_computes_in_parts(effect, area, time_ms);
}

std::vector<ComputeRecord> recorded()
{
    return std::vector<ComputeRecord>(records, records + record_count.load(std::memory_order_acquire));
}

// The demo record with a recording audio effect and a 20 ms frame period; restored afterwards.
class DemoWithRecordingEffect {
public:
    DemoWithRecordingEffect()
    {
        demo = demo_get();
        saved_effect = demo->audio_effect;
        saved_period = demo->frame_period;
        AudioEffect_new(&effect);
        effect.compute = record_compute;
        demo->audio_effect = &effect;
        demo->frame_period = 20.0;
        record_count.store(0);
    }
    ~DemoWithRecordingEffect()
    {
        demo->audio_effect = saved_effect;
        demo->frame_period = saved_period;
        object_retire(&effect);
    }

    Demo *demo = nullptr;
    AudioEffect effect = {};

private:
    AudioEffect *saved_effect = nullptr;
    double saved_period = 0.0;
};

// ---------------------------------------------------------------------------------------
// Slots and opening

TEST(PortAudioDriver, SlotsAndTheRegisteredDriver)
{
    PortAudioPanDriver drv = {};
    ASSERT_EQ(PortAudioPanDriver_new(&drv), &drv);
    PanDriver *base = &drv;
    EXPECT_EQ(base->frames_per_buffer(base), 0);
    EXPECT_EQ(base->query_first(base), 0);
    EXPECT_EQ(base->query_second(base), -1);
    EXPECT_EQ(base->query_third(base), 0);
    EXPECT_EQ(drv.base_configure_demo, pan_driver_configure_demo);
    EXPECT_NE(base->configure_demo, pan_driver_configure_demo);
    EXPECT_EQ(drv.channels, 2);
    EXPECT_EQ(drv.buffer_count, 4);
    EXPECT_EQ(drv.device, paNoDevice);
    base->write(base, nullptr);

    PanDriver *registered = pan_find_driver("portaudio");
    ASSERT_NE(registered, nullptr);
    EXPECT_EQ(registered->query_second(registered), -1);
    EXPECT_EQ(registered->time, base->time);
}

// Runs without a JACK server of its own; a machine with a sound card or a running default
// JACK server opens "default", and that case is skipped.
TEST(PortAudioDriver, NoUsableDeviceFailsAndListsTheOutputDevices)
{
    PortAudioPanDriver drv = {};
    PortAudioPanDriver_new(&drv);
    for (const char *name : {"no-such-device", "No-Such-Device"}) {
        LogCapture capture;
        EXPECT_EQ(drv.open(&drv, name, RATE), 0) << name;
        EXPECT_TRUE(capture.contains("ERROR   ")) << capture.text();
        EXPECT_TRUE(capture.contains(std::string("no output device for '") + name + "' plays 44100 Hz stereo. "
                                                                                    "Output devices: "))
            << capture.text();
        EXPECT_EQ(drv.initialised, 0) << name;
        EXPECT_EQ(Pa_GetDeviceCount(), paNotInitialized) << "Pa_Terminate paired with Pa_Initialize";
        EXPECT_EQ(drv.close(&drv), 1);
        EXPECT_EQ(drv.close(&drv), 1);
    }

    LogCapture capture;
    if (drv.open(&drv, "default", RATE)) {
        drv.close(&drv);
        GTEST_SKIP() << "this machine has a default output device that opens";
    }
    EXPECT_TRUE(capture.contains("no output device for 'default' plays 44100 Hz stereo. Output devices: "))
        << capture.text();
    EXPECT_EQ(drv.initialised, 0);
}

TEST(PortAudioDriver, BadRequestsFailWithTheirLine)
{
    PortAudioPanDriver drv = {};
    PortAudioPanDriver_new(&drv);
    for (int rate : {0, -44100}) {
        LogCapture capture;
        EXPECT_EQ(drv.open(&drv, "default", rate), 0) << rate;
        EXPECT_TRUE(capture.contains("audio: invalid sample rate " + std::to_string(rate) + ".")) << capture.text();
        EXPECT_EQ(drv.initialised, 0);
    }

    DemoWithRecordingEffect fixture;
    LogCapture capture;
    EXPECT_EQ(drv.configure_demo(&drv, fixture.demo), 0);
    EXPECT_TRUE(capture.contains("(portaudio_configure_demo) audio: the driver is not open.")) << capture.text();
    EXPECT_EQ(drv.stream, nullptr);
}

// Without a stream the clock is the monotonic timer from the first reading on, and closing
// starts it over.
TEST(PortAudioDriver, ClockWithoutAStreamFollowsTheTimer)
{
    PortAudioPanDriver drv = {};
    PortAudioPanDriver_new(&drv);
    EXPECT_EQ(drv.time(&drv), 0.0);
    EXPECT_EQ(drv.started.load(), 1);
    std::this_thread::sleep_for(std::chrono::milliseconds(3));
    const double later = drv.time(&drv);
    EXPECT_GE(later, 3.0);
    EXPECT_GE(drv.time(&drv), later);
    drv.close(&drv);
    EXPECT_EQ(drv.started.load(), 0);
    EXPECT_LT(drv.time(&drv), later);
}

// ---------------------------------------------------------------------------------------
// The callback, driven by hand over a driver that has no stream

class PortAudioCallback : public ::testing::Test {
protected:
    void SetUp() override
    {
        PortAudioPanDriver_new(&drv);
        drv.sample_rate = RATE;
        AudioEffect_new(&effect);
        effect.compute = record_compute;
        AudioFormat format = {};
        AudioFormat_new(&format, RATE, int(FRAMES), 2);
        effect.configure(&effect, &format);
        object_retire(&format);
        drv.effect = &effect;
        record_count.store(0);
        buffer.assign(4096 * 2, 0.5f);
    }
    void TearDown() override { object_retire(&effect); }

    int call(unsigned long frames, double dac_seconds)
    {
        const PaStreamCallbackTimeInfo time_info = {0.0, 0.0, dac_seconds};
        return portaudio_callback(nullptr, buffer.data(), frames, &time_info, 0, &drv);
    }

    PortAudioPanDriver drv = {};
    AudioEffect effect = {};
    std::vector<float> buffer;
};

TEST_F(PortAudioCallback, ObservesWithSilenceUntilStarted)
{
    EXPECT_EQ(call(FRAMES, 12.0), paContinue);
    EXPECT_EQ(record_count.load(), 0);
    EXPECT_EQ(drv.callback_frames.load(), FRAMES);
    EXPECT_EQ(drv.time_base_set.load(), 0);
    EXPECT_TRUE(std::all_of(buffer.begin(), buffer.begin() + FRAMES * 2, [](float s) { return s == 0.0f; }));
    EXPECT_EQ(buffer[FRAMES * 2], 0.5f);  // nothing beyond the buffer
}

TEST_F(PortAudioCallback, FirstBufferIsTimeZeroAndLaterOnesFollowTheOutputTime)
{
    drv.started.store(1);
    const double dac[] = {12.0, 12.04, 12.08};
    for (double seconds : dac)
        EXPECT_EQ(call(FRAMES, seconds), paContinue);
    const std::vector<ComputeRecord> got = recorded();
    ASSERT_EQ(got.size(), 3u);
    EXPECT_EQ(got[0].time, 0.0);
    EXPECT_NEAR(got[1].time, BUFFER_MS, 1e-6);
    EXPECT_NEAR(got[2].time, 2 * BUFFER_MS, 1e-6);
    EXPECT_EQ(got[0].frames, int(FRAMES));
    EXPECT_EQ(drv.time_base_set.load(), 1);
    EXPECT_DOUBLE_EQ(drv.first_time.load(), 12000.0);
    EXPECT_EQ(drv.frames_produced.load(), 3 * FRAMES);
    EXPECT_TRUE(std::all_of(buffer.begin(), buffer.begin() + FRAMES * 2, [](float s) { return s == 0.0f; }));
}

TEST_F(PortAudioCallback, ALargerBufferReconfiguresTheEffectFirst)
{
    drv.callback_frames.store(FRAMES);
    drv.started.store(1);
    call(FRAMES, 1.0);
    EXPECT_EQ(effect.frames, int(FRAMES));
    call(2048, 1.04);
    EXPECT_EQ(drv.callback_frames.load(), 2048u);
    EXPECT_EQ(effect.frames, 2048);
    EXPECT_EQ(effect.rate, RATE);
    EXPECT_EQ(effect.channels, 2);
    call(1024, 1.09);  // smaller buffers keep the larger size
    EXPECT_EQ(effect.frames, 2048);
    const std::vector<ComputeRecord> got = recorded();
    ASSERT_EQ(got.size(), 3u);
    EXPECT_EQ(got[1].frames, 2048);
    EXPECT_EQ(got[2].frames, 1024);
}

// ---------------------------------------------------------------------------------------
// The clock's arithmetic: buffers and readings at chosen stream, output and monotonic times

class PortAudioClock : public ::testing::Test {
protected:
    void SetUp() override
    {
        PortAudioPanDriver_new(&drv);
        drv.sample_rate = RATE;
        drv.started.store(1);
    }

    // One 40 ms buffer computed at monotonic time now with the given output time (ms).
    double buffer_at(double now, double dac_ms) { return portaudio_buffer_time(&drv, dac_ms, FRAMES, now); }
    double clock_at(double now, double stream_ms) { return portaudio_clock(&drv, stream_ms, now); }

    PortAudioPanDriver drv = {};
};

TEST_F(PortAudioClock, BeforeTheFirstBufferItCountsFromTheReadingThatStartedIt)
{
    drv.first_time.store(500.0);
    EXPECT_EQ(clock_at(0.0, 400.0), 0.0);  // never negative
    EXPECT_EQ(clock_at(0.0, 520.0), 20.0);
    EXPECT_EQ(clock_at(0.0, -3.0), 20.0);  // negative stream times count as 0; never backwards
}

TEST_F(PortAudioClock, AMovingStreamTimeIsTheClock)
{
    LogCapture capture;
    // Stream time 1000 ms at monotonic 0; each buffer sounds 160 ms after it is computed.
    std::vector<double> times;
    double last = 0.0;
    for (int k = 0; k <= 25; ++k) {
        const double now = k * BUFFER_MS;
        times.push_back(buffer_at(now, 1160.0 + now));
        const double t = clock_at(now + 5.0, 1005.0 + now);
        EXPECT_GE(t, last);
        last = t;
    }
    EXPECT_EQ(drv.clock_source.load(), PORTAUDIO_CLOCK_STREAM);
    for (size_t k = 0; k < times.size(); ++k)
        EXPECT_NEAR(times[k], k * BUFFER_MS, 1e-9) << k;
    // Heard now: the stream time less the first buffer's output time.
    EXPECT_NEAR(clock_at(1100.0, 2100.0), 940.0, 1e-9);
    EXPECT_NEAR(clock_at(1110.0, 2099.0), 940.0, 1e-9);  // a reading that steps back is held
    EXPECT_FALSE(capture.contains("WARNING")) << capture.text();
}

// ALSA through a plugin without time stamps: the stream time stays 0, the output time hovers
// at the latency. The clock and the buffers switch to the frame count.
TEST_F(PortAudioClock, AStandingStreamTimeGivesWayToTheFrameCount)
{
    drv.output_latency_ms = 100.0;
    LogCapture capture;
    for (int k = 0; k <= 5; ++k) {
        buffer_at(k * BUFFER_MS, 160.0);
        if (k < 5) {
            EXPECT_EQ(clock_at(k * BUFFER_MS + 1.0, 0.0), 0.0) << k;
        }
    }
    EXPECT_EQ(drv.clock_source.load(), PORTAUDIO_CLOCK_UNDECIDED);  // 200 ms have not passed yet
    EXPECT_NEAR(clock_at(210.0, 0.0), 110.0, 1e-9);
    EXPECT_EQ(drv.clock_source.load(), PORTAUDIO_CLOCK_FRAMES);
    EXPECT_TRUE(capture.contains("WARNING ")) << capture.text();
    EXPECT_TRUE(capture.contains("the clock counts the frames played.")) << capture.text();

    // Six buffers (240 ms) produced; the last computed at 200 ms. Interpolated with the
    // monotonic clock, less the stream's output latency, capped at the frames produced.
    EXPECT_NEAR(clock_at(235.0, 0.0), 135.0, 1e-9);
    EXPECT_NEAR(clock_at(300.0, 0.0), 140.0, 1e-9);  // the callback is late: held at 240 - 100
    // The late buffer is computed for its frame position, and the clock moves on from there.
    EXPECT_NEAR(buffer_at(310.0, 160.0), 240.0, 1e-9);
    EXPECT_NEAR(clock_at(310.0, 0.0), 140.0, 1e-9);
    EXPECT_NEAR(clock_at(330.0, 0.0), 160.0, 1e-9);
    // Callbacks in a burst jump ahead of the monotonic interpolation.
    EXPECT_NEAR(buffer_at(331.0, 160.0), 280.0, 1e-9);
    EXPECT_NEAR(buffer_at(332.0, 160.0), 320.0, 1e-9);
    EXPECT_NEAR(clock_at(333.0, 0.0), 221.0, 1e-9);

    const std::string text = capture.text();
    EXPECT_EQ(text.find("WARNING "), text.rfind("WARNING ")) << "logged once: " << text;
}

TEST_F(PortAudioClock, TheDecisionWaitsForSoundAndForRealTime)
{
    buffer_at(0.0, 160.0);
    // The callback stalls: however long the wait, nothing is decided without sound.
    for (double now = 0.0; now <= 3000.0; now += 100.0)
        EXPECT_EQ(clock_at(now, 0.0), 0.0);
    EXPECT_EQ(drv.clock_source.load(), PORTAUDIO_CLOCK_UNDECIDED);
    // It resumes: 100 ms of sound with a standing stream time decides.
    buffer_at(3010.0, 160.0);
    buffer_at(3050.0, 160.0);
    clock_at(3060.0, 0.0);
    EXPECT_EQ(drv.clock_source.load(), PORTAUDIO_CLOCK_UNDECIDED);
    buffer_at(3090.0, 160.0);
    clock_at(3100.0, 0.0);
    EXPECT_EQ(drv.clock_source.load(), PORTAUDIO_CLOCK_FRAMES);
}

// A device that swallows buffers as fast as they come (ALSA's null device) while the stream
// time keeps real time: the stream time stays the clock.
TEST_F(PortAudioClock, AFreeRunningCallbackKeepsAMovingStreamTime)
{
    double now = 0.0;
    for (int k = 0; k < 2000; ++k) {
        now = k * 0.125;
        buffer_at(now, 1000.0 + now);
        clock_at(now, 1000.0 + now);
    }
    EXPECT_EQ(drv.clock_source.load(), PORTAUDIO_CLOCK_STREAM);
    EXPECT_NEAR(clock_at(now, 1000.0 + now), now, 1e-9);
}

// ---------------------------------------------------------------------------------------
// A live stream on a JACK server with the dummy back end, private to this process

bool on_path(const char *program)
{
    const char *path = getenv("PATH");
    std::string dirs = path ? path : "/usr/bin:/bin";
    size_t at = 0;
    while (at <= dirs.size()) {
        const size_t end = std::min(dirs.find(':', at), dirs.size());
        const std::string candidate = dirs.substr(at, end - at) + "/" + program;
        if (access(candidate.c_str(), X_OK) == 0)
            return true;
        at = end + 1;
    }
    return false;
}

// Whether PortAudio, started afresh, lists an output device of its JACK host API: what the
// driver needs to find when it opens.
bool portaudio_lists_a_jack_device()
{
    if (Pa_Initialize() != paNoError)
        return false;
    bool listed = false;
    for (PaDeviceIndex device = 0; device < Pa_GetDeviceCount() && !listed; ++device) {
        const PaDeviceInfo *info = Pa_GetDeviceInfo(device);
        const PaHostApiInfo *api = info ? Pa_GetHostApiInfo(info->hostApi) : nullptr;
        listed = api && api->type == paJACK && info->maxOutputChannels >= 2;
    }
    Pa_Terminate();
    return listed;
}

// A JACK server on the dummy back end at SERVER_RATE, started for each test (every test runs
// in a process of its own). A server that comes up slowly on a loaded machine is waited for:
// the test starts only once PortAudio really sees it, within a generous bound.
template <int SERVER_RATE>
class JackServerFixture : public ::testing::Test {
protected:
    static constexpr int READY_SECONDS = 60;

    static void SetUpTestSuite()
    {
        if (!on_path("jackd") || !on_path("jack_wait")) {
            skip_reason = "jackd and jack_wait are not installed (Debian package jackd2)";
            return;
        }
        server_name = "qx-portaudio-test-" + std::to_string(SERVER_RATE) + "-" + std::to_string(getpid());
        const std::string rate = std::to_string(SERVER_RATE);
        const std::string period = std::to_string(SERVER_RATE * 40 / 1000);  // 40 ms, 1764 at 44100 Hz
        const pid_t parent = getpid();
        server = fork();
        if (server == 0) {
            // The server goes with this process, however it ends.
            if (prctl(PR_SET_PDEATHSIG, SIGTERM) != 0 || getppid() != parent)
                _exit(125);
            if (!freopen("/dev/null", "w", stdout) || !freopen("/dev/null", "w", stderr))
                _exit(126);
            execlp("jackd", "jackd", "-n", server_name.c_str(), "--no-realtime", "-d", "dummy", "-r", rate.c_str(),
                   "-p", period.c_str(), static_cast<char *>(nullptr));
            _exit(127);
        }
        if (server < 0) {
            skip_reason = "cannot start jackd";
            return;
        }
        const std::string wait =
            "jack_wait -s '" + server_name + "' -w -t " + std::to_string(READY_SECONDS) + " >/dev/null 2>&1";
        int status = 0;
        if (system(wait.c_str()) != 0 || waitpid(server, &status, WNOHANG) != 0) {
            failure = "jackd did not come up";
            TearDownTestSuite();
            return;
        }
        // jack_wait can see the server a moment before PortAudio's JACK host API can connect.
        setenv("JACK_DEFAULT_SERVER", server_name.c_str(), 1);
        const double give_up = timer_now_ms() + READY_SECONDS * 1000.0;
        while (!portaudio_lists_a_jack_device()) {
            if (timer_now_ms() > give_up || waitpid(server, &status, WNOHANG) != 0) {
                failure = "PortAudio saw no JACK device within " + std::to_string(READY_SECONDS) + " s";
                TearDownTestSuite();
                break;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
        }
        unsetenv("JACK_DEFAULT_SERVER");
    }

    static void TearDownTestSuite()
    {
        if (server <= 0)
            return;
        kill(server, SIGTERM);
        int status = 0;
        for (int i = 0; i < 500 && waitpid(server, &status, WNOHANG) == 0; ++i)
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        if (waitpid(server, &status, WNOHANG) == 0) {
            kill(server, SIGKILL);
            waitpid(server, &status, 0);
        }
        server = 0;
    }

    void SetUp() override
    {
        if (!skip_reason.empty())
            GTEST_SKIP() << skip_reason;
        ASSERT_TRUE(failure.empty()) << failure;
        setenv("JACK_DEFAULT_SERVER", server_name.c_str(), 1);
        PortAudioPanDriver_new(&drv);
    }

    void TearDown() override
    {
        if (drv.close)
            drv.close(&drv);
        unsetenv("JACK_DEFAULT_SERVER");
    }

    static inline pid_t server;
    static inline std::string server_name;
    static inline std::string skip_reason;
    static inline std::string failure;
    PortAudioPanDriver drv = {};
};

using PortAudioOnJack = JackServerFixture<44100>;
// The usual rate of JACK and of PipeWire's JACK.
using PortAudioOnJackAt48k = JackServerFixture<48000>;

TEST_F(PortAudioOnJack, DeviceNamesSelectAndListTheJackDevice)
{
    {
        LogCapture capture;
        EXPECT_EQ(drv.open(&drv, "no-such-device", RATE), 0);
        EXPECT_TRUE(capture.contains("Output devices: ")) << capture.text();
        EXPECT_TRUE(capture.contains("(JACK Audio Connection Kit) system")) << capture.text();
    }
    // Names match device names or host API names, ignoring case.
    for (const char *name : {"jack", "JACK", "System", "jack audio connection kit"}) {
        ASSERT_EQ(drv.open(&drv, name, RATE), 1) << name;
        EXPECT_NE(drv.device, paNoDevice);
        EXPECT_EQ(drv.close(&drv), 1);
        EXPECT_EQ(drv.close(&drv), 1);
        EXPECT_EQ(Pa_GetDeviceCount(), paNotInitialized) << name;
    }
    ASSERT_EQ(drv.open(&drv, "JACK Audio Connection Kit", RATE), 1);
    const PaDeviceInfo *info = Pa_GetDeviceInfo(drv.device);
    ASSERT_NE(info, nullptr);
    EXPECT_EQ(Pa_GetHostApiInfo(info->hostApi)->type, paJACK);
    EXPECT_STREQ(info->name, "system");
}

TEST_F(PortAudioOnJack, TheClockFollowsTheSoundInRealTime)
{
    DemoWithRecordingEffect fixture;
    ASSERT_EQ(drv.open(&drv, "jack", RATE), 1);
    ASSERT_EQ(drv.configure_demo(&drv, fixture.demo), 1);
    EXPECT_EQ(drv.opened, 1);
    EXPECT_EQ(fixture.demo->audio_frames, 0);  // learned from the callback only later
    EXPECT_EQ(fixture.demo->audio_rate, RATE);

    drv.start(&drv);
    EXPECT_EQ(drv.time_base_set.load(), 1);

    const double clock_begin = drv.time(&drv);
    const double real_begin = timer_now_ms();
    double last = clock_begin;
    int backwards = 0;
    while (timer_now_ms() - real_begin < 2500.0) {
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
        const double t = drv.time(&drv);
        backwards += t < last;
        last = t;
    }
    const double real_elapsed = timer_now_ms() - real_begin;
    const double clock_elapsed = drv.time(&drv) - clock_begin;
    EXPECT_EQ(backwards, 0);
    EXPECT_GT(clock_elapsed, real_elapsed * 0.75);
    EXPECT_LT(clock_elapsed, real_elapsed * 1.25);
    EXPECT_EQ(drv.clock_source.load(), PORTAUDIO_CLOCK_STREAM);
    PanDriver *base = &drv;
    EXPECT_EQ(base->frames_per_buffer(base), int(FRAMES));

    drv.stop(&drv);
    EXPECT_EQ(drv.close(&drv), 1);
    EXPECT_EQ(drv.stream, nullptr);

    // Every buffer is 1764 frames; each is computed 40 ms (its frames at the rate) after the
    // one before, give or take the jitter of JACK's frame time. A server the scheduler wakes
    // late stamps one buffer late and the next ones early (seen: a step of 209 ms while the
    // machine built), so single steps are not bounded: the middle step and the whole run's
    // pace are what follow the sound.
    const std::vector<ComputeRecord> got = recorded();
    ASSERT_GE(got.size(), 40u);
    EXPECT_EQ(got[0].time, 0.0);
    std::vector<double> steps;
    for (size_t k = 0; k < got.size(); ++k) {
        EXPECT_EQ(got[k].frames, int(FRAMES)) << k;
        if (k > 0)
            steps.push_back(got[k].time - got[k - 1].time);
    }
    for (double step : steps)
        EXPECT_GT(step, 0.0);
    const double sound_ms = double(steps.size()) * BUFFER_MS;
    EXPECT_GT(got.back().time - got.front().time, sound_ms * 0.75);
    EXPECT_LT(got.back().time - got.front().time, sound_ms * 1.25);
    std::sort(steps.begin(), steps.end());
    EXPECT_NEAR(steps[steps.size() / 2], BUFFER_MS, STEP_TOLERANCE_MS);
    EXPECT_EQ(fixture.effect.frames, int(FRAMES));
    EXPECT_EQ(fixture.effect.rate, RATE);

    EXPECT_EQ(Pa_GetDeviceCount(), paNotInitialized);

    // Opening again after close starts a new session.
    ASSERT_EQ(drv.open(&drv, "jack", RATE), 1);
    EXPECT_EQ(drv.close(&drv), 1);
}

TEST_F(PortAudioOnJackAt48k, ADeviceOfAnotherRateOpensAtItsOwnRateAndTheDemoFollows)
{
    DemoWithRecordingEffect fixture;
    fixture.demo->audio_rate = RATE;
    log_setThreshold(&MOBR_DEMOS_SYSTEM_PAN_PORTAUDIO, LOG_PRIORITY_INFO);
    LogCapture capture;
    ASSERT_EQ(drv.open(&drv, "jack", RATE), 1) << capture.text();
    log_setThreshold(&MOBR_DEMOS_SYSTEM_PAN_PORTAUDIO, LOG_PRIORITY_WARNING);
    EXPECT_TRUE(capture.contains("INFO    ")) << capture.text();
    EXPECT_TRUE(capture.contains("audio: the device does not play 44100 Hz; it plays at its own rate, 48000 Hz.\n"))
        << capture.text();
    PanDriver *base = &drv;
    EXPECT_EQ(base->rate(base), 48000);

    ASSERT_EQ(drv.configure_demo(&drv, fixture.demo), 1);
    EXPECT_EQ(fixture.demo->audio_rate, 48000);
    EXPECT_EQ(fixture.effect.rate, 48000);

    drv.start(&drv);
    const double real_begin = timer_now_ms();
    while (record_count.load() < 10 && timer_now_ms() - real_begin < 30000.0)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    drv.stop(&drv);
    EXPECT_EQ(drv.close(&drv), 1);

    const std::vector<ComputeRecord> got = recorded();
    ASSERT_GE(got.size(), 10u) << "the stream played too few buffers";
    EXPECT_EQ(got[0].time, 0.0);
    // Two video frames of sound at the device's rate.
    const int frames = 48000 * 20 * 2 / 1000;
    EXPECT_EQ(fixture.effect.frames, frames);
    for (size_t k = 0; k < got.size(); ++k)
        EXPECT_EQ(got[k].frames, frames) << k;
    // Each buffer's time is its start at 48000 Hz: 40 ms apart, give or take JACK's jitter.
    std::vector<double> steps;
    for (size_t k = 1; k < got.size(); ++k)
        steps.push_back(got[k].time - got[k - 1].time);
    std::sort(steps.begin(), steps.end());
    EXPECT_NEAR(steps[steps.size() / 2], BUFFER_MS, STEP_TOLERANCE_MS);
}

}  // namespace
