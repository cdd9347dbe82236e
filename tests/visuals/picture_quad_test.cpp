// Pictures drawn as textured quads against the same pictures drawn by glDrawPixels on a real
// OpenGL context (SDL's offscreen driver, 800 x 600), the placement of raster positions, and the
// GL state the quad leaves as it found it.
#include "visuals/picture_quad.h"

#include "support/offscreen_gl.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <vector>

using namespace visuals;

namespace {

class PictureQuad : public OffscreenGL {
protected:
    void SetUp() override
    {
        OffscreenGL::SetUp();
        glMatrixMode(GL_PROJECTION);
        glLoadIdentity();
        glOrtho(-1, 1, -1, 1, -1, 1);
        glMatrixMode(GL_MODELVIEW);
        glLoadIdentity();
        clear();
    }

    static void clear()
    {
        glDisable(GL_BLEND);
        glDisable(GL_DEPTH_TEST);
        glClearColor(0.2f, 0.3f, 0.4f, 1);
        glClear(GL_COLOR_BUFFER_BIT | GL_DEPTH_BUFFER_BIT);
    }

    static std::vector<uint8_t> frame()
    {
        glFinish();
        std::vector<uint8_t> pixels(size_t(WIDTH) * HEIGHT * 4);
        glPixelStorei(GL_PACK_ALIGNMENT, 4);
        glReadPixels(0, 0, WIDTH, HEIGHT, GL_RGBA, GL_UNSIGNED_BYTE, pixels.data());
        return pixels;
    }

    static int differing(const std::vector<uint8_t> &a, const std::vector<uint8_t> &b)
    {
        int count = 0;
        for (size_t i = 0; i < a.size(); i += 4)
            count += a[i] != b[i] || a[i + 1] != b[i + 1] || a[i + 2] != b[i + 2];
        return count;
    }

    // The box of the pixels that differ from the cleared background: left, bottom, right, top.
    static std::vector<int> covered(const std::vector<uint8_t> &pixels)
    {
        std::vector<int> box = {WIDTH, HEIGHT, -1, -1};
        for (int y = 0; y < HEIGHT; ++y)
            for (int x = 0; x < WIDTH; ++x) {
                const uint8_t *p = &pixels[(size_t(y) * WIDTH + size_t(x)) * 4];
                if (p[0] != 51 || p[1] != 77 || p[2] != 102)
                    box = {std::min(box[0], x), std::min(box[1], y), std::max(box[2], x), std::max(box[3], y)};
            }
        return box;
    }

