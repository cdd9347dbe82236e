// The score table: broken lines are named with what is wrong in them and kept, only fair live
// games count as best, and an append that is killed, runs out of disk or cannot lock the
// table leaves the earlier table whole.
#include "scores/score_table.h"

#include "support/text_files.h"

#include <gtest/gtest.h>

#include <dirent.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

namespace {

// Builds an entry with a fixed date and a 61.5 s time, so only score, play and seed vary; with
// score 61 and the default seed 1 it is written as "2024-05-01T21:07:33+02:00 61.00 61.50 1 live",
// as the first test expects.
ScoreEntry entry(double score, ScorePlay play, uint32_t seed = 1)
{
    ScoreEntry e;
    e.date = "2024-05-01T21:07:33+02:00";
    e.score = score;
    e.time_s = 61.5;
    e.seed = seed;
    e.play = play;
    return e;
}

// Each test gets its own folder under /tmp, and table_ points two levels down into a qx5151 folder
// that SetUp does not make: tests that write the table themselves make it first, while the
// new-table test leaves that to the append.
class ScoreFolder : public ::testing::Test {
protected:
    void SetUp() override
    {
        // mkdtemp rewrites the six X's in place, so the pattern must be a writable array and not a
        // string literal.
        char pattern[] = "/tmp/qx-scores-XXXXXX";
        ASSERT_NE(mkdtemp(pattern), nullptr);
        folder_ = pattern;
        table_ = folder_ + "/qx5151/scores";
    }
    // Removes the whole folder, along with any lock folder or leftover file a test made inside it.
    void TearDown() override { std::system(("rm -rf '" + folder_ + "'").c_str()); }

