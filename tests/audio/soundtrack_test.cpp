// The soundtrack effect in real disk runs: a click in the file lands on its own sample of the
// rendered WAV, at the file's rate and converted from other rates; missing and broken files
// are named in the error, and a demo that asks for it runs silent instead.
#include "audio/soundtrack/soundtrack.h"

#include "audio/disk/wav_driver.h"
#include "host/run/main_loop.h"
#include "host/render_result.h"
#include "host/stop_request.h"
#include "video/disk/disk_driver.h"

#include "support/log_capture.h"
#include "support/test_effects.h"

#include <gtest/gtest.h>
#include <sndfile.h>

#include <unistd.h>

#include <atomic>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

namespace {

// Writes a file of silence with one full-scale click at each of click_frames.
bool write_clicks(const std::string &path, int format, int rate, int channels, int64_t frames,
                  const std::vector<int64_t> &click_frames)
{
    SF_INFO info = {};
    info.samplerate = rate;
    info.channels = channels;
    info.format = format;
    SNDFILE *file = sf_open(path.c_str(), SFM_WRITE, &info);
    if (!file)
        return false;
    std::vector<float> samples(size_t(frames) * size_t(channels), 0.0f);
    for (int64_t at : click_frames)
        for (int k = 0; k < channels; k++)
            samples[size_t(at) * size_t(channels) + size_t(k)] = 0.9f;
    const bool ok = sf_writef_float(file, samples.data(), frames) == frames;
    return sf_close(file) == 0 && ok;
}

// The left channel of a rendered WAV, and its rate.
std::vector<float> read_left(const std::string &path, int *rate)
{
    SF_INFO info = {};
    SNDFILE *file = sf_open(path.c_str(), SFM_READ, &info);
    if (!file)
        return {};
    std::vector<float> interleaved(size_t(info.frames) * size_t(info.channels));
    sf_readf_float(file, interleaved.data(), info.frames);
    sf_close(file);
    std::vector<float> left(size_t(info.frames));
    for (size_t f = 0; f < left.size(); f++)
        left[f] = interleaved[f * size_t(info.channels)];
    *rate = info.samplerate;
    return left;
}

// Frames whose sample stands out: every local peak above a third of full scale.
std::vector<int64_t> peaks(const std::vector<float> &left)
{
    std::vector<int64_t> found;
    for (size_t f = 1; f + 1 < left.size(); f++) {
        const float here = fabsf(left[f]);
        if (here > 0.3f && here >= fabsf(left[f - 1]) && here > fabsf(left[f + 1]))
            found.push_back(int64_t(f));
    }
    return found;
}

class SoundtrackRun : public ::testing::Test {
protected:
    void SetUp() override
    {
        char pattern[] = "/tmp/qx-soundtrack-XXXXXX";
        ASSERT_NE(mkdtemp(pattern), nullptr);
        folder = pattern;
        ASSERT_EQ(getcwd(previous, sizeof previous), previous);
        ASSERT_EQ(chdir(folder.c_str()), 0);
        run_clear_stop_request();
    }

    void TearDown() override
    {
        EXPECT_EQ(chdir(previous), 0);
        const std::string command = "rm -rf '" + folder + "'";
        EXPECT_EQ(system(command.c_str()), 0);
    }

    // Renders length_ms of a demo at stream_rate whose sound is the given soundtrack;
    // returns whether the run rendered to its end.
    bool render(SoundtrackAudioEffect *sound, int stream_rate, double length_ms)
    {
        Demo *demo = demo_get();
        demo->name = "track";
        demo->width = 8;
        demo->height = 4;
        demo->frame_period = 20.0;
        demo->audio_rate = stream_rate;
        demo->length = length_ms;
        demo->running = 1;
        demo->no_sound = 0;
        demo->disk_mode = 1;
        demo->time = 0.0;
        PixelVideoEffect *video = GradientEffect_new(nullptr);
        demo->set_video_effect(demo, video);
        demo->set_audio_effect(demo, sound);
        RenderResult result;
        RunDesc desc;
        desc.render_folder = folder.c_str();
        desc.result = &result;
        testing::internal::CaptureStdout();
        demo_main_loop(demo, &desc);
        testing::internal::GetCapturedStdout();
        demo->set_video_effect(demo, nullptr);
        demo->set_audio_effect(demo, nullptr);
        object_retire(video);
        return result.completed;
    }

