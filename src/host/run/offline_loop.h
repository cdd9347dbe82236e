// The disk run: renders the demo to numbered image files (or an mp4 movie, given its sound
// once both drivers have closed) and a WAV file, interleaving video frames and audio buffers
// by their own fixed periods.
#pragma once

#include "host/demo.h"

// Runs the disk run of demo; returns 1, as every main loop does on its way out.
int main_offline_loop(Demo *demo);

// Whether the last disk run rendered to its end (the loop's own result says nothing). A run
// ended early by a stop request (run_request_stop) did not.
bool offline_run_completed();

// Whether the last disk run was ended early by a stop request; its files are finished all
// the same.
bool offline_run_stopped();

// Whether the last disk run was ended early because a frame or a sound buffer could not be
// stored; its files are finished all the same, and the drivers have logged why.
bool offline_run_write_failed();

// What the last disk run handed to its drivers while they were writing: video frames shown
// and audio buffers written (the drivers may still have failed to store some of them).
int offline_video_frames_shown();
int offline_audio_buffers_written();
