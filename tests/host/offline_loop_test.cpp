// The disk run end to end in a temporary folder: interleaving orders and frame times, the
// video-only run, the files written (TGA frames, the WAV header and samples, the mp4 movie),
// the output lines, the failures, the stop request, and the one shutdown every end of a run
// takes.
#include "host/run/offline_loop.h"

#include "host/run/shutdown.h"
#include "host/stop_request.h"

#include "audio/disk/wav_driver.h"
#include "host/render_result.h"
#include "audio/pan.h"
#include "video/disk/disk_driver.h"
#include "video/kgo.h"

#include "support/log_capture.h"
#include "support/process.h"
#include "support/test_effects.h"

#include <gtest/gtest.h>

#include <dirent.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

// The terminal's cursor up and down one line, as the progress output writes them.
#define UP "\x1b[1A"
#define DOWN "\x1b[1B"

namespace {

std::vector<double> video_times, audio_times;
EffectCompute gradient_compute;
EffectCompute audio_compute;

void recording_video_compute(CoreEffect *effect, void *frame, double time_ms)
{
    video_times.push_back(time_ms);
    gradient_compute(effect, frame, time_ms);
}

void recording_audio_compute(CoreEffect *effect, void *area, double time_ms)
{
    audio_times.push_back(time_ms);
    audio_compute(effect, area, time_ms);
}

std::vector<uint8_t> read_file(const std::string &path)
{
    std::ifstream in(path, std::ios::binary);
    return std::vector<uint8_t>(std::istreambuf_iterator<char>(in), {});
}

// The frame files in the working folder, in name order. File numbers continue across runs
// of the same driver, so a test looks at what its own run wrote.
std::vector<std::string> frame_files()
{
    std::vector<std::string> names;
    if (DIR *dir = opendir(".")) {
        while (dirent *entry = readdir(dir)) {
            const std::string name = entry->d_name;
            if (name.size() > 4 && name.compare(name.size() - 4, 4, ".tga") == 0)
                names.push_back(name);
        }
        closedir(dir);
    }
    std::sort(names.begin(), names.end());
    return names;
}

bool exists(const std::string &path)
{
    struct stat st;
    return stat(path.c_str(), &st) == 0;
}

uint32_t le32(const std::vector<uint8_t> &b, size_t at)
{
    return b[at] | b[at + 1] << 8 | b[at + 2] << 16 | uint32_t(b[at + 3]) << 24;
}

uint16_t le16(const std::vector<uint8_t> &b, size_t at)
{
    return uint16_t(b[at] | b[at + 1] << 8);
}

// A demo with the two test effects, rendered in a fresh temporary folder.
class DiskRun : public ::testing::Test {
protected:
    void SetUp() override
    {
        char pattern[] = "/tmp/qx-disk-run-XXXXXX";
        ASSERT_NE(mkdtemp(pattern), nullptr);
        folder_ = pattern;
        ASSERT_EQ(getcwd(previous_, sizeof previous_), previous_);
        ASSERT_EQ(chdir(folder_.c_str()), 0);

        demo = demo_get();
        demo->name = "intro";
        demo->width = 8;
        demo->height = 4;
        demo->frame_period = 20.0;
        demo->audio_rate = 44100;
        demo->length = 100.0;
        demo->running = 1;
        demo->no_sound = 0;
        demo->time = 0.0;

        video = GradientEffect_new(nullptr);
        gradient_compute = video->compute;
        video->compute = recording_video_compute;
        audio = SineEffect_new(nullptr);
        audio_compute = audio->compute;
        audio->compute = recording_audio_compute;
        demo->set_video_effect(demo, video);
        demo->set_audio_effect(demo, audio);
        video_times.clear();
        audio_times.clear();
        run_clear_stop_request();
        // The classic 4096-frame sound buffers, for which the loop's orders are worked out
        // below; the driver's own choice is tested with the driver.
        desc.audio_buffer_frames = 4096;
        desc.result = &result;
    }

    void TearDown() override
    {
        run_clear_stop_request();
        EXPECT_EQ(chdir(previous_), 0);
        std::string command = "rm -rf '" + folder_ + "'";
        EXPECT_EQ(system(command.c_str()), 0);
        demo->set_video_effect(demo, nullptr);
        demo->set_audio_effect(demo, nullptr);
        object_retire(video);
        object_retire(audio);
    }

