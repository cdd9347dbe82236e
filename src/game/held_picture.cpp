// The held picture: read back with glReadPixels, drawn again with glDrawPixels or as a
// textured quad (the web's way).
#include "game/held_picture.h"

#include "visuals/picture_quad.h"

#include <cstddef>

void HeldPicture::keep()
{
    GLint viewport[4] = {};
    glGetIntegerv(GL_VIEWPORT, viewport);
    if (viewport[2] <= 0 || viewport[3] <= 0)
        return;
    x_ = viewport[0];
    y_ = viewport[1];
    width_ = viewport[2];
    height_ = viewport[3];
    pixels_.resize(std::size_t(width_) * std::size_t(height_));
    glPixelStorei(GL_PACK_ALIGNMENT, 4);
    glReadPixels(x_, y_, width_, height_, GL_RGBA, GL_UNSIGNED_BYTE, pixels_.data());
}

void HeldPicture::show() const
{
    glClearColor(0, 0, 0, 1);
    glClear(GL_COLOR_BUFFER_BIT | GL_DEPTH_BUFFER_BIT);
    if (pixels_.empty())
        return;
    // Drawn where it was read, whatever the frame had set: the viewport and the switches
    // are set back afterwards.
    GLint viewport[4] = {};
    glGetIntegerv(GL_VIEWPORT, viewport);
    {
        visuals::SavedSwitches switches({GL_DEPTH_TEST, GL_BLEND, GL_LIGHTING, GL_ALPHA_TEST});
        glDisable(GL_DEPTH_TEST);
        glDisable(GL_BLEND);
        glDisable(GL_LIGHTING);
        glDisable(GL_ALPHA_TEST);
        glViewport(x_, y_, width_, height_);
        if (visuals::pictures_as_quads()) {
            visuals::draw_picture(reinterpret_cast<const uint8_t *>(pixels_.data()), width_, height_, float(x_),
                                  float(y_), 1.0f, 1.0f);
        } else {
#ifndef __EMSCRIPTEN__
            GLint alignment = 4, matrix_mode = GL_MODELVIEW;
            GLfloat zoom[2] = {1, 1};
            glGetIntegerv(GL_MATRIX_MODE, &matrix_mode);
            glGetIntegerv(GL_UNPACK_ALIGNMENT, &alignment);
            glGetFloatv(GL_ZOOM_X, &zoom[0]);
            glGetFloatv(GL_ZOOM_Y, &zoom[1]);
            glMatrixMode(GL_PROJECTION);
            glPushMatrix();
            glLoadIdentity();
            glMatrixMode(GL_MODELVIEW);
            glPushMatrix();
            glLoadIdentity();
            glRasterPos2f(-1, -1);
            glPixelZoom(1, 1);
            glPixelStorei(GL_UNPACK_ALIGNMENT, 4);
            glDrawPixels(width_, height_, GL_RGBA, GL_UNSIGNED_BYTE, pixels_.data());
            glPixelStorei(GL_UNPACK_ALIGNMENT, alignment);
            glPixelZoom(zoom[0], zoom[1]);
            glPopMatrix();
            glMatrixMode(GL_PROJECTION);
            glPopMatrix();
            glMatrixMode(GLenum(matrix_mode));
#endif
        }
    }
    glViewport(viewport[0], viewport[1], viewport[2], viewport[3]);
}
