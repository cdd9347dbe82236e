// The "tinyptc" video driver: a full-screen SDL2 pixel window (a window of the same size
// when full screen is refused) showing "argb32[]" frames, and its window event listener.
#pragma once

#include "video/kgo.h"

struct SDL_Window;
union SDL_Event;

struct TinyptcDriver : KgoDriver {
    int width;   // the size given to open; frames are width x height, stride width
    int height;
    // Null while closed. An open window also holds one reference on SDL's video subsystem.
    SDL_Window *window;
};

// The driver's input listener. translate plays the part of the window procedure: it turns
// one SDL event into the framework's events and dispatches each through the listener's own
// dispatch. It does not take the event's drop file name; whoever polled the event frees it.
// The type keeps the name of the window messages it was first written for.
struct Win32EventListener : EventListener {
    void (*translate)(Win32EventListener *self, const SDL_Event *event);
};

// Key down/up     -> [key, down|up, integer: low 8 bits of the key code, <empty>]
// Mouse button    -> [mouse, button, down|up, lmb|mmb|rmb|<null atom>]
// Mouse motion    -> [mouse, move, x, y], x and y as signed 16-bit values
// SDL_DROPFILE    -> [drop, file, <the path>]
// Other events make nothing.
void win32_event_listener_translate(Win32EventListener *listener, const SDL_Event *event);

Win32EventListener *Win32EventListener_new(Win32EventListener *memory);

// The driver, closed. Retiring it closes its window. Its listener (input_listener) is
// process-wide and outlives it; frames from new_frame belong to the caller (free()).
TinyptcDriver *TinyptcDriver_new(TinyptcDriver *memory);

// The show operation with its result, which the show slot cannot pass on: 1 when the frame
// was presented or the window is inactive (nothing drawn), 0 when the driver is not open,
// the frame is null or presenting fails. On Escape, a quit request or the window's close
// it asks the run to stop (run_request_stop), stops pumping and returns 1 without drawing:
// the loop's shutdown closes the driver with the rest of the run.
int tinyptc_show(KgoDriver *drv, void *frame, int flag);
