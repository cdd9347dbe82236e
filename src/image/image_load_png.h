// PNG decoding from a framework stream into a PixelImage of 0xAARRGGBB pixels.
#pragma once

#include "core/stream.h"
#include "image/pixel_image.h"

#include <cstdint>

// Largest pixel buffer (width x height x 4 bytes) a decoded image may need.
constexpr uint64_t IMAGE_LOAD_PNG_MAX_BYTES = uint64_t(1) << 28;

// Decodes the PNG read from stream. Grey, RGB, palette, grey-alpha and RGBA images of any
// bit depth end as opaque (or, with alpha or transparency, translucent) 8-bit ARGB pixels,
// stride equal to width. When storage is given it is cleared and the image is built in it;
// otherwise the image is allocated. Null on any failure (logged, except for a stream
// shorter than a PNG signature); a failed image holds no pixels, and one allocated here is
// released. The stream stays open and its position is wherever decoding stopped.
PixelImage *image_load_png(PixelImage *storage, Stream *stream);
