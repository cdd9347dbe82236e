// The held picture on a real OpenGL picture (SDL's offscreen driver, 800 x 600): drawn again
// pixel for pixel where it was read, the GL state set back, nothing a browser's GL lacks used.
#include "game/held_picture.h"

#include "support/gl_calls.h"
#include "support/offscreen_gl.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

namespace {

// Fixture on the offscreen GL picture: one helper draws a known picture, the other reads the whole
// frame back so two frames can be compared byte for byte.
class Held : public OffscreenGL {
protected:
    static std::vector<uint8_t> frame()
    {
        glFinish();
        std::vector<uint8_t> pixels(size_t(WIDTH) * HEIGHT * 4);
        // Each RGBA pixel is 4 bytes, so with an alignment of 4 the rows carry no padding and the
        // vector, sized WIDTH times HEIGHT times 4, holds exactly one frame.
        glPixelStorei(GL_PACK_ALIGNMENT, 4);
        glReadPixels(0, 0, WIDTH, HEIGHT, GL_RGBA, GL_UNSIGNED_BYTE, pixels.data());
        return pixels;
    }

    // Bands of colour in every direction, so that a picture put back one pixel off shows.
    static void draw_bands()
    {
        glMatrixMode(GL_PROJECTION);
        glLoadIdentity();
        // One unit is one pixel here, so a point at x + 0.5 falls on the centre of pixel x.
        glOrtho(0, WIDTH, 0, HEIGHT, -1, 1);
        glMatrixMode(GL_MODELVIEW);
        glLoadIdentity();
        glClearColor(0, 0, 0, 1);
        glClear(GL_COLOR_BUFFER_BIT);
        glBegin(GL_POINTS);
        for (int y = 0; y < HEIGHT; ++y)
            for (int x = 0; x < WIDTH; ++x) {
                // The bytes wrap, so for x = 100 and y = 60 the colour is red 44, green 44 and
                // blue 160.
                glColor4ub(GLubyte(x * 3), GLubyte(y * 5), GLubyte((x + y) & 0xFF), 255);
                glVertex2f(float(x) + 0.5f, float(y) + 0.5f);
            }
        glEnd();
        // White again, so that later drawing is not tinted by the last band's colour.
        glColor4f(1, 1, 1, 1);
    }
};

TEST_F(Held, ShowsThePictureAsItWasReadAndLeavesTheStateAsItFoundIt)
{
    draw_bands();
    const std::vector<uint8_t> read = frame();
    HeldPicture held;
    held.keep();

    // Each setting below would spoil a plain drawing: blending adds onto white, no depth test
    // passes, all faces are culled, and the viewport and projection are moved.
    glClearColor(1, 1, 1, 1);
    glClear(GL_COLOR_BUFFER_BIT);
    glEnable(GL_BLEND);
    glBlendFunc(GL_ONE, GL_ONE);
    glEnable(GL_DEPTH_TEST);
    glDepthFunc(GL_NEVER);
    glEnable(GL_CULL_FACE);
    glCullFace(GL_FRONT_AND_BACK);
    glViewport(10, 20, 300, 200);
    glMatrixMode(GL_PROJECTION);
    glLoadIdentity();
    glTranslatef(0.25f, 0, 0);

    // Cleared here, so the list checked below holds only what show did.
    gl_calls::forget();
    held.show();
    EXPECT_EQ(gl_calls::lacking, std::vector<std::string>());

    GLint viewport[4] = {};
    glGetIntegerv(GL_VIEWPORT, viewport);
    EXPECT_EQ(viewport[0], 10);
    EXPECT_EQ(viewport[3], 200);
    EXPECT_EQ(glIsEnabled(GL_BLEND), GL_TRUE);
    EXPECT_EQ(glIsEnabled(GL_DEPTH_TEST), GL_TRUE);
    EXPECT_EQ(glIsEnabled(GL_CULL_FACE), GL_TRUE);
    EXPECT_EQ(glIsEnabled(GL_TEXTURE_2D), GL_FALSE);
    GLint mode = 0;
    glGetIntegerv(GL_MATRIX_MODE, &mode);
    EXPECT_EQ(mode, GL_PROJECTION);
    GLfloat projection[16];
    glGetFloatv(GL_PROJECTION_MATRIX, projection);
    // In OpenGL's column-major matrix, element 12 is the x translation set above.
    EXPECT_EQ(projection[12], 0.25f);

    glViewport(0, 0, WIDTH, HEIGHT);
    glDisable(GL_BLEND);
    glDepthFunc(GL_LESS);
    glDisable(GL_DEPTH_TEST);
    glCullFace(GL_BACK);
    glDisable(GL_CULL_FACE);
    glMatrixMode(GL_MODELVIEW);
    // Although the frame was cleared to white, show has put the bands back over the whole frame.
    EXPECT_TRUE(frame() == read);
    EXPECT_EQ(glGetError(), GLenum(GL_NO_ERROR));
}

TEST_F(Held, WithoutAPictureShowsBlack)
{
    draw_bands();
    HeldPicture held;
    held.show();
    EXPECT_EQ(read_pixel(400, 300), 0u);
    // A kept picture that is then forgotten also leaves show drawing black.
    held.keep();
    held.forget();
    held.show();
    EXPECT_EQ(read_pixel(123, 456), 0u);
}

}  // namespace
