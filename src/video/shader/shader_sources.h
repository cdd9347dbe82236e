// What shader passes read besides the picture: buffers, pictures passes draw into and read
// from across frames (Shadertoy's Buffers A to D), images from files, and values their owner
// sets each frame (the music's spectrum). A buffer has two
// textures, the one passes read (what was drawn into it last) and the one a pass draws into,
// which takes the other's place when that pass is done: a pass reads its own last frame, and
// a later pass of the same frame what it drew. A pass reads a source as iChannelN (Shadertoy)
// or by a sampler2D uniform of the source's name.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <vector>

struct ShaderBuffer;
struct ShaderImage;
struct ShaderValues;

class ShaderSources {
public:
    ShaderSources();
    ~ShaderSources();  // in the OpenGL context its textures were made in, or after it is gone
    ShaderSources(const ShaderSources &) = delete;
    ShaderSources &operator=(const ShaderSources &) = delete;

    // A buffer of RGBA floats (floating) or bytes, width x height (0 x 0: the picture's size,
    // followed when the picture's changes); false when the name is taken.
    bool add_buffer(const std::string &name, bool floating, int width, int height);
    // The PNG file at path under name; false with *error set when it can't be read.
    bool add_image(const std::string &name, const std::string &path, std::string *error);
    // A source whose values the owner sets each frame (set_values): width x height floats,
    // one a texel, a one-dimensional texture (sampler1D) when one_dimensional is set. Black
    // until its values come. False when the name is taken.
    bool add_values(const std::string &name, int width, int height, bool one_dimensional);
    // New values for a source of add_values (width x height of them, row after row, the
    // bottom row first). In the OpenGL context the passes draw in.
    void set_values(const std::string &name, const float *values);

    bool has(const std::string &name) const;
    bool is_buffer(const std::string &name) const;
    // Whether a pass reads name through a sampler1D (bound as a one-dimensional texture).
    bool is_one_dimensional(const std::string &name) const;

    // The texture a pass reads for name (a buffer's last picture, black before its first; an
    // image), made when first asked for, and its size; 0 for a name there isn't.
    unsigned texture(const std::string &name, int picture_width, int picture_height, int *width, int *height);

    // A pass draws into the buffer name: its framebuffer bound and the viewport set to the
    // buffer's size, what was bound before kept. False (nothing changed) when there is no
    // such buffer or the driver has no framebuffer objects.
    bool begin_drawing(const std::string &name, int picture_width, int picture_height);
    // The framebuffer and viewport as before begin_drawing; what was drawn is now what the
    // buffer's readers read.
    void end_drawing();

    // Every buffer black again (a seek, a restart).
    void clear();
    // The names of every source, for the uniforms named after them.
    std::map<std::string, bool> names() const;

private:
    std::map<std::string, std::unique_ptr<ShaderBuffer>> buffers_;
    std::map<std::string, std::unique_ptr<ShaderImage>> images_;
    std::map<std::string, std::unique_ptr<ShaderValues>> values_;
    std::map<std::string, std::vector<uint8_t>> pending_pixels_;  // images not yet textures
    ShaderBuffer *drawing_ = nullptr;
    int saved_framebuffer_ = 0;
    int saved_viewport_[4] = {};
};
