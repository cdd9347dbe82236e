// The table of finished games: one line per game that reached its game-over screen (date,
// score, time, seed, how it was played), read leniently and appended to atomically.
#pragma once

#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

enum ScorePlay { SCORE_PLAY_LIVE, SCORE_PLAY_AUTOPLAY, SCORE_PLAY_REPLAY };

struct ScoreEntry {
    std::string date;  // local time, 2024-05-01T21:07:33+02:00
    double score = 0;
    double time_s = 0;
    uint32_t seed = 0;
    ScorePlay play = SCORE_PLAY_LIVE;
};

struct ScoreTable {
    std::vector<ScoreEntry> entries;  // in file order
    // "FILE:LINE: what is wrong" for every line that is not a score line, and for a file that
    // cannot be read; such lines stay in the file untouched. Lines may end in CR LF, and
    // fields be apart by tabs.
    std::vector<std::string> warnings;
};

// $XDG_DATA_HOME/qx5151/scores, else ~/.local/share/qx5151/scores; empty when neither that
// variable (absolute) nor a home folder is known.
std::string score_table_path();

// Reads the table; a missing file is an empty table. False when the file exists but cannot
// be read (a warning says why).
bool score_table_read(const std::string &path, ScoreTable *table);

// The line for an entry, without its newline.
std::string score_entry_line(const ScoreEntry &entry);
// The current local time as an entry's date.
std::string score_date_now();

// Adds the entry: the table as it is, every byte of it, then the new line, written to a
// temporary file beside it and renamed over it, so that a crash or a full disk leaves the old
// table whole. Refuses (false, *error) when the existing table cannot be read, rather than
// replace it. Appends from several processes at once are serialised by a lock file beside
// the table; when it cannot be locked, the append is refused too.
bool score_table_append(const std::string &path, const ScoreEntry &entry, std::string *error);

// The highest score the game-over screen shows as a number; above it, it reads "cheater!".
constexpr double SCORE_HIGHEST_FAIR = 100;

// The best score of the games played live; false when there is none. Autoplayed and
// replayed games never count, nor a game that read "cheater!".
bool score_table_best(const ScoreTable &table, double *best);

// The table best first (ties: earlier first), one game a line, with a heading.
void score_table_print(FILE *to, const ScoreTable &table);

const char *score_play_name(ScorePlay play);
