// The replay file: a run's seed, options, and per frame its time and the key events the game
// saw before it, with a checksum of the game's state every second; its reader and writer.
#pragma once

#include "game/input_queue.h"

#include <cstdint>
#include <cstdio>
#include <memory>
#include <string>
#include <vector>

// The format this program writes and the only one it reads.
constexpr int REPLAY_FORMAT_VERSION = 1;

// A key is one of the game's inputs, written by its name (GAME_INPUT_NAMES).
constexpr int REPLAY_KEY_COUNT = GAME_INPUT_COUNT;

// Bounds the reader holds every number to; a file beyond them is not one this program made.
constexpr double REPLAY_LONGEST_TIME_MS = 1e9;  // about eleven days
constexpr int REPLAY_MOST_FRAMES = 100000000;
constexpr int REPLAY_MOST_KEYS_PER_FRAME = 256;

struct ReplayKey {
    uint8_t input;  // GameInput
    bool down;
};

struct ReplayFrame {
    double time_ms;       // the time the game was shown for the frame
    uint32_t first_key;   // into ReplayLog::keys
    uint32_t key_count;   // delivered before the frame, in order
    bool has_check;
    uint64_t check;       // the game's state after the frame
};

// What a replay's first lines say.
struct ReplayHeader {
    std::string program_version;
    uint32_t seed = 0;
    bool autoplay = false;  // the keys came from the autoplayer
    bool no_sound = false;
};

// A whole replay in memory.
struct ReplayLog : ReplayHeader {
    std::vector<ReplayFrame> frames;
    std::vector<ReplayKey> keys;
};

class ReplayScan;  // the reader's workings, in replay_file.cpp

// One frame as the reader hands it out: the keys delivered before it and the checkpoint of
// the state after it, if it has one.
struct ReplayStep {
    long long index = 0;
    double time_ms = 0;
    std::vector<ReplayKey> keys;
    bool has_check = false;
    uint64_t check = 0;
};

// Reads a replay file as a stream, one line at a time, whatever its length. open checks every
// line once, so that a damaged file is refused before anything of it is played; next then
// hands out its frames in order, read again from the open file as they are wanted.
class ReplayReader {
public:
    ReplayReader();
    ~ReplayReader();
    ReplayReader(const ReplayReader &) = delete;
    ReplayReader &operator=(const ReplayReader &) = delete;

    // Opens and checks the file at path: false with *error naming the file, and the line for
    // its content.
    bool open(const std::string &path, std::string *error);
    bool is_open() const;
    const std::string &name() const;

    const ReplayHeader &header() const;
    long long frame_count() const;
    // The time of the last frame; 0 without frames.
    double last_time_ms() const;

    // The next frame; false after the last one, or with *error ("FILE:LINE: what") when the
    // file no longer reads as it did when it was opened.
    bool next(ReplayStep *step, std::string *error);
    // Back to the first frame.
    bool rewind(std::string *error);

private:
    std::unique_ptr<ReplayScan> scan_;
};

// Reads a whole replay from text into memory, by the same rules. On a fault, *error is
// "NAME:LINE: what" and the result false; name is only used in messages.
bool replay_parse(const std::string &text, const std::string &name, ReplayLog *log, std::string *error);

// Reads the whole file at path into memory; false with *error naming the file (and the
// line, for its content). A run plays a replay through a ReplayReader instead.
bool replay_read_file(const std::string &path, ReplayLog *log, std::string *error);

// Writes a replay as the run goes: into a temporary file beside the destination, moved onto
// it by finish, so the destination only ever holds a whole replay. A writer destroyed
// without finish removes its temporary file.
class ReplayWriter {
public:
    ReplayWriter() = default;
    ~ReplayWriter();
    ReplayWriter(const ReplayWriter &) = delete;
    ReplayWriter &operator=(const ReplayWriter &) = delete;

    // Creates the temporary file and writes the header; false with *error on failure.
    bool open(const std::string &path, const ReplayHeader &header, std::string *error);
    bool is_open() const { return file_ != nullptr; }

    void frame(double time_ms, const std::vector<ReplayKey> &keys);
    // The checksum of the state after the frame written last.
    void check(uint64_t checksum);

    // Ends the file, renames it into place and syncs its folder. False, with *error, when
    // anything written could not be stored; the temporary file is then removed and the
    // destination untouched.
    bool finish(std::string *error);

    // Removes the temporary file; the destination stays as it was.
    void discard();

    int frames_written() const { return frames_; }

private:
    FILE *file_ = nullptr;
    std::string path_, temporary_;
    int frames_ = 0;
    bool write_failed_ = false;
};

// Whether the frame at time_ms, after one at previous_time_ms, carries a checkpoint: the
// first frame does, and then every frame that begins a new second of game time.
bool replay_checkpoint_due(double previous_time_ms, double time_ms, bool first_frame);
