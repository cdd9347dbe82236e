// Reading and writing replay files: line-oriented text, one frame a line, read as a stream
// with every number checked against its bounds so that a foreign or damaged file is named by
// line.
#include "replay/replay_file.h"

#include "core/number_text.h"
#include "platform/files.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <charconv>
#include <cmath>
#include <cstring>
#include <string_view>
#include <system_error>
#include <utility>

namespace {

const char MAGIC[] = "qx5151-replay";
// A frame line with every key of the limit is far shorter; anything longer is not ours.
const size_t LONGEST_LINE = 16384;
// 1 << 30 bytes, or 1 GiB. read_line gives up once the bytes read from a file pass this, so a huge
// or endless file is not read to its end.
const long long LARGEST_FILE = 1LL << 30;
// What the reader holds of a file at a time: more than the longest line.
const size_t READ_BUFFER = 1 << 16;

// Words apart by single blanks; two blanks make an empty word, which no line has.
void split_words(std::string_view line, std::vector<std::string_view> *words)
{
    // "f 0 12" gives f, 0, 12. "a  b" gives a, an empty word and b. A trailing blank adds nothing,
    // a leading blank makes an empty first word, and an empty line gives no words; parse_line
    // reports the last two.
    words->clear();
    size_t at = 0;
    while (at < line.size()) {
        const size_t end = line.find(' ', at);
        const size_t stop = end == std::string_view::npos ? line.size() : end;
        words->push_back(line.substr(at, stop - at));
        at = stop + 1;
    }
}

bool parse_count(std::string_view word, long long limit, long long *value)
{
    // Only a plain decimal whole number from 0 to limit passes. A long long holds at most nineteen
    // digits, and from_chars reports a larger value as out of range. The end check rejects
    // trailing characters, as in "12x".
    if (word.empty() || word.size() > 19)
        return false;
    long long parsed = 0;
    const auto [end, failure] = std::from_chars(word.data(), word.data() + word.size(), parsed);
    if (failure != std::errc() || end != word.data() + word.size() || parsed < 0 || parsed > limit)
        return false;
    *value = parsed;
    return true;
}

bool parse_time(std::string_view word, double *value)
{
    // Signs are refused before number_text_read sees the word, so "+5" and "-0" never pass as
    // times. The value must also be finite and lie within 0 to REPLAY_LONGEST_TIME_MS.
    if (word.empty() || word.size() > 40 || word[0] == '-' || word[0] == '+')
        return false;
    double parsed = 0;
    if (!number_text_read(word, &parsed) || !std::isfinite(parsed) || parsed < 0 || parsed > REPLAY_LONGEST_TIME_MS)
        return false;
    *value = parsed;
    return true;
}

bool parse_checksum(std::string_view word, uint64_t *value)
{
    // The word must be exactly sixteen lowercase hex digits, the form the writer prints with
    // %016llx. Sixteen such digits always fit in 64 bits, so the conversion cannot fail and its
    // result is not checked.
    if (word.size() != 16)
        return false;
    for (char c : word)
        if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f')))
            return false;
    std::from_chars(word.data(), word.data() + word.size(), *value, 16);
    return true;
}

int key_index(std::string_view name)
{
    // A linear search over the input names. It gives -1 for any other name, which frame() reports
    // as an unknown key.
    for (int i = 0; i < REPLAY_KEY_COUNT; ++i)
        if (name == GAME_INPUT_NAMES[i])
            return i;
    return -1;
}

// Printable for a message: a foreign file's words may hold anything.
std::string shown(std::string_view word)
{
    std::string out;
    // Keeps at most the first 40 bytes, turns each one outside printable ASCII into '?', and marks
    // a cut word with "...".
    for (char c : word.substr(0, 40))
        out += (c >= 32 && c < 127) ? c : '?';
    return out + (word.size() > 40 ? "..." : "");
}

std::string time_text(double ms)
{
    // Shortest text that reads back to the same double: the game must see exactly the times
    // it saw when the run was recorded.
    return number_text_shortest(ms);
}

}  // namespace

