// The live run with scripted drivers: the audio clock drives the frame times, the first
// frame is drawn for 0 before the stream starts, the length or a stop request ends the run,
// an effect switched mid-run draws from the next frame on, failures return 1, and every end
// takes the one shutdown.
#include "host/run/main_loop.h"
#include "host/run/shutdown.h"
#include "host/stop_request.h"

#include "audio/pan.h"
#include "video/kgo.h"

#include "support/log_capture.h"
#include "support/test_effects.h"

#include <gtest/gtest.h>

#include <unistd.h>

#include <cstdlib>
#include <string>
#include <vector>

LOG_DEFAULT_CATEGORY(MOBR_DEMOS_SYSTEM);

namespace {

std::vector<std::string> calls;  // the order in which the drivers were used
std::vector<double> clock_script;
size_t clock_reads;
std::vector<double> drawn_times;
std::vector<int> show_flags;
int audio_opens_result = 1;
int video_opens_result = 1;
int video_waits = 0;
double video_refresh_hz = 0;

// A "portaudio" driver whose clock reads the next value of clock_script.
PanDriver *scripted_audio()
{
    static PanDriver driver = {};
    PanDriver_new(&driver);
    driver.open = [](PanDriver *, const char *, int) { return calls.push_back("audio open"), audio_opens_result; };
    driver.close = [](PanDriver *) { return calls.push_back("audio close"), 1; };
    driver.start = [](PanDriver *) { calls.push_back("audio start"); };
    driver.stop = [](PanDriver *) { calls.push_back("audio stop"); };
    driver.frames_per_buffer = [](PanDriver *) { return 1764; };
    driver.rate = [](PanDriver *) { return 44100; };
    driver.write = [](PanDriver *, float *) {};
    driver.time = [](PanDriver *) {
        const double t = clock_reads < clock_script.size() ? clock_script[clock_reads] : 1e9;
        clock_reads++;
        return t;
    };
    return &driver;
}

// An "sdlgl" driver for pixel frames that records what it shows.
KgoDriver *recording_video()
{
    static KgoDriver driver = {};
    KgoDriver_new(&driver);
    driver.open = [](KgoDriver *, const char *, int, int) { return calls.push_back("video open"), video_opens_result; };
    driver.close = [](KgoDriver *) { return calls.push_back("video close"), 1; };
    driver.new_frame = [](KgoDriver *) -> void * { return calloc(4 * 4, 4); };
    driver.show = [](KgoDriver *, void *, int flag) { show_flags.push_back(flag); };
    driver.waits_for_display = [](KgoDriver *) { return video_waits; };
    driver.refresh_rate = [](KgoDriver *) { return video_refresh_hz; };
    return &driver;
}

EffectCompute gradient;

class LiveRun : public ::testing::Test {
protected:
    void SetUp() override
    {
        put_pan_driver("portaudio", scripted_audio());
        put_kgo_driver("sdlgl", recording_video());
        calls.clear();
        clock_script.clear();
        clock_reads = 0;
        drawn_times.clear();
        show_flags.clear();
        audio_opens_result = video_opens_result = 1;
        video_waits = 0;
        video_refresh_hz = 0;

        demo = demo_get();
        demo->width = 4;
        demo->height = 4;
        demo->no_sound = 0;
        demo->disk_mode = 0;
        demo->running = 1;
        demo->time = 0.0;
        demo->frame_period = 20.0;
        video = GradientEffect_new(nullptr);
        gradient = video->compute;
        video->compute = [](CoreEffect *e, void *frame, double t) { drawn_times.push_back(t), gradient(e, frame, t); };
        audio = SineEffect_new(nullptr);
        video->close = [](CoreEffect *) { return calls.push_back("video effect close"), 1; };
        audio->close = [](CoreEffect *) { return calls.push_back("audio effect close"), 1; };
        demo->set_video_effect(demo, video);
        demo->set_audio_effect(demo, audio);
    }
    void TearDown() override
    {
        run_clear_stop_request();
        run_forget_end_hooks();
        demo->set_video_effect(demo, nullptr);
        demo->set_audio_effect(demo, nullptr);
        object_retire(video);
        object_retire(audio);
        demo->length = -1.0;
    }

