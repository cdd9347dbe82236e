// The one way a run ends, live or disk, however it was asked to end: what it opened is closed
// in one order, and then the program's own end-of-run work (its files) is done.
#pragma once

#include "host/demo.h"

// What a run has opened so far; the shutdown closes exactly these. A run that fails half-way
// through its start hands over what it has, so nothing it opened is left running.
struct RunOpened {
    bool audio_driver = false;
    bool audio_effect = false;  // opened by the audio driver's configure step
    bool video_effect = false;  // opened by the video driver's configure step
    bool video_driver = false;
    void *frame = nullptr;      // from the video driver's new_frame, freed with free()
};

// Stops and closes the audio (so that no audio callback outlives what it reads), closes the
// video effect and then the audio effect, closes the video driver, frees the frame, and then
// runs the end-of-run hooks. Clears *opened, so a second call does nothing but the hooks.
void run_shut_down(Demo *demo, RunOpened *opened);

// Work the program must do at the end of every run, after the drivers have closed: flushing
// the files it writes. Called in the order added, with their context.
using RunEndHook = void (*)(void *context);

// Adds a hook; false (with an ERROR line) when the fixed list is full. Hooks stay for every
// later run of the process until run_forget_end_hooks. Should the process end through exit()
// after a hook was added and before a shutdown ran the hooks (a library that gives up and
// exits), they run on the way out: hooks must be safe to run twice.
bool run_at_end(RunEndHook hook, void *context);

// Removes every hook (tests, or a program that runs several unrelated demos).
void run_forget_end_hooks();
