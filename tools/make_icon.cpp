// Draws the program's icon, the game's pickup flower, with the game's own shapes and colours in
// an offscreen OpenGL context, and writes it as transparent PNGs in a hicolor icon tree.
// Usage: make_icon <folder>   (writes <folder>/<N>x<N>/apps/qx5151.png for each size)
#include "core/memory.h"
#include "core/stdio_stream.h"
#include "image/image_load_png.h"
#include "image/image_save.h"
#include "image/pixel_image.h"
#include "video/kgo.h"
#include "visuals/material.h"
#include "visuals/primitives.h"
#include "visuals/scene.h"

#include <GL/gl.h>
#include <sys/stat.h>

#include <cerrno>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

namespace {

const int ICON_SIZES[] = {16, 22, 24, 32, 48, 64, 128, 256};
// Each size is drawn this many pixels wide at most and averaged down, which smooths the edges
// that OpenGL draws without antialiasing. It fits the 800 x 600 context.
constexpr int LARGEST_DRAWING = 512;
constexpr int CONTEXT_WIDTH = 800;
constexpr int CONTEXT_HEIGHT = 600;

// A pickup as the world draws it (two flowers, one turned, around a black core), at a width
// that lets the outer petals just fit the icon.
void draw_pickup()
{
    constexpr float width = 1.0f;
    DrawFlower flower_a(float(std::acos(2.0 / std::sqrt(6.0))));
    DrawFlower flower_b(float(std::acos(3.0 / std::sqrt(12.0))));
    DrawDisc core_disc(0.25f, 0.0f, float(2 * M_PI));
    const float green[4] = {0.4f, 1.0f, 0.3f, 0.6f};
    const float orange[4] = {0.8f, 0.4f, 0.24f, 0.8f};
    const float black[4] = {0.0f, 0.0f, 0.0f, 1.0f};
    visuals::Material pickup_a, pickup_b, pickup_core;
    pickup_a.set(0, green);
    pickup_b.set(0, orange);
    pickup_core.set(0, black);

    ObjectTransform a, b, core;
    a.scale = width / 2;
    b.z = -0.01f;
    b.scale = 0.7f * width;
    b.angleZ = float(std::acos(1.0 / std::sqrt(12.0)));  // the outer flower at rest
    core.z = 0.01f;
    core.scale = 0.7f * width;

    visuals::Scene scene;
    scene.add().set(&pickup_a, &flower_a, &a);
    scene.add().set(&pickup_b, &flower_b, &b);
    scene.add().set(&pickup_core, &core_disc, &core);
    scene.draw();
}

// The drawing on a background of one grey level, side x side pixels, top row first.
std::vector<uint32_t> drawing_on(float background, int side)
{
    glViewport(0, 0, side, side);
    glMatrixMode(GL_PROJECTION);
    glLoadIdentity();
    glOrtho(-1, 1, -1, 1, -1, 10);
    glMatrixMode(GL_MODELVIEW);
    glLoadIdentity();
    glDisable(GL_BLEND);
    glClearColor(background, background, background, 1);
    glClear(GL_COLOR_BUFFER_BIT | GL_DEPTH_BUFFER_BIT);
    draw_pickup();
    glFinish();

    std::vector<uint8_t> rgba(size_t(side) * size_t(side) * 4);
    glPixelStorei(GL_PACK_ALIGNMENT, 1);
    glReadPixels(0, 0, side, side, GL_RGBA, GL_UNSIGNED_BYTE, rgba.data());
    std::vector<uint32_t> rows(size_t(side) * size_t(side));
    for (int y = 0; y < side; ++y) {
        const uint8_t *from = rgba.data() + size_t(side - 1 - y) * size_t(side) * 4;
        for (int x = 0; x < side; ++x, from += 4)
            rows[size_t(y) * size_t(side) + size_t(x)] = uint32_t(from[0]) << 16 | uint32_t(from[1]) << 8 | from[2];
    }
    return rows;
}

// A pixel the shapes cover reads the same on black and on white; any other pixel is
// background. Each icon pixel averages the colours of the covered drawing pixels in its block
// and is as opaque as the share of them that is covered.
bool draw_icon(int size, PixelImage *icon)
{
    const int scale = LARGEST_DRAWING / size > 0 ? LARGEST_DRAWING / size : 1;
    const int side = size * scale;
    const std::vector<uint32_t> on_black = drawing_on(0.0f, side);
    const std::vector<uint32_t> on_white = drawing_on(1.0f, side);
    if (const GLenum failure = glGetError(); failure != GL_NO_ERROR) {
        fprintf(stderr, "make_icon: OpenGL error 0x%x while drawing %d px\n", unsigned(failure), size);
        return false;
    }
    for (int y = 0; y < size; ++y) {
        for (int x = 0; x < size; ++x) {
            uint32_t covered = 0, red = 0, green = 0, blue = 0;
            for (int dy = 0; dy < scale; ++dy) {
                for (int dx = 0; dx < scale; ++dx) {
                    const size_t at = size_t(y * scale + dy) * size_t(side) + size_t(x * scale + dx);
                    if (on_black[at] != on_white[at])
                        continue;
                    ++covered;
                    red += on_black[at] >> 16 & 0xFF;
                    green += on_black[at] >> 8 & 0xFF;
                    blue += on_black[at] & 0xFF;
                }
            }
            const uint32_t block = uint32_t(scale * scale);
            uint32_t pixel = 0;
            if (covered) {
                const uint32_t alpha = (255 * covered + block / 2) / block;
                pixel = alpha << 24 | (red + covered / 2) / covered << 16 | (green + covered / 2) / covered << 8 |
                        (blue + covered / 2) / covered;
            }
            icon->pixels[y * icon->stride + x] = pixel;
        }
    }
    return true;
}

bool make_folder(const std::string &path)
{
    if (mkdir(path.c_str(), 0755) == 0)
        return true;
    const int failure = errno;
    struct stat status;
    if (failure == EEXIST && stat(path.c_str(), &status) == 0 && S_ISDIR(status.st_mode))
        return true;
    fprintf(stderr, "make_icon: couldn't create the folder %s: %s\n", path.c_str(),
            failure == EEXIST ? "a file of that name is in the way" : strerror(failure));
    return false;
}

// The PNG writer reports its failures only in the log, so the written file is decoded again
// and compared before it may replace anything.
bool reads_back_as(const char *path, const PixelImage *expected)
{
    FileStream *stream = stdio_open(nullptr, path, "rb");
    if (!stream) {
        fprintf(stderr, "make_icon: couldn't reopen %s: %s\n", path, strerror(errno));
        return false;
    }
    PixelImage *loaded = image_load_png(nullptr, stream);
    stream->close(stream);
    object_retire(stream);
    if (!loaded) {
        fprintf(stderr, "make_icon: %s doesn't decode as PNG\n", path);
        return false;
    }
    bool same = loaded->width == expected->width && loaded->height == expected->height;
    for (int r = 0; same && r < expected->height; ++r) {
        same = memcmp(loaded->pixels + r * loaded->stride, expected->pixels + r * expected->stride,
                      size_t(expected->width) * sizeof(uint32_t)) == 0;
    }
    if (!same)
        fprintf(stderr, "make_icon: %s doesn't hold the icon that was drawn\n", path);
    pixel_image_free(loaded);
    object_retire(loaded);
    return same;
}

// Writes to a side file and renames it over the target only once it is known good, so a
// failed run leaves any earlier icon untouched.
bool write_icon(const PixelImage *icon, const std::string &path)
{
    const std::string partial = path + ".part";
    FILE *file = fopen(partial.c_str(), "wb");
    if (!file) {
        fprintf(stderr, "make_icon: couldn't create %s: %s\n", partial.c_str(), strerror(errno));
        return false;
    }
    const bool encoded = image_save_png_rgba(icon, file) == 0;
    const bool write_failed = fflush(file) != 0 || ferror(file);
    const int saved_errno = errno;
    if (fclose(file) != 0 || write_failed || !encoded) {
        fprintf(stderr, "make_icon: couldn't write %s: %s\n", partial.c_str(),
                encoded ? strerror(write_failed ? saved_errno : errno) : "the PNG encoder failed");
        remove(partial.c_str());
        return false;
    }
    if (!reads_back_as(partial.c_str(), icon)) {
        remove(partial.c_str());
        return false;
    }
    if (rename(partial.c_str(), path.c_str()) != 0) {
        fprintf(stderr, "make_icon: couldn't move %s to %s: %s\n", partial.c_str(), path.c_str(), strerror(errno));
        remove(partial.c_str());
        return false;
    }
    return true;
}

bool make_icon(int size, const std::string &folder)
{
    const std::string name = std::to_string(size) + "x" + std::to_string(size);
    const std::string apps = folder + "/" + name + "/apps";
    if (!make_folder(folder + "/" + name) || !make_folder(apps))
        return false;
    PixelImage icon = {};
    pixel_image_init(&icon);
    if (!pixel_image_alloc(&icon, size, size, size)) {
        fprintf(stderr, "make_icon: out of memory\n");
        object_retire(&icon);
        return false;
    }
    const bool made = draw_icon(size, &icon) && write_icon(&icon, apps + "/qx5151.png");
    pixel_image_free(&icon);
    object_retire(&icon);
    if (made)
        printf("make_icon: wrote %s/qx5151.png\n", apps.c_str());
    return made;
}

}  // namespace

int main(int argc, char **argv)
{
    if (argc != 2 || argv[1][0] == '\0') {
        fprintf(stderr, "usage: make_icon <folder>\n");
        return 2;
    }
    const std::string folder = argv[1];
    struct stat status;
    if (stat(folder.c_str(), &status) != 0 || !S_ISDIR(status.st_mode)) {
        fprintf(stderr, "make_icon: %s is not a folder\n", folder.c_str());
        return 1;
    }
    // Always offscreen: the tool draws into a context nobody sees, also on a desktop.
    setenv("SDL_VIDEODRIVER", "offscreen", 1);
    if (kgo_open("sdlgl", "make_icon", CONTEXT_WIDTH, CONTEXT_HEIGHT) != 1) {
        fprintf(stderr, "make_icon: couldn't open an offscreen OpenGL context\n");
        return 1;
    }
    bool made = true;
    for (int size : ICON_SIZES)
        made = made && make_icon(size, folder);
    kgo_close();
    return made ? 0 : 1;
}
