// The offscreen adapter on SDL's offscreen video driver: refused effects, where the OpenGL
// picture lands in the pixel frame (row 0 at the top, any stride), the effect's life inside
// the adapter's context, bad formats and what closing releases.
#include "video/adapters/offscreen/offscreen_adapter.h"

#include "video/adapters/opengl/opengl_adapter.h"

#include "support/log_capture.h"

#include <gtest/gtest.h>

#include <GL/gl.h>

#include <csignal>
#include <cstring>
#include <cstdlib>
#include <string>
#include <vector>

namespace {

constexpr uint32_t QUAD = 0xFFFF8000;   // orange
constexpr uint32_t CLEAR = 0xFF0040C0;  // blue
constexpr uint32_t SENTINEL = 0x12345678;

// An OpenGL effect that clears to CLEAR and fills the top-left quarter of the viewport with
// QUAD, counting how it is driven.
struct QuadEffect : OpenGLVideoEffect {
    int opens;
    int closes;
    int configures;
    int computes;
    int refuse_open;
    void *last_format;
    double last_time;
};

int live_quad_effects = 0;

void set_colour(uint32_t argb)
{
    glColor3ub(GLubyte(argb >> 16), GLubyte(argb >> 8), GLubyte(argb));
}

void quad_compute(CoreEffect *base, void *frame, double time_ms)
{
    QuadEffect *effect = static_cast<QuadEffect *>(base);
    effect->computes++;
    effect->last_time = time_ms;
    EXPECT_EQ(frame, nullptr);
    glClearColor(GLfloat((CLEAR >> 16) & 0xFF) / 255.0f, GLfloat((CLEAR >> 8) & 0xFF) / 255.0f,
                 GLfloat(CLEAR & 0xFF) / 255.0f, 1.0f);
    glClear(GL_COLOR_BUFFER_BIT);
    glMatrixMode(GL_PROJECTION);
    glLoadIdentity();
    glMatrixMode(GL_MODELVIEW);
    glLoadIdentity();
    set_colour(QUAD);
    glBegin(GL_QUADS);  // y points up in OpenGL: the top-left quarter is x < 0, y > 0
    glVertex2f(-1.0f, 0.0f);
    glVertex2f(0.0f, 0.0f);
    glVertex2f(0.0f, 1.0f);
    glVertex2f(-1.0f, 1.0f);
    glEnd();
}

int quad_open(CoreEffect *base)
{
    QuadEffect *effect = static_cast<QuadEffect *>(base);
    effect->opens++;
    return effect->refuse_open ? 0 : 1;
}

int quad_close(CoreEffect *base)
{
    static_cast<QuadEffect *>(base)->closes++;
    return 1;
}

void quad_configure(CoreEffect *base, void *format)
{
    QuadEffect *effect = static_cast<QuadEffect *>(base);
    effect->configures++;
    effect->last_format = format;
}

int count_retired_quad(void *object)
{
    live_quad_effects--;
    return core_effect_release(object);
}

QuadEffect *QuadEffect_new(QuadEffect *memory)
{
    QuadEffect *effect = object_new(memory);
    OpenGLVideoEffect_new(effect);
    effect->compute = quad_compute;
    effect->open = quad_open;
    effect->close = quad_close;
    effect->configure = quad_configure;
    live_quad_effects++;
    effect->release = count_retired_quad;
    return effect;
}

int configure_adapter(OffscreenGLAdapter *adapter, int width, int height, int stride)
{
    FrameFormat format = {};
    FrameFormat_new(&format, width, height, stride);
    const int result = offscreen_gl_adapter_configure(adapter, &format);
    object_retire(&format);
    return result;
}

class OffscreenAdapter : public ::testing::Test {
protected:
    void SetUp() override
    {
        setenv("SDL_VIDEODRIVER", "offscreen", 1);
        live_quad_effects = 0;
        QuadEffect_new(&effect);
        OffscreenGLAdapter_new(&adapter);
    }
    void TearDown() override
    {
        object_retire(&adapter);
        if (effect.magic == OBJECT_MAGIC_LIVE)
            object_retire(&effect);
    }

    int configure(int width, int height, int stride) { return configure_adapter(&adapter, width, height, stride); }

    QuadEffect effect = {};
    OffscreenGLAdapter adapter = {};
};

}  // namespace