// Lines from a file through a buffer of fixed size, or from text in memory; a frame is read
// from its line, checked, and handed out once the line after it has shown whether a
// checkpoint belongs to it.
class ReplayScan {
public:
    // The scan takes ownership of fd, and the destructor closes it. Reading goes through a buffer
    // of READ_BUFFER bytes.
    ReplayScan(int fd, std::string name) : name_(std::move(name)), fd_(fd), buffer_(READ_BUFFER)
    {
        data_ = buffer_.data();
    }
    // text must outlive the scan.
    ReplayScan(const std::string &text, std::string name)
        : name_(std::move(name)), data_(text.data()), end_(text.size())
    {
    }
    ~ReplayScan()
    {
        if (fd_ >= 0)
            close(fd_);
    }
    // Not copyable, since two copies would both close fd.
    ReplayScan(const ReplayScan &) = delete;
    ReplayScan &operator=(const ReplayScan &) = delete;

    // Lines 1 to 4; the frames begin after them.
    bool read_header(std::string *error)
    {
        error->clear();
        while (number_ < 4) {
            std::string_view line;
            const LineStatus status = read_line(&line, error);
            if (status == NO_MORE && number_ == 0) {
                number_ = 1;
                return fail("empty file, not a qx5151 replay", error);
            }
            if (status == NO_MORE)
                return cut_short(error);
            // A fault in the content is reported ahead of a missing newline, so a damaged last
            // line is named by its actual fault.
            if (status == FAILED || !parse_line(line, error))
                return false;
            if (status == UNFINISHED)
                return unfinished(error);
        }
        body_offset_ = base_ + begin_;
        return true;
    }

    // The next frame with its checkpoint; false after the last one (*error empty) or at a
    // fault (*error "NAME:LINE: what").
    bool next(ReplayStep *step, std::string *error)
    {
        error->clear();
        while (!ended_) {
            std::string_view line;
            const LineStatus status = read_line(&line, error);
            if (status == NO_MORE)
                return cut_short(error);
            // Reset for each line, so that only a frame line, which sets it, moves the frames
            // along. A checkpoint line only fills in pending_.
            incoming_kind_ = NONE;
            if (status == FAILED || !parse_line(line, error))
                return false;
            if (status == UNFINISHED)
                return unfinished(error);
            // A frame is handed out only when the next frame line arrives, since until then a
            // checkpoint may still follow it. For "f 0 0", "c 0 …", "f 1 16.5", the first two
            // lines return nothing. The third swaps frame 0, with its checksum, into *step and
            // leaves frame 1 pending. The swaps reuse the key vectors.
            if (incoming_kind_ == FRAME) {
                const bool had = has_pending_;
                if (had)
                    std::swap(*step, pending_);
                std::swap(pending_, incoming_);
                has_pending_ = true;
                if (had)
                    return true;
            }
        }
        // After the end line, the last pending frame is handed out once. The call after that
        // returns false with *error empty.
        if (!has_pending_)
            return false;
        std::swap(*step, pending_);
        has_pending_ = false;
        return true;
    }

    // Reads every frame and the rest of the file once, collecting them into collect when it
    // is given; the frames' count and last time are then known.
    bool check_all(ReplayLog *collect, std::string *error)
    {
        ReplayStep step;
        long long count = 0;
        double last = 0;
        // next returns false both at the end and at a fault; the error text tells them apart.
        while (next(&step, error)) {
            if (collect) {
                // All keys go into one shared vector, and each frame records where its keys start
                // in it and how many there are.
                collect->frames.push_back({step.time_ms, uint32_t(collect->keys.size()), uint32_t(step.keys.size()),
                                           step.has_check, step.check});
                collect->keys.insert(collect->keys.end(), step.keys.begin(), step.keys.end());
            }
            ++count;
            last = step.time_ms;
        }
        if (!error->empty())
            return false;
        // Nothing may follow the end line.
        for (;;) {
            std::string_view line;
            const LineStatus status = read_line(&line, error);
            if (status == NO_MORE)
                break;
            // ended_ is now set, so any further line fails parse_line, even an empty one. Only the
            // end of the data leaves the loop cleanly.
            if (status == FAILED || !parse_line(line, error))
                return false;
        }
        // Set only after a whole clean pass, which is why ReplayReader::open runs check_all before
        // any frame is handed out.
        frame_count_ = count;
        last_time_ms_ = last;
        return true;
    }

    bool rewind(std::string *error)
    {
        if (fd_ >= 0) {
            if (lseek(fd_, off_t(body_offset_), SEEK_SET) < 0) {
                *error = name_ + ": cannot read: " + strerror(errno);
                return false;
            }
            base_ = body_offset_;
            begin_ = end_ = 0;
            at_end_of_file_ = false;
        } else {
            begin_ = size_t(body_offset_);
        }
        // Line numbers and frame state restart as they stood after read_header, so a second pass
        // reports the same lines and applies the same order checks. header_ and the totals from
        // check_all are kept.
        number_ = 4;
        frames_read_ = 0;
        previous_time_ms_ = 0;
        has_pending_ = false;
        ended_ = false;
        return true;
    }

