// The qx5151 program end to end, as a separate process: its options, renders to disk, and a
// game played with real keys in a window under Xvfb. What it does when things go wrong is in
// fault_table_test.cpp.
#include "support/program_run.h"
#include "support/text_files.h"
#include "support/xvfb.h"

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <string>
#include <thread>
#include <unordered_map>
#include <vector>

namespace {

TEST(ProgramOptions, HelpVersionAndBadOptions)
{
    struct Case {
        std::vector<std::string> words;
        int status;
        const char *out;  // how stdout begins (it holds nothing but the text asked for), or null
        const char *err;  // a part of stderr, or null
    };
    const Case cases[] = {
        {{"--help"}, 0, "Usage: qx5151", nullptr},
        {{"-h"}, 0, "Usage: qx5151", nullptr},
        {{"--version"}, 0, "qx5151 0.", nullptr},
        {{"--bogus"}, 2, nullptr, "unknown option '--bogus'"},
        // Would be read as no length at all by the disk run: five minutes of frames.
        {{"--render", testing::TempDir() + "qx-never-rendered", "--length", "0.001"}, 2, nullptr, "above 0.001"},
        {{"--length", "soon"}, 2, nullptr, "Usage: qx5151"},
        {{"--render", "x", "--format", "gif"}, 2, nullptr, "'gif'"},
        {{"--seed"}, 2, nullptr, "needs a value"},
        {{"--log", "garbage"}, 2, nullptr, "--log"},
    };
    for (const Case &c : cases) {
        std::vector<std::string> argv = {program};
        argv.insert(argv.end(), c.words.begin(), c.words.end());
        SCOPED_TRACE(c.words.front());
        const ProcessResult r = run_process(argv, offscreen, 20);
        EXPECT_EQ(r.status, c.status) << r.err;
        if (c.out) {
            EXPECT_EQ(r.out.rfind(c.out, 0), 0u) << r.out;
        }
        // The start-up line is for runs only.
        EXPECT_FALSE(contains(r.out, "reinit: hello")) << r.out;
        if (c.err) {
            EXPECT_TRUE(contains(r.err, c.err)) << r.err;
        }
        if (c.status == 2) {
            EXPECT_TRUE(contains(r.err, "Usage: qx5151")) << r.err;
        }
    }
}

TEST(ProgramRender, WithoutSoundTheTitleFramesGoToTgaFiles)
{
    Scratch dir;
    ASSERT_FALSE(dir.path().empty());
    const ProcessResult r = run_process(
        {program, "--render", dir / "out/frames", "--no-sound", "--length", "0.5", "--format", "tga", "--seed", "1"},
        offscreen, 120, dir.path());
    ASSERT_EQ(r.status, 0) << r.out << r.err;
    EXPECT_TRUE(contains(r.out, "rendered: ")) << r.out;
    const std::vector<std::string> frames = files_in(dir / "out/frames", ".tga");
    ASSERT_GE(frames.size(), 25u);
    EXPECT_EQ(frames.front(), "intro-0000000000.tga");
    EXPECT_TRUE(files_in(dir / "out/frames", ".wav").empty());

    // The title starts white and turns red: green and blue fade, red stays.
    Picture first, later;
    ASSERT_TRUE(read_tga(dir / "out/frames" + "/" + frames.front(), &first));
    ASSERT_TRUE(read_tga(dir / "out/frames" + "/" + frames[24], &later));
    EXPECT_EQ(first.width, 800);
    EXPECT_EQ(first.height, 600);
    EXPECT_EQ(first.at(5, 5), 0xFFFFFFu);
    EXPECT_EQ(red(later.at(5, 5)), 255);
    EXPECT_LT(green(later.at(5, 5)), 160);
    EXPECT_EQ(green(later.at(5, 5)), blue(later.at(5, 5)));
}

TEST(ProgramRender, WithSoundTheRunWritesPngFramesAndAWav)
{
    Scratch dir;
    ASSERT_FALSE(dir.path().empty());
    const ProcessResult r =
        run_process({program, "--render", dir / "out", "--length", "0.3"}, offscreen, 120, dir.path());
    ASSERT_EQ(r.status, 0) << r.out << r.err;
    const std::vector<std::string> frames = files_in(dir / "out", ".png");
    ASSERT_GE(frames.size(), 15u);
    Picture picture;
    ASSERT_TRUE(read_png(dir / "out/" + frames.back(), &picture));
    EXPECT_EQ(picture.width, 800);
    EXPECT_EQ(red(picture.at(400, 300)), 255);

    struct stat info;
    ASSERT_EQ(stat((dir / "out/intro.wav").c_str(), &info), 0) << r.out;
    EXPECT_GT(info.st_size, 44);
    EXPECT_TRUE(contains(r.out, "intro.wav")) << r.out;
}

// The volume scales the game's sound exactly: the same seeded game rendered at 100 % and at
// 50 % and 0 % gives the samples halved (to the 16-bit rounding) and silence. A render takes
// the volume from --volume only; the player's settings file is not read.
TEST(ProgramRender, TheVolumeScalesTheSoundExactly)
{
    Scratch dir;
    ASSERT_FALSE(dir.path().empty());
    Environment env = offscreen;
    env["XDG_CONFIG_HOME"] = dir / "config";
    ASSERT_EQ(run_process({"mkdir", "-p", dir / "config/qx5151"}).status, 0);
    {
        FILE *file = fopen((dir / "config/qx5151/settings").c_str(), "w");
        ASSERT_NE(file, nullptr);
        fputs("volume = 20\n", file);
        fclose(file);
    }
    std::vector<int16_t> samples[3];
    const char *volumes[3] = {nullptr, "50", "0"};
    for (int i = 0; i < 3; ++i) {
        std::vector<std::string> words = {program, "--render", dir / ("v" + std::to_string(i)), "--autoplay",
                                          "--seed", "1", "--format", "tga", "--size", "64x48", "--length", "8"};
        if (volumes[i]) {
            words.push_back("--volume");
            words.push_back(volumes[i]);
        }
        const ProcessResult r = run_process(words, env, 240, dir.path());
        ASSERT_EQ(r.status, 0) << r.err;
        samples[i] = wav_samples(dir / ("v" + std::to_string(i)) + "/intro.wav");
    }
    ASSERT_FALSE(samples[0].empty());
    ASSERT_EQ(samples[1].size(), samples[0].size());
    ASSERT_EQ(samples[2].size(), samples[0].size());
    int loud = 0;
    for (size_t j = 0; j < samples[0].size(); ++j) {
        ASSERT_LE(std::abs(2 * samples[1][j] - samples[0][j]), 1) << "sample " << j;
        ASSERT_EQ(samples[2][j], 0) << "sample " << j;
        loud += std::abs(samples[0][j]) > 1000;
    }
    EXPECT_GT(loud, 100) << "the full-volume render has no clicks to compare";
}

// One autoplayed game rendered with sound and a fixed seed.
class AutoplayedRender : public ::testing::Test {
protected:
    static void SetUpTestSuite()
    {
        scratch = new Scratch();
        run = new ProcessResult(run_process(
            {program, "--render", *scratch / "game", "--autoplay", "--seed", "1", "--format", "tga"}, offscreen, 540,
            scratch->path()));
        frames = files_in(*scratch / "game", ".tga");
    }
    static void TearDownTestSuite()
    {
        delete run;
        delete scratch;
    }
    static void every_playing_frame_moves_on_and_every_click_is_whole();
    static Picture frame(int index)
    {
        Picture p;
        EXPECT_TRUE(read_tga(*scratch / "game/" + frame_name(index), &p)) << frame_name(index);
        return p;
    }

