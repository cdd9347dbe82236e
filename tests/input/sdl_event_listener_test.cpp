// SDL2 events translated into key, mouse and drop events: the key-name table, characters,
// buttons and the wheel, scaled motion, drops, and the events that make nothing.
#include "input/sdl/sdl_event_listener.h"

#include "support/log_capture.h"

#include <gtest/gtest.h>

#include <climits>
#include <string>
#include <vector>

// The listener's log category; the tracing test raises its threshold to TRACE and then puts it
// back to WARNING, so other tests log nothing.
extern LogCategory SDL_EVENT_LISTENER;

namespace {

using Trace = std::vector<std::string>;

// "key down char 97": atoms by name, integers in decimal, strings as they are, the null
// atom as "<null>".
std::string describe(const Event *event)
{
    // The kind table is fetched once per call, and each element's kind is compared with its
    // entries.
    const BytecodeKinds &kinds = bytecode_kinds();
    std::string out;
    // Elements are joined with single spaces in their order. An atom element whose value is 0
    // prints as "<null>", as an unnamed mouse button does. An element whose kind is named "string"
    // has its value read as a C string. Any other kind prints "?", so that it shows up in a
    // failure message.
    for (uint32_t i = 0; i < event->count; ++i) {
        const EventElement &e = event->elements[i];
        if (i)
            out += ' ';
        if (e.kind == kinds.integer)
            out += std::to_string(bytecode_word_integer(e.value));
        else if (e.kind == kinds.atom)
            out += e.value ? atom_name(bytecode_word_atom(e.value)) : "<null>";
        else if (e.kind && std::string(atom_name(e.kind)) == "string")
            out += reinterpret_cast<const char *>(e.value);
        else
            out += "?";
    }
    return out;
}

// An EventListener with a pointer to the fixture's trace. record casts back to this type, so
// record may only be installed as the dispatch of a Recorder.
struct Recorder : EventListener {
    Trace *trace;
};

void record(EventListener *self, Event *event)
{
    // This cast is valid only because the fixture sets record as the dispatch of its own recorder.
    static_cast<Recorder *>(self)->trace->push_back(describe(event));
}

// An SDL listener whose whole output lands in trace, through a filter that matches
// everything, as the demo record's catch-all does.
class SdlListener : public ::testing::Test {
protected:
    // The chain is built as listener, then filter, then recorder. The filter is a child of the
    // listener and targets the recorder, so each translated event reaches the trace through the
    // filter.
    SdlListener()
    {
        SdlEventListener_new(&listener);
        EventListener_new(&recorder);
        recorder.dispatch = record;
        recorder.trace = &trace;
        EventFilter_new(&everything);
        everything.target = &recorder;
        listener.add_child(&listener, &everything);
    }
    ~SdlListener() override
    {
        // The listener, which holds the filter as a child, is retired first. The filter is retired
        // before the recorder it targets.
        object_retire(&listener);
        object_retire(&everything);
        object_retire(&recorder);
    }

    // The listener's methods are called through its own members, with the listener passed as self.
    void accept(const SDL_Event &event) { listener.accept(&listener, &event); }