    const std::string &name() const { return name_; }
    const ReplayHeader &header() const { return header_; }
    long long frame_count() const { return frame_count_; }
    double last_time_ms() const { return last_time_ms_; }

private:
    enum LineStatus { LINE, UNFINISHED, NO_MORE, FAILED };
    enum LineKind { NONE, FRAME };

    // The next line without its newline; UNFINISHED for a last line without one.
    LineStatus read_line(std::string_view *line, std::string *error)
    {
        for (;;) {
            const char *start = data_ + begin_;
            // A whole line is in the buffer. It is handed out as a view into the buffer, valid
            // only until the next read moves the bytes.
            if (const void *newline = memchr(start, '\n', end_ - begin_)) {
                const size_t length = size_t(static_cast<const char *>(newline) - start);
                *line = std::string_view(start, length);
                begin_ += length + 1;
                ++number_;
                return LINE;
            }
            // For text in memory, or a file read to its end, what remains is either a last line
            // without a newline or nothing at all.
            if (fd_ < 0 || at_end_of_file_) {
                if (begin_ == end_)
                    return NO_MORE;
                *line = std::string_view(start, end_ - begin_);
                begin_ = end_;
                ++number_;
                return UNFINISHED;
            }
            // The unread bytes move to the front, giving the read below the most room. base_ keeps
            // the file offset of data_[0].
            if (begin_ > 0) {
                memmove(buffer_.data(), start, end_ - begin_);
                base_ += begin_;
                end_ -= begin_;
                begin_ = 0;
            }
            // A full buffer with no newline holds a line longer than READ_BUFFER. The line is
            // counted first so that the error names it.
            if (end_ == buffer_.size()) {
                ++number_;
                fail("line too long", error);
                return FAILED;
            }
            const ssize_t got = read(fd_, buffer_.data() + end_, buffer_.size() - end_);
            // A read interrupted by a signal is tried again.
            if (got < 0 && errno == EINTR)
                continue;
            if (got < 0) {
                *error = name_ + ": cannot read: " + strerror(errno);
                return FAILED;
            }
            // A read of 0 bytes marks the end of the file. The next pass of the loop then hands
            // out what is left, or NO_MORE.
            at_end_of_file_ = got == 0;
            end_ += size_t(got);
            if (base_ + end_ > LARGEST_FILE) {
                *error = name_ + ": too large for a replay";
                return FAILED;
            }
        }
    }

    bool fail(const std::string &what, std::string *error)
    {
        *error = name_ + ":" + std::to_string(number_) + ": " + what;
        return false;
    }
    bool cut_short(std::string *error)
    {
        // The missing end line is reported at the line after the last one read.
        ++number_;
        return fail("the replay is cut short: no end line", error);
    }
    bool unfinished(std::string *error)
    {
        // A last line without its newline was cut off while being written.
        return fail("the replay is cut short: its last line is unfinished", error);
    }

    bool parse_line(std::string_view text, std::string *error)
    {
        // Lines up to READ_BUFFER bytes long get this far from a file; anything over LONGEST_LINE
        // is refused here.
        if (text.size() > LONGEST_LINE)
            return fail("line too long", error);
        // A file that went through Windows ends its lines with CR LF.
        if (!text.empty() && text.back() == '\r')
            text.remove_suffix(1);
        if (number_ == 1) {
            split_words(text, &words_);
            return magic(error);
        }
        for (const char c : text)
            if (c == '\r' || c == '\t' || c == '\0')
                return fail("not a replay line (control characters)", error);
        // Reached only from the loop at the end of check_all, because next stops reading once
        // ended_ is set.
        if (ended_)
            return fail("text after the end line", error);
        split_words(text, &words_);
        if (words_.empty() || words_[0].empty())
            return fail("empty line", error);
        const std::string_view kind = words_[0];
        if (number_ <= 4)
            return header_line(kind, error);
        if (kind == "f")
            return frame(error);
        if (kind == "c")
            return check(error);
        if (kind == "end")
            return end(error);
        return fail("unknown line '" + shown(kind) + "'", error);
    }

