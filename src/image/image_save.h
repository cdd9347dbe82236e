// Image writers: uncompressed TGA (the disk run's frame files) and PNG (frames, and images with
// alpha such as icons), all from a PixelImage to an open file.
#pragma once

#include "image/pixel_image.h"

#include <cstdio>

// Writes header, rows (blue, green, red; alpha dropped; top row first) and the TGA 2.0
// footer; 0 after a complete write, -1 after a failed one (logged).
int image_save_targa(const PixelImage *image, FILE *file);

// Packs `count` pixels into 3 * count bytes (blue, green, red each; alpha dropped), the
// layout of a TGA row; nothing is written past them. targa_pack_row takes the CPU's fastest
// way, targa_pack_row_portable the plain one that every CPU runs.
void targa_pack_row(const uint32_t *pixels, int count, uint8_t *out);
void targa_pack_row_portable(const uint32_t *pixels, int count, uint8_t *out);

// Writes an RGB PNG (alpha dropped) at compression level 1; 0 after a complete write, -1
// after a failed one (logged).
int image_save_png(const PixelImage *image, FILE *file);

// Writes an RGBA PNG (alpha kept) at the highest compression; 0 after a complete write, -1
// after a failed one (logged).
int image_save_png_rgba(const PixelImage *image, FILE *file);
