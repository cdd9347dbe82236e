// The program on a desktop, as a separate process: renders at the default size frame for frame
// as before and at other sizes with the picture letterboxed and its texts in place; a window
// resized and switched to full screen and back under Xvfb, seen through F12 screenshots.
#include "support/program_run.h"
#include "support/xvfb.h"

#include <gtest/gtest.h>
#include <zlib.h>

#include <algorithm>
#include <chrono>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

namespace {

std::string frame_name(int i)
{
    char name[64];
    snprintf(name, sizeof name, "intro-%010d.tga", i);
    return name;
}

// The pixel bytes of a TGA file as the program writes it: everything after its 18-byte header.
bool tga_pixel_crc(const std::string &path, uint32_t *crc)
{
    std::ifstream file(path, std::ios::binary);
    std::string bytes((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
    if (bytes.size() <= 18)
        return false;
    *crc = uint32_t(crc32(0, reinterpret_cast<const Bytef *>(bytes.data() + 18), uInt(bytes.size() - 18)));
    return true;
}

std::vector<uint32_t> fixture_crcs(const std::string &path)
{
    std::vector<uint32_t> crcs;
    std::ifstream file(path);
    std::string line;
    while (std::getline(file, line)) {
        if (line.empty() || line[0] == '#')
            continue;
        std::istringstream fields(line);
        int index = 0;
        std::string hex;
        fields >> index >> hex;
        if (index != int(crcs.size()))
            return {};
        crcs.push_back(uint32_t(std::stoul(hex, nullptr, 16)));
    }
    return crcs;
}

TEST(DesktopRender, TheDefaultSizeRendersEveryFrameAsBefore)
{
    const std::vector<uint32_t> expected = fixture_crcs(source_root + "/tests/app/fixtures/render_800x600_seed7.crc");
    ASSERT_EQ(expected.size(), 300u);
    Scratch dir;
    ASSERT_FALSE(dir.path().empty());
    const ProcessResult r = run_process({program, "--render", dir / "out", "--autoplay", "--seed", "7", "--no-sound",
                                         "--length", "6", "--format", "tga"},
                                        offscreen, 240, dir.path());
    ASSERT_EQ(r.status, 0) << r.out << r.err;
    ASSERT_EQ(files_in(dir / "out", ".tga").size(), expected.size());
    int differing = 0, first = -1;
    for (size_t i = 0; i < expected.size(); ++i) {
        uint32_t crc = 0;
        ASSERT_TRUE(tga_pixel_crc(dir / "out/" + frame_name(int(i)), &crc)) << frame_name(int(i));
        if (crc != expected[i]) {
            ++differing;
            if (first < 0)
                first = int(i);
        }
    }
    EXPECT_EQ(differing, 0) << "the first that differs is frame " << first;
}

struct Box {
    int left = 1 << 30, top = 1 << 30, right = -1, bottom = -1;  // right, bottom inclusive
    bool empty() const { return right < left; }
};

// The bounding box of the pixels in [x0, x1) x [y0, y1) that pass the test.
template <class Test>
Box box_of(const Picture &p, int x0, int y0, int x1, int y1, Test test)
{
    Box b;
    for (int y = y0; y < y1; ++y)
        for (int x = x0; x < x1; ++x)
            if (test(p.at(x, y))) {
                b.left = std::min(b.left, x);
                b.right = std::max(b.right, x);
                b.top = std::min(b.top, y);
                b.bottom = std::max(b.bottom, y);
            }
    return b;
}

bool is_white(uint32_t rgb)
{
    return rgb == 0xFFFFFFu;
}

// Frame 30 of the seeded autoplayed render shows "QX.5151" over "press start.", white on red.
TEST(DesktopRender, OtherSizesLetterboxThePictureWithItsTextsInPlace)
{
    Scratch dir;
    ASSERT_FALSE(dir.path().empty());
    const auto render = [&](const std::string &size, Picture *frame) {
        std::vector<std::string> argv = {program, "--render", dir / size, "--autoplay", "--seed", "7",
                                         "--no-sound", "--length", "0.7", "--format", "tga"};
        if (size != "default")
            argv.insert(argv.end(), {"--size", size});
        const ProcessResult r = run_process(argv, offscreen, 120, dir.path());
        return r.status == 0 && read_tga(dir / size + "/" + frame_name(30), frame);
    };
    Picture reference;
    ASSERT_TRUE(render("default", &reference));
    ASSERT_EQ(reference.width, 800);
    const Box text = box_of(reference, 0, 0, 800, 600, is_white);
    ASSERT_FALSE(text.empty()) << "no text on the reference frame";

    struct Case {
        const char *size;
        int width, height;
        int x, y, w, h;  // where the picture goes, from the top left
    };
    const Case cases[] = {
        {"1440x1080", 1440, 1080, 0, 0, 1440, 1080},
        {"1920x1080", 1920, 1080, 240, 0, 1440, 1080},
        {"640x720", 640, 720, 0, 120, 640, 480},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.size);
        Picture frame;
        ASSERT_TRUE(render(c.size, &frame));
        ASSERT_EQ(frame.width, c.width);
        ASSERT_EQ(frame.height, c.height);
        // Black bars all round the picture, and the picture's red up to its edges.
        const Box lit = box_of(frame, 0, 0, c.width, c.height, [](uint32_t rgb) { return rgb != 0; });
        EXPECT_EQ(lit.left, c.x);
        EXPECT_EQ(lit.top, c.y);
        EXPECT_EQ(lit.right, c.x + c.w - 1);
        EXPECT_EQ(lit.bottom, c.y + c.h - 1);
        EXPECT_EQ(frame.at(c.x, c.y), reference.at(0, 0));
        EXPECT_EQ(frame.at(c.x + c.w - 1, c.y + c.h - 1), reference.at(799, 599));

        // The texts, drawn at a font size scaled with the picture, cover the same part of it
        // (within two of the reference's pixels: glyphs are hinted at each size).
        const double scale = double(c.h) / 600;
        const Box scaled = box_of(frame, c.x, c.y, c.x + c.w, c.y + c.h, is_white);
        ASSERT_FALSE(scaled.empty());
        const double tolerance = 2 * scale + 1;
        EXPECT_NEAR(scaled.left - c.x, text.left * scale, tolerance);
        EXPECT_NEAR(scaled.right - c.x, text.right * scale, tolerance);
        EXPECT_NEAR(scaled.top - c.y, text.top * scale, tolerance);
        EXPECT_NEAR(scaled.bottom - c.y, text.bottom * scale, tolerance);
    }
}

TEST(DesktopOptions, SizesAndRatesAreChecked)
{
    struct Case {
        std::vector<std::string> words;
        const char *err;
    };
    const Case cases[] = {
        {{"--render", "x", "--size", "800"}, "--size takes WIDTHxHEIGHT"},
        {{"--render", "x", "--size", "0x600"}, "--size takes WIDTHxHEIGHT"},
        {{"--render", "x", "--size", "99999x600"}, "--size takes WIDTHxHEIGHT"},
        {{"--size", "1024x768"}, "--size applies to --render only"},
        {{"--max-fps", "-1"}, "--max-fps takes"},
        {{"--max-fps", "fast"}, "--max-fps takes"},
    };
    for (const Case &c : cases) {
        std::vector<std::string> argv = {program};
        argv.insert(argv.end(), c.words.begin(), c.words.end());
        SCOPED_TRACE(c.words.back());
        const ProcessResult r = run_process(argv, offscreen, 20);
        EXPECT_EQ(r.status, 2) << r.err;
        EXPECT_TRUE(contains(r.err, c.err)) << r.err;
    }
}

// Whether a screenshot of the title or "press start." screen has the picture exactly over the
// area, black everywhere else.
bool letterboxed(const Picture &shot, int width, int height, int x, int y, int w, int h)
{
    if (shot.width != width || shot.height != height)
        return false;
    const Box lit = box_of(shot, 0, 0, width, height, [](uint32_t rgb) { return rgb != 0; });
    return lit.left == x && lit.top == y && lit.right == x + w - 1 && lit.bottom == y + h - 1;
}

// The same, saying what differs.
void expect_letterboxed(const Picture &shot, int width, int height, int x, int y, int w, int h)
{
    ASSERT_EQ(shot.width, width);
    ASSERT_EQ(shot.height, height);
    const Box lit = box_of(shot, 0, 0, width, height, [](uint32_t rgb) { return rgb != 0; });
    EXPECT_EQ(lit.left, x);
    EXPECT_EQ(lit.top, y);
    EXPECT_EQ(lit.right, x + w - 1);
    EXPECT_EQ(lit.bottom, y + h - 1);
    // Red, with green and blue whatever the fade has reached.
    EXPECT_EQ(shot.at(x + w / 10, y + h / 10) >> 16, 0xFFu);
}

// The game in a window of an X server with a 16:9 screen, managed by openbox: full screen is
// the window manager's to grant, as on a desktop.
class DesktopWindow : public testing::Test {
protected:
    void SetUp() override
    {
        if (!have_program("Xvfb") || !have_program("xdotool") || !have_program("openbox"))
            GTEST_SKIP() << "Xvfb, xdotool and openbox are needed (scripts/install-deps installs them)";
        x = std::make_unique<Xvfb>(24, "1280x720");
        ASSERT_TRUE(x->ready());
        // Settings of its own: the size and full screen one test leaves are not the next one's.
        env = {{"DISPLAY", x->display()}, {"SDL_VIDEODRIVER", UNSET}, {"XDG_CONFIG_HOME", dir / "config"}};
        std::string openbox_said;
        window_manager = start_window_manager(env, dir.path(), &openbox_said);
        ASSERT_TRUE(window_manager) << "openbox did not start on " << x->display() << ": " << openbox_said;
        game = std::make_unique<BackgroundProcess>(game_arguments(), env, dir.path());
        const ProcessResult found = search_window(env, "^QX\\.5151$", 30);
        ASSERT_EQ(found.status, 0) << found.err;
        window = found.out.substr(0, found.out.find('\n'));
        ASSERT_EQ(run_process({"xdotool", "windowfocus", "--sync", window}, env, 10).status, 0);
    }
    void TearDown() override
    {
        if (game && x) {
            run_process({"xdotool", "key", "Escape"}, env, 10);
            ProcessResult r;
            EXPECT_TRUE(game->wait(20, &r)) << "Escape did not end the game";
            EXPECT_EQ(r.status, 0) << r.err;
        }
    }

    virtual std::vector<std::string> game_arguments() { return {program, "--no-sound"}; }

    int key(const std::string &name) { return run_process({"xdotool", "key", name}, env, 10).status; }

    // Without a window manager the X server and SDL settle a window's new size over a few
    // events; a frame drawn meanwhile may still have the old one. Screenshots are taken until
    // one shows the picture in the expected place (or ten have not).
    bool screenshot_letterboxed(Picture *shot, int width, int height, int x, int y, int w, int h)
    {
        for (int attempt = 0; attempt < 10; ++attempt)
            if (!screenshot(shot) || letterboxed(*shot, width, height, x, y, w, h))
                break;
        return shot->width > 0;
    }

    // F12's screenshot of the window as it is now.
    bool screenshot(Picture *picture)
    {
        const size_t before = files_in(dir.path(), ".png").size();
        if (key("F12") != 0 || !wait_for_files(dir.path(), ".png", before + 1))
            return false;
        const std::vector<std::string> shots = files_in(dir.path(), ".png");
        // The file is complete once the program has logged it; a moment more covers that.
        std::this_thread::sleep_for(std::chrono::milliseconds(300));
        return read_png(dir / shots.back(), picture);
    }

    Scratch dir;
    std::unique_ptr<Xvfb> x;
    Environment env;
    std::unique_ptr<BackgroundProcess> window_manager;
    std::unique_ptr<BackgroundProcess> game;
    std::string window;
};

TEST_F(DesktopWindow, AResizedWindowDrawsThePictureAtItsSizeWithBlackBars)
{
    struct Case {
        int width, height;
        int x, y, w, h;
    };
    const Case cases[] = {
        {1000, 500, 166, 0, 667, 500},
        {600, 700, 0, 125, 600, 450},
        {1200, 900, 0, 0, 1200, 900},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(std::to_string(c.width) + "x" + std::to_string(c.height));
        ASSERT_EQ(run_process({"xdotool", "windowsize", "--sync", window, std::to_string(c.width),
                               std::to_string(c.height)},
                              env, 10)
                      .status,
                  0);
        Picture shot;
        ASSERT_TRUE(screenshot_letterboxed(&shot, c.width, c.height, c.x, c.y, c.w, c.h));
        expect_letterboxed(shot, c.width, c.height, c.x, c.y, c.w, c.h);
    }
}

TEST_F(DesktopWindow, FullScreenCoversTheScreenAndTheSameKeysComeBack)
{
    // A window of another shape than the screen's, so that both have bars of their own.
    ASSERT_EQ(run_process({"xdotool", "windowsize", "--sync", window, "640", "720"}, env, 10).status, 0);
    for (const char *toggle : {"F11", "alt+Return"}) {
        SCOPED_TRACE(toggle);
        ASSERT_EQ(key(toggle), 0);
        Picture shot;
        ASSERT_TRUE(screenshot_letterboxed(&shot, 1280, 720, 160, 0, 960, 720));
        expect_letterboxed(shot, 1280, 720, 160, 0, 960, 720);
        ASSERT_EQ(key(toggle), 0);
        ASSERT_TRUE(screenshot_letterboxed(&shot, 640, 720, 0, 120, 640, 480));
        expect_letterboxed(shot, 640, 720, 0, 120, 640, 480);
    }
}

// The window is the game's, as the task bar shows it: its title and the desktop entry's
// icon. Maximised, then full screen and back (F11 twice), it is maximised again.
TEST_F(DesktopWindow, TheWindowIsTheGamesAndComesBackMaximised)
{
    const ProcessResult name = run_process({"xprop", "-id", window, "_NET_WM_NAME"}, env, 10);
    EXPECT_NE(name.out.find("= \"QX.5151\""), std::string::npos) << name.out << name.err;
    const ProcessResult icon = run_process({"xprop", "-id", window, "_NET_WM_ICON"}, env, 10);
    EXPECT_NE(icon.out.find("Icon (64 x 64)"), std::string::npos) << icon.out.substr(0, 200) << icon.err;

    if (!have_program("wmctrl"))
        GTEST_SKIP() << "wmctrl is needed to maximise the window (scripts/install-deps installs it)";
    // The window manager's word on the window, asked until it says what is expected (or for
    // half a minute, however slow the machine).
    auto state_becomes = [&](bool maximised, bool fullscreen) {
        std::string state;
        for (int i = 0; i < 300; ++i) {
            state = run_process({"xprop", "-id", window, "_NET_WM_STATE"}, env, 10).out;
            const bool is_maximised = state.find("_NET_WM_STATE_MAXIMIZED_VERT") != std::string::npos &&
                                      state.find("_NET_WM_STATE_MAXIMIZED_HORZ") != std::string::npos;
            const bool is_fullscreen = state.find("_NET_WM_STATE_FULLSCREEN") != std::string::npos;
            if (is_maximised == maximised && is_fullscreen == fullscreen)
                return std::string();
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
        }
        return state;
    };
    ASSERT_EQ(run_process({"wmctrl", "-i", "-r", window, "-b", "add,maximized_vert,maximized_horz"}, env, 10).status,
              0);
    ASSERT_EQ(state_becomes(true, false), "");
    ASSERT_EQ(key("F11"), 0);
    ASSERT_EQ(state_becomes(false, true), "") << "after the first F11";
    ASSERT_EQ(key("F11"), 0);
    EXPECT_EQ(state_becomes(true, false), "") << "after the second F11";
}

// The autoplayer plays, recorded, while the player pauses three ways; each pause lasts
// PAUSE_MS of the wall clock and none of the game's.
class PausedDesktopWindow : public DesktopWindow {
protected:
    std::vector<std::string> game_arguments() override
    {
        return {program, "--no-sound", "--autoplay", "--seed", "3", "--record", dir / "paused.qxr", "--log",
                "MOBR_DEMOS_SYSTEM.thresh=3"};
    }
    static constexpr int PAUSE_MS = 3000;
};

TEST_F(PausedDesktopWindow, PKeyFocusLossAndMinimisingHoldTheGameClockAndTheReplayStaysInStep)
{
    const auto wait_ms = [](int ms) { std::this_thread::sleep_for(std::chrono::milliseconds(ms)); };
    const auto refocus_and_resume = [&] {
        run_process({"xdotool", "windowactivate", "--sync", window}, env, 10);
        run_process({"xdotool", "windowfocus", "--sync", window}, env, 10);
        wait_ms(300);
        return key("p");
    };
    wait_ms(2000);
    // P, and P again.
    ASSERT_EQ(key("p"), 0);
    wait_ms(PAUSE_MS);
    ASSERT_EQ(key("p"), 0);
    wait_ms(1000);
    // Minimised, then brought back and resumed.
    ASSERT_EQ(run_process({"xdotool", "windowminimize", "--sync", window}, env, 10).status, 0);
    wait_ms(PAUSE_MS);
    ASSERT_EQ(refocus_and_resume(), 0);
    wait_ms(1000);
    // Another window takes the focus (a second game, ended by its own Escape).
    BackgroundProcess other({program, "--no-sound"}, env, dir.path());
    bool two = false;
    for (int i = 0; i < 300 && !two; ++i) {
        const std::string found = run_process({"xdotool", "search", "--name", "^QX\\.5151$"}, env, 10).out;
        two = std::count(found.begin(), found.end(), '\n') >= 2;
        if (!two)
            wait_ms(100);
    }
    ASSERT_TRUE(two) << "the second window did not come";
    wait_ms(PAUSE_MS);
    ASSERT_EQ(key("Escape"), 0);
    ProcessResult other_ended;
    EXPECT_TRUE(other.wait(20, &other_ended));
    ASSERT_EQ(refocus_and_resume(), 0);
    wait_ms(1000);
    ASSERT_EQ(key("Escape"), 0);
    ProcessResult r;
    ASSERT_TRUE(game->wait(30, &r));
    game.reset();
    EXPECT_EQ(r.status, 0) << r.err;
    size_t pauses = 0;
    for (size_t at = r.err.find(": (live_frame) paused."); at != std::string::npos;
         at = r.err.find(": (live_frame) paused.", at + 1))
        ++pauses;
    EXPECT_EQ(pauses, 3u) << r.err;

    // The recording's frame times are the game's clock: no step as long as a pause.
    std::ifstream in(dir / "paused.qxr");
    std::vector<double> times;
    for (std::string line; std::getline(in, line);)
        if (line.rfind("f ", 0) == 0)
            times.push_back(std::stod(line.substr(line.find(' ', 2) + 1)));
    ASSERT_GT(times.size(), 100u);
    for (size_t i = 1; i < times.size(); ++i)
        EXPECT_LT(times[i] - times[i - 1], PAUSE_MS - 100) << "frame " << i;

    // Played back, it stays in step to its last frame.
    const ProcessResult replay = run_process(
        {program, "--replay", dir / "paused.qxr", "--render", dir / "replayed", "--size", "160x120"}, env, 300,
        dir.path());
    EXPECT_EQ(replay.status, 0) << replay.err;
    EXPECT_EQ(replay.err.find("out of step"), std::string::npos) << replay.err;
}

}  // namespace
