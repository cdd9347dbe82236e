// Reading and writing replay files: line-oriented text, one frame a line, every number
// checked against its bounds so that a foreign or damaged file is named by line.
#include "replay/replay_file.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <charconv>
#include <cmath>
#include <cstring>
#include <system_error>

const char *const REPLAY_KEY_NAMES[REPLAY_KEY_COUNT] = {
    "left", "right", "up", "down", "left-control", "left-alt", "escape",
};

namespace {

const char MAGIC[] = "qx5151-replay";
// A frame line with every key of the limit is far shorter; anything longer is not ours.
const size_t LONGEST_LINE = 16384;
const long long LARGEST_FILE = 1LL << 30;

std::vector<std::string> words_of(const std::string &line)
{
    std::vector<std::string> words;
    size_t at = 0;
    while (at < line.size()) {
        const size_t end = line.find(' ', at);
        const size_t stop = end == std::string::npos ? line.size() : end;
        words.push_back(line.substr(at, stop - at));
        at = stop + 1;
    }
    return words;
}

bool parse_count(const std::string &word, long long limit, long long *value)
{
    if (word.empty() || word.size() > 19)
        return false;
    long long parsed = 0;
    const auto [end, failure] = std::from_chars(word.data(), word.data() + word.size(), parsed);
    if (failure != std::errc() || end != word.data() + word.size() || parsed < 0 || parsed > limit)
        return false;
    *value = parsed;
    return true;
}

bool parse_time(const std::string &word, double *value)
{
    if (word.empty() || word.size() > 40 || word[0] == '-' || word[0] == '+')
        return false;
    double parsed = 0;
    const auto [end, failure] = std::from_chars(word.data(), word.data() + word.size(), parsed);
    if (failure != std::errc() || end != word.data() + word.size() || !std::isfinite(parsed) || parsed < 0 ||
        parsed > REPLAY_LONGEST_TIME_MS)
        return false;
    *value = parsed;
    return true;
}

bool parse_checksum(const std::string &word, uint64_t *value)
{
    if (word.size() != 16)
        return false;
    for (char c : word)
        if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f')))
            return false;
    std::from_chars(word.data(), word.data() + word.size(), *value, 16);
    return true;
}

int key_index(const std::string &name)
{
    for (int i = 0; i < REPLAY_KEY_COUNT; ++i)
        if (name == REPLAY_KEY_NAMES[i])
            return i;
    return -1;
}

// Printable for a message: a foreign file's words may hold anything.
std::string shown(const std::string &word)
{
    std::string out;
    for (char c : word.substr(0, 40))
        out += (c >= 32 && c < 127) ? c : '?';
    return out + (word.size() > 40 ? "..." : "");
}

class Parser {
public:
    Parser(const std::string &name, ReplayLog *log, std::string *error) : name_(name), log_(log), error_(error) {}

    bool line(int number, const std::string &text)
    {
        number_ = number;
        if (text.size() > LONGEST_LINE)
            return fail("line too long");
        if (number == 1)
            return magic(words_of(text));
        if (text.find_first_of(std::string("\r\t\0", 3)) != std::string::npos)
            return fail("not a replay line (control characters)");
        const std::vector<std::string> words = words_of(text);
        if (ended_)
            return fail("text after the end line");
        if (words.empty() || words[0].empty())
            return fail("empty line");
        const std::string &kind = words[0];
        if (number <= 4)
            return header(kind, words);
        if (kind == "f")
            return frame(words);
        if (kind == "c")
            return check(words);
        if (kind == "end")
            return end(words);
        return fail("unknown line '" + shown(kind) + "'");
    }

    bool finish(int lines)
    {
        number_ = lines + 1;
        if (lines == 0)
            return fail("empty file, not a qx5151 replay");
        if (!ended_)
            return fail("the replay is cut short: no end line");
        return true;
    }

private:
    bool fail(const std::string &what)
    {
        *error_ = name_ + ":" + std::to_string(number_) + ": " + what;
        return false;
    }

    bool magic(const std::vector<std::string> &words)
    {
        if (words.size() != 2 || words[0] != MAGIC)
            return fail("not a qx5151 replay");
        long long version = 0;
        if (!parse_count(words[1], 1000000, &version))
            return fail("bad format version '" + shown(words[1]) + "'");
        if (version != REPLAY_FORMAT_VERSION)
            return fail("replay format version " + std::to_string(version) + "; this program reads version " +
                        std::to_string(REPLAY_FORMAT_VERSION));
        return true;
    }