    std::string folder;
    char previous[4096];
};

TEST_F(SoundtrackRun, ClicksLandOnTheirSamplesAtAnyFileRate)
{
    struct Case {
        const char *file;
        int format;
        int file_rate;
        int channels;
        int stream_rate;
    };
    const Case cases[] = {
        {"same.wav", SF_FORMAT_WAV | SF_FORMAT_PCM_16, 44100, 2, 44100},
        {"mono.flac", SF_FORMAT_FLAC | SF_FORMAT_PCM_24, 44100, 1, 44100},
        {"higher.wav", SF_FORMAT_WAV | SF_FORMAT_FLOAT, 48000, 2, 44100},
        {"lower.wav", SF_FORMAT_WAV | SF_FORMAT_PCM_16, 22050, 2, 44100},
        {"stream48k.wav", SF_FORMAT_WAV | SF_FORMAT_PCM_16, 44100, 2, 48000},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.file);
        // Clicks at 0.25 s and 1.000 s of the file, which is 2 s long.
        ASSERT_TRUE(write_clicks(c.file, c.format, c.file_rate, c.channels, 2 * c.file_rate,
                                 {c.file_rate / 4, c.file_rate}));
        SoundtrackAudioEffect *sound = SoundtrackAudioEffect_new(nullptr, c.file, 0);
        ASSERT_TRUE(render(sound, c.stream_rate, 1500.0));
        object_retire(sound);

        int rate = 0;
        const std::vector<float> left = read_left("track.wav", &rate);
        ASSERT_EQ(rate, c.stream_rate);
        ASSERT_GE(left.size(), size_t(c.stream_rate * 3 / 2));
        // Each click lies on a whole frame of both rates.
        const std::vector<int64_t> expected = {int64_t(c.file_rate / 4) * c.stream_rate / c.file_rate,
                                               c.stream_rate};
        EXPECT_EQ(peaks(left), expected);
    }
}

TEST_F(SoundtrackRun, AnUnreadableFileIsNamedAndFailsTheRun)
{
    FILE *broken = fopen("broken.wav", "wb");
    ASSERT_NE(broken, nullptr);
    fputs("RIFF\x10\0\0\0WAVEthis is no sound", broken);
    fclose(broken);
    // Read, but beyond what the resampler converts (a ratio above 256).
    ASSERT_TRUE(write_clicks("slow.wav", SF_FORMAT_WAV | SF_FORMAT_PCM_16, 100, 2, 200, {50}));
    struct Case {
        const char *file;
        const char *error;
    };
    const Case cases[] = {
        {"missing.wav", "couldn't read the sound file 'missing.wav'"},
        {"broken.wav", "couldn't read the sound file 'broken.wav'"},
        {"slow.wav", "couldn't convert the sound file 'slow.wav' from 100 Hz to 44100 Hz"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.file);
        LogCapture log;
        SoundtrackAudioEffect *sound = SoundtrackAudioEffect_new(nullptr, c.file, 0);
        EXPECT_FALSE(render(sound, 44100, 200.0));
        object_retire(sound);
        EXPECT_TRUE(log.contains(c.error)) << log.text();
        EXPECT_TRUE(log.contains("couldn't create audio effect.")) << log.text();
    }
}

TEST_F(SoundtrackRun, ADemoThatAsksForItRunsSilentWithoutItsFile)
{
    ASSERT_TRUE(write_clicks("slow.wav", SF_FORMAT_WAV | SF_FORMAT_PCM_16, 100, 2, 200, {5, 10, 15}));
    for (const char *file : {"missing.ogg", "slow.wav"}) {
        SCOPED_TRACE(file);
        LogCapture log;
        SoundtrackAudioEffect *sound = SoundtrackAudioEffect_new(nullptr, file, 1);
        ASSERT_TRUE(render(sound, 44100, 200.0));
        object_retire(sound);
        EXPECT_TRUE(log.contains(std::string("the sound file '") + file + "'")) << log.text();
        EXPECT_TRUE(log.contains(std::string("'") + file + "' is left out")) << log.text();
        int rate = 0;
        const std::vector<float> left = read_left("track.wav", &rate);
        ASSERT_GE(left.size(), size_t(44100 / 5));
        for (float sample : left)
            ASSERT_EQ(sample, 0.0f);
    }
}

