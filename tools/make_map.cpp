// Writes the game's room map: one pixel per room, floor in dark green, walls black.
// Usage: make_map <output.png>
#include "core/memory.h"
#include "core/stdio_stream.h"
#include "image/image_load_png.h"
#include "image/image_save.h"
#include "image/pixel_image.h"

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>

namespace {

constexpr int MAP_SIDE = 16;
constexpr uint32_t FLOOR_COLOUR = 0xFF1E5A28;
constexpr uint32_t WALL_COLOUR = 0xFF000000;

// Rows as they appear in the image, top first; '.' is floor, '#' is wall. The image's top row
// is the world's highest room row (y = 15), so room (x, y) is character x of row 15 - y.
// The rooms the levels start in, (0, 14), (0, 12), (0, 10) and (4, 1), are walled in on all
// eight sides (the map wraps), so their portals are the only way out.
const char *const MAP_ROWS[MAP_SIDE] = {
    "##.....#.#.....#",  // y = 15
    ".#.............#",  // y = 14
    "##.....#.#.....#",  // y = 13
    ".#######.#######",  // y = 12
    "##.............#",  // y = 11
    ".#.....#.#.....#",  // y = 10
    "##.....#.#.....#",  // y = 9
    "########.#######",  // y = 8
    "................",  // y = 7
    "#######.########",  // y = 6
    "..#.....#.....#.",  // y = 5
    "..#.....#.....#.",  // y = 4
    "..#..#######..#.",  // y = 3
    "...###...###....",  // y = 2
    "...#.#...#.#....",  // y = 1
    "...###...###....",  // y = 0
};

struct Room {
    int x, y;
};
const Room LEVEL_ROOMS[] = {{0, 14}, {0, 12}, {0, 10}, {4, 1}};

bool is_floor(int x, int y)
{
    const int wrapped_x = ((x % MAP_SIDE) + MAP_SIDE) % MAP_SIDE;
    const int wrapped_y = ((y % MAP_SIDE) + MAP_SIDE) % MAP_SIDE;
    return MAP_ROWS[MAP_SIDE - 1 - wrapped_y][wrapped_x] == '.';
}

// Guards against an edit of the table above that would let the avatar walk out of a
// level's room; names the first fault found.
bool level_rooms_are_sealed()
{
    for (const char *row : MAP_ROWS) {
        if (strlen(row) != size_t(MAP_SIDE)) {
            fprintf(stderr, "make_map: row \"%s\" is not %d rooms wide\n", row, MAP_SIDE);
            return false;
        }
    }
    for (const Room &room : LEVEL_ROOMS) {
        if (!is_floor(room.x, room.y)) {
            fprintf(stderr, "make_map: room (%d, %d) must be floor\n", room.x, room.y);
            return false;
        }
        for (int dy = -1; dy <= 1; ++dy) {
            for (int dx = -1; dx <= 1; ++dx) {
                if ((dx || dy) && is_floor(room.x + dx, room.y + dy)) {
                    fprintf(stderr, "make_map: room (%d, %d) opens towards (%d, %d)\n", room.x, room.y,
                            room.x + dx, room.y + dy);
                    return false;
                }
            }
        }
    }
    return true;
}

void paint(PixelImage *image)
{
    for (int r = 0; r < MAP_SIDE; ++r) {
        for (int u = 0; u < MAP_SIDE; ++u)
            image->pixels[r * image->stride + u] = MAP_ROWS[r][u] == '.' ? FLOOR_COLOUR : WALL_COLOUR;
    }
}

// The PNG writer reports its failures only in the log, so the written file is decoded again
// and compared before it may replace anything.
bool reads_back_as(const char *path, const PixelImage *expected)
{
    FileStream *stream = stdio_open(nullptr, path, "rb");
    if (!stream) {
        fprintf(stderr, "make_map: couldn't reopen %s: %s\n", path, strerror(errno));
        return false;
    }
    PixelImage *loaded = image_load_png(nullptr, stream);
    stream->close(stream);
    object_retire(stream);
    if (!loaded) {
        fprintf(stderr, "make_map: %s doesn't decode as PNG\n", path);
        return false;
    }
    bool same = loaded->width == expected->width && loaded->height == expected->height;
    for (int r = 0; same && r < expected->height; ++r) {
        same = memcmp(loaded->pixels + r * loaded->stride, expected->pixels + r * expected->stride,
                      size_t(expected->width) * sizeof(uint32_t)) == 0;
    }
    if (!same)
        fprintf(stderr, "make_map: %s doesn't hold the map that was written\n", path);
    pixel_image_free(loaded);
    object_retire(loaded);
    return same;
}

// Writes to a side file and renames it over the target only once it is known good, so a
// failed run leaves any earlier map untouched.
bool write_map(const PixelImage *image, const char *path)
{
    const std::string partial = std::string(path) + ".part";
    FILE *file = fopen(partial.c_str(), "wb");
    if (!file) {
        fprintf(stderr, "make_map: couldn't create %s: %s\n", partial.c_str(), strerror(errno));
        return false;
    }
    image_save_png(image, file);
    const bool write_failed = fflush(file) != 0 || ferror(file);
    const int saved_errno = errno;
    if (fclose(file) != 0 || write_failed) {
        fprintf(stderr, "make_map: couldn't write %s: %s\n", partial.c_str(),
                strerror(write_failed ? saved_errno : errno));
        remove(partial.c_str());
        return false;
    }
    if (!reads_back_as(partial.c_str(), image)) {
        remove(partial.c_str());
        return false;
    }
    if (rename(partial.c_str(), path) != 0) {
        fprintf(stderr, "make_map: couldn't move %s to %s: %s\n", partial.c_str(), path, strerror(errno));
        remove(partial.c_str());
        return false;
    }
    return true;
}

}  // namespace

int main(int argc, char **argv)
{
    if (argc != 2 || argv[1][0] == '\0') {
        fprintf(stderr, "usage: make_map <output.png>\n");
        return 2;
    }
    if (!level_rooms_are_sealed())
        return 1;

    PixelImage image = {};
    pixel_image_init(&image);
    if (!pixel_image_alloc(&image, MAP_SIDE, MAP_SIDE, MAP_SIDE)) {
        fprintf(stderr, "make_map: out of memory\n");
        object_retire(&image);
        return 1;
    }
    paint(&image);
    const bool written = write_map(&image, argv[1]);
    pixel_image_free(&image);
    object_retire(&image);
    if (!written)
        return 1;
    printf("make_map: wrote %s (%d x %d rooms)\n", argv[1], MAP_SIDE, MAP_SIDE);
    return 0;
}
