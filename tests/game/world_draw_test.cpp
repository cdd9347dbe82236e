// The world's frame drawn offscreen from a small map made here: wall bands, the avatar's
// rings, objects, the minimap, the camera per level, the pickup sound's window and the
// transform pools' overflow.
#include "game/world_draw.h"

#include "image/image_save.h"
#include "visuals/material.h"
#include "visuals/mesh.h"
#include "visuals/scene.h"

#include "support/log_capture.h"
#include "support/offscreen_gl.h"

#include <GL/gl.h>
#include "support/map_png.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <memory>
#include <string>
#include <vector>

namespace {


// The avatar stands in room (1, 1): its left neighbour (0, 1) and its lower right neighbour
// (2, 0) are wall, every other room is floor.
const std::vector<std::string> ROOMS = {
    "....",
    "....",
    "#...",
    "..#.",
};

struct Rgb {
    int r, g, b;
};

Rgb rgb(uint32_t pixel)
{
    return {int(pixel >> 16 & 0xFF), int(pixel >> 8 & 0xFF), int(pixel & 0xFF)};
}

class WorldDraw : public OffscreenGL {
protected:
    void SetUp() override
    {
        OffscreenGL::SetUp();
        const std::string path = write_map_png("qx_world_draw_", "rooms", ROOMS);
        ASSERT_TRUE(map_load(&game->map, path.c_str()));
        remove(path.c_str());
        objects_clear(game.get());
        avatar_reset(game.get());
        game->avatar.position = {1.0f, 1.0f};
        game->map_offset = {1.0f, 1.0f};
        glMatrixMode(GL_MODELVIEW);
        glLoadIdentity();
        glClearColor(0, 0, 0, 1);
    }

    // One frame at play time 0 (the rings at their thinnest pulse) on a cleared window.
    void draw_frame(const WorldView &view = WorldView())
    {
        glClear(GL_COLOR_BUFFER_BIT | GL_DEPTH_BUFFER_BIT);
        const MapQuery query = world_query_avatar(game.get());
        ASSERT_EQ(query.status, MAP_QUERY_VALID);
        world_draw(game.get(), game->play_time_ms, &events, query, view);
    }

    // The pixel at (x, y) of the level 0 view.
    static Rgb at(float x, float y)
    {
        return rgb(read_pixel(int((x / 1.3333334f + 1) * 400), int((y + 1) * 300)));
    }

    // Pixels within half_size of (x, y) in the level 0 view whose colour is near c.
    static int count_near(float x, float y, float half_size, Rgb c)
    {
        const int left = int((x - half_size) / 1.3333334f * 400 + 400), right = int((x + half_size) / 1.3333334f * 400 + 400);
        const int bottom = int((y - half_size + 1) * 300), top = int((y + half_size + 1) * 300);
        std::vector<unsigned char> rgba(size_t(right - left) * size_t(top - bottom) * 4);
        glFinish();
        glReadPixels(left, bottom, right - left, top - bottom, GL_RGBA, GL_UNSIGNED_BYTE, rgba.data());
        int found = 0;
        for (size_t i = 0; i < rgba.size(); i += 4)
            if (std::abs(rgba[i] - c.r) <= 6 && std::abs(rgba[i + 1] - c.g) <= 6 && std::abs(rgba[i + 2] - c.b) <= 6)
                ++found;
        return found;
    }