    std::string folder_, table_;
};

TEST_F(ScoreFolder, BrokenLinesAreNamedAndKeptWhileTheGoodOnesCount)
{
    ASSERT_EQ(mkdir((folder_ + "/qx5151").c_str(), 0755), 0);
    const std::string broken =
        "# qx5151 scores\n"
        "2024-05-01T21:07:33+02:00 55.50 80.00 7 live\n"
        "garbage \x01\xff\n"
        "2024-05-01T21:09:00+02:00 99.00 70.00 8 autoplay\n"
        "2024-05-01T21:10:00+02:00 -3.00 70.00 8 live\n"
        "2024-05-01T21:11:00+02:00 60.25 70.00 4294967296 live\n"
        "\n"
        "2024-05-01T21:12:00+02:00 42.00 71.00 9 replay\n"
        "2024-05-01T21:13:00+02:00 60.00 72.00 10 live";  // unfinished: a crash of some other writer
    write_text(table_, broken);

    ScoreTable table;
    ASSERT_TRUE(score_table_read(table_, &table));
    ASSERT_EQ(table.entries.size(), 4u);
    EXPECT_EQ(table.entries[0].seed, 7u);
    EXPECT_EQ(table.entries[1].play, SCORE_PLAY_AUTOPLAY);
    EXPECT_EQ(table.entries[2].play, SCORE_PLAY_REPLAY);
    EXPECT_EQ(table.entries[3].score, 60.0);
    const std::string fields = " fields where a score line has 5 (date, score, time, seed, how it was played)";
    // Each warning carries the path and the line's number in the file, counting the comment line
    // as 1, so the garbage line is ":3:".
    const std::vector<std::string> expected_warnings = {
        table_ + ":3: not a score line: 2" + fields + "; it stays in the table as it is",
        table_ + ":5: not a score line: the score '-3.00' is not a number from 0 to 1000000; it stays in the table as "
                 "it is",
        table_ + ":6: not a score line: the seed '4294967296' is not a whole number from 0 to 4294967295; it stays "
                 "in the table as it is",
    };
    EXPECT_EQ(table.warnings, expected_warnings);
    // Of 55.5, autoplayed 99 and 60, only the live games count, giving 60.
    double best = 0;
    ASSERT_TRUE(score_table_best(table, &best));
    EXPECT_EQ(best, 60.0) << "autoplayed 99 must not count";

    std::string error;
    // The file ends without a newline, so the expected text shows the append first ends that line
    // and then adds its own. The broken lines stay byte for byte.
    ASSERT_TRUE(score_table_append(table_, entry(61, SCORE_PLAY_LIVE), &error)) << error;
    EXPECT_EQ(read_text(table_), broken + "\n2024-05-01T21:07:33+02:00 61.00 61.50 1 live\n");
    // Reading again picks the new 61, which beats 60 and is not above 100.
    ASSERT_TRUE(score_table_read(table_, &table));
    ASSERT_TRUE(score_table_best(table, &best));
    EXPECT_EQ(best, 61.0);
}

// One line a row: a table saved on Windows or edited with tabs reads as it was meant, and a
// line that is not a score line is named with the field that is wrong.
TEST_F(ScoreFolder, EachLineReadsOrNamesWhatIsWrongInIt)
{
    // Each case is one line placed third in a table; an empty wrong means the line must read
    // cleanly.
    struct Case {
        const char *what;
        std::string line;
        std::string wrong;  // empty: the line reads as 55.50 points, 80 s, seed 7, live
    };
    const std::string date = "2024-05-01T21:07:33+02:00";
    const std::vector<Case> cases = {
        {"plain", date + " 55.50 80.00 7 live\n", ""},
        {"CR LF", date + " 55.50 80.00 7 live\r\n", ""},
        {"tabs", date + "\t55.50\t80.00\t7\tlive\n", ""},
        {"tabs and blanks, CR LF", "  " + date + " \t 55.50  80.00\t7 live \t\r\n", ""},
        {"unfinished with CR", date + " 55.50 80.00 7 live\r", ""},
        {"too few fields", date + " 55.50 80.00 7\n",
         "4 fields where a score line has 5 (date, score, time, seed, how it was played)"},
        {"a field too many", date + " 55.50 80.00 7 live again\n",
         "6 fields where a score line has 5 (date, score, time, seed, how it was played)"},
        {"date", "2024-05-01 55.50 80.00 7 live\n",
         "the date '2024-05-01' is not written like 2024-05-01T21:07:33+02:00"},
        {"score", date + " lots 80.00 7 live\n", "the score 'lots' is not a number from 0 to 1000000"},
        {"time", date + " 55.50 1e99 7 live\n", "the time '1e99' is not a number of seconds from 0 to 10000000"},
        {"seed", date + " 55.50 80.00 -7 live\n", "the seed '-7' is not a whole number from 0 to 4294967295"},
        {"how it was played", date + " 55.50 80.00 7 Live\n",
         "how it was played, 'Live', is not live, autoplay or replay"},
        {"a CR inside a field", date + " 55.50 80.00 7 li\rve\n",
         "how it was played, 'li?ve', is not live, autoplay or replay"},
    };
    ASSERT_EQ(mkdir((folder_ + "/qx5151").c_str(), 0755), 0);
    for (const Case &c : cases) {
        write_text(table_, "# qx5151 scores\r\n\r\n" + c.line);
        ScoreTable table;
        ASSERT_TRUE(score_table_read(table_, &table)) << c.what;
        if (c.wrong.empty()) {
            // warnings[0] is only read in the failure message, which gtest builds only when
            // warnings is not empty.
            EXPECT_TRUE(table.warnings.empty()) << c.what << ": " << table.warnings[0];
            ASSERT_EQ(table.entries.size(), 1u) << c.what;
            EXPECT_EQ(table.entries[0].date, date) << c.what;
            EXPECT_EQ(table.entries[0].score, 55.5) << c.what;
            EXPECT_EQ(table.entries[0].time_s, 80.0) << c.what;
            EXPECT_EQ(table.entries[0].seed, 7u) << c.what;
            EXPECT_EQ(table.entries[0].play, SCORE_PLAY_LIVE) << c.what;
        } else {
            EXPECT_TRUE(table.entries.empty()) << c.what;
            // The "a CR inside a field" case shows a CR in the middle of a field printed as '?' in
            // the warning, while a CR at the end of a line, even without a newline, is trimmed.
            EXPECT_EQ(table.warnings, std::vector<std::string>{table_ + ":3: not a score line: " + c.wrong +
                                                               "; it stays in the table as it is"})
                << c.what;
        }
    }
}

// A score above 100 reads "cheater!" on the game-over screen: never a best score, whoever
// played it.
TEST(ScoreTableBest, OnlyFairGamesPlayedLiveCount)
{
    struct Case {
        const char *what;
        std::vector<ScoreEntry> entries;
        bool found;
        double best;
    };
    // The limit is inclusive: 100 counts and 100.01 does not, and a cheater's game listed first
    // does not hide a fair one after it.
    const std::vector<Case> cases = {
        {"a cheater's game and a fair one", {entry(60, SCORE_PLAY_LIVE), entry(100.5, SCORE_PLAY_LIVE)}, true, 60},
        {"a cheater's game first", {entry(250, SCORE_PLAY_LIVE), entry(12.5, SCORE_PLAY_LIVE)}, true, 12.5},
        {"only a cheater's game", {entry(100.01, SCORE_PLAY_LIVE)}, false, 0},
        {"exactly 100 is fair", {entry(99, SCORE_PLAY_LIVE), entry(100, SCORE_PLAY_LIVE)}, true, 100},
        {"autoplayed and replayed", {entry(90, SCORE_PLAY_AUTOPLAY), entry(80, SCORE_PLAY_REPLAY)}, false, 0},
        {"no games", {}, false, 0},
    };
    for (const Case &c : cases) {
        ScoreTable table;
        table.entries = c.entries;
        // Starts at -1 so a value left unset is not mistaken for a real best; it is only checked
        // when a best is expected.
        double best = -1;
        EXPECT_EQ(score_table_best(table, &best), c.found) << c.what;
        if (c.found) {
            EXPECT_EQ(best, c.best) << c.what;
        }
    }
}

TEST_F(ScoreFolder, ANewTableIsMadeWithItsFolderAndPrintedBestFirst)
{
    // No folder is made first: the first append must make qx5151 and the table itself.
    std::string error;
    for (const ScoreEntry &e : {entry(40, SCORE_PLAY_LIVE, 1), entry(100.5, SCORE_PLAY_AUTOPLAY, 2),
                                entry(75, SCORE_PLAY_REPLAY, 3), entry(75, SCORE_PLAY_LIVE, 4)})
        ASSERT_TRUE(score_table_append(table_, e, &error)) << error;
    ScoreTable table;
    ASSERT_TRUE(score_table_read(table_, &table));
    EXPECT_TRUE(table.warnings.empty());
    ASSERT_EQ(table.entries.size(), 4u);
    // Autoplayed 100.5 and replayed 75 do not count, so the best is the live 75 with seed 4.
    double best = 0;
    ASSERT_TRUE(score_table_best(table, &best));
    EXPECT_EQ(best, 75.0);

    char *printed = nullptr;
    size_t size = 0;
    // open_memstream gathers the printed text in a growing buffer; printed and size are final only
    // after fclose, and the buffer is released with free.
    FILE *out = open_memstream(&printed, &size);
    score_table_print(out, table);
    fclose(out);
    const std::string text(printed, size);
    free(printed);
    // Best first, and among equal scores the earlier game first.
    const size_t autoplayed = text.find("100.50");
    const size_t replayed = text.find("75.00    61.50 s           3");
    const size_t live = text.find("75.00    61.50 s           4");
    const size_t worst = text.find("40.00");
    // npos is the largest size_t, so if any of the other three strings is missing, one of the
    // orderings below fails.
    ASSERT_NE(worst, std::string::npos) << text;
    EXPECT_LT(autoplayed, replayed) << text;
    EXPECT_LT(replayed, live) << text;
    EXPECT_LT(live, worst) << text;

    // Only autoplayed and replayed games: none counts as best.
    ScoreTable machines;
    machines.entries = {entry(90, SCORE_PLAY_AUTOPLAY), entry(80, SCORE_PLAY_REPLAY)};
    EXPECT_FALSE(score_table_best(machines, &best));
}

TEST_F(ScoreFolder, AnUnreadableTableIsNamedAndLeftAsItIs)
{
    // A folder where the table should be: unreadable even for root.
    ASSERT_EQ(mkdir((folder_ + "/qx5151").c_str(), 0755), 0);
    // A folder at the table's path makes the read fail with "Is a directory" whatever the
    // permissions.
    ASSERT_EQ(mkdir(table_.c_str(), 0755), 0);
    ScoreTable table;
    EXPECT_FALSE(score_table_read(table_, &table));
    ASSERT_EQ(table.warnings.size(), 1u);
    EXPECT_EQ(table.warnings[0], table_ + ": cannot read the score table: Is a directory");
    std::string error;
    // The append must refuse rather than put a new table in the folder's place, and its error
    // names the reason in the same words.
    EXPECT_FALSE(score_table_append(table_, entry(50, SCORE_PLAY_LIVE), &error));
    EXPECT_EQ(error, table_ + ": cannot read the score table, so it is left as it is: Is a directory");
    struct stat info = {};
    // stat confirms the folder is still where the table would be.
    ASSERT_EQ(stat(table_.c_str(), &info), 0);
    EXPECT_TRUE(S_ISDIR(info.st_mode));
}

// Without its lock, two games ending at once could each write their copy over the other's:
// the append is refused, and the table stays as it was.
TEST_F(ScoreFolder, ATableThatCannotBeLockedIsLeftAsItIs)
{
    ASSERT_EQ(mkdir((folder_ + "/qx5151").c_str(), 0755), 0);
    const std::string earlier = "# qx5151 scores\n2024-05-01T21:07:33+02:00 55.50 80.00 7 live\n";
    write_text(table_, earlier);
    // A folder at the lock's path means the lock cannot be taken, and the expected error names the
    // lock path, not the table.
    ASSERT_EQ(mkdir((table_ + ".lock").c_str(), 0755), 0);
    std::string error;
    EXPECT_FALSE(score_table_append(table_, entry(50, SCORE_PLAY_LIVE), &error));
    EXPECT_EQ(error, table_ + ".lock: cannot lock the score table, so it is left as it is: Is a directory");
    EXPECT_EQ(read_text(table_), earlier);
    // Only the table and the lock folder may be in the folder: no copy is left behind.
    std::vector<std::string> names;
    if (DIR *dir = opendir((folder_ + "/qx5151").c_str())) {
        while (dirent *e = readdir(dir))
            if (std::string(e->d_name) != "." && std::string(e->d_name) != "..")
                names.push_back(e->d_name);
        closedir(dir);
    }
    // readdir gives no order, so the names are sorted before comparing.
    std::sort(names.begin(), names.end());
    EXPECT_EQ(names, (std::vector<std::string>{"scores", "scores.lock"}));
}

// A table of n games, about 60 bytes each.
std::string big_table(int n)
{
    std::string text = "# qx5151 scores\n";
    for (int i = 0; i < n; ++i)
        text += score_entry_line(entry(i % 100, SCORE_PLAY_LIVE, uint32_t(i))) + "\n";
    return text;
}

TEST_F(ScoreFolder, AFullDiskMidWriteLeavesTheEarlierTableWhole)
{
    ASSERT_EQ(mkdir((folder_ + "/qx5151").c_str(), 0755), 0);
    const std::string earlier = big_table(2000);
    write_text(table_, earlier);
    // The file-size limit is set in a child process so that it does not hold for the test process.
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        // Files may not grow past half the table: the copy fails part way through.
        signal(SIGXFSZ, SIG_IGN);
        const rlimit limit = {rlim_t(earlier.size() / 2), rlim_t(earlier.size() / 2)};
        setrlimit(RLIMIT_FSIZE, &limit);
        std::string error;
        const bool appended = score_table_append(table_, entry(50, SCORE_PLAY_LIVE), &error);
        // find returning 0 means the error starts with this text.
        const bool named = error.find(table_ + ": cannot write the score table, which keeps its earlier games: File too large") == 0;
        // _exit leaves the child without running the test framework's exit handlers, and the exit
        // status carries the result to the parent.
        _exit(!appended && named ? 0 : 1);
    }
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0) << "the append did not fail with the reason named";
    EXPECT_EQ(read_text(table_), earlier);
    // No temporary file is left behind.
    int others = 0;
    if (DIR *dir = opendir((folder_ + "/qx5151").c_str())) {
        while (dirent *e = readdir(dir)) {
            const std::string name = e->d_name;
            // The lock file may stay; anything else besides the table is counted as a left-behind
            // file.
            others += name != "." && name != ".." && name != "scores" && name != "scores.lock";
        }
        closedir(dir);
    }
    EXPECT_EQ(others, 0);
}

