// The room map as the game loads it: the shipped "data/map2.png" has even sizes and the rooms
// the levels start in are floor walled in on all eight sides, so the avatar leaves each only
// through its portal; and the loader puts the image's top row at the highest room row.
#include "game/data_files.h"
#include "game/world.h"

#include "image/image_save.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <string>

namespace {

class ShippedMap : public testing::Test {
protected:
    void SetUp() override
    {
        // Through the same lookup and loader as the game's own start.
        ASSERT_TRUE(map_load(&map, game_data_file(MAP_CONFIG.map_url).c_str()))
            << "data/map2.png is missing or doesn't decode";
    }
    void TearDown() override { map_free(&map); }

    MapGame::map_t map;
};

struct Room {
    int x, y;
};
const Room LEVEL_ROOMS[] = {{0, 14}, {0, 12}, {0, 10}, {4, 1}};

TEST_F(ShippedMap, HasEvenSizesLargeEnoughForTheLevels)
{
    EXPECT_GT(map.width, 0u);
    EXPECT_GT(map.height, 0u);
    EXPECT_EQ(map.width % 2, 0u) << "width " << map.width;
    EXPECT_EQ(map.height % 2, 0u) << "height " << map.height;
    for (const Room &room : LEVEL_ROOMS) {
        EXPECT_LT(uint32_t(room.x), map.width);
        EXPECT_LT(uint32_t(room.y), map.height);
    }
}

TEST_F(ShippedMap, LevelRoomsAreFloorSealedByWalls)
{
    for (const Room &room : LEVEL_ROOMS) {
        SCOPED_TRACE(testing::Message() << "room (" << room.x << ", " << room.y << ")");
        const MapQuery query = map_query(&map, float(room.x), float(room.y));
        ASSERT_EQ(query.status, MAP_QUERY_VALID);
        EXPECT_EQ(query.room_x, float(room.x));
        EXPECT_EQ(query.room_y, float(room.y));
        for (int n = 0; n < MAP_QUERY_NEIGHBOURS; ++n) {
            const int dx = MAP_QUERY_OFFSETS[n][0];
            const int dy = MAP_QUERY_OFFSETS[n][1];
            if (dx == 0 && dy == 0)
                EXPECT_TRUE(map_room_is_floor(query.neighbours[n]));
            else
                EXPECT_FALSE(map_room_is_floor(query.neighbours[n])) << "opens towards (" << dx << ", " << dy << ")";
        }
    }
}

// The row flip matters: read top-down without it, (0, 14) would be image row 14, which is not
// what the game plays. A map symmetric under the flip would not tell the two apart.
TEST(MapLoading, TopImageRowIsTheHighestRoomRow)
{
    PixelImage image = {};
    pixel_image_init(&image);
    ASSERT_TRUE(pixel_image_alloc(&image, 2, 3, 2));
    image.pixels[0 * 2 + 1] = 0xFF000001;  // row 0, column 1
    image.pixels[2 * 2 + 0] = 0xFF010000;  // row 2, column 0: the dimmest red is floor too
    image.pixels[1 * 2 + 0] = 0xFF000000;  // black is wall
    const std::string path = testing::TempDir() + "map_test_flip.png";
    FILE *file = fopen(path.c_str(), "wb");
    ASSERT_NE(file, nullptr);
    const int saved = image_save_png(&image, file);
    fclose(file);
    pixel_image_free(&image);
    object_retire(&image);
    ASSERT_EQ(saved, 0);

    MapGame::map_t map;
    ASSERT_TRUE(map_load(&map, path.c_str()));
    remove(path.c_str());
    ASSERT_EQ(map.width, 2u);
    ASSERT_EQ(map.height, 3u);
    const bool expected[3][2] = {{true, false}, {false, false}, {false, true}};  // [y][x], y up
    for (uint32_t y = 0; y < 3; ++y)
        for (uint32_t x = 0; x < 2; ++x)
            EXPECT_EQ(map_is_floor(&map, x, y), expected[y][x]) << "room (" << x << ", " << y << ")";

    // Points past the edges wrap round: (-1, -1) is room (1, 2), (2, 3) is room (0, 0).
    const MapQuery below_left = map_query(&map, -1.0f, -1.0f);
    ASSERT_EQ(below_left.status, MAP_QUERY_VALID);
    EXPECT_EQ(below_left.room_x, 1.0f);
    EXPECT_EQ(below_left.room_y, 2.0f);
    EXPECT_TRUE(map_room_is_floor(below_left.neighbours[4]));
    const MapQuery above_right = map_query(&map, 2.0f, 3.0f);
    ASSERT_EQ(above_right.status, MAP_QUERY_VALID);
    EXPECT_TRUE(map_room_is_floor(above_right.neighbours[4]));
    map_free(&map);
}

}  // namespace
