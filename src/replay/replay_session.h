// Recording a run and playing one back, around the game's video effect: the recorder notes
// each frame's time and the key events the game saw before it, the player feeds them back
// through the demo's listeners and stops at the first checkpoint the game no longer matches.
#pragma once

#include "host/demo.h"
#include "replay/replay_file.h"

#include <string>

// Starts recording into path: the game's clock becomes the frame's time, and every frame the
// demo's video effect draws from now on is written with the keys the game saw before it.
// Install it after the autoplayer, whose keys it then records too. False with *error when
// the file cannot be made.
bool replay_record_start(Demo *demo, const std::string &path, const ReplayLog &header, std::string *error);

// Ends the file and puts it in place (the program does it at the end of the run, however the
// run ends). True when nothing was being recorded.
bool replay_record_finish(std::string *error);

// Plays the replay back from its first frame: every frame of the run's video effect plays,
// in order, each recorded frame whose time has come (its keys first), and shows the picture
// of the last one; the frames are read from the open file as they come due. The keyboard no
// longer reaches the game. After the last frame, or at the first checkpoint that differs,
// the demo stops running. reader (opened, so checked whole) must outlive the run.
void replay_play_install(Demo *demo, ReplayReader *reader);

// Where the playback went out of step: "FILE: out of step at frame N (game time T s): ...",
// or "FILE:LINE: what" when the file no longer read as it did when it was opened; empty
// while neither happened.
const std::string &replay_play_divergence();

// Whether every recorded frame has been played.
bool replay_play_finished();