// Only newlines are counted, so a last line without its newline does not count.
int line_count(const std::string &text)
{
    int n = 0;
    for (char c : text)
        n += c == '\n';
    return n;
}

TEST_F(ScoreFolder, AKillInTheMiddleOfAWriteLeavesAWholeTable)
{
    ASSERT_EQ(mkdir((folder_ + "/qx5151").c_str(), 0755), 0);
    // Large enough that most of an append's time is spent writing the copy.
    const int games = 30000;
    write_text(table_, big_table(games));
    // The extra line is the table's comment line.
    const int lines_before = games + 1;
    // Kills at different moments of the appends; whatever moment each lands on, the table
    // holds every game it held before and whole lines only.
    for (int delay_ms : {0, 1, 2, 5, 11}) {
        const pid_t child = fork();
        ASSERT_GE(child, 0);
        if (child == 0) {
            std::string error;
            // The child appends until it is killed; it ends by itself only when an append fails,
            // which the WIFSIGNALED check then reports.
            for (;;)
                if (!score_table_append(table_, entry(77, SCORE_PLAY_LIVE, 424242), &error))
                    _exit(1);
        }
        // Once one append has landed, the loop is surely inside the next.
        const int lines_now = line_count(read_text(table_));
        // Waits at most 2000 × 5 ms, 10 s, for the first new line to show before the chosen delay
        // starts.
        for (int i = 0; i < 2000 && line_count(read_text(table_)) == lines_now; ++i)
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        std::this_thread::sleep_for(std::chrono::milliseconds(delay_ms));
        kill(child, SIGKILL);
        int status = 0;
        ASSERT_EQ(waitpid(child, &status, 0), child);
        ASSERT_TRUE(WIFSIGNALED(status)) << "the appends failed by themselves";

        const std::string text = read_text(table_);
        ScoreTable table;
        ASSERT_TRUE(score_table_read(table_, &table));
        EXPECT_TRUE(table.warnings.empty()) << table.warnings[0];
        // A whole table ends with a newline, holds more lines than before, starts with the old
        // text unchanged, and every line after the comment reads as a game.
        EXPECT_EQ(text.back(), '\n');
        EXPECT_GT(line_count(text), lines_before);
        EXPECT_EQ(text.substr(0, big_table(games).size()), big_table(games));
        EXPECT_EQ(table.entries.size(), size_t(line_count(text) - 1));
    }
}

