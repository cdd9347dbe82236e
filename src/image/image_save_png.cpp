// PNG writers: an 8-bit RGB image (alpha dropped), unfiltered, at compression level 1, and an
// 8-bit RGBA image packed as small as libpng can (files that are made once and shipped).
#include "image/image_save.h"

#include "core/log.h"

#include <png.h>

#include <csetjmp>
#include <cstddef>

LOG_DEFINE_CATEGORY(MOBR_DEMOS_PUMO_IMAGE_SAVE_PNG);
LOG_DEFAULT_CATEGORY(MOBR_DEMOS_PUMO_IMAGE_SAVE_PNG);

namespace {

// libpng's error pointer carries the name of the public function the caller used.
const char *caller_of(png_const_structp png)
{
    return static_cast<const char *>(png_get_error_ptr(png));
}

// libpng must neither print to stderr nor abort the process: its messages are logged and
// its errors unwind to the writer's setjmp.
void on_png_error(png_structp png, png_const_charp message)
{
    LOG_AT(log_default_category, LOG_PRIORITY_ERROR, caller_of(png), "libpng: %s", message);
    png_longjmp(png, 1);
}

void on_png_warning(png_structp png, png_const_charp message)
{
    LOG_AT(log_default_category, LOG_PRIORITY_WARNING, caller_of(png), "libpng: %s", message);
}

enum PngKind { PNG_FRAME, PNG_WITH_ALPHA };

// Messages name the public function the caller used, as the log's other lines do.
#define SAVE_LOG_ERROR(...) LOG_AT(log_default_category, LOG_PRIORITY_ERROR, caller, __VA_ARGS__)

int save_png(const PixelImage *image, FILE *file, PngKind kind, const char *caller)
{
    if (!image || !file) {
        SAVE_LOG_ERROR("nothing to write: no image or no file.");
        return -1;
    }
    // Rows are read width pixels at a time from stride-spaced starts.
    if (image->width > 0 && image->height > 0 && (image->stride < image->width || !image->pixels)) {
        SAVE_LOG_ERROR("can't write an image of %d x %d pixels with stride %d.", int(image->width),
                       int(image->height), int(image->stride));
        return -1;
    }

    png_structp png =
        png_create_write_struct(PNG_LIBPNG_VER_STRING, const_cast<char *>(caller), on_png_error, on_png_warning);
    if (!png) {
        SAVE_LOG_ERROR("png_write_ptr was null");
        return -1;
    }
    png_infop info = png_create_info_struct(png);
    if (!info) {
        SAVE_LOG_ERROR("info_ptr was null");
        png_destroy_write_struct(&png, nullptr);
        return -1;
    }

    int result = 0;
    if (setjmp(png_jmpbuf(png))) {
        SAVE_LOG_ERROR("encoding error.");
        result = -1;
    } else {
        png_init_io(png, file);
        if (kind == PNG_FRAME)
            png_set_filter(png, PNG_FILTER_TYPE_BASE, PNG_FILTER_NONE);
        // Negative sizes turn into huge ones that libpng refuses as invalid.
        png_set_IHDR(png, info, png_uint_32(image->width), png_uint_32(image->height), 8,
                     kind == PNG_FRAME ? PNG_COLOR_TYPE_RGB : PNG_COLOR_TYPE_RGB_ALPHA, PNG_INTERLACE_NONE,
                     PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
        png_set_sRGB(png, info, PNG_sRGB_INTENT_PERCEPTUAL);
        png_write_info(png, info);

        // Memory holds blue, green, red, alpha: swap to RGB(A), dropping the fourth byte for
        // a frame.
        if (kind == PNG_FRAME)
            png_set_filler(png, 0, PNG_FILLER_AFTER);
        png_set_bgr(png);
        png_set_compression_level(png, kind == PNG_FRAME ? 1 : 9);

        for (int r = 0; r < image->height; r++)
            png_write_row(png, reinterpret_cast<png_const_bytep>(image->pixels + ptrdiff_t(r) * image->stride));
        png_write_end(png, nullptr);
        // libpng leaves the last bytes in the file's buffer; a full disk shows only here.
        if (fflush(file) != 0)
            png_error(png, "couldn't flush the file");
    }
    png_destroy_write_struct(&png, &info);
    return result;
}

#undef SAVE_LOG_ERROR

}  // namespace

int image_save_png(const PixelImage *image, FILE *file)
{
    return save_png(image, file, PNG_FRAME, "image_save_png");
}

int image_save_png_rgba(const PixelImage *image, FILE *file)
{
    return save_png(image, file, PNG_WITH_ALPHA, "image_save_png_rgba");
}
