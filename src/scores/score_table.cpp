// The score table on disk: lenient reading that keeps and names bad lines, and appends that
// go through a temporary file and a rename so that the old table survives any failure.
#include "scores/score_table.h"

#include "core/number_text.h"
#include "platform/files.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <system_error>

namespace {

const char HEADING[] = "# qx5151 scores: date, score, time (s), seed, how it was played\n";
// Far beyond any game; a larger number is not one the game wrote.
const double LARGEST_SCORE = 1e6;
const double LONGEST_GAME_S = 1e7;

// Fields are apart by blanks or tabs, any number of them: a table edited by hand or in a
// spreadsheet still reads.
std::vector<std::string> words_of(const std::string &line)
{
    std::vector<std::string> words;
    size_t at = 0;
    while (at < line.size()) {
        const size_t end = line.find_first_of(" \t", at);
        const size_t stop = end == std::string::npos ? line.size() : end;
        if (stop > at)
            words.push_back(line.substr(at, stop - at));
        at = stop + 1;
    }
    return words;
}

// Printable for a warning: a broken line may hold anything.
std::string shown(const std::string &word)
{
    std::string out;
    for (char c : word.substr(0, 40))
        out += (c >= 32 && c < 127) ? c : '?';
    return out + (word.size() > 40 ? "..." : "");
}

bool parse_number(const std::string &word, double limit, double *value)
{
    double parsed = 0;
    if (word.empty() || word[0] == '-' || !number_text_read(word, &parsed) || !std::isfinite(parsed) || parsed > limit)
        return false;
    *value = parsed;
    return true;
}

bool parse_seed(const std::string &word, uint32_t *seed)
{
    unsigned long long parsed = 0;
    const auto [end, failure] = std::from_chars(word.data(), word.data() + word.size(), parsed);
    if (word.empty() || failure != std::errc() || end != word.data() + word.size() || parsed > UINT32_MAX)
        return false;
    *seed = uint32_t(parsed);
    return true;
}

// 2024-05-01T21:07:33+02:00: digits where the pattern has 9, the rest as is.
bool is_date(const std::string &word)
{
    static const char pattern[] = "9999-99-99T99:99:99+99:99";
    if (word.size() != sizeof pattern - 1)
        return false;
    for (size_t i = 0; i < word.size(); ++i) {
        const char p = pattern[i];
        const char c = word[i];
        if (p == '9' ? !(c >= '0' && c <= '9') : p == '+' ? !(c == '+' || c == '-') : c != p)
            return false;
    }
    return true;
}

bool parse_play(const std::string &word, ScorePlay *play)
{
    for (ScorePlay p : {SCORE_PLAY_LIVE, SCORE_PLAY_AUTOPLAY, SCORE_PLAY_REPLAY})
        if (word == score_play_name(p)) {
            *play = p;
            return true;
        }
    return false;
}

// The entry of a score line; false with *wrong saying which field is not what it should be.
bool parse_line(const std::string &line, ScoreEntry *entry, std::string *wrong)
{
    const std::vector<std::string> words = words_of(line);
    if (words.size() != 5)
        *wrong = std::to_string(words.size()) +
                 " fields where a score line has 5 (date, score, time, seed, how it was played)";
    else if (!is_date(words[0]))
        *wrong = "the date '" + shown(words[0]) + "' is not written like 2024-05-01T21:07:33+02:00";
    else if (!parse_number(words[1], LARGEST_SCORE, &entry->score))
        *wrong = "the score '" + shown(words[1]) + "' is not a number from 0 to 1000000";
    else if (!parse_number(words[2], LONGEST_GAME_S, &entry->time_s))
        *wrong = "the time '" + shown(words[2]) + "' is not a number of seconds from 0 to 10000000";
    else if (!parse_seed(words[3], &entry->seed))
        *wrong = "the seed '" + shown(words[3]) + "' is not a whole number from 0 to 4294967295";
    else if (!parse_play(words[4], &entry->play))
        *wrong = "how it was played, '" + shown(words[4]) + "', is not live, autoplay or replay";
    else {
        entry->date = words[0];
        return true;
    }
    return false;
}

std::string format_number(double value)
{
    char text[64];
    snprintf(text, sizeof text, "%.2f", value);
    return text;
}

// Holds an exclusive lock on a file for its lifetime, when it could be had.
class FileLock {
public:
    explicit FileLock(const std::string &path) : fd_(open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0644))
    {
        if (fd_ < 0) {
            error_ = errno;
            return;
        }
        while (flock(fd_, LOCK_EX) != 0) {
            if (errno == EINTR)
                continue;
            error_ = errno;
            close(fd_);
            fd_ = -1;
            break;
        }
    }
    ~FileLock()
    {
        if (fd_ >= 0)
            close(fd_);  // closing lets the lock go
    }
    FileLock(const FileLock &) = delete;
    FileLock &operator=(const FileLock &) = delete;

    bool held() const { return fd_ >= 0; }
    // Why it is not held (an errno value).
    int error() const { return error_; }

private:
    int fd_;
    int error_ = 0;
};

}  // namespace

