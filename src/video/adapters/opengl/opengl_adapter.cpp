// The OpenGL effect base, the adapter that shows a pixel effect in an OpenGL window, and
// the converter that draws 32-bit pixel frames as one textured quad.
#include "video/adapters/opengl/opengl_adapter.h"

#include "host/demo.h"

#include <GL/gl.h>

#include <cstdlib>
#include <cstring>

LOG_DEFINE_CATEGORY(MOBR_DEMOS_SYSTEM_OPENGL_ADAPTER);
LOG_DEFAULT_CATEGORY(MOBR_DEMOS_SYSTEM_OPENGL_ADAPTER);

namespace {

Atom *make_atom(const char *name)
{
    Dictionary *d = dictionary_instance();
    return d->new_atom(d, name);
}

Atom *opengl_frame_type(CoreEffect *)
{
    return frame_type_opengl();
}

Atom *converter_frame_type(CoreEffect *)
{
    return frame_type_frame_converter();
}

// The smallest power of two strictly greater than size (a 512-pixel side gets 1024), or 0
// when that would not fit in an int.
int texture_side(int size)
{
    long long side = 1;
    while (side <= size)
        side *= 2;
    return side <= 0x40000000LL ? int(side) : 0;
}

// Bytes of a width x height picture of 32-bit pixels; false for a negative side or a size
// that does not fit in an int (the adapter keeps its buffer size in one).
bool picture_bytes(int width, int height, int *bytes)
{
    return width >= 0 && height >= 0 && !__builtin_mul_overflow(width, height, bytes) &&
           !__builtin_mul_overflow(*bytes, 4, bytes);
}

void release_texture(FrameConverter *conv)
{
    if (conv->texture) {
        GLuint name = conv->texture;
        glDeleteTextures(1, &name);
        conv->texture = 0;
    }
    free(conv->texture_init);
    conv->texture_init = nullptr;
    free(conv->packed);
    conv->packed = nullptr;
}

void frame_converter_configure(CoreEffect *base, void *argument)
{
    FrameConverter *conv = static_cast<FrameConverter *>(base);
    const ConverterSetup *setup = static_cast<const ConverterSetup *>(argument);
    const FrameFormat *format = setup ? setup->format : nullptr;
    if (!format) {
        LOG_ERROR("no frame format to configure the converter with.");
        return;
    }
    // A second configure starts from a new texture rather than leaking the first one.
    release_texture(conv);
    conv->width = format->width;
    conv->height = format->height;
    conv->stride = format->stride;
    conv->texture_width = conv->texture_height = 0;
    conv->u_max = conv->v_max = 0.0f;

    int bytes = 0;
    if (!picture_bytes(conv->width, conv->height, &bytes) || conv->stride < conv->width) {
        LOG_ERROR("invalid frame format %dx%d, stride %d.", conv->width, conv->height, conv->stride);
        return;
    }
    // A browser's GL takes RGBA bytes only: there every frame is repacked into them.
#ifdef __EMSCRIPTEN__
    const bool repacked = true;
#else
    const bool repacked = conv->stride != conv->width;
#endif
    if (repacked) {
        conv->packed = static_cast<uint32_t *>(malloc(size_t(bytes) ? size_t(bytes) : 1));
        if (!conv->packed) {
            LOG_ERROR("couldn't allocate a %dx%d frame.", conv->width, conv->height);
            return;
        }
    }

    const int texture_width = texture_side(conv->width);
    const int texture_height = texture_side(conv->height);
    GLint largest = 0;
    glGetIntegerv(GL_MAX_TEXTURE_SIZE, &largest);
    if (!texture_width || !texture_height || texture_width > largest || texture_height > largest) {
        LOG_ERROR("a %dx%d picture needs a larger texture than the largest (%d).", conv->width,
                  conv->height, int(largest));
        return;
    }
    conv->texture_init = static_cast<uint32_t *>(
        calloc(size_t(texture_width) * size_t(texture_height), sizeof(uint32_t)));
    if (!conv->texture_init) {
        LOG_ERROR("couldn't allocate a %dx%d texture.", texture_width, texture_height);
        return;
    }
    conv->texture_width = texture_width;
    conv->texture_height = texture_height;

    GLuint name = 0;
    glEnable(GL_TEXTURE_2D);
    glGenTextures(1, &name);
    conv->texture = name;
    glPixelStorei(GL_UNPACK_ALIGNMENT, 1);
    glBindTexture(GL_TEXTURE_2D, name);
    glTexImage2D(GL_TEXTURE_2D, 0, GL_RGBA, texture_width, texture_height, 0, GL_RGBA, GL_UNSIGNED_BYTE,
                 conv->texture_init);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_LINEAR);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, GL_LINEAR);
    // To the edge: a browser's GL has no GL_CLAMP, and the quad samples only texel centres
    // inside the picture, where the two agree.
    glTexParameterf(GL_TEXTURE_2D, GL_TEXTURE_WRAP_S, GL_CLAMP_TO_EDGE);
    glTexParameterf(GL_TEXTURE_2D, GL_TEXTURE_WRAP_T, GL_CLAMP_TO_EDGE);
    glDisable(GL_TEXTURE_2D);

    conv->u_max = float(conv->width) / float(texture_width);
    conv->v_max = float(conv->height) / float(texture_height);
}

