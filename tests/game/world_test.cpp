// The world's mechanics on a game record built here: maps written as tiny PNG files, the
// room queries and their wrapping, pushing boxes out of walls, the objects' effects, the
// avatar's modes and motion, the camera and the layouts of pickups.
#include "game/world.h"

#include "game/data_files.h"

#include "core/random.h"
#include "image/image_save.h"

#include "support/log_capture.h"

#include "support/map_png.h"

#include <gtest/gtest.h>

#include <unistd.h>

#include <cmath>
#include <cstdio>
#include <memory>
#include <string>
#include <vector>

using avatar_t = MapGame::avatar_t;

namespace {


// The fixture keeps the whole game record on the heap and rebuilds its world on each load call:
// the rows are written as a PNG, loaded into the map, the file is deleted, the object table is
// emptied and the avatar is reset before it is placed. Tests that loop over cases call load once
// per case, so each case starts from the same record.
class World : public testing::Test {
protected:
    // rows as for write_map_png; the avatar is reset and placed at (x, y), the camera on its room.
    void load(const std::vector<std::string> &rows, float x, float y)
    {
        // The file name carries the running test's name, so tests that write maps at once do not
        // share a file.
        const std::string path = write_map_png("qx_world_", testing::UnitTest::GetInstance()->current_test_info()->name(), rows);
        ASSERT_TRUE(map_load(&game->map, path.c_str()));
        // The PNG is deleted right after loading, and the tests then query the map, so the loaded
        // map must hold its own rooms.
        remove(path.c_str());
        // Objects are cleared before the avatar is reset, so a reload inside one test leaves no
        // object from an earlier case under the new avatar.
        objects_clear(game.get());
        avatar_reset(game.get());
        place_avatar(x, y);
    }

    void place_avatar(float x, float y)
    {
        game->avatar.position = {x, y};
        // The camera sits on the nearest whole room: floor(x + 0.5) gives 1 for x = 1.49, 2 for x
        // = 1.5 and 0 for x = -0.5.
        game->map_offset = {std::floor(x + 0.5f), std::floor(y + 0.5f)};
    }

    void collide()
    {
        const MapQuery query = world_query_avatar(game.get());
        world_collide(game.get(), query);
    }

    avatar_t &avatar() { return game->avatar; }

