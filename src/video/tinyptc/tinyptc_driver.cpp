// The "tinyptc" video driver: pixel frames blitted to an SDL2 window surface, the window's
// event pump (focus; Escape and quit ask the run to stop) and the translation of its events.
#include "video/tinyptc/tinyptc_driver.h"

#include "host/effect.h"
#include "host/stop_request.h"
#include "input/sdl/sdl_event_listener.h"

#include <SDL.h>

#include <climits>
#include <cstdint>
#include <cstdlib>
#include <thread>

LOG_DEFINE_CATEGORY(TINYPTC);
LOG_DEFINE_SUBCATEGORY(EVENTS, TINYPTC);
LOG_DEFAULT_CATEGORY(TINYPTC);

// The translators log under EVENTS with their own names.
#define EVENT_TRACE(...) LOG_AT(&EVENTS, LOG_PRIORITY_TRACE, __func__, __VA_ARGS__)

namespace {

// Made by the first input_listener call, shared by every driver and never retired: the
// demo record keeps pointing at the listener it attached.
Win32EventListener *window_listener;
// Cleared while the window has lost the focus; show then draws nothing.
int active = 1;

TinyptcDriver *tinyptc(KgoDriver *drv)
{
    return static_cast<TinyptcDriver *>(drv);
}

Atom *make_atom(const char *name)
{
    Dictionary *d = dictionary_instance();
    return d->new_atom(d, name);
}

struct EventAtoms {
    Atom *down, *up, *lmb, *mmb, *rmb;
};

const EventAtoms &event_atoms()
{
    static const EventAtoms atoms{make_atom("down"), make_atom("up"), make_atom("lmb"),
                                  make_atom("mmb"), make_atom("rmb")};
    return atoms;
}

// The producer's half of an event's life: dispatch, then release and retire.
void dispatch_event(Win32EventListener *listener, Event *event)
{
    listener->dispatch(listener, event);
    event_release(event);
    object_retire(event);
}

void key_event_fromWIN32_KeyMessage(Win32EventListener *listener, const SDL_KeyboardEvent *key)
{
    const EventAtoms &atoms = event_atoms();
    Event event = {};
    KeyEvent_new(&event);
    if (event.elements) {
        const unsigned code = unsigned(key->keysym.sym);
        event.elements[1] = event_element_atom(key->type == SDL_KEYDOWN ? atoms.down : atoms.up);
        EVENT_TRACE("key event: %c (%x)", int(code & 0xFF), code);
        event.elements[2] = event_element_integer(int(code & 0xFF));
        dispatch_event(listener, &event);
    } else {
        object_retire(&event);
    }
}

Atom *button_atom(Uint8 button)
{
    const EventAtoms &atoms = event_atoms();
    switch (button) {
    case SDL_BUTTON_LEFT:
        return atoms.lmb;
    case SDL_BUTTON_MIDDLE:
        return atoms.mmb;
    case SDL_BUTTON_RIGHT:
        return atoms.rmb;
    default:
        return nullptr;
    }
}

void mouse_event_fromWIN32_MouseButtonMessage(Win32EventListener *listener,
                                              const SDL_MouseButtonEvent *press)
{
    const EventAtoms &atoms = event_atoms();
    Event event = {};
    MouseButtonEvent_new(&event);
    if (event.elements) {
        Atom *state = press->type == SDL_MOUSEBUTTONDOWN ? atoms.down : atoms.up;
        Atom *button = button_atom(press->button);
        event.elements[2] = event_element_atom(state);
        event.elements[3] = event_element_atom(button);
        EVENT_TRACE("%s %s", atom_name(button), atom_name(state));
        dispatch_event(listener, &event);
    } else {
        object_retire(&event);
    }
}

void mouse_event_fromWIN32_MouseMoveMessage(Win32EventListener *listener,
                                            const SDL_MouseMotionEvent *motion)
{
    // Positions travel as 16-bit words, as the window messages packed them.
    const int x = int16_t(uint16_t(motion->x));
    const int y = int16_t(uint16_t(motion->y));
    Event event = {};
    MouseMoveEvent_new(&event);
    if (event.elements) {
        EVENT_TRACE("motion position: %d %d", x, y);
        event.elements[2] = event_element_integer(x);
        event.elements[3] = event_element_integer(y);
        dispatch_event(listener, &event);
    } else {
        object_retire(&event);
    }
}

// SDL reports one file per event, so every drop notice counts one file.
void drop_event_fromSDL_DropEvent(Win32EventListener *listener, const SDL_DropEvent *drop)
{
    if (!drop->file)
        return;
    const int files = 1;
    LOG_AT(&EVENTS, LOG_PRIORITY_TRACE, "event_listener_accept", "%d files dropped.", files);
    Event event = {};
    DropEvent_new(&event);
    if (event.elements) {
        event.elements[2].value = reinterpret_cast<uintptr_t>(drop->file);
        dispatch_event(listener, &event);
    } else {
        object_retire(&event);
    }
}

// The window procedure: the listener sees every event first; then focus changes are
// noted. Returns true when the event asks the run to end.
bool window_procedure(TinyptcDriver *drv, const SDL_Event *event)
{
    if (window_listener)
        window_listener->translate(window_listener, event);

    switch (event->type) {
    case SDL_WINDOWEVENT:
        if (event->window.windowID != SDL_GetWindowID(drv->window))
            return false;
        if (event->window.event == SDL_WINDOWEVENT_FOCUS_GAINED)
            active = 1;
        else if (event->window.event == SDL_WINDOWEVENT_FOCUS_LOST)
            active = 0;
        return event->window.event == SDL_WINDOWEVENT_CLOSE;
    case SDL_KEYDOWN:
        return event->key.keysym.sym == SDLK_ESCAPE;
    case SDL_QUIT:
        return true;
    default:
        return false;
    }
}

// Bytes of a frame; false for a size that is not positive or that a row pitch (an int)
// or the address range cannot hold.
bool frame_bytes(int width, int height, size_t *bytes)
{
    if (width <= 0 || height <= 0 || width > INT_MAX / 4)
        return false;
    return !__builtin_mul_overflow(size_t(width), size_t(height), bytes) &&
           !__builtin_mul_overflow(*bytes, sizeof(uint32_t), bytes);
}

// SDL falls back to its offscreen driver when there is no display, and a window nobody
// can see must not pass for an open one. Asking for a driver by name is deliberate.
bool display_available()
{
    const char *requested = getenv("SDL_VIDEODRIVER");
    const char *x11 = getenv("DISPLAY");
    const char *wayland = getenv("WAYLAND_DISPLAY");
    return (requested && *requested) || (x11 && *x11) || (wayland && *wayland);
}

// Full screen at exactly the frame's size, else a window of that size. A full screen that
// came in another mode counts as refused, since the frames would not fill it.
SDL_Window *create_window(const char *title, int width, int height)
{
    SDL_Window *window = SDL_CreateWindow(title, SDL_WINDOWPOS_UNDEFINED, SDL_WINDOWPOS_UNDEFINED,
                                          width, height, SDL_WINDOW_FULLSCREEN);
    if (window) {
        int w = 0, h = 0;
        SDL_GetWindowSize(window, &w, &h);
        if (w == width && h == height)
            return window;
        LOG_WARNING("full screen came at %dx%d instead of %dx%d; opening a window", w, h, width,
                    height);
        SDL_DestroyWindow(window);
    } else {
        LOG_WARNING("full screen %dx%d refused: %s; opening a window", width, height,
                    SDL_GetError());
    }
    return SDL_CreateWindow(title, SDL_WINDOWPOS_UNDEFINED, SDL_WINDOWPOS_UNDEFINED, width,
                            height, 0);
}

int tinyptc_driver_close(KgoDriver *base)
{
    TinyptcDriver *drv = tinyptc(base);
    if (!drv->window)
        return 1;
    // The window is the only drop target, so its pending drops go with it.
    sdl_discard_queued_drops();
    SDL_ShowCursor(SDL_ENABLE);
    SDL_EnableScreenSaver();
    SDL_DestroyWindow(drv->window);
    drv->window = nullptr;
    SDL_QuitSubSystem(SDL_INIT_VIDEO);
    return 1;
}

int tinyptc_driver_open(KgoDriver *base, const char *title, int width, int height)
{
    TinyptcDriver *drv = tinyptc(base);
    tinyptc_driver_close(drv);  // opening again replaces the window

    size_t bytes = 0;
    if (!frame_bytes(width, height, &bytes)) {
        LOG_ERROR("invalid frame size %dx%d", width, height);
        return 0;
    }
    drv->width = width;
    drv->height = height;

    if (!display_available()) {
        LOG_ERROR("no display to open a window on: DISPLAY and WAYLAND_DISPLAY are unset and "
                  "SDL_VIDEODRIVER names no driver");
        return 0;
    }
    // The window surface is a plain framebuffer, not a texture SDL would draw through
    // OpenGL; SDL_FRAMEBUFFER_ACCELERATION in the environment still decides otherwise.
    SDL_SetHintWithPriority(SDL_HINT_FRAMEBUFFER_ACCELERATION, "0", SDL_HINT_DEFAULT);
    if (SDL_InitSubSystem(SDL_INIT_VIDEO) != 0) {
        LOG_ERROR("couldn't start SDL video: %s", SDL_GetError());
        return 0;
    }
    SDL_Window *window = create_window(title ? title : "", width, height);
    if (!window) {
        LOG_ERROR("couldn't create a %dx%d window: %s", width, height, SDL_GetError());
        SDL_QuitSubSystem(SDL_INIT_VIDEO);
        return 0;
    }
    if (!SDL_GetWindowSurface(window)) {
        LOG_ERROR("the window has no surface to draw into: %s", SDL_GetError());
        SDL_DestroyWindow(window);
        SDL_QuitSubSystem(SDL_INIT_VIDEO);
        return 0;
    }
    drv->window = window;
    active = 1;
    SDL_ShowCursor(SDL_DISABLE);
    SDL_DisableScreenSaver();
    SDL_EventState(SDL_DROPFILE, SDL_ENABLE);
    return 1;
}

int tinyptc_driver_has_key(KgoDriver *)
{
    return 0;
}

int tinyptc_driver_read_key(KgoDriver *)
{
    return -1;
}

EventListener *tinyptc_driver_input_listener(KgoDriver *)
{
    if (!window_listener) {
        window_listener = Win32EventListener_new(nullptr);
        if (!window_listener)
            LOG_ERROR("couldn't create the window listener");
    }
    return window_listener;
}

void tinyptc_driver_show(KgoDriver *drv, void *frame, int flag)
{
    tinyptc_show(drv, frame, flag);
}

Atom *tinyptc_driver_frame_type(KgoDriver *)
{
    return frame_type_argb32();
}

void *tinyptc_driver_new_frame(KgoDriver *base)
{
    TinyptcDriver *drv = tinyptc(base);
    size_t bytes = 0;
    if (!frame_bytes(drv->width, drv->height, &bytes)) {
        LOG_ERROR("no frame size yet: the driver was never opened");
        return nullptr;
    }
    void *frame = malloc(bytes);
    if (!frame)
        LOG_ERROR("couldn't allocate a %dx%d frame", drv->width, drv->height);
    return frame;
}

int tinyptc_driver_release(void *object)
{
    return tinyptc_driver_close(static_cast<TinyptcDriver *>(object));
}

}  // namespace

