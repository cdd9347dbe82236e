// Buffers as framebuffer objects over two textures each, swapped after each pass that draws
// into them; images decoded with the project's PNG reader into RGBA textures.
#include "video/shader/shader_sources.h"

#include "core/log.h"
#include "core/stdio_stream.h"
#include "image/image_load_png.h"

#include <SDL.h>
#include <GL/gl.h>
#include <GL/glext.h>

#include <vector>

LOG_DEFAULT_CATEGORY(MOBR_DEMOS_SYSTEM_SHADER);

// A buffer is a pair of textures used in turn: readers sample textures[read] while a pass draws
// into the other one, and end_drawing flips read. This lets a shader read its own buffer's last
// content while it draws the next.
struct ShaderBuffer {
    // Picks GL_RGBA32F textures when set and GL_RGBA8 when clear.
    bool floating = true;
    int asked_width = 0, asked_height = 0;  // 0: the picture's
    GLuint textures[2] = {0, 0};
    GLuint framebuffer = 0;
    int read = 0;  // the texture readers read; the other is drawn into
    // The size the textures were last allocated at, which allocate compares with the size wanted
    // now.
    int width = 0, height = 0;
    // Set at construction and by clear(); allocate then uploads zeros again.
    bool black = true;  // cleared and not drawn into since
};

// A decoded PNG whose texture stays 0 until the first texture() call uploads its pending pixels.
struct ShaderImage {
    GLuint texture = 0;
    int width = 0, height = 0;
};

// An array of floats kept as a single-channel R32F texture, 1D when one_dimensional (and then
// height is 1).
struct ShaderValues {
    GLuint texture = 0;
    int width = 0, height = 0;
    bool one_dimensional = false;
};

namespace {

// Entry points looked up at run time through SDL_GL_GetProcAddress.
struct FramebufferCalls {
    PFNGLGENFRAMEBUFFERSPROC GenFramebuffers;
    PFNGLDELETEFRAMEBUFFERSPROC DeleteFramebuffers;
    PFNGLBINDFRAMEBUFFERPROC BindFramebuffer;
    PFNGLFRAMEBUFFERTEXTURE2DPROC FramebufferTexture2D;
    PFNGLCHECKFRAMEBUFFERSTATUSPROC CheckFramebufferStatus;
};

// The framebuffer entry points of the current context (OpenGL 3.0), or null.
const FramebufferCalls *framebuffer_calls()
{
    // Static, so every ShaderSources shares one lookup for the whole process.
    static FramebufferCalls calls;
    static bool loaded = false;
    if (loaded)
        return &calls;
    calls.GenFramebuffers = reinterpret_cast<PFNGLGENFRAMEBUFFERSPROC>(SDL_GL_GetProcAddress("glGenFramebuffers"));
    calls.DeleteFramebuffers =
        reinterpret_cast<PFNGLDELETEFRAMEBUFFERSPROC>(SDL_GL_GetProcAddress("glDeleteFramebuffers"));
    calls.BindFramebuffer = reinterpret_cast<PFNGLBINDFRAMEBUFFERPROC>(SDL_GL_GetProcAddress("glBindFramebuffer"));
    calls.FramebufferTexture2D =
        reinterpret_cast<PFNGLFRAMEBUFFERTEXTURE2DPROC>(SDL_GL_GetProcAddress("glFramebufferTexture2D"));
    calls.CheckFramebufferStatus =
        reinterpret_cast<PFNGLCHECKFRAMEBUFFERSTATUSPROC>(SDL_GL_GetProcAddress("glCheckFramebufferStatus"));
    // On a missing entry point loaded stays false, so each later call looks them up again and logs
    // again.
    if (!calls.GenFramebuffers || !calls.DeleteFramebuffers || !calls.BindFramebuffer || !calls.FramebufferTexture2D ||
        !calls.CheckFramebufferStatus) {
        LOG_ERROR("the OpenGL context has no framebuffer objects (OpenGL 3.0): buffers can't be drawn into.");
        return nullptr;
    }
    loaded = true;
    return &calls;
}

// Acts on whatever texture is bound to GL_TEXTURE_2D: linear filtering, and clamping so reads past
// an edge repeat the edge instead of wrapping.
void set_sampling()
{
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_LINEAR);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, GL_LINEAR);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_S, GL_CLAMP_TO_EDGE);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_T, GL_CLAMP_TO_EDGE);
}

