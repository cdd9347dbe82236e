// The live run end to end, as a separate process: real key presses through Xvfb and
// xdotool, real-time sound through JACK's dummy driver, and the failures without devices.
#include "support/process.h"
#include "support/xvfb.h"

#include <gtest/gtest.h>

#include <unistd.h>

#include <algorithm>
#include <csignal>
#include <chrono>
#include <memory>
#include <cstdio>
#include <regex>
#include <string>
#include <thread>

namespace {

const std::string live_demo = QX_LIVE_DEMO_PATH;

// The one shutdown ran: both effects were closed, once each, and the run's report follows.
::testing::AssertionResult closed_cleanly(const ProcessResult &r)
{
    for (const char *line : {"video effect closed\n", "audio effect closed\n"}) {
        const size_t at = r.out.find(line);
        if (at == std::string::npos || r.out.find(line, at + 1) != std::string::npos)
            return ::testing::AssertionFailure() << "not closed exactly once: " << line << r.out;
    }
    if (r.out.find("result 0\n") == std::string::npos)
        return ::testing::AssertionFailure() << "the loop did not return 0: " << r.out << r.err;
    return ::testing::AssertionSuccess();
}

double number_after(const std::string &text, const std::string &label)
{
    std::smatch m;
    if (std::regex_search(text, m, std::regex(label + " (-?[0-9.]+)")))
        return atof(m[1].str().c_str());
    return -1e9;
}

TEST(LiveRun, WithoutASoundDeviceTheRunFails)
{
    const ProcessResult r = run_process({live_demo, "--device", "no-such-device", "--length", "100"},
                                        {{"SDL_VIDEODRIVER", "offscreen"}, {"JACK_NO_START_SERVER", "1"}});
    EXPECT_EQ(r.status, 1) << r.err;
    EXPECT_NE(r.err.find("audio: cannot open."), std::string::npos) << r.err;
}

TEST(LiveRun, WithoutADisplayNoWindowOpens)
{
    const ProcessResult r = run_process({live_demo, "--no-sound", "--length", "100"},
                                        {{"SDL_VIDEODRIVER", UNSET}, {"DISPLAY", UNSET}, {"WAYLAND_DISPLAY", UNSET}});
    EXPECT_EQ(r.status, 1) << r.err;
    EXPECT_NE(r.err.find("video: cannot open."), std::string::npos) << r.err;
}

TEST(LiveRun, OffscreenWithoutSoundRunsForItsLength)
{
    const ProcessResult r = run_process({live_demo, "--no-sound", "--length", "300"}, {{"SDL_VIDEODRIVER", "offscreen"}});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(number_after(r.out, "first"), 0.0) << r.out;
    EXPECT_GT(number_after(r.out, "last"), 300.0) << r.out;
    EXPECT_TRUE(closed_cleanly(r));
}

TEST(LiveRun, SigtermEndsTheRunThroughTheShutdown)
{
    char ready[] = "/tmp/qx-live-ready-XXXXXX";
    const int fd = mkstemp(ready);
    ASSERT_GE(fd, 0);
    close(fd);
    unlink(ready);
    BackgroundProcess demo({live_demo, "--no-sound", "--ready", ready}, {{"SDL_VIDEODRIVER", "offscreen"}});
    ASSERT_TRUE(demo.started());
    // The signal comes once the loop draws, whatever the machine's load.
    bool in_loop = false;
    for (int i = 0; i < 2000 && !in_loop; i++) {
        in_loop = access(ready, F_OK) == 0;
        if (!in_loop)
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    unlink(ready);
    ASSERT_TRUE(in_loop) << "the run never reached its loop";
    demo.signal(SIGTERM);
    ProcessResult r;
    ASSERT_TRUE(demo.wait(20, &r)) << "SIGTERM did not end the run";
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_TRUE(closed_cleanly(r));
}

TEST(LiveRun, RealKeysReachTheDemoAndEscapeEndsTheRun)
{
    if (!have_program("Xvfb") || !have_program("xdotool"))
        GTEST_SKIP() << "Xvfb and xdotool are needed (scripts/install-deps installs them)";
    Xvfb x;
    ASSERT_TRUE(x.ready());
    const Environment env = {{"DISPLAY", x.display()}, {"SDL_VIDEODRIVER", UNSET}};
    BackgroundProcess demo({live_demo, "--no-sound"}, env);
    const ProcessResult found =
        search_window(env, "qx-live-demo", 20);
    ASSERT_EQ(found.status, 0) << found.err;
    const std::string window = found.out.substr(0, found.out.find('\n'));
    EXPECT_EQ(run_process({"xdotool", "windowfocus", "--sync", window}, env, 10).status, 0);
    EXPECT_EQ(run_process({"xdotool", "key", "--delay", "50", "Left", "a"}, env, 10).status, 0);
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    EXPECT_EQ(run_process({"xdotool", "key", "Escape"}, env, 10).status, 0);

    ProcessResult r;
    ASSERT_TRUE(demo.wait(20, &r)) << "Escape did not end the run";
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_TRUE(closed_cleanly(r));
    EXPECT_NE(r.out.find("key down left 0\n"), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("key up left 0\n"), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("key down char 97\n"), std::string::npos) << r.out;
}

TEST(LiveRun, JackDummyDriverGivesARealTimeClock)
{
    if (!have_program("jackd"))
        GTEST_SKIP() << "jackd is needed (scripts/install-deps installs it)";
    JackDummy jack("live");
    ASSERT_TRUE(jack.ready()) << "jackd did not start: " << jack.error();
    Environment env = jack.env();
    env["SDL_VIDEODRIVER"] = "offscreen";

    const ProcessResult r = run_process({live_demo, "--device", "jack", "--length", "3000"}, env, 60);
    ASSERT_EQ(r.status, 0) << r.out << r.err;
    EXPECT_EQ(number_after(r.out, "buffers [0-9]+ first"), 0.0) << r.out;
    EXPECT_EQ(number_after(r.out, "frames [0-9]+ first"), 0.0) << r.out;
    const double last = number_after(r.out, "last");
    const double wall = number_after(r.out, "wall");
    EXPECT_GT(last, 3000.0) << r.out;
    // The clock is the sound card's playback position, not the start of the buffer last
    // computed: a clock stepped by the 40 ms buffers would let at most about 80 of the frames of
    // these 3 s be drawn for a later time than the frame before; the playback clock moves for
    // nearly every frame. (On a machine too loaded to draw many frames the two look alike.)
    const double frames = number_after(r.out, "frames");
    EXPECT_GT(number_after(r.out, "moved"), std::min(frames * 0.5, 150.0)) << r.out;
    // The clock keeps real time: 3 s of demo never take less than about 3 s. They may take
    // longer, start-up included, on a loaded machine, where the JACK server's own dummy clock
    // runs late when it is starved (seen: 6.2 s); a clock that ran at half speed or stood still
    // would still show here or end in the run's time-out.
    EXPECT_GT(wall, 3000.0 * 0.75) << r.out;
    EXPECT_LT(wall, 3000.0 * 3 + 5000.0) << r.out;
}

}  // namespace
