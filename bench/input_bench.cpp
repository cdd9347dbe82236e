// Signature matching against hand-written tests: a key-down event [key, down, char, 97]
// matched with the game's key filter [key ? ? *].
#include "ratio.h"

#include "input/event.h"

namespace {

Atom *atom(const char *name)
{
    Dictionary *d = dictionary_instance();
    return d->new_atom(d, name);
}

// The event and the filter's signature, built as their producers build them.
struct KeyMatch {
    Event event = {};
    Signature signature = {};

    KeyMatch()
    {
        KeyEvent_new(&event);
        event.elements[1] = event_element_atom(atom("down"));
        event.elements[2] = event_element_atom(atom("char"));
        event.elements[3] = event_element_integer(97);

        Signature_new(&signature);
        KeyEvent_new(&signature);
        signature.elements[1] = event_element_atom(atom("?"));
        signature.elements[2] = event_element_atom(atom("?"));
        signature.elements[3] = event_element_atom(atom("*"));
    }
    ~KeyMatch()
    {
        object_retire(&event);
        object_retire(&signature);
    }
};

void key_filter_match_subject(benchmark::State &state)
{
    KeyMatch m;
    Event *event = &m.event;
    Signature *signature = &m.signature;
    for (auto _ : state) {
        benchmark::DoNotOptimize(event);
        benchmark::DoNotOptimize(signature);
        int matched = signature_match_event_p(signature, event);
        benchmark::DoNotOptimize(matched);
    }
    if (!signature_match_event_p(signature, event))
        state.SkipWithError("the key filter did not match");
}

// What a programmer would write inline for [key ? ? *]: the first element is the atom
// "key", and the two elements the "?" stand for are there.
void key_filter_match_baseline(benchmark::State &state)
{
    KeyMatch m;
    Event *event = &m.event;
    Signature *signature = &m.signature;
    Atom *atom_kind = bytecode_kinds().atom;
    const uintptr_t key = bytecode_word_of_atom(atom("key"));
    for (auto _ : state) {
        benchmark::DoNotOptimize(event);
        benchmark::DoNotOptimize(signature);
        int matched = event->count >= 1 && event->elements[0].kind == atom_kind &&
                      event->elements[0].value == key && event->count >= 3;
        benchmark::DoNotOptimize(matched);
    }
}

}  // namespace

BENCHMARK(key_filter_match_subject)->Name("key_filter_match/subject");
BENCHMARK(key_filter_match_baseline)->Name("key_filter_match/baseline");
// No goal: a few nanoseconds a key press are no cost worth a design change; the ratio is
// printed to show the matcher's figure.