    std::string run()
    {
        testing::internal::CaptureStdout();
        EXPECT_EQ(main_offline_loop(demo, &desc), 1);
        return testing::internal::GetCapturedStdout();
    }

    RunDesc desc;
    RenderResult result;
    Demo *demo = nullptr;
    PixelVideoEffect *video = nullptr;
    AudioEffect *audio = nullptr;

private:
    std::string folder_;
    char previous_[4096];
};

TEST_F(DiskRun, AudioLeadsWithTheWavDriver)
{
    const std::string out = run();
    EXPECT_TRUE(result.completed);
    // ap = 4096 x 1000 / 44100 (about 92.88 ms) >= vp = 20: na = 2, nv = 5.
    const double ap = 4096 * 1000.0 / 44100;
    EXPECT_EQ(audio_times, (std::vector<double>{0.0, ap}));
    EXPECT_EQ(video_times, (std::vector<double>{0, 20, 40, 60, 80}));

    // Byte for byte: each line of the inner stream is followed by a cursor-up, each pass of
    // the outer one but the last too, and the audio-leads order ends a line further down.
    EXPECT_EQ(out, "diskwriting:\n"
                   "\taudio frame: 0/2 [0.000000]\n" UP
                   "\taudio frame: 1/2 [92.879819]\n"
                   "\tvideo frame: 0/5 [0.000000]\n" UP
                   "\tvideo frame: 1/5 [20.000000]\n" UP
                   "\tvideo frame: 2/5 [40.000000]\n" UP
                   "\tvideo frame: 3/5 [60.000000]\n" UP
                   "\tvideo frame: 4/5 [80.000000]\n" UP
                   DOWN "\n"
                   "diskwriting done.\n");

    // Five frames named intro-0000000000.tga onwards, each the gradient of its time, row 0
    // first, blue-green-red.
    const std::vector<std::string> files = frame_files();
    ASSERT_EQ(files.size(), 5u);
    if (files[0] == "intro-0000000000.tga") {  // the driver's first run in this process
        EXPECT_EQ(files[4], "intro-0000000004.tga");
    }
    for (int i = 0; i < 5; i++) {
        const std::string &name = files[i];
        const std::vector<uint8_t> tga = read_file(name);
        ASSERT_EQ(tga.size(), 18u + 8 * 4 * 3 + 26) << name;
        const uint32_t pixel = gradient_pixel(3, 2, i * 20.0);
        const size_t at = 18 + (2 * 8 + 3) * 3;
        EXPECT_EQ(tga[at], pixel & 0xFF);
        EXPECT_EQ(tga[at + 1], (pixel >> 8) & 0xFF);
        EXPECT_EQ(tga[at + 2], (pixel >> 16) & 0xFF);
    }

    // The WAV file: two buffers of the tone as 16-bit stereo PCM at 44100 Hz.
    const std::vector<uint8_t> wav = read_file("intro.wav");
    ASSERT_GE(wav.size(), 44u);
    EXPECT_EQ(memcmp(wav.data(), "RIFF", 4), 0);
    EXPECT_EQ(memcmp(wav.data() + 8, "WAVE", 4), 0);
    EXPECT_EQ(le16(wav, 22), 2);
    EXPECT_EQ(le32(wav, 24), 44100u);
    EXPECT_EQ(le16(wav, 34), 16);
    size_t data = 12;
    while (data + 8 <= wav.size() && memcmp(wav.data() + data, "data", 4) != 0)
        data += 8 + le32(wav, data + 4);
    ASSERT_LE(data + 8, wav.size());
    EXPECT_EQ(le32(wav, data + 4), 2u * 4096 * 2 * 2);
    for (int frame : {0, 25, 4096 + 7}) {
        const int16_t left = int16_t(le16(wav, data + 8 + frame * 4));
        const int16_t right = int16_t(le16(wav, data + 8 + frame * 4 + 2));
        EXPECT_NEAR(left, sine_sample(frame * 1000.0 / 44100) * 32767.0, 2.0) << frame;
        EXPECT_EQ(left, right);
    }

    // One record tells it all: the loop's counts and what each driver stored.
    EXPECT_EQ(result.video_frames_shown, 5);
    EXPECT_EQ(result.audio_buffers_written, 2);
    EXPECT_EQ(result.frames_written, 5);
    EXPECT_EQ(result.first_file, files[0]);
    EXPECT_EQ(result.last_file, files[4]);
    EXPECT_FALSE(result.movie_output);
    EXPECT_EQ(result.sound_file, "intro.wav");
    EXPECT_TRUE(result.sound_whole);
}

// The description's folder and format reach both drivers; the record of an earlier run is
// cleared first, so nothing of it is read as this run's.
TEST_F(DiskRun, TheDescriptionsFolderAndFormatReachBothDrivers)
{
    ASSERT_EQ(mkdir("out", 0755), 0);
    result.frames_written = 99;
    result.movie_file = "earlier.mp4";
    result.stopped = true;
    desc.render_folder = "out";
    desc.image_format = DISK_FORMAT_PNG;
    run();
    EXPECT_TRUE(result.completed);
    EXPECT_FALSE(result.stopped);
    EXPECT_EQ(result.frames_written, 5);
    EXPECT_EQ(result.movie_file, "");
    EXPECT_EQ(result.first_file.substr(0, 10), "out/intro-");
    EXPECT_EQ(result.first_file.substr(result.first_file.size() - 4), ".png");
    EXPECT_TRUE(exists(result.last_file));
    EXPECT_EQ(result.sound_file, "out/intro.wav");
    EXPECT_TRUE(exists("out/intro.wav"));
    EXPECT_FALSE(exists("intro.wav"));
    EXPECT_TRUE(frame_files().empty());
}

TEST_F(DiskRun, AudioLeadsAndTheInnerStreamMakesOneMore)
{
    // 4096 frames at 102400 Hz: ap = 40 ms, na = 3, nv = 5, four passes.
    demo->audio_rate = 102400;
    const std::string out = run();
    EXPECT_EQ(audio_times, (std::vector<double>{0, 40, 80, 120}));
    EXPECT_EQ(video_times, (std::vector<double>{0, 20, 40, 60, 80, 100}));
    EXPECT_EQ(frame_files().size(), 6u);
    EXPECT_EQ(out, "diskwriting:\n"
                   "\taudio frame: 0/3 [0.000000]\n" UP
                   "\taudio frame: 1/3 [40.000000]\n"
                   "\tvideo frame: 0/5 [0.000000]\n" UP
                   "\tvideo frame: 1/5 [20.000000]\n" UP UP
                   "\taudio frame: 2/3 [80.000000]\n"
                   "\tvideo frame: 2/5 [40.000000]\n" UP
                   "\tvideo frame: 3/5 [60.000000]\n" UP UP
                   "\taudio frame: 3/3 [120.000000]\n"
                   "\tvideo frame: 4/5 [80.000000]\n" UP
                   "\tvideo frame: 5/5 [100.000000]\n" UP
                   DOWN "\n"
                   "diskwriting done.\n");
}

// A "disk" audio driver with 441-frame buffers at 44100 Hz (10 ms), so that video leads.
struct ShortBufferDriver : PanDriver {
    int rate_hz;
};

TEST_F(DiskRun, VideoLeadsWhenBuffersAreShorterThanFrames)
{
    static ShortBufferDriver driver = {};
    PanDriver_new(&driver);
    driver.open = [](PanDriver *d, const char *, int rate) { return static_cast<ShortBufferDriver *>(d)->rate_hz = rate, 1; };
    driver.close = [](PanDriver *) { return 1; };
    driver.start = [](PanDriver *) {};
    driver.stop = [](PanDriver *) {};
    driver.frames_per_buffer = [](PanDriver *) { return 441; };
    driver.rate = [](PanDriver *d) { return static_cast<ShortBufferDriver *>(d)->rate_hz; };
    driver.write = [](PanDriver *, float *) {};
    driver.time = [](PanDriver *) { return 0.0; };
    put_pan_driver("disk", &driver);

    const std::string out = run();
    EXPECT_EQ(video_times, (std::vector<double>{0, 20, 40, 60, 80, 100}));
    EXPECT_EQ(audio_times, (std::vector<double>{0, 10, 20, 30, 40, 50, 60, 70, 80, 90}));
    // The first two audio buffers come after the second video frame; the video-leads order
    // has no closing cursor-down.
    EXPECT_EQ(out, "diskwriting:\n"
                   "\tvideo frame: 0/5 [0.000000]\n" UP
                   "\tvideo frame: 1/5 [20.000000]\n"
                   "\taudio frame: 0/10 [0.000000]\n" UP
                   "\taudio frame: 1/10 [10.000000]\n" UP UP
                   "\tvideo frame: 2/5 [40.000000]\n"
                   "\taudio frame: 2/10 [20.000000]\n" UP
                   "\taudio frame: 3/10 [30.000000]\n" UP UP
                   "\tvideo frame: 3/5 [60.000000]\n"
                   "\taudio frame: 4/10 [40.000000]\n" UP
                   "\taudio frame: 5/10 [50.000000]\n" UP UP
                   "\tvideo frame: 4/5 [80.000000]\n"
                   "\taudio frame: 6/10 [60.000000]\n" UP
                   "\taudio frame: 7/10 [70.000000]\n" UP UP
                   "\tvideo frame: 5/5 [100.000000]\n"
                   "\taudio frame: 8/10 [80.000000]\n" UP
                   "\taudio frame: 9/10 [90.000000]\n" UP
                   "diskwriting done.\n");

    put_pan_driver("disk", DiskPanDriver_new(nullptr));
}

TEST_F(DiskRun, VideoOnlyRunStoresItsFrames)
{
    demo->no_sound = 1;
    const std::string out = run();
    EXPECT_TRUE(result.completed);
    EXPECT_TRUE(audio_times.empty());
    EXPECT_EQ(video_times, (std::vector<double>{0, 20, 40, 60, 80}));
    EXPECT_NE(out.find("\tvideo frame: 0/5 [20.000000]\n"), std::string::npos) << out;
    EXPECT_EQ(frame_files().size(), 5u);
    EXPECT_FALSE(exists("intro.wav"));
}

TEST_F(DiskRun, ShortLengthsBecomeFiveMinutes)
{
    struct Case {
        double length, expected;
    };
    for (const Case &c : {Case{0.0, 300000.0}, Case{1.0, 300000.0}, Case{1.5, 1.5}}) {
        demo->length = c.length;
        demo->running = 1;
        demo->no_sound = 1;
        demo->width = 1;
        demo->height = 1;
        run();
        EXPECT_EQ(demo->length, c.expected);
    }
}

TEST_F(DiskRun, FailuresStopTheRun)
{
    {
        // No video effect: the video driver cannot be configured.
        demo->set_video_effect(demo, nullptr);
        LogCapture capture;
        testing::internal::CaptureStdout();
        EXPECT_EQ(main_offline_loop(demo, &desc), 1);
        const std::string out = testing::internal::GetCapturedStdout();
        EXPECT_FALSE(result.completed);
        EXPECT_TRUE(capture.contains("couldn't create video effect.")) << capture.text();
        EXPECT_TRUE(capture.contains("video: couldn't configure demo."));
        EXPECT_EQ(out.find("diskwriting:"), std::string::npos);
        EXPECT_TRUE(audio_times.empty());
        demo->set_video_effect(demo, video);
    }
    {
        // An audio effect that cannot be opened: the audio side cannot be configured.
        audio->open = [](CoreEffect *) { return 0; };
        LogCapture capture;
        testing::internal::CaptureStdout();
        EXPECT_EQ(main_offline_loop(demo, &desc), 1);
        const std::string out = testing::internal::GetCapturedStdout();
        EXPECT_FALSE(result.completed);
        EXPECT_TRUE(capture.contains("couldn't create audio effect.")) << capture.text();
        EXPECT_TRUE(capture.contains("(main_offline_loop) audio: couldn't configure demo.\n")) << capture.text();
        EXPECT_EQ(out, "");
        EXPECT_TRUE(audio_times.empty());
        EXPECT_TRUE(video_times.empty());
        EXPECT_TRUE(frame_files().empty());
        audio->open = [](CoreEffect *) { return 1; };
    }
    {
        // A WAV file that cannot be created (the run above made one).
        unlink("intro.wav");
        ASSERT_EQ(mkdir("intro.wav", 0755), 0);
        LogCapture capture;
        EXPECT_EQ(main_offline_loop(demo, &desc), 1);
        EXPECT_FALSE(result.completed);
        EXPECT_TRUE(capture.contains("audio: cannot open.")) << capture.text();
        EXPECT_TRUE(video_times.empty());
    }
}

// The WAV's RIFF size counts the whole file and its data chunk holds what follows it; the
// data chunk's size, or -1 when the file is not so.
long finished_wav_data_bytes(const std::string &path)
{
    const std::vector<uint8_t> wav = read_file(path);
    if (wav.size() < 44 || memcmp(wav.data(), "RIFF", 4) != 0 || le32(wav, 4) + 8 != wav.size())
        return -1;
    for (size_t at = 12; at + 8 <= wav.size(); at += 8 + le32(wav, at + 4)) {
        if (memcmp(wav.data() + at, "data", 4) == 0)
            return le32(wav, at + 4) == wav.size() - at - 8 ? long(le32(wav, at + 4)) : -1;
    }
    return -1;
}

RunStop stop_reason = RUN_STOP_INTERRUPTED;

// A stop asked for mid-run ends it at the same pass whatever the reason; an interrupted run is
// not complete, one that finished by itself (the game's own end, a replay's last frame) is, and
// leaves no request behind for the next run.
TEST_F(DiskRun, AStopRequestMidRunFinishesTheFilesAndCountsByItsReason)
{
    for (RunStop reason : {RUN_STOP_INTERRUPTED, RUN_STOP_FINISHED}) {
        const bool interrupted = reason == RUN_STOP_INTERRUPTED;
        SCOPED_TRACE(interrupted ? "interrupted" : "finished");
        for (const std::string &name : frame_files())
            unlink(name.c_str());
        unlink("intro.wav");
        video_times.clear();
        audio_times.clear();
        demo->running = 1;
        // A run of a second, asked to stop while its frame for 100 ms is drawn.
        demo->length = 1000.0;
        stop_reason = reason;
        video->compute = [](CoreEffect *effect, void *frame, double time_ms) {
            recording_video_compute(effect, frame, time_ms);
            if (time_ms == 100.0)
                run_request_stop(stop_reason);
        };
        const std::string out = run();
        EXPECT_EQ(result.completed, !interrupted);
        EXPECT_EQ(result.stopped, interrupted);
        EXPECT_EQ(run_stop_requested(), interrupted);
        run_clear_stop_request();
        EXPECT_EQ(demo->running, 0);

        // The pass that saw the request ends as it would have: its third audio buffer (at about
        // 186 ms) let the video catch up to 180 ms. Then the run stops instead of going on to 1000.
        const double ap = 4096 * 1000.0 / 44100;
        EXPECT_EQ(audio_times, (std::vector<double>{0.0, ap, 2 * ap}));
        EXPECT_EQ(video_times, (std::vector<double>{0, 20, 40, 60, 80, 100, 120, 140, 160, 180}));
        EXPECT_EQ(result.video_frames_shown, 10);
        EXPECT_EQ(result.audio_buffers_written, 3);
        EXPECT_NE(out.find("\x1b[1B\ndiskwriting done.\n"), std::string::npos) << out;

        // Every frame stored whole, and the WAV finished with its final sizes.
        const std::vector<std::string> files = frame_files();
        ASSERT_EQ(files.size(), 10u);
        for (const std::string &name : files)
            EXPECT_EQ(read_file(name).size(), 18u + 8 * 4 * 3 + 26) << name;
        EXPECT_EQ(finished_wav_data_bytes("intro.wav"), 3L * 4096 * 2 * 2);
    }
}

TEST_F(DiskRun, AStopRequestedBeforeTheRunEndsItAtItsFirstPass)
{
    for (int no_sound : {0, 1}) {
        SCOPED_TRACE(no_sound ? "without sound" : "with sound");
        demo->running = 1;
        demo->no_sound = no_sound;
        video_times.clear();
        audio_times.clear();
        unlink("intro.wav");
        run_request_stop();
        run();
        EXPECT_FALSE(result.completed);
        EXPECT_TRUE(result.stopped);
        EXPECT_TRUE(video_times.empty());
        EXPECT_TRUE(audio_times.empty());
        EXPECT_TRUE(frame_files().empty());
        if (no_sound) {
            EXPECT_FALSE(exists("intro.wav"));
        } else {
            EXPECT_EQ(finished_wav_data_bytes("intro.wav"), 0L);
        }
        // The request stays until cleared: the next run would stop too.
        EXPECT_TRUE(run_stop_requested());
        run_clear_stop_request();
    }
}

// However a disk run ends, its shutdown closes both effects and then runs the program's end
// hooks, which find the sound file already finished: what they write (a replay) and the WAV
// are whole together. A run that could not open its sound still runs the hooks.
TEST_F(DiskRun, EveryEndClosesTheEffectsAndThenRunsTheEndHooksOnAFinishedWav)
{
    static std::vector<std::string> events;
    static double stop_at;
    struct Case {
        const char *label;
        double stop_at;        // the frame time at which a stop is requested; -1 for none
        bool wav_unwritable;   // a folder where the WAV should go
        std::vector<std::string> expected;
    };
    const Case cases[] = {
        {"the counts reached", -1, false, {"video effect closed", "audio effect closed", "hook: wav finished"}},
        {"a stop request", 60.0, false, {"video effect closed", "audio effect closed", "hook: wav finished"}},
        {"the sound cannot be opened", -1, true, {"hook: no wav"}},
    };
    video->close = [](CoreEffect *) { return events.push_back("video effect closed"), 1; };
    audio->close = [](CoreEffect *) { return events.push_back("audio effect closed"), 1; };
    video->compute = [](CoreEffect *effect, void *frame, double time_ms) {
        recording_video_compute(effect, frame, time_ms);
        if (time_ms == stop_at)
            run_request_stop();
    };
    run_forget_end_hooks();
    ASSERT_TRUE(run_at_end(
        [](void *) {
            struct stat st;
            if (stat("intro.wav", &st) != 0 || !S_ISREG(st.st_mode))
                events.push_back("hook: no wav");
            else
                events.push_back(finished_wav_data_bytes("intro.wav") > 0 ? "hook: wav finished" : "hook: wav cut");
        },
        nullptr));
    for (const Case &c : cases) {
        SCOPED_TRACE(c.label);
        events.clear();
        stop_at = c.stop_at;
        demo->running = 1;
        demo->length = 200.0;
        rmdir("intro.wav");
        unlink("intro.wav");
        if (c.wav_unwritable) {
            ASSERT_EQ(mkdir("intro.wav", 0755), 0);
        }
        LogCapture capture;
        run();
        run_clear_stop_request();
        EXPECT_EQ(events, c.expected);
    }
    run_forget_end_hooks();
}

// The movie is made after both drivers have closed, so it takes in the whole WAV of its own
// run; a run without sound leaves a WAV of the same name from before out of it.
TEST_F(DiskRun, AnMp4RunGetsItsOwnSoundOnceBothDriversHaveClosed)
{
    if (!have_program("ffmpeg") || !have_program("ffprobe"))
        GTEST_SKIP() << "ffmpeg is not installed";
    struct Case {
        const char *label;
        bool no_sound;
        const char *streams;  // what ffprobe lists
    };
    const Case cases[] = {
        {"with sound", false, "video\naudio\n"},
        {"without sound, beside the earlier run's WAV", true, "video\n"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.label);
        desc.image_format = DISK_FORMAT_MP4;
        demo->running = 1;
        demo->no_sound = c.no_sound;
        demo->length = 200.0;
        LogCapture capture;
        run();
        desc.image_format = DISK_FORMAT_TGA;
        EXPECT_TRUE(result.completed);
        EXPECT_FALSE(capture.contains("ERROR")) << capture.text();
        EXPECT_FALSE(capture.contains("WARNING")) << capture.text();
        EXPECT_EQ(result.movie_file, "intro.mp4");
        EXPECT_FALSE(exists("intro.video.mp4"));
        EXPECT_EQ(run_process({"ffprobe", "-v", "error", "-show_entries", "stream=codec_type", "-of", "csv=p=0",
                               "intro.mp4"})
                      .out,
                  c.streams);
    }
    demo->no_sound = 0;
}

}  // namespace