    // A picture whose every pixel differs from its neighbours, with alpha going through its range.
    static std::vector<uint8_t> picture(int width, int height)
    {
        std::vector<uint8_t> rgba(size_t(width) * size_t(height) * 4);
        for (int y = 0; y < height; ++y)
            for (int x = 0; x < width; ++x) {
                uint8_t *p = &rgba[(size_t(y) * size_t(width) + size_t(x)) * 4];
                p[0] = uint8_t(x * 7 + y);
                p[1] = uint8_t(y * 13 + 50);
                p[2] = uint8_t((x ^ y) * 5);
                p[3] = uint8_t(x * 3 + y * 11);
            }
        return rgba;
    }
};

// Where glRasterPos and glDrawPixels put each pixel, the quad puts it, blended the same: the
// texts of the game at whole and half pixels, shrunk as a text past the left edge is, and past
// the window's edges.
TEST_F(PictureQuad, DrawsEveryPixelWhereGlDrawPixelsDoes)
{
    struct Case {
        int width, height;
        float x, y;  // screen coordinates, as the raster position is given
        float zoom;
        bool blend;
        bool exact;  // else pixel centres fall on the edges between zoomed pixels, which the
                     // float arithmetic of either way may give to the pixel on either side
    } cases[] = {
        {64, 32, 0.0f, 0.0f, 1.0f, false, true},
        {63, 33, 0.00125f, 1 / 600.0f, 1.0f, false, true},  // on half pixels
        {256, 64, -0.3125f, 0.40f, 1.0f, true, true},    // between pixels
        {512, 128, -0.99f, -0.5f, 1.0f, true, true},     // running off the right
        {128, 64, 0.9f, 0.95f, 1.0f, true, true},        // off the top right corner
        {1024, 128, -1.0f, 0.2f, 0.78125f, true, true},  // shrunk by a binary fraction
        {1024, 128, -1.0f, -0.3f, 0.7f, true, false},    // shrunk by one that floats round
        {800, 600, -1.0f, -1.0f, 1.0f, false, true},     // a whole held picture, no power of two
        {30, 20, 0.1f, -0.7f, 3.0f, true, true},         // grown
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(testing::Message() << c.width << "x" << c.height << " at " << c.x << ", " << c.y << " zoom "
                                        << c.zoom);
        const std::vector<uint8_t> rgba = picture(c.width, c.height);
        auto set_blend = [&] {
            if (c.blend) {
                glEnable(GL_BLEND);
                glBlendFunc(GL_SRC_ALPHA, GL_ONE_MINUS_SRC_ALPHA);
            } else {
                glDisable(GL_BLEND);
            }
        };

        clear();
        set_blend();
        glRasterPos2f(c.x, c.y);
        glPixelZoom(c.zoom, -c.zoom);
        glPixelStorei(GL_UNPACK_ALIGNMENT, 4);
        glDrawPixels(c.width, c.height, GL_RGBA, GL_UNSIGNED_BYTE, rgba.data());
        glPixelZoom(1, 1);
        const std::vector<uint8_t> drawn_pixels = frame();

        clear();
        set_blend();
        float at[2] = {};
        ASSERT_TRUE(window_position(c.x, c.y, at));
        GLfloat raster[4] = {};
        glRasterPos2f(c.x, c.y);
        glGetFloatv(GL_CURRENT_RASTER_POSITION, raster);
        EXPECT_FLOAT_EQ(at[0], raster[0]);
        EXPECT_FLOAT_EQ(at[1], raster[1]);
        draw_picture(rgba.data(), c.width, c.height, at[0], at[1], c.zoom, -c.zoom);
        const std::vector<uint8_t> quad = frame();
        glDisable(GL_BLEND);

        if (c.exact) {
            EXPECT_EQ(differing(quad, drawn_pixels), 0);
        } else {
            // Those pixels show a source pixel next to the one glDrawPixels shows (here 9151 of
            // 716 x 90); the picture covers the same pixels.
            EXPECT_EQ(covered(quad), covered(drawn_pixels));
            EXPECT_LT(differing(quad, drawn_pixels), 716 * 90 / 5);
        }
        EXPECT_NE(differing(quad, std::vector<uint8_t>(quad.size(), 0)), 0);
    }
    EXPECT_EQ(glGetError(), GLenum(GL_NO_ERROR));
}

TEST_F(PictureQuad, APointOutsideTheViewHasNoWindowPosition)
{
    float at[2] = {7, 7};
    EXPECT_FALSE(window_position(1.5f, 0, at));
    EXPECT_FALSE(window_position(0, -1.01f, at));
    EXPECT_EQ(at[0], 7.0f);
    // A viewport that is not at the window's corner moves the position with it.
    glViewport(100, 50, 400, 300);
    ASSERT_TRUE(window_position(0, 0, at));
    EXPECT_EQ(at[0], 300.0f);
    EXPECT_EQ(at[1], 200.0f);
}

// The quad sets back what it changed: switches, the texture, matrices and pixel storage.
TEST_F(PictureQuad, LeavesTheGlStateAsItFoundIt)
{
    GLuint mine = 0;
    glGenTextures(1, &mine);
    glBindTexture(GL_TEXTURE_2D, mine);
    glEnable(GL_CULL_FACE);
    glDisable(GL_TEXTURE_2D);
    glTexEnvi(GL_TEXTURE_ENV, GL_TEXTURE_ENV_MODE, GL_ADD);
    glPixelStorei(GL_UNPACK_ALIGNMENT, 2);
    glMatrixMode(GL_PROJECTION);
    glTranslatef(0.5f, 0, 0);
    glMatrixMode(GL_TEXTURE);

    const std::vector<uint8_t> rgba = picture(16, 16);
    draw_picture(rgba.data(), 16, 16, 10, 10, 1, 1);

    GLint value = 0;
    glGetIntegerv(GL_MATRIX_MODE, &value);
    EXPECT_EQ(value, GL_TEXTURE);
    glGetIntegerv(GL_TEXTURE_BINDING_2D, &value);
    EXPECT_EQ(GLuint(value), mine);
    glGetTexEnviv(GL_TEXTURE_ENV, GL_TEXTURE_ENV_MODE, &value);
    EXPECT_EQ(value, GL_ADD);
    glGetIntegerv(GL_UNPACK_ALIGNMENT, &value);
    EXPECT_EQ(value, 2);
    EXPECT_EQ(glIsEnabled(GL_CULL_FACE), GL_TRUE);
    EXPECT_EQ(glIsEnabled(GL_TEXTURE_2D), GL_FALSE);
    GLfloat projection[16];
    glGetFloatv(GL_PROJECTION_MATRIX, projection);
    EXPECT_EQ(projection[12], 0.5f);
    // The pixels did land, culling or not.
    EXPECT_EQ(read_pixel(10, 10), uint32_t(rgba[0]) << 16 | uint32_t(rgba[1]) << 8 | rgba[2]);

    glMatrixMode(GL_MODELVIEW);
    glDisable(GL_CULL_FACE);
    glTexEnvi(GL_TEXTURE_ENV, GL_TEXTURE_ENV_MODE, GL_MODULATE);
    glPixelStorei(GL_UNPACK_ALIGNMENT, 4);
    glBindTexture(GL_TEXTURE_2D, 0);
    glDeleteTextures(1, &mine);
    EXPECT_EQ(glGetError(), GLenum(GL_NO_ERROR));
}

}  // namespace