TEST_F(OffscreenAdapter, IsAPixelEffectThatRefusesPixelEffects)
{
    EXPECT_EQ(adapter.frame_type(&adapter), frame_type_argb32());

    PixelVideoEffect pixels = {};
    PixelVideoEffect_new(&pixels);
    LogCapture capture;
    EXPECT_EQ(adapter.plug(&adapter, &pixels, 0), 0);
    EXPECT_TRUE(capture.contains("ERROR   ")) << capture.text();
    EXPECT_TRUE(capture.contains("Unknown frame type: 'argb32[]'\n")) << capture.text();
    EXPECT_EQ(adapter.effect, nullptr);
    object_retire(&pixels);
}

TEST_F(OffscreenAdapter, PictureLandsWithRowZeroAtTheTopWhateverTheStride)
{
    struct Case {
        int width, height, stride;
    } cases[] = {
        {64, 48, 64},
        {64, 48, 80},  // the frame's rows are wider than the picture
        {33, 17, 35},  // odd sizes: the quarter's edge falls inside a pixel
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(std::to_string(c.width) + "x" + std::to_string(c.height) + " stride " + std::to_string(c.stride));
        OffscreenGLAdapter one = {};
        OffscreenGLAdapter_new(&one);
        ASSERT_EQ(one.plug(&one, &effect, 0), 1);
        ASSERT_EQ(configure_adapter(&one, c.width, c.height, c.stride), 1);

        // Both read-backs: rows inverted by OpenGL straight into the frame where it can, and
        // rows flipped after the read where it cannot.
        const int inverting = one.pack_invert;
        // Every Mesa driver has the extension, so there the straight read must be found.
        const char *version = reinterpret_cast<const char *>(glGetString(GL_VERSION));
        if (version && strstr(version, "Mesa")) {
            EXPECT_EQ(inverting, 1) << version;
        }
        for (int invert : {inverting, 0}) {
            SCOPED_TRACE(invert ? "inverted by OpenGL" : "flipped after the read");
            one.pack_invert = invert;
            std::vector<uint32_t> frame(size_t(c.stride) * c.height, SENTINEL);
            one.compute(&one, frame.data(), 40.0);
            EXPECT_EQ(effect.last_time, 40.0);
            auto at = [&](int x, int y) { return frame[size_t(y) * c.stride + x]; };

            EXPECT_EQ(at(0, 0), QUAD);                              // top-left corner
            EXPECT_EQ(at(c.width / 2 - 1, c.height / 2 - 1), QUAD);  // inner corner of the quarter
            EXPECT_EQ(at(0, c.height - 1), CLEAR);                  // bottom-left
            EXPECT_EQ(at(c.width - 1, 0), CLEAR);                   // top-right
            EXPECT_EQ(at(c.width - 1, c.height - 1), CLEAR);
            for (int y = 0; y < c.height; y++)
                for (int x = c.width; x < c.stride; x++)
                    ASSERT_EQ(at(x, y), SENTINEL) << x << "," << y;
        }
        one.close(&one);
        object_retire(&one);
    }
}

// Clears to CLEAR and draws QUAD over the top-left quarter, both with an alpha below one and
// without blending.
void translucent_compute(CoreEffect *, void *, double)
{
    glDisable(GL_BLEND);
    glClearColor(GLfloat((CLEAR >> 16) & 0xFF) / 255.0f, GLfloat((CLEAR >> 8) & 0xFF) / 255.0f,
                 GLfloat(CLEAR & 0xFF) / 255.0f, 0.0f);
    glClear(GL_COLOR_BUFFER_BIT);
    glMatrixMode(GL_PROJECTION);
    glLoadIdentity();
    glMatrixMode(GL_MODELVIEW);
    glLoadIdentity();
    glColor4ub(GLubyte(QUAD >> 16), GLubyte(QUAD >> 8), GLubyte(QUAD), 64);
    glRectf(-1.0f, 0.0f, 0.0f, 1.0f);
}

