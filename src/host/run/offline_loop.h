// The disk run: renders the demo to numbered image files (or an mp4 movie, given its sound
// once both drivers have closed) and a WAV file, interleaving video frames and audio buffers
// by their own fixed periods.
#pragma once

#include "host/demo.h"
#include "host/run/run_desc.h"

// Runs the disk run of demo as desc describes it (the defaults when null); returns 1, as
// every main loop does on its way out. What the run left behind is in desc->result: whether
// it rendered to its end (a run ended early by a stop request or a failed write did not),
// the frames and buffers it handed to its drivers while they were writing, and what the
// drivers stored.
int main_offline_loop(Demo *demo, const RunDesc *desc = nullptr);