void frame_converter_compute(CoreEffect *base, void *argument, double)
{
    FrameConverter *conv = static_cast<FrameConverter *>(base);
    const ConverterFrame *frame = static_cast<const ConverterFrame *>(argument);
    if (!conv->texture || !frame || !frame->pixels)
        return;

    const uint32_t *source = frame->pixels;
    if (conv->stride != conv->width) {
        for (int row = 0; row < conv->height; row++)
            memcpy(conv->packed + size_t(row) * size_t(conv->width),
                   source + size_t(row) * size_t(conv->stride), size_t(conv->width) * sizeof *source);
        source = conv->packed;
    }

    glEnable(GL_TEXTURE_2D);
    glBindTexture(GL_TEXTURE_2D, conv->texture);

    // y points down, so that row 0 of the picture is at the top of the window.
    glMatrixMode(GL_PROJECTION);
    glLoadIdentity();
    glOrtho(-1, 1, 1, -1, -1, 1);
    glMatrixMode(GL_MODELVIEW);
    glLoadIdentity();

    // Each 32-bit pixel is alpha, red, green, blue from the most significant byte down.
#ifdef __EMSCRIPTEN__
    uint8_t *bytes = reinterpret_cast<uint8_t *>(conv->packed);
    for (size_t i = 0, n = size_t(conv->width) * size_t(conv->height); i < n; i++) {
        const uint32_t pixel = source[i];
        bytes[4 * i] = uint8_t(pixel >> 16);
        bytes[4 * i + 1] = uint8_t(pixel >> 8);
        bytes[4 * i + 2] = uint8_t(pixel);
        bytes[4 * i + 3] = uint8_t(pixel >> 24);
    }
    glTexSubImage2D(GL_TEXTURE_2D, 0, 0, 0, conv->width, conv->height, GL_RGBA, GL_UNSIGNED_BYTE, bytes);
#else
    glTexSubImage2D(GL_TEXTURE_2D, 0, 0, 0, conv->width, conv->height, GL_BGRA,
                    GL_UNSIGNED_INT_8_8_8_8_REV, source);
#endif

    glBegin(GL_QUADS);
    glTexCoord2f(0.0f, 0.0f);
    glVertex2f(-1.0f, -1.0f);
    glTexCoord2f(0.0f, conv->v_max);
    glVertex2f(-1.0f, 1.0f);
    glTexCoord2f(conv->u_max, conv->v_max);
    glVertex2f(1.0f, 1.0f);
    glTexCoord2f(conv->u_max, 0.0f);
    glVertex2f(1.0f, -1.0f);
    glEnd();

    glDisable(GL_TEXTURE_2D);
}

int frame_converter_close(CoreEffect *base)
{
    release_texture(static_cast<FrameConverter *>(base));
    return 1;
}

// Lets go of the converter, the pixel buffer and an owned effect; the adapter is then
// unplugged, and closing or plugging it again is safe.
void unplug(OpenGLAdapter *adapter)
{
    if (FrameConverter *converter = adapter->converter) {
        converter->close(converter);
        object_retire(converter);
        adapter->converter = nullptr;
    }
    free(adapter->pixels);
    adapter->pixels = nullptr;
    adapter->pixels_size = 0;
    if (adapter->owns_effect && adapter->effect) {
        adapter->effect->close(adapter->effect);
        object_retire(adapter->effect);
    }
    adapter->effect = nullptr;
    adapter->owns_effect = 0;
}

