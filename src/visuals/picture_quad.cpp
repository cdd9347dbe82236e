// Pictures drawn as nearest-sampled textured quads at window positions, and GL switches saved
// and set back by code.
#include "visuals/picture_quad.h"

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstring>
#include <vector>

namespace visuals {

SavedSwitches::SavedSwitches(std::initializer_list<GLenum> capabilities)
{
    for (GLenum capability : capabilities) {
        if (count_ == MOST)
            break;
        capability_[count_] = capability;
        on_[count_] = glIsEnabled(capability) == GL_TRUE;
        ++count_;
    }
}

SavedSwitches::~SavedSwitches()
{
    for (int i = count_ - 1; i >= 0; --i) {
        if (on_[i])
            glEnable(capability_[i]);
        else
            glDisable(capability_[i]);
    }
}

bool window_position(float x, float y, float window[2])
{
    GLfloat modelview[16], projection[16];
    GLint viewport[4] = {};
    glGetFloatv(GL_MODELVIEW_MATRIX, modelview);
    glGetFloatv(GL_PROJECTION_MATRIX, projection);
    glGetIntegerv(GL_VIEWPORT, viewport);
    float eye[4], clip[4];
    for (int r = 0; r < 4; ++r)
        eye[r] = modelview[r] * x + modelview[4 + r] * y + modelview[12 + r];
    for (int r = 0; r < 4; ++r)
        clip[r] = projection[r] * eye[0] + projection[4 + r] * eye[1] + projection[8 + r] * eye[2] +
                  projection[12 + r] * eye[3];
    const float w = clip[3];
    for (int r = 0; r < 3; ++r)
        if (!(clip[r] >= -w && clip[r] <= w))
            return false;
    // In the order GL's own arithmetic takes, so that the float result is the same.
    const float inverse = 1.0f / w;
    for (int r = 0; r < 2; ++r) {
        const float half = float(viewport[2 + r]) * 0.5f;
        window[r] = clip[r] * inverse * half + (half + float(viewport[r]));
    }
    return true;
}

namespace {

int power_of_two_at_least(int n)
{
    int p = 1;
    while (p < n)
        p *= 2;
    return p;
}

// One texture's worth of the picture, drawn where its pixels belong. The texture is made for
// this draw and deleted after it, so that no name outlives a GL context that is made anew.
void draw_tile(const uint8_t *rgba, int tile_width, int tile_height, float x0, float y0, float x1, float y1)
{
    const int texture_width = power_of_two_at_least(tile_width);
    const int texture_height = power_of_two_at_least(tile_height);
    GLuint texture = 0;
    glGenTextures(1, &texture);
    glBindTexture(GL_TEXTURE_2D, texture);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_NEAREST);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, GL_NEAREST);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_S, GL_CLAMP_TO_EDGE);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_T, GL_CLAMP_TO_EDGE);
    // Powers of two, so that a GL without textures of any size takes it too.
    if (texture_width == tile_width && texture_height == tile_height) {
        glTexImage2D(GL_TEXTURE_2D, 0, GL_RGBA, texture_width, texture_height, 0, GL_RGBA, GL_UNSIGNED_BYTE, rgba);
    } else {
        glTexImage2D(GL_TEXTURE_2D, 0, GL_RGBA, texture_width, texture_height, 0, GL_RGBA, GL_UNSIGNED_BYTE, nullptr);
        glTexSubImage2D(GL_TEXTURE_2D, 0, 0, 0, tile_width, tile_height, GL_RGBA, GL_UNSIGNED_BYTE, rgba);
    }
    const float s = float(tile_width) / float(texture_width);
    const float t = float(tile_height) / float(texture_height);
    glBegin(GL_QUADS);
    glTexCoord2f(0, 0);
    glVertex2f(x0, y0);
    glTexCoord2f(s, 0);
    glVertex2f(x1, y0);
    glTexCoord2f(s, t);
    glVertex2f(x1, y1);
    glTexCoord2f(0, t);
    glVertex2f(x0, y1);
    glEnd();
    glBindTexture(GL_TEXTURE_2D, 0);
    glDeleteTextures(1, &texture);
}

}  // namespace

void draw_picture(const uint8_t *rgba, int width, int height, float x, float y, float zoom_x, float zoom_y)
{
    if (!rgba || width <= 0 || height <= 0)
        return;
    GLint largest = 0;
    glGetIntegerv(GL_MAX_TEXTURE_SIZE, &largest);
    largest = std::max<GLint>(largest, 64);

    SavedSwitches switches({GL_TEXTURE_2D, GL_CULL_FACE});
    GLint matrix_mode = GL_MODELVIEW, bound = 0, environment = GL_MODULATE, alignment = 4;
    GLint viewport[4] = {};
    glGetIntegerv(GL_MATRIX_MODE, &matrix_mode);
    glGetIntegerv(GL_TEXTURE_BINDING_2D, &bound);
    glGetTexEnviv(GL_TEXTURE_ENV, GL_TEXTURE_ENV_MODE, &environment);
    glGetIntegerv(GL_UNPACK_ALIGNMENT, &alignment);
    glGetIntegerv(GL_VIEWPORT, viewport);

    // Window coordinates, less the viewport's corner, straight through to the window.
    glMatrixMode(GL_PROJECTION);
    glPushMatrix();
    glLoadIdentity();
    glOrtho(0, viewport[2], 0, viewport[3], -1, 1);
    glMatrixMode(GL_MODELVIEW);
    glPushMatrix();
    glLoadIdentity();
    glEnable(GL_TEXTURE_2D);
    glDisable(GL_CULL_FACE);
    glTexEnvi(GL_TEXTURE_ENV, GL_TEXTURE_ENV_MODE, GL_REPLACE);
    glPixelStorei(GL_UNPACK_ALIGNMENT, 4);

    // From the pixel whose centre is nearest, as glDrawPixels starts from it: pixel centres
    // that fall on the picture's edge then go the same way.
    const float left = std::floor(x + 0.5f) - float(viewport[0]);
    const float bottom = std::floor(y + 0.5f) - float(viewport[1]);
    std::vector<uint8_t> tile;
    for (int row = 0; row < height; row += largest) {
        const int rows = std::min(largest, height - row);
        for (int column = 0; column < width; column += largest) {
            const int columns = std::min(largest, width - column);
            const uint8_t *pixels = rgba + (size_t(row) * size_t(width) + size_t(column)) * 4;
            if (columns != width) {
                // Rows of the tile alone: a browser's GL has no row length to skip by.
                tile.resize(size_t(columns) * size_t(rows) * 4);
                for (int r = 0; r < rows; ++r)
                    memcpy(tile.data() + size_t(r) * size_t(columns) * 4, pixels + size_t(r) * size_t(width) * 4,
                           size_t(columns) * 4);
                pixels = tile.data();
            }
            draw_tile(pixels, columns, rows, left + zoom_x * float(column), bottom + zoom_y * float(row),
                      left + zoom_x * float(column + columns), bottom + zoom_y * float(row + rows));
        }
    }

    glPixelStorei(GL_UNPACK_ALIGNMENT, alignment);
    glTexEnvi(GL_TEXTURE_ENV, GL_TEXTURE_ENV_MODE, environment);
    glBindTexture(GL_TEXTURE_2D, GLuint(bound));
    glPopMatrix();
    glMatrixMode(GL_PROJECTION);
    glPopMatrix();
    glMatrixMode(GLenum(matrix_mode));
}

}  // namespace visuals