// The gain verb through a timed message: the sound halves at its own sample.
TEST_F(SoundtrackRun, AGainMessageTakesEffectAtItsSample)
{
    ASSERT_TRUE(write_clicks("clicks.wav", SF_FORMAT_WAV | SF_FORMAT_FLOAT, 44100, 2, 44100, {4410, 13230}));
    SoundtrackAudioEffect *sound = SoundtrackAudioEffect_new(nullptr, "clicks.wav", 0);
    sound->send(sound, "float:0.5 gain");
    ASSERT_TRUE(render(sound, 44100, 500.0));
    object_retire(sound);
    int rate = 0;
    const std::vector<float> left = read_left("track.wav", &rate);
    ASSERT_GE(left.size(), 13231u);
    EXPECT_NEAR(left[4410], 0.45f, 0.001f);
    EXPECT_NEAR(left[13230], 0.45f, 0.001f);
}

// A song saved anew while it plays: a thread standing in for the audio thread computes buffer
// after buffer while the main thread reads the file again, alternately loud and soft; every
// buffer is one file's or the other's, whole, and nothing is read after it was freed.
TEST(SoundtrackReload, ASongReadAgainWhileItPlaysIsSwappedWhole)
{
    char pattern[] = "/tmp/qx-soundtrack-XXXXXX";
    ASSERT_NE(mkdtemp(pattern), nullptr);
    const std::string path = std::string(pattern) + "/song.wav";
    // A steady level, so that any buffer tells which file it came from.
    const auto write_level = [&path](float level) {
        SF_INFO info = {};
        info.samplerate = 44100;
        info.channels = 2;
        info.format = SF_FORMAT_WAV | SF_FORMAT_FLOAT;
        SNDFILE *file = sf_open((path + ".new").c_str(), SFM_WRITE, &info);
        if (!file)
            return false;
        std::vector<float> samples(size_t(44100) * 2, level);
        const bool ok = sf_writef_float(file, samples.data(), 44100) == 44100;
        return sf_close(file) == 0 && ok && rename((path + ".new").c_str(), path.c_str()) == 0;
    };
    ASSERT_TRUE(write_level(0.25f));
    SoundtrackAudioEffect *song = SoundtrackAudioEffect_new(nullptr, path.c_str(), 0);
    ASSERT_EQ(song->open(song), 1);
    song->set_format(song, 44100, 256, 2);

    std::atomic<bool> done{false};
    std::atomic<int> buffers{0}, mixed{0};
    std::thread audio([&] {
        std::vector<float> buffer(512);
        AudioArea area = {};
        area.buffer = buffer.data();
        area.start = 0;
        area.count = 256;
        double time_ms = 0;
        while (!done.load()) {
            song->compute_part(song, &area, time_ms);
            time_ms = fmod(time_ms + 256 * 1000.0 / 44100, 900.0);
            const float first = buffer[0];
            if (first != 0.25f && first != 0.75f)
                mixed++;
            for (float sample : buffer)
                if (sample != first)
                    mixed++;
            buffers++;
        }
    });
    int reloaded = 0;
    for (int i = 0; i < 20; i++) {
        ASSERT_TRUE(write_level(i % 2 ? 0.25f : 0.75f));
        reloaded += soundtrack_reload(song);
    }
    done = true;
    audio.join();
    EXPECT_EQ(reloaded, 20);
    EXPECT_EQ(song->reloads, 20);
    EXPECT_GT(buffers.load(), 0);
    EXPECT_EQ(mixed.load(), 0) << "buffers that were neither file's";

    // A file that can no longer be read leaves the last one playing.
    write_level(0.75f);
    ASSERT_EQ(soundtrack_reload(song), 1);
    ASSERT_EQ(unlink(path.c_str()), 0);
    {
        LogCapture log;
        EXPECT_EQ(soundtrack_reload(song), 0);
        EXPECT_TRUE(log.contains("couldn't read the sound file '" + path + "'")) << log.text();
    }
    std::vector<float> buffer(512);
    AudioArea area = {};
    area.buffer = buffer.data();
    area.count = 256;
    song->compute_part(song, &area, 100.0);
    EXPECT_EQ(buffer[0], 0.75f);
    song->close(song);
    object_retire(song);
    rmdir(pattern);
}

}  // namespace