    bool magic(std::string *error)
    {
        if (words_.size() != 2 || words_[0] != MAGIC)
            return fail("not a qx5151 replay", error);
        long long version = 0;
        if (!parse_count(words_[1], 1000000, &version))
            return fail("bad format version '" + shown(words_[1]) + "'", error);
        if (version != REPLAY_FORMAT_VERSION)
            return fail("replay format version " + std::to_string(version) + "; this program reads version " +
                            std::to_string(REPLAY_FORMAT_VERSION),
                        error);
        return true;
    }

    bool header_line(std::string_view kind, std::string *error)
    {
        static const char *const expected[] = {"program", "seed", "options"};
        // number_ is 2, 3 or 4 here, which picks program, seed or options in that order.
        const char *wanted = expected[number_ - 2];
        if (kind != wanted)
            return fail(std::string("expected the '") + wanted + "' line, not '" + shown(kind) + "'", error);
        if (number_ == 2) {
            if (words_.size() != 2 || words_[1].empty() || words_[1].size() > 64)
                return fail("bad program version", error);
            header_.program_version = std::string(words_[1]);
        } else if (number_ == 3) {
            long long seed = 0;
            if (words_.size() != 2 || !parse_count(words_[1], UINT32_MAX, &seed))
                return fail("the seed is not a whole number from 0 to 4294967295", error);
            header_.seed = uint32_t(seed);
        } else {
            // The options line may name neither option, one or both, in any order, and it accepts
            // a repeated name.
            for (size_t i = 1; i < words_.size(); ++i) {
                if (words_[i] == "autoplay")
                    header_.autoplay = true;
                else if (words_[i] == "no-sound")
                    header_.no_sound = true;
                else
                    return fail("unknown option '" + shown(words_[i]) + "'", error);
            }
        }
        return true;
    }

    bool frame(std::string *error)
    {
        if (words_.size() < 3)
            return fail("a frame line needs its index and time", error);
        long long index = 0;
        if (!parse_count(words_[1], REPLAY_MOST_FRAMES, &index))
            return fail("bad frame index '" + shown(words_[1]) + "'", error);
        // Frames are numbered from 0 without gaps: the nth frame line in the file must carry index
        // n.
        if (index != frames_read_)
            return fail("frame " + std::to_string(index) + " out of order: expected frame " +
                            std::to_string(frames_read_),
                        error);
        // The size was checked to be at least 3 above, so this subtraction cannot wrap.
        if (words_.size() - 3 > size_t(REPLAY_MOST_KEYS_PER_FRAME))
            return fail("more than " + std::to_string(REPLAY_MOST_KEYS_PER_FRAME) + " keys in one frame", error);
        // The frame is filled into incoming_. next() moves it into pending_ only after the whole
        // line has passed.
        ReplayStep &f = incoming_;
        f.index = index;
        if (!parse_time(words_[2], &f.time_ms))
            return fail("frame time '" + shown(words_[2]) + "' is not a number of ms from 0 to 1e9", error);
        // The game's clock never goes back; a file whose does was not written by a run.
        if (index > 0 && f.time_ms < previous_time_ms_)
            return fail("frame time '" + shown(words_[2]) + "' goes back: frame " + std::to_string(index - 1) +
                            " was at " + time_text(previous_time_ms_) + " ms",
                        error);
        f.keys.clear();
        for (size_t i = 3; i < words_.size(); ++i) {
            const std::string_view word = words_[i];
            // A key word is a sign followed by an input name: "+NAME" means down and "-NAME" means
            // up. A lone sign or an unknown name fails.
            const int input = word.size() > 1 ? key_index(word.substr(1)) : -1;
            if (input < 0 || (word[0] != '+' && word[0] != '-'))
                return fail("unknown key '" + shown(word) + "'", error);
            f.keys.push_back({uint8_t(input), word[0] == '+'});
        }
        // A checkpoint, if the frame has one, comes on a later line and is added to pending_.
        f.has_check = false;
        f.check = 0;
        previous_time_ms_ = f.time_ms;
        ++frames_read_;
        incoming_kind_ = FRAME;
        return true;
    }

    bool check(std::string *error)
    {
        if (words_.size() != 3)
            return fail("a checkpoint line holds its frame and a checksum", error);
        long long index = 0;
        // "c INDEX CHECKSUM" must name the pending frame, that is the frame line just read. A
        // checkpoint before the first frame, or for an earlier frame, fails.
        if (!has_pending_ || !parse_count(words_[1], REPLAY_MOST_FRAMES, &index) || index != pending_.index)
            return fail("checkpoint '" + shown(words_[1]) + "' does not follow its frame", error);
        if (pending_.has_check)
            return fail("second checkpoint for frame " + std::to_string(index), error);
        if (!parse_checksum(words_[2], &pending_.check))
            return fail("bad checksum '" + shown(words_[2]) + "' (16 hexadecimal digits)", error);
        pending_.has_check = true;
        return true;
    }

