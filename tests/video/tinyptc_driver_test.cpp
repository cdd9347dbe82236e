// The "tinyptc" pixel window: opening and refusing to open, frames reaching the window the
// right way up, focus, the translation of SDL events, and the ways the window ends the
// process. Windows open on SDL's offscreen driver, so no display is needed.
#include "video/tinyptc/tinyptc_driver.h"

#include "host/effect.h"
#include "host/stop_request.h"

#include "support/log_capture.h"

#include <SDL.h>
#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

// The translation table raises this category to TRACE so each case logs its line, then sets it
// back to WARNING so the tests after it log nothing at trace level.
extern LogCategory EVENTS;

namespace {

// same_element compares atom pointers, so the expected elements below only match if a name gives
// the same atom from the shared dictionary each time it is asked.
Atom *atom(const char *name)
{
    Dictionary *d = dictionary_instance();
    return d->new_atom(d, name);
}

// A null name gives an element holding a null atom, which is how the table spells the side button
// that has no name.
EventElement atom_element(const char *name)
{
    return event_element_atom(name ? atom(name) : nullptr);
}

EventElement integer_element(int n)
{
    return event_element_integer(n);
}

// Kind 0 with a null value. describe prints it as "<empty>", and each key event carries it as its
// fourth element.
const EventElement empty_element = {0, nullptr};

// What a dispatched event held, kept past its dispatch: drop paths are copied.
struct Recorded {
    // Elements are copied by value, so atom pointers and integer words stay comparable after the
    // event itself is gone.
    std::vector<EventElement> elements;
    // Empty unless the event had three elements and a non-null third value.
    std::string path;
};

// record_event is a plain function pointer and cannot carry state, so it writes here. Each
// Recording clears this on construction and on destruction, so every case starts from nothing.
std::vector<Recorded> recorded;

// Any three-element event is treated as a drop. Its third element must not be an atom: the path
// has to arrive as a string pointer, which is copied here while the dispatch is still running.
void record_event(EventListener *, Event *event)
{
    Recorded r;
    r.elements.assign(event->elements, event->elements + event->count);
    if (event->count == 3 && r.elements[2].kind == bytecode_kinds().atom)
        ADD_FAILURE() << "a drop path must not be an atom";
    if (event->count == 3 && r.elements[2].value)
        r.path = reinterpret_cast<const char *>(r.elements[2].value);
    recorded.push_back(r);
}

// Every event the window listener dispatches lands in `recorded`, through a filter that
// matches everything: what the demo record's catch-all does in a run.
struct Recording {
    // Builds the chain source → filter "*" → sink, with the sink's dispatch set to record_event.
    // The filter is attached to the source last, once everything it points at is ready.
    explicit Recording(EventListener *source) : source(source)
    {
        recorded.clear();
        EventListener_new(&sink);
        sink.dispatch = record_event;
        EventFilter_new(&filter);
        filter.set_signature(&filter, "*");
        filter.target = &sink;
        source->add_child(source, &filter);
    }
    // The filter is detached from the source before it and the sink are retired.
    ~Recording()
    {
        source->remove_child(source, &filter);
        object_retire(&filter);
        object_retire(&sink);
        recorded.clear();
    }
    EventListener *source;
    // filter.target points at this object's own sink, so a Recording must stay where it was built.
    EventListener sink = {};
    EventFilter filter = {};
};

// Both the kind and the raw value word must match. For atoms that is the pointer, for integers the
// encoded word, and for a drop path the address of the string itself.
bool same_element(const EventElement &a, const EventElement &b)
{
    return a.value == b.value && a.kind == b.kind;
}

// Only used in failure messages. Atoms print by name and integers are decoded. Any other nonzero
// kind prints as "other", and kind 0 prints as "<empty>".
std::string describe(const EventElement &e)
{
    if (e.kind == bytecode_kinds().atom)
        return atom_name(reinterpret_cast<const Atom *>(e.value));
    if (e.kind == bytecode_kinds().integer)
        return "integer:" + std::to_string(bytecode_word_integer(e.value));
    return e.kind ? "other" : "<empty>";
}

struct TinyptcDriverTest : ::testing::Test {
    void SetUp() override
    {
        // Set before any window opens, so every open in these fixture tests uses SDL's offscreen
        // driver.
        setenv("SDL_VIDEODRIVER", "offscreen", 1);
        ASSERT_NE(TinyptcDriver_new(&driver), nullptr);
    }
    void TearDown() override
    {
        // frame came from new_frame and is released with free. It stays null when the test never
        // opened a window.
        object_retire(&driver);
        free(frame);
    }

