// The letterboxed picture area: where a picture of fixed shape goes on surfaces of any size,
// and the OpenGL state that keeps its drawing inside with black bars around.
#include "video/picture_area.h"

#include "support/offscreen_gl.h"

#include <gtest/gtest.h>

#include <climits>

namespace {

TEST(PictureArea, TheLargestCentredAreaOfThePicturesShape)
{
    struct Case {
        int surface_width, surface_height, picture_width, picture_height;
        PictureArea area;
    };
    const Case cases[] = {
        {800, 600, 800, 600, {0, 0, 800, 600}},
        {1440, 1080, 800, 600, {0, 0, 1440, 1080}},
        {1920, 1080, 800, 600, {240, 0, 1440, 1080}},     // wider: bars left and right
        {1000, 500, 800, 600, {166, 0, 667, 500}},        // 666.7 rounds to 667
        {640, 720, 800, 600, {0, 120, 640, 480}},         // taller: bars below and above
        {601, 600, 800, 600, {0, 74, 601, 451}},          // 450.75 rounds to 451
        {3, 2, 800, 600, {0, 0, 3, 2}},                   // 2.25 rounds to 2, 2.67 to 3
        {1, 1, 800, 600, {0, 0, 1, 1}},
        {INT_MAX, 600, 800, 600, {(INT_MAX - 800) / 2, 0, 800, 600}},
        {800, 600, 0, 600, {0, 0, 800, 600}},             // no shape: the whole surface
        {0, 600, 800, 600, {0, 0, 0, 0}},                 // no surface: nothing
        {800, -1, 800, 600, {0, 0, 0, 0}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(std::to_string(c.surface_width) + "x" + std::to_string(c.surface_height));
        const PictureArea a = picture_area_fit(c.surface_width, c.surface_height, c.picture_width, c.picture_height);
        EXPECT_EQ(a.x, c.area.x);
        EXPECT_EQ(a.y, c.area.y);
        EXPECT_EQ(a.width, c.area.width);
        EXPECT_EQ(a.height, c.area.height);
        EXPECT_EQ(picture_area_fills(a, c.surface_width, c.surface_height),
                  a.x == 0 && a.y == 0 && a.width == c.surface_width && a.height == c.surface_height);
    }
}

using PictureAreaGL = OffscreenGL;

TEST_F(PictureAreaGL, BarsStayBlackWhateverThePictureClearsOrDraws)
{
    // The last frame left white everywhere; the picture clears to red and draws a green quad
    // larger than the screen.
    glClearColor(1, 1, 1, 1);
    glClear(GL_COLOR_BUFFER_BIT);
    const PictureArea area = picture_area_fit(WIDTH, HEIGHT, 400, 600);  // 400 x 600 at x = 200
    picture_area_prepare(area, WIDTH, HEIGHT);
    glClearColor(1, 0, 0, 1);
    glClear(GL_COLOR_BUFFER_BIT);
    GLint viewport[4] = {};
    glGetIntegerv(GL_VIEWPORT, viewport);
    EXPECT_EQ(viewport[0], 200);
    EXPECT_EQ(viewport[2], 400);
    GLfloat clear_colour[4] = {};
    glGetFloatv(GL_COLOR_CLEAR_VALUE, clear_colour);
    EXPECT_EQ(clear_colour[0], 1.0f) << "the picture's clear colour is its own";

    glMatrixMode(GL_PROJECTION);
    glLoadIdentity();
    glMatrixMode(GL_MODELVIEW);
    glLoadIdentity();
    glColor3f(0, 1, 0);
    glBegin(GL_QUADS);
    glVertex2f(-3, -0.5f);
    glVertex2f(3, -0.5f);
    glVertex2f(3, 0.5f);
    glVertex2f(-3, 0.5f);
    glEnd();

    EXPECT_EQ(read_pixel(10, 300), 0x000000u);    // left bar
    EXPECT_EQ(read_pixel(199, 300), 0x000000u);
    EXPECT_EQ(read_pixel(200, 300), 0x00FF00u);   // the quad, cut at the picture's edges
    EXPECT_EQ(read_pixel(599, 300), 0x00FF00u);
    EXPECT_EQ(read_pixel(600, 300), 0x000000u);   // right bar
    EXPECT_EQ(read_pixel(400, 10), 0xFF0000u);    // the picture's own clear
    EXPECT_EQ(read_pixel(790, 10), 0x000000u);

    // A picture that fills the surface again draws everywhere, as without bars.
    picture_area_prepare(picture_area_fit(WIDTH, HEIGHT, WIDTH, HEIGHT), WIDTH, HEIGHT);
    EXPECT_FALSE(glIsEnabled(GL_SCISSOR_TEST));
    glClearColor(0, 0, 1, 1);
    glClear(GL_COLOR_BUFFER_BIT);
    EXPECT_EQ(read_pixel(10, 300), 0x0000FFu);
    EXPECT_EQ(read_pixel(790, 590), 0x0000FFu);
}

}  // namespace
