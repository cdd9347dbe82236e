// The live run: one video frame per pass, each drawn for the audio driver's clock, until the
// demo stops running or a stop is requested; and the dispatch between the live run and the
// disk run.
#pragma once

#include "host/demo.h"

// The disk run when demo->disk_mode is set, else the live run; returns the run's result.
int demo_main_loop(Demo *demo);

// The live run: 0 when it ended because the demo stopped running or a stop was requested
// (a window driver asks for one on Escape or a close request), 1 after a failure. Either
// way it ends through run_shut_down (host/run/shutdown.h).
int win32_main_loop(Demo *demo);

// The video driver the live run opens: "sdlgl" unless set otherwise (e.g. full screen).
void live_set_video_driver(const char *driver_name);

// The live run's frames a second where the video driver's show does not wait for the
// display: a negative number (the default) paces to the display's refresh rate, or to
// LIVE_UNKNOWN_REFRESH_HZ when that is unknown; 0 leaves the loop unpaced; a number above 0
// caps the rate there, whether the display is waited for or not.
void live_set_max_fps(int frames_per_second);
constexpr double LIVE_UNKNOWN_REFRESH_HZ = 60;

// Whether the last live run stopped because no sound device could be opened.
bool live_run_audio_failed();