    bool end(std::string *error)
    {
        long long count = 0;
        // "end COUNT", where COUNT must equal the number of frame lines read.
        if (words_.size() != 2 || !parse_count(words_[1], REPLAY_MOST_FRAMES, &count))
            return fail("bad end line", error);
        if (count != frames_read_)
            return fail("the end line counts " + std::to_string(count) + " frames, the file holds " +
                            std::to_string(frames_read_),
                        error);
        // From here on, next hands out only the last pending frame, and any further line fails.
        ended_ = true;
        return true;
    }

    std::string name_;
    ReplayHeader header_;

    // The lines: data_[begin_, end_) not yet read; in a file, data_[0] is at byte base_.
    int fd_ = -1;
    std::vector<char> buffer_;
    const char *data_ = nullptr;
    size_t begin_ = 0, end_ = 0;
    long long base_ = 0;
    bool at_end_of_file_ = false;
    long long number_ = 0;  // of the line read last
    // Set by read_header; this is where rewind seeks back to.
    long long body_offset_ = 0;
    // Views into the current line, refilled by split_words and valid only until the next
    // read_line.
    std::vector<std::string_view> words_;

    // The frames: the one read last waits in pending_ for its checkpoint.
    long long frames_read_ = 0;
    double previous_time_ms_ = 0;
    // Two step buffers that next() swaps, so each frame's key vector is reused.
    ReplayStep pending_, incoming_;
    LineKind incoming_kind_ = NONE;
    // True from a frame line until that frame has been handed out.
    bool has_pending_ = false;
    bool ended_ = false;

    // Set only by a check_all that read the whole file cleanly.
    long long frame_count_ = 0;
    double last_time_ms_ = 0;
};

ReplayReader::ReplayReader() = default;
ReplayReader::~ReplayReader() = default;

bool ReplayReader::open(const std::string &path, std::string *error)
{
    // A failed open leaves the reader closed rather than still on an earlier file.
    scan_.reset();
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
        *error = path + ": cannot open: " + strerror(errno);
        return false;
    }
    // From here the scan owns fd, so any failure below closes it when the scan goes out of scope.
    auto scan = std::make_unique<ReplayScan>(fd, path);
    // Three passes in order: read the header, check every line to the end, then seek back to the
    // first frame so that next starts there.
    if (!scan->read_header(error) || !scan->check_all(nullptr, error) || !scan->rewind(error))
        return false;
    scan_ = std::move(scan);
    return true;
}

bool ReplayReader::is_open() const
{
    return scan_ != nullptr;
}

const std::string &ReplayReader::name() const
{
    // Static empty values let name() and header() return a reference while nothing is open.
    static const std::string none;
    return scan_ ? scan_->name() : none;
}

const ReplayHeader &ReplayReader::header() const
{
    static const ReplayHeader none;
    return scan_ ? scan_->header() : none;
}

long long ReplayReader::frame_count() const
{
    return scan_ ? scan_->frame_count() : 0;
}

double ReplayReader::last_time_ms() const
{
    return scan_ ? scan_->last_time_ms() : 0;
}

bool ReplayReader::next(ReplayStep *step, std::string *error)
{
    // Cleared so that a closed reader returns false with *error empty, just as at the end of the
    // frames.
    error->clear();
    return scan_ && scan_->next(step, error);
}

bool ReplayReader::rewind(std::string *error)
{
    error->clear();
    return scan_ && scan_->rewind(error);
}

namespace {

bool read_whole(ReplayScan *scan, ReplayLog *log, std::string *error)
{
    *log = ReplayLog();
    // read_header fills the scan's header; check_all then appends every frame and key to log.
    if (!scan->read_header(error) || !scan->check_all(log, error))
        return false;
    // Copies the header into the ReplayHeader part of log.
    static_cast<ReplayHeader &>(*log) = scan->header();
    return true;
}

}  // namespace

bool replay_parse(const std::string &text, const std::string &name, ReplayLog *log, std::string *error)
{
    // text is a caller's reference that outlives this local scan.
    ReplayScan scan(text, name);
    return read_whole(&scan, log, error);
}