    Demo *demo = nullptr;
    PixelVideoEffect *video = nullptr;
    AudioEffect *audio = nullptr;
};

TEST_F(LiveRun, FramesFollowTheAudioClockUntilTheLengthIsPassed)
{
    demo->length = 50.0;
    clock_script = {20.0, 40.0, 60.0, 80.0};
    EXPECT_EQ(demo_main_loop(demo), 0);
    // The first frame is for 0, before the stream starts; the frame past the length is drawn.
    EXPECT_EQ(drawn_times, (std::vector<double>{0.0, 20.0, 40.0, 60.0}));
    EXPECT_EQ(show_flags, (std::vector<int>{0, 1, 1, 1}));
    EXPECT_EQ(calls, (std::vector<std::string>{"audio open", "video open", "audio start", "audio stop",
                                               "audio close", "video effect close", "audio effect close",
                                               "video close"}));
    // The frame period is a running average of the measured periods: 20, 20, 20.
    EXPECT_DOUBLE_EQ(demo->frame_period, 20.0);
    EXPECT_EQ(demo->running, 0);
}

TEST_F(LiveRun, PacesItselfWhereTheDriverDoesNotWaitForTheDisplay)
{
    struct Case {
        int max_fps;
        int waits;
        double refresh_hz;
        const char *paced;  // the log line, or null for an unpaced loop
    };
    const Case cases[] = {
        {-1, 1, 60, nullptr},                                // the swap waits: no pacing
        {-1, 0, 0, "frames paced to 60.0 a second."},        // refresh rate unknown
        {-1, 0, 144, "frames paced to 144.0 a second."},
        {0, 0, 144, nullptr},                                // no cap asked for
        {30, 1, 60, "frames paced to 30.0 a second."},       // a cap holds even with sync
        {500, 0, 60, "frames paced to 500.0 a second."},
    };
    log_setThreshold(&MOBR_DEMOS_SYSTEM, LOG_PRIORITY_INFO);
    for (const Case &c : cases) {
        SCOPED_TRACE(std::to_string(c.max_fps) + " " + std::to_string(c.waits) + " " + std::to_string(c.refresh_hz));
        RunDesc desc;
        desc.max_fps = c.max_fps;
        video_waits = c.waits;
        video_refresh_hz = c.refresh_hz;
        demo->running = 1;
        demo->length = 30.0;
        clock_reads = 0;
        clock_script = {20.0, 40.0};
        drawn_times.clear();
        LogCapture capture;
        EXPECT_EQ(demo_main_loop(demo, &desc), 0);
        // Pacing only decides when frames start: their times are still the audio clock's.
        EXPECT_EQ(drawn_times, (std::vector<double>{0.0, 20.0, 40.0}));
        if (c.paced) {
            EXPECT_TRUE(capture.contains(c.paced)) << capture.text();
        } else {
            EXPECT_FALSE(capture.contains("frames paced")) << capture.text();
        }
    }
    log_setThreshold(&MOBR_DEMOS_SYSTEM, LOG_PRIORITY_WARNING);
}

TEST_F(LiveRun, FramePeriodAveragesTheMeasuredPeriods)
{
    demo->length = 100.0;
    clock_script = {40.0, 200.0};
    demo_main_loop(demo);
    // (20 + 40) / 2 = 30, then (30 + 160) / 2 = 95.
    EXPECT_DOUBLE_EQ(demo->frame_period, 95.0);
}

TEST_F(LiveRun, NoSoundUsesTheTimerClock)
{
    log_setThreshold(&MOBR_DEMOS_SYSTEM, LOG_PRIORITY_INFO);
    demo->no_sound = 1;
    demo->length = 1.0;
    LogCapture capture;
    EXPECT_EQ(demo_main_loop(demo), 0);
    EXPECT_TRUE(capture.contains("audio: no sound mode.")) << capture.text();
    EXPECT_EQ(calls.front(), "video open");
    EXPECT_GE(drawn_times.size(), 2u);
    EXPECT_GT(drawn_times.back(), 1.0);
    log_setThreshold(&MOBR_DEMOS_SYSTEM, LOG_PRIORITY_WARNING);
}

// A failure half-way through the start closes what was opened: the audio stream must not
// run on into an effect nobody drives.
TEST_F(LiveRun, FailuresReturnOneAndCloseWhatWasOpened)
{
    // The program's end-of-run work runs after a failed start too (a recording with no frame
    // is then discarded rather than left half-made).
    ASSERT_TRUE(run_at_end([](void *) { calls.push_back("files flushed"); }, nullptr));
    {
        audio_opens_result = 0;
        LogCapture capture;
        EXPECT_EQ(demo_main_loop(demo), 1);
        EXPECT_TRUE(capture.contains("audio: cannot open.")) << capture.text();
        EXPECT_EQ(calls, (std::vector<std::string>{"audio open", "files flushed"}));
    }
    {
        calls.clear();
        audio_opens_result = 1;
        video_opens_result = 0;
        LogCapture capture;
        EXPECT_EQ(demo_main_loop(demo), 1);
        EXPECT_TRUE(capture.contains("video: cannot open."));
        EXPECT_EQ(calls, (std::vector<std::string>{"audio open", "video open", "audio stop", "audio close",
                                                   "files flushed"}));
    }
    {
        calls.clear();
        video_opens_result = 1;
        demo->set_video_effect(demo, nullptr);
        LogCapture capture;
        EXPECT_EQ(demo_main_loop(demo), 1);
        EXPECT_TRUE(capture.contains("couldn't create video effect."));
        EXPECT_TRUE(capture.contains("couldn't configure demo."));
        EXPECT_TRUE(drawn_times.empty());
        // The audio effect was opened by the audio configure step; the video effect never was.
        EXPECT_EQ(calls, (std::vector<std::string>{"audio open", "video open", "audio stop", "audio close",
                                                   "audio effect close", "video close", "files flushed"}));
    }
}

// Every way a live run ends takes the one shutdown: sound stopped and closed, the effects
// closed, the video driver closed, and then the program's end-of-run work, once.
TEST_F(LiveRun, EveryEndTakesTheOneShutdownAndThenTheEndHooks)
{
    struct Case {
        const char *label;
        double length;
        double stop_at;  // the frame time at which a stop is requested; -1 for none
        bool stop_before;
    };
    const Case cases[] = {
        {"the length passed", 30.0, -1, false},
        {"a stop request (signal, Escape, window closed)", -1.0, 20.0, false},
        {"a stop request before the loop", -1.0, -1, true},
    };
    static double stop_at;
    for (const Case &c : cases) {
        SCOPED_TRACE(c.label);
        calls.clear();
        clock_script = {20.0, 40.0, 60.0};
        clock_reads = 0;
        demo->running = 1;
        demo->time = 0.0;
        demo->length = c.length;
        stop_at = c.stop_at;
        video->compute = [](CoreEffect *, void *, double t) {
            if (t == stop_at)
                run_request_stop();
        };
        run_forget_end_hooks();
        ASSERT_TRUE(run_at_end([](void *what) { calls.push_back(static_cast<const char *>(what)); },
                               const_cast<char *>("files flushed")));
        if (c.stop_before)
            run_request_stop();
        log_setThreshold(&MOBR_DEMOS_SYSTEM, LOG_PRIORITY_DEBUG);
        LogCapture capture;
        EXPECT_EQ(demo_main_loop(demo), 0);
        log_setThreshold(&MOBR_DEMOS_SYSTEM, LOG_PRIORITY_WARNING);
        run_clear_stop_request();
        EXPECT_EQ(calls, (std::vector<std::string>{"audio open", "video open", "audio start", "audio stop",
                                                   "audio close", "video effect close", "audio effect close",
                                                   "video close", "files flushed"}));
        EXPECT_TRUE(capture.contains(") done.")) << capture.text();
        EXPECT_TRUE(capture.contains("total time: ")) << capture.text();
    }
}

// The list of end hooks is fixed: one too many is refused with a reason, not lost silently.
TEST_F(LiveRun, EndHooksBeyondTheListAreRefused)
{
    RunEndHook count = [](void *) { calls.push_back("hook"); };
    int added = 0;
    LogCapture capture;
    for (int i = 0; i < 100 && run_at_end(count, nullptr); i++)
        added++;
    EXPECT_GT(added, 0);
    EXPECT_LT(added, 100);
    EXPECT_TRUE(capture.contains("too many end-of-run hooks")) << capture.text();
    EXPECT_FALSE(run_at_end(nullptr, nullptr));
}

// A process that ends through exit() before its run's shutdown (a library giving up: an old
// Xlib that lost its display) still runs the end hooks on its way out; once a shutdown has run
// them, the exit runs them no more.
TEST_F(LiveRun, EndHooksOwedAtExitRunOnTheWayOut)
{
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(
        {
            run_forget_end_hooks();
            run_at_end([](void *) { _exit(7); }, nullptr);
            exit(1);
        },
        ::testing::ExitedWithCode(7), "");
    EXPECT_EXIT(
        {
            run_forget_end_hooks();
            static int runs = 0;
            run_at_end(
                [](void *) {
                    if (++runs == 2)
                        _exit(42);
                },
                nullptr);
            RunOpened nothing_open;
            run_shut_down(demo, &nothing_open);
            exit(1);
        },
        ::testing::ExitedWithCode(1), "");
}

TEST_F(LiveRun, AStopRequestEndsTheRunAsTheDemoStoppingDoes)
{
    // An unlimited run, asked to stop while the frame for 40 ms is drawn.
    demo->length = -1.0;
    clock_script = {20.0, 40.0, 60.0, 80.0};
    video->compute = [](CoreEffect *e, void *frame, double t) {
        drawn_times.push_back(t);
        gradient(e, frame, t);
        if (t == 40.0)
            run_request_stop();
    };
    EXPECT_EQ(demo_main_loop(demo), 0);
    EXPECT_EQ(drawn_times, (std::vector<double>{0.0, 20.0, 40.0}));
    EXPECT_EQ(demo->running, 0);
    EXPECT_EQ(calls, (std::vector<std::string>{"audio open", "video open", "audio start", "audio stop",
                                               "audio close", "video effect close", "audio effect close",
                                               "video close"}));
}

TEST_F(LiveRun, AnEffectSwitchedMidRunDrawsTheNextFrames)
{
    // The gradient hands over to a second effect while it draws the frame for 40 ms.
    static PixelVideoEffect *next_effect;
    static std::vector<double> next_drawn;
    next_drawn.clear();
    next_effect = PixelVideoEffect_new(nullptr);
    ASSERT_NE(next_effect, nullptr);
    next_effect->compute = [](CoreEffect *, void *, double t) { next_drawn.push_back(t); };
    demo->length = 70.0;
    clock_script = {20.0, 40.0, 60.0, 80.0};
    video->compute = [](CoreEffect *e, void *frame, double t) {
        drawn_times.push_back(t);
        gradient(e, frame, t);
        if (t == 40.0)
            demo_get()->set_video_effect(demo_get(), next_effect);
    };
    EXPECT_EQ(demo_main_loop(demo), 0);
    EXPECT_EQ(drawn_times, (std::vector<double>{0.0, 20.0, 40.0}));
    EXPECT_EQ(next_drawn, (std::vector<double>{60.0, 80.0}));
    demo->set_video_effect(demo, nullptr);
    object_retire(next_effect);
}

TEST_F(LiveRun, AStopRequestedBeforeTheLoopStillShowsTheFirstFrame)
{
    demo->length = -1.0;
    run_request_stop();
    EXPECT_EQ(demo_main_loop(demo), 0);
    EXPECT_EQ(drawn_times, (std::vector<double>{0.0}));
    EXPECT_EQ(show_flags, (std::vector<int>{0}));
    EXPECT_EQ(calls.back(), "video close");
}

}  // namespace
