// Test helper: reads the images a run wrote (PNG through the project's decoder, TGA by hand)
// into plain pixel arrays.
#pragma once

#include "core/stdio_stream.h"
#include "image/image_load_png.h"

#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

struct Picture {
    int width = 0;
    int height = 0;
    std::vector<uint32_t> pixels;  // 0xRRGGBB, row 0 at the top

    uint32_t at(int x, int y) const { return pixels[size_t(y) * size_t(width) + size_t(x)]; }
};

// False when the file is missing or does not decode.
inline bool read_png(const std::string &path, Picture *picture)
{
    FileStream *stream = stdio_open(nullptr, path.c_str(), "rb");
    if (!stream)
        return false;
    PixelImage image = {};
    const bool decoded = image_load_png(&image, stream) != nullptr;
    if (decoded) {
        picture->width = image.width;
        picture->height = image.height;
        picture->pixels.resize(size_t(image.width) * size_t(image.height));
        for (int y = 0; y < image.height; ++y)
            for (int x = 0; x < image.width; ++x)
                picture->pixels[size_t(y) * size_t(image.width) + size_t(x)] =
                    image.pixels[size_t(y) * size_t(image.stride) + size_t(x)] & 0xFFFFFFu;
        pixel_image_free(&image);
    }
    object_retire(&image);
    stream->close(stream);
    object_retire(stream);
    return decoded;
}

// An uncompressed 24-bit TGA with its origin at the top, as the disk driver writes them.
inline bool read_tga(const std::string &path, Picture *picture)
{
    FILE *file = fopen(path.c_str(), "rb");
    if (!file)
        return false;
    unsigned char header[18];
    bool ok = fread(header, 1, sizeof header, file) == sizeof header && header[2] == 2 && header[16] == 24 &&
              header[17] == 0x20;
    if (ok) {
        picture->width = header[12] | header[13] << 8;
        picture->height = header[14] | header[15] << 8;
        picture->pixels.assign(size_t(picture->width) * size_t(picture->height), 0);
        std::vector<unsigned char> row(size_t(picture->width) * 3);
        for (int y = 0; ok && y < picture->height; ++y) {
            ok = fread(row.data(), 1, row.size(), file) == row.size();
            for (int x = 0; ok && x < picture->width; ++x)
                picture->pixels[size_t(y) * size_t(picture->width) + size_t(x)] =
                    uint32_t(row[3 * x + 2]) << 16 | uint32_t(row[3 * x + 1]) << 8 | row[3 * x];
        }
    }
    fclose(file);
    return ok;
}
