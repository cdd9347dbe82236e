// The SDL2 OpenGL driver on SDL's offscreen driver: opening and refusing to open, the colour
// sizes by the desktop's depth, the configure step for each kind of effect, events pumped by
// show, and the ways show ends the process.
#include "video/sdlgl/sdlgl_driver.h"
#include "host/stop_request.h"

#include "input/sdl/sdl_event_listener.h"
#include "video/adapters/opengl/opengl_adapter.h"

#include "support/log_capture.h"
#include "support/xvfb.h"

#include <gtest/gtest.h>

#include <GL/gl.h>
#include <dlfcn.h>
#include <link.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

namespace {

using Trace = std::vector<std::string>;

Atom *atom(const char *name)
{
    Dictionary *d = dictionary_instance();
    return d->new_atom(d, name);
}

// "key down char 97": atoms by name, integers in decimal, a drop's path as it is.
std::string describe(const Event *event)
{
    const BytecodeKinds &kinds = bytecode_kinds();
    std::string out;
    for (uint32_t i = 0; i < event->count; ++i) {
        const EventElement &e = event->elements[i];
        if (i)
            out += ' ';
        if (e.kind == kinds.integer)
            out += std::to_string(bytecode_word_integer(e.value));
        else if (e.kind == kinds.atom)
            out += atom_name(bytecode_word_atom(e.value));
        else
            out += reinterpret_cast<const char *>(e.value);
    }
    return out;
}

struct Recorder : EventListener {
    Trace *trace;
};

void record(EventListener *self, Event *event)
{
    static_cast<Recorder *>(self)->trace->push_back(describe(event));
}

// The OpenGL driver keeps state in globals of the libraries SDL unloads when it quits; once
// unloaded, that state looks leaked to the leak checker. Pinning every library loaded while
// a context exists keeps it reachable.
int pin_library(dl_phdr_info *info, size_t, void *)
{
    if (info->dlpi_name && *info->dlpi_name)
        dlopen(info->dlpi_name, RTLD_NOW | RTLD_NOLOAD | RTLD_NODELETE);
    return 0;
}

SDL_Event key_down(SDL_Keycode code)
{
    SDL_Event e = {};
    e.key.type = SDL_KEYDOWN;
    e.key.state = SDL_PRESSED;
    e.key.keysym.sym = code;
    e.key.keysym.scancode = SDL_GetScancodeFromKey(code);
    return e;
}

SDL_Event of_type(Uint32 type)
{
    SDL_Event e = {};
    e.type = type;
    return e;
}

SDL_Event dropped(const char *path)
{
    SDL_Event e = {};
    e.drop.type = SDL_DROPFILE;
    e.drop.file = SDL_strdup(path);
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

void push(SDL_Event event)
{
    ASSERT_EQ(SDL_PushEvent(&event), 1) << SDL_GetError();
}

// A process that exits with status 0 inside a test would pass for success: a test that ends
// this way without meaning to fails instead. Death tests clear the flag before they exit.
bool show_must_return = false;

void fail_unexpected_exit()
{
    if (show_must_return) {
        fprintf(stderr, "the process ended inside a test\n");
        _exit(1);
    }
}

// The "sdlgl" driver open at 800 x 600 on SDL's offscreen driver (no X server needed),
// and a recorder ready to be hung below the SDL listener.
class SdlglWindow : public ::testing::Test {
protected:
    void SetUp() override
    {
        static const bool guarded = atexit(fail_unexpected_exit) == 0;
        ASSERT_TRUE(guarded);
        show_must_return = true;
        setenv("SDL_VIDEODRIVER", "offscreen", 1);
        driver = static_cast<SdlglDriver *>(kgo_driver_find("sdlgl"));
        ASSERT_NE(driver, nullptr);
        ASSERT_EQ(kgo_open("sdlgl", "intro", 800, 600), 1);
        dl_iterate_phdr(pin_library, nullptr);
        EventListener_new(&recorder);
        recorder.dispatch = record;
        recorder.trace = &trace;
        EventFilter_new(&everything);
        everything.target = &recorder;
    }
    void TearDown() override
    {
        show_must_return = false;
        if (listened)
            listened->remove_child(listened, &everything);
        object_retire(&everything);
        object_retire(&recorder);
        if (driver)
            kgo_close();
    }

    // Events reaching the SDL listener from now on land in trace.
    void listen()
    {
        listened = driver->input_listener(driver);
        ASSERT_NE(listened, nullptr);
        listened->add_child(listened, &everything);
    }

    SdlglDriver *driver = nullptr;
    EventListener *listened = nullptr;
    Recorder recorder = {};
    EventFilter everything = {};
    Trace trace;
};

}  // namespace

TEST(SdlglDrivers, BothInstancesAreRegisteredAsOpenGLDriversWithoutKeysOrFrames)
{
    struct Case {
        const char *name;
        int windowed;
    } cases[] = {{"sdlgl", 1}, {"sdlgl-fullscreen", 0}};
    for (const Case &c : cases) {
        auto drv = static_cast<SdlglDriver *>(kgo_driver_find(c.name));
        ASSERT_NE(drv, nullptr) << c.name;
        EXPECT_EQ(drv->windowed, c.windowed) << c.name;
        EXPECT_EQ(drv->frame_type(drv), atom("opengl_frame")) << c.name;
        EXPECT_EQ(drv->new_frame(drv), nullptr) << c.name;
        EXPECT_EQ(drv->has_key(drv), -1) << c.name;
        EXPECT_EQ(drv->read_key(drv), -1) << c.name;
        EXPECT_EQ(drv->begin, nullptr) << c.name;
        EXPECT_EQ(drv->end, nullptr) << c.name;
        EXPECT_EQ(drv->configure_demo, kgo_sdlgl_driver_configure_demo) << c.name;
    }
}

TEST(SdlglDrivers, WithoutADisplayTheWindowIsNotOpenedInvisibly)
{
    unsetenv("DISPLAY");
    unsetenv("WAYLAND_DISPLAY");
    unsetenv("SDL_VIDEODRIVER");
    SdlglDriver drv = {};
    SdlglWindowDriver_new(&drv);
    LogCapture capture;
    EXPECT_EQ(drv.open(&drv, "intro", 800, 600), 0);
    EXPECT_TRUE(capture.contains("ERROR   ")) << capture.text();
    EXPECT_TRUE(capture.contains("(sdlgl_open) no display to open a window on")) << capture.text();
    EXPECT_EQ(drv.window, nullptr);
    EXPECT_EQ(SDL_WasInit(SDL_INIT_VIDEO), 0u);
    object_retire(&drv);
}

TEST(SdlglDrivers, TheColourSizesFollowTheDesktopsDepth)
{
    struct Case {
        int bits_per_pixel;
        int red, green, blue;
    };
    const Case cases[] = {{32, 8, 8, 8}, {24, 8, 8, 8}, {16, 5, 6, 5}, {15, 5, 6, 5}, {8, 5, 6, 5}};
    for (const Case &c : cases) {
        const SdlglColourSizes sizes = sdlgl_colour_sizes(c.bits_per_pixel);
        EXPECT_EQ(sizes.red, c.red) << c.bits_per_pixel;
        EXPECT_EQ(sizes.green, c.green) << c.bits_per_pixel;
        EXPECT_EQ(sizes.blue, c.blue) << c.bits_per_pixel;
    }
}

// On an X server of 16 bits per pixel the window has only 5/6/5 visuals to offer: asked for
// 8/8/8 it would not open at all.
TEST(SdlglDrivers, OnASixteenBitDesktopTheWindowOpensWithFiveSixFiveColours)
{
    if (!have_program("Xvfb"))
        GTEST_SKIP() << "Xvfb is needed (scripts/install-deps installs it)";
    Xvfb x(16);
    ASSERT_TRUE(x.ready());
    setenv("DISPLAY", x.display().c_str(), 1);
    unsetenv("SDL_VIDEODRIVER");
    SdlglDriver drv = {};
    SdlglWindowDriver_new(&drv);
    LogCapture capture;
    ASSERT_EQ(drv.open(&drv, "intro", 320, 240), 1) << capture.text();
    GLint red = 0, green = 0, blue = 0;
    glGetIntegerv(GL_RED_BITS, &red);
    glGetIntegerv(GL_GREEN_BITS, &green);
    glGetIntegerv(GL_BLUE_BITS, &blue);
    EXPECT_EQ(red, 5);
    EXPECT_EQ(green, 6);
    EXPECT_EQ(blue, 5);
    drv.close(&drv);
    object_retire(&drv);
}

TEST(SdlglDrivers, SizesWithoutPixelsAreRefused)
{
    setenv("SDL_VIDEODRIVER", "offscreen", 1);
    SdlglDriver drv = {};
    SdlglWindowDriver_new(&drv);
    LogCapture capture;
    EXPECT_EQ(drv.open(&drv, "intro", 0, 600), 0);
    EXPECT_EQ(drv.open(&drv, "intro", 800, -1), 0);
    EXPECT_TRUE(capture.contains("invalid window size 0x600.")) << capture.text();
    EXPECT_TRUE(capture.contains("invalid window size 800x-1.")) << capture.text();
    EXPECT_EQ(drv.window, nullptr);
    object_retire(&drv);
}

TEST_F(SdlglWindow, OpensACaptionedWindowWithACompatibilityContext)
{
    EXPECT_EQ(kgo_current(), driver);
    EXPECT_STREQ(SDL_GetCurrentVideoDriver(), "offscreen");
    ASSERT_NE(driver->window, nullptr);
    ASSERT_NE(driver->context, nullptr);
    EXPECT_STREQ(SDL_GetWindowTitle(driver->window), "intro");
    EXPECT_EQ(driver->width, 800);
    EXPECT_EQ(driver->height, 600);
    EXPECT_EQ(driver->window_width, 800);
    EXPECT_EQ(driver->window_height, 600);
    EXPECT_EQ(SDL_GL_GetCurrentContext(), driver->context);

    int profile = 0, depth = 0;
    SDL_GL_GetAttribute(SDL_GL_CONTEXT_PROFILE_MASK, &profile);
    SDL_GL_GetAttribute(SDL_GL_DEPTH_SIZE, &depth);
    EXPECT_EQ(profile, SDL_GL_CONTEXT_PROFILE_COMPATIBILITY);
    EXPECT_GE(depth, 16);
    // Fixed function works: the matrix stack is there and takes a load.
    glMatrixMode(GL_PROJECTION);
    glLoadIdentity();
    EXPECT_EQ(glGetError(), GLenum(GL_NO_ERROR));
    EXPECT_EQ(SDL_EventState(SDL_DROPFILE, SDL_QUERY), SDL_ENABLE);

    EXPECT_EQ(kgo_get_key(), -1);
    EXPECT_EQ(kgo_new_frame(), nullptr);
    kgo_show(nullptr, 0);  // nothing pending: swaps and returns
    EXPECT_EQ(kgo_close(), 1);
    EXPECT_EQ(driver->window, nullptr);
    EXPECT_EQ(SDL_WasInit(SDL_INIT_VIDEO), 0u);
    driver = nullptr;
}

TEST_F(SdlglWindow, ShowHandsPolledEventsToTheListenerAndFreesDroppedNames)
{
    listen();
    push(key_down(SDLK_a));
    push(key_down(SDLK_F1));
    push(dropped("/tmp/dropped file.txt"));
    push(of_type(SDL_WINDOWEVENT));
    kgo_show(nullptr, 1);
    EXPECT_EQ(trace, (Trace{"key down char 97", "key down f1 0", "drop file /tmp/dropped file.txt"}));
    trace.clear();
    kgo_show(nullptr, 1);
    EXPECT_TRUE(trace.empty());
}

TEST_F(SdlglWindow, EventsBeforeTheListenerExistsAreDroppedAndTheMouseFollowsTheWindowSize)
{
    GTEST_FLAG_SET(death_test_style, "threadsafe");  // a fresh process: no listener yet
    EXPECT_EXIT(
        {
            // The window got another size than asked for, as a window manager may decide.
            SDL_SetWindowSize(driver->window, 400, 300);
            push(key_down(SDLK_b));
            push(dropped("early.txt"));
            kgo_show(nullptr, 1);
            listen();
            fprintf(stderr, "window %dx%d\n", driver->window_width, driver->window_height);
            push(key_down(SDLK_c));
            push(motion(10, 20));
            kgo_show(nullptr, 1);
            std::string joined;
            for (const std::string &line : trace)
                joined += "[" + line + "]";
            fprintf(stderr, "events: %s\n", joined.c_str());
            kgo_close();
            show_must_return = false;
            exit(0);
        },
        ::testing::ExitedWithCode(0),
        "window 400x300\nevents: \\[key down char 99\\]\\[mouse move 20 40\\]\n");
}

// Each way a window asks the run to end makes the stop request and ends the pump there, with
// the window left open for the loop's shutdown to close; other keys make no request.
TEST_F(SdlglWindow, EscapeAndQuitRequestTheStopAndLeaveTheRestToTheShutdown)
{
    struct Case {
        const char *label;
        SDL_Event event;
        bool escape_held;  // in SDL's key state while the event is pumped
        bool stops;
    };
    const Case cases[] = {
        {"quit request", of_type(SDL_QUIT), false, true},
        // The key state says released: a quick tap, seen late.
        {"escape's own key-down", key_down(SDLK_ESCAPE), false, true},
        {"any key-down while escape is held", key_down(SDLK_a), true, true},
        {"another key", key_down(SDLK_q), false, false},
    };
    listen();
    Uint8 *keys = const_cast<Uint8 *>(SDL_GetKeyboardState(nullptr));
    for (const Case &c : cases) {
        SCOPED_TRACE(c.label);
        run_clear_stop_request();
        trace.clear();
        // Only a real keyboard sets SDL's key state; SDL's own array stands in for it.
        keys[SDL_SCANCODE_ESCAPE] = c.escape_held ? 1 : 0;
        push(c.event);
        push(key_down(SDLK_b));
        kgo_show(nullptr, 1);
        keys[SDL_SCANCODE_ESCAPE] = 0;
        EXPECT_EQ(run_stop_requested(), c.stops);
        EXPECT_NE(driver->window, nullptr) << "the driver closed itself";
        const bool b_seen = std::find(trace.begin(), trace.end(), "key down char 98") != trace.end();
        EXPECT_EQ(b_seen, !c.stops) << "events after the end of the run were handed on";
        kgo_show(nullptr, 1);  // what a stop left queued is pumped at the next show
    }
    run_clear_stop_request();
}

// A drop queued behind the event that ended the run is never polled; closing the driver (at
// the fixture's end) frees its name, which LeakSanitizer checks.
TEST_F(SdlglWindow, DropsLeftQueuedByTheEndOfTheRunAreFreedAtClose)
{
    listen();
    run_clear_stop_request();
    push(of_type(SDL_QUIT));
    push(dropped("/tmp/never polled.png"));
    kgo_show(nullptr, 1);
    EXPECT_TRUE(run_stop_requested());
    EXPECT_TRUE(std::find(trace.begin(), trace.end(), "drop file /tmp/never polled.png") == trace.end());
    run_clear_stop_request();
}

// ---------------------------------------------------------------------------------------
// The configure step

namespace {

struct Probe {
    int opens = 0;
    int configures = 0;
    void *format = reinterpret_cast<void *>(1);  // what configure received last
    int open_result = 1;
};

// An effect of any frame type whose open and configure report to a probe.
struct ProbedEffect : CoreEffect {
    Probe *probe;
    Atom *type;
};

int probed_open(CoreEffect *base)
{
    auto e = static_cast<ProbedEffect *>(base);
    e->probe->opens++;
    return e->probe->open_result;
}

void probed_configure(CoreEffect *base, void *format)
{
    auto e = static_cast<ProbedEffect *>(base);
    e->probe->configures++;
    e->probe->format = format;
}

Atom *probed_frame_type(CoreEffect *base)
{
    return static_cast<ProbedEffect *>(base)->type;
}

class SdlglConfigure : public SdlglWindow {
protected:
    void TearDown() override
    {
        Demo *demo = demo_get();
        if (demo->video_effect && demo->video_effect != &effect && demo->video_effect != &pixels) {
            demo->video_effect->close(demo->video_effect);
            object_retire(demo->video_effect);
        }
        demo->video_effect = nullptr;
        if (effect.magic == OBJECT_MAGIC_LIVE)
            object_retire(&effect);
        if (pixels.magic == OBJECT_MAGIC_LIVE)
            object_retire(&pixels);
        SdlglWindow::TearDown();
    }

