// Test fixture: an 800 x 600 OpenGL context on SDL's offscreen driver, opened once per suite
// through the "sdlgl" video driver, and pixel read-back.
#pragma once

#include "video/kgo.h"

#include <GL/gl.h>
#include <gtest/gtest.h>

#include <cstdint>
#include <cstdlib>

class OffscreenGL : public ::testing::Test {
protected:
    static void SetUpTestSuite()
    {
        setenv("SDL_VIDEODRIVER", "offscreen", 1);
        opened = kgo_open("sdlgl", "test", WIDTH, HEIGHT) == 1;
    }

    static void TearDownTestSuite()
    {
        if (opened)
            kgo_close();
        opened = false;
    }

    // Derived fixtures call this first, then set their camera and clear.
    void SetUp() override
    {
        ASSERT_TRUE(opened);
        glViewport(0, 0, WIDTH, HEIGHT);
    }

    // The window pixel (column, row from the bottom) once drawing has finished, as 0xRRGGBB.
    static uint32_t read_pixel(int column, int row)
    {
        glFinish();
        unsigned char rgba[4] = {};
        glReadPixels(column, row, 1, 1, GL_RGBA, GL_UNSIGNED_BYTE, rgba);
        return uint32_t(rgba[0]) << 16 | uint32_t(rgba[1]) << 8 | rgba[2];
    }

    static constexpr int WIDTH = 800;
    static constexpr int HEIGHT = 600;
    static inline bool opened = false;
};
