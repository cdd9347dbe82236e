// Event records: element arrays, the constructors of the system's events, and signature
// matching. Atoms are fetched once per event family and then compared by pointer.
#include "input/event.h"

#include "scripting/compile.h"

#include <atomic>
#include <cstdlib>
#include <initializer_list>

LOG_DEFINE_CATEGORY(MOBR_DEMOS_SYSTEM_EVENT);
LOG_DEFAULT_CATEGORY(MOBR_DEMOS_SYSTEM_EVENT);

namespace {

Atom *make_atom(const char *name)
{
    Dictionary *d = dictionary_instance();
    return d->new_atom(d, name);
}

// Each family makes only the atoms its constructor uses, on the family's first use.
struct KeyAtoms {
    Atom *key, *up, *down;
};
const KeyAtoms &key_atoms()
{
    static const KeyAtoms atoms{make_atom("key"), make_atom("up"), make_atom("down")};
    return atoms;
}

struct MouseAtoms {
    Atom *mouse, *move, *button, *up, *down, *lmb, *mmb, *rmb;
};
const MouseAtoms &mouse_atoms()
{
    static const MouseAtoms atoms{make_atom("mouse"), make_atom("move"), make_atom("button"),
                                  make_atom("up"),    make_atom("down"), make_atom("lmb"),
                                  make_atom("mmb"),   make_atom("rmb")};
    return atoms;
}

struct DropAtoms {
    Atom *drop, *file, *string;
};
const DropAtoms &drop_atoms()
{
    static const DropAtoms atoms{make_atom("drop"), make_atom("file"), make_atom("string")};
    return atoms;
}

struct MidiAtoms {
    Atom *midi, *channel, *cc, *noteon, *noteoff;
};
const MidiAtoms &midi_atoms()
{
    static const MidiAtoms atoms{make_atom("midi"), make_atom("channel"), make_atom("cc"),
                                 make_atom("noteon"), make_atom("noteoff")};
    return atoms;
}

// Everything the matcher compares against. Made once, out of the matcher's way: matching
// itself reads one published pointer, so it needs no guard and no saved registers.
struct PatternAtoms {
    Atom *atom_kind;
    uintptr_t any_rest;  // "*"
    uintptr_t any_one;   // "?"
};
std::atomic<const PatternAtoms *> published_pattern_atoms{nullptr};

__attribute__((noinline, cold)) const PatternAtoms *make_pattern_atoms()
{
    static const PatternAtoms atoms{bytecode_kinds().atom, bytecode_word_of_atom(make_atom("*")),
                                    bytecode_word_of_atom(make_atom("?"))};
    published_pattern_atoms.store(&atoms, std::memory_order_release);
    return &atoms;
}

inline const PatternAtoms &pattern_atoms()
{
    const PatternAtoms *atoms = published_pattern_atoms.load(std::memory_order_acquire);
    return __builtin_expect(atoms != nullptr, 1) ? *atoms : *make_pattern_atoms();
}

__attribute__((noinline, cold)) int match_empty_signature()
{
    LOG_AT(log_default_category, LOG_PRIORITY_DEBUG, "signature_match_event_p", "empty signature");
    return 1;
}

int event_release_hook(void *object)
{
    return event_release(static_cast<Event *>(object));
}

// Swaps in a new array; the old one is freed only once the new one exists.
int replace_elements(Event *event, EventElement *elements, unsigned count)
{
    free(event->elements);
    event->elements = elements;
    event->count = count;
    return 1;
}

// A zeroed array of count elements; null for count 0 (nothing to allocate) and, with a
// warning, when memory ran out. failed tells the two apart.
EventElement *new_elements(unsigned count, bool *failed)
{
    *failed = false;
    if (count == 0)
        return nullptr;
    auto elements = static_cast<EventElement *>(calloc(count, sizeof(EventElement)));
    if (!elements) {
        LOG_WARNING("Not enough memory left!");
        *failed = true;
    }
    return elements;
}

// Allocates the event and its array, and stores the leading atoms. The elements after
// them stay zeroed for the producer.
Event *event_with_atoms(Event *memory, unsigned count, std::initializer_list<Atom *> leading)
{
    Event *event = Event_new(memory);
    if (!event)
        return nullptr;
    if (!event_alloc(event, count))
        return event;
    unsigned i = 0;
    for (Atom *atom : leading)
        event->elements[i++] = event_element_atom(atom);
    return event;
}

Event *midi_event(Event *memory, Atom *message)
{
    const MidiAtoms &a = midi_atoms();
    Event *event = event_with_atoms(memory, 6, {a.midi, a.channel});
    if (event && event->elements) {
        event->elements[2] = event_element_integer(0);
        event->elements[3] = event_element_atom(message);
        event->elements[4] = event_element_integer(0);
        event->elements[5] = event_element_integer(0);
    }
    return event;
}

}  // namespace

