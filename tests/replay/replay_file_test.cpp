// The replay file: what the writer writes reads back exactly, a file is read as a stream in
// little memory, and every kind of damaged or foreign file is refused with the file and line
// named, when it is opened.
#include "replay/replay_file.h"

#include "support/text_files.h"

#include <gtest/gtest.h>

#include <dirent.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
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

// The text with CR LF line ends, as a Windows editor saves it.
std::string crlf(const std::string &text)
{
    std::string out;
    for (char c : text) {
        if (c == '\n')
            out += '\r';
        out += c;
    }
    return out;
}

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
    const std::vector<double> times = {0, 0.1 + 0.2, 6.944444444444445, 1000.0000000000001, 1013.9, 1e9};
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
        {"time going back", HEADER + frames + "f 2 0\nend 3\n", "8: frame time '0' goes back: frame 1 was at 20 ms"},
        {"time going back a little", HEADER + "f 0 6.944444444444445\nf 1 6.944444444444444\nend 2\n",
         "6: frame time '6.944444444444444' goes back: frame 0 was at 6.944444444444445 ms"},
        {"a CR inside a line", HEADER + "f 0 0\r+left\nend 1\n", "5: not a replay line (control characters)"},
        {"CR LF, cut short", crlf(HEADER + frames), "8: the replay is cut short: no end line"},
        {"CR LF, time going back", crlf(HEADER + frames + "f 2 19.5\nend 3\n"),
         "8: frame time '19.5' goes back: frame 1 was at 20 ms"},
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
    // Each read from memory, and from a file by the reader a run plays through.
    char folder[] = "/tmp/qx-replay-damaged-XXXXXX";
    ASSERT_NE(mkdtemp(folder), nullptr);
    const std::string path = std::string(folder) + "/game.qxr";
    for (const Case &c : cases) {
        ReplayLog log;
        std::string error;
        EXPECT_FALSE(replay_parse(c.text, "game.qxr", &log, &error)) << c.what;
        EXPECT_EQ(error, "game.qxr:" + c.error) << c.what;
        write_text(path, c.text);
        ReplayReader reader;
        EXPECT_FALSE(reader.open(path, &error)) << c.what;
        EXPECT_EQ(error, path + ":" + c.error) << c.what;
        EXPECT_FALSE(reader.is_open()) << c.what;
    }
    unlink(path.c_str());
    rmdir(folder);

    // Frames may share a time (a clock that did not move between them), and a file that went
    // through Windows, CR LF line ends, reads the same.
    for (const std::string &text : {HEADER + frames + "f 2 20\nend 3\n", crlf(HEADER + frames + "f 2 20\nend 3\n")}) {
        ReplayLog log;
        std::string error;
        ASSERT_TRUE(replay_parse(text, "game.qxr", &log, &error)) << error;
        EXPECT_EQ(log.program_version, "0.1.0");
        EXPECT_EQ(log.seed, 7u);
        ASSERT_EQ(log.frames.size(), 3u);
        EXPECT_EQ(log.frames[2].time_ms, 20.0);
        EXPECT_TRUE(log.frames[0].has_check);
        EXPECT_EQ(log.frames[0].check, 0x0123456789abcdefull);
        ASSERT_EQ(log.keys.size(), 1u);
        EXPECT_EQ(log.frames[1].first_key, 0u);
        EXPECT_EQ(log.frames[1].key_count, 1u);
    }

    ReplayLog log;
    std::string error;
    EXPECT_FALSE(replay_read_file("/nonexistent/game.qxr", &log, &error));
    EXPECT_EQ(error, "/nonexistent/game.qxr: cannot open: No such file or directory");
    EXPECT_FALSE(replay_read_file("/", &log, &error));
    EXPECT_EQ(error, "/: cannot read: Is a directory");
}

