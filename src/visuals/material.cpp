// Material state switching in fixed-function OpenGL.
#include "visuals/material.h"

#include <GL/gl.h>

#include <initializer_list>

namespace visuals {

bool material_blended(const MaterialData &data)
{
    return (data.flags & (MATERIAL_ALPHA_BLEND | MATERIAL_ADDITIVE)) != 0;
}

void Material::set(uint32_t flags, const float *colour)
{
    MaterialData &data = back();
    data.flags = flags;
    data.hasColour = colour != nullptr;
    for (int i = 0; i < 4; ++i)
        data.colour[i] = colour ? colour[i] : 0.0f;
    flip();
}

void Material::apply() const
{
    const MaterialData &data = current();
    if (data.flags & MATERIAL_ALPHA_BLEND) {
        glEnable(GL_BLEND);
        glBlendFunc(GL_SRC_ALPHA, GL_ONE_MINUS_SRC_ALPHA);
    } else if (data.flags & MATERIAL_ADDITIVE) {
        glEnable(GL_BLEND);
        glBlendFunc(GL_SRC_ALPHA, GL_ONE);
    } else {
        glDisable(GL_BLEND);
    }

    if ((data.flags & MATERIAL_NO_DEPTH) || material_blended(data))
        glDisable(GL_DEPTH_TEST);
    else
        glEnable(GL_DEPTH_TEST);

    const bool nearest = (data.flags & MATERIAL_NEAREST) != 0;
#ifdef __EMSCRIPTEN__
    // A browser's GL has 2D textures only, the others' names are errors there, and so is
    // setting the parameters of texture 0, which is no texture there.
    GLint bound = 0;
    glGetIntegerv(GL_TEXTURE_BINDING_2D, &bound);
    for (GLenum target : {GL_TEXTURE_2D}) {
        if (bound == 0)
            break;
#else
    for (GLenum target : {GL_TEXTURE_1D, GL_TEXTURE_2D, GL_TEXTURE_3D}) {
#endif
        glTexParameteri(target, GL_TEXTURE_MIN_FILTER, nearest ? GL_NEAREST : GL_NEAREST_MIPMAP_LINEAR);
        glTexParameteri(target, GL_TEXTURE_MAG_FILTER, nearest ? GL_NEAREST : GL_LINEAR);
    }

    apply_colour();
}

void Material::apply_colour() const
{
    const MaterialData &data = current();
    if (data.hasColour)
        glColor4fv(data.colour);
}

void Material::restore() const
{
    if (material_blended(current()))
        glDisable(GL_BLEND);
    glDisable(GL_DEPTH_TEST);
}

}  // namespace visuals