TEST_F(OffscreenAdapter, FramesHoldTheColoursDrawnAndTheirAlphaAsDrawn)
{
    effect.compute = translucent_compute;
    ASSERT_EQ(adapter.plug(&adapter, &effect, 0), 1);
    ASSERT_EQ(configure(64, 48, 64), 1);
    // Mesa's drivers offer an alpha channel, and with it the read-back is a copy.
    const char *version = reinterpret_cast<const char *>(glGetString(GL_VERSION));
    if (version && strstr(version, "Mesa")) {
        EXPECT_GT(adapter.alpha_bits, 0) << version;
    }
    const uint32_t quad_alpha = adapter.alpha_bits > 0 ? 64u : 0xFFu;
    const uint32_t clear_alpha = adapter.alpha_bits > 0 ? 0u : 0xFFu;
    for (int invert : {adapter.pack_invert, 0}) {
        adapter.pack_invert = invert;
        std::vector<uint32_t> frame(size_t(64) * 48, SENTINEL);
        adapter.compute(&adapter, frame.data(), 0.0);
        EXPECT_EQ(frame[0], (QUAD & 0xFFFFFFu) | quad_alpha << 24) << "inverted " << invert;
        EXPECT_EQ(frame[size_t(47) * 64 + 63], (CLEAR & 0xFFFFFFu) | clear_alpha << 24) << "inverted " << invert;
    }
}

TEST_F(OffscreenAdapter, EffectIsOpenedOnceInTheContextAndConfiguredWithoutFormat)
{
    ASSERT_EQ(adapter.plug(&adapter, &effect, 0), 1);
    EXPECT_EQ(effect.opens, 0);  // no context yet
    ASSERT_EQ(configure(16, 8, 16), 1);
    EXPECT_NE(adapter.context, nullptr);
    EXPECT_EQ(effect.opens, 1);
    EXPECT_EQ(effect.configures, 1);
    EXPECT_EQ(effect.last_format, nullptr);

    // Configured again (a new stride is fine): configured, not opened, again.
    ASSERT_EQ(configure(16, 8, 20), 1);
    EXPECT_EQ(effect.opens, 1);
    EXPECT_EQ(effect.configures, 2);
    GLint viewport[4] = {};
    glGetIntegerv(GL_VIEWPORT, viewport);
    EXPECT_EQ(viewport[2], 16);
    EXPECT_EQ(viewport[3], 8);

    // Plugged into an adapter that has its context, an effect is started at once.
    QuadEffect other = {};
    QuadEffect_new(&other);
    ASSERT_EQ(adapter.plug(&adapter, &other, 0), 1);
    EXPECT_EQ(other.opens, 1);
    EXPECT_EQ(other.configures, 1);
    adapter.close(&adapter);
    EXPECT_EQ(other.closes, 0);  // not owned
    object_retire(&other);
}

TEST_F(OffscreenAdapter, BadFormatsAndRefusedEffectsFailWithAReason)
{
    struct Case {
        const char *name;
        int width, height, stride;
        const char *message;
    } cases[] = {
        {"no width", 0, 8, 0, "invalid frame format 0x8, stride 0."},
        {"negative height", 8, -1, 8, "invalid frame format 8x-1, stride 8."},
        {"stride below width", 8, 8, 7, "invalid frame format 8x8, stride 7."},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        LogCapture capture;
        EXPECT_EQ(configure(c.width, c.height, c.stride), 0);
        EXPECT_TRUE(capture.contains(c.message)) << capture.text();
        EXPECT_EQ(adapter.context, nullptr);
    }
    {
        LogCapture capture;
        EXPECT_EQ(offscreen_gl_adapter_configure(&adapter, nullptr), 0);
        EXPECT_TRUE(capture.contains("no frame format")) << capture.text();
    }

    // An open context keeps its picture size.
    ASSERT_EQ(configure(16, 8, 16), 1);
    {
        LogCapture capture;
        EXPECT_EQ(configure(32, 8, 32), 0);
        EXPECT_TRUE(capture.contains("can't change the picture of an open context from 16x8 to 32x8.")) << capture.text();
    }

    // An effect that does not open is not plugged, and the caller keeps it.
    effect.refuse_open = 1;
    {
        LogCapture capture;
        EXPECT_EQ(adapter.plug(&adapter, &effect, 1), 0);
        EXPECT_TRUE(capture.contains("couldn't open the video effect.")) << capture.text();
    }
    EXPECT_EQ(adapter.effect, nullptr);
    std::vector<uint32_t> frame(16 * 8, SENTINEL);
    adapter.compute(&adapter, frame.data(), 0.0);  // nothing plugged: the frame stays as it was
    EXPECT_EQ(frame[0], SENTINEL);
    EXPECT_EQ(effect.computes, 0);
}