void win32_event_listener_translate(Win32EventListener *listener, const SDL_Event *event)
{
    switch (event->type) {
    case SDL_KEYDOWN:
    case SDL_KEYUP:
        key_event_fromWIN32_KeyMessage(listener, &event->key);
        break;
    case SDL_MOUSEBUTTONDOWN:
    case SDL_MOUSEBUTTONUP:
        mouse_event_fromWIN32_MouseButtonMessage(listener, &event->button);
        break;
    case SDL_MOUSEMOTION:
        mouse_event_fromWIN32_MouseMoveMessage(listener, &event->motion);
        break;
    case SDL_DROPFILE:
        drop_event_fromSDL_DropEvent(listener, &event->drop);
        break;
    default:
        break;
    }
}

Win32EventListener *Win32EventListener_new(Win32EventListener *memory)
{
    Win32EventListener *listener = object_new(memory);
    if (!listener)
        return nullptr;
    EventListener_new(listener);
    listener->translate = win32_event_listener_translate;
    return listener;
}

int tinyptc_show(KgoDriver *base, void *frame, int)
{
    TinyptcDriver *drv = tinyptc(base);
    if (!drv->window) {
        LOG_ERROR("no window to show the frame in: the driver is not open");
        return 0;
    }

    SDL_Event event;
    // A listener may close the driver while it handles an event; the pump stops there.
    while (drv->window && SDL_PollEvent(&event)) {
        const bool ending = window_procedure(drv, &event);
        sdl_free_drop_text(&event);
        // The run ends through its own shutdown, which closes the effects, finishes the
        // files and closes this driver; the events after this one are not the run's.
        if (ending) {
            run_request_stop();
            return 1;
        }
    }
    if (!drv->window)
        return 0;
    if (!active) {
        SDL_Delay(1);
        return 1;
    }
    if (!frame) {
        LOG_ERROR("no frame to show");
        return 0;
    }

    SDL_Surface *screen = SDL_GetWindowSurface(drv->window);
    if (!screen) {
        LOG_ERROR("couldn't get the window surface: %s", SDL_GetError());
        return 0;
    }
    // The frame's own memory, read as 0x00RRGGBB: the alpha byte is not shown.
    SDL_Surface *picture = SDL_CreateRGBSurfaceFrom(frame, drv->width, drv->height, 32,
                                                    drv->width * 4, 0x00FF0000, 0x0000FF00,
                                                    0x000000FF, 0);
    if (!picture) {
        LOG_ERROR("couldn't wrap the frame: %s", SDL_GetError());
        return 0;
    }
    const int blitted = SDL_BlitSurface(picture, nullptr, screen, nullptr);
    SDL_FreeSurface(picture);
    if (blitted != 0) {
        LOG_ERROR("couldn't copy the frame to the window: %s", SDL_GetError());
        return 0;
    }
    if (SDL_UpdateWindowSurface(drv->window) != 0) {
        LOG_ERROR("couldn't present the frame: %s", SDL_GetError());
        return 0;
    }
    std::this_thread::yield();
    return 1;
}

TinyptcDriver *TinyptcDriver_new(TinyptcDriver *memory)
{
    TinyptcDriver *drv = object_new(memory);
    if (!drv)
        return nullptr;
    KgoDriver_new(drv);
    drv->width = 0;
    drv->height = 0;
    drv->window = nullptr;

    drv->open = tinyptc_driver_open;
    drv->close = tinyptc_driver_close;
    drv->has_key = tinyptc_driver_has_key;
    drv->read_key = tinyptc_driver_read_key;
    drv->input_listener = tinyptc_driver_input_listener;
    drv->show = tinyptc_driver_show;
    drv->frame_type = tinyptc_driver_frame_type;
    drv->new_frame = tinyptc_driver_new_frame;
    drv->release = tinyptc_driver_release;
    return drv;
}
