// PNG loading: the stream hook-up, the libpng transformations that bring every colour type
// to the same 4-byte pixel, and the copy into a PixelImage.
#include "image/image_load_png.h"

#include "core/log.h"

#include <png.h>

#include <climits>
#include <csetjmp>
#include <cstdlib>
#include <cstring>

LOG_DEFINE_CATEGORY(MOBR_DEMOS_PUMO_IMAGE_LOAD_PNG);
LOG_DEFAULT_CATEGORY(MOBR_DEMOS_PUMO_IMAGE_LOAD_PNG);

// Every line of the loader, helpers and libpng callbacks included, is the loader's own.
#define LOAD_LOG(PRIORITY, ...) LOG_AT(log_default_category, (PRIORITY), "image_load_png", __VA_ARGS__)

namespace {

// Everything a decoding owns, kept outside the frame that calls setjmp so that a libpng
// error can unwind to it and the clean-up still sees every allocation.
struct PngDecoding {
    png_structp png;
    png_infop info;
    png_infop end_info;
    PixelImage *image;
    png_bytep row_block;
    png_bytepp rows;
};

const char *color_type_name(int color_type)
{
    switch (color_type) {
    case PNG_COLOR_TYPE_GRAY: return "GRAY";
    case PNG_COLOR_TYPE_RGB: return "RGB";
    case PNG_COLOR_TYPE_PALETTE: return "PALETTE";
    case PNG_COLOR_TYPE_GRAY_ALPHA: return "GRAY_ALPHA";
    case PNG_COLOR_TYPE_RGB_ALPHA: return "RGB_ALPHA";
    default: return "";
    }
}

// libpng must not print to stderr nor abort the process: its errors are logged and unwind
// to the decoding's setjmp, its warnings are logged and decoding goes on.
void on_png_error(png_structp png, png_const_charp message)
{
    LOAD_LOG(LOG_PRIORITY_ERROR, "png decoding failed: %s", message);
    png_longjmp(png, 1);
}

void on_png_warning(png_structp, png_const_charp message)
{
    LOAD_LOG(LOG_PRIORITY_WARNING, "png warning: %s", message);
}

void read_from_stream(png_structp png, png_bytep destination, png_size_t length)
{
    Stream *stream = static_cast<Stream *>(png_get_io_ptr(png));
    if (length > UINT_MAX || stream->read(destination, unsigned(length), 1, stream) == 0)
        png_error(png, "couldn't read further");
}

// Sets up the transformations for the header just read, so that every row ends as bytes
// blue, green, red, alpha: a little-endian 0xAARRGGBB word per pixel.
void choose_transformations(png_structp png, png_infop info)
{
    const int color_type = png_get_color_type(png, info);
    const int bit_depth = png_get_bit_depth(png, info);
    if (bit_depth == 16)
        png_set_strip_16(png);
    if (color_type == PNG_COLOR_TYPE_GRAY && bit_depth < 8)
        png_set_expand_gray_1_2_4_to_8(png);
    if (color_type == PNG_COLOR_TYPE_PALETTE)
        png_set_palette_to_rgb(png);
    // A transparency chunk becomes a real alpha channel, which also makes the filler
    // below a no-op for that image.
    if (png_get_valid(png, info, PNG_INFO_tRNS))
        png_set_tRNS_to_alpha(png);
    if (color_type == PNG_COLOR_TYPE_GRAY || color_type == PNG_COLOR_TYPE_GRAY_ALPHA)
        png_set_gray_to_rgb(png);
    if (color_type == PNG_COLOR_TYPE_GRAY || color_type == PNG_COLOR_TYPE_RGB ||
        color_type == PNG_COLOR_TYPE_PALETTE)
        png_set_filler(png, 0xFF, PNG_FILLER_AFTER);
    png_set_bgr(png);
    png_set_interlace_handling(png);
}

// Runs libpng from the header to the end of the file; false after a failure (logged).
bool decode(PngDecoding *job)
{
    png_structp png = job->png;
    png_infop info = job->info;
    if (setjmp(png_jmpbuf(png)))
        return false;

    png_read_info(png, info);
    const png_uint_32 width = png_get_image_width(png, info);
    const png_uint_32 height = png_get_image_height(png, info);
    const uint64_t bytes = uint64_t(width) * height * 4;
    if (bytes > IMAGE_LOAD_PNG_MAX_BYTES) {
        LOAD_LOG(LOG_PRIORITY_WARNING, "image of %u x %u pixels needs %llu bytes, more than the %llu allowed.",
                 unsigned(width), unsigned(height), (unsigned long long)bytes,
                 (unsigned long long)IMAGE_LOAD_PNG_MAX_BYTES);
        return false;
    }

    const int color_type = png_get_color_type(png, info);
    choose_transformations(png, info);
    png_read_update_info(png, info);
    const int channels = png_get_channels(png, info);
    // Rows are read into buffers of exactly 4 bytes a pixel; anything else would overrun them.
    if (png_get_rowbytes(png, info) != size_t(width) * 4) {
        LOAD_LOG(LOG_PRIORITY_ERROR, "unsupported pixel layout: %d channels of %d bits.", channels,
                 int(png_get_bit_depth(png, info)));
        return false;
    }

    if (!pixel_image_alloc(job->image, int(width), int(height), int(width))) {
        LOAD_LOG(LOG_PRIORITY_ERROR, "not enough memory for %u x %u pixels.", unsigned(width), unsigned(height));
        return false;
    }
    LOAD_LOG(LOG_PRIORITY_TRACE, "image width: %d, height: %d", int(width), int(height));
    LOAD_LOG(LOG_PRIORITY_TRACE, "channels: %d", channels);
    LOAD_LOG(LOG_PRIORITY_TRACE, "color type: %s", color_type_name(color_type));

    const size_t row_bytes = size_t(width) * 4;
    job->row_block = static_cast<png_bytep>(calloc(height, row_bytes));
    job->rows = static_cast<png_bytepp>(calloc(height, sizeof(png_bytep)));
    if (!job->row_block || !job->rows) {
        LOAD_LOG(LOG_PRIORITY_ERROR, "not enough memory for %u x %u pixels.", unsigned(width), unsigned(height));
        return false;
    }
    for (png_uint_32 r = 0; r < height; r++)
        job->rows[r] = job->row_block + r * row_bytes;
    png_read_image(png, job->rows);
    png_read_end(png, job->end_info);

    PixelImage *image = job->image;
    for (png_uint_32 r = 0; r < height; r++)
        memcpy(image->pixels + size_t(r) * image->stride, job->rows[r], row_bytes);
    return true;
}

}  // namespace