    std::unique_ptr<MapGame> game = std::make_unique<MapGame>();
};

// A 3 x 3 map whose only floor is the middle room (1, 1).
const std::vector<std::string> ONE_ROOM = {"###", "#.#", "###"};
const std::vector<std::string> ALL_FLOOR = {"....", "....", "....", "...."};

// --- the map ---------------------------------------------------------------------------

TEST_F(World, MapRowsAreFlippedSoThatYGrowsUpwards)
{
    // The rows are given top first, as a picture reads.
    load({"#.#", "...", "##.", ".##"}, 0, 0);  // odd width: no two rooms share a quadrant
    EXPECT_EQ(game->map.width, 3u);
    EXPECT_EQ(game->map.height, 4u);
    // This is the input read bottom up: the last written row "##." becomes row 1 and ".##" row 0.
    const char *expected[] = {".##", "##.", "...", "#.#"};  // room row 0 first
    for (uint32_t y = 0; y < 4; ++y)
        for (uint32_t x = 0; x < 3; ++x)
            EXPECT_EQ(map_is_floor(&game->map, x, y), expected[y][x] == '.') << "room (" << x << ", " << y << ")";
}

TEST_F(World, QueryWrapsRoomsAndNeighboursRoundEveryEdge)
{
    load({"#..#", ".#..", "..#.", "...#"}, 0, 0);
    struct Case {
        float x, y;
        float room_x, room_y;
    };
    // Rooms are centred on whole numbers and wrap modulo 4. For (-0.51, 4.5): x rounds to -1,
    // which wraps to column 3, and y rounds to 5, which wraps to row 1. For (-9, 41): -9 + 12 = 3
    // and 41 - 40 = 1.
    const Case cases[] = {
        {1.2f, 2.4f, 1, 2},
        {3.6f, 0.0f, 0, 0},     // off the right edge into column 0
        {0.0f, -0.6f, 0, 3},    // below row 0 into the top row
        {-0.51f, 4.5f, 3, 1},   // both ways at once
        {-9.0f, 41.0f, 3, 1},   // several times round
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(testing::Message() << "at (" << c.x << ", " << c.y << ")");
        const MapQuery q = map_query(&game->map, c.x, c.y);
        ASSERT_EQ(q.status, MAP_QUERY_VALID);
        EXPECT_EQ(q.room_x, c.room_x);
        EXPECT_EQ(q.room_y, c.room_y);
        for (int n = 0; n < MAP_QUERY_NEIGHBOURS; ++n) {
            // Adding 4, the map's size, before the unsigned modulo sends a negative offset from
            // column or row 0 round to 3 instead of a huge unsigned value.
            const uint32_t nx = uint32_t(int(c.room_x) + 4 + MAP_QUERY_OFFSETS[n][0]) % 4;
            const uint32_t ny = uint32_t(int(c.room_y) + 4 + MAP_QUERY_OFFSETS[n][1]) % 4;
            EXPECT_EQ(map_room_is_floor(q.neighbours[n]), map_is_floor(&game->map, nx, ny)) << "neighbour " << n;
        }
    }
}

TEST_F(World, NeighboursComeInRowsFromTheTopLeft)
{
    // The top row "#.." becomes room row 2, so the one wall at (0, 2) is the upper-left neighbour
    // of room (1, 1). The loop shows it lands at index 0.
    load({"#..", "...", "..."}, 1, 1);  // only room (0, 2) is wall
    const MapQuery q = map_query(&game->map, 1, 1);
    for (int n = 0; n < MAP_QUERY_NEIGHBOURS; ++n)
        EXPECT_EQ(map_room_is_floor(q.neighbours[n]), n != 0) << "neighbour " << n;
}

TEST_F(World, MissingOrBrokenMapLeavesTheWorldEmpty)
{
    // Only the eight-byte PNG signature and some text are written, so the file gets past a
    // signature check but holds no image.
    const std::string broken = testing::TempDir() + "qx_world_broken.png";
    FILE *file = fopen(broken.c_str(), "wb");
    ASSERT_NE(file, nullptr);
    fputs("\x89PNG\r\n\x1a\n not really", file);
    fclose(file);
    const std::string urls[] = {testing::TempDir() + "qx_world_missing.png", broken};
    for (const std::string &url : urls) {
        SCOPED_TRACE(url);
        // A good map is loaded first each time, so a failed load is shown to drop it: size 0, no
        // blocks, avatar absent.
        load(ALL_FLOOR, 1, 1);  // a previous map is dropped too
        // map_url keeps the pointer from url.c_str(). The strings in urls live to the end of the
        // test, so the pointer stays valid for every call that reads it.
        game->config.map_url = url.c_str();
        LogCapture capture;
        EXPECT_FALSE(world_load_map(game.get()));
        // The log line names the path in quotes, which tells the missing case and the broken case
        // apart.
        EXPECT_TRUE(capture.contains("map '" + url + "'")) << capture.text();
        EXPECT_EQ(game->map.width, 0u);
        EXPECT_EQ(game->map.height, 0u);
        EXPECT_EQ(game->map.blocks, nullptr);
        EXPECT_EQ(avatar().present, 0);

        // The world still runs: no walls, no crash, the avatar stays absent.
        avatar_reset(game.get());
        const MapQuery q = world_query_avatar(game.get());
        EXPECT_EQ(q.status, MAP_QUERY_EMPTY);
        EXPECT_EQ(avatar().present, 0);
        avatar().keys[avatar_t::KEY_RIGHT] = 1;
        avatar_control(game.get());
        avatar_accelerate(game.get());
        EXPECT_EQ(avatar().acceleration.x, 0.0f) << "an absent avatar ignores the arrows";
        world_collide(game.get(), q);
        camera_follow(game.get());
    }
    remove(broken.c_str());
}

TEST_F(World, PointsThatAreNotNumbersFindNoRoom)
{
    load(ALL_FLOOR, 0, 0);
    LogCapture capture;
    // A NaN or infinite coordinate finds no room. A huge finite one such as 1e30 still wraps to a
    // valid room.
    EXPECT_EQ(map_query(&game->map, NAN, 0).status, MAP_QUERY_EMPTY);
    EXPECT_EQ(map_query(&game->map, 0, INFINITY).status, MAP_QUERY_EMPTY);
    EXPECT_EQ(map_query(&game->map, 1e30f, -1e30f).status, MAP_QUERY_VALID);
}

TEST(ShippedWorld, CommittedMapLoadsWithTheAvatarOnFloorAtTheStart)
{
    auto game = std::make_unique<MapGame>();
    // No map_url is set, so this loads the map shipped with the game.
    ASSERT_TRUE(world_load_map(game.get()));
    EXPECT_EQ(game->map.width, 16u);
    EXPECT_EQ(game->map.height, 16u);
    // 256 rooms give 65 blocks: a quarter of the room count plus one.
    EXPECT_EQ(game->map.block_count, 16u * 16u / 4 + 1);
    avatar_reset(game.get());
    // avatar_reset puts the avatar at (0, 14) on this map, and the query finds that room to be
    // floor.
    EXPECT_EQ(game->avatar.position.x, 0.0f);
    EXPECT_EQ(game->avatar.position.y, 14.0f);
    const MapQuery q = world_query_avatar(game.get());
    ASSERT_EQ(q.status, MAP_QUERY_VALID);
    EXPECT_EQ(game->avatar.present, 1);
    EXPECT_TRUE(map_room_is_floor(q.neighbours[4]));
    EXPECT_EQ(q.room_x, 0.0f);
    EXPECT_EQ(q.room_y, 14.0f);
}

// --- boxes -----------------------------------------------------------------------------

TEST(ShippedWorld, DataFilesAreFoundOutsideTheSourceFolder)
{
    // mkdtemp replaces the XXXXXX with unique characters and creates the folder, which stays empty
    // throughout.
    char folder[] = "/tmp/qx-data-XXXXXX";
    ASSERT_NE(mkdtemp(folder), nullptr);
    char here[4096];
    ASSERT_NE(getcwd(here, sizeof here), nullptr);
    const std::string source_map = std::string(here) + "/data/map2.png";
    // Run from the source folder, a relative name that exists is returned unchanged, and so is an
    // absolute one.
    EXPECT_EQ(game_data_file("data/map2.png"), "data/map2.png");  // found where it runs
    EXPECT_EQ(game_data_file(source_map.c_str()), source_map);
    // From the empty folder, with QX5151_DATA unset, the relative name no longer exists, so a
    // different, readable path comes back.
    ASSERT_EQ(chdir(folder), 0);
    unsetenv("QX5151_DATA");
    const std::string built = game_data_file("data/map2.png");
    EXPECT_NE(built, "data/map2.png");
    EXPECT_EQ(access(built.c_str(), R_OK), 0) << built;
    EXPECT_EQ(game_data_file("other/map2.png"), "other/map2.png");  // only data/ is looked up
    // With QX5151_DATA naming the empty folder, no other place is searched and the plain relative
    // name comes back.
    setenv("QX5151_DATA", folder, 1);  // a folder the user names is final, even without the file
    EXPECT_EQ(game_data_file("data/map2.png"), "data/map2.png");
    unsetenv("QX5151_DATA");
    // The working folder is restored before the end, so later tests find files relative to it.
    // rmdir succeeds because nothing was written into the folder.
    ASSERT_EQ(chdir(here), 0);
    rmdir(folder);
}

TEST(BoxPushOut, PushesCornerByCornerAlongTheNearerEdge)
{
    const WorldBox wall(0, 4, 4, 0);
    struct Case {
        const char *what;
        WorldBox moving;
        float dx, dy;
    };
    // Second case traced: the moving box's lower-left corner (1, 1) lies 1 from the wall's left
    // edge and 1 from its bottom edge. Both distances are equal, so the corner is pushed by -1 in
    // x and -1 in y.
    const Case cases[] = {
        {"corner in the middle goes right and up", WorldBox(2, 5, 5, 2), 2, 2},
        {"equal distances push along both", WorldBox(1, 5, 5, 1), -1, -1},
        {"in from the left, the corner on the edge adds nothing", WorldBox(-1, 0.5f, 2.5f, 1.5f), -0.5f, 0},
        {"in from above", WorldBox(1.5f, 2.5f, 5, 3.5f), 0, 0.5f},
        {"corners pushed by earlier ones are tested where they end", WorldBox(0.5f, 3.5f, 3, 1), -0.5f, -1},
        {"outside", WorldBox(5, 6, 6, 5), 0, 0},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        // The result is the displacement to add to the moving box's position, not a new box.
        const WorldVec push = box_push_out(wall, c.moving);
        EXPECT_FLOAT_EQ(push.x, c.dx);
        EXPECT_FLOAT_EQ(push.y, c.dy);
    }
}

TEST(Boxes, TouchingAlongAnEdgeIsNoOverlapButAPointOnTheEdgeIsInside)
{
    const WorldBox a(0, 1, 1, 0);
    // A box that only shares a's right edge at x = 1 does not overlap, so sliding along a wall
    // raises no push. A box that starts at 0.99 does overlap.
    EXPECT_FALSE(box_overlap(a, WorldBox(1, 2, 1, 0)));
    EXPECT_FALSE(box_overlap(a, WorldBox(0, 1, 2, 1)));
    EXPECT_TRUE(box_overlap(a, WorldBox(0.99f, 2, 1, 0)));
    EXPECT_TRUE(box_overlap(a, WorldBox(0.2f, 0.4f, 0.6f, 0.3f)));
    // box_contains includes the edges: the corner (1, 0) is inside, while 1.001 is outside.
    EXPECT_TRUE(box_contains(a, {1, 0}));
    EXPECT_FALSE(box_contains(a, {1.001f, 0.5f}));
    const WorldBox moved = box_at(a, {2, -3});
    EXPECT_EQ(moved.left, 2.0f);
    EXPECT_EQ(moved.right, 3.0f);
    EXPECT_EQ(moved.top, -2.0f);
    EXPECT_EQ(moved.bottom, -3.0f);
}

// --- walls -----------------------------------------------------------------------------

TEST_F(World, WallsPushFromTheSameStartingBox)
{
    // Last case traced: the box at 1.49 reaches 1.51 right and 1.5125 up. The right wall pushes
    // -0.01. The top wall pushes -0.0125. The corner wall overlaps by 0.01 by 0.0125 and pushes
    // along its nearer edge, x, by -0.01. The sum is (-0.02, -0.0125).
    struct Case {
        const char *what;
        float x, y;
        float dx, dy;
    };
    // The box reaches 0.02 sideways and 0.0225 up and down; room (1, 1) ends at 1.5.
    const Case cases[] = {
        {"inside the room", 1.2f, 1.0f, 0, 0},
        {"just touching the right wall", 1.48f, 1.0f, 0, 0},
        {"into the right wall", 1.49f, 1.0f, -0.01f, 0},
        // Up, up-right and right all push: from one starting box they add up; pushed one
        // after another the up-right wall would find the box already out.
        {"into the top right corner", 1.49f, 1.49f, -0.02f, -0.0125f},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        // Each case reloads the map so the pushes start from a fresh avatar and camera.
        load(ONE_ROOM, c.x, c.y);
        collide();
        EXPECT_NEAR(avatar().position.x, c.x + c.dx, 1e-6);
        EXPECT_NEAR(avatar().position.y, c.y + c.dy, 1e-6);
    }
}

TEST_F(World, ABoxThatThePushesLeaveInACornerIsPutBackInTheRoom)
{
    // A step from (1.49, 1.49) in room (1, 1) (or from its other corner) left the box with an
    // edge exactly on the line between two walls: the corner wall and a side wall push it
    // opposite ways, or not at all, and it must not stay in a wall.
    const struct {
        const char *what;
        WorldVec from, to;
    } cases[] = {
        {"top right, left edge on the right wall's line", {1.49f, 1.49f}, {1.52f, 1.5023f}},
        {"top left, bottom edge on the top wall's line", {0.51f, 1.49f}, {0.499653f, 1.5225f}},
        {"top left, right edge on the left wall's line", {0.51f, 1.49f}, {0.48f, 1.5225f}},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        load(ONE_ROOM, c.from.x, c.from.y);
        // The room is looked up at the starting point, and the avatar then moves without a new
        // lookup. The collision therefore uses the walls round the room it started in, as a step
        // does.
        const MapQuery before_the_step = world_query_avatar(game.get());
        avatar().position = c.to;
        world_collide(game.get(), before_the_step);

        // Within the room, to the rounding of the position.
        const WorldBox box = box_at(avatar().box, avatar().position);
        EXPECT_GE(box.left, 0.5f - 1e-6f);
        EXPECT_LE(box.right, 1.5f + 1e-6f);
        EXPECT_LE(box.top, 1.5f + 1e-6f);
        EXPECT_GE(box.bottom, 0.5f - 1e-6f);
        // No further than the box's own size: straight out of each wall it reached into.
        EXPECT_LT(std::hypot(avatar().position.x - c.to.x, avatar().position.y - c.to.y), 0.065f);
    }
}

TEST_F(World, WalkingOffTheEdgeLeadsRoundTheMap)
{
    // Walking from room 3 at 3.4 towards room 0 across the right edge and down across the bottom
    // edge.
    load({"....", "....", "....", "...."}, 3.4f, 0.0f);
    avatar().velocity = {0.01f, -0.01f};  // a room in 100 ms
    for (int frame = 0; frame < 5; ++frame) {
        avatar_control(game.get());
        // Each frame advances 20 ms, one 20 ms step, so five frames cover 100 ms.
        world_advance(game.get(), game->play_time_ms + 20);
        collide();
        camera_follow(game.get());
    }
    // The camera is not wrapped: floor(x + 0.5) keeps counting rooms past the edge, to 4 and -1.
    // The query wraps those to column 0 and row 3.
    EXPECT_EQ(game->map_offset.x, 4.0f) << "the camera follows past the edge";
    EXPECT_EQ(game->map_offset.y, -1.0f);
    const MapQuery q = world_query_avatar(game.get());
    EXPECT_EQ(q.room_x, 0.0f);
    EXPECT_EQ(q.room_y, 3.0f);
}

// --- objects ---------------------------------------------------------------------------

TEST_F(World, PickupsAreCollectedDashPickupsOnlyWhileDashing)
{
    load(ALL_FLOOR, 1, 1);
    game->play_time_ms = 500;
    // Object slots are grouped four to a record, so the index returned here, below 4, is a
    // position in objects[0].
    const int pickup = object_place(game.get(), OBJECT_PICKUP, 2, 0, 0, WorldBox(-0.017f, 0.017f, 0.017f, -0.017f), {1.01f, 1.01f});
    const int dash = place_dash_pickup(game.get(), {0.99f, 0.99f});
    // The avatar's box reaches x = 1.02 and this pickup's box reaches down to 1.013, so the boxes
    // overlap. Its centre at 1.03 is outside the avatar, and it stays.
    const int far = object_place(game.get(), OBJECT_PICKUP, 2, 0, 0, WorldBox(-0.017f, 0.017f, 0.017f, -0.017f), {1.03f, 1});
    collide();
    EXPECT_EQ(game->objects[0].used[pickup], 0);
    EXPECT_EQ(game->objects[0].used[dash], 1) << "touched while not dashing";
    EXPECT_EQ(game->objects[0].used[far], 1) << "its box overlaps, but its centre is outside the avatar";
    // pickup_ms records the play time of the last collection, which the drawing uses for the
    // rings' flash.
    EXPECT_EQ(avatar().pickup_ms, 500.0);

    // The dash pickup at (0.99, 0.99) lay untouched under the walking avatar; in dash mode the
    // next collision takes it.
    avatar().mode = AVATAR_DASH;
    game->play_time_ms = 520;
    collide();
    EXPECT_EQ(game->objects[0].used[dash], 0);
    EXPECT_EQ(avatar().pickup_ms, 520.0);
}

TEST_F(World, PortalsLeaveTheAvatarOnTheArrivalUntilItSteppedOff)
{
    load(ALL_FLOOR, 0, 14.49f);
    // Two portals get ids 0 and 1, at (0, 14.49) and (0, 11.51), each the other's partner. The
    // avatar stands on portal 0.
    ASSERT_EQ(place_portals(game.get(), 2), 2);
    game->play_time_ms = 1000;
    collide();
    EXPECT_EQ(avatar().position.x, 0.0f);
    EXPECT_EQ(avatar().position.y, 11.51f);
    EXPECT_EQ(avatar().teleported, 1);
    EXPECT_EQ(avatar().arrival_portal, 1);
    EXPECT_EQ(avatar().teleport_ms, 1000.0);

    // Standing on the arrival portal does not send it back.
    collide();
    EXPECT_EQ(avatar().position.y, 11.51f);

    // Off the portal within 100 ms: still counted as standing on it.
    avatar().position.y = 11.4f;
    // 99 ms after the teleport, being off the portal still leaves teleported set.
    game->play_time_ms = 1099;
    avatar_control(game.get());
    EXPECT_EQ(avatar().teleported, 1);
    avatar().position.y = 11.51f;
    game->play_time_ms = 1100;
    avatar_control(game.get());
    EXPECT_EQ(avatar().teleported, 1) << "still on it at 100 ms";
    collide();
    EXPECT_EQ(avatar().position.y, 11.51f);

    // At 100 ms after the teleport, being off the portal clears the flag.
    avatar().position.y = 11.4f;
    avatar_control(game.get());
    EXPECT_EQ(avatar().teleported, 0) << "stepped off";
    avatar().position.y = 11.51f;
    game->play_time_ms = 1200;
    collide();
    // With the flag clear, the arrival portal 1 works as an entry and sends the avatar back to
    // portal 0.
    EXPECT_EQ(avatar().position.y, 14.49f) << "works again";
    EXPECT_EQ(avatar().arrival_portal, 0);
    EXPECT_EQ(avatar().teleport_ms, 1200.0);
}

TEST_F(World, ObjectsActInSlotOrder)
{
    load(ALL_FLOOR, 1, 1);
    const WorldBox small(-0.025f, 0.025f, 0.025f, -0.025f);
    // Two portals under the avatar: the first in slot order takes it, the second is skipped.
    object_place(game.get(), OBJECT_PORTAL, 1, 10, 11, small, {1, 1});
    object_place(game.get(), OBJECT_PORTAL, 1, 12, 13, small, {1.001f, 1});
    object_place(game.get(), OBJECT_PORTAL, 1, 11, 10, small, {2, 2});
    object_place(game.get(), OBJECT_PORTAL, 1, 13, 12, small, {3, 3});
    // The portal taken, id 10, leads to id 11. Of the two objects with id 11, the later slot at
    // (2, 3) is where the avatar lands.
    object_place(game.get(), OBJECT_PORTAL, 1, 11, 10, small, {2, 3});  // the last with id 11 wins
    // Collected from where the avatar stood when the step began, after it has gone.
    const int pickup = object_place(game.get(), OBJECT_PICKUP, 2, 0, 0, small, {1, 1});
    // The portal ids are those used with object_place, not slot indices, so arrival_portal reads
    // 11.
    collide();
    EXPECT_EQ(avatar().position.x, 2.0f);
    EXPECT_EQ(avatar().position.y, 3.0f);
    EXPECT_EQ(avatar().arrival_portal, 11);
    // The slot index splits into record pickup / 4 and position pickup % 4.
    EXPECT_EQ(game->objects[pickup / 4].used[pickup % 4], 0);
}

TEST_F(World, PortalWithoutPartnerLeadsNowhere)
{
    load(ALL_FLOOR, 1, 1);
    // Nothing has id 21, so the portal has nowhere to send the avatar. The avatar stays put and
    // teleported stays 0.
    object_place(game.get(), OBJECT_PORTAL, 1, 20, 21, WorldBox(-0.025f, 0.025f, 0.025f, -0.025f), {1, 1});
    collide();
    EXPECT_EQ(avatar().position.x, 1.0f);
    EXPECT_EQ(avatar().teleported, 0);
}

TEST_F(World, BlocksPushFromTheBoxTheEarlierOnesLeft)
{
    load(ALL_FLOOR, 1, 1);
    // The velocity points into the blocks, and the collision zeroes its x part.
    avatar().velocity = {0.001f, 0};
    // Two blocks on the same spot, just right of the avatar: the second finds the box already
    // pushed out of it, so the avatar moves only once.
    for (int i = 0; i < 2; ++i)
        object_place(game.get(), OBJECT_BLOCK, 0, 0, 0, WorldBox(-0.05f, 0.05f, 0.05f, -0.05f), {1.06f, 1});
    // The avatar reaches 1.02 and each block starts at 1.01. The first block pushes by -0.01. The
    // box then ends exactly on the second block's edge, which does not overlap.
    collide();
    EXPECT_NEAR(avatar().position.x, 1 - 0.01f, 1e-6);
    EXPECT_EQ(avatar().position.y, 1.0f);
    EXPECT_EQ(avatar().velocity.x, 0.0f);
    EXPECT_EQ(avatar().may_charge, 0) << "a block is no charger";
}

TEST_F(World, TouchingAChargerAllowsChargingAndLightsTheGlow)
{
    struct Case {
        const char *what;
        float gap;  // between the avatar's right edge and the charger's left
        bool touches;
        bool pushed;
    };
    // The charger is 0.05 wide and reaches 0.0025 further on each side.
    const Case cases[] = {
        {"far", 0.003f, false, false},
        {"within reach", 0.002f, true, false},
        {"overlapping", -0.004f, true, true},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        load(ALL_FLOOR, 1, 1);
        game->play_time_ms = 300;
        // The avatar's right edge is at 1.02 and the charger's centre half a width, 0.025, beyond
        // the gap, so its left edge is at 1.02 + gap.
        const WorldVec charger = {1 + 0.02f + c.gap + 0.025f, 1};
        ASSERT_GE(place_charger(game.get(), charger), 0);
        collide();
        EXPECT_EQ(avatar().may_charge, c.touches);
        // -1e20 is the time kept when the avatar has never touched a charger.
        EXPECT_EQ(avatar().charger_touch_ms, c.touches ? 300.0 : -1e20);
        if (c.touches) {
            EXPECT_EQ(avatar().glow.duration_ms, 1000.0);
            EXPECT_EQ(avatar().glow.target, double(0.01f));
            // The glow factor per millisecond decays to 0.01 over the glow's 1000 ms: exp(ln 0.01
            // / 1000) raised to the 1000th power is 0.01.
            EXPECT_NEAR(avatar().glow.factor, std::exp(std::log(0.01) / 1000), 1e-6);
            EXPECT_NEAR(avatar().glow.log_factor, std::log(0.01) / 1000, 1e-6);
        } else {
            EXPECT_EQ(avatar().glow.factor, 0.0);
        }
        // An overlap of 0.004 pushes the avatar by its size, to 1 + gap = 0.996. A touch within
        // reach leaves it where it was.
        EXPECT_NEAR(avatar().position.x, c.pushed ? 1 + c.gap : 1.0f, 1e-6);
    }
}

// --- layouts ---------------------------------------------------------------------------

TEST_F(World, PickupsAreLaidOutInColumnsCentredOnThePoint)
{
    // The pickup spacing is 4 size units twice plus 2.5, 10.5 units in all. A spacing of 0.07875
    // means size_unit is 0.0075.
    const double e = double(float(4 * game->size_unit)) * 2 + double(float(2.5 * game->size_unit));
    EXPECT_NEAR(e, 0.07875, 1e-6);
    struct Case {
        int n;
        std::vector<std::pair<int, int>> cells;  // (column, row) of each pickup, in order
        double first_x, first_y;                 // offsets of cell (0, 0) from the point
    };
    // Eight pickups fill two rows of four columns, column by column. The grid is centred, so the
    // columns sit at -1.5e, -0.5e, 0.5e and 1.5e and the rows at -0.5e and 0.5e.
    const Case cases[] = {
        {8, {{0, 0}, {0, 1}, {1, 0}, {1, 1}, {2, 0}, {2, 1}, {3, 0}, {3, 1}}, -1.5 * e, -0.5 * e},
        {5, {{0, 0}, {0, 1}, {1, 0}, {1, 1}, {2, 0}}, -0.5 * e, -0.5 * e},
        {1, {{0, 0}}, 0, 0},
        {0, {}, 0, 0},
        {-3, {}, 0, 0},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(testing::Message() << c.n << " pickups");
        objects_clear(game.get());
        // The return value counts the pickups placed, and zero or negative counts place none.
        EXPECT_EQ(place_pickups(game.get(), 0, 12, c.n), int(c.cells.size()));
        EXPECT_EQ(objects_count(game.get(), OBJECT_PICKUP), int(c.cells.size()));
        for (size_t i = 0; i < c.cells.size(); ++i) {
            // Slots run in records of four, so pickup i sits at record i / 4, position i % 4.
            const MapGame::object_group_t &group = game->objects[i / 4];
            const size_t k = i % 4;
            EXPECT_EQ(group.used[k], 1);
            EXPECT_EQ(group.kind[k], OBJECT_PICKUP);
            EXPECT_EQ(group.look[k], 2);
            EXPECT_EQ(group.id[k], 0);
            EXPECT_EQ(group.box[k].right, 0.017f);
            EXPECT_EQ(group.box[k].bottom, -0.017f);
            EXPECT_NEAR(group.position[k].x, c.first_x + e * c.cells[i].first, 1e-5) << "pickup " << i;
            EXPECT_NEAR(group.position[k].y, 12 + c.first_y + e * c.cells[i].second, 1e-5) << "pickup " << i;
        }
    }
}

TEST_F(World, AFullTableTakesNoMoreObjects)
{
    ASSERT_EQ(place_portals(game.get(), 4), 4);
    LogCapture capture;
    // Four portals plus the 80 pickups placed fill the table, so OBJECT_SLOT_COUNT is 84. The rest
    // of the 100 is dropped with a log line.
    EXPECT_EQ(place_pickups(game.get(), 0, 0, 100), OBJECT_SLOT_COUNT - 4);
    EXPECT_TRUE(capture.contains("80 of 100 pickups placed")) << capture.text();
    // A full table gives -1 from place_charger but 0 from place_portals, the count placed.
    EXPECT_EQ(place_charger(game.get(), {4, 1}), -1);
    EXPECT_EQ(place_portals(game.get(), 1), 0);
    objects_clear(game.get());
    EXPECT_EQ(objects_count(game.get(), OBJECT_PICKUP), 0);
    // After clearing, slot 0 is free again, so the charger lands there.
    EXPECT_EQ(place_charger(game.get(), {4, 1}), 0) << "the first free slot";
}

TEST_F(World, LevelObjectsGetTheirKindsLooksAndIds)
{
    // The request for 99 portals is limited to WORLD_PORTAL_COUNT. The table below shows six,
    // paired 0 with 1, 2 with 3 and 4 with 5.
    EXPECT_EQ(place_portals(game.get(), 99), WORLD_PORTAL_COUNT);
    const int dash = place_dash_pickup(game.get(), {0, 10});
    const int charger = place_charger(game.get(), {4, 1});
    struct Expected {
        int kind, look, id, partner;
        float x, y, half;
    };
    const Expected expected[] = {
        {2, 1, 0, 1, 0, 14.49f, 0.025f}, {2, 1, 1, 0, 0, 11.51f, 0.025f}, {2, 1, 2, 3, 0, 12.49f, 0.025f},
        {2, 1, 3, 2, 0, 9.51f, 0.025f},  {2, 1, 4, 5, 0, 10.49f, 0.025f}, {2, 1, 5, 4, 4, 0.51f, 0.025f},
        {3, 3, 1, 0, 0, 10, 0.017f},     {4, 4, 3, 0, 4, 1, 0.025f},
    };
    EXPECT_EQ(dash, 6);
    EXPECT_EQ(charger, 7);
    for (int i = 0; i < 8; ++i) {
        SCOPED_TRACE(testing::Message() << "slot " << i);
        const MapGame::object_group_t &group = game->objects[i / 4];
        const int k = i % 4;
        EXPECT_EQ(group.kind[k], expected[i].kind);
        EXPECT_EQ(group.look[k], expected[i].look);
        EXPECT_EQ(group.id[k], expected[i].id);
        // Only portals lead anywhere, so the partner is checked for kind 2 alone.
        if (expected[i].kind == OBJECT_PORTAL) {
            EXPECT_EQ(group.partner[k], expected[i].partner);
        }
        EXPECT_EQ(group.position[k].x, expected[i].x);
        EXPECT_EQ(group.position[k].y, expected[i].y);
        EXPECT_EQ(group.box[k].left, -expected[i].half);
        EXPECT_EQ(group.box[k].top, expected[i].half);
    }
}

TEST(RandomUnitVector, LiesOnTheUnitCircleAndCoversIt)
{
    // A fixed seed makes the 400 draws the same on every run. An even spread would give about 100
    // in each quadrant.
    random_seed(1234);
    int quadrants[4] = {};
    for (int i = 0; i < 400; ++i) {
        const WorldVec v = random_unit_vector();
        EXPECT_NEAR(double(v.x) * v.x + double(v.y) * v.y, 1.0, 1e-5);
        // The sign of x adds 0 or 1 and the sign of y adds 0 or 2, giving quadrant indices 0 to 3.
        ++quadrants[(v.x >= 0 ? 0 : 1) + (v.y >= 0 ? 0 : 2)];
    }
    for (int q : quadrants)
        EXPECT_GT(q, 50);
}

// --- the avatar's motion -----------------------------------------------------------------

TEST_F(World, ControlKeepsTheLastArrowsAndAppliesARequestedMode)
{
    load(ALL_FLOOR, 1, 1);
    avatar().keys[avatar_t::KEY_UP] = 1;
    avatar().acceleration = {1, 1};
    // A control step copies the held arrows into last_keys and clears the acceleration for
    // avatar_accelerate to rebuild.
    avatar_control(game.get());
    EXPECT_EQ(avatar().last_keys[avatar_t::KEY_UP], 1);
    EXPECT_EQ(avatar().acceleration.x, 0.0f);
    avatar().keys[avatar_t::KEY_UP] = 0;
    avatar_control(game.get());
    EXPECT_EQ(avatar().last_keys[avatar_t::KEY_UP], 1) << "letting go keeps the last arrows";

    game->play_time_ms = 240;
    // The request only records the mode. The change, its time and the clearing of mode_change all
    // happen in the next avatar_control.
    avatar_request_mode(game.get(), AVATAR_DASH);
    EXPECT_EQ(avatar().mode, AVATAR_WALK) << "taken at the next control step";
    avatar_control(game.get());
    EXPECT_EQ(avatar().mode, AVATAR_DASH);
    EXPECT_EQ(avatar().mode_change, 0);
    EXPECT_EQ(avatar().mode_changed_ms, 240.0);
}

TEST_F(World, DashPhasesBrakeBoostCoastBrakeAndEnd)
{
    const float s = 9e-6f;
    struct Case {
        double t;        // since the dash began
        bool arrow_held; // right held now; right was always the last arrow
        float vx;        // velocity along the dash
        float ax;        // acceleration, before the division by 3
        bool ends;
    };
    // Per the table: the first brake at -0.092 times the velocity from 0, a boost of 6.5 s along
    // the last arrows from 51 to 95, then only a held arrow's s, and a second brake at -0.046 from
    // 320 to 369. At 370 the dash asks for walk.
    const Case cases[] = {
        {0, true, 0.01f, -0.092f * 0.01f, false},
        {50, true, 0.0f, s, false},            // nothing to brake: the arrows stand
        {51, true, 0.01f, 6.5f * s, false},
        {95, false, 0.01f, 6.5f * s, false},   // boost along the last arrows
        {96, false, 0.01f, 0, false},
        {319, true, 0.01f, s, false},          // no drag while dashing
        {320, true, 0.01f, -0.046f * 0.01f, false},
        {369, true, 0.0f, s, false},
        {370, true, 0.01f, s, true},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(testing::Message() << "t = " << c.t);
        load(ALL_FLOOR, 1, 1);
        avatar().last_keys[avatar_t::KEY_RIGHT] = 1;
        avatar().keys[avatar_t::KEY_RIGHT] = c.arrow_held;
        avatar().mode = AVATAR_DASH;
        avatar().mode_changed_ms = 1000;
        avatar().velocity = {c.vx, 0};
        // Play time is set relative to mode_changed_ms, 1000, so c.t is the time into the dash.
        game->play_time_ms = 1000 + c.t;
        avatar().acceleration = {0, 0};
        avatar_accelerate(game.get());
        EXPECT_NEAR(avatar().acceleration.x, c.ax / 3, 1e-9);
        EXPECT_EQ(avatar().acceleration.y, 0.0f);
        EXPECT_EQ(avatar().mode_change, c.ends);
        if (c.ends) {
            EXPECT_EQ(avatar().requested_mode, AVATAR_WALK);
            avatar_control(game.get());
            EXPECT_EQ(avatar().mode, AVATAR_WALK);
        }
    }
}

TEST_F(World, NormalModeDragsAndChargeModeStops)
{
    load(ALL_FLOOR, 1, 1);
    avatar().keys[avatar_t::KEY_RIGHT] = 1;
    avatar().velocity = {0.001f, -0.002f};
    avatar_accelerate(game.get());
    // In walk mode the held right arrow gives s = 9e-6 and the drag is -0.035 times the velocity
    // on each axis. The sum is divided by 3.
    EXPECT_NEAR(avatar().acceleration.x, (9e-6 - 0.035 * 0.001) / 3, 1e-9);
    EXPECT_NEAR(avatar().acceleration.y, (0.035 * 0.002) / 3, 1e-9);

    avatar().mode = AVATAR_CHARGE;
    // Charge mode zeroes the velocity and ignores the held arrow. The acceleration keeps only the
    // drag from the velocity the avatar had before, -0.035 * 0.001 / 3.
    avatar_accelerate(game.get());
    EXPECT_NEAR(avatar().acceleration.x, -0.035 * 0.001 / 3, 1e-9);
    EXPECT_EQ(avatar().velocity.x, 0.0f);
    EXPECT_EQ(avatar().velocity.y, 0.0f);

    // While the challenge runs the arrows and the drag are off; the charge still holds.
    avatar().mode = AVATAR_WALK;
    avatar().velocity = {0.001f, 0};
    avatar().acceleration = {0, 0};
    // While a challenge runs, the held arrow and the drag add nothing.
    game->challenge_active = 1;
    avatar_accelerate(game.get());
    EXPECT_EQ(avatar().acceleration.x, 0.0f);
}

TEST_F(World, StepsAreVelocityVerlet)
{
    load(ALL_FLOOR, 1, 1);
    avatar().velocity = {0.001f, 0};
    avatar().previous_acceleration = {1e-5f, 0};
    avatar().acceleration = {-1e-5f, 2e-5f};
    // One 20 ms step. Position gains 20 * (v + 10 * previous acceleration): x goes up by 20 *
    // (0.001 + 1e-4). Velocity gains 10 * (previous + current acceleration): in x 1e-5 and -1e-5
    // cancel, and in y it becomes 2e-4. The current acceleration then becomes the previous one.
    world_step(game.get());
    EXPECT_NEAR(avatar().position.x, 1 + 20 * (0.001 + 10 * 1e-5), 1e-6);
    EXPECT_NEAR(avatar().position.y, 1.0, 1e-6);
    EXPECT_NEAR(avatar().velocity.x, 0.001, 1e-9);
    EXPECT_NEAR(avatar().velocity.y, 10 * 2e-5, 1e-9);
    EXPECT_EQ(avatar().previous_acceleration.y, 2e-5f);
    EXPECT_EQ(game->play_time_ms, 20.0);
}

TEST_F(World, FramesRunAtMostFourStepsAndJumpFarTimes)
{
    load(ALL_FLOOR, 1, 1);
    EXPECT_EQ(world_advance(game.get(), 19), 0);
    // Steps are 20 ms: 19 ms runs none, and 45 ms runs two, leaving the time at 40 with the 5 ms
    // left over.
    EXPECT_EQ(world_advance(game.get(), 45), 2);
    EXPECT_EQ(game->play_time_ms, 40.0);
    // 100 ms behind would take five steps. Four are run, and the time stops at 120.
    EXPECT_EQ(world_advance(game.get(), 140), 4) << "a 100 ms hitch";
    EXPECT_EQ(game->play_time_ms, 120.0);
    EXPECT_EQ(world_advance(game.get(), 141), 1) << "the fifth step comes next frame";
    // A gap of 160 ms, forward here and backward next, sets the time outright and runs no step.
    EXPECT_EQ(world_advance(game.get(), 300), 0) << "160 ms ahead";
    EXPECT_EQ(game->play_time_ms, 300.0);
    EXPECT_EQ(world_advance(game.get(), 140), 0) << "160 ms behind";
    EXPECT_EQ(game->play_time_ms, 140.0);
    game->challenge_active = 1;
    // While a challenge runs, the time follows the clock with no step.
    EXPECT_EQ(world_advance(game.get(), 150), 0);
    EXPECT_EQ(game->play_time_ms, 150.0);
    game->challenge_active = 0;
    game->step_ms = 0;
    // A step length of 0 could never reach the target, so no step is run.
    EXPECT_EQ(world_advance(game.get(), 151), 0) << "no step that cannot advance";
}

// --- the camera --------------------------------------------------------------------------

TEST_F(World, CameraMovesByWholeRooms)
{
    struct Case {
        float x, y;
        float offset_x, offset_y;
    };
    // Each offset is floor(position + 0.5): -14.9 gives floor(-14.4) = -15, 14.51 gives 15, and
    // -2.7 gives floor(-2.2) = -3.
    const Case cases[] = {
        {0.4f, -0.4f, 0, 0},
        {0.6f, 0, 1, 0},
        {3.2f, -2.7f, 3, -3},
        {-14.9f, 14.51f, -15, 15},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(testing::Message() << "avatar at (" << c.x << ", " << c.y << ")");
        // The offset is reset before each case, so no case depends on the last.
        game->map_offset = {0, 0};
        avatar().position = {c.x, c.y};
        camera_follow(game.get());
        EXPECT_EQ(game->map_offset.x, c.offset_x);
        EXPECT_EQ(game->map_offset.y, c.offset_y);
    }
    avatar().position = {1e30f, NAN};
    LogCapture capture;
    camera_follow(game.get());
    // A NaN y finds no room, so map_offset.y keeps the 15 left by the last case.
    EXPECT_EQ(game->map_offset.y, 15.0f) << "no room for a point that is not a number";
}

}  // namespace
