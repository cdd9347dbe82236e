// The offscreen OpenGL adapter: an SDL context nobody sees, the plugged OpenGL effect's life
// inside it, and the read-back that turns each OpenGL frame into a pixel frame.
#include "video/adapters/offscreen/offscreen_adapter.h"

#include "video/gl_libraries.h"
#include "video/adapters/opengl/opengl_adapter.h"
#include "video/picture_area.h"

#include <GL/gl.h>
#include <GL/glext.h>

#include <cstdlib>
#include <cstring>
#include <string>

LOG_DEFINE_CATEGORY(MOBR_DEMOS_SYSTEM_OFFSCREEN_ADAPTER);
LOG_DEFAULT_CATEGORY(MOBR_DEMOS_SYSTEM_OFFSCREEN_ADAPTER);

namespace {

OffscreenGLAdapter *offscreen(CoreEffect *effect)
{
    return static_cast<OffscreenGLAdapter *>(effect);
}

bool set_in_environment(const char *name)
{
    const char *value = getenv(name);
    return value && *value;
}

// Without a display SDL would try its window drivers first and fail; its "offscreen" driver
// gives a real context without one. A driver the user named is left alone.
void choose_video_driver()
{
    if (!set_in_environment("DISPLAY") && !set_in_environment("WAYLAND_DISPLAY"))
        setenv("SDL_VIDEODRIVER", "offscreen", 0);
}

// Once its video is up SDL turns SIGINT and SIGTERM into quit events. Nothing pumps events
// here, so the signals would be swallowed and a disk run could no longer be interrupted: the
// handlers are left out while this adapter brings the video up (a user's own setting wins).
int init_sdl_video()
{
    const char *previous = SDL_GetHint(SDL_HINT_NO_SIGNAL_HANDLERS);
    const bool had_previous = previous != nullptr;
    const std::string saved = had_previous ? previous : "";
    SDL_SetHint(SDL_HINT_NO_SIGNAL_HANDLERS, "1");
    const int result = SDL_InitSubSystem(SDL_INIT_VIDEO);
    SDL_SetHint(SDL_HINT_NO_SIGNAL_HANDLERS, had_previous ? saved.c_str() : nullptr);
    return result;
}


bool has_gl_extension(const char *name)
{
    GLint count = 0;
    glGetIntegerv(GL_NUM_EXTENSIONS, &count);
    const auto get_string = reinterpret_cast<const GLubyte *(*)(GLenum, GLuint)>(
        SDL_GL_GetProcAddress("glGetStringi"));
    if (get_string && count > 0) {
        for (GLint i = 0; i < count; i++) {
            const GLubyte *extension = get_string(GL_EXTENSIONS, GLuint(i));
            if (extension && strcmp(reinterpret_cast<const char *>(extension), name) == 0)
                return true;
        }
        return false;
    }
    // Before OpenGL 3 the extensions are one string of names and blanks.
    const char *all = reinterpret_cast<const char *>(glGetString(GL_EXTENSIONS));
    const size_t length = strlen(name);
    for (const char *at = all; at && (at = strstr(at, name)) != nullptr; at += length) {
        if ((at == all || at[-1] == ' ') && (at[length] == ' ' || at[length] == '\0'))
            return true;
    }
    return false;
}

void release_context(OffscreenGLAdapter *adapter)
{
    if (adapter->context) {
        SDL_GL_MakeCurrent(adapter->window, nullptr);
        SDL_GL_DeleteContext(adapter->context);
        adapter->context = nullptr;
    }
    if (adapter->window) {
        SDL_DestroyWindow(adapter->window);
        adapter->window = nullptr;
    }
    if (adapter->sdl_video) {
        SDL_QuitSubSystem(SDL_INIT_VIDEO);
        adapter->sdl_video = 0;
    }
    free(adapter->readback);
    adapter->readback = nullptr;
    adapter->width = adapter->height = adapter->stride = 0;
}

void make_current(OffscreenGLAdapter *adapter)
{
    if (adapter->context)
        SDL_GL_MakeCurrent(adapter->window, adapter->context);
}

bool create_context(OffscreenGLAdapter *adapter, int width, int height)
{
    size_t bytes = 0;
    if (__builtin_mul_overflow(size_t(width), size_t(height), &bytes) ||
        __builtin_mul_overflow(bytes, sizeof(uint32_t), &bytes)) {
        LOG_ERROR("a %dx%d picture is too large.", width, height);
        return false;
    }
    choose_video_driver();
    if (init_sdl_video() != 0) {
        LOG_ERROR("couldn't initialise SDL video: %s", SDL_GetError());
        return false;
    }
    adapter->sdl_video = 1;

    // The fixed-function pipeline needs a compatibility context. An alpha channel first (see
    // the header), then without one where the driver has none.
    for (const int alpha_size : {8, 0}) {
        SDL_GL_SetAttribute(SDL_GL_CONTEXT_PROFILE_MASK, SDL_GL_CONTEXT_PROFILE_COMPATIBILITY);
        SDL_GL_SetAttribute(SDL_GL_RED_SIZE, 8);
        SDL_GL_SetAttribute(SDL_GL_GREEN_SIZE, 8);
        SDL_GL_SetAttribute(SDL_GL_BLUE_SIZE, 8);
        SDL_GL_SetAttribute(SDL_GL_ALPHA_SIZE, alpha_size);
        SDL_GL_SetAttribute(SDL_GL_DEPTH_SIZE, 16);
        SDL_GL_SetAttribute(SDL_GL_DOUBLEBUFFER, 1);
        adapter->window = SDL_CreateWindow("offscreen", SDL_WINDOWPOS_UNDEFINED, SDL_WINDOWPOS_UNDEFINED, width,
                                           height, SDL_WINDOW_OPENGL | SDL_WINDOW_HIDDEN);
        if (adapter->window)
            adapter->context = SDL_GL_CreateContext(adapter->window);
        if (adapter->context || alpha_size == 0)
            break;
        LOG_DEBUG("no OpenGL drawable with an alpha channel (%s); taking one without.", SDL_GetError());
        if (adapter->window)
            SDL_DestroyWindow(adapter->window);
        adapter->window = nullptr;
    }
    if (!adapter->window) {
        LOG_ERROR("couldn't create a hidden %dx%d window (SDL video driver '%s'): %s", width, height,
                  SDL_GetCurrentVideoDriver() ? SDL_GetCurrentVideoDriver() : "none", SDL_GetError());
        release_context(adapter);
        return false;
    }
    if (!adapter->context) {
        LOG_ERROR("couldn't create an OpenGL context: %s", SDL_GetError());
        release_context(adapter);
        return false;
    }
    // Rows beyond the drawable would read back as whatever lies there.
    int drawable_width = 0, drawable_height = 0;
    SDL_GL_GetDrawableSize(adapter->window, &drawable_width, &drawable_height);
    if (drawable_width < width || drawable_height < height) {
        LOG_ERROR("the OpenGL drawable is %dx%d, smaller than the %dx%d picture.", drawable_width,
                  drawable_height, width, height);
        release_context(adapter);
        return false;
    }
    adapter->readback = static_cast<uint32_t *>(malloc(bytes));
    if (!adapter->readback) {
        LOG_ERROR("couldn't allocate a %dx%d picture.", width, height);
        release_context(adapter);
        return false;
    }
    make_current(adapter);
    video_keep_gl_libraries_loaded();
    adapter->pack_invert = has_gl_extension("GL_MESA_pack_invert") ? 1 : 0;
    GLint alpha_bits = 0;
    glGetIntegerv(GL_ALPHA_BITS, &alpha_bits);
    adapter->alpha_bits = alpha_bits;
    return true;
}

// Opens the plugged effect in the adapter's context (once per plug) and configures it the
// way a window driver configures an OpenGL effect: with a null format.
bool start_effect(OffscreenGLAdapter *adapter)
{
    CoreEffect *effect = adapter->effect;
    if (!effect || !adapter->context)
        return true;
    make_current(adapter);
    if (!adapter->effect_opened) {
        if (!effect->open(effect)) {
            LOG_ERROR("couldn't open the video effect.");
            return false;
        }
        adapter->effect_opened = 1;
    }
    effect->configure(effect, nullptr);
    return true;
}

// Lets go of the plugged effect, closing and retiring it when owned. Its OpenGL objects live
// in this context, so that happens while the context is still there.
void release_effect(OffscreenGLAdapter *adapter)
{
    if (adapter->owns_effect && adapter->effect) {
        make_current(adapter);
        adapter->effect->close(adapter->effect);
        object_retire(adapter->effect);
    }
    adapter->effect = nullptr;
    adapter->owns_effect = 0;
    adapter->effect_opened = 0;
}

Atom *offscreen_adapter_frame_type(CoreEffect *)
{
    return frame_type_argb32();
}

void offscreen_adapter_configure_slot(CoreEffect *base, void *format)
{
    offscreen_gl_adapter_configure(offscreen(base), static_cast<const FrameFormat *>(format));
}

// A frame of another shape than the picture's gets black bars around the picture.
void place_picture(const OffscreenGLAdapter *adapter)
{
    const PictureArea area =
        picture_area_fit(adapter->width, adapter->height, adapter->picture_width, adapter->picture_height);
    picture_area_prepare(area, adapter->width, adapter->height);
}

void offscreen_adapter_compute(CoreEffect *base, void *frame, double time_ms)
{
    OffscreenGLAdapter *adapter = offscreen(base);
    if (!adapter->context || !adapter->effect || !adapter->effect_opened)
        return;
    make_current(adapter);
    place_picture(adapter);
    adapter->effect->compute(adapter->effect, nullptr, time_ms);
    offscreen_gl_adapter_read_frame(adapter, static_cast<uint32_t *>(frame));
}

int offscreen_adapter_close(CoreEffect *base)
{
    OffscreenGLAdapter *adapter = offscreen(base);
    release_effect(adapter);
    release_context(adapter);
    return 1;
}

int offscreen_adapter_release(void *object)
{
    offscreen_adapter_close(static_cast<OffscreenGLAdapter *>(object));
    return core_effect_release(object);
}

}  // namespace

