// The SDL2 OpenGL window driver: window and context, the buffer swap with the event pump
// that ends the process on Escape or a quit request and switches full screen, the
// letterboxed picture area, and the configure step that puts pixel effects behind an OpenGL
// adapter.
#include "video/sdlgl/sdlgl_driver.h"

#include "core/stdio_stream.h"
#include "host/run_pause.h"
#include "host/stop_request.h"
#include "image/image_load_png.h"
#include "input/sdl/sdl_event_listener.h"
#include "input/sdl/sdl_gamepad.h"
#include "video/gl_libraries.h"
#include "video/adapters/opengl/opengl_adapter.h"
#include "video/picture_area.h"
#include "video/sdlgl/x11_watch.h"

#include <cstdlib>
#include <cstring>

LOG_DEFINE_CATEGORY(MOBR_DEMOS_SYSTEM_KGO_SDLGL_DRIVER);
LOG_DEFAULT_CATEGORY(MOBR_DEMOS_SYSTEM_KGO_SDLGL_DRIVER);

SdlglColourSizes sdlgl_colour_sizes(int bits_per_pixel)
{
    // SDL 2 counts a desktop of 8 bits per channel as 24 bits even when its pixels take 32.
    if (bits_per_pixel == 24 || bits_per_pixel == 32)
        return {8, 8, 8};
    return {5, 6, 5};
}