    SdlEventListener listener = {};
    Recorder recorder = {};
    EventFilter everything = {};
    Trace trace;
};

// The state follows the type, and the scancode is taken from SDL so that it agrees with sym. A
// nonzero repeat marks a held key's repeats, which the listener turns into nothing.
SDL_Event key(Uint32 type, SDL_Keycode code, Uint8 repeat = 0)
{
    SDL_Event e = {};
    e.key.type = type;
    e.key.state = type == SDL_KEYDOWN ? SDL_PRESSED : SDL_RELEASED;
    e.key.repeat = repeat;
    e.key.keysym.sym = code;
    e.key.keysym.scancode = SDL_GetScancodeFromKey(code);
    return e;
}

SDL_Event button(Uint32 type, Uint8 number)
{
    SDL_Event e = {};
    e.button.type = type;
    e.button.state = type == SDL_MOUSEBUTTONDOWN ? SDL_PRESSED : SDL_RELEASED;
    e.button.button = number;
    return e;
}

// Only the x and y amounts and the direction are set. The flipped case shows that the size and
// sign of the amount do not matter.
SDL_Event wheel(Sint32 x, Sint32 y, Uint32 direction = SDL_MOUSEWHEEL_NORMAL)
{
    SDL_Event e = {};
    e.wheel.type = SDL_MOUSEWHEEL;
    e.wheel.x = x;
    e.wheel.y = y;
    e.wheel.direction = direction;
    return e;
}

SDL_Event motion(Sint32 x, Sint32 y)
{
    SDL_Event e = {};
    e.motion.type = SDL_MOUSEMOTION;
    e.motion.x = x;
    e.motion.y = y;
    return e;
}

// file is stored as given, without a copy, so the caller keeps ownership of the name.
SDL_Event drop(Uint32 type, char *file)
{
    SDL_Event e = {};
    e.drop.type = type;
    e.drop.file = file;
    return e;
}

// Only sym is set, and the scancode stays 0. key_name and key_char are tested on sym alone.
SDL_Keysym keysym(SDL_Keycode code)
{
    SDL_Keysym k = {};
    k.sym = code;
    return k;
}

}  // namespace

TEST(SdlKeyNames, NamedKeysHaveTheirNamesAndEveryOtherKeyIsChar)
{
    struct Case {
        SDL_Keycode code;
        const char *name;
    } cases[] = {
        {SDLK_BACKSPACE, "backspace"}, {SDLK_TAB, "tab"},
        {SDLK_CLEAR, "clear"},         {SDLK_RETURN, "return"},
        {SDLK_SCROLLLOCK, "scroll-lock"}, {SDLK_SYSREQ, "sys-req"},
        {SDLK_ESCAPE, "escape"},       {SDLK_DELETE, "delete"},
        {SDLK_F1, "f1"},               {SDLK_F7, "f7"},
        {SDLK_F12, "f12"},             {SDLK_LSHIFT, "left-shift"},
        {SDLK_RSHIFT, "right-shift"},  {SDLK_LCTRL, "left-control"},
        {SDLK_RCTRL, "right-control"}, {SDLK_LGUI, "left-meta"},
        {SDLK_RGUI, "right-meta"},     {SDLK_LALT, "left-alt"},
        {SDLK_RALT, "right-alt"},      {SDLK_HOME, "home"},
        {SDLK_LEFT, "left"},           {SDLK_UP, "up"},
        {SDLK_RIGHT, "right"},         {SDLK_DOWN, "down"},
        {SDLK_PAGEUP, "page-up"},      {SDLK_PAGEDOWN, "page-down"},
        {SDLK_END, "end"},
        // Named for the game's default bindings.
        {SDLK_SPACE, "space"},         {SDLK_KP_ENTER, "keypad-enter"},
        {SDLK_MINUS, "minus"},         {SDLK_KP_MINUS, "keypad-minus"},
        {SDLK_PLUS, "plus"},           {SDLK_EQUALS, "equals"},
        {SDLK_KP_PLUS, "keypad-plus"},
        // Unnamed: letters, digits, the rest of the keypad, insert, the other lock keys, F13.
        {SDLK_a, "char"},              {SDLK_z, "char"},
        {SDLK_0, "char"},              {SDLK_KP_1, "char"},
        {SDLK_INSERT, "char"},         {SDLK_CAPSLOCK, "char"},
        {SDLK_NUMLOCKCLEAR, "char"},   {SDLK_F13, "char"},
        {SDLK_UNKNOWN, "char"},
    };
    SdlEventListener listener = {};
    SdlEventListener_new(&listener);
    for (const Case &c : cases) {
        SDL_Keysym k = keysym(c.code);
        // key_name returns an atom, which is compared by its name. A failure reports the numeric
        // key code.
        EXPECT_STREQ(atom_name(key_name(&k)), c.name) << "key code " << c.code;
    }
    object_retire(&listener);
}

