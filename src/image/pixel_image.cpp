// The pixel image record: making it, giving it zeroed pixels and taking them back.
#include "image/pixel_image.h"

#include <cstdlib>

PixelImage *pixel_image_init(PixelImage *storage)
{
    PixelImage *image = object_new(storage);
    if (!image)
        return nullptr;
    image->pixels = nullptr;
    image->width = image->height = image->stride = 0;
    return image;
}

int pixel_image_alloc(PixelImage *image, int width, int height, int stride)
{
    if (!image)
        return 0;
    // A stride below the width would make the last row run past the block.
    if (width < 0 || height < 0 || stride < width)
        return 0;
    size_t bytes = 0;
    if (__builtin_mul_overflow(size_t(stride), size_t(height), &bytes) ||
        __builtin_mul_overflow(bytes, sizeof(uint32_t), &bytes))
        return 0;
    uint32_t *pixels = nullptr;
    if (bytes != 0) {
        pixels = static_cast<uint32_t *>(calloc(bytes, 1));
        if (!pixels)
            return 0;
    }
    image->pixels = pixels;
    image->width = width;
    image->height = height;
    image->stride = stride;
    return 1;
}

int pixel_image_free(PixelImage *image)
{
    if (!image)
        return 1;
    image->width = image->height = image->stride = 0;
    free(image->pixels);
    image->pixels = nullptr;
    return 1;
}