const char *score_play_name(ScorePlay play)
{
    switch (play) {
    case SCORE_PLAY_AUTOPLAY:
        return "autoplay";
    case SCORE_PLAY_REPLAY:
        return "replay";
    default:
        return "live";
    }
}

std::string score_table_path()
{
    const std::string folder = platform_user_folder("XDG_DATA_HOME", ".local/share");
    return folder.empty() ? folder : folder + "/qx5151/scores";
}

bool score_table_read(const std::string &path, ScoreTable *table)
{
    *table = ScoreTable();
    std::string bytes;
    bool missing = false;
    if (!platform_read_file(path, &bytes, &missing)) {
        table->warnings.push_back(path + ": cannot read the score table: " + strerror(errno));
        return false;
    }
    int number = 0;
    size_t at = 0;
    while (at < bytes.size()) {
        size_t end = bytes.find('\n', at);
        if (end == std::string::npos)
            end = bytes.size();
        // A table saved on Windows ends its lines with CR LF.
        const size_t stop = end > at && bytes[end - 1] == '\r' ? end - 1 : end;
        const std::string line = bytes.substr(at, stop - at);
        ++number;
        at = end + 1;
        if (line.find_first_not_of(" \t") == std::string::npos || line[0] == '#')
            continue;
        ScoreEntry entry;
        std::string wrong;
        if (parse_line(line, &entry, &wrong))
            table->entries.push_back(entry);
        else
            table->warnings.push_back(path + ":" + std::to_string(number) + ": not a score line: " + wrong +
                                      "; it stays in the table as it is");
    }
    return true;
}

std::string score_entry_line(const ScoreEntry &entry)
{
    return entry.date + " " + format_number(entry.score) + " " + format_number(entry.time_s) + " " +
           std::to_string(entry.seed) + " " + score_play_name(entry.play);
}

std::string score_date_now()
{
    const time_t now = time(nullptr);
    tm local = {};
    localtime_r(&now, &local);
    char text[40];
    strftime(text, sizeof text, "%Y-%m-%dT%H:%M:%S", &local);
    // %z gives +0200; the date is written the way ISO 8601 spells it, +02:00.
    char zone[16];
    strftime(zone, sizeof zone, "%z", &local);
    std::string date = text;
    if (strlen(zone) == 5)
        date += std::string(zone, 3) + ":" + std::string(zone + 3, 2);
    else
        date += "+00:00";
    return date;
}

bool score_table_append(const std::string &path, const ScoreEntry &entry, std::string *error)
{
    const std::string folder = platform_folder_of(path);
    std::string failed_part;
    int folder_error = 0;
    if (!platform_make_directories(folder.c_str(), &failed_part, &folder_error)) {
        *error = failed_part + ": cannot make the score table's folder: " + strerror(folder_error);
        return false;
    }
    // Without the lock another game could write its copy over this one's: no line then, rather
    // than a lost one.
    const FileLock lock(path + ".lock");
    if (!lock.held()) {
        *error = path + ".lock: cannot lock the score table, so it is left as it is: " + strerror(lock.error());
        return false;
    }

    std::string bytes;
    bool missing = false;
    if (!platform_read_file(path, &bytes, &missing)) {
        *error = path + ": cannot read the score table, so it is left as it is: " + strerror(errno);
        return false;
    }
    mode_t mode = 0644;
    struct stat info = {};
    if (!missing && stat(path.c_str(), &info) == 0)
        mode = info.st_mode & 07777;
    if (bytes.empty())
        bytes = HEADING;
    else if (bytes.back() != '\n')
        bytes += '\n';  // a line left unfinished stays a line of its own
    bytes += score_entry_line(entry) + "\n";

    std::string failed_path;
    int failure = 0;
    if (!platform_replace_file(path, bytes, mode, &failed_path, &failure)) {
        *error = failed_path == path ? path + ": cannot write the score table, which keeps its earlier games: " +
                                           strerror(failure)
                                     : folder + ": cannot write the score table: " + strerror(failure);
        return false;
    }
    return true;
}

bool score_table_best(const ScoreTable &table, double *best)
{
    bool found = false;
    for (const ScoreEntry &entry : table.entries)
        if (entry.play == SCORE_PLAY_LIVE && entry.score <= SCORE_HIGHEST_FAIR && (!found || entry.score > *best)) {
            *best = entry.score;
            found = true;
        }
    return found;
}

void score_table_print(FILE *to, const ScoreTable &table)
{
    std::vector<ScoreEntry> sorted = table.entries;
    std::stable_sort(sorted.begin(), sorted.end(),
                     [](const ScoreEntry &a, const ScoreEntry &b) { return a.score > b.score; });
    if (sorted.empty()) {
        fputs("no games yet\n", to);
        return;
    }
    fputs("    score      time        seed  played    date\n", to);
    for (const ScoreEntry &e : sorted)
        fprintf(to, "%9.2f %8.2f s %11u  %-8s  %s\n", e.score, e.time_s, e.seed, score_play_name(e.play),
                e.date.c_str());
}
