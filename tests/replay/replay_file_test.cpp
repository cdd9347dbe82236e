// The replay file: what the writer writes reads back exactly, and every kind of damaged or
// foreign file is refused with the file and line named.
#include "replay/replay_file.h"

#include "support/text_files.h"

#include <gtest/gtest.h>

#include <dirent.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

namespace {

std::vector<std::string> entries_of(const std::string &folder)
{
    std::vector<std::string> names;
    if (DIR *dir = opendir(folder.c_str())) {
        while (dirent *e = readdir(dir))
            if (e->d_name[0] != '.')
                names.push_back(e->d_name);
        closedir(dir);
    }
    return names;
}

class ReplayFolder : public ::testing::Test {
protected:
    void SetUp() override
    {
        char pattern[] = "/tmp/qx-replay-XXXXXX";
        ASSERT_NE(mkdtemp(pattern), nullptr);
        folder_ = pattern;
    }
    void TearDown() override
    {
        for (const std::string &name : entries_of(folder_))
            unlink((folder_ + "/" + name).c_str());
        rmdir(folder_.c_str());
    }
    std::string folder_;
};

const std::string HEADER = "qx5151-replay 1\nprogram 0.1.0\nseed 7\noptions\n";

TEST_F(ReplayFolder, WhatTheWriterWritesReadsBackExactly)
{
    ReplayLog header;
    header.program_version = "0.1.0";
    header.seed = 4294967295u;
    header.autoplay = true;
    header.no_sound = true;
    ReplayWriter writer;
    std::string error;
    const std::string path = folder_ + "/run.qxr";
    ASSERT_TRUE(writer.open(path, header, &error)) << error;
    // Live frame times have every bit set; they must come back to the last bit.
    const std::vector<double> times = {0, 6.944444444444445, 13.9, 1000.0000000000001, 1e9, 0.1 + 0.2};
    for (size_t i = 0; i < times.size(); ++i) {
        std::vector<ReplayKey> keys;
        for (size_t k = 0; k < i; ++k)
            keys.push_back({uint8_t(k % REPLAY_KEY_COUNT), k % 2 == 0});
        writer.frame(times[i], keys);
        if (i % 2 == 1)
            writer.check(0x0123456789abcdefull * i);
    }
    // Nothing at the destination until the replay is whole.
    EXPECT_NE(access(path.c_str(), F_OK), 0);
    ASSERT_TRUE(writer.finish(&error)) << error;
    EXPECT_EQ(entries_of(folder_), std::vector<std::string>{"run.qxr"});

    ReplayLog log;
    ASSERT_TRUE(replay_read_file(path, &log, &error)) << error;
    EXPECT_EQ(log.program_version, "0.1.0");
    EXPECT_EQ(log.seed, 4294967295u);
    EXPECT_TRUE(log.autoplay);
    EXPECT_TRUE(log.no_sound);
    ASSERT_EQ(log.frames.size(), times.size());
    for (size_t i = 0; i < times.size(); ++i) {
        const ReplayFrame &f = log.frames[i];
        EXPECT_EQ(f.time_ms, times[i]) << i;
        ASSERT_EQ(f.key_count, i);
        for (size_t k = 0; k < i; ++k) {
            EXPECT_EQ(log.keys[f.first_key + k].input, k % REPLAY_KEY_COUNT);
            EXPECT_EQ(log.keys[f.first_key + k].down, k % 2 == 0);
        }
        EXPECT_EQ(f.has_check, i % 2 == 1);
        if (f.has_check) {
            EXPECT_EQ(f.check, 0x0123456789abcdefull * i);
        }
    }
    // grep and diff work on it: a frame a line, keys by name.
    const std::string text = read_text(path);
    EXPECT_NE(text.find("\nf 3 1000.0000000000001 +left -right +up\nc 3 "), std::string::npos) << text;
}

TEST_F(ReplayFolder, AWriterLeftUnfinishedLeavesTheEarlierFileAlone)
{
    const std::string path = folder_ + "/run.qxr";
    FILE *earlier = fopen(path.c_str(), "w");
    ASSERT_NE(earlier, nullptr);
    fputs("earlier", earlier);
    fclose(earlier);
    {
        ReplayWriter writer;
        std::string error;
        ReplayLog header;
        header.program_version = "0.1.0";
        ASSERT_TRUE(writer.open(path, header, &error)) << error;
        writer.frame(0, {});
    }
    EXPECT_EQ(read_text(path), "earlier");
    EXPECT_EQ(entries_of(folder_), std::vector<std::string>{"run.qxr"});

    ReplayWriter writer;
    std::string error;
    EXPECT_FALSE(writer.open(folder_ + "/missing/run.qxr", ReplayLog(), &error));
    EXPECT_NE(error.find(folder_ + "/missing/run.qxr: cannot write the replay"), std::string::npos) << error;
}

TEST(ReplayFile, DamagedAndForeignFilesAreNamedByLine)
{
    struct Case {
        const char *what;
        std::string text;
        std::string error;  // after "NAME:"
    };
    const std::string frames = "f 0 0\nc 0 0123456789abcdef\nf 1 20 +left\n";
    const std::vector<Case> cases = {
        {"empty", "", "1: empty file, not a qx5151 replay"},
        {"foreign", "\x89PNG\r\n\x1a\n", "1: not a qx5151 replay"},
        {"control characters", HEADER + "f 0 0\t+left\nend 1\n", "5: not a replay line (control characters)"},
        {"foreign text", "hello world\n", "1: not a qx5151 replay"},
        {"another version", "qx5151-replay 2\nprogram 9\nseed 1\noptions\nend 0\n",
         "1: replay format version 2; this program reads version 1"},
        {"truncated: no end", HEADER + frames, "8: the replay is cut short: no end line"},
        {"truncated mid-line", HEADER + "f 0 0\nf 1 2", "6: the replay is cut short: its last line is unfinished"},
        {"truncated header", "qx5151-replay 1\nprogram 0.1.0\n", "3: the replay is cut short: no end line"},
        {"unknown key", HEADER + "f 0 0 +left +space\nend 1\n", "5: unknown key '+space'"},
        {"key without sign", HEADER + "f 0 0 left\nend 1\n", "5: unknown key 'left'"},
        {"frames out of order", HEADER + "f 0 0\nf 2 40\nend 2\n", "6: frame 2 out of order: expected frame 1"},
        {"frame repeated", HEADER + "f 0 0\nf 0 0\nend 2\n", "6: frame 0 out of order: expected frame 1"},
        {"negative time", HEADER + "f 0 -20\nend 1\n", "5: frame time '-20' is not a number of ms from 0 to 1e9"},
        {"time out of range", HEADER + "f 0 1e10\nend 1\n", "5: frame time '1e10' is not a number of ms from 0 to 1e9"},
        {"time not a number", HEADER + "f 0 nan\nend 1\n", "5: frame time 'nan' is not a number of ms from 0 to 1e9"},
        {"seed out of range", "qx5151-replay 1\nprogram 0.1.0\nseed 4294967296\noptions\nend 0\n",
         "3: the seed is not a whole number from 0 to 4294967295"},
        {"unknown option", "qx5151-replay 1\nprogram 0.1.0\nseed 1\noptions fast\nend 0\n", "4: unknown option 'fast'"},
        {"header out of order", "qx5151-replay 1\nseed 1\nprogram 0.1.0\noptions\nend 0\n",
         "2: expected the 'program' line, not 'seed'"},
        {"checkpoint garbled", HEADER + "f 0 0\nc 0 xyz\nend 1\n", "6: bad checksum 'xyz' (16 hexadecimal digits)"},
        {"checkpoint of another frame", HEADER + "f 0 0\nf 1 20\nc 0 0123456789abcdef\nend 2\n",
         "7: checkpoint '0' does not follow its frame"},
        {"end miscounts", HEADER + frames + "end 3\n", "8: the end line counts 3 frames, the file holds 2"},
        {"text after the end", HEADER + frames + "end 2\nf 2 40\n", "9: text after the end line"},
        {"blank line", HEADER + "\nend 0\n", "5: empty line"},
        {"unknown line", HEADER + "x 0\nend 0\n", "5: unknown line 'x'"},
        {"huge frame index", HEADER + "f 99999999999999999999 0\nend 0\n", "5: bad frame index '99999999999999999999'"},
        {"line too long", HEADER + "f 0 0" + std::string(20000, '+') + "\nend 1\n", "5: line too long"},
    };
    for (const Case &c : cases) {
        ReplayLog log;
        std::string error;
        EXPECT_FALSE(replay_parse(c.text, "game.qxr", &log, &error)) << c.what;
        EXPECT_EQ(error, "game.qxr:" + c.error) << c.what;
    }

    ReplayLog log;
    std::string error;
    ASSERT_TRUE(replay_parse(HEADER + frames + "end 2\n", "game.qxr", &log, &error)) << error;
    EXPECT_EQ(log.frames.size(), 2u);
    EXPECT_FALSE(replay_read_file("/nonexistent/game.qxr", &log, &error));
    EXPECT_EQ(error, "/nonexistent/game.qxr: cannot open: No such file or directory");
    EXPECT_FALSE(replay_read_file("/", &log, &error));
    EXPECT_EQ(error, "/: cannot read: Is a directory");
}

TEST(ReplayFile, ACheckpointEverySecondOfGameTimeFromTheFirstFrame)
{
    EXPECT_TRUE(replay_checkpoint_due(0, 0, true));
    EXPECT_FALSE(replay_checkpoint_due(0, 20, false));
    EXPECT_FALSE(replay_checkpoint_due(980, 999.999, false));
    EXPECT_TRUE(replay_checkpoint_due(980, 1000, false));
    EXPECT_FALSE(replay_checkpoint_due(1000, 1006.9, false));
    // A hitch that skips whole seconds still gives one checkpoint.
    EXPECT_TRUE(replay_checkpoint_due(1000, 3500, false));
}

TEST(ReplayFile, AMinuteAt144HzOfBusyPlayStaysUnderTwoMegabytes)
{
    char pattern[] = "/tmp/qx-replay-size-XXXXXX";
    ASSERT_NE(mkdtemp(pattern), nullptr);
    const std::string path = std::string(pattern) + "/minute.qxr";
    ReplayWriter writer;
    std::string error;
    ReplayLog header;
    header.program_version = "0.1.0";
    ASSERT_TRUE(writer.open(path, header, &error)) << error;
    // Frame times with every digit a double has, and a key going down or up on every frame.
    double previous = 0;
    for (int i = 0; i < 60 * 144; ++i) {
        const double t = i * (1000.0 / 144) + 0.123456789012345 * (i % 7);
        writer.frame(t, {{uint8_t(i % REPLAY_KEY_COUNT), i % 2 == 0}, {uint8_t(4), i % 2 == 1}});
        if (replay_checkpoint_due(previous, t, i == 0))
            writer.check(~0ull);
        previous = t;
    }
    ASSERT_TRUE(writer.finish(&error)) << error;
    struct stat info = {};
    ASSERT_EQ(stat(path.c_str(), &info), 0);
    EXPECT_LT(info.st_size, 2 * 1024 * 1024);
    RecordProperty("bytes_for_a_busy_minute_at_144_hz", std::to_string(info.st_size));
    unlink(path.c_str());
    rmdir(pattern);
}

}  // namespace
