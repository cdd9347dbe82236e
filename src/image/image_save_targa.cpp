// TGA writer: an uncompressed 24-bit true-colour image, top row first, with the TGA 2.0
// footer; the disk run writes one per frame.
#include "image/image_save.h"

#include "core/log.h"

#include <cstdint>
#include <cstdlib>

LOG_DEFINE_CATEGORY(MOBR_DEMOS_PUMO_IMAGE_SAVE_TARGA);
LOG_DEFAULT_CATEGORY(MOBR_DEMOS_PUMO_IMAGE_SAVE_TARGA);

namespace {

enum : uint8_t {
    TGA_TRUE_COLOUR = 2,
    TGA_BITS_PER_PIXEL = 24,
    TGA_ORIGIN_UPPER_LEFT = 0x20,  // image descriptor: no alpha bits, row 0 at the top
};

// The header stores each size in 16 bits.
constexpr int TGA_MAX_SIZE = 0xFFFF;

void put_le16(uint8_t *at, int value)
{
    at[0] = uint8_t(value & 0xFF);
    at[1] = uint8_t((value >> 8) & 0xFF);
}

}  // namespace

int image_save_targa(const PixelImage *image, FILE *file)
{
    if (!image || !file) {
        LOG_ERROR("nothing to write: no image or no file.");
        return -1;
    }
    const int width = image->width;
    const int height = image->height;
    // Refused rather than written: the header could not describe the rows that follow it,
    // or the rows would be read from outside the pixels.
    if (width < 0 || height < 0 || width > TGA_MAX_SIZE || height > TGA_MAX_SIZE || image->stride < width ||
        (width > 0 && height > 0 && !image->pixels)) {
        LOG_ERROR("can't write an image of %d x %d pixels with stride %d.", width, height, int(image->stride));
        return -1;
    }

    uint8_t header[18] = {};
    header[2] = TGA_TRUE_COLOUR;
    put_le16(header + 12, width);
    put_le16(header + 14, height);
    header[16] = TGA_BITS_PER_PIXEL;
    header[17] = TGA_ORIGIN_UPPER_LEFT;
    if (fwrite(header, sizeof header, 1, file) != 1) {
        LOG_ERROR("couldn't write header.");
        return -1;
    }

    if (width > 0 && height > 0) {
        const size_t row_bytes = size_t(width) * 3;
        uint8_t *row = static_cast<uint8_t *>(malloc(row_bytes));
        if (!row) {
            LOG_ERROR("not enough memory for a line of %d pixels.", width);
            return -1;
        }
        for (int r = 0; r < height; r++) {
            const uint32_t *source = image->pixels + size_t(r) * size_t(image->stride);
            uint8_t *out = row;
            for (int x = 0; x < width; x++) {
                const uint32_t argb = source[x];
                *out++ = uint8_t(argb);
                *out++ = uint8_t(argb >> 8);
                *out++ = uint8_t(argb >> 16);
            }
            if (fwrite(row, row_bytes, 1, file) != 1) {
                LOG_ERROR("couldn't write line '%d'.", r);
                free(row);
                return -1;
            }
        }
        free(row);
    }

    static const uint8_t footer[26] = {0, 0, 0, 0, 0, 0, 0, 0, 'T', 'R', 'U', 'E', 'V', 'I', 'S', 'I', 'O',
                                       'N', '-', 'X', 'F', 'I', 'L', 'E', '.', 0};
    if (fwrite(footer, sizeof footer, 1, file) != 1) {
        LOG_ERROR("couldn't write footer.");
        return -1;
    }
    // Buffered bytes that cannot reach the file (a full disk) are lost as surely as a
    // failed row, so the write is complete only once they are out.
    if (fflush(file) != 0) {
        LOG_ERROR("couldn't flush the file.");
        return -1;
    }
    return 0;
}
