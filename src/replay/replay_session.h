// Recording a run and playing one back, on either side of the game's input queue: the recorder
// notes each frame's time and the inputs the game took before it; the player queues them again
// before the loops' frames and stops at the first checkpoint the game no longer matches.
#pragma once

#include "host/demo.h"
#include "replay/replay_file.h"

#include <string>

// Starts recording into path: the game's clock becomes the frame's time, and every frame the
// game draws from now on is written with the inputs it took before it, whichever source they
// came from. False with *error when the file cannot be made.
bool replay_record_start(Demo *demo, const std::string &path, const ReplayLog &header, std::string *error);

// Ends the file and puts it in place (the program does it at the end of the run, however the
// run ends). True when nothing was being recorded.
bool replay_record_finish(std::string *error);

// Plays the replay back from its first frame: before every frame of the loops, each recorded
// frame whose time has come is queued for the game (its keys first), which draws them at their
// own times and shows the picture of the last one; the frames are read from the open file as
// they come due. The player's own keys no longer reach the game. After the last frame, or at
// the first checkpoint that differs, the run is asked to stop, as finished. reader (opened, so
// checked whole) must outlive the run. False, said in the log, when it cannot be installed.
bool replay_play_install(Demo *demo, ReplayReader *reader);

// Where the playback went out of step: "FILE: out of step at frame N (game time T s): ...",
// or "FILE:LINE: what" when the file no longer read as it did when it was opened; empty
// while neither happened.
const std::string &replay_play_divergence();

// Whether every recorded frame has been played.
bool replay_play_finished();
