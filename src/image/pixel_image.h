// The framework's pixel image: 32-bit 0xAARRGGBB pixels (bytes blue, green, red, alpha in
// memory), row after row, with a stride that may exceed the width.
#pragma once

#include "core/memory.h"

#include <cstdint>

struct PixelImage : ObjectHeader {
    uint32_t *pixels;  // height x stride pixels; owned
    int32_t width;
    int32_t height;
    int32_t stride;    // pixels from the start of one row to the start of the next
};

// Makes the object (in storage when given) with no pixels.
PixelImage *pixel_image_init(PixelImage *storage);

// Stores the sizes and allocates stride x height zeroed pixels; 1 on success. An image
// with no pixel at all (a size of 0) gets null pixels. 0, with the image unchanged, when a
// size is negative, the stride is below the width, or the memory cannot be had.
int pixel_image_alloc(PixelImage *image, int width, int height, int stride);

// Frees the pixels (malloc'd, so a writer may also set them from malloc) and zeroes the
// sizes; returns 1.
int pixel_image_free(PixelImage *image);