    CoreEffect *probed(const char *type)
    {
        CoreEffect_new(&effect);
        effect.probe = &probe;
        effect.type = atom(type);
        effect.open = probed_open;
        effect.configure = probed_configure;
        effect.frame_type = probed_frame_type;
        return &effect;
    }

    ProbedEffect effect = {};
    PixelVideoEffect pixels = {};
    Probe probe;
};

}  // namespace

TEST_F(SdlglConfigure, PixelEffectEndsUpBehindAnAdapter)
{
    Demo *demo = demo_get();
    demo->width = 800;
    demo->height = 600;
    demo->video_setting = 3;
    PixelVideoEffect_new(&pixels);
    demo->set_video_effect(demo, &pixels);

    ASSERT_EQ(kgo_configure_demo(demo), 1);
    EXPECT_EQ(demo->video_setting, 2);
    EXPECT_EQ(demo->video_input, driver->input_listener(driver));
    ASSERT_NE(demo->video_effect, &pixels);
    ASSERT_EQ(demo->video_effect->frame_type(demo->video_effect), frame_type_opengl());
    auto adapter = static_cast<OpenGLAdapter *>(demo->video_effect);
    EXPECT_EQ(adapter->effect, &pixels);
    EXPECT_EQ(adapter->owns_effect, 1);
    ASSERT_NE(adapter->converter, nullptr);
    EXPECT_EQ(adapter->converter->u_max, 0.78125f);
    EXPECT_EQ(pixels.width, 800);
    EXPECT_EQ(pixels.height, 600);
    EXPECT_EQ(pixels.stride, 800);
    // The adapter's close also closes and retires the pixel effect (TearDown).
}

TEST_F(SdlglConfigure, OpenGLEffectStaysAndIsConfiguredWithoutAFormat)
{
    Demo *demo = demo_get();
    demo->set_video_effect(demo, probed("opengl_frame"));
    ASSERT_EQ(kgo_configure_demo(demo), 1);
    EXPECT_EQ(demo->video_effect, &effect);
    EXPECT_EQ(probe.opens, 1);
    EXPECT_EQ(probe.configures, 1);
    EXPECT_EQ(probe.format, nullptr);
}

TEST_F(SdlglConfigure, FailuresAreReportedWithTheirLines)
{
    struct Case {
        const char *what;
        const char *type;  // null: no effect at all
        int open_result;
        const char *line;  // null: nothing logged
        int configures;
    } cases[] = {
        {"no effect", nullptr, 1, nullptr, 0},
        {"another frame type", "audio_area", 1,
         "(kgo_sdlgl_driver_configure_demo) video effect has invalid frame type: audio_area\n", 1},
        {"OpenGL effect that won't open", "opengl_frame", 0,
         "(kgo_sdlgl_driver_configure_demo) couldn't create video effect.\n", 0},
        {"pixel effect that won't open", "argb32[]", 0,
         "(kgo_sdlgl_driver_configure_demo) couldn't create video effect.\n", 0},
    };
    Demo *demo = demo_get();
    for (const Case &c : cases) {
        probe = Probe{};
        probe.open_result = c.open_result;
        demo->set_video_effect(demo, c.type ? probed(c.type) : nullptr);
        LogCapture capture;
        EXPECT_EQ(kgo_configure_demo(demo), 0) << c.what;
        if (c.line)
            EXPECT_TRUE(capture.contains(c.line)) << c.what << ":\n" << capture.text();
        else
            EXPECT_EQ(capture.text(), "") << c.what;
        EXPECT_EQ(probe.configures, c.configures) << c.what;
        EXPECT_EQ(demo->video_effect, c.type ? &effect : nullptr) << c.what;
        if (c.type)
            object_retire(&effect);
    }
    demo->video_effect = nullptr;
}