    bool header(const std::string &kind, const std::vector<std::string> &words)
    {
        static const char *const expected[] = {"program", "seed", "options"};
        if (kind != expected[number_ - 2])
            return fail(std::string("expected the '") + expected[number_ - 2] + "' line, not '" + shown(kind) + "'");
        if (number_ == 2) {
            if (words.size() != 2 || words[1].empty() || words[1].size() > 64)
                return fail("bad program version");
            log_->program_version = words[1];
        } else if (number_ == 3) {
            long long seed = 0;
            if (words.size() != 2 || !parse_count(words[1], UINT32_MAX, &seed))
                return fail("the seed is not a whole number from 0 to 4294967295");
            log_->seed = uint32_t(seed);
        } else {
            for (size_t i = 1; i < words.size(); ++i) {
                if (words[i] == "autoplay")
                    log_->autoplay = true;
                else if (words[i] == "no-sound")
                    log_->no_sound = true;
                else
                    return fail("unknown option '" + shown(words[i]) + "'");
            }
        }
        return true;
    }

    bool frame(const std::vector<std::string> &words)
    {
        if (words.size() < 3)
            return fail("a frame line needs its index and time");
        long long index = 0;
        if (!parse_count(words[1], REPLAY_MOST_FRAMES, &index))
            return fail("bad frame index '" + shown(words[1]) + "'");
        if (index != static_cast<long long>(log_->frames.size()))
            return fail("frame " + std::to_string(index) + " out of order: expected frame " +
                        std::to_string(log_->frames.size()));
        if (words.size() - 3 > size_t(REPLAY_MOST_KEYS_PER_FRAME))
            return fail("more than " + std::to_string(REPLAY_MOST_KEYS_PER_FRAME) + " keys in one frame");
        ReplayFrame f = {};
        if (!parse_time(words[2], &f.time_ms))
            return fail("frame time '" + shown(words[2]) + "' is not a number of ms from 0 to 1e9");
        f.first_key = uint32_t(log_->keys.size());
        for (size_t i = 3; i < words.size(); ++i) {
            const std::string &word = words[i];
            const int input = word.size() > 1 ? key_index(word.substr(1)) : -1;
            if ((word[0] != '+' && word[0] != '-') || input < 0)
                return fail("unknown key '" + shown(word) + "'");
            log_->keys.push_back({uint8_t(input), word[0] == '+'});
        }
        f.key_count = uint32_t(words.size() - 3);
        log_->frames.push_back(f);
        return true;
    }

    bool check(const std::vector<std::string> &words)
    {
        if (words.size() != 3)
            return fail("a checkpoint line holds its frame and a checksum");
        long long index = 0;
        if (log_->frames.empty() || !parse_count(words[1], REPLAY_MOST_FRAMES, &index) ||
            index != static_cast<long long>(log_->frames.size()) - 1)
            return fail("checkpoint '" + shown(words[1]) + "' does not follow its frame");
        ReplayFrame &f = log_->frames.back();
        if (f.has_check)
            return fail("second checkpoint for frame " + std::to_string(index));
        if (!parse_checksum(words[2], &f.check))
            return fail("bad checksum '" + shown(words[2]) + "' (16 hexadecimal digits)");
        f.has_check = true;
        return true;
    }

    bool end(const std::vector<std::string> &words)
    {
        long long count = 0;
        if (words.size() != 2 || !parse_count(words[1], REPLAY_MOST_FRAMES, &count))
            return fail("bad end line");
        if (count != static_cast<long long>(log_->frames.size()))
            return fail("the end line counts " + std::to_string(count) + " frames, the file holds " +
                        std::to_string(log_->frames.size()));
        ended_ = true;
        return true;
    }

    const std::string &name_;
    ReplayLog *log_;
    std::string *error_;
    int number_ = 0;
    bool ended_ = false;
};

void append_time(std::string *out, double ms)
{
    // Shortest text that reads back to the same double: the game must see exactly the times
    // it saw when the run was recorded.
    char text[64];
    const auto [end, failure] = std::to_chars(text, text + sizeof text, ms);
    out->append(text, failure == std::errc() ? end : text);
}

}  // namespace

