// The program's own games end to end: a recorded render replayed frame for frame, a live game
// played with real keys and sound replayed to disk, a replay that meets another map, the
// score table, and replay files that are refused before anything is written.
#include "support/process.h"
#include "support/program_run.h"
#include "support/xvfb.h"
#include "support/text_files.h"

#include "image/image_save.h"
#include "replay/replay_file.h"

#include <gtest/gtest.h>

#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

namespace {

std::string tail(const std::string &text, size_t n = 3000)
{
    return text.size() > n ? text.substr(text.size() - n) : text;
}

bool exists(const std::string &path)
{
    struct stat info = {};
    return stat(path.c_str(), &info) == 0;
}

// "game over: score S, time T s" of a render's report.
std::string game_over_line(const std::string &out)
{
    const size_t at = out.find("game over: score ");
    return at == std::string::npos ? "" : out.substr(at, out.find('\n', at) - at);
}

std::vector<std::string> lines_of(const std::string &text)
{
    std::vector<std::string> lines;
    std::stringstream in(text);
    for (std::string line; std::getline(in, line);)
        lines.push_back(line);
    return lines;
}

// The score table's game lines (comments left out).
std::vector<std::string> games_in(const std::string &table)
{
    std::vector<std::string> games;
    for (const std::string &line : lines_of(read_text(table)))
        if (!line.empty() && line[0] != '#')
            games.push_back(line);
    return games;
}

// The rows of the game-over screen below "time:", where the best earlier score goes.
const int BEST_TOP = 420;
const int BEST_BOTTOM = 482;

bool best_line_drawn(const Picture &p)
{
    for (int y = BEST_TOP; y < BEST_BOTTOM; ++y)
        for (int x = 0; x < 400; ++x)
            if (p.at(x, y) != 0x00FF00u)
                return true;
    return false;
}

// An autoplayed render recorded, then its replay rendered, with one score table. Before the
// replay, the table gains a game played live that read "cheater!": no best score, so the
// replay's game-over screen must show no best line either, as the recording's did not.
class RecordedRender : public ::testing::Test {
protected:
    static void SetUpTestSuite()
    {
        scratch = new Scratch();
        env = new Environment(offscreen);
        (*env)["XDG_DATA_HOME"] = *scratch / "xdg";
        recorded = new ProcessResult(run_process({program, "--render", *scratch / "recorded", "--autoplay", "--seed",
                                                  "5", "--format", "tga", "--record", *scratch / "game.qxr"},
                                                 *env, 600, scratch->path()));
        std::ofstream(*scratch / "xdg/qx5151/scores", std::ios::app) << CHEATER_LINE;
        const auto begin = std::chrono::steady_clock::now();
        replayed = new ProcessResult(run_process(
            {program, "--replay", *scratch / "game.qxr", "--render", *scratch / "replayed", "--format", "tga"}, *env,
            600, scratch->path()));
        replay_render_s = std::chrono::duration<double>(std::chrono::steady_clock::now() - begin).count();
    }
    static void TearDownTestSuite()
    {
        delete recorded;
        delete replayed;
        delete env;
        delete scratch;
    }

