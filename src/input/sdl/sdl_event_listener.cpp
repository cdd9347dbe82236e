// SDL2 events become key, mouse and drop events; keys without a name in the table are
// "char" keys and carry their character.
#include "input/sdl/sdl_event_listener.h"

#include <climits>
#include <cmath>

LOG_DEFINE_CATEGORY(SDL_EVENT_LISTENER);
LOG_DEFAULT_CATEGORY(SDL_EVENT_LISTENER);

namespace {

Atom *make_atom(const char *name)
{
    Dictionary *d = dictionary_instance();
    return d->new_atom(d, name);
}

struct NamedKey {
    SDL_Keycode code;
    const char *name;
};

const NamedKey named_keys[] = {
    {SDLK_BACKSPACE, "backspace"},   {SDLK_TAB, "tab"},
    {SDLK_CLEAR, "clear"},           {SDLK_RETURN, "return"},
    {SDLK_SCROLLLOCK, "scroll-lock"}, {SDLK_SYSREQ, "sys-req"},
    {SDLK_ESCAPE, "escape"},         {SDLK_DELETE, "delete"},
    {SDLK_F1, "f1"},                 {SDLK_F2, "f2"},
    {SDLK_F3, "f3"},                 {SDLK_F4, "f4"},
    {SDLK_F5, "f5"},                 {SDLK_F6, "f6"},
    {SDLK_F7, "f7"},                 {SDLK_F8, "f8"},
    {SDLK_F9, "f9"},                 {SDLK_F10, "f10"},
    {SDLK_F11, "f11"},               {SDLK_F12, "f12"},
    {SDLK_LSHIFT, "left-shift"},     {SDLK_RSHIFT, "right-shift"},
    {SDLK_LCTRL, "left-control"},    {SDLK_RCTRL, "right-control"},
    {SDLK_LGUI, "left-meta"},        {SDLK_RGUI, "right-meta"},
    {SDLK_LALT, "left-alt"},         {SDLK_RALT, "right-alt"},
    {SDLK_HOME, "home"},             {SDLK_LEFT, "left"},
    {SDLK_UP, "up"},                 {SDLK_RIGHT, "right"},
    {SDLK_DOWN, "down"},             {SDLK_PAGEUP, "page-up"},
    {SDLK_PAGEDOWN, "page-down"},    {SDLK_END, "end"},
    // Keys the game binds by default (they were "char" keys before).
    {SDLK_SPACE, "space"},           {SDLK_KP_ENTER, "keypad-enter"},
    {SDLK_MINUS, "minus"},           {SDLK_KP_MINUS, "keypad-minus"},
    {SDLK_PLUS, "plus"},             {SDLK_EQUALS, "equals"},
    {SDLK_KP_PLUS, "keypad-plus"},
};

// Key code -> name atom, and the atom of every key without a name. Built once, by the
// first listener (or the first key_name, whichever comes first), and never freed.
struct KeyNames {
    IntMap table;
    Atom *unnamed;
};

KeyNames &key_names()
{
    static KeyNames names = {};
    static const bool built = [] {
        IntMap_new(&names.table);
        for (const NamedKey &key : named_keys)
            names.table.set(&names.table, uintptr_t(uint32_t(key.code)), make_atom(key.name));
        names.unnamed = make_atom("char");
        return true;
    }();
    (void)built;
    return names;
}

struct TranslationAtoms {
    Atom *down, *up, *lmb, *mmb, *rmb;
};

const TranslationAtoms &translation_atoms()
{
    static const TranslationAtoms atoms{make_atom("down"), make_atom("up"), make_atom("lmb"),
                                        make_atom("mmb"), make_atom("rmb")};
    return atoms;
}

// Hands a built event to the listener's tree and lets it go; an event whose element array
// could not be allocated is dropped (the constructor has already warned).
void dispatch_and_release(SdlEventListener *listener, Event *event)
{
    if (event->elements)
        listener->dispatch(listener, event);
    event_release(event);
    object_retire(event);
}

void key_event_fromSDL_KeyboardEvent(SdlEventListener *listener, const SDL_KeyboardEvent *key)
{
    // SDL2 repeats the key-down of a held key; the system knows one press per key.
    if (key->type == SDL_KEYDOWN && key->repeat)
        return;
    Event event = {};
    KeyEvent_new(&event);
    const TranslationAtoms &atoms = translation_atoms();
    const SDL_Keycode code = key->keysym.sym;
    LOG_TRACE("key event: %c (%x)", int(code & 0xff), unsigned(code));
    if (event.elements) {
        event.elements[1] = event_element_atom(key->type == SDL_KEYDOWN ? atoms.down : atoms.up);
        event.elements[2] = event_element_atom(key_name(&key->keysym));
        event.elements[3] = event_element_integer(key_char(&key->keysym));
    }
    dispatch_and_release(listener, &event);
}

Atom *button_name(unsigned button)
{
    const TranslationAtoms &atoms = translation_atoms();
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

void send_button(SdlEventListener *listener, bool pressed, unsigned button, Atom *name)
{
    const TranslationAtoms &atoms = translation_atoms();
    Event event = {};
    MouseButtonEvent_new(&event);
    if (pressed)
        LOG_AT(log_default_category, LOG_PRIORITY_TRACE, "mouse_event_fromSDL_MouseButtonEvent",
               "button: pressed %u", button);
    else
        LOG_AT(log_default_category, LOG_PRIORITY_TRACE, "mouse_event_fromSDL_MouseButtonEvent",
               "button: released %u", button);
    if (event.elements) {
        event.elements[2] = event_element_atom(pressed ? atoms.down : atoms.up);
        event.elements[3] = event_element_atom(name);
    }
    dispatch_and_release(listener, &event);
}

void mouse_event_fromSDL_MouseButtonEvent(SdlEventListener *listener, const SDL_MouseButtonEvent *button)
{
    send_button(listener, button->type == SDL_MOUSEBUTTONDOWN, button->button, button_name(button->button));
}

// The wheel used to arrive as a press and release of a button without a name (4 up, 5 down,
// 6 left, 7 right), and listeners still see it that way.
void mouse_event_fromSDL_MouseWheelEvent(SdlEventListener *listener, const SDL_MouseWheelEvent *wheel)
{
    // Only the directions matter; comparing, not negating, keeps any amount in range.
    const int flip = wheel->direction == SDL_MOUSEWHEEL_FLIPPED ? -1 : 1;
    const int y = ((wheel->y > 0) - (wheel->y < 0)) * flip;
    const int x = ((wheel->x > 0) - (wheel->x < 0)) * flip;
    unsigned button;
    if (y > 0)
        button = 4;
    else if (y < 0)
        button = 5;
    else if (x < 0)
        button = 6;
    else if (x > 0)
        button = 7;
    else
        return;
    send_button(listener, true, button, nullptr);
    send_button(listener, false, button, nullptr);
}

// Truncated toward zero, kept inside int range for absurd scale factors.
int scaled(int position, double factor)
{
    const double value = std::trunc(double(position) * factor);
    if (!(value >= double(INT_MIN)))  // also catches NaN
        return value > 0 ? INT_MAX : INT_MIN;
    if (value > double(INT_MAX))
        return INT_MAX;
    return int(value);
}

void mouse_event_fromSDL_MouseMotionEvent(SdlEventListener *listener, const SDL_MouseMotionEvent *motion)
{
    Event event = {};
    MouseMoveEvent_new(&event);
    LOG_TRACE("motion position: %d %d", motion->x, motion->y);
    int x = motion->x;
    int y = motion->y;
    if (listener->scaling) {
        x = scaled(x, listener->scale_x);
        y = scaled(y, listener->scale_y);
    }
    if (event.elements) {
        event.elements[2] = event_element_integer(x);
        event.elements[3] = event_element_integer(y);
    }
    dispatch_and_release(listener, &event);
}

// One file per SDL_DROPFILE event; its path lives only for the dispatch.
void drop_event_fromSDL_DropEvent(SdlEventListener *listener, const SDL_DropEvent *drop)
{
    if (!drop->file)
        return;
    LOG_AT(log_default_category, LOG_PRIORITY_TRACE, "event_listener_accept", "%d files dropped.", 1);
    Event event = {};
    DropEvent_new(&event);
    if (event.elements)
        event.elements[2].value = reinterpret_cast<uintptr_t>(drop->file);
    dispatch_and_release(listener, &event);
}

void sdl_event_listener_set_scale(SdlEventListener *listener, double sx, double sy)
{
    listener->scale_x = sx;
    listener->scale_y = sy;
    listener->scaling = 1;
}

}  // namespace

SdlEventListener *SdlEventListener_new(SdlEventListener *memory)
{
    SdlEventListener *listener = object_new(memory);
    if (!listener)
        return nullptr;
    EventListener_new(listener);
    key_names();
    translation_atoms();
    listener->accept = event_listener_accept;
    listener->set_scale = sdl_event_listener_set_scale;
    listener->scaling = 0;
    listener->scale_x = 1.0;
    listener->scale_y = 1.0;
    return listener;
}

Atom *key_name(const SDL_Keysym *keysym)
{
    KeyNames &names = key_names();
    MapLookup found = names.table.get(&names.table, uintptr_t(uint32_t(keysym->sym)));
    return found.found ? static_cast<Atom *>(found.value) : names.unnamed;
}

int key_char(const SDL_Keysym *keysym)
{
    const SDL_Keycode code = keysym->sym;
    return code >= 32 && code <= 126 ? int(code) : 0;
}

void event_listener_accept(SdlEventListener *listener, const SDL_Event *event)
{
    switch (event->type) {
    case SDL_KEYDOWN:
    case SDL_KEYUP:
        key_event_fromSDL_KeyboardEvent(listener, &event->key);
        break;
    case SDL_MOUSEBUTTONDOWN:
    case SDL_MOUSEBUTTONUP:
        mouse_event_fromSDL_MouseButtonEvent(listener, &event->button);
        break;
    case SDL_MOUSEWHEEL:
        mouse_event_fromSDL_MouseWheelEvent(listener, &event->wheel);
        break;
    case SDL_MOUSEMOTION:
        mouse_event_fromSDL_MouseMotionEvent(listener, &event->motion);
        break;
    case SDL_DROPFILE:
        drop_event_fromSDL_DropEvent(listener, &event->drop);
        break;
    default:
        break;
    }
}

void sdl_free_drop_text(SDL_Event *event)
{
    if (event->type == SDL_DROPFILE || event->type == SDL_DROPTEXT) {
        SDL_free(event->drop.file);
        event->drop.file = nullptr;
    }
}

void sdl_discard_queued_drops()
{
    if (!SDL_WasInit(SDL_INIT_EVENTS))
        return;
    SDL_Event drop;
    while (SDL_PeepEvents(&drop, 1, SDL_GETEVENT, SDL_DROPFILE, SDL_DROPCOMPLETE) > 0)
        sdl_free_drop_text(&drop);
}
