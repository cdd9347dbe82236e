// Lays rendered frames side by side in one PNG, each shrunk by half, for the README's picture:
//   contact_sheet OUT.png COLUMNS FRAME.png...
#include "core/stdio_stream.h"
#include "image/image_load_png.h"
#include "image/image_save.h"

#include <cstdio>
#include <cstdlib>
#include <vector>

namespace {

// The stream is closed and retired whether or not decoding succeeded.
bool load(const char *path, PixelImage *image)
{
    FileStream *stream = stdio_open(nullptr, path, "rb");
    if (!stream)
        return false;
    const bool loaded = image_load_png(image, stream) != nullptr;
    stream->close(stream);
    object_retire(stream);
    return loaded;
}

// The mean of a 2 x 2 block, channel by channel.
uint32_t average(const PixelImage &image, int x, int y)
{
    uint32_t sum[4] = {};
    for (int dy = 0; dy < 2; ++dy)
        for (int dx = 0; dx < 2; ++dx) {
            // The index is row times stride plus column, with the stride counted in pixels.
            const uint32_t p = image.pixels[size_t(y + dy) * size_t(image.stride) + size_t(x + dx)];
            for (int c = 0; c < 4; ++c)
                sum[c] += p >> (8 * c) & 0xFF;
        }
    uint32_t out = 0;
    for (int c = 0; c < 4; ++c)
        out |= (sum[c] / 4) << (8 * c);
    return out;
}

}  // namespace

int main(int argc, char *argv[])
{
    if (argc < 4) {
        fprintf(stderr, "usage: contact_sheet OUT.png COLUMNS FRAME.png...\n");
        return 2;
    }
    // A non-number reads as 0 through atoi and is then rejected below.
    const int columns = atoi(argv[2]);
    const int count = argc - 3;
    if (columns < 1) {
        fprintf(stderr, "contact_sheet: COLUMNS must be at least 1\n");
        return 2;
    }
    std::vector<PixelImage> frames(size_t(count), PixelImage{});
    for (int i = 0; i < count; ++i) {
        if (!load(argv[3 + i], &frames[size_t(i)])) {
            fprintf(stderr, "contact_sheet: cannot read '%s'\n", argv[3 + i]);
            return 1;
        }
        // Every frame must match the first frame's size, because the cells and the block reads are
        // sized from it.
        if (frames[size_t(i)].width != frames[0].width || frames[size_t(i)].height != frames[0].height) {
            fprintf(stderr, "contact_sheet: '%s' is not the size of the first frame\n", argv[3 + i]);
            return 1;
        }
    }
    // An odd width drops its last column: 801 gives cells 400 wide, and the reads stop at x = 799.
    const int cell_width = frames[0].width / 2;
    const int cell_height = frames[0].height / 2;
    // Rows are rounded up: 5 frames in 2 columns need 3 rows.
    const int rows = (count + columns - 1) / columns;
    PixelImage sheet = {};
    pixel_image_init(&sheet);
    if (!pixel_image_alloc(&sheet, cell_width * columns, cell_height * rows, cell_width * columns)) {
        fprintf(stderr, "contact_sheet: out of memory\n");
        return 1;
    }
    for (int i = 0; i < count; ++i) {
        const int left = (i % columns) * cell_width;
        const int top = (i / columns) * cell_height;
        for (int y = 0; y < cell_height; ++y)
            for (int x = 0; x < cell_width; ++x)
                sheet.pixels[size_t(top + y) * size_t(sheet.stride) + size_t(left + x)] =
                    average(frames[size_t(i)], 2 * x, 2 * y);
    }
    FILE *out = fopen(argv[1], "wb");
    if (!out) {
        perror(argv[1]);
        return 1;
    }
    const bool written = image_save_png(&sheet, out) == 0;
    // fclose runs even when encoding failed, and the file counts as written only if both steps
    // succeed.
    if (fclose(out) != 0 || !written) {
        fprintf(stderr, "contact_sheet: could not write '%s'\n", argv[1]);
        return 1;
    }
    for (PixelImage &frame : frames)
        pixel_image_free(&frame);
    pixel_image_free(&sheet);
    return 0;
}
