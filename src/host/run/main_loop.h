// The live run: one video frame per pass, each drawn for the audio driver's clock, until the
// demo stops running or a stop is requested; and the dispatch between the live run and the
// disk run.
#pragma once

#include "host/demo.h"
#include "host/run/run_desc.h"

// The disk run when demo->disk_mode is set, else the live run, as desc describes it (the
// defaults when null); returns the run's result.
int demo_main_loop(Demo *demo, const RunDesc *desc = nullptr);

// The live run: 0 when it ended because the demo stopped running or a stop was requested
// (a window driver asks for one on Escape or a close request), 1 after a failure. Either
// way it ends through run_shut_down (host/run/shutdown.h), then tells desc->ended its result.
// In a browser, which calls every frame from its own loop, it returns 0 as soon as the run
// has started (1 when it could not), and the run's end is known only from desc->ended.
int win32_main_loop(Demo *demo, const RunDesc *desc = nullptr);

// The audio driver of live runs: the sound card's natively, SDL's (Web Audio) in a browser.
#ifdef __EMSCRIPTEN__
constexpr const char LIVE_AUDIO_DRIVER[] = "sdl";
#else
constexpr const char LIVE_AUDIO_DRIVER[] = "portaudio";
#endif

// The pace of a live run asking for it (RunDesc::max_fps) on a display of unknown refresh.
constexpr double LIVE_UNKNOWN_REFRESH_HZ = 60;
// How often a paused live run wakes to pump the window's events and show its picture again.
constexpr double LIVE_PAUSED_WAKE_MS = 100;

// Whether the last live run stopped because no sound device could be opened.
bool live_run_audio_failed();
