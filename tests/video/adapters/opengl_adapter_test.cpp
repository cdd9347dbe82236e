// The OpenGL adapter and its frame converter, drawing into a real OpenGL context (SDL's
// offscreen driver): where the pixels land, cleared frames, texture sizes, row packing,
// refused effects and what closing releases.
#include "video/adapters/opengl/opengl_adapter.h"

#include "video/sdlgl/sdlgl_driver.h"

#include "support/log_capture.h"

#include <gtest/gtest.h>

#include <GL/gl.h>
#include <dlfcn.h>
#include <link.h>

#include <cstdlib>
#include <vector>

namespace {

constexpr uint32_t RED = 0xFFFF0000;
constexpr uint32_t GREEN = 0xFF00FF00;
constexpr uint32_t BLUE = 0xFF0000FF;
constexpr uint32_t WHITE = 0xFFFFFFFF;
constexpr uint32_t BLACK = 0xFF000000;

struct Dot {
    int x, y;
    uint32_t colour;
};

// A pixel effect that draws the given dots, fills the whole frame white first when asked,
// and notes whether each frame it was handed came cleared.
struct Painter : PixelVideoEffect {
    std::vector<Dot> *dots;
    int fill;
    int frames;
    int uncleared_frames;
    int closes;
};

void paint(CoreEffect *base, void *frame, double)
{
    Painter *p = static_cast<Painter *>(base);
    uint32_t *pixels = static_cast<uint32_t *>(frame);
    p->frames++;
    for (int i = 0; i < p->width * p->height; i++) {
        if (pixels[i] != 0) {
            p->uncleared_frames++;
            break;
        }
    }
    if (p->fill)
        for (int i = 0; i < p->width * p->height; i++)
            pixels[i] = WHITE;
    for (const Dot &d : *p->dots)
        pixels[d.y * p->stride + d.x] = d.colour;
}

int count_close(CoreEffect *base)
{
    static_cast<Painter *>(base)->closes++;
    return 1;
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

// An 800 x 600 window with its OpenGL context on SDL's offscreen driver, and a demo record
// of the same size (the adapter takes its picture size from the record).
class OpenGLWindow : public ::testing::Test {
protected:
    void SetUp() override
    {
        setenv("SDL_VIDEODRIVER", "offscreen", 1);
        SdlglWindowDriver_new(&driver);
        ASSERT_EQ(driver.open(&driver, "adapter test", 800, 600), 1);
        dl_iterate_phdr(pin_library, nullptr);
        Demo *demo = demo_get();
        demo->width = 800;
        demo->height = 600;
        PixelVideoEffect_new(&painter);
        painter.compute = paint;
        painter.close = count_close;
        painter.dots = &dots;
        OpenGLAdapter_new(&adapter);
    }
    void TearDown() override
    {
        adapter.close(&adapter);
        object_retire(&adapter);
        if (painter.magic == OBJECT_MAGIC_LIVE)
            object_retire(&painter);
        driver.close(&driver);
        object_retire(&driver);
    }

    // The window's pixel (x, y) counted from the top-left corner, as 0xAARRGGBB; GL counts
    // rows from the bottom. Read before any swap, from the buffer drawing went to.
    uint32_t window_pixel(int x, int y)
    {
        GLboolean double_buffered = GL_FALSE;
        glGetBooleanv(GL_DOUBLEBUFFER, &double_buffered);
        glReadBuffer(double_buffered ? GL_BACK : GL_FRONT);
        uint32_t pixel = 0;
        glReadPixels(x, 600 - 1 - y, 1, 1, GL_BGRA, GL_UNSIGNED_INT_8_8_8_8_REV, &pixel);
        return pixel | 0xFF000000;  // the window may have no alpha channel
    }

    void frame(double time_ms)
    {
        adapter.compute(&adapter, nullptr, time_ms);
        ASSERT_EQ(glGetError(), GLenum(GL_NO_ERROR));
    }

    SdlglDriver driver = {};
    Painter painter = {};
    std::vector<Dot> dots;
    OpenGLAdapter adapter = {};
};

}  // namespace

TEST_F(OpenGLWindow, PixelFrameIsDrawnWithRowZeroAtTheTop)
{
    ASSERT_EQ(adapter.plug(&adapter, &painter, 0), 1);
    EXPECT_EQ(painter.width, 800);
    EXPECT_EQ(painter.height, 600);
    EXPECT_EQ(painter.stride, 800);
    EXPECT_EQ(adapter.pixels_size, 800 * 600 * 4);

    dots = {{0, 0, RED}, {799, 0, GREEN}, {0, 599, BLUE}, {799, 599, WHITE}};
    frame(0.0);
    EXPECT_EQ(window_pixel(0, 0), RED);
    EXPECT_EQ(window_pixel(799, 0), GREEN);
    EXPECT_EQ(window_pixel(0, 599), BLUE);
    EXPECT_EQ(window_pixel(799, 599), WHITE);
    EXPECT_EQ(window_pixel(400, 300), BLACK);
    EXPECT_EQ(window_pixel(1, 0), BLACK);
}

TEST_F(OpenGLWindow, EveryFrameStartsCleared)
{
    ASSERT_EQ(adapter.plug(&adapter, &painter, 0), 1);
    painter.fill = 1;
    frame(0.0);
    EXPECT_EQ(window_pixel(400, 300), WHITE);

    painter.fill = 0;
    dots = {{10, 10, RED}};
    frame(20.0);
    frame(40.0);
    EXPECT_EQ(painter.frames, 3);
    EXPECT_EQ(painter.uncleared_frames, 0);
    EXPECT_EQ(window_pixel(400, 300), BLACK);
    EXPECT_EQ(window_pixel(10, 10), RED);
}

TEST_F(OpenGLWindow, TextureIsTheNextLargerPowerOfTwo)
{
    struct Case {
        int width, height, stride;
        int texture_width, texture_height;
        float u_max, v_max;
    } cases[] = {
        {800, 600, 800, 1024, 1024, 0.78125f, 0.5859375f},
        {512, 1, 512, 1024, 2, 0.5f, 0.5f},
        {1023, 1024, 1023, 1024, 2048, 1023.0f / 1024.0f, 0.5f},
        {1, 0, 1, 2, 1, 0.5f, 0.0f},
        {4, 2, 6, 8, 4, 0.5f, 0.5f},
    };
    for (const Case &c : cases) {
        FrameConverter conv = {};
        FrameConverter_new(&conv);
        FrameFormat format = {};
        FrameFormat_new(&format, c.width, c.height, c.stride);
        ConverterSetup setup = {};
        ConverterSetup_new(&setup, nullptr, &format);
        conv.configure(&conv, &setup);
        EXPECT_EQ(conv.texture_width, c.texture_width) << c.width;
        EXPECT_EQ(conv.texture_height, c.texture_height) << c.height;
        EXPECT_FLOAT_EQ(conv.u_max, c.u_max) << c.width;
        EXPECT_FLOAT_EQ(conv.v_max, c.v_max) << c.height;
        EXPECT_NE(conv.texture, 0u);
        EXPECT_NE(conv.texture_init, nullptr);
        EXPECT_EQ(conv.packed != nullptr, c.stride != c.width) << c.width;
        EXPECT_EQ(glGetError(), GLenum(GL_NO_ERROR));

        EXPECT_EQ(conv.close(&conv), 1);
        EXPECT_EQ(conv.texture, 0u);
        EXPECT_EQ(conv.texture_init, nullptr);
        EXPECT_EQ(conv.packed, nullptr);
        object_retire(&setup);
        object_retire(&format);
        object_retire(&conv);
    }
}

TEST_F(OpenGLWindow, AdapterOnAnEightHundredBySixHundredDemoUsesAThousandTwentyFourTexture)
{
    ASSERT_EQ(adapter.plug(&adapter, &painter, 0), 1);
    ASSERT_NE(adapter.converter, nullptr);
    EXPECT_EQ(adapter.converter->texture_width, 1024);
    EXPECT_EQ(adapter.converter->texture_height, 1024);
    EXPECT_EQ(adapter.converter->u_max, 0.78125f);
    EXPECT_EQ(adapter.converter->v_max, 0.5859375f);
    EXPECT_EQ(adapter.converter->packed, nullptr);
}

TEST_F(OpenGLWindow, RowsWiderThanThePictureArePackedBeforeTheUpload)
{
    // A 32 x 24 picture in rows of 35 pixels, the extra pixels white. Each picture pixel
    // covers 25 x 25 window pixels, so the middle one of them samples its texel's centre
    // and reads back unblended.
    const int width = 32, height = 24, stride = 35;
    const uint32_t palette[] = {RED, GREEN, BLUE, BLACK, 0xFFFFFF00, 0xFF00FFFF, 0xFFFF00FF};
    std::vector<uint32_t> rows(size_t(stride) * height, WHITE);
    for (int y = 0; y < height; y++)
        for (int x = 0; x < width; x++)
            rows[size_t(y) * stride + x] = palette[(x + 3 * y) % 7];

    FrameConverter conv = {};
    FrameConverter_new(&conv);
    FrameFormat format = {};
    FrameFormat_new(&format, width, height, stride);
    ConverterSetup setup = {};
    ConverterSetup_new(&setup, nullptr, &format);
    conv.configure(&conv, &setup);
    ConverterFrame f = {nullptr, rows.data()};
    conv.compute(&conv, &f, 0.0);
    ASSERT_EQ(glGetError(), GLenum(GL_NO_ERROR));
    int wrong = 0;
    for (int y = 0; y < height; y++)
        for (int x = 0; x < width; x++)
            if (window_pixel(x * 25 + 12, y * 25 + 12) != rows[size_t(y) * stride + x] && wrong++ < 5)
                ADD_FAILURE() << "picture pixel " << x << "," << y;
    EXPECT_EQ(wrong, 0);
    conv.close(&conv);
    object_retire(&setup);
    object_retire(&format);
    object_retire(&conv);
}

TEST_F(OpenGLWindow, EffectsOfAnotherFrameTypeAreRefused)
{
    OpenGLVideoEffect drawing = {};
    OpenGLVideoEffect_new(&drawing);
    ASSERT_EQ(drawing.frame_type(&drawing), frame_type_opengl());
    {
        LogCapture capture;
        EXPECT_EQ(adapter.plug(&adapter, &drawing, 1), 0);
        EXPECT_TRUE(capture.contains("ERROR   ")) << capture.text();
        EXPECT_TRUE(capture.contains("(opengl_adapter_plug_effect) Unknown frame type: 'opengl_frame'\n"))
            << capture.text();
    }
    EXPECT_EQ(adapter.converter, nullptr);
    EXPECT_EQ(adapter.pixels, nullptr);
    EXPECT_EQ(adapter.effect, nullptr);
    EXPECT_EQ(drawing.magic, OBJECT_MAGIC_LIVE);
    object_retire(&drawing);

    LogCapture capture;
    EXPECT_EQ(adapter.plug(&adapter, nullptr, 1), 0);
    EXPECT_TRUE(capture.contains("no effect to plug.")) << capture.text();
    frame(0.0);  // unplugged: draws nothing, fails nothing
}

TEST_F(OpenGLWindow, PictureSizeThatCannotBeAllocatedIsRefused)
{
    Demo *demo = demo_get();
    demo->width = -1;
    LogCapture capture;
    EXPECT_EQ(adapter.plug(&adapter, &painter, 0), 0);
    EXPECT_TRUE(capture.contains("invalid picture size -1x600.")) << capture.text();
    EXPECT_EQ(adapter.converter, nullptr);
    demo->width = 800;
}

TEST_F(OpenGLWindow, ClosingReleasesEverythingAndTheEffectOnlyWhenOwned)
{
    Painter other = {};
    PixelVideoEffect_new(&other);
    other.compute = paint;
    other.close = count_close;
    other.dots = &dots;

    // Not owned: closing leaves the effect alone.
    ASSERT_EQ(adapter.plug(&adapter, &other, 0), 1);
    EXPECT_EQ(adapter.owns_effect, 0);
    EXPECT_EQ(adapter.close(&adapter), 1);
    EXPECT_EQ(adapter.converter, nullptr);
    EXPECT_EQ(adapter.pixels, nullptr);
    EXPECT_EQ(other.closes, 0);
    EXPECT_EQ(other.magic, OBJECT_MAGIC_LIVE);

    // Owned: closed and retired with the adapter, once however often the adapter closes.
    ASSERT_EQ(adapter.plug(&adapter, &painter, 1), 1);
    EXPECT_EQ(adapter.owns_effect, 1);
    EXPECT_EQ(adapter.close(&adapter), 1);
    EXPECT_EQ(adapter.close(&adapter), 1);
    EXPECT_EQ(painter.closes, 1);
    EXPECT_EQ(painter.magic, OBJECT_MAGIC_RETIRED);
    EXPECT_EQ(adapter.effect, nullptr);
    frame(0.0);  // closed: draws nothing

    // Plugging another effect lets the owned one go; plugging the same one again keeps it.
    ASSERT_EQ(adapter.plug(&adapter, &other, 1), 1);
    ASSERT_EQ(adapter.plug(&adapter, &other, 1), 1);
    EXPECT_EQ(other.closes, 0);
    frame(0.0);
    EXPECT_EQ(other.frames, 1);
    adapter.close(&adapter);
    EXPECT_EQ(other.closes, 1);
    EXPECT_EQ(other.magic, OBJECT_MAGIC_RETIRED);
}