// Both textures of the buffer at its size (the picture's unless it has its own), black.
void allocate(ShaderBuffer *b, int picture_width, int picture_height)
{
    // A size of 0 or less follows the picture. For example, asked 0x0 with a 1280x720 picture
    // gives 1280x720, while asked 256x256 stays 256x256 at any picture size.
    const int width = b->asked_width > 0 ? b->asked_width : picture_width;
    const int height = b->asked_height > 0 ? b->asked_height : picture_height;
    // Same size and not cleared: the contents are kept, so a buffer carries its drawing from frame
    // to frame.
    if (b->textures[0] && width == b->width && height == b->height && !b->black)
        return;
    // Existing texture names are reused both after a clear and after a size change; a new size
    // re-specifies them and drops their contents.
    if (b->textures[0] && width == b->width && height == b->height && b->black) {
        // Cleared: black again without new textures.
    } else if (!b->textures[0]) {
        glGenTextures(2, b->textures);
    }
    // Zero floats for one texture. 1280x720 gives 3,686,400 floats, about 14.7 MB. They are sent
    // as GL_FLOAT for both internal formats and converted by OpenGL.
    const std::vector<float> black(size_t(width) * size_t(height) * 4, 0.0f);
    // The caller's 2D binding is saved here and rebound after the uploads, so its texture state is
    // left as it was.
    GLint bound = 0;
    glGetIntegerv(GL_TEXTURE_BINDING_2D, &bound);
    for (GLuint texture : b->textures) {
        glBindTexture(GL_TEXTURE_2D, texture);
        glTexImage2D(GL_TEXTURE_2D, 0, b->floating ? GL_RGBA32F : GL_RGBA8, width, height, 0, GL_RGBA, GL_FLOAT,
                     black.data());
        set_sampling();
    }
    glBindTexture(GL_TEXTURE_2D, GLuint(bound));
    b->width = width;
    b->height = height;
    b->black = false;
}

}  // namespace

ShaderSources::ShaderSources() = default;

ShaderSources::~ShaderSources()
{
    // Textures and framebuffers go with their context when it is gone; deleting them from
    // another (or none) would be an error, so only a current context is asked to.
    if (!SDL_GL_GetCurrentContext())
        return;
    const FramebufferCalls *calls = framebuffer_calls();
    for (auto &buffer : buffers_) {
        if (buffer.second->textures[0])
            glDeleteTextures(2, buffer.second->textures);
        if (buffer.second->framebuffer && calls)
            calls->DeleteFramebuffers(1, &buffer.second->framebuffer);
    }
    for (auto &image : images_)
        if (image.second->texture)
            glDeleteTextures(1, &image.second->texture);
    for (auto &values : values_)
        if (values.second->texture)
            glDeleteTextures(1, &values.second->texture);
}

// Rejects a name used by any kind of source, a size of 0 or less, and a 1D array with a height
// other than 1. No texture is made until set_values.
bool ShaderSources::add_values(const std::string &name, int width, int height, bool one_dimensional)
{
    if (has(name) || width <= 0 || height <= 0 || (one_dimensional && height != 1))
        return false;
    auto values = std::make_unique<ShaderValues>();
    values->width = width;
    values->height = height;
    values->one_dimensional = one_dimensional;
    values_[name] = std::move(values);
    return true;
}

// data must hold width*height floats; an unknown name is ignored. The first call allocates the
// texture, later calls update it in place, so the size is fixed by add_values. Needs the drawing
// context current.
void ShaderSources::set_values(const std::string &name, const float *data)
{
    const auto found = values_.find(name);
    if (found == values_.end())
        return;
    ShaderValues *v = found->second.get();
    const GLenum target = v->one_dimensional ? GL_TEXTURE_1D : GL_TEXTURE_2D;
    const GLenum binding = v->one_dimensional ? GL_TEXTURE_BINDING_1D : GL_TEXTURE_BINDING_2D;
    GLint bound = 0;
    glGetIntegerv(binding, &bound);
    // Read before glGenTextures, because it decides between allocating the texture and updating
    // it.
    const bool made = v->texture != 0;
    if (!made)
        glGenTextures(1, &v->texture);
    glBindTexture(target, v->texture);
    if (v->one_dimensional) {
        if (made)
            glTexSubImage1D(target, 0, 0, v->width, GL_RED, GL_FLOAT, data);
        else
            glTexImage1D(target, 0, GL_R32F, v->width, 0, GL_RED, GL_FLOAT, data);
    } else {
        if (made)
            glTexSubImage2D(target, 0, 0, 0, v->width, v->height, GL_RED, GL_FLOAT, data);
        else
            glTexImage2D(target, 0, GL_R32F, v->width, v->height, 0, GL_RED, GL_FLOAT, data);
    }
    // Parameters stay with the texture, so they are set only when it is made.
    if (!made) {
        // Each value is its own texel: nearest, as Shadertoy's and Bonzomatic's shaders expect.
        glTexParameteri(target, GL_TEXTURE_MIN_FILTER, GL_NEAREST);
        glTexParameteri(target, GL_TEXTURE_MAG_FILTER, GL_NEAREST);
        glTexParameteri(target, GL_TEXTURE_WRAP_S, GL_CLAMP_TO_EDGE);
        glTexParameteri(target, GL_TEXTURE_WRAP_T, GL_CLAMP_TO_EDGE);
    }
    glBindTexture(target, GLuint(bound));
}

