// The window driver's watch over its X connection. Xlib's handlers are reached through the
// libX11 that SDL loaded (by dlsym), so the driver does not link Xlib itself.
#include "video/sdlgl/x11_watch.h"

#include "core/log.h"
#include "host/stop_request.h"

#include <SDL_syswm.h>
#include <dlfcn.h>

#include <atomic>
#include <cstring>

LOG_DEFINE_CATEGORY(MOBR_DEMOS_SYSTEM_KGO_SDLGL_X11);
LOG_DEFAULT_CATEGORY(MOBR_DEMOS_SYSTEM_KGO_SDLGL_X11);

namespace {

std::atomic<bool> display_lost{false};

#if defined(SDL_VIDEO_DRIVER_X11)

using IoErrorHandler = int (*)(Display *);
using IoErrorExitHandler = void (*)(Display *, void *);
using ErrorHandler = int (*)(Display *, XErrorEvent *);

// The window the errors below are about; Xlib calls its handlers on the thread that called
// Xlib, which is the main thread.
Display *watched_display = nullptr;
Window watched_window = 0;
int (*x_sync)(Display *, Bool) = nullptr;
bool window_gone_reported = false;
ErrorHandler next_error_handler = nullptr;
IoErrorHandler next_io_error_handler = nullptr;
bool xlib_returns_after_loss = false;

int on_display_lost(Display *display)
{
    display_lost = true;
    LOG_ERROR("lost the connection to the display; the run ends.");
    run_request_stop();
    // Xlib's exit handler comes next: ours returns to the program, whose loop then ends. An
    // Xlib that cannot return gets its own handler, which prints its reason and exits.
    if (!xlib_returns_after_loss && next_io_error_handler)
        return next_io_error_handler(display);
    return 0;
}

// With this set for the display, Xlib marks the connection dead and returns from the call
// that found it broken, and every later call returns at once.
void leave_xlib_after_loss(Display *, void *)
{
}

// A window destroyed from outside (xdotool windowclose, a client killing it) makes the next
// request about it fail; that is the user's close, not the program's fault.
int on_x_error(Display *display, XErrorEvent *error)
{
    const bool about_window = error->resourceid == watched_window &&
                              (error->error_code == BadWindow || error->error_code == BadDrawable);
    if (watched_window && about_window) {
        if (!window_gone_reported) {
            window_gone_reported = true;
            LOG_WARNING("the window was destroyed from outside; the run ends.");
        }
        run_request_stop();
        return 0;
    }
    return next_error_handler ? next_error_handler(display, error) : 0;
}

#endif

}  // namespace

void x11_watch_window(SDL_Window *window)
{
#if defined(SDL_VIDEO_DRIVER_X11)
    const char *video_driver = SDL_GetCurrentVideoDriver();
    if (!window || !video_driver || strcmp(video_driver, "x11") != 0)
        return;
    SDL_SysWMinfo info;
    SDL_VERSION(&info.version);
    if (!SDL_GetWindowWMInfo(window, &info) || info.subsystem != SDL_SYSWM_X11)
        return;
    // SDL may load libX11 anew at each initialisation, so this runs at every open.
    void *xlib = dlopen("libX11.so.6", RTLD_LAZY | RTLD_NOLOAD);
    if (!xlib)
        return;
    display_lost = false;
    watched_display = info.info.x11.display;
    watched_window = info.info.x11.window;
    x_sync = reinterpret_cast<int (*)(Display *, Bool)>(dlsym(xlib, "XSync"));
    window_gone_reported = false;
    if (auto set_exit = reinterpret_cast<void (*)(Display *, IoErrorExitHandler, void *)>(
            dlsym(xlib, "XSetIOErrorExitHandler"))) {
        set_exit(info.info.x11.display, leave_xlib_after_loss, nullptr);
        xlib_returns_after_loss = true;
    }
    if (auto set_io = reinterpret_cast<IoErrorHandler (*)(IoErrorHandler)>(dlsym(xlib, "XSetIOErrorHandler"))) {
        const IoErrorHandler previous = set_io(on_display_lost);
        if (previous != on_display_lost)
            next_io_error_handler = previous;
    }
    if (auto set_error = reinterpret_cast<ErrorHandler (*)(ErrorHandler)>(dlsym(xlib, "XSetErrorHandler"))) {
        const ErrorHandler previous = set_error(on_x_error);
        if (previous != on_x_error)
            next_error_handler = previous;
    }
    dlclose(xlib);
#else
    (void)window;
#endif
}

void x11_settle_window_errors()
{
#if defined(SDL_VIDEO_DRIVER_X11)
    if (watched_display && x_sync && !display_lost)
        x_sync(watched_display, False);
    watched_display = nullptr;
    x_sync = nullptr;
#endif
}

bool x11_display_lost()
{
    return display_lost;
}
