// The SDL2 OpenGL video driver ("sdlgl", "sdlgl-fullscreen"): a window with an OpenGL
// context whose show swaps the buffers and pumps the window's events into the SDL listener.
#pragma once

#include "video/kgo.h"

#include <SDL.h>

struct SdlglDriver : KgoDriver {
    int windowed;       // 1: a window captioned with the demo name; 0: full screen, no cursor
    int width;          // the size asked for at open
    int height;
    int window_width;   // the window's size; open stores the size asked for
    int window_height;
    SDL_Window *window;
    SDL_GLContext context;
};

// open (on the main thread) initialises SDL's video, makes the window and a compatibility
// OpenGL context, and fails with an error when there is no display to show a window on and
// SDL_VIDEODRIVER names no driver (SDL would otherwise open it invisibly). show swaps and
// pumps events: Escape or a quit request stops the audio (demo_stop_audio_hook), closes
// the driver and ends the process with status 0. close shows the cursor, destroys the
// context and the window and quits SDL. Frames are "opengl_frame": new_frame returns null.
SdlglDriver *SdlglDriver_new(SdlglDriver *memory, int windowed);

struct SdlglColourSizes {
    int red, green, blue;
};

// The colour sizes open asks OpenGL for on a desktop of bits_per_pixel: 8, 8, 8 on a true-colour
// desktop (24 or 32 bits), 5, 6, 5 on any other.
SdlglColourSizes sdlgl_colour_sizes(int bits_per_pixel);

// The two registered instances.
SdlglDriver *SdlglWindowDriver_new(SdlglDriver *memory);      // "sdlgl"
SdlglDriver *SdlglFullscreenDriver_new(SdlglDriver *memory);  // "sdlgl-fullscreen"

// The driver's configure step: attaches its input listener to the demo, keeps an
// "opengl_frame" effect as it is and puts an "argb32[]" effect behind an OpenGL adapter
// (which then owns it and becomes demo->video_effect); opens the effect and configures
// demo->video_effect with a null format. Needs the context of an open driver. 0 when the
// demo has no video effect, an effect does not open, or its frame type is neither.
int kgo_sdlgl_driver_configure_demo(KgoDriver *drv, Demo *demo);