// False for unknown names, buffers and images.
bool ShaderSources::is_one_dimensional(const std::string &name) const
{
    const auto found = values_.find(name);
    return found != values_.end() && found->second->one_dimensional;
}

// Does no OpenGL work: allocate makes the textures at the first texture() or begin_drawing call,
// in the context that draws.
bool ShaderSources::add_buffer(const std::string &name, bool floating, int width, int height)
{
    if (has(name))
        return false;
    auto buffer = std::make_unique<ShaderBuffer>();
    buffer->floating = floating;
    buffer->asked_width = width;
    buffer->asked_height = height;
    buffers_[name] = std::move(buffer);
    return true;
}

// Decodes the PNG now. On failure it writes the reason into *error (which must point at a string)
// and adds nothing.
bool ShaderSources::add_image(const std::string &name, const std::string &path, std::string *error)
{
    if (has(name)) {
        *error = "'" + name + "' names another source already";
        return false;
    }
    FileStream *stream = stdio_open(nullptr, path.c_str(), "rb");
    if (!stream) {
        *error = "the image can't be read";
        return false;
    }
    PixelImage picture = {};
    const bool decoded = image_load_png(&picture, stream) != nullptr;
    // The stream is closed and retired whether decoding worked or not.
    stream->close(stream);
    object_retire(stream);
    if (!decoded) {
        object_retire(&picture);
        *error = "the image is no PNG that can be read";
        return false;
    }
    // RGBA bytes, the picture's bottom row first, as textures count their rows.
    std::vector<uint8_t> rgba(size_t(picture.width) * size_t(picture.height) * 4);
    // Output row y comes from source row height-1-y; with height 4, output row 0 is source row 3.
    // Pixels are 32-bit ARGB, and stride counts pixels, not bytes.
    for (int y = 0; y < picture.height; y++)
        for (int x = 0; x < picture.width; x++) {
            const uint32_t argb = picture.pixels[size_t(picture.height - 1 - y) * size_t(picture.stride) + size_t(x)];
            uint8_t *out = &rgba[(size_t(y) * size_t(picture.width) + size_t(x)) * 4];
            // Bits 16-23 are red, 8-15 green, 0-7 blue and 24-31 alpha. For example, 0x80FF0000
            // gives R 255, G 0, B 0, A 128.
            out[0] = uint8_t(argb >> 16);
            out[1] = uint8_t(argb >> 8);
            out[2] = uint8_t(argb);
            out[3] = uint8_t(argb >> 24);
        }
    auto image = std::make_unique<ShaderImage>();
    image->width = picture.width;
    image->height = picture.height;
    // The decoded picture is freed only after its size has been copied.
    pixel_image_free(&picture);
    object_retire(&picture);
    images_[name] = std::move(image);
    // The texture is made at the first frame, in the context that draws.
    pending_pixels_[name] = std::move(rgba);
    return true;
}

// A name is unique across buffers, images and value arrays, which every add_ method checks through
// this.
bool ShaderSources::has(const std::string &name) const
{
    return buffers_.count(name) || images_.count(name) || values_.count(name);
}

bool ShaderSources::is_buffer(const std::string &name) const
{
    return buffers_.count(name) != 0;
}

