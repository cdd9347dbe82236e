// Input event records (short arrays of typed values) and the signatures that match them,
// with "?" standing for any one value and "*" for everything from its position on.
#pragma once

#include "core/memory.h"
#include "scripting/bytecode_stream.h"

#include <cstdint>

// One typed value. The word holds an Atom * (kind "atom"), a signed 32-bit integer (kind
// "integer", stored as bytecode streams store it) or a char * (kind "string"). Kinds and
// atom values compare by pointer; a zeroed element has value 0 and a null kind.
struct EventElement {
    uintptr_t value;
    Atom *kind;
};

// The element array comes from calloc and goes back with free (event_release, or the
// release hook that object_retire runs). A drop event's path string is not owned.
struct Event : ObjectHeader {
    EventElement *elements;  // null when count is 0
    uint32_t count;
};

struct Signature : Event {
    int (*match)(Signature *self, Event *event);  // signature_match_event_p
};

// An event with no elements. Retiring it (object_retire) also frees its element array.
Event *Event_new(Event *memory);

// Gives the event a fresh array of count zeroed elements, freeing the one it had. 1 on
// success; 0 when memory ran out, the event left as it was.
int event_alloc(Event *event, unsigned count);

// One element per stream value, in stream order, each with the value's word and kind.
// 1 on success; 0 for a null stream or when memory ran out (event unchanged).
int event_set_from_stream(Event *event, BytecodeStream *stream);

// Compiles text ("key ? down integer:97") and copies its values as above. 0 when the text
// is null or has no characters, or memory ran out (event unchanged). Tokens the compiler
// cannot read are left out, so a text of such tokens leaves the event without elements.
int event_set_from_text(Event *event, const char *text);

// Frees the element array and leaves the event empty; returns 1. Producers call it after
// the dispatch and then retire the event.
int event_release(Event *event);

// The system's events. Each constructor makes the atoms its kind of event uses and fills
// the leading elements; the producer fills the rest. When the element array cannot be
// allocated the event is returned without elements. Null only when memory was null and
// the object itself could not be allocated.
Event *KeyEvent_new(Event *memory);          // [key, -, -, -]
Event *MouseButtonEvent_new(Event *memory);  // [mouse, button, -, -]
Event *MouseMoveEvent_new(Event *memory);    // [mouse, move, -, -]
Event *DropEvent_new(Event *memory);         // [drop, file, <string>]
Event *MidiNoteOnEvent_new(Event *memory);   // [midi, channel, 0, noteon, 0, 0]
Event *MidiNoteOffEvent_new(Event *memory);  // [midi, channel, 0, noteoff, 0, 0]
Event *MidiControlEvent_new(Event *memory);  // [midi, channel, 0, cc, 0, 0]

// An empty signature (it matches every event) with its match slot set.
Signature *Signature_new(Signature *memory);

// 1 when the signature matches the event: element by element, "?" needs an element to be
// there, "*" ends the match successfully, anything else must equal the event's element in
// kind and value. A signature matches any event that begins with what it asks for.
int signature_match_event_p(Signature *signature, Event *event);

// Elements as producers and signature builders write them.
inline EventElement event_element_atom(const Atom *atom)
{
    return EventElement{bytecode_word_of_atom(atom), bytecode_kinds().atom};
}

inline EventElement event_element_integer(int number)
{
    return EventElement{bytecode_word_of_integer(number), bytecode_kinds().integer};
}