OffscreenGLAdapter *OffscreenGLAdapter_new(OffscreenGLAdapter *memory)
{
    OffscreenGLAdapter *adapter = object_new(memory);
    if (!adapter)
        return nullptr;
    frame_type_argb32();
    frame_type_opengl();
    CoreEffect_new(adapter);
    adapter->frame_type = offscreen_adapter_frame_type;
    adapter->configure = offscreen_adapter_configure_slot;
    adapter->compute = offscreen_adapter_compute;
    adapter->close = offscreen_adapter_close;
    adapter->release = offscreen_adapter_release;
    adapter->plug = offscreen_gl_adapter_plug_effect;
    return adapter;
}

int offscreen_gl_adapter_plug_effect(OffscreenGLAdapter *adapter, CoreEffect *effect, int own)
{
    if (!effect) {
        LOG_ERROR("no effect to plug.");
        return 0;
    }
    Atom *type = effect->frame_type(effect);
    if (type != frame_type_opengl()) {
        LOG_ERROR("Unknown frame type: '%s'", atom_name(type));
        return 0;
    }
    // Plugging the same effect again changes who owns it, but it stays open.
    if (adapter->effect == effect) {
        adapter->owns_effect = own ? 1 : 0;
        return 1;
    }
    release_effect(adapter);
    adapter->effect = effect;
    adapter->owns_effect = own ? 1 : 0;
    if (!start_effect(adapter)) {
        // Not plugged after all: the caller keeps the effect.
        adapter->effect = nullptr;
        adapter->owns_effect = 0;
        return 0;
    }
    return 1;
}