    void open(int width, int height)
    {
        // A failing ASSERT here returns only from this helper, and the test body goes on running.
        ASSERT_EQ(driver.open(&driver, "qx tinyptc", width, height), 1);
        ASSERT_NE(driver.window, nullptr);
        // The frame holds width × height pixels. fill and the index checks below rely on that
        // size.
        frame = static_cast<uint32_t *>(driver.new_frame(&driver));
        ASSERT_NE(frame, nullptr);
    }

    void fill(uint32_t (*pixel)(int x, int y))
    {
        // Row-major, with row y starting at y × width. Row 0 is the one that must appear at the
        // top of the window.
        for (int y = 0; y < driver.height; y++)
            for (int x = 0; x < driver.width; x++)
                frame[y * driver.width + x] = pixel(x, y);
    }

    // The window's pixel at (x, y), top-left origin, as 0x00RRGGBB.
    uint32_t shown(int x, int y)
    {
        // Rows are stepped by pitch because they may be padded. The pixel's BytesPerPixel bytes go
        // into a zeroed word and SDL_GetRGB decodes them for the surface's own format, so the
        // check holds for any surface layout.
        SDL_Surface *screen = SDL_GetWindowSurface(driver.window);
        const auto *row = static_cast<const uint8_t *>(screen->pixels) + y * screen->pitch;
        uint32_t raw = 0;
        memcpy(&raw, row + x * screen->format->BytesPerPixel, screen->format->BytesPerPixel);
        Uint8 r, g, b;
        SDL_GetRGB(raw, screen->format, &r, &g, &b);
        return uint32_t(r) << 16 | uint32_t(g) << 8 | b;
    }

    void push_window_event(Uint8 what)
    {
        SDL_Event event = {};
        event.type = SDL_WINDOWEVENT;
        // Addressed to this window's id, so the driver treats it as its own. It waits in SDL's
        // queue until the next show pumps it.
        event.window.windowID = SDL_GetWindowID(driver.window);
        event.window.event = what;
        ASSERT_EQ(SDL_PushEvent(&event), 1) << SDL_GetError();
    }

