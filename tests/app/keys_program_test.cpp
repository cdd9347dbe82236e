// The keys people press, typed with xdotool into the game's window under Xvfb: every action
// key starts and taps, Shift and a lone Alt dash, Alt+Enter switches full screen without a
// dash; a settings file with other bindings and bad lines is obeyed line by line, and the
// volume the minus and plus keys leave, the window's size and full screen are written back.
#include "support/process.h"
#include "support/program_run.h"
#include "support/text_files.h"
#include "support/xvfb.h"

#include <gtest/gtest.h>

#include <chrono>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

namespace {

// The recorded frames that took a press of the input: one key pressed once can come as two
// presses in one frame, where xdotool maps the key afresh.
int frames_pressing(const std::string &recording, const std::string &input)
{
    int n = 0;
    std::istringstream lines(recording);
    for (std::string line; std::getline(lines, line);)
        n += line.find(" +" + input) != std::string::npos;
    return n;
}

void pause_ms(int ms)
{
    std::this_thread::sleep_for(std::chrono::milliseconds(ms));
}

// A live game without sound in an Xvfb window, its settings in a scratch folder, recorded.
class LiveKeys : public ::testing::Test {
protected:
    void SetUp() override
    {
        if (!have_program("Xvfb") || !have_program("xdotool"))
            GTEST_SKIP() << "Xvfb and xdotool are needed (scripts/install-deps installs them)";
        ASSERT_TRUE(x.ready());
        env = offscreen;
        env["SDL_VIDEODRIVER"] = UNSET;
        env["DISPLAY"] = x.display();
        env["XDG_DATA_HOME"] = dir / "xdg";
        env["XDG_CONFIG_HOME"] = dir / "config";
        settings = dir / "config/qx5151/settings";
    }

    void start()
    {
        game = std::make_unique<BackgroundProcess>(
            std::vector<std::string>{program, "--no-sound", "--record", dir / "live.qxr", "--overwrite"}, env, dir.path());
        const ProcessResult found =
            search_window(env, "^(intro|QX\\.5151)$", 30);
        ASSERT_EQ(found.status, 0) << found.err;
        window = found.out.substr(0, found.out.find('\n'));
        ASSERT_EQ(run_process({"xdotool", "windowfocus", "--sync", window}, env, 10).status, 0);
        // The title gives way to "press start." by itself after a second.
        pause_ms(1500);
    }

    void keys(const std::vector<std::string> &names)
    {
        for (const std::string &name : names) {
            ASSERT_EQ(run_process({"xdotool", "key", "--delay", "80", name}, env, 20).status, 0) << name;
            pause_ms(150);
        }
    }

    // Escape ends the run; what it left: the recording and the standard error.
    void finish(std::string *recording, std::string *err)
    {
        keys({"Escape"});
        ProcessResult ended;
        ASSERT_TRUE(game->wait(30, &ended)) << "Escape did not end the game";
        ASSERT_EQ(ended.status, 0) << ended.err;
        *recording = read_text(dir / "live.qxr");
        *err = ended.err;
    }

    Xvfb x;
    Scratch dir;
    Environment env;
    std::string settings, window;
    std::unique_ptr<BackgroundProcess> game;
};

TEST_F(LiveKeys, TheDefaultKeysStartTapDashAndStepTheVolume)
{
    start();
    keys({"space"});  // starts: the get-ready screen, then the playing one
    pause_ms(1500);
    // Each action key, taken by the game as the action input; Alt+Enter twice switches full
    // screen and back, and dashes not; a lone Alt and a Shift dash.
    keys({"Return", "KP_Enter", "Control_R", "Control_L", "alt+Return", "alt+Return", "Alt_L", "Shift_R",
          "minus", "minus", "equal"});
    std::string recording, err;
    finish(&recording, &err);
    EXPECT_EQ(frames_pressing(recording, "left-control"), 5) << recording;
    EXPECT_EQ(frames_pressing(recording, "left-alt"), 2) << recording;
    // The defaults were written on the first run, and the volume the keys left is kept.
    const std::string written = read_text(settings);
    EXPECT_NE(written.find("\naction = left-control right-control return keypad-enter space\n"), std::string::npos)
        << written;
    EXPECT_NE(written.find("\ndash = left-alt right-alt left-shift right-shift\n"), std::string::npos) << written;
    EXPECT_NE(written.find("\nvolume = 90\n"), std::string::npos) << written;
    EXPECT_EQ(written.find("\nvolume = 100\n"), std::string::npos) << written;
}

TEST_F(LiveKeys, ASettingsFileRebindsAndWarnsOfItsBadLines)
{
    ASSERT_EQ(run_process({"mkdir", "-p", dir / "config/qx5151"}).status, 0);
    write_text(settings, "# mine\naction = tab\nvolume = 40\nloud\nvolume-up = page-up\n");
    start();
    keys({"space", "Return"});  // no longer the action: "press start." stays
    keys({"Tab"});
    pause_ms(1500);
    keys({"Prior"});  // page up: the volume goes up a step
    std::string recording, err;
    finish(&recording, &err);
    EXPECT_NE(err.find(settings + ":4: not a 'name = value' line; the line is skipped"), std::string::npos) << err;
    EXPECT_EQ(frames_pressing(recording, "left-control"), 1) << recording;
    EXPECT_EQ(read_text(settings), "# mine\naction = tab\nvolume = 50\nloud\nvolume-up = page-up\n");
}

// The window opens at the size the last run left it, and full screen is kept the same way.
TEST_F(LiveKeys, TheWindowOpensAsTheLastRunLeftIt)
{
    start();
    ASSERT_EQ(run_process({"xdotool", "windowsize", "--sync", window, "640", "480"}, env, 10).status, 0);
    pause_ms(500);
    std::string recording, err;
    finish(&recording, &err);
    const std::string after_resize = read_text(settings);
    EXPECT_NE(after_resize.find("\nwindow-size = 640x480\n"), std::string::npos) << after_resize;
    EXPECT_NE(after_resize.find("\nfullscreen = no\n"), std::string::npos) << after_resize;

    start();
    const ProcessResult geometry = run_process({"xdotool", "getwindowgeometry", window}, env, 10);
    EXPECT_NE(geometry.out.find("Geometry: 640x480"), std::string::npos) << geometry.out;
    keys({"F11"});
    pause_ms(500);
    finish(&recording, &err);
    const std::string after_fullscreen = read_text(settings);
    EXPECT_NE(after_fullscreen.find("\nfullscreen = yes\n"), std::string::npos) << after_fullscreen;
    EXPECT_NE(after_fullscreen.find("\nwindow-size = 640x480\n"), std::string::npos) << after_fullscreen;
}

}  // namespace
