// The window driver's watch over its X connection: a lost display and a window destroyed from
// outside end the run through its one shutdown instead of through Xlib's exit.
#pragma once

#include <SDL.h>

// On SDL's x11 video driver, in the libX11 that SDL has loaded: losing the connection (the
// server ends, the client is killed) logs "lost the connection to the display; the run ends."
// and asks the run to stop, and Xlib then leaves the call it was in instead of ending the
// process (with a libX11 too old for that, Xlib still exits, and the run's end-of-run hooks run
// on the way out). An X error about this window (it was destroyed from outside) is taken as a
// close request. Does nothing on any other video driver. Main thread; call after every open.
void x11_watch_window(SDL_Window *window);

// Once the window is destroyed: the replies to what was asked of it come now, while the watch
// still takes an error about it as a close (SDL's quit would hand them to Xlib's default
// handler, which ends the process). The watch then ends.
void x11_settle_window_errors();

// Whether the display's connection was lost: nothing more may be asked of the window then.
bool x11_display_lost();
