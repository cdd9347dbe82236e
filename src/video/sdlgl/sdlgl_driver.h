// The SDL2 OpenGL video driver ("sdlgl", "sdlgl-fullscreen"): a resizable window with an
// OpenGL context whose show swaps the buffers and pumps the window's events and the gamepads'
// keys into the SDL listener.
#pragma once

#include "video/kgo.h"

#include <SDL.h>

struct SdlglDriver : KgoDriver {
    int windowed;       // 1: a window (captioned with the setup's title, else the demo name); 0: full screen, no cursor
    int width;          // the size asked for at open: the picture's size and shape
    int height;
    int window_width;   // the window's size; open stores the size asked for
    int window_height;
    SDL_Window *window;
    SDL_GLContext context;
    int fullscreen;     // 1 while the window covers the desktop (at its resolution)
    int synced;         // 1 when the buffer swap waits for the display's refresh
    double refresh_hz;  // the display's refresh rate; 0 when unknown
    int drawable_width; // the OpenGL drawable in pixels (larger than the window on HiDPI)
    int drawable_height;
    int windowed_width; // the window's size to come back to from full screen
    int windowed_height;
    int windowed_maximised;  // 1 when the window was maximised as it went full screen
};

// open (on the main thread) initialises SDL's video and game controllers, makes the window
// (resizable; "sdlgl-fullscreen" covers the desktop at its own resolution, no mode change)
// and a compatibility OpenGL context with vertical sync (adaptive where offered, else every
// refresh) unless its setup says otherwise, hands the gamepads the setup's say on Start
// (start_acts_as_action), and fails with an error when there is no display to
// show a window on and SDL_VIDEODRIVER names no driver (SDL would otherwise open it
// invisibly). The picture keeps the shape of the size asked for at open: it is drawn at the
// drawable's real resolution into the largest centred area of that shape, black bars around.
// show swaps and pumps events: Escape or a quit request asks the run to stop
// (run_request_stop) and ends the pump, and the loop's shutdown then closes everything, this
// driver too; F11 and Alt+Enter switch between the window and full screen; gamepads press keys
// (input/sdl/sdl_gamepad.h). close shows the cursor, destroys the context and the window and
// quits SDL. Frames are "opengl_frame": new_frame returns null.
SdlglDriver *SdlglDriver_new(SdlglDriver *memory, int windowed);

struct SdlglColourSizes {
    int red, green, blue;
};

// The colour sizes open asks OpenGL for on a desktop of bits_per_pixel: 8, 8, 8 on a true-colour
// desktop (24 or 32 bits), 5, 6, 5 on any other.
SdlglColourSizes sdlgl_colour_sizes(int bits_per_pixel);

// Switches an open driver's window to full screen at the desktop's resolution (on) or back
// to a window; what F11 and Alt+Enter do. 0 with a warning when the window manager refuses.
int sdlgl_set_fullscreen(SdlglDriver *drv, bool on);

// The two registered instances.
SdlglDriver *SdlglWindowDriver_new(SdlglDriver *memory);      // "sdlgl"
SdlglDriver *SdlglFullscreenDriver_new(SdlglDriver *memory);  // "sdlgl-fullscreen"

// The driver's configure step: attaches its input listener to the demo, keeps an
// "opengl_frame" effect as it is and puts an "argb32[]" effect behind an OpenGL adapter
// (which then owns it and becomes demo->video_effect); opens the effect and configures
// demo->video_effect with a null format. Needs the context of an open driver. 0 when the
// demo has no video effect, an effect does not open, or its frame type is neither.
int kgo_sdlgl_driver_configure_demo(KgoDriver *drv, Demo *demo);