// Printable codes come back as their own value: 'a' is 97, space 32, '0' 48. DELETE (127), RETURN
// (13) and ESCAPE (27) give 0. LEFT and KP_1 carry SDL's 1 << 30 bit and give 0, and so does the
// negative code -65.
TEST(SdlKeyNames, CharacterIsThePrintableKeyCodeElseZero)
{
    struct Case {
        SDL_Keycode code;
        int character;
    } cases[] = {
        {SDLK_a, 97},     {SDLK_SPACE, 32},  {SDLK_BACKQUOTE, 96}, {'~', 126},
        {SDLK_0, 48},     {SDLK_DELETE, 0},  {SDLK_RETURN, 0},     {SDLK_ESCAPE, 0},
        {SDLK_LEFT, 0},   {SDLK_KP_1, 0},    {SDLK_UNKNOWN, 0},    {-65, 0},
    };
    for (const Case &c : cases) {
        SDL_Keysym k = keysym(c.code);
        EXPECT_EQ(key_char(&k), c.character) << "key code " << c.code;
    }
}

// A key becomes "key <state> <name> <char>", so LEFT is named "left" with character 0. The left,
// middle and right buttons become lmb, mmb and rmb, and X1 becomes the null atom. Any wheel motion
// on either axis becomes one down and up pair with a null button. Zero motion, window and text
// events, and drops without a file produce nothing.
TEST_F(SdlListener, EachSdlEventBecomesItsEvents)
{
    struct Case {
        const char *what;
        SDL_Event event;
        Trace expected;
    } cases[] = {
        {"a down", key(SDL_KEYDOWN, SDLK_a), {"key down char 97"}},
        {"a up", key(SDL_KEYUP, SDLK_a), {"key up char 97"}},
        {"left down", key(SDL_KEYDOWN, SDLK_LEFT), {"key down left 0"}},
        {"left control up", key(SDL_KEYUP, SDLK_LCTRL), {"key up left-control 0"}},
        {"held key repeats", key(SDL_KEYDOWN, SDLK_a, 1), {}},
        {"left button", button(SDL_MOUSEBUTTONDOWN, SDL_BUTTON_LEFT), {"mouse button down lmb"}},
        {"middle button", button(SDL_MOUSEBUTTONUP, SDL_BUTTON_MIDDLE), {"mouse button up mmb"}},
        {"right down", button(SDL_MOUSEBUTTONDOWN, SDL_BUTTON_RIGHT), {"mouse button down rmb"}},
        {"right up", button(SDL_MOUSEBUTTONUP, SDL_BUTTON_RIGHT), {"mouse button up rmb"}},
        {"side button", button(SDL_MOUSEBUTTONDOWN, SDL_BUTTON_X1), {"mouse button down <null>"}},
        {"wheel up", wheel(0, 1), {"mouse button down <null>", "mouse button up <null>"}},
        {"wheel down", wheel(0, -2), {"mouse button down <null>", "mouse button up <null>"}},
        {"wheel sideways", wheel(1, 0), {"mouse button down <null>", "mouse button up <null>"}},
        {"wheel without motion", wheel(0, 0), {}},
        {"flipped wheel, any amount", wheel(0, INT_MIN, SDL_MOUSEWHEEL_FLIPPED),
         {"mouse button down <null>", "mouse button up <null>"}},
        {"motion", motion(101, 50), {"mouse move 101 50"}},
        {"window event", [] {
             SDL_Event e = {};
             e.window.type = SDL_WINDOWEVENT;
             e.window.event = SDL_WINDOWEVENT_FOCUS_GAINED;
             return e;
         }(), {}},
        {"text input", [] {
             SDL_Event e = {};
             e.text.type = SDL_TEXTINPUT;
             e.text.text[0] = 'a';
             return e;
         }(), {}},
        {"drop without a file", drop(SDL_DROPFILE, nullptr), {}},
        {"drop complete", drop(SDL_DROPCOMPLETE, nullptr), {}},
    };
    for (const Case &c : cases) {
        // The trace is cleared before each case, so each expectation holds for that event alone.
        trace.clear();
        accept(c.event);
        EXPECT_EQ(trace, c.expected) << c.what;
    }
}

