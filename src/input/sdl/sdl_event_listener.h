// The SDL event listener: turns SDL2 input events into the framework's event records and
// dispatches them into its own listener tree; and the table that names the keys.
#pragma once

#include "input/event_listener.h"

#include <SDL.h>

// One per process in a run (the window driver makes it); tests may make their own.
struct SdlEventListener : EventListener {
    // Translates and dispatches one SDL event; see event_listener_accept.
    void (*accept)(SdlEventListener *self, const SDL_Event *event);
    // Scales later mouse positions by (sx, sy), for a window whose real size differs from
    // the size the picture was made for.
    void (*set_scale)(SdlEventListener *self, double sx, double sy);
    int scaling;  // 0 until set_scale
    double scale_x;
    double scale_y;
};

// An empty listener with accept and set_scale; the key-name table is built by the first
// call. Retiring it frees its list of children, as for any listener.
SdlEventListener *SdlEventListener_new(SdlEventListener *memory);

// The name atom of the key ("left", "f1", "left-control", ...), or "char" for every key
// without a name: letters, digits, space, the keypad, insert, the other lock keys.
Atom *key_name(const SDL_Keysym *keysym);

// The key's character: its key code when that is a printable character (32 to 126, the
// unshifted character on the key), else 0.
int key_char(const SDL_Keysym *keysym);

// Translates by event type and dispatches through the listener's own dispatch:
//   key down / up        [key, down|up, name atom, character]
//   mouse button         [mouse, button, down|up, lmb|mmb|rmb or the null atom]
//   mouse wheel          a button down and a button up whose fourth element is the null atom
//   mouse motion         [mouse, move, x, y], scaled when set_scale was called
//   file drop            [drop, file, path], one event per dropped file
// Key-down events that SDL repeats while a key is held are ignored: a key is pressed once.
// Every other event is ignored. The file name of a drop event is not taken: whoever polled
// the event frees it (SDL_free) once accept returns.
void event_listener_accept(SdlEventListener *listener, const SDL_Event *event);

// Frees the text a polled drop event carries (SDL hands it to whoever polls the event) and
// clears the pointer; any other event is left as it is.
void sdl_free_drop_text(SDL_Event *event);

// Takes the drops still queued out of SDL's queue and frees their texts: SDL discards its
// queue on shutdown without freeing them. Other queued events stay.
void sdl_discard_queued_drops();
