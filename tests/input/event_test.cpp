// Event records and signatures: the constructors' layouts, element arrays, events from
// compiled text, and matching with "?" and "*".
#include "input/event.h"

#include "scripting/compile.h"
#include "support/log_capture.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

LOG_DEFAULT_CATEGORY(MOBR_DEMOS_SYSTEM_EVENT);

// Lets an allocation the size of 64 GiB fail at once and return null instead of ending the
// test run, so that running out of memory can be shown.
extern "C" const char *__asan_default_options()
{
    // With these options an allocation above 1024 MB returns null instead of aborting, so
    // event_alloc can report the failure.
    return "allocator_may_return_null=1:max_allocation_size_mb=1024";
}

namespace {

Atom *atom(const char *name)
{
    // Gets the atom for a name through the shared dictionary.
    Dictionary *d = dictionary_instance();
    return d->new_atom(d, name);
}

Atom *string_kind()
{
    // The kind atom that render treats as a string, whose word is a pointer to text.
    return atom("string");
}

// One element per entry: an atom's name, "i:<n>" for an integer, "s:<text>" for a string,
// "-" for an untouched (zeroed) element, "k<kind>:<word>" for anything else.
std::vector<std::string> render(const Event &event)
{
    // The zero-kind, zero-word test runs before any kind test, so a zeroed slot prints as "-".
    // String words print as text, or as "(null)" when zero. Any other kind falls to the last
    // branch, which prints the kind's name and the raw word.
    std::vector<std::string> out;
    const BytecodeKinds &kinds = bytecode_kinds();
    for (uint32_t i = 0; i < event.count; ++i) {
        const EventElement &e = event.elements[i];
        if (!e.kind && !e.value)
            out.push_back("-");
        else if (e.kind == kinds.atom)
            out.push_back(atom_name(bytecode_word_atom(e.value)));
        else if (e.kind == kinds.integer)
            out.push_back("i:" + std::to_string(bytecode_word_integer(e.value)));
        else if (e.kind == string_kind())
            out.push_back(std::string("s:") + (e.value ? reinterpret_cast<const char *>(e.value) : "(null)"));
        else
            out.push_back(std::string("k") + atom_name(e.kind) + ":" + std::to_string(e.value));
    }
    return out;
}

using Elements = std::vector<std::string>;

// An event on the stack that gives its array back when the test is done with it, as the
// producers do: event_release, then object_retire.
struct StackEvent {
    // operator-> lets the tests read fields as e->count.
    Event event = {};
    ~StackEvent()
    {
        // Release first gives back the array, then retire ends the record; producers follow the
        // same order.
        event_release(&event);
        object_retire(&event);
    }
    Event *operator->() { return &event; }
};

void key_event(Event *e, const char *state, const char *name, int character)
{
    KeyEvent_new(e);
    // Element 0 is already "key" from the constructor. Elements 1 to 3 are the state, the key name
    // and the character.
    e->elements[1] = event_element_atom(atom(state));
    e->elements[2] = event_element_atom(atom(name));
    e->elements[3] = event_element_integer(character);
}

void mouse_move(Event *e, int x, int y)
{
    // The constructor fills elements 0 and 1 with "mouse move"; x and y go in elements 2 and 3.
    MouseMoveEvent_new(e);
    e->elements[2] = event_element_integer(x);
    e->elements[3] = event_element_integer(y);
}

void mouse_button(Event *e, const char *state, const char *button)
{
    MouseButtonEvent_new(e);
    e->elements[2] = event_element_atom(atom(state));
    // A null button leaves an atom-kind element holding a null atom. The tests below use this as
    // the wheel case.
    e->elements[3] = event_element_atom(button ? atom(button) : nullptr);
}

void drop_event(Event *e, const char *path)
{
    DropEvent_new(e);
    // Only the word is set; the string kind comes from DropEvent_new. The pointer is stored, not
    // the text, so path must outlive the event.
    e->elements[2].value = reinterpret_cast<uintptr_t>(path);
}

// A signature compiled from text, released and retired with the test.
struct TextSignature {
    Signature signature = {};
    explicit TextSignature(const char *text)
    {
        // event_set_from_text fills the signature the same way it fills an event; a text that
        // fails to compile fails the test.
        Signature_new(&signature);
        EXPECT_EQ(event_set_from_text(&signature, text), 1) << text;
    }
    ~TextSignature() { object_retire(&signature); }
    int match(Event *e) { return signature.match(&signature, e); }
};

// Raises the event category to DEBUG while it lives.
struct DebugEventLog {
    DebugEventLog() { log_setThreshold(&MOBR_DEMOS_SYSTEM_EVENT, LOG_PRIORITY_DEBUG); }
    // Restores WARNING, the threshold under which the quiet check sees nothing.
    ~DebugEventLog() { log_setThreshold(&MOBR_DEMOS_SYSTEM_EVENT, LOG_PRIORITY_WARNING); }
};

size_t occurrences(const std::string &text, const std::string &needle)
{
    size_t n = 0;
    // Counts overlapping matches too, because the search resumes one past each find.
    for (size_t at = text.find(needle); at != std::string::npos; at = text.find(needle, at + 1))
        ++n;
    return n;
}

TEST(EventRecord, ConstructorsLayOutTheirLeadingElements)
{
    struct Case {
        const char *name;
        Event *(*make)(Event *);
        Elements expected;
    };
    // Constructors fill their leading family atoms and leave the other elements zeroed. The drop's
    // third slot already has the string kind with a null word. The MIDI slots hold integer zeros.
    const Case cases[] = {
        {"key", KeyEvent_new, {"key", "-", "-", "-"}},
        {"mouse button", MouseButtonEvent_new, {"mouse", "button", "-", "-"}},
        {"mouse move", MouseMoveEvent_new, {"mouse", "move", "-", "-"}},
        {"drop", DropEvent_new, {"drop", "file", "s:(null)"}},
        {"note on", MidiNoteOnEvent_new, {"midi", "channel", "i:0", "noteon", "i:0", "i:0"}},
        {"note off", MidiNoteOffEvent_new, {"midi", "channel", "i:0", "noteoff", "i:0", "i:0"}},
        {"control", MidiControlEvent_new, {"midi", "channel", "i:0", "cc", "i:0", "i:0"}},
    };
    for (const Case &c : cases) {
        StackEvent e;
        // Given a record, each constructor builds in place, returns that same pointer and sets a
        // release hook.
        ASSERT_EQ(c.make(&e.event), &e.event) << c.name;
        EXPECT_EQ(render(e.event), c.expected) << c.name;
        EXPECT_TRUE(e->release) << c.name;
    }
    // Each family's atoms exist once its constructor has run, the unused ones included.
    Dictionary *d = dictionary_instance();
    // Looked up with get_atom after the constructors ran. Names such as "up", "lmb" and "rmb"
    // appear in no layout above.
    for (const char *name : {"up", "down", "lmb", "mmb", "rmb", "move", "button", "file", "string"})
        EXPECT_NE(d->get_atom(d, name), nullptr) << name;
}

TEST(EventRecord, HeapEventsAreFreedByRetiringThem)
{
    // Without event_release first: the release hook gives the array back.
    Event *e = KeyEvent_new(nullptr);
    ASSERT_NE(e, nullptr);
    // A heap key event gets an allocator and its four elements.
    EXPECT_NE(e->allocator, nullptr);
    EXPECT_EQ(e->count, 4u);
    object_retire(e);

    Event *plain = Event_new(nullptr);
    ASSERT_NE(plain, nullptr);
    EXPECT_EQ(plain->count, 0u);
    EXPECT_EQ(plain->elements, nullptr);
    // event_release on an event that has no array still returns 1.
    EXPECT_EQ(event_release(plain), 1);
    object_retire(plain);
}

TEST(EventRecord, AllocReplacesTheArrayWithZeroedElements)
{
    StackEvent e;
    Event_new(&e.event);
    // Each alloc gives zeroed elements. Writing 7 into the first and allocating again shows the
    // new array does not carry it over.
    ASSERT_EQ(event_alloc(&e.event, 2), 1);
    EXPECT_EQ(render(e.event), (Elements{"-", "-"}));
    e->elements[0] = event_element_integer(7);

    // The earlier array is given back (the leak checker would see it otherwise).
    ASSERT_EQ(event_alloc(&e.event, 3), 1);
    EXPECT_EQ(render(e.event), (Elements{"-", "-", "-"}));

    // A count of zero leaves no array at all, so elements is null.
    ASSERT_EQ(event_alloc(&e.event, 0), 1);
    EXPECT_EQ(e->count, 0u);
    EXPECT_EQ(e->elements, nullptr);

    KeyEvent_new(&e.event);  // again, on the live record: a fresh key layout
    EXPECT_EQ(render(e.event), (Elements{"key", "-", "-", "-"}));

    EXPECT_EQ(event_release(&e.event), 1);
    EXPECT_EQ(e->count, 0u);
    EXPECT_EQ(e->elements, nullptr);
    EXPECT_EQ(event_release(&e.event), 1);  // twice is harmless
}

TEST(EventRecord, RunningOutOfMemoryLeavesTheEventAsItWas)
{
#if !defined(__SANITIZE_ADDRESS__)
    GTEST_SKIP() << "needs the sanitizer's allocation limit to fail the allocation";
#else
    StackEvent e;
    // UINT32_MAX elements is beyond the sanitizer's limit, so event_alloc returns 0. The old
    // pointer and contents stay, and the failure is logged.
    key_event(&e.event, "down", "char", 97);
    const EventElement *before = e->elements;
    LogCapture capture;
    EXPECT_EQ(event_alloc(&e.event, UINT32_MAX), 0);
    EXPECT_EQ(e->elements, before);
    EXPECT_EQ(render(e.event), (Elements{"key", "down", "char", "i:97"}));
    EXPECT_TRUE(capture.contains("Not enough memory left!")) << capture.text();
#endif
}

TEST(EventRecord, SetFromTextCopiesValuesAndKindsInOrder)
{
    const BytecodeKinds &kinds = bytecode_kinds();
    StackEvent e;
    Event_new(&e.event);
    // Bare words become atoms, "atom:" names one explicitly, and "integer:" and "float:" give
    // their kinds. Five tokens give five elements.
    ASSERT_EQ(event_set_from_text(&e.event, "key atom:down integer:97 integer:-3 float:0.5"), 1);
    ASSERT_EQ(e->count, 5u);
    // The float element keeps the floating kind, and its word holds the float's bits. render
    // prints it through its last branch, as "kfloat:" followed by that word.
    EXPECT_EQ(render(e.event), (Elements{"key", "down", "i:97", "i:-3", "kfloat:" + std::to_string(bytecode_word_of_float(0.5f))}));
    EXPECT_EQ(e->elements[4].kind, kinds.floating);

    // Compiled integers are the words that producers store.
    EXPECT_EQ(e->elements[2].value, event_element_integer(97).value);
    EXPECT_EQ(e->elements[3].value, event_element_integer(-3).value);

    // Texts that do not compile change nothing.
    for (const char *bad : {static_cast<const char *>(nullptr), ""}) {
        // Null and empty texts return 0, and the count stays 5.
        EXPECT_EQ(event_set_from_text(&e.event, bad), 0);
        EXPECT_EQ(e->count, 5u);
    }

    // A text whose tokens are all unreadable compiles to nothing: no elements.
    EXPECT_EQ(event_set_from_text(&e.event, "volume:5"), 1);
    EXPECT_EQ(e->count, 0u);
}

TEST(EventRecord, SetFromStreamCopiesFirstValueFirst)
{
    BytecodeStream stream = {};
    BytecodeStream_new(&stream);
    // append adds at the end and prepend at the front, so the stream reads first, mouse, 12.
    stream.append_atom(&stream, atom("mouse"));
    stream.append_integer(&stream, 12);
    stream.prepend_atom(&stream, atom("first"));

    StackEvent e;
    Event_new(&e.event);
    ASSERT_EQ(event_set_from_stream(&e.event, &stream), 1);
    EXPECT_EQ(render(e.event), (Elements{"first", "mouse", "i:12"}));
    EXPECT_EQ(stream.count(&stream), 3);  // the stream is left as it was

    // A null stream returns 0 and keeps the three elements. An empty stream returns 1 and empties
    // the event.
    EXPECT_EQ(event_set_from_stream(&e.event, nullptr), 0);
    EXPECT_EQ(e->count, 3u);

    BytecodeStream empty = {};
    BytecodeStream_new(&empty);
    EXPECT_EQ(event_set_from_stream(&e.event, &empty), 1);
    EXPECT_EQ(e->count, 0u);
    object_retire(&empty);
    object_retire(&stream);
}

TEST(Signature, PatternsAgainstTheSystemsEvents)
{
    // Eight events: three keys, a move, a button, a wheel (null button), a drop and an empty event
    // with no elements.
    StackEvent key_down, key_up, key_left, move, button, wheel, drop, empty;
    key_event(&key_down.event, "down", "char", 'a');
    key_event(&key_up.event, "up", "char", 0);
    key_event(&key_left.event, "down", "left", 0);
    mouse_move(&move.event, 10, 20);
    mouse_button(&button.event, "down", "rmb");
    mouse_button(&wheel.event, "up", nullptr);
    drop_event(&drop.event, "/tmp/x.png");
    Event_new(&empty.event);

    struct Event *all[] = {&key_down.event, &key_up.event, &key_left.event, &move.event,
                           &button.event, &wheel.event, &drop.event, &empty.event};
    struct Case {
        const char *signature;
        const char *expected;  // one digit per event of `all`, in its order
    };
    // A signature shorter than the event matches its leading elements. Each "?" needs one element,
    // and "*" takes the rest, even nothing. For example, "? ? ? ?" gives 11111100 because the drop
    // has three elements and the empty event none. "key ? ? integer:97" matches only the first
    // event, whose character 'a' is 97.
    const Case cases[] = {
        {"key ? ? *", "11100000"},
        {"mouse ?", "00011100"},
        {"drop", "00000010"},
        {"key ? ? ? ?", "00000000"},  // the fifth "?" finds no element
        {"key ? ? ? *", "11100000"},  // "*" matches with nothing left
        {"key down", "10100000"},
        {"key ? left", "00100000"},
        {"key ? ? integer:97", "10000000"},
        {"mouse button ? rmb", "00001000"},
        {"*", "11111111"},
        {"?", "11111110"},
        {"? ? ?", "11111110"},
        {"? ? ? ?", "11111100"},
        {"drop * key", "00000010"},  // nothing after "*" is looked at
        {"button", "00000000"},
    };
    for (const Case &c : cases) {
        TextSignature s(c.signature);
        std::string got;
        for (Event *e : all)
            got += s.match(e) ? '1' : '0';
        EXPECT_EQ(got, c.expected) << "[" << c.signature << "]";
    }
}

TEST(Signature, TheGamesKeyFilterBuiltElementByElement)
{
    // Constructed as a key event, then elements 2 to 4 overwritten with "?", "?", "*".
    Signature s = {};
    Signature_new(&s);
    // KeyEvent_new lays out the key elements on the signature but keeps its match method, as the
    // next check shows. The wildcards written in are atoms named "?" and "*".
    KeyEvent_new(&s);
    EXPECT_EQ(s.match, signature_match_event_p);
    s.elements[1] = event_element_atom(atom("?"));
    s.elements[2] = event_element_atom(atom("?"));
    s.elements[3] = event_element_atom(atom("*"));

    for (const char *state : {"down", "up"}) {
        // Any state and key name pass because both positions are "?". The mouse move fails on its
        // first element.
        for (const char *name : {"char", "left", "left-control", "escape", "f12"}) {
            StackEvent e;
            key_event(&e.event, state, name, 'q');
            EXPECT_EQ(s.match(&s, &e.event), 1) << state << " " << name;
        }
    }
    StackEvent move;
    mouse_move(&move.event, 1, 2);
    EXPECT_EQ(s.match(&s, &move.event), 0);
    object_retire(&s);
}

TEST(Signature, ValuesMatchOnlyWithTheirKind)
{
    const BytecodeKinds &kinds = bytecode_kinds();
    struct Case {
        const char *what;
        EventElement element;
        const char *expected;  // results for [integer:1], [?], [*], [one], [integer:0]
    };
    Atom *one = atom("one");
    // Each element is {word, kind}, and a value pattern needs both to be equal. Integer 1 matches
    // integer:1, but float bits 1 and atom-kind word 1 do not. integer:0 matches only integer
    // zero, not a null atom or a null kind with word 0. "?" and "*" take any single element.
    const Case cases[] = {
        {"integer 1", {1, kinds.integer}, "11100"},
        {"float bits 1", {1, kinds.floating}, "01100"},
        {"atom-kind word 1", {1, kinds.atom}, "01100"},
        {"string word 1", {1, string_kind()}, "01100"},
        {"null kind, word 1", {1, nullptr}, "01100"},
        {"null kind, word 0", {0, nullptr}, "01100"},
        {"atom one", {bytecode_word_of_atom(one), kinds.atom}, "01110"},
        {"integer 0", {0, kinds.integer}, "01101"},
        {"null atom", {0, kinds.atom}, "01100"},
    };
    const char *const patterns[] = {"integer:1", "?", "*", "one", "integer:0"};
    for (const Case &c : cases) {
        StackEvent e;
        Event_new(&e.event);
        ASSERT_EQ(event_alloc(&e.event, 1), 1);
        e->elements[0] = c.element;
        std::string got;
        for (const char *pattern : patterns) {
            TextSignature s(pattern);
            got += s.match(&e.event) ? '1' : '0';
        }
        EXPECT_EQ(got, c.expected) << c.what;
    }
}

TEST(Signature, EmptySignatureMatchesEverythingAndSaysSo)
{
    Signature s = {};
    Signature_new(&s);
    // A fresh signature has no elements and the default matcher.
    EXPECT_EQ(s.count, 0u);
    EXPECT_EQ(s.match, signature_match_event_p);

    StackEvent key, nothing;
    key_event(&key.event, "down", "char", 'x');
    Event_new(&nothing.event);
    {
        LogCapture quiet;  // below the default threshold nothing is written
        EXPECT_EQ(s.match(&s, &key.event), 1);
        EXPECT_EQ(quiet.text(), "");
    }
    DebugEventLog debug;
    LogCapture capture;
    // At DEBUG each match writes one record, the empty event included, and the first record is a
    // DEBUG line.
    EXPECT_EQ(s.match(&s, &key.event), 1);
    EXPECT_EQ(s.match(&s, &nothing.event), 1);
    const std::string text = capture.text();
    EXPECT_EQ(occurrences(text, "(signature_match_event_p) empty signature\n"), 2u) << text;
    EXPECT_EQ(text.rfind("DEBUG   ", 0), 0u) << text;
    object_retire(&s);
}

TEST(Signature, HeapSignatureIsFreedByRetiring)
{
    Signature *s = Signature_new(nullptr);
    ASSERT_NE(s, nullptr);
    // "?" in the name position takes "up", so "key down up 0" matches. Retiring the heap signature
    // frees it.
    ASSERT_EQ(event_set_from_text(s, "key down ? integer:0"), 1);
    StackEvent e;
    key_event(&e.event, "down", "up", 0);
    EXPECT_EQ(s->match(s, &e.event), 1);
    object_retire(s);
}

}  // namespace
