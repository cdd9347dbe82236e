// Every way a live game can be ended from outside keeps the player's files: the program runs
// in a real window under Xvfb, records its game, and is ended by a signal, by losing its
// display, or by its window being destroyed. Each row checks the status, the one line that
// says why, and that the recording reads back whole with no temporary file beside it.
#include "support/program_run.h"
#include "support/xvfb.h"

#include "replay/replay_file.h"

#include <gtest/gtest.h>

#include <signal.h>

#include <chrono>
#include <functional>
#include <string>
#include <thread>
#include <vector>

namespace {

const char *const RUN_LOG = "MOBR_DEMOS_SYSTEM.thresh=3";
const char *const RUN_CLOSED = "run closed: audio, video effect, audio effect, video.";

// What ends the run, given the server, the game's process and its window.
struct Ending {
    const char *name;
    std::function<void(Xvfb &, BackgroundProcess &, const std::string &window)> end;
    int status;
    const char *says;  // the line that tells why the run ended
};

void xdotool(const Xvfb &x, const char *verb, const std::string &window)
{
    run_process({"xdotool", verb, window}, {{"DISPLAY", x.display()}}, 10);
}

bool signal_ignored(int signal_number)
{
    struct sigaction current = {};
    return sigaction(signal_number, nullptr, &current) == 0 && current.sa_handler == SIG_IGN;
}

const Ending endings[] = {
    // The terminal that started the game closes.
    {"SIGHUP", [](Xvfb &, BackgroundProcess &game, const std::string &) { game.signal(SIGHUP); }, 0,
     "stop requested: the run ends."},
    {"SIGQUIT", [](Xvfb &, BackgroundProcess &game, const std::string &) { game.signal(SIGQUIT); }, 0,
     "stop requested: the run ends."},
    // The X server ends under the game.
    {"display lost", [](Xvfb &x, BackgroundProcess &, const std::string &) { x.stop(); }, 1,
     "lost the connection to the display; the run ends."},
    // The server drops the game's connection.
    {"windowkill", [](Xvfb &x, BackgroundProcess &, const std::string &w) { xdotool(x, "windowkill", w); }, 1,
     "lost the connection to the display; the run ends."},
    // Another client destroys the window: a close, not a failure.
    {"windowclose", [](Xvfb &x, BackgroundProcess &, const std::string &w) { xdotool(x, "windowclose", w); }, 0,
     "the window was destroyed from outside; the run ends."},
};

TEST(Endings, EveryEndingKeepsTheRecordingWhole)
{
    if (!have_program("Xvfb") || !have_program("xdotool"))
        GTEST_SKIP() << "Xvfb and xdotool are needed (scripts/install-deps installs them)";
    if (signal_ignored(SIGHUP) || signal_ignored(SIGQUIT))
        GTEST_SKIP() << "SIGHUP or SIGQUIT is ignored by this test process, and so by the program it starts";
    for (const Ending &ending : endings) {
        SCOPED_TRACE(ending.name);
        Xvfb x;
        ASSERT_TRUE(x.ready());
        Scratch dir;
        ASSERT_FALSE(dir.path().empty());
        const Environment env = {{"DISPLAY", x.display()}, {"SDL_VIDEODRIVER", UNSET},
                                 {"XDG_DATA_HOME", dir / "xdg"}};
        BackgroundProcess game({program, "--no-sound", "--autoplay", "--record", dir / "live.qxr", "--log", RUN_LOG},
                               env, dir.path());
        ASSERT_TRUE(game.started());
        const ProcessResult found = search_window(env, "^QX\\.5151$", 30);
        ASSERT_EQ(found.status, 0) << found.err;
        const std::string window = found.out.substr(0, found.out.find('\n'));
        // Some frames in, as a player would be.
        std::this_thread::sleep_for(std::chrono::seconds(1));
        ending.end(x, game, window);

        ProcessResult r;
        ASSERT_TRUE(game.wait(30, &r)) << "the run went on";
        EXPECT_EQ(r.status, ending.status) << r.err;
        EXPECT_TRUE(contains(r.err, ending.says)) << r.err;
        EXPECT_TRUE(contains(r.err, RUN_CLOSED)) << r.err;
        EXPECT_FALSE(contains(r.err, "X Error")) << r.err;

        ReplayLog log;
        std::string error;
        ASSERT_TRUE(replay_read_file(dir / "live.qxr", &log, &error)) << error;
        EXPECT_TRUE(log.autoplay);
        EXPECT_FALSE(log.frames.empty());
        // Nothing but the finished file is left beside it.
        for (const std::string &name : files_in(dir.path(), ""))
            EXPECT_EQ(name.find("live.qxr."), std::string::npos) << name;
    }
}

}  // namespace