namespace {

// Shared by both instances and made by the first input_listener call; before that, polled
// events have nowhere to go. Main thread only.
SdlEventListener sdl_listener_storage = {};
SdlEventListener *sdl_listener = nullptr;

// Pads are a process's, like the keyboard: shared by both instances. Main thread only.
GamepadKeys gamepads;

// A display that is gone answers nothing more: SDL_Quit would wait on it.
void quit_sdl_at_exit()
{
    if (!x11_display_lost())
        SDL_Quit();
}

SdlglDriver *sdlgl(KgoDriver *drv)
{
    return static_cast<SdlglDriver *>(drv);
}

bool set_in_environment(const char *name)
{
    const char *value = getenv(name);
    return value && *value;
}

// Without a display SDL2 falls back to its offscreen driver and a window would open
// successfully and invisibly. Asking for a driver by name (SDL_VIDEODRIVER, or the hint of
// the same name) is how a caller says that is what it wants.
#ifdef __EMSCRIPTEN__
constexpr bool ESCAPE_ENDS_RUN = false;
#else
constexpr bool ESCAPE_ENDS_RUN = true;
#endif

bool display_available()
{
#ifdef __EMSCRIPTEN__
    return true;  // the page's canvas
#endif
    if (set_in_environment("DISPLAY") || set_in_environment("WAYLAND_DISPLAY"))
        return true;
    const char *driver = SDL_GetHint(SDL_HINT_VIDEODRIVER);
    return driver && *driver;
}

void destroy_window(SdlglDriver *drv)
{
    if (drv->context) {
        SDL_GL_DeleteContext(drv->context);
        drv->context = nullptr;
    }
    if (drv->window) {
        SDL_DestroyWindow(drv->window);
        drv->window = nullptr;
    }
}

void set_colour_attributes(int bits_per_pixel)
{
    const SdlglColourSizes sizes = sdlgl_colour_sizes(bits_per_pixel);
    SDL_GL_SetAttribute(SDL_GL_RED_SIZE, sizes.red);
    SDL_GL_SetAttribute(SDL_GL_GREEN_SIZE, sizes.green);
    SDL_GL_SetAttribute(SDL_GL_BLUE_SIZE, sizes.blue);
}

// Adaptive sync lets a late frame show at once instead of waiting a whole refresh.
void set_swap_interval(SdlglDriver *drv)
{
    drv->synced = 0;
    if (!drv->setup.vertical_sync) {
        SDL_GL_SetSwapInterval(0);
        LOG_INFO("vertical sync off.");
        return;
    }
    if (SDL_GL_SetSwapInterval(-1) != 0 && SDL_GL_SetSwapInterval(1) != 0) {
        LOG_INFO("no vertical sync (%s): the live loop paces itself.", SDL_GetError());
        return;
    }
    // An offscreen surface takes the interval but has no display to wait for.
    const char *video_driver = SDL_GetCurrentVideoDriver();
    drv->synced = !(video_driver && strcmp(video_driver, "offscreen") == 0);
}

void read_refresh_rate(SdlglDriver *drv)
{
    SDL_DisplayMode mode;
    const int display = drv->window ? SDL_GetWindowDisplayIndex(drv->window) : 0;
    drv->refresh_hz = SDL_GetDesktopDisplayMode(display < 0 ? 0 : display, &mode) == 0 ? mode.refresh_rate : 0;
}

// Where the next frame is drawn: the drawable's size is read on every frame, so a resize,
// a move to a screen of another pixel density or full screen take effect at the next one.
void place_picture(SdlglDriver *drv)
{
    if (!drv->window || !drv->context)
        return;
    SDL_GL_GetDrawableSize(drv->window, &drv->drawable_width, &drv->drawable_height);
    SDL_GetWindowSize(drv->window, &drv->window_width, &drv->window_height);
    const PictureArea area = picture_area_fit(drv->drawable_width, drv->drawable_height, drv->width, drv->height);
    picture_area_prepare(area, drv->drawable_width, drv->drawable_height);
}

// Gives the window the icon in the PNG file at path. A window without its icon is still a
// window: trouble is a warning.
void set_window_icon(SDL_Window *window, const char *path)
{
    FileStream *stream = stdio_open(nullptr, path, "rb");
    if (!stream) {
        LOG_WARNING("couldn't open the window's icon '%s'.", path);
        return;
    }
    PixelImage *image = image_load_png(nullptr, stream);
    stream->close(stream);
    object_retire(stream);
    if (!image || !image->pixels) {
        LOG_WARNING("couldn't decode the window's icon '%s'.", path);
        if (image)
            object_retire(image);
        return;
    }
    SDL_Surface *surface = SDL_CreateRGBSurfaceWithFormatFrom(image->pixels, image->width, image->height, 32,
                                                              image->stride * 4, SDL_PIXELFORMAT_ARGB8888);
    if (surface) {
        SDL_SetWindowIcon(window, surface);
        SDL_FreeSurface(surface);
    } else {
        LOG_WARNING("couldn't make the window's icon of '%s': %s", path, SDL_GetError());
    }
    pixel_image_free(image);
    object_retire(image);
}

// Undoes a failed open: the video subsystem goes back to how open found it.
int open_failed(SdlglDriver *drv)
{
    destroy_window(drv);
    SDL_ShowCursor(SDL_ENABLE);
    SDL_QuitSubSystem(SDL_INIT_VIDEO);
    return 0;
}

int sdlgl_open(KgoDriver *base, const char *name, int width, int height)
{
    SdlglDriver *drv = sdlgl(base);
    if (!display_available()) {
        LOG_ERROR("no display to open a window on: DISPLAY and WAYLAND_DISPLAY are not set "
                  "(set SDL_VIDEODRIVER to ask for a video driver).");
        return 0;
    }
    if (width <= 0 || height <= 0) {
        LOG_ERROR("invalid window size %dx%d.", width, height);
        return 0;
    }
    // Opening again replaces the window rather than leaking the first one.
    destroy_window(drv);

    if (SDL_Init(SDL_INIT_VIDEO) != 0) {
        LOG_ERROR("couldn't initialise SDL video: %s", SDL_GetError());
        return 0;
    }
    static const bool quit_at_exit = atexit(quit_sdl_at_exit) == 0;
    (void)quit_at_exit;
    // A pad works while another window has the focus too, as a second keyboard would not;
    // a player reaching for the pad has nothing else to type into.
    SDL_SetHint(SDL_HINT_JOYSTICK_ALLOW_BACKGROUND_EVENTS, "1");
    // The pads are read by show, which looks for new ones less often than every frame.
    SDL_SetHint(SDL_HINT_AUTO_UPDATE_JOYSTICKS, "0");
    if (SDL_InitSubSystem(SDL_INIT_GAMECONTROLLER) != 0)
        LOG_WARNING("no gamepads: %s", SDL_GetError());
    gamepad_set_start_acts_as_action(drv->setup.start_acts_as_action);

    // Full screen covers the desktop at its own resolution: the display's mode never changes.
    Uint32 flags = SDL_WINDOW_OPENGL | SDL_WINDOW_RESIZABLE | SDL_WINDOW_ALLOW_HIGHDPI;
    drv->fullscreen = drv->windowed ? 0 : 1;
    if (!drv->windowed) {
        flags |= SDL_WINDOW_FULLSCREEN_DESKTOP;
        SDL_ShowCursor(SDL_DISABLE);
    }

    SDL_DisplayMode desktop;
    if (SDL_GetDesktopDisplayMode(0, &desktop) != 0) {
        LOG_ERROR("couldn't read the desktop's display mode: %s", SDL_GetError());
        return open_failed(drv);
    }
#ifdef __EMSCRIPTEN__
    // A browser offers WebGL only, which SDL asks for as an ES context (a compatibility
    // profile is refused); the fixed-function calls are emulated over it.
    SDL_GL_SetAttribute(SDL_GL_CONTEXT_PROFILE_MASK, SDL_GL_CONTEXT_PROFILE_ES);
    SDL_GL_SetAttribute(SDL_GL_CONTEXT_MAJOR_VERSION, 2);
    SDL_GL_SetAttribute(SDL_GL_CONTEXT_MINOR_VERSION, 0);
#else
    // The fixed-function pipeline needs a compatibility context, which SDL may otherwise
    // not ask for.
    SDL_GL_SetAttribute(SDL_GL_CONTEXT_PROFILE_MASK, SDL_GL_CONTEXT_PROFILE_COMPATIBILITY);
#endif
    set_colour_attributes(int(SDL_BITSPERPIXEL(desktop.format)));
    SDL_GL_SetAttribute(SDL_GL_DEPTH_SIZE, 16);
    SDL_GL_SetAttribute(SDL_GL_DOUBLEBUFFER, 1);

    drv->width = width;
    drv->height = height;
    // The window may open at another size than the picture's (the size it had last time).
    const bool sized = drv->setup.window_width > 0 && drv->setup.window_height > 0;
    const int window_width = sized ? drv->setup.window_width : width;
    const int window_height = sized ? drv->setup.window_height : height;
    drv->window_width = drv->windowed_width = window_width;
    drv->window_height = drv->windowed_height = window_height;

    const char *title = drv->setup.title ? drv->setup.title : name;
    drv->window = SDL_CreateWindow(title ? title : "", SDL_WINDOWPOS_UNDEFINED, SDL_WINDOWPOS_UNDEFINED,
                                   window_width, window_height, flags);
    if (!drv->window) {
        LOG_ERROR("couldn't open a %dx%d window: %s", window_width, window_height, SDL_GetError());
        return open_failed(drv);
    }
    drv->context = SDL_GL_CreateContext(drv->window);
    if (!drv->context) {
        LOG_ERROR("couldn't create an OpenGL context: %s", SDL_GetError());
        return open_failed(drv);
    }
    if (drv->setup.icon_file)
        set_window_icon(drv->window, drv->setup.icon_file);
    x11_watch_window(drv->window);
    SDL_EventState(SDL_DROPFILE, SDL_ENABLE);
    video_keep_gl_libraries_loaded();
    set_swap_interval(drv);
    read_refresh_rate(drv);
    place_picture(drv);
    return 1;
}

int sdlgl_close(KgoDriver *base)
{
    SdlglDriver *drv = sdlgl(base);
    gamepads.close_all();
    // SDL would wait for the gone display to confirm that the window is gone, for ever: the
    // window and the context are left to the process's end.
    if (x11_display_lost()) {
        drv->context = nullptr;
        drv->window = nullptr;
        return 1;
    }
    if (KgoWindowState *closing = drv->setup.closing_window; closing && drv->window) {
        closing->fullscreen = drv->fullscreen != 0;
        if (drv->fullscreen) {
            closing->width = drv->windowed_width;
            closing->height = drv->windowed_height;
        } else {
            SDL_GetWindowSize(drv->window, &closing->width, &closing->height);
        }
    }
    SDL_ShowCursor(SDL_ENABLE);
    // Drops left behind by the event that ended the run would be lost with SDL's queue.
    sdl_discard_queued_drops();
    destroy_window(drv);
    x11_settle_window_errors();
    SDL_Quit();
    return 1;
}

int sdlgl_no_key(KgoDriver *)
{
    return -1;
}

EventListener *sdlgl_input_listener(KgoDriver *base)
{
    SdlglDriver *drv = sdlgl(base);
    if (sdl_listener)
        return sdl_listener;
    sdl_listener = SdlEventListener_new(&sdl_listener_storage);
    if (drv->window)
        SDL_GetWindowSize(drv->window, &drv->window_width, &drv->window_height);
    // A window manager may have given the window another size than the picture's: mouse
    // positions are then brought back to picture coordinates.
    if (drv->windowed && drv->window_width > 0 && drv->window_height > 0 &&
        (drv->window_width != drv->width || drv->window_height != drv->height))
        sdl_listener->set_scale(sdl_listener, double(drv->width) / drv->window_width,
                                double(drv->height) / drv->window_height);
    return sdl_listener;
}

bool escape_held()
{
    const Uint8 *keys = SDL_GetKeyboardState(nullptr);
    return keys && keys[SDL_SCANCODE_ESCAPE];
}

bool is_fullscreen_toggle(const SDL_Event &event)
{
    if (event.type != SDL_KEYDOWN || event.key.repeat)
        return false;
    const SDL_Keycode key = event.key.keysym.sym;
    return key == SDLK_F11 || ((key == SDLK_RETURN || key == SDLK_KP_ENTER) && (event.key.keysym.mod & KMOD_ALT));
}

void sdlgl_show(KgoDriver *base, void *, int)
{
    SdlglDriver *drv = sdlgl(base);
    // The run is ending (the stop was asked for); the window can be asked nothing more.
    if (x11_display_lost())
        return;
    if (drv->window)
        SDL_GL_SwapWindow(drv->window);
    const uint32_t now_ms = SDL_GetTicks();
    gamepads.update(now_ms);
    gamepads.tick(now_ms);
    SDL_Event event;
    while (SDL_PollEvent(&event)) {
        // A pad's buttons come back through this queue as the keys they stand for.
        if (gamepads.accept(event, SDL_GetTicks()))
            continue;
        // Escape's own key-down ends the run, and so does any key-down while Escape is down.
        // The key state alone would miss a quick tap when a slow frame lets the release be
        // pumped before the press is seen. In a browser Escape leaves full screen, and a page
        // is closed, not quit: it ends nothing there.
        const bool escape = ESCAPE_ENDS_RUN && event.type == SDL_KEYDOWN &&
                            (event.key.keysym.sym == SDLK_ESCAPE || escape_held());
        // The run ends through its own shutdown, which stops the audio first, closes the
        // effects, finishes the files and closes this driver; the events after this one
        // are not the run's.
        if (event.type == SDL_QUIT || escape) {
            run_request_stop();
            return;
        }
        // A window the player has left, or put away, pauses the run; the player resumes it.
        if (event.type == SDL_WINDOWEVENT &&
            (event.window.event == SDL_WINDOWEVENT_FOCUS_LOST || event.window.event == SDL_WINDOWEVENT_MINIMIZED))
            run_set_paused(true);
        // The switch is the window's business; the game does not see the key that asked.
        if (drv->window && is_fullscreen_toggle(event)) {
            sdlgl_set_fullscreen(drv, !drv->fullscreen);
            // Alt+Enter is told as the F11 it stands for, which the game binds to nothing: a
            // held Alt learns that it made a chord, and does not dash at its release.
            if (sdl_listener && event.key.keysym.sym != SDLK_F11) {
                SDL_Event switch_key = event;
                switch_key.key.keysym.sym = SDLK_F11;
                switch_key.key.keysym.scancode = SDL_SCANCODE_F11;
                sdl_listener->accept(sdl_listener, &switch_key);
            }
            continue;
        }
        if (sdl_listener)
            sdl_listener->accept(sdl_listener, &event);
        sdl_free_drop_text(&event);
    }
    place_picture(drv);
}

int sdlgl_waits_for_display(KgoDriver *base)
{
    return sdlgl(base)->synced;
}

double sdlgl_refresh_rate(KgoDriver *base)
{
    return sdlgl(base)->refresh_hz;
}

Atom *sdlgl_frame_type(KgoDriver *)
{
    return frame_type_opengl();
}

void *sdlgl_new_frame(KgoDriver *)
{
    return nullptr;
}

}  // namespace

