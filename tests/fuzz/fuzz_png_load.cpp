// Fuzz target: PNG decoding of arbitrary bytes. A decoded image must be whole (every pixel
// readable, opaque when the file has no alpha) and survive a write and a second read.
#include "fuzz_support.h"

#include "image/image_load_png.h"
#include "image/image_save.h"

#include <cstdio>
#include <cstdlib>

namespace {

// Past this the write-and-read-back check costs more than it finds.
constexpr int64_t ROUND_TRIP_MAX_PIXELS = 256 * 256;

// True when the file can only decode to opaque pixels: an IHDR first whose colour type has
// no alpha, and no transparency chunk anywhere (looked for as bytes, so erring towards
// "may be translucent").
bool surely_opaque(const uint8_t *data, size_t size)
{
    if (size < 33 || memcmp(data + 12, "IHDR", 4) != 0)
        return false;
    const uint8_t color_type = data[25];
    if (color_type != 0 && color_type != 2 && color_type != 3)
        return false;
    for (size_t i = 0; i + 4 <= size; ++i)
        if (memcmp(data + i, "tRNS", 4) == 0)
            return false;
    return true;
}

PixelImage *decode(PixelImage *storage, const uint8_t *data, size_t size)
{
    FuzzMemoryStream stream = {};
    fuzz_memory_stream(&stream, data, size);
    PixelImage *image = image_load_png(storage, &stream);
    object_retire(&stream);
    return image;
}

void discard(PixelImage *image, bool allocated)
{
    pixel_image_free(image);
    if (allocated)
        object_retire(image);
}

// Written as RGB and read back, the image must come out as it went in, made opaque.
void check_round_trip(const PixelImage *image)
{
    char *written = nullptr;
    size_t written_size = 0;
    FILE *file = open_memstream(&written, &written_size);
    if (!file)
        return;
    image_save_png(image, file);
    fclose(file);
    PixelImage *again = decode(nullptr, reinterpret_cast<const uint8_t *>(written), written_size);
    FUZZ_CHECK(again != nullptr);
    FUZZ_CHECK(again->width == image->width && again->height == image->height);
    for (int32_t y = 0; y < image->height; ++y)
        for (int32_t x = 0; x < image->width; ++x)
            FUZZ_CHECK(again->pixels[size_t(y) * size_t(again->stride) + size_t(x)] ==
                       (image->pixels[size_t(y) * size_t(image->stride) + size_t(x)] | 0xFF000000u));
    discard(again, true);
    free(written);
}

void check_image(const PixelImage *image, bool opaque)
{
    FUZZ_CHECK(image->width > 0 && image->height > 0);
    FUZZ_CHECK(image->stride == image->width);
    FUZZ_CHECK(image->pixels != nullptr);
    const uint64_t bytes = uint64_t(image->width) * uint64_t(image->height) * 4;
    FUZZ_CHECK(bytes <= IMAGE_LOAD_PNG_MAX_BYTES);
    // Every pixel is read, so the sanitizer sees a pixel block shorter than the sizes say.
    uint32_t all_alpha = 0xFF000000u;
    for (size_t i = 0, n = size_t(image->height) * size_t(image->stride); i < n; ++i)
        all_alpha &= image->pixels[i];
    if (opaque)
        FUZZ_CHECK(all_alpha == 0xFF000000u);
    if (int64_t(image->width) * image->height <= ROUND_TRIP_MAX_PIXELS)
        check_round_trip(image);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    fuzz_log_everything();
    // Odd sizes decode into the caller's storage, even ones into an image made by the loader.
    const bool in_storage = size % 2 == 1;
    PixelImage storage = {};
    PixelImage *image = decode(in_storage ? &storage : nullptr, data, size);
    if (image) {
        FUZZ_CHECK(!in_storage || image == &storage);
        check_image(image, surely_opaque(data, size));
        discard(image, !in_storage);
    } else if (in_storage) {
        FUZZ_CHECK(storage.pixels == nullptr);
    }
    return 0;
}