TEST_F(OffscreenAdapter, SdlThatCannotStartIsReported)
{
    setenv("SDL_VIDEODRIVER", "no-such-driver", 1);
    ASSERT_EQ(adapter.plug(&adapter, &effect, 0), 1);
    LogCapture capture;
    EXPECT_EQ(configure(16, 8, 16), 0);
    EXPECT_TRUE(capture.contains("couldn't initialise SDL video: ")) << capture.text();
    EXPECT_TRUE(capture.contains("no-such-driver")) << capture.text();
    EXPECT_EQ(adapter.context, nullptr);
    EXPECT_EQ(adapter.sdl_video, 0);
    EXPECT_EQ(effect.opens, 0);
}

// Without a display the adapter asks SDL for its offscreen driver, unless the user named one.
TEST_F(OffscreenAdapter, WithoutADisplayTheOffscreenDriverIsChosen)
{
    std::string display = getenv("DISPLAY") ? getenv("DISPLAY") : "";
    std::string wayland = getenv("WAYLAND_DISPLAY") ? getenv("WAYLAND_DISPLAY") : "";
    unsetenv("DISPLAY");
    unsetenv("WAYLAND_DISPLAY");
    unsetenv("SDL_VIDEODRIVER");
    ASSERT_EQ(adapter.plug(&adapter, &effect, 0), 1);
    EXPECT_EQ(configure(16, 8, 16), 1);
    ASSERT_NE(getenv("SDL_VIDEODRIVER"), nullptr);
    EXPECT_STREQ(getenv("SDL_VIDEODRIVER"), "offscreen");
    EXPECT_STREQ(SDL_GetCurrentVideoDriver(), "offscreen");
    adapter.close(&adapter);
    if (!display.empty())
        setenv("DISPLAY", display.c_str(), 1);
    if (!wayland.empty())
        setenv("WAYLAND_DISPLAY", wayland.c_str(), 1);
}

TEST_F(OffscreenAdapter, CloseReleasesTheContextAndAnOwnedEffect)
{
    struct Case {
        const char *name;
        int own;
    } cases[] = {{"owned", 1}, {"not owned", 0}};
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        QuadEffect *plugged = QuadEffect_new(nullptr);
        const int live_before = live_quad_effects;
        ASSERT_EQ(adapter.plug(&adapter, plugged, c.own), 1);
        ASSERT_EQ(configure(16, 8, 16), 1);
        std::vector<uint32_t> frame(16 * 8);
        adapter.compute(&adapter, frame.data(), 0.0);

        EXPECT_EQ(adapter.close(&adapter), 1);
        EXPECT_EQ(adapter.context, nullptr);
        EXPECT_EQ(adapter.window, nullptr);
        EXPECT_EQ(adapter.readback, nullptr);
        EXPECT_EQ(adapter.sdl_video, 0);
        EXPECT_EQ(adapter.effect, nullptr);
        if (c.own) {
            EXPECT_EQ(live_quad_effects, live_before - 1);  // closed and retired
        } else {
            EXPECT_EQ(live_quad_effects, live_before);
            EXPECT_EQ(plugged->closes, 0);
            object_retire(plugged);
        }
        // Closed twice, or computed after close: nothing happens.
        EXPECT_EQ(adapter.close(&adapter), 1);
        adapter.compute(&adapter, frame.data(), 20.0);
    }
}

// Retiring an adapter that was never closed still releases its context (the leak checker
// watches) and its owned effect.
TEST_F(OffscreenAdapter, RetiringReleasesWhatCloseWould)
{
    OffscreenGLAdapter *heap = OffscreenGLAdapter_new(nullptr);
    QuadEffect *owned = QuadEffect_new(nullptr);
    const int live_before = live_quad_effects;
    ASSERT_EQ(heap->plug(heap, owned, 1), 1);
    ASSERT_EQ(configure_adapter(heap, 16, 8, 16), 1);
    object_retire(heap);
    EXPECT_EQ(live_quad_effects, live_before - 1);
}

// SDL would turn these into quit events that nobody here reads, and a disk run could then no
// longer be interrupted or terminated.
TEST_F(OffscreenAdapter, InterruptAndTerminateKeepTheirDefaultAction)
{
    ASSERT_EQ(adapter.plug(&adapter, &effect, 0), 1);
    ASSERT_EQ(configure(16, 8, 16), 1);
    for (int signal_number : {SIGINT, SIGTERM}) {
        struct sigaction action = {};
        ASSERT_EQ(sigaction(signal_number, nullptr, &action), 0);
        EXPECT_EQ(action.sa_handler, SIG_DFL) << signal_number;
    }
    EXPECT_EQ(SDL_GetHint(SDL_HINT_NO_SIGNAL_HANDLERS), nullptr);  // the hint was only lent
}