    std::unique_ptr<MapGame> game = std::make_unique<MapGame>();
    Buffer<double> events{8};
};

testing::AssertionResult rgb_near(Rgb got, int r, int g, int b, int tolerance)
{
    if (std::abs(got.r - r) <= tolerance && std::abs(got.g - g) <= tolerance && std::abs(got.b - b) <= tolerance)
        return testing::AssertionSuccess();
    return testing::AssertionFailure() << "(" << got.r << ", " << got.g << ", " << got.b << ") is not (" << r << ", "
                                       << g << ", " << b << ") within " << tolerance;
}

// Sample points keep clear of the crosses, which sit within 0.05 of every multiple of 0.25.
TEST_F(WorldDraw, WallNeighboursShowAsWhiteBandsBesideTheRoom)
{
    draw_frame();
    EXPECT_TRUE(rgb_near(at(-1.2f, 0.1f), 255, 255, 255, 0));   // the wall to the left
    EXPECT_TRUE(rgb_near(at(-1.1f, -0.6f), 255, 255, 255, 0));
    EXPECT_TRUE(rgb_near(at(1.2f, 0.1f), 0, 0, 0, 0));          // the floor to the right
    EXPECT_TRUE(rgb_near(at(-0.9f, 0.1f), 0, 0, 0, 0));         // the room itself
    EXPECT_TRUE(rgb_near(at(0.6f, 0.4f), 0, 0, 0, 0));
}

TEST_F(WorldDraw, TheAvatarsRingsCircleItInTheAurasDimGreen)
{
    draw_frame();
    // Radii 0.8 and 1.3 times the box's height of 0.09, both 0.0208 thick; aura 0.45 bright.
    const float outer = 1.3f * 0.09f;
    const float inner = 0.8f * 0.09f;
    for (const float radius : {inner, outer}) {
        for (const Rgb ring : {at(0.0f, -radius), at(-radius, 0.0f), at(radius * 0.7071f, radius * 0.7071f)}) {
            EXPECT_GT(ring.g, 20) << radius;
            EXPECT_LT(ring.g, 60) << radius;
            EXPECT_LT(ring.r, ring.g) << radius;
        }
    }
    EXPECT_TRUE(rgb_near(at(0.0f, -(inner + outer) / 2), 0, 0, 0, 0));  // between the rings
    EXPECT_TRUE(rgb_near(at(0.0f, -outer - 0.03f), 0, 0, 0, 0));         // outside them
    // The head in its own colours at the centre.
    EXPECT_EQ(at(0.0f, 0.0f).g, 255);
}

TEST_F(WorldDraw, TheRingsWidenWithAFreshPickupAndBrightenAtAChargerTouch)
{
    game->play_time_ms = 1000;
    game->avatar.pickup_ms = 1000;  // flash 1: the rings grow by 1.65
    draw_frame();
    const float inner = 0.8f * 0.09f * 1.65f;
    const Rgb widened = at(0.0f, -inner);
    EXPECT_GT(widened.g, 20);
    EXPECT_TRUE(rgb_near(at(0.0f, -0.8f * 0.09f - 0.015f), 0, 0, 0, 0));  // where the plain ring would be

    game->avatar.pickup_ms = -1e20;
    game->avatar.charger_touch_ms = 900;  // at the glow's peak
    game->avatar.glow.factor = std::exp(std::log(0.01) / 1000);
    game->avatar.glow.duration_ms = 1000;
    draw_frame();
    const Rgb lit = at(0.0f, -0.8f * 0.09f);
    EXPECT_GT(lit.g, 2 * widened.g);
}

TEST_F(WorldDraw, TheMinimapShowsTheNeighbourhoodAndTheAvatarMarker)
{
    draw_frame();
    const float m = 0.03f, corner = -0.81f;
    auto cell = [&](int row, int column) {
        return at(corner + float(2 * column + 1) * m + 0.012f, corner + float(5 - 2 * row) * m + 0.012f);
    };
    const Rgb floor = {0, 128, 128}, wall = {128, 128, 128};
    const bool walls[3][3] = {{false, false, false}, {true, false, false}, {false, false, true}};
    for (int row = 0; row < 3; ++row) {
        for (int column = 0; column < 3; ++column) {
            const Rgb expected = walls[row][column] ? wall : floor;
            EXPECT_TRUE(rgb_near(cell(row, column), expected.r, expected.g, expected.b, 2)) << row << ", " << column;
        }
    }
    // Red at 0.6 over the centre cell, in its middle.
    EXPECT_TRUE(rgb_near(at(corner + 3 * m, corner + 3 * m), 153, 51, 51, 3));
    // The black frame half a size unit round the cells.
    EXPECT_TRUE(rgb_near(at(corner - 0.002f, corner + 3 * m + 0.012f), 0, 0, 0, 0));

    // Walking to the room's right edge moves the marker to the centre cell's right edge.
    game->avatar.position = {1.45f, 1.0f};
    draw_frame();
    EXPECT_TRUE(rgb_near(at(corner + 3 * m, corner + 3 * m), 0, 128, 128, 2));
    EXPECT_TRUE(rgb_near(at(corner + 3 * m + 0.9f * m, corner + 3 * m), 153, 51, 51, 3));
}

TEST_F(WorldDraw, ObjectsAreDrawnByTheirLook)
{
    // Screen places: the portal at (0.5, 0.5), the charger at (-0.5, 0.5), the pickup at (0.5, -0.5).
    ASSERT_GE(place_portals(game.get(), 1), 1);
    game->objects[0].position[0] = {1.25f, 1.25f};
    ASSERT_EQ(place_charger(game.get(), {0.75f, 1.25f}), 1);
    ASSERT_EQ(place_pickups(game.get(), 1.25f, 0.75f, 1), 1);
    draw_frame();

    EXPECT_TRUE(rgb_near(at(0.535f, 0.535f), 230, 153, 25, 2));  // portal quad, 0.05 on each side
    EXPECT_TRUE(rgb_near(at(0.565f, 0.565f), 0, 0, 0, 0));
    // The charger points down: wide at the top, at 1.25 times its box.
    EXPECT_TRUE(rgb_near(at(-0.5f + 0.035f, 0.53f), 178, 153, 3, 2));
    EXPECT_TRUE(rgb_near(at(-0.5f + 0.035f, 0.43f), 0, 0, 0, 0));
    // The pickup: both flowers round a black core.
    EXPECT_GT(count_near(0.5f, -0.5f, 0.07f, {102, 255, 77}), 10);
    EXPECT_GT(count_near(0.5f, -0.5f, 0.07f, {204, 102, 61}), 10);
    EXPECT_TRUE(rgb_near(at(0.5f, -0.5f), 0, 0, 0, 0));
}

TEST_F(WorldDraw, TheCameraIsFlatInLevelZeroAndZoomsInFromLevelOne)
{
    struct Case {
        int32_t level;
        double since_start_ms;
        double fov_degrees;  // 0: the orthographic view
        double eye_z;
    } cases[] = {
        {0, 5000, 0, 0},
        {1, 0, 45, 2.6},
        {1, 1000, 52.5, 2.225},
        {2, 2000, 60, 1.85},
        {3, 9000, 60, 1.85},
    };
    game->play_time_ms = 10000;
    for (const Case &c : cases) {
        WorldView view;
        view.level = c.level;
        view.level_start_ms = game->play_time_ms - c.since_start_ms;
        draw_frame(view);
        float p[16];
        glGetFloatv(GL_PROJECTION_MATRIX, p);
        if (c.fov_degrees == 0) {
            EXPECT_FLOAT_EQ(p[0], 1 / 1.3333334f) << c.level;
            EXPECT_FLOAT_EQ(p[5], 1.0f) << c.level;
            EXPECT_FLOAT_EQ(p[15], 1.0f) << c.level;
        } else {
            const double f = 1 / std::tan(c.fov_degrees * M_PI / 360);
            EXPECT_NEAR(p[5], f, 1e-5) << c.level << " at " << c.since_start_ms;
            EXPECT_NEAR(p[0], f / 1.3333333333333335, 1e-5) << c.level;
            EXPECT_NEAR(p[15], c.eye_z, 1e-5) << c.level;  // w of the origin: its distance from the eye
        }
        float mv[16];
        glGetFloatv(GL_MODELVIEW_MATRIX, mv);
        EXPECT_EQ(mv[12], 0.0f);
    }
}

TEST_F(WorldDraw, TheCrossesGrowTowardsTheirLevelsSizeOneStepAFrame)
{
    draw_frame();
    const DrawCross *cross = world_draw_cross();
    ASSERT_NE(cross, nullptr);
    for (int frame = 0; frame < 80; ++frame)
        draw_frame();
    EXPECT_NEAR(cross->length, 0.0625f, WORLD_CROSS_STEP);
    EXPECT_NEAR(cross->thickness, 1.2f * 0.0075f, 1e-7f);

    WorldView level_one;
    level_one.level = 1;
    const float before = cross->length;
    draw_frame(level_one);
    EXPECT_NEAR(cross->length, before + WORLD_CROSS_STEP, 1e-7f);
    EXPECT_NEAR(cross->thickness, 1.2f * 0.0075f - WORLD_CROSS_STEP, 1e-7f);
    for (int frame = 0; frame < 120; ++frame)
        draw_frame(level_one);
    EXPECT_NEAR(cross->length, 0.1875f, WORLD_CROSS_STEP);
    // Back in level 0 for the other tests' pictures.
    for (int frame = 0; frame < 120; ++frame)
        draw_frame();
    EXPECT_NEAR(cross->length, 0.0625f, WORLD_CROSS_STEP);
}

std::vector<unsigned char> whole_frame()
{
    glFinish();
    std::vector<unsigned char> pixels(size_t(800) * 600 * 4);
    glReadPixels(0, 0, 800, 600, GL_RGBA, GL_UNSIGNED_BYTE, pixels.data());
    return pixels;
}

TEST_F(WorldDraw, CrossesUnderBareWallsAreLeftOutForTheyWouldChangeNoPixel)
{
    // Why they may be left out, on this GL: a cross added onto a wall's white changes no
    // pixel, where over the floor it shows.
    draw_frame();
    const std::vector<unsigned char> drawn = whole_frame();
    DrawCross cross(0.1875f, 0.02f);
    const float cross_colour[4] = {0.05f, 0.6f, 0.16f, 0.66f};
    visuals::Material additive;
    additive.set(visuals::MATERIAL_ADDITIVE, cross_colour);
    ObjectTransform in_wall, on_floor;
    in_wall.x = -1.2f;
    in_wall.y = 0.1f;
    on_floor.x = 1.2f;
    on_floor.y = 0.1f;
    {
        visuals::Scene scene;
        scene.add().set(&additive, &cross, &in_wall);
        scene.draw();
    }
    EXPECT_EQ(whole_frame(), drawn);
    {
        visuals::Scene scene;
        scene.add().set(&additive, &cross, &on_floor);
        scene.draw();
    }
    EXPECT_NE(whole_frame(), drawn);

    // The bare walls: the left room and the lower right one. Not the floors, nor the view's
    // own room, where the minimap lies.
    const MapQuery query = world_query_avatar(game.get());
    const WorldWallCover cover = world_wall_cover(game.get(), query);
    const bool bare[3][3] = {{false, true, false}, {false, false, false}, {true, false, false}};  // [column][row]
    for (int column = 0; column < 3; ++column)
        for (int row = 0; row < 3; ++row)
            EXPECT_EQ(cover.bare[column][row], bare[column][row]) << column << ", " << row;

    const float nan = std::nanf("");
    struct Box {
        const char *name;
        float left, right, bottom, top;
        bool hidden;
    } boxes[] = {
        {"in the left wall", -1.4f, -1.1f, -0.2f, 0.2f, true},
        {"in the lower right wall", 1.1f, 1.4f, -1.4f, -1.1f, true},
        {"in the left wall, across its lower edge into the floor", -1.4f, -1.1f, -1.1f, -0.9f, false},
        {"reaching the room", -1.4f, -0.95f, -0.2f, 0.2f, false},
        {"within the margin of the room", -1.4f, -1.005f, -0.2f, 0.2f, false},
        {"on the floor to the right", 1.1f, 1.4f, -0.2f, 0.2f, false},
        {"beyond the walls drawn", -2.1f, -1.5f, -0.2f, 0.2f, false},
        {"not a number", nan, -1.1f, -0.2f, 0.2f, false},
    };
    for (const Box &b : boxes)
        EXPECT_EQ(world_hidden_by_walls(cover, b.left, b.right, b.bottom, b.top), b.hidden) << b.name;

    // An object whose shapes may reach into a wall keeps its crosses: a pickup just inside
    // the room's left side (screen -0.98).
    ASSERT_EQ(place_pickups(game.get(), 1.0f - 0.98f / 2, 1.0f, 1), 1);
    const WorldWallCover near_pickup = world_wall_cover(game.get(), query);
    EXPECT_FALSE(near_pickup.bare[0][1]);
    EXPECT_TRUE(near_pickup.bare[2][0]);
}

TEST_F(WorldDraw, ThePickupIsOfferedToTheSoundForThreeHundredMilliseconds)
{
    struct Case {
        double since_pickup_ms;
        bool offered;
    } cases[] = {{0, true}, {150, true}, {300, true}, {300.5, false}, {1000, false}};
    game->play_time_ms = 5000;
    for (const Case &c : cases) {
        events.used = 0;
        game->avatar.pickup_ms = game->play_time_ms - c.since_pickup_ms;
        draw_frame();
        ASSERT_EQ(events.used, c.offered ? 1u : 0u) << c.since_pickup_ms;
        if (c.offered) {
            EXPECT_EQ(events.data[0], game->avatar.pickup_ms);
        }
    }
    // Never picked anything up.
    events.used = 0;
    game->avatar.pickup_ms = -1e20;
    draw_frame();
    EXPECT_EQ(events.used, 0u);
}

TEST_F(WorldDraw, AFullSoundBufferDropsThePickupWithTheOverflowLine)
{
    game->play_time_ms = 5000;
    game->avatar.pickup_ms = 4900;
    for (uint32_t i = 0; i < events.capacity; ++i)
        events.data[i] = double(i);
    events.used = events.capacity;
    testing::internal::CaptureStdout();
    draw_frame();
    const std::string out = testing::internal::GetCapturedStdout();
    EXPECT_NE(out.find("buffer overflow! (8 + 1/ 8)\n"), std::string::npos) << out;
    EXPECT_EQ(events.used, events.capacity);
    for (uint32_t i = 0; i < events.capacity; ++i)
        EXPECT_EQ(events.data[i], double(i));

    LogCapture capture;
    world_draw(game.get(), 0, nullptr, world_query_avatar(game.get()), WorldView());
    EXPECT_TRUE(capture.contains("no sound event buffer")) << capture.text();
}

TEST_F(WorldDraw, AnEmptyMapOrNoGameDrawsNothing)
{
    MapQuery empty = {};
    empty.status = MAP_QUERY_EMPTY;
    glClear(GL_COLOR_BUFFER_BIT | GL_DEPTH_BUFFER_BIT);
    LogCapture capture;
    world_draw(game.get(), 0, &events, empty, WorldView());
    world_draw(nullptr, 0, &events, world_query_avatar(game.get()), WorldView());
    EXPECT_TRUE(capture.contains("the map is empty")) << capture.text();
    EXPECT_TRUE(capture.contains("no game to draw")) << capture.text();
    EXPECT_TRUE(rgb_near(at(-1.2f, 0.1f), 0, 0, 0, 0));
    EXPECT_TRUE(rgb_near(at(0.0f, 0.0f), 0, 0, 0, 0));
}

TEST(TransformPool, HandsOutFreshEntriesUntilFullThenCountsInWithTheOverflowLine)
{
    testing::internal::CaptureStdout();
    Buffer<ObjectTransform> pool(2);
    uint32_t taken = 0;
    ObjectTransform *first = transform_pool_take(pool, taken);
    ASSERT_EQ(first, &pool.data[0]);
    first->x = 3;
    first->scale = 5;
    first->angleZ = 1;
    EXPECT_EQ(transform_pool_take(pool, taken), &pool.data[1]);
    EXPECT_EQ(transform_pool_take(pool, taken), nullptr);
    EXPECT_EQ(taken, 3u);
    EXPECT_FALSE(transform_pool_count_in(pool, taken));
    EXPECT_EQ(pool.used, 0u);

    // The next frame: a reused entry is back at the origin, unscaled and unturned.
    pool.used = 0;
    taken = 0;
    ObjectTransform *again = transform_pool_take(pool, taken);
    EXPECT_EQ(again->x, 0.0f);
    EXPECT_EQ(again->scale, 1.0f);
    EXPECT_EQ(again->angleZ, 0.0f);
    EXPECT_TRUE(transform_pool_count_in(pool, taken));
    EXPECT_EQ(pool.used, 1u);
    const std::string out = testing::internal::GetCapturedStdout();
    EXPECT_NE(out.find("buffer overflow! (0 + 3/ 2)\n"), std::string::npos) << out;
}

}  // namespace
