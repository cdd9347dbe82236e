// Fuzz target: signature matching. The first line of the input is a signature, the second an
// event; each is built word by word and compiled from text, and every pairing (the system's
// own events included) must match exactly when the element-by-element rule says so.
#include "fuzz_support.h"

#include "input/event.h"
#include "scripting/compile.h"

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <string>
#include <vector>

namespace {

Atom *atom_named(const std::string &name)
{
    Dictionary *d = dictionary_instance();
    if (Atom *known = d->get_atom(d, name.c_str()))
        return known;
    // The dictionary keeps the name pointer for the rest of the run.
    return d->new_atom(d, strdup(name.c_str()));
}

bool parse_integer(const std::string &word, int *number)
{
    if (word.empty())
        return false;
    errno = 0;
    char *end = nullptr;
    const long value = strtol(word.c_str(), &end, 10);
    if (*end != '\0' || errno == ERANGE || value < INT_MIN || value > INT_MAX)
        return false;
    *number = int(value);
    return true;
}

// One element per blank-separated word: a number is an integer, "-" a zeroed element (no
// kind), "$text" a string element pointing into the word list, anything else an atom ("?"
// and "*" included).
std::vector<EventElement> elements_of(const std::vector<std::string> &words)
{
    std::vector<EventElement> elements;
    static Atom *const string_kind = atom_named("string");
    for (const std::string &word : words) {
        int number;
        if (word == "-")
            elements.push_back(EventElement{0, nullptr});
        else if (word[0] == '$')
            elements.push_back(EventElement{uintptr_t(word.c_str() + 1), string_kind});
        else if (parse_integer(word, &number))
            elements.push_back(event_element_integer(number));
        else
            elements.push_back(event_element_atom(atom_named(word)));
    }
    return elements;
}

std::vector<std::string> words_of(const std::string &line)
{
    std::vector<std::string> words;
    size_t at = 0;
    while ((at = line.find_first_not_of(" \t\r", at)) != std::string::npos) {
        const size_t end = std::min(line.find_first_of(" \t\r", at), line.size());
        words.push_back(line.substr(at, end - at));
        at = end;
    }
    return words;
}

void fill(Event *event, const std::vector<EventElement> &elements)
{
    FUZZ_CHECK(event_alloc(event, unsigned(elements.size())));
    for (size_t i = 0; i < elements.size(); ++i)
        event->elements[i] = elements[i];
}

// The rule, element by element: "*" ends in a match, anything else needs an event element
// there, "?" takes any, the rest must agree in kind and value.
bool expected_match(const Event &signature, const Event &event)
{
    const BytecodeKinds &kinds = bytecode_kinds();
    const uintptr_t any_rest = bytecode_word_of_atom(atom_named("*"));
    const uintptr_t any_one = bytecode_word_of_atom(atom_named("?"));
    for (uint32_t i = 0; i < signature.count; ++i) {
        const EventElement &p = signature.elements[i];
        if (p.kind == kinds.atom && p.value == any_rest)
            return true;
        if (i >= event.count)
            return false;
        if (p.kind == kinds.atom && p.value == any_one)
            continue;
        if (p.kind != event.elements[i].kind || p.value != event.elements[i].value)
            return false;
    }
    return true;
}

void check_match(Signature *signature, Event *event)
{
    const int matched = signature->match(signature, event);
    FUZZ_CHECK(matched == 0 || matched == 1);
    FUZZ_CHECK((matched == 1) == expected_match(*signature, *event));
}

// A signature matches any event that holds its own elements, and whatever it matches it
// still matches with one more element at the end.
void check_laws(Signature *signature, Event *event)
{
    Event itself = {};
    Event_new(&itself);
    fill(&itself, std::vector<EventElement>(signature->elements, signature->elements + signature->count));
    FUZZ_CHECK(signature->match(signature, &itself) == 1);
    object_retire(&itself);

    if (signature->match(signature, event)) {
        Event longer = {};
        Event_new(&longer);
        std::vector<EventElement> elements(event->elements, event->elements + event->count);
        elements.push_back(event_element_integer(7));
        fill(&longer, elements);
        FUZZ_CHECK(signature->match(signature, &longer) == 1);
        object_retire(&longer);
    }
}

// The system's events, with their producers' parts filled in from the signature's words so
// that some of them can match.
std::vector<Event *> system_events(const std::vector<EventElement> &hints)
{
    Event *(*const makers[])(Event *) = {KeyEvent_new,         MouseButtonEvent_new,  MouseMoveEvent_new,
                                         DropEvent_new,        MidiNoteOnEvent_new,   MidiNoteOffEvent_new,
                                         MidiControlEvent_new};
    std::vector<Event *> events;
    for (auto make : makers) {
        Event *event = make(nullptr);
        FUZZ_CHECK(event != nullptr);
        for (uint32_t i = 1; i < event->count && i < hints.size(); ++i)
            if (event->elements[i].kind == nullptr)
                event->elements[i] = hints[i];
        events.push_back(event);
    }
    return events;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    fuzz_log_everything();
    const std::vector<std::string> lines = fuzz_lines(fuzz_text(data, size), 2);
    const std::string &signature_text = lines[0];
    const std::string &event_text = lines.size() > 1 ? lines[1] : lines[0];
    const std::vector<std::string> signature_words = words_of(signature_text);
    const std::vector<std::string> event_words = words_of(event_text);
    const std::vector<EventElement> signature_elements = elements_of(signature_words);

    Signature by_words = {};
    Signature_new(&by_words);
    fill(&by_words, signature_elements);
    Signature compiled = {};
    Signature_new(&compiled);
    const int compiled_ok = event_set_from_text(&compiled, signature_text.c_str());
    FUZZ_CHECK(compiled_ok == 0 || compiled_ok == 1);
    FUZZ_CHECK(signature_text.empty() ? compiled_ok == 0 : compiled_ok == 1);

    Event event_by_words = {};
    Event_new(&event_by_words);
    fill(&event_by_words, elements_of(event_words));
    Event event_compiled = {};
    Event_new(&event_compiled);
    event_set_from_text(&event_compiled, event_text.c_str());

    std::vector<Event *> events = system_events(signature_elements);
    events.push_back(&event_by_words);
    events.push_back(&event_compiled);
    for (Signature *signature : {&by_words, &compiled}) {
        for (Event *event : events) {
            check_match(signature, event);
            check_laws(signature, event);
        }
    }

    for (size_t i = 0; i + 2 < events.size(); ++i)
        object_retire(events[i]);
    object_retire(&event_compiled);
    object_retire(&event_by_words);
    object_retire(&compiled);
    object_retire(&by_words);
    return 0;
}