SdlglDriver *SdlglDriver_new(SdlglDriver *memory, int windowed)
{
    SdlglDriver *drv = object_new(memory);
    if (!drv)
        return nullptr;
    KgoDriver_new(drv);
    drv->windowed = windowed ? 1 : 0;
    drv->open = sdlgl_open;
    drv->close = sdlgl_close;
    drv->has_key = sdlgl_no_key;
    drv->read_key = sdlgl_no_key;
    drv->input_listener = sdlgl_input_listener;
    drv->show = sdlgl_show;
    drv->frame_type = sdlgl_frame_type;
    drv->new_frame = sdlgl_new_frame;
    drv->configure_demo = kgo_sdlgl_driver_configure_demo;
    drv->waits_for_display = sdlgl_waits_for_display;
    drv->refresh_rate = sdlgl_refresh_rate;
    return drv;
}

int sdlgl_set_fullscreen(SdlglDriver *drv, bool on)
{
    if (!drv || !drv->window)
        return 0;
    if (on && !drv->fullscreen) {
        // A maximised window comes back maximised; its size then is the desktop's, not one
        // to come back to.
        drv->windowed_maximised = (SDL_GetWindowFlags(drv->window) & SDL_WINDOW_MAXIMIZED) ? 1 : 0;
        if (!drv->windowed_maximised)
            SDL_GetWindowSize(drv->window, &drv->windowed_width, &drv->windowed_height);
    }
    if (SDL_SetWindowFullscreen(drv->window, on ? SDL_WINDOW_FULLSCREEN_DESKTOP : 0) != 0) {
        LOG_WARNING("couldn't %s full screen: %s", on ? "go to" : "leave", SDL_GetError());
        return 0;
    }
    // Without a window manager SDL may take the full screen's size for the window's own.
    if (!on && drv->windowed_maximised)
        SDL_MaximizeWindow(drv->window);
    else if (!on)
        SDL_SetWindowSize(drv->window, drv->windowed_width, drv->windowed_height);
    drv->fullscreen = on ? 1 : 0;
    SDL_ShowCursor(on ? SDL_DISABLE : SDL_ENABLE);
    read_refresh_rate(drv);
    place_picture(drv);
    LOG_INFO("%s, %dx%d pixels.", on ? "full screen" : "window", drv->drawable_width, drv->drawable_height);
    return 1;
}

