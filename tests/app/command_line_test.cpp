// The command line: every option reaches the settings, bad words and values are refused with
// a reason, and the log control entries are checked before the logger sees them.
#include "app/command_line.h"

#include <gtest/gtest.h>

#include <cstdlib>

#include <initializer_list>
#include <string>
#include <vector>

namespace {

// One parse's outcome: the action the parser chose, the settings it filled, and the error text it
// wrote, which the tests read only when the action is COMMAND_LINE_BAD or an assertion fails.
struct Parsed {
    CommandLineAction action;
    CommandLine options;
    std::string error;
};

// Builds argc and argv the way a process receives them and hands both to command_line_parse. For
// the words {"--seed", "3"}, argc is 3 and argv is {"qx5151", "--seed", "3", nullptr}.
Parsed parse(std::initializer_list<const char *> words)
{
    // argv[0] holds a program name, as in a real process, so the tested words begin at index 1.
    std::vector<std::string> storage = {"qx5151"};
    storage.insert(storage.end(), words.begin(), words.end());
    std::vector<char *> argv;
    // Each pointer aims into a string inside storage, so storage must not grow or be cleared after
    // this loop, or the pointers dangle.
    for (std::string &word : storage)
        argv.push_back(word.data());
    // The null terminator that main's argv carries; it is not counted in argc.
    argv.push_back(nullptr);
    Parsed parsed;
    parsed.action = command_line_parse(int(storage.size()), argv.data(), &parsed.options, &parsed.error);
    return parsed;
}

// These are the values an empty command line leaves. Length and max fps are negative, and width
// and height are 0.
TEST(CommandLine, NoArgumentsKeepTheDefaults)
{
    const Parsed p = parse({});
    ASSERT_EQ(p.action, COMMAND_LINE_RUN);
    EXPECT_FALSE(p.options.no_sound);
    EXPECT_FALSE(p.options.fullscreen);
    EXPECT_FALSE(p.options.autoplay);
    EXPECT_FALSE(p.options.seed_set);
    EXPECT_TRUE(p.options.audio_device.empty());
    EXPECT_TRUE(p.options.render_folder.empty());
    EXPECT_LT(p.options.length_s, 0);
    EXPECT_EQ(p.options.format, "png");
    EXPECT_TRUE(p.options.log_control.empty());
    EXPECT_TRUE(p.options.vertical_sync);
    EXPECT_LT(p.options.max_fps, 0);
    EXPECT_EQ(p.options.width, 0);
    EXPECT_EQ(p.options.height, 0);
}

// 0.0011 is accepted while 0.001 is refused below, so the bound on length excludes 0.001 itself.
TEST(CommandLine, TheShortestLengthIsJustOverAMillisecond)
{
    const Parsed p = parse({"--length", "0.0011"});
    ASSERT_EQ(p.action, COMMAND_LINE_RUN) << p.error;
    EXPECT_DOUBLE_EQ(p.options.length_s, 0.0011);
}

// Options are given in both the "--name value" and the "--name=value" forms. The two --log entries
// are joined by one space, in the order given. 4294967295 is the largest 32-bit seed, and
// 4294967296 is refused below.
TEST(CommandLine, EachOptionReachesTheSettings)
{
    const Parsed p = parse({"--no-sound", "--audio-device", "pulse", "--render", "out/a", "--length=12.5",
                            "--format", "tga", "--autoplay", "--seed", "4294967295", "--log", "MOBR_DEMOS.thresh=3",
                            "--log=MOBR_DEMOS_PUMO.thresh=1"});
    ASSERT_EQ(p.action, COMMAND_LINE_RUN) << p.error;
    EXPECT_TRUE(p.options.no_sound);
    EXPECT_EQ(p.options.audio_device, "pulse");
    EXPECT_EQ(p.options.render_folder, "out/a");
    EXPECT_DOUBLE_EQ(p.options.length_s, 12.5);
    EXPECT_EQ(p.options.format, "tga");
    EXPECT_TRUE(p.options.autoplay);
    EXPECT_TRUE(p.options.seed_set);
    EXPECT_EQ(p.options.seed, 4294967295u);
    EXPECT_EQ(p.options.log_control, "MOBR_DEMOS.thresh=3 MOBR_DEMOS_PUMO.thresh=1");

    EXPECT_EQ(p.options.volume, -1);
    // Both ends of the volume range, 0 and 100, are accepted. Without --volume, the setting is -1.
    for (const char *volume : {"0", "50", "100"}) {
        const Parsed v = parse({"--volume", volume});
        ASSERT_EQ(v.action, COMMAND_LINE_RUN) << v.error;
        EXPECT_EQ(v.options.volume, atoi(volume));
    }

    const Parsed sized = parse({"--render", "out", "--size", "1920x1080"});
    ASSERT_EQ(sized.action, COMMAND_LINE_RUN) << sized.error;
    EXPECT_EQ(sized.options.width, 1920);
    EXPECT_EQ(sized.options.height, 1080);

    // A seed of 0 still sets seed_set, so seed_set, not a nonzero seed, records that a seed was
    // given.
    const Parsed live = parse({"--fullscreen", "--seed", "0", "--no-vsync", "--max-fps", "0"});
    ASSERT_EQ(live.action, COMMAND_LINE_RUN) << live.error;
    EXPECT_TRUE(live.options.fullscreen);
    EXPECT_FALSE(live.options.vertical_sync);
    EXPECT_EQ(live.options.max_fps, 0);
    EXPECT_EQ(parse({"--max-fps=144"}).options.max_fps, 144);
    EXPECT_TRUE(live.options.seed_set);
    EXPECT_EQ(live.options.seed, 0u);
}

TEST(CommandLine, RecordReplayAndScores)
{
    const Parsed recorded = parse({"--autoplay", "--record", "run.qxr", "--render", "out"});
    ASSERT_EQ(recorded.action, COMMAND_LINE_RUN) << recorded.error;
    EXPECT_EQ(recorded.options.record_file, "run.qxr");
    EXPECT_TRUE(recorded.options.replay_file.empty());
    const Parsed replayed = parse({"--replay", "run.qxr", "--render", "out", "--format", "mp4", "--record", "b.qxr"});
    ASSERT_EQ(replayed.action, COMMAND_LINE_RUN) << replayed.error;
    EXPECT_EQ(replayed.options.replay_file, "run.qxr");
    EXPECT_EQ(replayed.options.record_file, "b.qxr");
    EXPECT_FALSE(replayed.options.overwrite);
    // --overwrite is accepted with either --render or --record. Without either, it is refused
    // below.
    for (std::initializer_list<const char *> words :
         {std::initializer_list<const char *>{"--render", "out", "--overwrite"}, {"--overwrite", "--record", "a.qxr"}}) {
        const Parsed overwriting = parse(words);
        ASSERT_EQ(overwriting.action, COMMAND_LINE_RUN) << overwriting.error;
        EXPECT_TRUE(overwriting.options.overwrite);
    }
    // --scores chooses its own action instead of COMMAND_LINE_RUN.
    EXPECT_EQ(parse({"--scores"}).action, COMMAND_LINE_SCORES);
}

TEST(CommandLine, FolderDemos)
{
    const Parsed rendered = parse({"--demo", "my", "--render", "out", "--fps", "24", "--size", "1920x1080"});
    ASSERT_EQ(rendered.action, COMMAND_LINE_RUN) << rendered.error;
    EXPECT_EQ(rendered.options.demo_folder, "my");
    EXPECT_EQ(rendered.options.fps, 24);
    EXPECT_EQ(rendered.options.width, 1920);
    const Parsed live = parse({"--demo", "my", "--fullscreen", "--no-sound"});
    ASSERT_EQ(live.action, COMMAND_LINE_RUN) << live.error;
    // A live demo, one without --render, leaves fps at 0. --fps is refused there below.
    EXPECT_EQ(live.options.fps, 0);
    const Parsed made = parse({"--new-demo", "fresh"});
    // --new-demo chooses its own action. Below, any other option beside it is refused.
    ASSERT_EQ(made.action, COMMAND_LINE_NEW_DEMO) << made.error;
    EXPECT_EQ(made.options.new_demo_folder, "fresh");
}

TEST(CommandLine, HelpAndVersion)
{
    EXPECT_EQ(parse({"--help"}).action, COMMAND_LINE_HELP);
    EXPECT_EQ(parse({"-h"}).action, COMMAND_LINE_HELP);
    EXPECT_EQ(parse({"--version"}).action, COMMAND_LINE_VERSION);
    // -V after another option still gives the version action.
    EXPECT_EQ(parse({"--no-sound", "-V"}).action, COMMAND_LINE_VERSION);
}

// Each case must end in COMMAND_LINE_BAD, with its reason found anywhere in the error text. The
// bounds shown: volume 0 to 100, fps 1 to 240, max fps up to 1000 at most. A size 15 or 8193 wide
// is refused, and an mp4 render needs an even width and height.
TEST(CommandLine, BadWordsAndValuesAreRefusedWithAReason)
{
    struct Case {
        std::initializer_list<const char *> words;
        const char *reason;  // a part of the error
    };
    const Case cases[] = {
        {{"--bogus"}, "unknown option '--bogus'"},
        {{"-x"}, "unknown option '-x'"},
        {{"--render"}, "'--render' needs a value"},
        {{"--seed"}, "'--seed' needs a value"},
        {{"--no-sound=1"}, "--no-sound=1"},
        {{"--length", "0"}, "--length"},
        // A disk run would read 1 ms or less as no length at all: five minutes of frames.
        {{"--length", "0.001"}, "above 0.001"},
        {{"--length", "0.0005"}, "'0.0005'"},
        {{"--length", "1e-300"}, "--length"},
        {{"--length", "-3"}, "--length"},
        {{"--length", "ten"}, "'ten'"},
        {{"--length", "nan"}, "--length"},
        {{"--length", "1e9"}, "--length"},
        {{"--render", "out", "--format", "gif"}, "'gif'"},
        {{"--format", "tga"}, "--render only"},
        {{"--overwrite"}, "--overwrite applies to --render and --record only"},
        {{"--seed", "-1"}, "'-1'"},
        {{"--seed", "4294967296"}, "'4294967296'"},
        {{"--seed", "12x"}, "'12x'"},
        {{"--log", "nonsense"}, "'nonsense'"},
        {{"--log", "A.thresh="}, "--log"},
        {{"--render", ""}, "--render needs a folder"},
        {{"--audio-device", ""}, "--audio-device needs"},
        {{"--fullscreen", "--render", "out"}, "exclude"},
        {{"stray"}, "unexpected argument 'stray'"},
        {{"--record", ""}, "--record needs a file"},
        {{"--replay", ""}, "--replay needs a file"},
        {{"--replay", "a.qxr", "--autoplay"}, "--autoplay and --replay exclude each other"},
        {{"--replay", "a.qxr", "--seed", "3"}, "--seed does not apply to --replay"},
        {{"--replay", "a.qxr", "--record", "a.qxr"}, "--record and --replay name the same file"},
        {{"--scores", "--bogus"}, "unknown option '--bogus'"},
        {{"--volume", "101"}, "--volume takes a whole number from 0 to 100, not '101'"},
        {{"--volume", "-5"}, "'-5'"},
        {{"--volume", "loud"}, "'loud'"},
        {{"--render", "out", "--size", "1920"}, "'1920'"},
        {{"--render", "out", "--size", "x1080"}, "'x1080'"},
        {{"--render", "out", "--size", "1920x"}, "'1920x'"},
        {{"--render", "out", "--size", "15x600"}, "'15x600'"},
        {{"--render", "out", "--size", "8193x600"}, "'8193x600'"},
        {{"--render", "out", "--size", "+800x600"}, "'+800x600'"},
        {{"--render", "out", "--size", "800x600x"}, "'800x600x'"},
        {{"--size", "800x600"}, "--render only"},
        {{"--render", "out", "--format", "mp4", "--size", "801x600"}, "even"},
        {{"--render", "out", "--size", "1920x1081", "--format", "mp4"}, "even"},
        {{"--max-fps", "-1"}, "'-1'"},
        {{"--max-fps", "1001"}, "'1001'"},
        {{"--max-fps", "60fps"}, "'60fps'"},
        {{"--max-fps", ""}, "--max-fps"},
        {{"--demo", ""}, "--demo needs a folder"},
        {{"--new-demo", ""}, "--new-demo needs a folder"},
        {{"--new-demo", "d", "--no-sound"}, "--new-demo takes no other option"},
        {{"--demo", "d", "--autoplay"}, "--autoplay applies to the game, not to --demo"},
        {{"--demo", "d", "--replay", "a.qxr"}, "--replay applies to the game"},
        {{"--demo", "d", "--record", "a.qxr"}, "--record applies to the game"},
        {{"--demo", "d", "--seed", "1"}, "--seed applies to the game"},
        {{"--demo", "d", "--fps", "30"}, "--fps applies to --demo with --render only"},
        {{"--render", "out", "--fps", "30"}, "--fps applies to --demo with --render only"},
        {{"--demo", "d", "--render", "out", "--fps", "0"}, "--fps takes a whole number from 1 to 240, not '0'"},
        {{"--demo", "d", "--render", "out", "--fps", "241"}, "'241'"},
        {{"--osc", "9000"}, "--osc applies to a live --demo (not a render)"},
        {{"--demo", "d", "--render", "out", "--osc", "9000"}, "--osc applies to a live --demo"},
        {{"--demo", "d", "--render", "out", "--record-tracks"}, "--record-tracks applies to a live --demo"},
        {{"--demo", "d", "--osc", ""}, "--osc needs a port"},
    };
    // SCOPED_TRACE shows only the first word, and many cases share "--render" or "--demo". The
    // error printed on failure tells such cases apart.
    for (const Case &c : cases) {
        const Parsed p = parse(c.words);
        SCOPED_TRACE(*c.words.begin());
        EXPECT_EQ(p.action, COMMAND_LINE_BAD);
        EXPECT_NE(p.error.find(c.reason), std::string::npos) << p.error;
    }
}

TEST(LogControl, EntriesAreNameDotAttributeEqualsValue)
{
    // Empty or blank text is valid. So are runs of spaces between entries and a trailing space. An
    // entry needs a name, a dot, an attribute, an equals sign and a value, and one stray word
    // makes the whole text invalid.
    for (const char *good : {"", "   ", "A.thresh=2", "MOBR_DEMOS.thresh=3  MOBR.t=1", "X.thr=0 "})
        EXPECT_TRUE(log_control_is_valid(good)) << good;
    for (const char *bad : {"A", "A.thresh", ".thresh=2", "A.=2", "A.thresh=", "A=2.b", "A.thresh=2 junk"})
        EXPECT_FALSE(log_control_is_valid(bad)) << bad;
}

}  // namespace