int offscreen_gl_adapter_configure(OffscreenGLAdapter *adapter, const FrameFormat *format)
{
    if (!format || format->width <= 0 || format->height <= 0 || format->stride < format->width) {
        if (format)
            LOG_ERROR("invalid frame format %dx%d, stride %d.", format->width, format->height, format->stride);
        else
            LOG_ERROR("no frame format to configure with.");
        return 0;
    }
    if (adapter->context) {
        if (format->width != adapter->width || format->height != adapter->height) {
            LOG_ERROR("can't change the picture of an open context from %dx%d to %dx%d.", adapter->width,
                      adapter->height, format->width, format->height);
            return 0;
        }
        make_current(adapter);
    } else {
        if (!create_context(adapter, format->width, format->height))
            return 0;
        adapter->width = format->width;
        adapter->height = format->height;
    }
    adapter->stride = format->stride;
    place_picture(adapter);
    return start_effect(adapter) ? 1 : 0;
}

void offscreen_gl_adapter_read_frame(OffscreenGLAdapter *adapter, uint32_t *pixels)
{
    if (!pixels || !adapter->context || !adapter->readback)
        return;
    const int width = adapter->width, height = adapter->height;
    // 0xAARRGGBB pixels lie in memory as the bytes blue, green, red, alpha on a little-endian
    // machine: GL_BGRA with GL_UNSIGNED_BYTE is then the same layout, and the one Mesa copies
    // without converting each pixel (GL_UNSIGNED_INT_8_8_8_8_REV costs several times more).
    const GLenum type = SDL_BYTEORDER == SDL_LIL_ENDIAN ? GL_UNSIGNED_BYTE : GL_UNSIGNED_INT_8_8_8_8_REV;
    const bool straight = adapter->pack_invert != 0;
    // The effect may have left any packing behind; the read-back wants its own.
    glPushClientAttrib(GL_CLIENT_PIXEL_STORE_BIT);
    glPixelStorei(GL_PACK_ALIGNMENT, 4);
    glPixelStorei(GL_PACK_SKIP_ROWS, 0);
    glPixelStorei(GL_PACK_SKIP_PIXELS, 0);
    if (straight) {
        // OpenGL's row 0 is the bottom one and the frame's the top: inverted, the read puts
        // each row where the frame has it, `stride` pixels apart, with no copy afterwards.
        glPixelStorei(GL_PACK_ROW_LENGTH, adapter->stride);
        glPixelStorei(GL_PACK_INVERT_MESA, GL_TRUE);
        glReadPixels(0, 0, width, height, GL_BGRA, type, pixels);
        glPixelStorei(GL_PACK_INVERT_MESA, GL_FALSE);
    } else {
        glPixelStorei(GL_PACK_ROW_LENGTH, 0);
        glReadPixels(0, 0, width, height, GL_BGRA, type, adapter->readback);
    }
    glPopClientAttrib();
    if (!straight) {
        const size_t row_bytes = size_t(width) * sizeof *pixels;
        for (int row = 0; row < height; row++)
            memcpy(pixels + size_t(row) * size_t(adapter->stride),
                   adapter->readback + size_t(height - 1 - row) * size_t(width), row_bytes);
    }
}