Event *Event_new(Event *memory)
{
    Event *event = object_new(memory);
    if (!event)
        return nullptr;
    event->release = event_release_hook;
    return event;
}

int event_alloc(Event *event, unsigned count)
{
    bool failed;
    EventElement *elements = new_elements(count, &failed);
    if (failed)
        return 0;
    return replace_elements(event, elements, count);
}

int event_set_from_stream(Event *event, BytecodeStream *stream)
{
    if (!stream)
        return 0;
    const int count = stream->count(stream);
    bool failed;
    EventElement *elements = new_elements(unsigned(count), &failed);
    if (failed)
        return 0;
    if (count > 0) {
        // Walk the ring directly: the iterator would allocate a copy of every value.
        const BytecodeNode *node = stream->tail->next;
        for (int i = 0; i < count; ++i, node = node->next)
            elements[i] = EventElement{node->value, node->kind};
    }
    return replace_elements(event, elements, unsigned(count));
}

int event_set_from_text(Event *event, const char *text)
{
    if (!text)
        return 0;
    BytecodeStream stream = {};
    BytecodeStream_new(&stream);
    const int result = compile(text, &stream) ? event_set_from_stream(event, &stream) : 0;
    object_retire(&stream);
    return result;
}

int event_release(Event *event)
{
    free(event->elements);
    event->elements = nullptr;
    event->count = 0;
    return 1;
}

Event *KeyEvent_new(Event *memory)
{
    return event_with_atoms(memory, 4, {key_atoms().key});
}

Event *MouseButtonEvent_new(Event *memory)
{
    const MouseAtoms &a = mouse_atoms();
    return event_with_atoms(memory, 4, {a.mouse, a.button});
}

Event *MouseMoveEvent_new(Event *memory)
{
    const MouseAtoms &a = mouse_atoms();
    return event_with_atoms(memory, 4, {a.mouse, a.move});
}

Event *DropEvent_new(Event *memory)
{
    const DropAtoms &a = drop_atoms();
    Event *event = event_with_atoms(memory, 3, {a.drop, a.file});
    if (event && event->elements)
        event->elements[2].kind = a.string;
    return event;
}

Event *MidiNoteOnEvent_new(Event *memory)
{
    return midi_event(memory, midi_atoms().noteon);
}

Event *MidiNoteOffEvent_new(Event *memory)
{
    return midi_event(memory, midi_atoms().noteoff);
}

Event *MidiControlEvent_new(Event *memory)
{
    return midi_event(memory, midi_atoms().cc);
}

Signature *Signature_new(Signature *memory)
{
    Signature *signature = object_new(memory);
    if (!signature)
        return nullptr;
    Event_new(signature);
    pattern_atoms();
    signature->match = signature_match_event_p;
    return signature;
}

int signature_match_event_p(Signature *signature, Event *event)
{
    const uint32_t count = signature->count;
    if (count == 0)
        return match_empty_signature();
    const PatternAtoms &patterns = pattern_atoms();
    const EventElement *pattern = signature->elements;
    const EventElement *elements = event->elements;
    const uint32_t available = event->count;
    for (uint32_t i = 0; i < count; ++i) {
        const EventElement &p = pattern[i];
        const bool is_atom = p.kind == patterns.atom_kind;
        if (is_atom && p.value == patterns.any_rest)
            return 1;
        if (i >= available)
            return 0;
        if (is_atom && p.value == patterns.any_one)
            continue;
        if (p.kind != elements[i].kind || p.value != elements[i].value)
            return 0;
    }
    return 1;
}