TEST_F(SdlListener, MotionIsScaledAndTruncatedTowardZeroOnceAScaleIsSet)
{
    // scaling stays 0 until set_scale is called, and set_scale sets it to 1.
    EXPECT_EQ(listener.scaling, 0);
    listener.set_scale(&listener, 0.5, 2.0);
    EXPECT_EQ(listener.scaling, 1);
    // x is scaled by 0.5 and y by 2. (101, 50) gives 50.5, which is cut to 50, and 100. (-3, -3)
    // gives -1.5, which becomes -1 (toward zero, not -2), and -6.
    accept(motion(101, 50));
    accept(motion(-3, -3));
    EXPECT_EQ(trace, (Trace{"mouse move 50 100", "mouse move -1 -6"}));

    // Absurd factors stay inside int range instead of overflowing.
    trace.clear();
    // 2 * 1e300 is clamped to INT_MAX, and 2 * -1e300 to INT_MIN.
    listener.set_scale(&listener, 1e300, -1e300);
    accept(motion(2, 2));
    EXPECT_EQ(trace, (Trace{"mouse move " + std::to_string(INT_MAX) + " " + std::to_string(INT_MIN)}));
}

TEST_F(SdlListener, EachDroppedFileIsOneDropEventAndTheFileNameStaysTheCallers)
{
    // The names are made with SDL_strdup, so the test can free them with SDL_free once the
    // listener has seen them.
    char *first = SDL_strdup("/tmp/first file.png");
    char *second = SDL_strdup("data/map2.png");
    accept(drop(SDL_DROPFILE, first));
    accept(drop(SDL_DROPFILE, second));
    EXPECT_EQ(trace, (Trace{"drop file /tmp/first file.png", "drop file data/map2.png"}));
    // Still readable: accept leaves the names to whoever polled the events.
    EXPECT_STREQ(first, "/tmp/first file.png");
    SDL_free(first);
    SDL_free(second);
}

// The poller frees a drop's text once the event is handled; drops still queued when a window
// driver closes are taken out of the queue and freed, and the other events stay queued.
// LeakSanitizer catches a text that is not freed.
TEST(SdlDropTexts, PolledTextsAreFreedAndQueuedDropsDiscardedLeavingOtherEvents)
{
    // This call is made before SDL_Init on purpose, and it must return quietly.
    sdl_discard_queued_drops();  // before SDL's events are up: nothing to take, no failure
    ASSERT_EQ(SDL_Init(SDL_INIT_EVENTS), 0) << SDL_GetError();

    // Both drop kinds that carry text are checked. sdl_free_drop_text frees the text and sets the
    // pointer to null.
    const Uint32 text_types[] = {SDL_DROPFILE, SDL_DROPTEXT};
    for (Uint32 type : text_types) {
        SDL_Event polled = {};
        polled.drop.type = type;
        polled.drop.file = SDL_strdup("/tmp/polled.png");
        sdl_free_drop_text(&polled);
        EXPECT_EQ(polled.drop.file, nullptr) << type;
    }
    SDL_Event key = {};
    key.key.type = SDL_KEYDOWN;
    key.key.keysym.sym = SDLK_a;
    // A key event shares the union's memory with drop.file. Its sym coming back unchanged shows
    // that non-drop events are left untouched.
    sdl_free_drop_text(&key);
    EXPECT_EQ(key.key.keysym.sym, SDLK_a);

    // The queued text is copied onto the heap, so the queue owns it. BEGIN and COMPLETE carry
    // null. An ASSERT failure inside the lambda returns only from the lambda.
    auto push_drop = [](Uint32 type, const char *text) {
        SDL_Event e = {};
        e.drop.type = type;
        e.drop.file = text ? SDL_strdup(text) : nullptr;
        ASSERT_EQ(SDL_PushEvent(&e), 1) << SDL_GetError();
    };
    auto push_key = [](SDL_Keycode sym) {
        SDL_Event e = {};
        e.key.type = SDL_KEYDOWN;
        e.key.keysym.sym = sym;
        ASSERT_EQ(SDL_PushEvent(&e), 1) << SDL_GetError();
    };
    // Drops are queued between two keys, so the test can show that discarding keeps the other
    // events and their order.
    push_key(SDLK_a);
    push_drop(SDL_DROPBEGIN, nullptr);
    push_drop(SDL_DROPFILE, "/tmp/queued file.png");
    push_drop(SDL_DROPTEXT, "some text");
    push_drop(SDL_DROPCOMPLETE, nullptr);
    push_key(SDLK_b);
    sdl_discard_queued_drops();

    std::vector<SDL_Keycode> left;
    SDL_Event e;
    while (SDL_PollEvent(&e)) {
        // Only the text-bearing drop kinds must be gone. BEGIN and COMPLETE are not checked.
        EXPECT_NE(e.type, Uint32(SDL_DROPFILE));
        EXPECT_NE(e.type, Uint32(SDL_DROPTEXT));
        if (e.type == SDL_KEYDOWN)
            left.push_back(e.key.keysym.sym);
        // Each polled event is freed as the poller frees it, so any drop left in the queue does
        // not leak.
        sdl_free_drop_text(&e);
    }
    EXPECT_EQ(left, (std::vector<SDL_Keycode>{SDLK_a, SDLK_b}));
    // This balances the SDL_Init above and leaves SDL's events down for the next test.
    SDL_QuitSubSystem(SDL_INIT_EVENTS);
}

