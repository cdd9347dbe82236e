// The shipped room map "data/map2.png": even sizes, and the rooms the levels start in are
// floor walled in on all eight sides, so the avatar leaves each only through its portal.
#include "core/memory.h"
#include "core/stdio_stream.h"
#include "image/image_load_png.h"
#include "image/pixel_image.h"

#include <gtest/gtest.h>

#include <vector>

namespace {

// Rooms as the game holds them: floor[x + y * width], y growing upwards.
struct RoomMap {
    int width = 0;
    int height = 0;
    std::vector<bool> floor;

    // Neighbours past an edge are the rooms on the opposite side.
    bool is_floor(int x, int y) const
    {
        const int wrapped_x = ((x % width) + width) % width;
        const int wrapped_y = ((y % height) + height) % height;
        return floor[size_t(wrapped_x + wrapped_y * width)];
    }
};

// Image row r (0 = top) and column u become room (u, height - 1 - r); a pixel is floor when
// any of its colour bits (the lowest 24) is set.
RoomMap rooms_from_image(const PixelImage &image)
{
    RoomMap map;
    map.width = image.width;
    map.height = image.height;
    map.floor.assign(size_t(image.width) * size_t(image.height), false);
    for (int r = 0; r < image.height; ++r) {
        for (int u = 0; u < image.width; ++u) {
            const uint32_t pixel = image.pixels[size_t(r) * size_t(image.stride) + size_t(u)];
            map.floor[size_t(u + (image.height - 1 - r) * image.width)] = (pixel & 0xFFFFFF) != 0;
        }
    }
    return map;
}

class ShippedMap : public testing::Test {
protected:
    void SetUp() override
    {
        FileStream *stream = stdio_open(nullptr, "data/map2.png", "rb");
        ASSERT_NE(stream, nullptr) << "tests run from the source root, where data/map2.png lives";
        PixelImage *image = image_load_png(nullptr, stream);
        stream->close(stream);
        object_retire(stream);
        ASSERT_NE(image, nullptr) << "data/map2.png doesn't decode";
        map = rooms_from_image(*image);
        pixel_image_free(image);
        object_retire(image);
    }

    RoomMap map;
};

struct Room {
    int x, y;
};
const Room LEVEL_ROOMS[] = {{0, 14}, {0, 12}, {0, 10}, {4, 1}};

TEST_F(ShippedMap, HasEvenSizesLargeEnoughForTheLevels)
{
    EXPECT_GT(map.width, 0);
    EXPECT_GT(map.height, 0);
    EXPECT_EQ(map.width % 2, 0) << "width " << map.width;
    EXPECT_EQ(map.height % 2, 0) << "height " << map.height;
    for (const Room &room : LEVEL_ROOMS) {
        EXPECT_LT(room.x, map.width);
        EXPECT_LT(room.y, map.height);
    }
}

TEST_F(ShippedMap, LevelRoomsAreFloorSealedByWalls)
{
    ASSERT_GT(map.width, 4);
    ASSERT_GT(map.height, 14);
    for (const Room &room : LEVEL_ROOMS) {
        SCOPED_TRACE(testing::Message() << "room (" << room.x << ", " << room.y << ")");
        EXPECT_TRUE(map.is_floor(room.x, room.y));
        for (int dy = -1; dy <= 1; ++dy) {
            for (int dx = -1; dx <= 1; ++dx) {
                if (dx != 0 || dy != 0) {
                    EXPECT_FALSE(map.is_floor(room.x + dx, room.y + dy))
                        << "opens towards (" << dx << ", " << dy << ")";
                }
            }
        }
    }
}

// The row flip matters: read top-down without it, (0, 14) would be image row 14, which is not
// what the game loads. A map symmetric under the flip would not tell the two apart.
TEST(RoomsFromImage, TopImageRowIsTheHighestRoomRow)
{
    PixelImage image = {};
    pixel_image_init(&image);
    ASSERT_TRUE(pixel_image_alloc(&image, 2, 3, 4));
    image.pixels[0 * 4 + 1] = 0xFF000001;  // row 0, column 1
    image.pixels[2 * 4 + 0] = 0x00010000;  // row 2, column 0: colour without alpha still counts
    image.pixels[1 * 4 + 0] = 0xFF000000;  // opaque black is wall
    image.pixels[1 * 4 + 2] = 0xFFFFFFFF;  // past the width, inside the stride: ignored
    const RoomMap map = rooms_from_image(image);
    pixel_image_free(&image);
    object_retire(&image);

    EXPECT_EQ(map.floor, (std::vector<bool>{true, false, false, false, false, true}));
    EXPECT_TRUE(map.is_floor(1, 2));
    EXPECT_TRUE(map.is_floor(-1, -1)) << "wraps to (1, 2)";
    EXPECT_TRUE(map.is_floor(2, 3)) << "wraps to (0, 0)";
}

}  // namespace