TEST(ScoreTablePath, FollowsXdgDataHomeThenHome)
{
    // setenv may make pointers from getenv invalid, so the values are copied into strings before
    // anything is changed.
    const char *saved_data = getenv("XDG_DATA_HOME");
    const char *saved_home = getenv("HOME");
    const std::string data = saved_data ? saved_data : "";
    const std::string home = saved_home ? saved_home : "";
    setenv("XDG_DATA_HOME", "/data/home", 1);
    EXPECT_EQ(score_table_path(), "/data/home/qx5151/scores");
    setenv("HOME", "/home/player", 1);
    // A relative XDG_DATA_HOME is ignored, so the path falls back to HOME/.local/share as if it
    // were unset.
    setenv("XDG_DATA_HOME", "relative/ignored", 1);
    EXPECT_EQ(score_table_path(), "/home/player/.local/share/qx5151/scores");
    unsetenv("XDG_DATA_HOME");
    EXPECT_EQ(score_table_path(), "/home/player/.local/share/qx5151/scores");
    // Restores both variables, unsetting any that did not exist, so later tests see the
    // environment as it was.
    saved_data ? setenv("XDG_DATA_HOME", data.c_str(), 1) : unsetenv("XDG_DATA_HOME");
    saved_home ? setenv("HOME", home.c_str(), 1) : unsetenv("HOME");
}

TEST(ScoreTableDate, IsLocalTimeInIso8601)
{
    const std::string date = score_date_now();
    // 25 characters is the length of a date written like 2024-05-01T21:07:33+02:00.
    ASSERT_EQ(date.size(), 25u) << date;
    ScoreEntry e = entry(1, SCORE_PLAY_LIVE);
    e.date = date;
    char pattern[] = "/tmp/qx-scores-date-XXXXXX";
    ASSERT_NE(mkdtemp(pattern), nullptr);
    const std::string path = std::string(pattern) + "/scores";
    std::string error;
    // Writing the date through an append and reading it back checks that score_date_now's text is
    // one the reader accepts.
    ASSERT_TRUE(score_table_append(path, e, &error)) << error;
    ScoreTable table;
    ASSERT_TRUE(score_table_read(path, &table));
    ASSERT_EQ(table.entries.size(), 1u) << (table.warnings.empty() ? "" : table.warnings[0]);
    EXPECT_EQ(table.entries[0].date, date);
    std::system(("rm -rf '" + std::string(pattern) + "'").c_str());
}

}  // namespace
