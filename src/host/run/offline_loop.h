// The disk run: renders the demo to numbered image files and a WAV file, interleaving
// video frames and audio buffers by their own fixed periods.
#pragma once

#include "host/demo.h"

// Runs the disk run of demo; returns 1, as every main loop does on its way out.
int main_offline_loop(Demo *demo);

// Whether the last disk run rendered to its end (the loop's own result says nothing).
bool offline_run_completed();