SdlglDriver *SdlglWindowDriver_new(SdlglDriver *memory)
{
    return SdlglDriver_new(memory, 1);
}

SdlglDriver *SdlglFullscreenDriver_new(SdlglDriver *memory)
{
    return SdlglDriver_new(memory, 0);
}

int kgo_sdlgl_driver_configure_demo(KgoDriver *drv, Demo *demo)
{
    demo->video_setting = 2;
    demo->attach_video_input(demo, drv->input_listener(drv));

    CoreEffect *effect = demo->video_effect;
    if (!effect)
        return 0;
    Atom *type = effect->frame_type(effect);

    if (type == frame_type_argb32()) {
        OpenGLAdapter *adapter = OpenGLAdapter_new(nullptr);
        if (!adapter || !adapter->open(adapter)) {
            LOG_ERROR("couldn't create opengl adapter for video effect.");
            if (adapter)
                object_retire(adapter);
            return 0;
        }
        if (!effect->open(effect)) {
            LOG_ERROR("couldn't create video effect.");
            object_retire(adapter);
            return 0;
        }
        if (!adapter->plug(adapter, effect, 1)) {
            LOG_ERROR("couldn't create opengl adapter for video effect.");
            object_retire(adapter);
            return 0;
        }
        demo->video_effect = adapter;
    } else if (type == frame_type_opengl()) {
        if (!effect->open(effect)) {
            LOG_ERROR("couldn't create video effect.");
            return 0;
        }
    } else {
        LOG_ERROR("video effect has invalid frame type: %s", atom_name(type));
        effect->configure(effect, nullptr);
        return 0;
    }
    demo->video_effect->configure(demo->video_effect, nullptr);
    return 1;
}