PixelImage *image_load_png(PixelImage *storage, Stream *stream)
{
    // Caller storage may hold a previous image's header; marked fresh, it is cleared.
    if (storage)
        storage->magic = OBJECT_MAGIC_RETIRED;
    PixelImage *image = pixel_image_init(storage);
    if (!image)
        return nullptr;

    bool decoded = false;
    png_byte signature[8];
    if (!stream || !stream->read) {
        LOAD_LOG(LOG_PRIORITY_ERROR, "no stream to read from.");
    } else if (stream->read(signature, 1, sizeof signature, stream) < sizeof signature) {
        // Too short to be anything: no message.
    } else if (png_sig_cmp(signature, 0, sizeof signature) != 0) {
        LOAD_LOG(LOG_PRIORITY_WARNING, "not a valid png file.");
    } else {
        PngDecoding job = {};
        job.image = image;
        job.png = png_create_read_struct(PNG_LIBPNG_VER_STRING, nullptr, on_png_error, on_png_warning);
        if (job.png) {
            job.info = png_create_info_struct(job.png);
            job.end_info = png_create_info_struct(job.png);
        }
        if (!job.png || !job.info || !job.end_info) {
            LOAD_LOG(LOG_PRIORITY_WARNING, "can't init libpng\n");
        } else {
            png_set_read_fn(job.png, stream, read_from_stream);
            png_set_sig_bytes(job.png, sizeof signature);
            // Only IHDR, PLTE, tRNS, IDAT and IEND shape the pixels; every other chunk is
            // skipped unread. libpng would otherwise allocate and clear an ancillary chunk
            // as long as its header claims (up to 2 GiB) before finding the file short.
            png_set_keep_unknown_chunks(job.png, PNG_HANDLE_CHUNK_NEVER, nullptr, -1);
            decoded = decode(&job);
        }
        free(job.rows);
        free(job.row_block);
        if (job.png)
            png_destroy_read_struct(&job.png, job.info ? &job.info : nullptr,
                                    job.end_info ? &job.end_info : nullptr);
    }

    if (decoded)
        return image;
    pixel_image_free(image);
    if (!storage)
        object_retire(image);
    return nullptr;
}
