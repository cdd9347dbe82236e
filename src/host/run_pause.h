// The pause of a live run: asked for by the player (the game's pause key, a gamepad's Start)
// or by the window (focus lost, minimised), and obeyed by the live loop, which holds the
// demo's clock still while it lasts and draws only now and then. And the seeking of a live
// run (a demo's transport keys): the loop moves the demo's clock at its next pass.
#pragma once

// Asks the live run to pause (true) or resume (false); the loop obeys at its next pass.
// Main thread.
void run_set_paused(bool paused);
void run_toggle_pause();
// What was asked for last.
bool run_pause_requested();

// Whether the run is paused: from the loop's obeying a request to pause until it has taken the
// pause's length off the clock. Any thread: the audio thread plays silence while it is.
bool run_paused();

// The time the live run has spent paused, in ms of its audio clock: the loop, the audio driver
// and the game's timer all take it off their clocks, so that no demo time passes while paused.
// Any thread.
double run_paused_ms();

// The live loop's side: a pause begins, and one ends after lasting ms (added to
// run_paused_ms before run_paused turns false).
void run_begin_pause();
void run_end_pause(double ms);

// Asks the live run to move its clock by ms (back when negative); requests add up until the
// loop obeys. Main thread.
void run_seek(double ms);
// The seek asked for and not yet obeyed (0: none).
double run_pending_seek();
// The loop's side: the seek asked for since the last call (0: none), and the shift of the
// clock that obeys it: ms more (or less) taken off the audio clock, as a pause's time is.
double run_take_seek();
void run_shift_clock(double ms);

// Forgets any pause, seek and their time, so that a later run in the same process starts
// afresh.
void run_clear_pause();
