// The held picture: read back with glReadPixels, drawn again as a textured quad.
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
        visuals::draw_picture(reinterpret_cast<const uint8_t *>(pixels_.data()), width_, height_, float(x_),
                              float(y_), 1.0f, 1.0f);
    }
    glViewport(viewport[0], viewport[1], viewport[2], viewport[3]);
}