// Looks in buffers, then value arrays, then images. An unknown name returns 0 and leaves *width
// and *height untouched. A buffer is (re)allocated first and its read texture returned; a value
// array returns 0 until set_values has run.
unsigned ShaderSources::texture(const std::string &name, int picture_width, int picture_height, int *width,
                                int *height)
{
    const auto buffer = buffers_.find(name);
    if (buffer != buffers_.end()) {
        ShaderBuffer *b = buffer->second.get();
        allocate(b, picture_width, picture_height);
        *width = b->width;
        *height = b->height;
        return b->textures[b->read];
    }
    const auto values = values_.find(name);
    if (values != values_.end()) {
        *width = values->second->width;
        *height = values->second->height;
        return values->second->texture;
    }
    const auto image = images_.find(name);
    if (image == images_.end())
        return 0;
    ShaderImage *i = image->second.get();
    const auto pixels = pending_pixels_.find(name);
    // The first call for an image uploads its pixels and drops them, so later calls only return
    // the texture.
    if (pixels != pending_pixels_.end()) {
        GLint bound = 0;
        glGetIntegerv(GL_TEXTURE_BINDING_2D, &bound);
        glGenTextures(1, &i->texture);
        glBindTexture(GL_TEXTURE_2D, i->texture);
        // Rows are taken as packed with no padding; 4, OpenGL's default, is set again right after.
        glPixelStorei(GL_UNPACK_ALIGNMENT, 1);
        glTexImage2D(GL_TEXTURE_2D, 0, GL_RGBA8, i->width, i->height, 0, GL_RGBA, GL_UNSIGNED_BYTE,
                     pixels->second.data());
        glPixelStorei(GL_UNPACK_ALIGNMENT, 4);
        set_sampling();
        glBindTexture(GL_TEXTURE_2D, GLuint(bound));
        pending_pixels_.erase(pixels);
    }
    *width = i->width;
    *height = i->height;
    return i->texture;
}

// Fails when the name is not a buffer, framebuffers are unavailable, or another buffer is being
// drawn. Only one framebuffer and viewport are saved, so passes cannot nest, and each success must
// be followed by end_drawing.
bool ShaderSources::begin_drawing(const std::string &name, int picture_width, int picture_height)
{
    const auto buffer = buffers_.find(name);
    const FramebufferCalls *calls = framebuffer_calls();
    if (buffer == buffers_.end() || !calls || drawing_)
        return false;
    ShaderBuffer *b = buffer->second.get();
    allocate(b, picture_width, picture_height);
    glGetIntegerv(GL_FRAMEBUFFER_BINDING, &saved_framebuffer_);
    glGetIntegerv(GL_VIEWPORT, saved_viewport_);
    if (!b->framebuffer)
        calls->GenFramebuffers(1, &b->framebuffer);
    calls->BindFramebuffer(GL_FRAMEBUFFER, b->framebuffer);
    // The texture not being read is attached, and it is attached again on every pass because read
    // flips.
    calls->FramebufferTexture2D(GL_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_TEXTURE_2D, b->textures[1 - b->read], 0);
    // The viewport has not been changed yet, so only the framebuffer needs restoring here.
    if (calls->CheckFramebufferStatus(GL_FRAMEBUFFER) != GL_FRAMEBUFFER_COMPLETE) {
        LOG_ERROR("the buffer '%s' can't be drawn into (%dx%d, %s).", name.c_str(), b->width, b->height,
                  b->floating ? "floats" : "bytes");
        calls->BindFramebuffer(GL_FRAMEBUFFER, GLuint(saved_framebuffer_));
        return false;
    }
    // The pass covers the buffer's own size; a 256x256 buffer gets a 256x256 viewport under a
    // 1280x720 picture.
    glViewport(0, 0, b->width, b->height);
    drawing_ = b;
    return true;
}

// With read 0, the pass drew into texture 1. Flipping makes readers see that drawing and sends the
// next pass into texture 0.
void ShaderSources::end_drawing()
{
    const FramebufferCalls *calls = framebuffer_calls();
    if (!drawing_ || !calls)
        return;
    calls->BindFramebuffer(GL_FRAMEBUFFER, GLuint(saved_framebuffer_));
    glViewport(saved_viewport_[0], saved_viewport_[1], saved_viewport_[2], saved_viewport_[3]);
    drawing_->read = 1 - drawing_->read;
    drawing_ = nullptr;
}

// Only marks buffers: the zeros are uploaded at each buffer's next texture() or begin_drawing.
// Images and value arrays are untouched.
void ShaderSources::clear()
{
    for (auto &buffer : buffers_)
        buffer.second->black = true;
}

// True for buffers and false for images and value arrays, sorted by name. No entry overwrites
// another, because has() keeps names unique.
std::map<std::string, bool> ShaderSources::names() const
{
    std::map<std::string, bool> all;
    for (const auto &buffer : buffers_)
        all[buffer.first] = true;
    for (const auto &image : images_)
        all[image.first] = false;
    for (const auto &values : values_)
        all[values.first] = false;
    return all;
}