    static inline Scratch *scratch = nullptr;
    static inline ProcessResult *run = nullptr;
    static inline std::vector<std::string> frames;
};

TEST_F(AutoplayedRender, PlaysTheWholeGameWithSoundAndRepeatsItFrameForFrame)
{
    ASSERT_EQ(run->status, 0) << run->out.substr(run->out.size() > 2000 ? run->out.size() - 2000 : 0) << run->err;
    EXPECT_TRUE(contains(run->out, "game over: score ")) << run->err;
    // Under three minutes of game, plus the two seconds of the game-over screen.
    ASSERT_GT(frames.size(), 500u);
    EXPECT_LT(frames.size(), size_t(50 * (180 + 2)));

    // The screens in the order the frames show them.
    std::vector<Screen> order;
    const int count = int(frames.size());
    for (int i = 0; i < count; i += i < 150 ? 3 : 50) {
        const Screen s = classify(frame(i));
        if (order.empty() || order.back() != s)
            order.push_back(s);
    }
    const Screen last = classify(frame(count - 1));
    if (order.back() != last)
        order.push_back(last);
    std::string seen;
    for (Screen s : order)
        seen += std::string(screen_name(s)) + ", ";
    const std::vector<Screen> expected = {TITLE, PRESS_START, BLACK, PLAYING, GAME_OVER};
    EXPECT_EQ(order, expected) << seen;

    // The title starts white and reddens.
    EXPECT_EQ(frame(0).at(5, 5), 0xFFFFFFu);
    EXPECT_LT(green(frame(15).at(5, 5)), 255);

    // The sound: a click at each pickup.
    const std::vector<int16_t> samples = wav_samples(*scratch / "game/intro.wav");
    ASSERT_FALSE(samples.empty());
    const double seconds = double(samples.size()) / 2 / 44100;
    EXPECT_NEAR(seconds, double(frames.size()) / 50, 0.5);
    const std::vector<int> bursts = noise_bursts(samples);
    // Nineteen pickups, some close enough together to sound as one.
    EXPECT_GE(bursts.size(), 12u);
    EXPECT_LE(bursts.size(), 40u);
    // Silence on the title screens: the first click is the first pickup, in the playing state.
    ASSERT_FALSE(bursts.empty());
    EXPECT_GT(bursts.front(), 2000);
    EXPECT_EQ(classify(frame(bursts.front() / 20)), PLAYING);

    // The same seed gives the same frames.
    ASSERT_GT(frames.size(), 600u);
    const ProcessResult again = run_process(
        {program, "--render", *scratch / "again", "--autoplay", "--seed", "1", "--format", "tga", "--length", "12"},
        offscreen, 240, scratch->path());
    ASSERT_EQ(again.status, 0) << again.err;
    const std::vector<std::string> replay = files_in(*scratch / "again", ".tga");
    ASSERT_GE(replay.size(), 600u);
    for (int i = 0; i < 600; ++i) {
        Picture a, b;
        ASSERT_TRUE(read_tga(*scratch / "game/" + frame_name(i), &a));
        ASSERT_TRUE(read_tga(*scratch / "again/" + frame_name(i), &b));
        ASSERT_EQ(a.pixels, b.pixels) << "frame " << i << " differs";
    }
    every_playing_frame_moves_on_and_every_click_is_whole();
}

// The first index in [from, to) whose frame shows one of the screens, frames being in screen
// order; to when none does.
int first_showing(int from, int to, const std::vector<Screen> &screens, const std::function<Picture(int)> &frame)
{
    while (from < to) {
        const int middle = from + (to - from) / 2;
        const Screen s = classify(frame(middle));
        if (std::find(screens.begin(), screens.end(), s) != screens.end())
            to = middle;
        else
            from = middle + 1;
    }
    return from;
}

// One render serves both: it is the longest thing the suite does.
void AutoplayedRender::every_playing_frame_moves_on_and_every_click_is_whole()
{
    const int count = int(frames.size());
    ASSERT_GT(count, 500);

    // The playing state: after the black get-ready screen, before the game-over screen. The
    // game's clock moves by the frame period on every frame, so no two of them are alike.
    const int get_ready = first_showing(0, count, {BLACK, PLAYING, OTHER, GAME_OVER}, frame);
    const int playing = first_showing(get_ready, count, {PLAYING, OTHER, GAME_OVER}, frame);
    const int game_over = first_showing(playing, count, {GAME_OVER}, frame);
    ASSERT_LT(get_ready, playing);
    ASSERT_LT(playing + 500, game_over);
    std::unordered_map<size_t, int> seen;
    for (int i = playing; i < game_over; ++i) {
        const std::string bytes = read_text(*scratch / "game/" + frame_name(i));
        ASSERT_FALSE(bytes.empty()) << frame_name(i);
        const auto [at, fresh] = seen.emplace(std::hash<std::string>()(bytes), i);
        ASSERT_TRUE(fresh) << "frame " << i << " repeats frame " << at->second;
    }

    // Every click: 50 ms of noise from its first frame, at its full height (0.65 of full
    // scale at its top), where the sound was cut before.
    const std::vector<int16_t> samples = wav_samples(*scratch / "game/intro.wav");
    const size_t frames_of_sound = samples.size() / 2;
    const auto loud = [&](size_t j) { return samples[2 * j] != 0 || samples[2 * j + 1] != 0; };
    const std::vector<int> bursts = noise_bursts(samples);
    ASSERT_GE(bursts.size(), 12u);
    for (int burst_ms : bursts) {
        size_t first = size_t(std::max(0, burst_ms - 10)) * 44100 / 1000;
        while (first < frames_of_sound && !loud(first))
            ++first;
        size_t last = first, quiet = 0;
        int peak = 0;
        for (size_t j = first; j < frames_of_sound && quiet < 441; ++j) {
            if (loud(j)) {
                last = j;
                quiet = 0;
                peak = std::max({peak, std::abs(int(samples[2 * j])), std::abs(int(samples[2 * j + 1]))});
            } else {
                ++quiet;
            }
        }
        const double length_ms = (last + 1 - first) * 1000.0 / 44100;
        EXPECT_GE(length_ms, 49.9) << "the click at " << burst_ms << " ms";
        EXPECT_GT(peak, int(0.55 * 32767)) << "the click at " << burst_ms << " ms";
        EXPECT_EQ(classify(frame(int(first * 50 / 44100))), PLAYING) << "the click at " << burst_ms << " ms";
    }
}

// Presses keys in the game's window.
class Keyboard {
public:
    Keyboard(const Environment &env, std::string window) : env_(env), window_(std::move(window)) {}
    int key(const std::vector<std::string> &keys) const
    {
        std::vector<std::string> argv = {"xdotool", "key", "--delay", "60"};
        argv.insert(argv.end(), keys.begin(), keys.end());
        return run_process(argv, env_, 20).status;
    }
    int hold(const std::string &key, int ms) const
    {
        const int down = run_process({"xdotool", "keydown", key}, env_, 10).status;
        std::this_thread::sleep_for(std::chrono::milliseconds(ms));
        return down | run_process({"xdotool", "keyup", key}, env_, 10).status;
    }

private:
    Environment env_;
    std::string window_;
};

// Where the avatar's head is on a playing screen: the centre of the pixels in its own tints
// (full green, half blue, red between its two corners' values), which nothing else draws.
// False when too few such pixels are seen to tell.
bool head_centre(const Picture &p, double *x, double *y)
{
    double sum_x = 0, sum_y = 0;
    long count = 0;
    for (int row = 0; row < p.height; ++row)
        for (int column = 0; column < p.width; ++column) {
            const uint32_t rgb = p.at(column, row);
            if (green(rgb) == 255 && blue(rgb) >= 115 && blue(rgb) <= 140 && red(rgb) >= 90 && red(rgb) <= 215) {
                sum_x += column;
                sum_y += row;
                ++count;
            }
        }
    if (count < 20)
        return false;
    *x = sum_x / double(count);
    *y = sum_y / double(count);
    return true;
}

TEST(ProgramLive, RealKeysPlayTheGameInAWindow)
{
    if (!have_program("Xvfb") || !have_program("xdotool"))
        GTEST_SKIP() << "Xvfb and xdotool are needed (scripts/install-deps installs them)";
    Xvfb x;
    ASSERT_TRUE(x.ready());
    Scratch dir;
    ASSERT_FALSE(dir.path().empty());
    const Environment env = {{"DISPLAY", x.display()}, {"SDL_VIDEODRIVER", UNSET}};
    BackgroundProcess game({program, "--no-sound"}, env, dir.path());
    const ProcessResult found = search_window(env, "^QX\\.5151$", 30);
    ASSERT_EQ(found.status, 0) << found.err;
    const std::string window = found.out.substr(0, found.out.find('\n'));
    ASSERT_EQ(run_process({"xdotool", "windowfocus", "--sync", window}, env, 10).status, 0);
    const Keyboard keyboard(env, window);

    // Past the title (any key), then left Control starts; get ready lasts a second.
    std::this_thread::sleep_for(std::chrono::milliseconds(1500));
    ASSERT_EQ(keyboard.key({"Left"}), 0);
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    ASSERT_EQ(keyboard.key({"Control_L"}), 0);
    std::this_thread::sleep_for(std::chrono::milliseconds(1800));

    ASSERT_EQ(keyboard.key({"F12"}), 0);
    ASSERT_TRUE(wait_for_files(dir.path(), ".png", 1)) << "F12 wrote no screenshot";
    ASSERT_EQ(keyboard.hold("Right", 600), 0);
    ASSERT_EQ(keyboard.key({"F12"}), 0);
    ASSERT_TRUE(wait_for_files(dir.path(), ".png", 2)) << "F12 wrote no second screenshot";

    ASSERT_EQ(keyboard.key({"Escape"}), 0);
    ProcessResult r;
    ASSERT_TRUE(game.wait(20, &r)) << "Escape did not end the game";
    EXPECT_EQ(r.status, 0) << r.err;

    // Both shots show the playing screen, black around the world; Right moved the avatar
    // right on it (the cross field moves on every frame by itself, so only the avatar tells).
    const std::vector<std::string> shots = files_in(dir.path(), ".png");
    ASSERT_EQ(shots.size(), 2u);
    Picture before, after;
    ASSERT_TRUE(read_png(dir / shots[0], &before));
    ASSERT_TRUE(read_png(dir / shots[1], &after));
    EXPECT_EQ(before.width, 800);
    const auto black = std::count(before.pixels.begin(), before.pixels.end(), 0u);
    EXPECT_GT(black, long(before.pixels.size() / 4)) << "not the playing screen";
    double before_x = 0, before_y = 0, after_x = 0, after_y = 0;
    ASSERT_TRUE(head_centre(before, &before_x, &before_y)) << "no avatar in " << shots[0];
    ASSERT_TRUE(head_centre(after, &after_x, &after_y)) << "no avatar in " << shots[1];
    EXPECT_GT(after_x - before_x, 20.0) << "from " << before_x << " to " << after_x;
    EXPECT_LT(std::abs(after_y - before_y), 0.5 * std::abs(after_x - before_x))
        << "from " << before_y << " to " << after_y;
    EXPECT_TRUE(contains(r.err, shots[0]) || contains(r.out, shots[0])) << r.err;
}

}  // namespace