// A replay of frames at 144 Hz, with a key on every third frame and a checkpoint every
// second, written by the writer; about 30 bytes a frame.
void write_long_replay(const std::string &path, int frames)
{
    ReplayWriter writer;
    std::string error;
    ReplayLog header;
    header.program_version = "0.1.0";
    header.seed = 99;
    ASSERT_TRUE(writer.open(path, header, &error)) << error;
    double previous = 0;
    for (int i = 0; i < frames; ++i) {
        const double t = i * (1000.0 / 144);
        std::vector<ReplayKey> keys;
        if (i % 3 == 0)
            keys.push_back({uint8_t(i % REPLAY_KEY_COUNT), i % 2 == 0});
        writer.frame(t, keys);
        if (replay_checkpoint_due(previous, t, i == 0))
            writer.check(0x0123456789abcdefull + uint64_t(i));
        previous = t;
    }
    ASSERT_TRUE(writer.finish(&error)) << error;
}

// Lines cross the reader's buffer many times over; every frame comes out as reading the whole
// file at once sees it, and again after a rewind.
TEST_F(ReplayFolder, TheReaderHandsOutEveryFrameOfALongFileInOrder)
{
    const std::string path = folder_ + "/long.qxr";
    const int frames = 100000;
    write_long_replay(path, frames);
    ReplayLog whole;
    std::string error;
    ASSERT_TRUE(replay_read_file(path, &whole, &error)) << error;
    ASSERT_EQ(whole.frames.size(), size_t(frames));

    ReplayReader reader;
    ASSERT_TRUE(reader.open(path, &error)) << error;
    EXPECT_EQ(reader.name(), path);
    EXPECT_EQ(reader.header().seed, 99u);
    EXPECT_EQ(reader.header().program_version, "0.1.0");
    EXPECT_EQ(reader.frame_count(), frames);
    EXPECT_EQ(reader.last_time_ms(), whole.frames.back().time_ms);
    for (int pass = 0; pass < 2; ++pass) {
        ReplayStep step;
        size_t n = 0;
        for (; reader.next(&step, &error); ++n) {
            ASSERT_LT(n, whole.frames.size());
            const ReplayFrame &f = whole.frames[n];
            ASSERT_EQ(step.index, static_cast<long long>(n));
            ASSERT_EQ(step.time_ms, f.time_ms) << n;
            ASSERT_EQ(step.has_check, f.has_check) << n;
            ASSERT_EQ(step.check, f.check) << n;
            ASSERT_EQ(step.keys.size(), f.key_count) << n;
            for (size_t k = 0; k < step.keys.size(); ++k) {
                ASSERT_EQ(step.keys[k].input, whole.keys[f.first_key + k].input) << n;
                ASSERT_EQ(step.keys[k].down, whole.keys[f.first_key + k].down) << n;
            }
        }
        EXPECT_EQ(error, "") << "pass " << pass;
        EXPECT_EQ(n, whole.frames.size()) << "pass " << pass;
        EXPECT_FALSE(reader.next(&step, &error));
        ASSERT_TRUE(reader.rewind(&error)) << error;
    }
}