bool replay_read_file(const std::string &path, ReplayLog *log, std::string *error)
{
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
        *error = path + ": cannot open: " + strerror(errno);
        return false;
    }
    // The scan closes fd when this function returns.
    ReplayScan scan(fd, path);
    return read_whole(&scan, log, error);
}

bool replay_checkpoint_due(double previous_time_ms, double time_ms, bool first_frame)
{
    // With previous 999.5 and time 1000.2, floor gives 0 and 1, so a checkpoint is due; with
    // previous 1000.2 and time 1999, both give 1, so none is. A jump of several seconds still
    // gives one checkpoint.
    return first_frame || std::floor(time_ms / 1000) > std::floor(previous_time_ms / 1000);
}

ReplayWriter::~ReplayWriter()
{
    discard();
}

void ReplayWriter::discard()
{
    // After finish, file_ is null, so the file renamed into place is not removed.
    if (file_) {
        fclose(file_);
        file_ = nullptr;
        unlink(temporary_.c_str());
    }
}

bool ReplayWriter::open(const std::string &path, const ReplayHeader &header, std::string *error)
{
    // Reusing a writer first drops any replay it left unfinished.
    discard();
    path_ = path;
    // The temporary file sits beside the destination so that finish can rename it onto path.
    temporary_ = path + ".XXXXXX";
    std::vector<char> pattern(temporary_.begin(), temporary_.end());
    pattern.push_back('\0');
    // mkstemp replaces the trailing XXXXXX in place, then creates and opens the file. That is why
    // it works on a writable copy, and why temporary_ is read back from it.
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
    // On success, file_ owns fd, and fclose will close it.
    file_ = fdopen(fd, "w");
    if (!file_) {
        *error = path + ": cannot write the replay: " + strerror(errno);
        close(fd);
        unlink(temporary_.c_str());
        return false;
    }
    frames_ = 0;
    write_failed_ = false;
    // The four header lines that read_header expects. A failed write here shows up through ferror
    // in finish.
    fprintf(file_, "%s %d\nprogram %s\nseed %u\noptions%s%s\n", MAGIC, REPLAY_FORMAT_VERSION,
            header.program_version.c_str(), header.seed, header.autoplay ? " autoplay" : "",
            header.no_sound ? " no-sound" : "");
    return true;
}

void ReplayWriter::frame(double time_ms, const std::vector<ReplayKey> &keys)
{
    if (!file_)
        return;
    // "f INDEX TIME KEYS". INDEX comes from frames_, which matches the reader's check that frames
    // arrive in order.
    std::string line = "f " + std::to_string(frames_) + " ";
    line += time_text(time_ms);
    for (const ReplayKey &key : keys) {
        line += key.down ? " +" : " -";
        // An input beyond the name list is written as the first name, so the line still reads
        // back.
        line += GAME_INPUT_NAMES[key.input < REPLAY_KEY_COUNT ? key.input : 0];
    }
    line += '\n';
    if (fwrite(line.data(), 1, line.size(), file_) != line.size())
        write_failed_ = true;
    ++frames_;
}

void ReplayWriter::check(uint64_t checksum)
{
    // Writes a checkpoint for the frame written last (frames_ - 1), which the reader requires to
    // be the pending one. %016llx gives the sixteen lowercase digits that parse_checksum needs.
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
    // The end line's count is frames_, which the reader compares with the frame lines it read.
    fprintf(file_, "end %d\n", frames_);
    // Buffered data is flushed, checked for any earlier stream error and synced to disk before the
    // rename, so the destination is only ever replaced by a complete file. errno is taken right
    // after the step that fails.
    bool stored = !write_failed_ && fflush(file_) == 0 && !ferror(file_) && fsync(fileno(file_)) == 0;
    int failure = stored ? 0 : errno;
    // fclose always runs; its failure counts only when nothing failed before it.
    if (fclose(file_) != 0 && stored) {
        stored = false;
        failure = errno;
    }
    // Cleared so that neither discard nor the destructor removes the file after the rename.
    file_ = nullptr;
    if (stored && rename(temporary_.c_str(), path_.c_str()) != 0) {
        stored = false;
        failure = errno;
    }
    if (!stored) {
        // The temporary file is removed and path keeps what it held. EIO is reported when no errno
        // was recorded.
        unlink(temporary_.c_str());
        *error = path_ + ": the replay could not be stored: " + strerror(failure ? failure : EIO);
        return false;
    }
    // The folder is synced only after a successful rename, as the header describes.
    platform_sync_folder_of(path_);
    return true;
}