    static inline const std::string CHEATER_LINE = "2024-05-01T21:07:33+02:00 150.00 50.00 1 live\n";
    static inline Scratch *scratch = nullptr;
    static inline Environment *env = nullptr;
    static inline ProcessResult *recorded = nullptr;
    static inline ProcessResult *replayed = nullptr;
    static inline double replay_render_s = 0;
};

TEST_F(RecordedRender, ItsReplayRendersTheSameFramesAndAddsNoLine)
{
    ASSERT_EQ(recorded->status, 0) << tail(recorded->err);
    ASSERT_EQ(replayed->status, 0) << tail(replayed->err);
    const std::string result = game_over_line(recorded->out);
    ASSERT_FALSE(result.empty()) << recorded->out;
    EXPECT_EQ(game_over_line(replayed->out), result);

    const std::vector<std::string> a = files_in(*scratch / "recorded", ".tga");
    const std::vector<std::string> b = files_in(*scratch / "replayed", ".tga");
    ASSERT_GT(a.size(), 1000u);
    ASSERT_EQ(a, b);
    for (const std::string &name : a)
        ASSERT_EQ(read_text(*scratch / "recorded/" + name), read_text(*scratch / "replayed/" + name))
            << name << " differs";
    // No earlier live game: the game-over screen has no best line; nor has the replay's, whose
    // table holds only a cheater's live game.
    for (const char *render : {"recorded/", "replayed/"}) {
        Picture last;
        ASSERT_TRUE(read_tga(*scratch / render + a.back(), &last));
        ASSERT_EQ(classify(last), GAME_OVER) << render;
        EXPECT_FALSE(best_line_drawn(last)) << render;
    }

    // A render's frames come at 20 ms: one line each, with a checkpoint every 50.
    const std::string replay = read_text(*scratch / "game.qxr");
    EXPECT_EQ(replay.compare(0, 29, "qx5151-replay 1\nprogram 0.1.0"), 0) << replay.substr(0, 80);
    EXPECT_NE(replay.find("\nseed 5\noptions autoplay\nf 0 0\nc 0 "), std::string::npos) << replay.substr(0, 200);
    EXPECT_NE(replay.find("\nf 50 1000\nc 50 "), std::string::npos);
    EXPECT_NE(replay.find("\nend " + std::to_string(a.size()) + "\n"), std::string::npos) << tail(replay, 200);
    // The autoplayed game is listed, and does not count as best; its replay plays the same game
    // again and adds no line.
    const std::vector<std::string> games = games_in(*scratch / "xdg/qx5151/scores");
    ASSERT_EQ(games.size(), 2u);
    EXPECT_EQ(games[1] + "\n", CHEATER_LINE);
    // result is "game over: score S, time T s".
    const std::string score = result.substr(17, result.find(',') - 17);
    const std::string time = result.substr(result.find("time ") + 5, result.rfind(" s") - result.find("time ") - 5);
    EXPECT_NE(games[0].find(" " + score + " " + time + " 5 autoplay"), std::string::npos) << games[0];

    const ProcessResult listed = run_process({program, "--scores"}, *env, 30);
    ASSERT_EQ(listed.status, 0) << listed.err;
    EXPECT_NE(listed.out.find("autoplay"), std::string::npos) << listed.out;
    EXPECT_EQ(listed.out.find("replay"), std::string::npos) << listed.out;
    RecordProperty("replay_render_seconds", std::to_string(replay_render_s));
    RecordProperty("replay_bytes", std::to_string(replay.size()));
}

TEST(ReplayProgram, AReplayOnAnotherMapStopsAtTheFirstCheckpointThatDiffers)
{
    Scratch scratch;
    Environment env = offscreen;
    env["XDG_DATA_HOME"] = scratch / "xdg";
    // Twenty seconds reach the first portal.
    const ProcessResult recorded = run_process({program, "--render", scratch / "recorded", "--autoplay", "--seed", "5",
                                                "--length", "20", "--no-sound", "--record", scratch / "game.qxr"},
                                               env, 600, scratch.path());
    ASSERT_EQ(recorded.status, 0) << tail(recorded.err);
    // The map with the start room walled up: the screens before the game know nothing of the
    // map, the first playing frames push the avatar out of the wall.
    Picture map;
    ASSERT_TRUE(read_png(source_root + "/data/map2.png", &map));
    const std::string data = scratch / "changed-data";
    ASSERT_EQ(mkdir(data.c_str(), 0755), 0);
    PixelImage image = {};
    pixel_image_init(&image);
    ASSERT_TRUE(pixel_image_alloc(&image, map.width, map.height, map.width));
    for (int i = 0; i < map.width * map.height; ++i)
        image.pixels[i] = 0xFF000000u | map.pixels[size_t(i)];
    // Row 1 from the top is y = 14.
    ASSERT_NE(map.at(0, 1), 0u) << "the start room (0, 14) is no longer floor";
    image.pixels[map.width] = 0xFF000000u;
    FILE *file = fopen((data + "/map2.png").c_str(), "wb");
    ASSERT_NE(file, nullptr);
    image_save_png(&image, file);
    fclose(file);
    pixel_image_free(&image);
    object_retire(&image);

    Scratch elsewhere(Scratch::WITHOUT_DATA);
    Environment changed = env;
    changed["QX5151_DATA"] = data;
    const ProcessResult r = run_process({program, "--replay", scratch / "game.qxr", "--render", elsewhere / "out",
                                         "--format", "tga", "--record", elsewhere / "again.qxr"},
                                        changed, 600, elsewhere.path());
    EXPECT_EQ(r.status, 1) << tail(r.err);
    const std::string name = scratch / "game.qxr";
    const size_t at = r.err.find("qx5151: " + name + ": out of step at frame ");
    ASSERT_NE(at, std::string::npos) << tail(r.err);
    int frame = -1;
    double seconds = -1;
    ASSERT_EQ(sscanf(r.err.c_str() + at + 8 + name.size(), ": out of step at frame %d (game time %lf s)", &frame,
                     &seconds),
              2)
        << r.err.substr(at, 200);
    EXPECT_DOUBLE_EQ(seconds, frame * 0.02);

    // The frame named carries a checkpoint, and the rerecording agrees with the recording at
    // every checkpoint before it and differs at that one.
    const std::vector<std::string> recording = lines_of(read_text(scratch / "game.qxr"));
    const std::vector<std::string> again = lines_of(read_text(elsewhere / "again.qxr"));
    ASSERT_FALSE(again.empty());
    std::vector<std::string> checks_before, checks_again_before;
    std::string check_at, check_again_at;
    for (const auto &[lines, before, at_frame] :
         {std::tie(recording, checks_before, check_at), std::tie(again, checks_again_before, check_again_at)})
        for (const std::string &line : lines) {
            int index = -1;
            if (sscanf(line.c_str(), "c %d", &index) != 1)
                continue;
            if (index < frame)
                before.push_back(line);
            else if (index == frame)
                at_frame = line;
        }
    EXPECT_GE(checks_before.size(), 2u) << "the title screens cannot differ: they show no map";
    EXPECT_EQ(checks_again_before, checks_before);
    ASSERT_FALSE(check_at.empty()) << "frame " << frame << " has no checkpoint";
    ASSERT_FALSE(check_again_at.empty());
    EXPECT_NE(check_again_at, check_at);
    // It stopped there: no frames of the game rendered beyond it.
    EXPECT_LE(files_in(elsewhere / "out", ".tga").size(), size_t(frame + 1));
}

// Replays recorded by earlier builds of the program, kept as they were made: a live game
// played with the keyboard under a window manager, a live game the autoplayer played, and a
// game played on a (virtual) gamepad through the window driver. However the input path
// changes, each still plays through every checkpoint in step.
TEST(ReplayProgram, ReplaysRecordedByEarlierBuildsStayInStep)
{
    struct Case {
        const char *file;
        const char *game_over;  // the report's line, empty for a game left before its end
    };
    const Case cases[] = {
        {"live_keys_seed11.qxr", ""},
        // Scored by the rate held: the best of its readings gave 65.67.
        {"autoplayed_seed12.qxr", "game over: score 64.98, time 36.40 s"},
        {"gamepad_seed13.qxr", ""},
    };
    for (const Case &c : cases) {
        Scratch scratch;
        Environment env = offscreen;
        env["XDG_DATA_HOME"] = scratch / "xdg";
        const std::string file = source_root + "/tests/app/fixtures/" + c.file;
        const ProcessResult r = run_process({program, "--replay", file, "--render", scratch / "out", "--size", "160x120"},
                                            env, 600, scratch.path());
        EXPECT_EQ(r.status, 0) << c.file << ": " << tail(r.err);
        EXPECT_EQ(r.err.find("out of step"), std::string::npos) << c.file << ": " << tail(r.err);
        EXPECT_EQ(game_over_line(r.out), c.game_over) << c.file;
    }
}

TEST(ReplayProgram, BadReplayFilesAreRefusedBeforeAnythingIsWritten)
{
    Scratch scratch;
    Environment env = offscreen;
    env["XDG_DATA_HOME"] = scratch / "xdg";
    const std::string header = "qx5151-replay 1\nprogram 0.1.0\nseed 1\noptions\n";
    struct Case {
        const char *name;
        std::string text;
        std::string error;
    };
    const std::vector<Case> cases = {
        {"truncated", header + "f 0 0\nf 1 20\n", ":7: the replay is cut short: no end line"},
        {"garbled", header + "f 0 0\n\x01\x02garbage\nend 1\n", ":6: unknown line '??garbage'"},
        {"tabs", header + "f 0 0\tleft\nend 1\n", ":5: not a replay line (control characters)"},
        {"foreign", "\x89PNG\r\n\x1a\n", ":1: not a qx5151 replay"},
        {"version", "qx5151-replay 9\n", ":1: replay format version 9; this program reads version 1"},
        {"key", header + "f 0 0 +space\nend 1\n", ":5: unknown key '+space'"},
        {"order", header + "f 0 0\nf 3 60\nend 2\n", ":6: frame 3 out of order: expected frame 1"},
        {"range", header + "f 0 1e12\nend 1\n", ":5: frame time '1e12' is not a number of ms from 0 to 1e9"},
        {"back", header + "f 0 0\nf 1 20\nf 2 0\nend 3\n", ":7: frame time '0' goes back: frame 1 was at 20 ms"},
        {"count", header + "f 0 0\nf 1 20\nend 3\n", ":7: the end line counts 3 frames, the file holds 2"},
    };
    for (const Case &c : cases) {
        const std::string file = scratch / (std::string(c.name) + ".qxr");
        write_text(file, c.text);
        const ProcessResult r = run_process(
            {program, "--replay", file, "--render", scratch / "out", "--record", scratch / "again.qxr"}, env, 60,
            scratch.path());
        EXPECT_EQ(r.status, 1) << c.name << ": " << r.err;
        EXPECT_NE(r.err.find("qx5151: " + file + c.error), std::string::npos) << c.name << ": " << tail(r.err);
        EXPECT_FALSE(exists(scratch / "out")) << c.name;
        EXPECT_FALSE(exists(scratch / "again.qxr")) << c.name;
        EXPECT_FALSE(exists(scratch / "xdg")) << c.name;
    }
    const ProcessResult missing = run_process({program, "--replay", scratch / "none.qxr"}, env, 60, scratch.path());
    EXPECT_EQ(missing.status, 1);
    EXPECT_NE(missing.err.find(scratch / "none.qxr: cannot open: No such file or directory"), std::string::npos)
        << missing.err;
}

TEST(ReplayProgram, ACorruptScoreTableIsNamedAndTheGamePlaysOn)
{
    Scratch scratch;
    Environment env = offscreen;
    env["XDG_DATA_HOME"] = scratch / "xdg";
    ASSERT_EQ(run_process({"mkdir", "-p", scratch / "xdg/qx5151"}).status, 0);
    const std::string table = scratch / "xdg/qx5151/scores";
    const std::string earlier = "2024-05-01T21:07:33+02:00 12.50 99.00 3 live\nnot a game\n";
    write_text(table, earlier);
    const ProcessResult listed = run_process({program, "--scores"}, env, 30);
    EXPECT_EQ(listed.status, 0) << listed.err;
    EXPECT_NE(listed.err.find(table + ":2: not a score line"), std::string::npos) << listed.err;
    EXPECT_NE(listed.out.find("12.50"), std::string::npos) << listed.out;
}

// Presses keys in the game's window.
int xdotool_key(const Environment &env, const std::string &key)
{
    return run_process({"xdotool", "key", "--delay", "60", key}, env, 20).status;
}

TEST(ReplayProgram, ALiveGameWithKeysAndSoundReplaysToTheSameScoreAndTime)
{
    if (!have_program("Xvfb") || !have_program("xdotool"))
        GTEST_SKIP() << "Xvfb and xdotool are needed (scripts/install-deps installs them)";
    if (!have_program("jackd") || !have_program("jack_wait"))
        GTEST_SKIP() << "jackd and jack_wait are needed (Debian package jackd2)";
    JackDummy jack("replay");
    ASSERT_TRUE(jack.ready()) << jack.error();
    Xvfb x;
    ASSERT_TRUE(x.ready());
    Scratch dir;
    Environment env = jack.env();
    env["DISPLAY"] = x.display();
    env["SDL_VIDEODRIVER"] = UNSET;
    env["XDG_DATA_HOME"] = dir / "xdg";
    const std::string table = dir / "xdg/qx5151/scores";

    // The autoplayer plays the game through; the keyboard has its say at the title and during
    // the play, and all of it is recorded.
    BackgroundProcess game({program, "--autoplay", "--audio-device", "jack", "--record", dir / "live.qxr", "--log",
                            "MOBR_DEMOS_SYSTEM.thresh=3"},
                           env, dir.path());
    const ProcessResult found = search_window(env, "^QX\\.5151$", 30);
    ASSERT_EQ(found.status, 0) << found.err;
    const std::string window = found.out.substr(0, found.out.find('\n'));
    ASSERT_EQ(run_process({"xdotool", "windowfocus", "--sync", window}, env, 10).status, 0);
    ASSERT_EQ(xdotool_key(env, "Right"), 0);
    std::this_thread::sleep_for(std::chrono::milliseconds(4000));
    ASSERT_EQ(xdotool_key(env, "Left"), 0);
    ASSERT_EQ(xdotool_key(env, "Alt_L"), 0);

    // The game-over screen writes the table's line; Escape then ends the run in the window.
    bool over = false;
    for (int i = 0; i < 2400 && !over; ++i) {
        over = !games_in(table).empty();
        if (!over)
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    ASSERT_TRUE(over) << "no game-over in four minutes";
    std::this_thread::sleep_for(std::chrono::milliseconds(500));
    ASSERT_EQ(xdotool_key(env, "Escape"), 0);
    ProcessResult live;
    ASSERT_TRUE(game.wait(30, &live)) << "Escape did not end the game";
    ASSERT_EQ(live.status, 0) << tail(live.err);
    // Escape ends the run through its shutdown: sound, effects and window closed, and then the
    // recording finished.
    EXPECT_NE(live.err.find("run closed: audio, video effect, audio effect, video."), std::string::npos)
        << tail(live.err);
    const std::vector<std::string> played = games_in(table);
    ASSERT_EQ(played.size(), 1u);
    ASSERT_NE(played[0].find(" autoplay"), std::string::npos) << played[0];
    // "DATE SCORE TIME SEED autoplay"
    std::stringstream fields(played[0]);
    std::string date, score, time, seed;
    fields >> date >> score >> time >> seed;

    const std::string replay = read_text(dir / "live.qxr");
    EXPECT_NE(replay.find("\nseed " + seed + "\noptions autoplay\n"), std::string::npos) << replay.substr(0, 120);
    // The keys typed in the window are among the events the game saw.
    EXPECT_NE(replay.find(" +left-alt"), std::string::npos);

    Environment render = env;
    render["SDL_VIDEODRIVER"] = "offscreen";
    render["DISPLAY"] = UNSET;
    const ProcessResult replayed = run_process(
        {program, "--replay", dir / "live.qxr", "--render", dir / "out", "--format", "tga"}, render, 900, dir.path());
    ASSERT_EQ(replayed.status, 0) << tail(replayed.err);
    EXPECT_EQ(game_over_line(replayed.out), "game over: score " + score + ", time " + time + " s") << replayed.out;
    // The replay is the same game again: the table keeps the one line.
    EXPECT_EQ(games_in(table), played);

    // Rendered smoothly: a frame every 20 ms through to the game-over screen; the autoplayed
    // live game does not count as best, so no best line on it either.
    const std::vector<std::string> frames = files_in(dir / "out", ".tga");
    ASSERT_GT(frames.size(), 1000u);
    Picture last;
    ASSERT_TRUE(read_tga(dir / "out/" + frames.back(), &last));
    EXPECT_EQ(classify(last), GAME_OVER);
    EXPECT_FALSE(best_line_drawn(last));

    // Once the table holds a game played live, the game-over screen shows its score as best.
    std::ofstream(table, std::ios::app) << "2024-05-01T21:07:33+02:00 33.33 50.00 1 live\n";
    const ProcessResult again = run_process(
        {program, "--replay", dir / "live.qxr", "--render", dir / "again", "--format", "tga"}, render, 900, dir.path());
    ASSERT_EQ(again.status, 0) << tail(again.err);
    const std::vector<std::string> frames_again = files_in(dir / "again", ".tga");
    ASSERT_EQ(frames_again.size(), frames.size());
    Picture best;
    ASSERT_TRUE(read_tga(dir / "again/" + frames_again.back(), &best));
    EXPECT_EQ(classify(best), GAME_OVER);
    EXPECT_TRUE(best_line_drawn(best));
    // Only that line differs: the rest of the screen is the same.
    for (int y = 0; y < best.height; ++y)
        for (int x = 0; x < best.width; ++x)
            if (y < BEST_TOP || y >= BEST_BOTTOM) {
                ASSERT_EQ(best.at(x, y), last.at(x, y)) << x << ", " << y;
            }
}

// SIGTERM ends a live run the way Escape does: through the run's shutdown, which finishes the
// recording, so the file is whole and names the game the score table lists.
TEST(ReplayProgram, SigtermLeavesTheRecordingAndTheScoreTableWhole)
{
    struct sigaction current = {};
    if (sigaction(SIGTERM, nullptr, &current) == 0 && current.sa_handler == SIG_IGN)
        GTEST_SKIP() << "SIGTERM is ignored by this test process, and so by the program it starts";
    Scratch dir;
    ASSERT_FALSE(dir.path().empty());
    Environment env = offscreen;
    env["XDG_DATA_HOME"] = dir / "xdg";
    const std::string table = dir / "xdg/qx5151/scores";
    BackgroundProcess game({program, "--autoplay", "--no-sound", "--seed", "1", "--record", dir / "live.qxr", "--log",
                            "MOBR_DEMOS_SYSTEM.thresh=3"},
                           env, dir.path());
    ASSERT_TRUE(game.started());
    bool over = false;
    for (int i = 0; i < 2400 && !over; ++i) {
        over = !games_in(table).empty();
        if (!over)
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    ASSERT_TRUE(over) << "no game-over in four minutes";
    // Until the run ends the recording is only a temporary file beside its destination.
    EXPECT_FALSE(exists(dir / "live.qxr"));
    game.signal(SIGTERM);
    ProcessResult live;
    ASSERT_TRUE(game.wait(30, &live)) << "SIGTERM did not end the game";
    ASSERT_EQ(live.status, 0) << tail(live.err);
    EXPECT_NE(live.err.find("run closed: audio, video effect, audio effect, video."), std::string::npos)
        << tail(live.err);

    const std::vector<std::string> played = games_in(table);
    ASSERT_EQ(played.size(), 1u);
    std::stringstream fields(played[0]);
    std::string date, score, time, seed, play;
    fields >> date >> score >> time >> seed >> play;
    EXPECT_EQ(seed, "1");
    EXPECT_EQ(play, "autoplay");
    ReplayLog log;
    std::string error;
    ASSERT_TRUE(replay_read_file(dir / "live.qxr", &log, &error)) << error;
    EXPECT_EQ(log.seed, 1u);
    EXPECT_TRUE(log.autoplay);
    // The game ended before the signal, so the recording runs past its play time.
    ASSERT_FALSE(log.frames.empty());
    EXPECT_GT(log.frames.back().time_ms, std::stod(time) * 1000);
    // Nothing but the finished file is left beside it.
    EXPECT_EQ(files_in(dir.path(), ".qxr"), std::vector<std::string>{"live.qxr"});
    for (const std::string &name : files_in(dir.path(), ""))
        EXPECT_EQ(name.find("live.qxr."), std::string::npos) << name;
}

}  // namespace
