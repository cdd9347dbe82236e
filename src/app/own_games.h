// The program's side of a player's own games: --record, --replay and --scores, and the
// score table's line for every game that reaches its game-over screen.
#pragma once

#include "app/command_line.h"
#include "host/demo.h"

// --scores: prints the table best first; 0, or 1 when it cannot be read.
int own_games_print_scores();

// Before anything is written: reads the replay, if one is asked for, and seeds the random
// numbers from it. False after printing why (the program then exits with 1).
bool own_games_load(const CommandLine &options);

// The length a render of the loaded replay needs; negative without a replay.
double own_games_replay_length_ms(double frame_period_ms);

// Once the game is installed (and the autoplayer, whose keys a recording then holds): the
// score keeper, the recorder and the player. The recording is finished by the run's
// shutdown (host/run/shutdown.h), however the run ends. False after printing why.
bool own_games_install(Demo *demo, const CommandLine &options);

// After the run: says whether the recording was put in place (finishing it here only when
// no run ever started) and where a replay went out of step. False when either failed (exit
// status 1).
bool own_games_finish();
