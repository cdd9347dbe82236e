// The description of a run, handed to the loop at its start (demo_main_loop): a plain record
// whose fields have defaults, from which the loop hands each driver its part when it opens it.
#pragma once

#include "video/kgo.h"

struct RenderResult;

struct RunDesc {
    // The live run: the video driver it opens ("sdlgl-fullscreen" for full screen,
    // "tinyptc" for a pixel window), whether the window's buffer swaps wait for the display,
    // and the frames a second where the driver's show does not wait for the display: a
    // negative number paces to the display's refresh rate, or to LIVE_UNKNOWN_REFRESH_HZ when
    // that is unknown; 0 leaves the loop unpaced; a number above 0 caps the rate there,
    // whether the display is waited for or not.
    const char *video_driver = "sdlgl";
    bool vertical_sync = true;
    int max_fps = -1;
    // Whether a gamepad's Start, pressed now, acts as left Control (null: never).
    bool (*start_acts_as_action)() = nullptr;
    // The window's size at its opening (0: the picture's own), and the record its driver tells,
    // when the run closes it, the window it leaves (null: none).
    int window_width = 0, window_height = 0;
    KgoWindowState *closing_window = nullptr;
    // The window's title (null: the demo's name, which also names a disk run's files) and
    // the PNG file of its icon (null: none).
    const char *window_title = nullptr;
    const char *window_icon = nullptr;
    // Told the live run's result once it has ended (null: nobody). A browser drives the frames
    // from its own loop, so this is the only way to learn there when the run is over.
    void (*ended)(int status) = nullptr;

    // The disk run: the folder its files go into (null or "" for the working directory; made
    // with its parents by the video driver), how frames are stored, the frames of every
    // audio buffer (0: half of the demo's frame period, at most 4096), and the record it
    // tells what it left behind (null: none), cleared when the run starts.
    const char *render_folder = nullptr;
    DiskFormat image_format = DISK_FORMAT_TGA;
    int audio_buffer_frames = 0;
    RenderResult *result = nullptr;
};
