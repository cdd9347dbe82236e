// TGA writer: an uncompressed 24-bit true-colour image, top row first, with the TGA 2.0
// footer; the disk run writes one per frame.
#include "image/image_save.h"

#include "core/log.h"

#if defined(__x86_64__) || defined(__i386__)
#define QX_TARGA_SSSE3 1
#include <immintrin.h>
#endif

#include <cstdint>
#include <cstdlib>
#include <cstring>

LOG_DEFINE_CATEGORY(MOBR_DEMOS_PUMO_IMAGE_SAVE_TARGA);
LOG_DEFAULT_CATEGORY(MOBR_DEMOS_PUMO_IMAGE_SAVE_TARGA);

// Four pixels become three words whose bytes land in blue, green, red order only on a
// little-endian machine.
static_assert(__BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__, "the row packing assumes little-endian words");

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

void store_word(uint8_t *at, uint32_t word)
{
    memcpy(at, &word, sizeof word);
}

#ifdef QX_TARGA_SSSE3
// Sixteen pixels a step: each shuffle keeps the twelve colour bytes of four pixels, and
// three stores of the shifted and merged results lay 48 bytes end to end.
__attribute__((target("ssse3"))) void pack_bgr_row_ssse3(const uint32_t *pixels, int count, uint8_t *out)
{
    const __m128i drop_alpha = _mm_setr_epi8(0, 1, 2, 4, 5, 6, 8, 9, 10, 12, 13, 14, -1, -1, -1, -1);
    int x = 0;
    for (; x + 16 <= count; x += 16, out += 48) {
        const __m128i *source = reinterpret_cast<const __m128i *>(pixels + x);
        const __m128i a = _mm_shuffle_epi8(_mm_loadu_si128(source), drop_alpha);
        const __m128i b = _mm_shuffle_epi8(_mm_loadu_si128(source + 1), drop_alpha);
        const __m128i c = _mm_shuffle_epi8(_mm_loadu_si128(source + 2), drop_alpha);
        const __m128i d = _mm_shuffle_epi8(_mm_loadu_si128(source + 3), drop_alpha);
        __m128i *target = reinterpret_cast<__m128i *>(out);
        _mm_storeu_si128(target, _mm_or_si128(a, _mm_slli_si128(b, 12)));
        _mm_storeu_si128(target + 1, _mm_or_si128(_mm_srli_si128(b, 4), _mm_slli_si128(c, 8)));
        _mm_storeu_si128(target + 2, _mm_or_si128(_mm_srli_si128(c, 8), _mm_slli_si128(d, 4)));
    }
    targa_pack_row_portable(pixels + x, count - x, out);
}

bool cpu_has_ssse3()
{
    static const bool has = __builtin_cpu_supports("ssse3");
    return has;
}
#endif

}  // namespace

void targa_pack_row_portable(const uint32_t *pixels, int count, uint8_t *out)
{
    int x = 0;
    // Four pixels fill exactly three words, so no byte is written twice.
    for (; x + 4 <= count; x += 4, out += 12) {
        const uint32_t p0 = pixels[x], p1 = pixels[x + 1], p2 = pixels[x + 2], p3 = pixels[x + 3];
        store_word(out, (p0 & 0x00FFFFFFu) | (p1 << 24));
        store_word(out + 4, ((p1 >> 8) & 0x0000FFFFu) | (p2 << 16));
        store_word(out + 8, ((p2 >> 16) & 0x000000FFu) | (p3 << 8));
    }
    for (; x < count; x++) {
        const uint32_t argb = pixels[x];
        *out++ = uint8_t(argb);
        *out++ = uint8_t(argb >> 8);
        *out++ = uint8_t(argb >> 16);
    }
}

void targa_pack_row(const uint32_t *pixels, int count, uint8_t *out)
{
#ifdef QX_TARGA_SSSE3
    if (cpu_has_ssse3()) {
        pack_bgr_row_ssse3(pixels, count, out);
        return;
    }
#endif
    targa_pack_row_portable(pixels, count, out);
}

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
            targa_pack_row(image->pixels + size_t(r) * size_t(image->stride), width, row);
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