// Damage on the last lines of a long file is found when the file is opened, before a frame of
// it could be played.
TEST_F(ReplayFolder, DamageAtTheEndOfALongFileIsRefusedWhenItIsOpened)
{
    const std::string path = folder_ + "/long.qxr";
    write_long_replay(path, 20000);
    const std::string whole = read_text(path);
    const size_t last_frame = whole.rfind("\nf 19999 ") + 1;
    const size_t end_line = whole.rfind("end 20000\n");
    ASSERT_LT(last_frame, end_line);
    // Lines: the header's four, and the frames with their checkpoints.
    int lines_before_end = 0;
    for (size_t i = 0; i < end_line; ++i)
        lines_before_end += whole[i] == '\n';
    struct Case {
        const char *what;
        std::string text;
        std::string error;
    };
    const std::string line = std::to_string(lines_before_end);
    const std::vector<Case> cases = {
        {"the last time back to 0", whole.substr(0, last_frame) + "f 19999 0\nend 20000\n",
         line + ": frame time '0' goes back: frame 19998 was at 138875"},
        {"an end line that counts more", whole.substr(0, end_line) + "end 20001\n",
         std::to_string(lines_before_end + 1) + ": the end line counts 20001 frames, the file holds 20000"},
        {"a frame left out", whole.substr(0, last_frame) + "f 20000 200000\nend 20000\n",
         line + ": frame 20000 out of order: expected frame 19999"},
        {"a time beyond any run", whole.substr(0, last_frame) + "f 19999 2e9\nend 20000\n",
         line + ": frame time '2e9' is not a number of ms from 0 to 1e9"},
    };
    for (const Case &c : cases) {
        write_text(path, c.text);
        ReplayReader reader;
        std::string error;
        EXPECT_FALSE(reader.open(path, &error)) << c.what;
        EXPECT_EQ(error.substr(0, path.size() + 1 + c.error.size()), path + ":" + c.error) << c.what;
    }
}

// The frames are read again as they are played: a file rewritten in place after it was opened
// stops the reading where it no longer reads, with the line named.
TEST_F(ReplayFolder, AFileChangedAfterItWasOpenedStopsWhereItNoLongerReads)
{
    const std::string path = folder_ + "/changed.qxr";
    write_text(path, HEADER + "f 0 0\nf 1 20\nf 2 40\nend 3\n");
    ReplayReader reader;
    std::string error;
    ASSERT_TRUE(reader.open(path, &error)) << error;
    write_text(path, HEADER + "f 0 0\nf 1 20\nf 2 0\nend 3\n");
    ReplayStep step;
    ASSERT_TRUE(reader.next(&step, &error)) << error;
    EXPECT_EQ(step.index, 0);
    EXPECT_FALSE(reader.next(&step, &error));
    EXPECT_EQ(error, path + ":7: frame time '0' goes back: frame 1 was at 20 ms");
}

// A figure of /proc/self/status, in kB: VmRSS, the memory in use, or VmHWM, its peak.
long status_kb(const char *field)
{
    std::ifstream status("/proc/self/status");
    for (std::string line; std::getline(status, line);)
        if (line.compare(0, strlen(field), field) == 0)
            return std::stol(line.substr(strlen(field)));
    return -1;
}

// The reader holds a line of the file at a time, not the file: a 16 MB replay read through
// from end to end raises the process's peak memory by far less than its size.
TEST_F(ReplayFolder, AReaderHoldsALineAtATimeNotTheFile)
{
    const std::string path = folder_ + "/big.qxr";
    write_long_replay(path, 600000);
    struct stat info = {};
    ASSERT_EQ(stat(path.c_str(), &info), 0);
    ASSERT_GT(info.st_size, 16 * 1000 * 1000);
    // Writing 5 to clear_refs resets the peak to the memory in use now.
    {
        std::ofstream reset("/proc/self/clear_refs");
        reset << "5";
    }
    const long before_kb = status_kb("VmRSS:");
    const long reset_peak_kb = status_kb("VmHWM:");
    if (before_kb < 0 || reset_peak_kb < 0 || reset_peak_kb > before_kb + 1024)
        GTEST_SKIP() << "this kernel does not let a process reset its peak memory";

    ReplayReader reader;
    std::string error;
    ASSERT_TRUE(reader.open(path, &error)) << error;
    ReplayStep step;
    long long frames = 0;
    while (reader.next(&step, &error))
        ++frames;
    ASSERT_EQ(error, "");
    EXPECT_EQ(frames, 600000);
    const long grown_kb = status_kb("VmHWM:") - before_kb;
    EXPECT_LT(grown_kb, 8 * 1024) << "reading a " << info.st_size << "-byte replay";
    RecordProperty("peak_kb_grown_reading_16_mb", std::to_string(grown_kb));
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