TEST_F(SdlListener, TranslationsAreTracedWithTheirSdlValues)
{
    // At TRACE each translation is logged. The threshold is restored below, after the capture has
    // ended.
    log_setThreshold(&SDL_EVENT_LISTENER, LOG_PRIORITY_TRACE);
    char *file = SDL_strdup("x.png");
    std::string text;
    {
        LogCapture capture;
        accept(key(SDL_KEYDOWN, SDLK_a));
        accept(key(SDL_KEYDOWN, SDLK_LEFT));
        accept(button(SDL_MOUSEBUTTONDOWN, SDL_BUTTON_RIGHT));
        accept(button(SDL_MOUSEBUTTONUP, SDL_BUTTON_RIGHT));
        accept(wheel(0, -1));
        accept(motion(101, 50));
        accept(drop(SDL_DROPFILE, file));
        // The text is copied out before the capture goes out of scope.
        text = capture.text();
    }
    log_setThreshold(&SDL_EVENT_LISTENER, LOG_PRIORITY_WARNING);
    SDL_free(file);

    // A key logs its sym as a character and in hex: 'a' is 61. Right is button 3. wheel(0, -1) is
    // traced as button 5 pressed, then released.
    const char *expected[] = {
        "(key_event_fromSDL_KeyboardEvent) key event: a (61)\n",
        "(key_event_fromSDL_KeyboardEvent) key event: P (40000050)\n",  // left: scancode 80 | 1 << 30
        "(mouse_event_fromSDL_MouseButtonEvent) button: pressed 3\n",
        "(mouse_event_fromSDL_MouseButtonEvent) button: released 3\n",
        "(mouse_event_fromSDL_MouseButtonEvent) button: pressed 5\n",
        "(mouse_event_fromSDL_MouseButtonEvent) button: released 5\n",
        "(mouse_event_fromSDL_MouseMotionEvent) motion position: 101 50\n",
        "(event_listener_accept) 1 files dropped.\n",
    };
    for (const char *line : expected)
        EXPECT_NE(text.find(line), std::string::npos) << line << "in:\n" << text;
    // The TRACE priority label must appear in the captured output.
    EXPECT_NE(text.find("TRACE  "), std::string::npos) << text;
}
