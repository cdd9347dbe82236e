// Test helper: writes a room map as a PNG through the project's writer, rows top first,
// '#' wall (black) and anything else floor.
#pragma once

#include "image/image_save.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

// The file goes to the test's temporary folder as <prefix><name>.png; returns its path.
inline std::string write_map_png(const std::string &prefix, const std::string &name, const std::vector<std::string> &rows)
{
    PixelImage image = {};
    pixel_image_init(&image);
    const int width = int(rows[0].size());
    const int height = int(rows.size());
    EXPECT_TRUE(pixel_image_alloc(&image, width, height, width));
    for (int r = 0; r < height; ++r)
        for (int u = 0; u < width; ++u)
            image.pixels[r * width + u] = rows[size_t(r)][size_t(u)] == '#' ? 0xFF000000u : 0xFF204060u;
    const std::string path = testing::TempDir() + prefix + name + ".png";
    FILE *file = fopen(path.c_str(), "wb");
    EXPECT_NE(file, nullptr);
    if (file) {
        image_save_png(&image, file);
        fclose(file);
    }
    pixel_image_free(&image);
    object_retire(&image);
    return path;
}
