// The letterboxed picture area and the OpenGL state that keeps drawing inside it.
#include "video/picture_area.h"

#include <GL/gl.h>

#include <cstdint>

PictureArea picture_area_fit(int surface_width, int surface_height, int picture_width, int picture_height)
{
    if (surface_width <= 0 || surface_height <= 0)
        return {0, 0, 0, 0};
    if (picture_width <= 0 || picture_height <= 0)
        return {0, 0, surface_width, surface_height};
    // Products in 64 bits: sides up to INT_MAX cannot overflow them.
    const int64_t wide = int64_t(surface_width) * picture_height;
    const int64_t tall = int64_t(surface_height) * picture_width;
    PictureArea area = {0, 0, surface_width, surface_height};
    if (wide > tall) {
        // Rounded to the nearest pixel, so that a surface of exactly the picture's shape
        // gets no bar.
        area.width = int((tall + picture_height / 2) / picture_height);
        area.x = (surface_width - area.width) / 2;
    } else if (wide < tall) {
        area.height = int((wide + picture_width / 2) / picture_width);
        area.y = (surface_height - area.height) / 2;
    }
    return area;
}

bool picture_area_fills(const PictureArea &area, int surface_width, int surface_height)
{
    return area.x == 0 && area.y == 0 && area.width == surface_width && area.height == surface_height;
}

void picture_area_prepare(const PictureArea &area, int surface_width, int surface_height)
{
    if (picture_area_fills(area, surface_width, surface_height)) {
        glDisable(GL_SCISSOR_TEST);
        glViewport(area.x, area.y, area.width, area.height);
        return;
    }
#ifndef __EMSCRIPTEN__
    // What is left of the last frame in a swapped buffer is undefined: the bars are cleared
    // on every frame. A browser clears the canvas itself once it has shown it, and shows it
    // only after this (the window driver places the picture after its "swap"): a clear here
    // would be what it shows.
    GLfloat clear_colour[4] = {};
    glGetFloatv(GL_COLOR_CLEAR_VALUE, clear_colour);
    glDisable(GL_SCISSOR_TEST);
    glClearColor(0, 0, 0, 1);
    glClear(GL_COLOR_BUFFER_BIT | GL_DEPTH_BUFFER_BIT);
    glClearColor(clear_colour[0], clear_colour[1], clear_colour[2], clear_colour[3]);
#endif
    glViewport(area.x, area.y, area.width, area.height);
    glScissor(area.x, area.y, area.width, area.height);
    glEnable(GL_SCISSOR_TEST);
}