bool replay_parse(const std::string &text, const std::string &name, ReplayLog *log, std::string *error)
{
    *log = ReplayLog();
    error->clear();
    Parser parser(name, log, error);
    int number = 0;
    size_t at = 0;
    while (at < text.size()) {
        const size_t end = text.find('\n', at);
        if (end == std::string::npos) {
            ++number;
            // A last line without its newline was cut off while being written.
            if (!parser.line(number, text.substr(at)))
                return false;
            *error = name + ":" + std::to_string(number) + ": the replay is cut short: its last line is unfinished";
            return false;
        }
        ++number;
        if (!parser.line(number, text.substr(at, end - at)))
            return false;
        at = end + 1;
    }
    return parser.finish(number);
}

bool replay_read_file(const std::string &path, ReplayLog *log, std::string *error)
{
    FILE *file = fopen(path.c_str(), "rb");
    if (!file) {
        *error = path + ": cannot open: " + strerror(errno);
        return false;
    }
    std::string text;
    char chunk[1 << 16];
    size_t got;
    while ((got = fread(chunk, 1, sizeof chunk, file)) > 0) {
        text.append(chunk, got);
        if (static_cast<long long>(text.size()) > LARGEST_FILE) {
            fclose(file);
            *error = path + ": too large for a replay";
            return false;
        }
    }
    const int read_error = ferror(file) ? errno : 0;
    fclose(file);
    if (read_error) {
        *error = path + ": cannot read: " + strerror(read_error);
        return false;
    }
    return replay_parse(text, path, log, error);
}

bool replay_checkpoint_due(double previous_time_ms, double time_ms, bool first_frame)
{
    return first_frame || std::floor(time_ms / 1000) > std::floor(previous_time_ms / 1000);
}

ReplayWriter::~ReplayWriter()
{
    discard();
}

void ReplayWriter::discard()
{
    if (file_) {
        fclose(file_);
        file_ = nullptr;
        unlink(temporary_.c_str());
    }
}

bool ReplayWriter::open(const std::string &path, const ReplayLog &header, std::string *error)
{
    discard();
    path_ = path;
    temporary_ = path + ".XXXXXX";
    std::vector<char> pattern(temporary_.begin(), temporary_.end());
    pattern.push_back('\0');
    const int fd = mkstemp(pattern.data());
    if (fd < 0) {
        *error = path + ": cannot write the replay: " + strerror(errno);
        return false;
    }
    temporary_ = pattern.data();
    // mkstemp makes the file private; a replay is for sharing, as the umask allows.
    const mode_t mask = umask(0);
    umask(mask);
    fchmod(fd, 0666 & ~mask);
    file_ = fdopen(fd, "w");
    if (!file_) {
        *error = path + ": cannot write the replay: " + strerror(errno);
        close(fd);
        unlink(temporary_.c_str());
        return false;
    }
    frames_ = 0;
    write_failed_ = false;
    fprintf(file_, "%s %d\nprogram %s\nseed %u\noptions%s%s\n", MAGIC, REPLAY_FORMAT_VERSION,
            header.program_version.c_str(), header.seed, header.autoplay ? " autoplay" : "",
            header.no_sound ? " no-sound" : "");
    return true;
}

void ReplayWriter::frame(double time_ms, const std::vector<ReplayKey> &keys)
{
    if (!file_)
        return;
    std::string line = "f " + std::to_string(frames_) + " ";
    append_time(&line, time_ms);
    for (const ReplayKey &key : keys) {
        line += key.down ? " +" : " -";
        line += REPLAY_KEY_NAMES[key.input < REPLAY_KEY_COUNT ? key.input : 0];
    }
    line += '\n';
    if (fwrite(line.data(), 1, line.size(), file_) != line.size())
        write_failed_ = true;
    ++frames_;
}

void ReplayWriter::check(uint64_t checksum)
{
    if (file_ && frames_ > 0 &&
        fprintf(file_, "c %d %016llx\n", frames_ - 1, static_cast<unsigned long long>(checksum)) < 0)
        write_failed_ = true;
}

bool ReplayWriter::finish(std::string *error)
{
    if (!file_) {
        *error = path_ + ": the replay was not open";
        return false;
    }
    fprintf(file_, "end %d\n", frames_);
    bool stored = !write_failed_ && fflush(file_) == 0 && !ferror(file_) && fsync(fileno(file_)) == 0;
    int failure = stored ? 0 : errno;
    if (fclose(file_) != 0 && stored) {
        stored = false;
        failure = errno;
    }
    file_ = nullptr;
    if (stored && rename(temporary_.c_str(), path_.c_str()) != 0) {
        stored = false;
        failure = errno;
    }
    if (!stored) {
        unlink(temporary_.c_str());
        *error = path_ + ": the replay could not be stored: " + strerror(failure ? failure : EIO);
        return false;
    }
    return true;
}
