// PNG writer: an 8-bit RGB image (alpha dropped), unfiltered, at compression level 1.
#include "image/image_save.h"

#include "core/log.h"

#include <png.h>

#include <csetjmp>
#include <cstddef>

LOG_DEFINE_CATEGORY(MOBR_DEMOS_PUMO_IMAGE_SAVE_PNG);
LOG_DEFAULT_CATEGORY(MOBR_DEMOS_PUMO_IMAGE_SAVE_PNG);

namespace {

// libpng must neither print to stderr nor abort the process: its messages are logged and
// its errors unwind to the writer's setjmp.
void on_png_error(png_structp png, png_const_charp message)
{
    LOG_AT(log_default_category, LOG_PRIORITY_ERROR, "image_save_png", "libpng: %s", message);
    png_longjmp(png, 1);
}

void on_png_warning(png_structp, png_const_charp message)
{
    LOG_AT(log_default_category, LOG_PRIORITY_WARNING, "image_save_png", "libpng: %s", message);
}

}  // namespace

int image_save_png(const PixelImage *image, FILE *file)
{
    if (!image || !file) {
        LOG_ERROR("nothing to write: no image or no file.");
        return -1;
    }
    // Rows are read width pixels at a time from stride-spaced starts.
    if (image->width > 0 && image->height > 0 && (image->stride < image->width || !image->pixels)) {
        LOG_ERROR("can't write an image of %d x %d pixels with stride %d.", int(image->width), int(image->height),
                  int(image->stride));
        return -1;
    }

    png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, on_png_error, on_png_warning);
    if (!png) {
        LOG_ERROR("png_write_ptr was null");
        return -1;
    }
    png_infop info = png_create_info_struct(png);
    if (!info) {
        LOG_ERROR("info_ptr was null");
        png_destroy_write_struct(&png, nullptr);
        return -1;
    }

    int result = 0;
    if (setjmp(png_jmpbuf(png))) {
        LOG_ERROR("encoding error.");
        result = -1;
    } else {
        png_init_io(png, file);
        png_set_filter(png, PNG_FILTER_TYPE_BASE, PNG_FILTER_NONE);
        // Negative sizes turn into huge ones that libpng refuses as invalid.
        png_set_IHDR(png, info, png_uint_32(image->width), png_uint_32(image->height), 8, PNG_COLOR_TYPE_RGB,
                     PNG_INTERLACE_NONE, PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
        png_set_sRGB(png, info, PNG_sRGB_INTENT_PERCEPTUAL);
        png_write_info(png, info);

        // Memory holds blue, green, red, alpha: drop the fourth byte and swap to RGB.
        png_set_filler(png, 0, PNG_FILLER_AFTER);
        png_set_bgr(png);
        png_set_compression_level(png, 1);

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