    TinyptcDriver driver = {};
    uint32_t *frame = nullptr;
};

// Example at (3, 2): alpha 21, red 15, green 18, blue 5, giving 0x150F1205. The window must show
// 0x0F1205. Where a channel exceeds 255 (y × 9 at y = 29 is 261), the extra bits spill into the
// next byte. The expectation is computed by this same function, so the spill matches.
uint32_t position_colour(int x, int y)
{
    // Alpha varies too: it must not reach the window.
    return uint32_t(x * 7) << 24 | uint32_t(x * 5) << 16 | uint32_t(y * 9) << 8 | uint32_t(x + y);
}

TEST_F(TinyptcDriverTest, RegisteredAsBuiltinAndOpensThroughTheFrontEnd)
{
    // The driver registers itself under "tinyptc". Opening by name through the front end makes it
    // current, with ARGB32 frames and key reads that give -1. The front end hands out one and the
    // same input listener, and closing through it clears the registered driver's window.
    KgoDriver *registered = kgo_driver_find("tinyptc");
    ASSERT_NE(registered, nullptr);
    ASSERT_EQ(kgo_open("tinyptc", "qx registry", 32, 24), 1);
    EXPECT_EQ(kgo_current(), registered);
    EXPECT_EQ(kgo_frame_type(), frame_type_argb32());
    EXPECT_EQ(kgo_get_key(), -1);
    EXPECT_EQ(registered->read_key(registered), -1);
    EXPECT_NE(kgo_input_listener(), nullptr);
    EXPECT_EQ(kgo_input_listener(), kgo_input_listener());
    EXPECT_EQ(kgo_close(), 1);
    EXPECT_EQ(static_cast<TinyptcDriver *>(registered)->window, nullptr);
}

TEST_F(TinyptcDriverTest, OpenNamesTheWindowHidesTheCursorAndCloseUndoesItTwiceSafely)
{
    open(40, 30);
    EXPECT_STREQ(SDL_GetWindowTitle(driver.window), "qx tinyptc");
    int w = 0, h = 0;
    SDL_GetWindowSize(driver.window, &w, &h);
    EXPECT_EQ(w, 40);
    EXPECT_EQ(h, 30);
    EXPECT_EQ(SDL_ShowCursor(SDL_QUERY), SDL_DISABLE);

    // Closing shuts SDL video down. A second close still returns 1 and leaves video off.
    EXPECT_EQ(driver.close(&driver), 1);
    EXPECT_EQ(driver.window, nullptr);
    EXPECT_EQ(SDL_WasInit(SDL_INIT_VIDEO), 0u);
    EXPECT_EQ(driver.close(&driver), 1);
    EXPECT_EQ(SDL_WasInit(SDL_INIT_VIDEO), 0u);
}

TEST_F(TinyptcDriverTest, OpeningAgainReplacesTheWindow)
{
    open(16, 8);
    // Opening over an open window succeeds, and the window takes the new size.
    ASSERT_EQ(driver.open(&driver, "again", 20, 10), 1);
    int w = 0, h = 0;
    SDL_GetWindowSize(driver.window, &w, &h);
    EXPECT_EQ(w, 20);
    EXPECT_EQ(h, 10);
    EXPECT_EQ(driver.close(&driver), 1);
    // One open window holds one reference on SDL's video, whatever came before it.
    EXPECT_EQ(SDL_WasInit(SDL_INIT_VIDEO), 0u);
}

TEST_F(TinyptcDriverTest, ShownFramePutsEveryPixelInPlaceWithRowZeroAtTheTop)
{
    open(40, 30);
    fill(position_colour);
    ASSERT_EQ(tinyptc_show(&driver, frame, 1), 1);

    SDL_Surface *screen = SDL_GetWindowSurface(driver.window);
    ASSERT_NE(screen, nullptr);
    ASSERT_EQ(screen->w, 40);
    ASSERT_EQ(screen->h, 30);
    // Every pixel is compared with the alpha byte masked off. wrong counts all mismatches but
    // reports only the first five.
    int wrong = 0;
    for (int y = 0; y < 30; y++)
        for (int x = 0; x < 40; x++)
            if (shown(x, y) != (position_colour(x, y) & 0x00FFFFFF) && wrong++ < 5)
                ADD_FAILURE() << "pixel (" << x << ", " << y << ") shows " << std::hex
                              << shown(x, y) << ", frame has " << position_colour(x, y);
    EXPECT_EQ(wrong, 0);
}

TEST_F(TinyptcDriverTest, InactiveWindowKeepsItsPictureUntilItRegainsTheFocus)
{
    open(8, 4);
    fill([](int, int) -> uint32_t { return 0xFF112233; });
    ASSERT_EQ(tinyptc_show(&driver, frame, 1), 1);

    // The focus event is handled within the very next show, before it draws. That show returns 1
    // yet leaves the old picture, and so does the one after it.
    push_window_event(SDL_WINDOWEVENT_FOCUS_LOST);
    fill([](int, int) -> uint32_t { return 0xFF445566; });
    EXPECT_EQ(tinyptc_show(&driver, frame, 1), 1);
    EXPECT_EQ(shown(3, 2), 0x112233u);
    EXPECT_EQ(tinyptc_show(&driver, frame, 1), 1);
    EXPECT_EQ(shown(3, 2), 0x112233u);

    // Once focus is back, the same show that pumps the event draws the new frame.
    push_window_event(SDL_WINDOWEVENT_FOCUS_GAINED);
    EXPECT_EQ(tinyptc_show(&driver, frame, 1), 1);
    EXPECT_EQ(shown(3, 2), 0x445566u);
}

TEST_F(TinyptcDriverTest, ShowWithoutWindowOrFrameFails)
{
    LogCapture capture;
    uint32_t pixels[4] = {};
    // Without an open window, show returns 0 and logs an error.
    EXPECT_EQ(tinyptc_show(&driver, pixels, 1), 0);
    EXPECT_TRUE(capture.contains("ERROR")) << capture.text();
    driver.show(&driver, pixels, 1);  // the slot too: nothing happens without a window

    open(2, 2);
    // With a window but a null frame, show fails with its own message.
    EXPECT_EQ(tinyptc_show(&driver, nullptr, 1), 0);
    EXPECT_TRUE(capture.contains("no frame to show")) << capture.text();
}

TEST_F(TinyptcDriverTest, NewFrameIsSizedByOpenAndRefusedBeforeIt)
{
    LogCapture capture;
    // Asking for a frame before open gives null and logs an error.
    EXPECT_EQ(driver.new_frame(&driver), nullptr);
    EXPECT_TRUE(capture.contains("ERROR")) << capture.text();

    open(5, 3);
    // The whole frame is writable (AddressSanitizer checks the bounds).
    fill([](int x, int y) -> uint32_t { return uint32_t(x * y); });
    // frame[14] is row 2, column 4 of a 5-wide frame: 2 × 5 + 4 = 14. It holds 4 × 2 = 8.
    EXPECT_EQ(frame[14], 8u);
}

TEST(TinyptcDriverOpen, RefusalsFailWithAnErrorAndLeaveNoWindow)
{
    struct Case {
        const char *label;
        const char *videodriver;  // null: unset
        bool display;
        int width, height;
        const char *error;
    };
    // Every case must return 0, log an ERROR with its own text, leave no window and leave SDL
    // video off. In the last case the width is positive, but at four bytes a pixel a single row
    // would take 2^32 bytes.
    const Case cases[] = {
        {"no display, no driver asked for", nullptr, false, 32, 24, "no display"},
        {"unknown SDL driver", "no-such-video-driver", false, 32, 24, "couldn't start SDL video"},
        {"zero width", "offscreen", false, 0, 24, "invalid frame size 0x24"},
        {"negative height", "offscreen", false, 32, -1, "invalid frame size 32x-1"},
        {"row too wide", "offscreen", false, 1 << 30, 1, "invalid frame size"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.label);
        // Cleared for every case and never restored. Later tests open on the offscreen driver,
        // which their SetUp sets again.
        unsetenv("DISPLAY");
        unsetenv("WAYLAND_DISPLAY");
        if (c.videodriver)
            setenv("SDL_VIDEODRIVER", c.videodriver, 1);
        else
            unsetenv("SDL_VIDEODRIVER");

        // A fresh driver for each case, retired at the end of it.
        TinyptcDriver driver = {};
        TinyptcDriver_new(&driver);
        LogCapture capture;
        EXPECT_EQ(driver.open(&driver, "refused", c.width, c.height), 0);
        EXPECT_EQ(driver.window, nullptr);
        EXPECT_TRUE(capture.contains("ERROR")) << capture.text();
        EXPECT_TRUE(capture.contains(c.error)) << capture.text();
        EXPECT_EQ(SDL_WasInit(SDL_INIT_VIDEO), 0u);
        object_retire(&driver);
    }
}

// One SDL event and what the listener makes of it.
struct TranslationCase {
    const char *label;
    // Held by value. Only the fields the helpers below set are non-zero.
    SDL_Event event;
    std::vector<EventElement> expected;  // empty: no event at all
    const char *trace;                   // null: no line
};

// Only the type, the state that follows from it and the key code are set. Scancode and modifiers
// stay zero.
SDL_Event key(Uint32 type, SDL_Keycode sym)
{
    SDL_Event e = {};
    e.type = type;
    e.key.state = type == SDL_KEYDOWN ? SDL_PRESSED : SDL_RELEASED;
    e.key.keysym.sym = sym;
    return e;
}

SDL_Event button(Uint32 type, Uint8 which)
{
    SDL_Event e = {};
    e.type = type;
    e.button.button = which;
    e.button.state = type == SDL_MOUSEBUTTONDOWN ? SDL_PRESSED : SDL_RELEASED;
    return e;
}

SDL_Event motion(Sint32 x, Sint32 y)
{
    SDL_Event e = {};
    e.type = SDL_MOUSEMOTION;
    e.motion.x = x;
    e.motion.y = y;
    return e;
}

// The path is stored as given. The table passes a string literal, while the pump tests pass an
// SDL_strdup copy that the poller must free.
SDL_Event drop(const char *path)
{
    SDL_Event e = {};
    e.type = SDL_DROPFILE;
    e.drop.file = const_cast<char *>(path);
    return e;
}

// One notch up. The listener makes no event of it.
SDL_Event wheel()
{
    SDL_Event e = {};
    e.type = SDL_MOUSEWHEEL;
    e.wheel.y = 1;
    return e;
}

TEST(TinyptcTranslate, SdlEventsBecomeFrameworkEventsWithTheirTraceLines)
{
    TinyptcDriver driver = {};
    TinyptcDriver_new(&driver);
    // Translation is driven directly through the driver's own listener, with no window open. The
    // listener must be using win32_event_listener_translate.
    auto *listener = static_cast<Win32EventListener *>(driver.input_listener(&driver));
    ASSERT_NE(listener, nullptr);
    ASSERT_EQ(listener->translate, win32_event_listener_translate);
    log_setThreshold(&EVENTS, LOG_PRIORITY_TRACE);

    static const char dropped_path[] = "/tmp/some folder/map2.png";
    // The expected third element of a drop has the "string" atom as its kind and the literal's
    // address as its value. The case therefore passes only if that pointer comes through
    // unchanged.
    const EventElement path_kind = {reinterpret_cast<uintptr_t>(dropped_path), atom("string")};
    // Worked values: 'a' is 97, traced as hex 61. SDLK_LEFT is 0x40000050, whose low byte 0x50
    // traces as 'P'. Motion coordinates keep 16 signed bits: 40000 − 65536 = −25536, and 65536 +
    // 12 gives 12.
    const TranslationCase cases[] = {
        {"letter a down", key(SDL_KEYDOWN, SDLK_a),
         {atom_element("key"), atom_element("down"), integer_element(97), empty_element},
         "(key_event_fromWIN32_KeyMessage) key event: a (61)\n"},
        {"left arrow up keeps the code's low byte", key(SDL_KEYUP, SDLK_LEFT),
         {atom_element("key"), atom_element("up"), integer_element(0x50), empty_element},
         "(key_event_fromWIN32_KeyMessage) key event: P (40000050)\n"},
        {"middle button down", button(SDL_MOUSEBUTTONDOWN, SDL_BUTTON_MIDDLE),
         {atom_element("mouse"), atom_element("button"), atom_element("down"), atom_element("mmb")},
         "(mouse_event_fromWIN32_MouseButtonMessage) mmb down\n"},
        {"left button down", button(SDL_MOUSEBUTTONDOWN, SDL_BUTTON_LEFT),
         {atom_element("mouse"), atom_element("button"), atom_element("down"), atom_element("lmb")},
         "(mouse_event_fromWIN32_MouseButtonMessage) lmb down\n"},
        {"right button up", button(SDL_MOUSEBUTTONUP, SDL_BUTTON_RIGHT),
         {atom_element("mouse"), atom_element("button"), atom_element("up"), atom_element("rmb")},
         "(mouse_event_fromWIN32_MouseButtonMessage) rmb up\n"},
        {"side button is the null atom", button(SDL_MOUSEBUTTONDOWN, SDL_BUTTON_X1),
         {atom_element("mouse"), atom_element("button"), atom_element("down"), atom_element(nullptr)},
         "(mouse_event_fromWIN32_MouseButtonMessage) #undefined down\n"},
        {"motion", motion(-5, 300),
         {atom_element("mouse"), atom_element("move"), integer_element(-5), integer_element(300)},
         "(mouse_event_fromWIN32_MouseMoveMessage) motion position: -5 300\n"},
        {"motion wraps at 16 bits", motion(40000, 65536 + 12),
         {atom_element("mouse"), atom_element("move"), integer_element(40000 - 65536),
          integer_element(12)},
         "(mouse_event_fromWIN32_MouseMoveMessage) motion position: -25536 12\n"},
        {"dropped file", drop(dropped_path),
         {atom_element("drop"), atom_element("file"), path_kind},
         "(event_listener_accept) 1 files dropped.\n"},
        {"wheel makes nothing", wheel(), {}, nullptr},
    };

    // Each case gets a fresh Recording and log capture. A case with nothing expected must dispatch
    // nothing and log nothing. Every other case dispatches exactly one event whose elements match
    // in order, and logs its trace line.
    for (const TranslationCase &c : cases) {
        SCOPED_TRACE(c.label);
        Recording recording(listener);
        LogCapture capture;
        listener->translate(listener, &c.event);

        if (c.expected.empty()) {
            EXPECT_TRUE(recorded.empty());
            EXPECT_EQ(capture.text(), "");
            continue;
        }
        ASSERT_EQ(recorded.size(), 1u);
        const std::vector<EventElement> &got = recorded[0].elements;
        ASSERT_EQ(got.size(), c.expected.size());
        for (size_t i = 0; i < got.size(); i++)
            EXPECT_TRUE(same_element(got[i], c.expected[i]))
                << "element " << i + 1 << ": " << describe(got[i]) << ", expected "
                << describe(c.expected[i]);
        const std::string text = capture.text();
        // rfind from position 0 returning 0 means the log text starts with the TRACE prefix naming
        // the driver's source file.
        EXPECT_EQ(text.rfind("TRACE   src/video/tinyptc/tinyptc_driver.cpp:", 0), 0u) << text;
        EXPECT_NE(text.find(c.trace), std::string::npos) << text;
    }
    // Back to WARNING, so trace lines stay quiet for the tests that follow.
    log_setThreshold(&EVENTS, LOG_PRIORITY_WARNING);
    object_retire(&driver);
}

TEST(TinyptcTranslate, QuietBelowTrace)
{
    TinyptcDriver driver = {};
    TinyptcDriver_new(&driver);
    auto *listener = static_cast<Win32EventListener *>(driver.input_listener(&driver));
    // EVENTS is at WARNING here, whether from its starting threshold or the reset above. The press
    // is still dispatched once, but nothing is logged.
    Recording recording(listener);
    LogCapture capture;
    const SDL_Event press = button(SDL_MOUSEBUTTONDOWN, SDL_BUTTON_MIDDLE);
    listener->translate(listener, &press);
    EXPECT_EQ(recorded.size(), 1u);
    EXPECT_EQ(capture.text(), "");
    object_retire(&driver);
}

TEST_F(TinyptcDriverTest, ShowPumpsQueuedEventsIntoTheListenerAndFreesDropNames)
{
    open(4, 4);
    auto *listener = static_cast<Win32EventListener *>(driver.input_listener(&driver));
    Recording recording(listener);

    SDL_Event a = key(SDL_KEYDOWN, SDLK_a);
    ASSERT_EQ(SDL_PushEvent(&a), 1);
    // SDL hands the poller a name it must free; LeakSanitizer sees to it that show does.
    SDL_Event dropped = drop(SDL_strdup("/tmp/dropped.png"));
    ASSERT_EQ(SDL_PushEvent(&dropped), 1);

    EXPECT_EQ(tinyptc_show(&driver, frame, 1), 1);
    ASSERT_EQ(recorded.size(), 2u);
    EXPECT_TRUE(same_element(recorded[0].elements[2], integer_element(97)));
    EXPECT_TRUE(same_element(recorded[1].elements[0], atom_element("drop")));
    EXPECT_EQ(recorded[1].path, "/tmp/dropped.png");
}

// close_on_event is a plain function pointer, so it reaches the driver through this global. It is
// set before any event is pushed.
TinyptcDriver *closing_driver;

void close_on_event(EventListener *, Event *)
{
    closing_driver->close(closing_driver);
}

TEST_F(TinyptcDriverTest, ListenerClosingTheDriverStopsThePumpAndShowsNothing)
{
    open(4, 4);
    auto *listener = static_cast<Win32EventListener *>(driver.input_listener(&driver));
    Recording recording(listener);
    // The sink now closes the driver on the first event it gets, which is the key down. The drop
    // behind it never reaches the sink.
    recording.sink.dispatch = close_on_event;
    closing_driver = &driver;

    SDL_Event first = key(SDL_KEYDOWN, SDLK_a);
    // Never polled: close frees its name along with the window (LeakSanitizer checks).
    SDL_Event second = drop(SDL_strdup("/tmp/never-polled.png"));
    ASSERT_EQ(SDL_PushEvent(&first), 1);
    ASSERT_EQ(SDL_PushEvent(&second), 1);
    // Closing mid-pump stops the pump, so show returns 0 without drawing. It also leaves no window
    // and SDL video off.
    EXPECT_EQ(tinyptc_show(&driver, frame, 1), 0);
    EXPECT_EQ(driver.window, nullptr);
    EXPECT_EQ(SDL_WasInit(SDL_INIT_VIDEO), 0u);
}

// The end of a run: the driver asks for the stop and returns, with its window still open for
// the loop's shutdown to close; events after the ending one are left for later.
TEST_F(TinyptcDriverTest, EscapeQuitAndWindowCloseRequestTheStopAndReturn)
{
    struct Case {
        const char *label;
        // Takes the driver because the window-close event must carry the open window's id.
        SDL_Event (*make)(TinyptcDriver *drv);
    };
    const Case cases[] = {
        {"escape key down", [](TinyptcDriver *) { return key(SDL_KEYDOWN, SDLK_ESCAPE); }},
        {"quit request",
         [](TinyptcDriver *) {
             SDL_Event e = {};
             e.type = SDL_QUIT;
             return e;
         }},
        {"window closed",
         [](TinyptcDriver *drv) {
             SDL_Event e = {};
             e.type = SDL_WINDOWEVENT;
             e.window.event = SDL_WINDOWEVENT_CLOSE;
             e.window.windowID = SDL_GetWindowID(drv->window);
             return e;
         }},
    };
    open(4, 4);
    for (const Case &c : cases) {
        SCOPED_TRACE(c.label);
        // The stop request stays set once made, so it is cleared before each case.
        run_clear_stop_request();
        SDL_Event e = c.make(&driver);
        ASSERT_EQ(SDL_PushEvent(&e), 1);
        // SDL hands out a quit request only once the queue is otherwise empty.
        const bool key_after = e.type != SDL_QUIT;
        SDL_Event later = key(SDL_KEYDOWN, SDLK_b);
        if (key_after) {
            ASSERT_EQ(SDL_PushEvent(&later), 1);
        }
        // A pushed quit request may wait for SDL's next pump; a few shows reach it.
        for (int show = 0; show < 3 && !run_stop_requested(); show++)
            EXPECT_EQ(tinyptc_show(&driver, frame, 1), 1);
        EXPECT_TRUE(run_stop_requested());
        EXPECT_NE(driver.window, nullptr) << "the driver closed itself";
        if (key_after) {
            // Removing the later key checks that it was still queued, meaning the pump stopped at
            // the ending event. It also empties the queue for the next case.
            EXPECT_EQ(SDL_PeepEvents(&later, 1, SDL_GETEVENT, SDL_KEYDOWN, SDL_KEYDOWN), 1)
                << "the event after the ending one was pumped";
        }
    }
    // Cleared so the check below starts from no stop request.
    run_clear_stop_request();

    // Other keys and window events leave the run going.
    SDL_Event other = key(SDL_KEYDOWN, SDLK_q);
    ASSERT_EQ(SDL_PushEvent(&other), 1);
    push_window_event(SDL_WINDOWEVENT_EXPOSED);
    // The q key and the exposure are both pumped by this show, and neither requests a stop.
    EXPECT_EQ(tinyptc_show(&driver, frame, 1), 1);
    EXPECT_FALSE(run_stop_requested());
}

}  // namespace
