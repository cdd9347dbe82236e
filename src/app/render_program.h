// The qx5151 program's render run (--render): everything the program does with a render's
// folder and files. A browser has no render run (render_program_web.cpp).
#pragma once

#include "app/command_line.h"
#include "host/demo.h"

// The demo's name, which names every file a render writes.
constexpr const char PROGRAM_DEMO_NAME[] = "intro";

// The render folder holds no earlier render of the demo name, or --overwrite was given; false
// after saying so.
bool render_outputs_are_free(const CommandLine &options, const char *name = PROGRAM_DEMO_NAME);
// Makes the folder (with its parents) and removes an earlier render's files when --overwrite
// asks; false after saying why, with the folders it made removed again.
bool render_prepare_folder(const CommandLine &options, const char *name = PROGRAM_DEMO_NAME);
// A run that fails before it renders: the folders made for it go, if still empty.
void render_forget_failed_run();
// The disk run of the demo record the program set up, its files checked and reported; the
// program's exit status.
int render_run(Demo *demo, const CommandLine &options);

// The signal that stopped the run, by name ("a stop request" when none did).
const char *program_stop_signal_name();