void opengl_adapter_compute(CoreEffect *base, void *frame, double time_ms)
{
    OpenGLAdapter *adapter = static_cast<OpenGLAdapter *>(base);
    if (!adapter->effect || !adapter->converter || !adapter->pixels)
        return;
    memset(adapter->pixels, 0, size_t(adapter->pixels_size));
    adapter->effect->compute(adapter->effect, adapter->pixels, time_ms);
    ConverterFrame converted = {frame, adapter->pixels};
    adapter->converter->compute(adapter->converter, &converted, time_ms);
}

int opengl_adapter_close(CoreEffect *base)
{
    unplug(static_cast<OpenGLAdapter *>(base));
    return 1;
}

}  // namespace

Atom *frame_type_opengl()
{
    static Atom *const atom = make_atom("opengl_frame");
    return atom;
}

Atom *frame_type_frame_converter()
{
    static Atom *const atom = make_atom("frame_converter_frame");
    return atom;
}

OpenGLVideoEffect *OpenGLVideoEffect_new(OpenGLVideoEffect *memory)
{
    OpenGLVideoEffect *effect = object_new(memory);
    if (!effect)
        return nullptr;
    frame_type_opengl();
    CoreEffect_new(effect);
    effect->frame_type = opengl_frame_type;
    return effect;
}

ConverterSetup *ConverterSetup_new(ConverterSetup *memory, void *frame, FrameFormat *format)
{
    ConverterSetup *setup = object_new(memory);
    if (!setup)
        return nullptr;
    setup->frame = frame;
    setup->format = format;
    return setup;
}

FrameConverter *FrameConverter_new(FrameConverter *memory)
{
    FrameConverter *conv = object_new(memory);
    if (!conv)
        return nullptr;
    frame_type_frame_converter();
    CoreEffect_new(conv);
    conv->frame_type = converter_frame_type;
    conv->configure = frame_converter_configure;
    conv->compute = frame_converter_compute;
    conv->close = frame_converter_close;
    return conv;
}

OpenGLAdapter *OpenGLAdapter_new(OpenGLAdapter *memory)
{
    OpenGLAdapter *adapter = object_new(memory);
    if (!adapter)
        return nullptr;
    OpenGLVideoEffect_new(adapter);
    adapter->plug = opengl_adapter_plug_effect;
    adapter->compute = opengl_adapter_compute;
    adapter->close = opengl_adapter_close;
    return adapter;
}

int opengl_adapter_plug_effect(OpenGLAdapter *adapter, CoreEffect *effect, int own)
{
    if (!effect) {
        LOG_ERROR("no effect to plug.");
        return 0;
    }
    Atom *type = effect->frame_type(effect);
    if (type != frame_type_argb32()) {
        LOG_ERROR("Unknown frame type: '%s'\n", atom_name(type));
        return 0;
    }
    LOG_INFO("all is fine and dandy.");

    // Plugging again replaces the previous effect; never the one being plugged, though.
    if (adapter->effect == effect)
        adapter->owns_effect = 0;
    unplug(adapter);

    const Demo *demo = demo_get();
    int bytes = 0;
    if (!picture_bytes(demo->width, demo->height, &bytes)) {
        LOG_ERROR("invalid picture size %dx%d.", demo->width, demo->height);
        return 0;
    }
    FrameConverter *converter = FrameConverter_new(nullptr);
    uint32_t *pixels = static_cast<uint32_t *>(malloc(size_t(bytes) ? size_t(bytes) : 1));
    if (!converter || !pixels) {
        LOG_ERROR("couldn't allocate a %dx%d picture.", demo->width, demo->height);
        if (converter)
            object_retire(converter);
        free(pixels);
        return 0;
    }
    adapter->converter = converter;
    converter->open(converter);
    adapter->pixels = pixels;
    adapter->pixels_size = bytes;

    FrameFormat format = {};
    FrameFormat_new(&format, demo->width, demo->height, demo->width);
    ConverterSetup setup = {};
    ConverterSetup_new(&setup, nullptr, &format);
    converter->configure(converter, &setup);
    effect->configure(effect, &format);
    object_retire(&format);
    object_retire(&setup);

    adapter->effect = effect;
    adapter->owns_effect = own ? 1 : 0;
    return 1;
}
