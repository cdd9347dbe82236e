// The avatar's drawing: the record's starting values, the heading table, the transform that
// turns and places the avatar, and the head triangle in its own colours on screen.
#include "game/map_game.h"

#include "visuals/scene.h"
#include "video/kgo.h"

#include "support/log_capture.h"

#include <GL/gl.h>
#include "support/offscreen_gl.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <memory>

using namespace visuals;
using avatar_t = MapGame::avatar_t;

namespace {

TEST(MapGame, StartsWithTheAvatarBoxAndTheViewOfOneRoomAtTheOrigin)
{
    auto game = std::make_unique<MapGame>();
    EXPECT_EQ(game->view_scale, 2.0f);
    EXPECT_EQ(game->map_offset.x, 0.0f);
    EXPECT_EQ(game->map_offset.y, 0.0f);
    const GenericAlignedBox<float> &box = game->avatar.box;
    EXPECT_EQ(box.left, -0.02f);
    EXPECT_EQ(box.right, 0.02f);
    EXPECT_EQ(box.top, 0.0225f);
    EXPECT_EQ(box.bottom, -0.0225f);
    EXPECT_EQ(game->avatar.glow.target, double(0.01f));
    EXPECT_EQ(game->avatar.glow.duration_ms, double(1e20f));
    EXPECT_EQ(game->avatar.glow.factor, 0.0);
    EXPECT_EQ(game->avatar_transform.avatar, &game->avatar);
    EXPECT_EQ(game->avatar_transform.game, game.get());
    EXPECT_EQ(game->avatar_head.avatar, &game->avatar);
    EXPECT_EQ(game->avatar_head.game, game.get());
}

// The table expects the order right, up, left, down round the circle. The first held arrow in that
// order gives the angle, and a held neighbour turns it by pi/4 towards that neighbour. So down and
// right gives -pi/4, left and right gives 0, all four gives 0, and no arrow gives a full turn of 2
// pi.
TEST(AvatarHeading, FollowsTheFirstArrowRoundTurnedTowardsItsHeldNeighbours)
{
    const double pi = M_PI;
    struct Case {
        const char *name;
        bool left, right, up, down;
        double heading;
    } cases[] = {
        {"none", false, false, false, false, 2 * pi},
        {"right", false, true, false, false, 0},
        {"up", false, false, true, false, pi / 2},
        {"left", true, false, false, false, pi},
        {"down", false, false, false, true, 3 * pi / 2},
        {"right and up", false, true, true, false, pi / 4},
        {"up and left", true, false, true, false, 3 * pi / 4},
        {"left and down", true, false, false, true, 5 * pi / 4},
        {"down and right", false, true, false, true, -pi / 4},
        {"left and right", true, true, false, false, 0},
        {"up and down", false, false, true, true, pi / 2},
        {"all four", true, true, true, true, 0},
    };
    for (const Case &c : cases) {
        uint8_t keys[avatar_t::KEY_COUNT] = {};
        keys[avatar_t::KEY_LEFT] = c.left;
        keys[avatar_t::KEY_RIGHT] = c.right;
        keys[avatar_t::KEY_UP] = c.up;
        keys[avatar_t::KEY_DOWN] = c.down;
        // Streaming the case name makes a failing row identifiable.
        EXPECT_DOUBLE_EQ(avatar_heading(keys), c.heading) << c.name;
    }
}

// Worked numbers: the place is (position minus map offset) times view scale, (1.25 - 1, 14.1 - 14)
// x 2 = (0.5, 0.2). Right and up give heading pi/4, so the unit x vector turns to (sqrt 0.5, sqrt
// 0.5) and lands that far from the place.
TEST(AvatarTransform, TurnsToTheHeadingThenMovesToTheScreenPlace)
{
    auto game = std::make_unique<MapGame>();
    game->avatar.position = {1.25f, 14.1f};
    game->map_offset = {1.0f, 14.0f};
    game->avatar.last_keys[avatar_t::KEY_RIGHT] = 1;
    game->avatar.last_keys[avatar_t::KEY_UP] = 1;

    Transform t = {};
    transform_identity(&t);
    // fulfil has to write the matrix without touching the magic field that transform_identity set.
    const uint16_t magic = t.magic;
    game->avatar_transform.fulfil(t);
    EXPECT_EQ(t.magic, magic);

    const float px = (1.25f - 1.0f) * 2.0f, py = (14.1f - 14.0f) * 2.0f;
    Vec3 origin = {0, 0, 0}, ahead = {1, 0, 0}, out;
    transform_apply(&t, &out, &origin);
    EXPECT_NEAR(out.x, px, 1e-6f);
    EXPECT_NEAR(out.y, py, 1e-6f);
    EXPECT_NEAR(out.z, 0.0f, 1e-6f);
    transform_apply(&t, &out, &ahead);
    EXPECT_NEAR(out.x, px + std::sqrt(0.5f), 1e-6f);
    EXPECT_NEAR(out.y, py + std::sqrt(0.5f), 1e-6f);

    // No arrow yet: a full turn, facing right.
    game->avatar.last_keys[avatar_t::KEY_RIGHT] = 0;
    game->avatar.last_keys[avatar_t::KEY_UP] = 0;
    // Doubling the scale doubles the place to (2 px, 2 py), yet the turned unit vector still adds
    // exactly 1: the scale moves the avatar's place without stretching the turn.
    game->view_scale = 4.0f;
    game->avatar_transform.fulfil(t);
    transform_apply(&t, &out, &ahead);
    EXPECT_NEAR(out.x, 2 * px + 1, 1e-5f);
    EXPECT_NEAR(out.y, 2 * py, 1e-5f);
}

// Default-constructed, the transform and the head have neither an avatar nor a game, so fulfil
// only logs. t.m[12] is set to 7 as a marker that would change if the matrix were written.
TEST(AvatarTransform, WithoutAGameLeavesTheTransformAndSaysSo)
{
    avatar_t::Transform unplaced;
    Transform t = {};
    transform_identity(&t);
    t.m[12] = 7;
    LogCapture capture;
    unplaced.fulfil(t);
    EXPECT_EQ(t.m[12], 7.0f);
    EXPECT_TRUE(capture.contains("avatar transform without an avatar or a game")) << capture.text();

    avatar_t::Head headless;
    Mesh mesh;
    headless.fulfil(mesh);
    // front stays 0, unlike the 1 after a real fill below.
    EXPECT_EQ(mesh.front, 0);
    EXPECT_TRUE(capture.contains("head without an avatar or a game")) << capture.text();
}

TEST(AvatarHead, IsATrianglePointingRightInItsOwnColours)
{
    auto game = std::make_unique<MapGame>();
    Mesh mesh;
    game->avatar_head.fulfil(mesh);
    ASSERT_EQ(mesh.front, 1);
    const MeshData &copy = mesh.current();
    EXPECT_EQ(copy.flags, 0x03u);
    ASSERT_EQ(copy.vertexCount, 3u);
    ASSERT_EQ(copy.indexCount, 3u);

    // Worked numbers at scale 2: W = 0.08, so the back corners sit at x = -0.0267 and the tip at
    // 0.0533, level with y = 0. The three x values sum to 0, so the triangle's centroid lies on
    // the origin the transform turns about.
    const float W = 0.04f * 2, T = 0.0225f * 2, B = -0.0225f * 2;
    const float expected[3][2] = {{-W / 3, T}, {-W / 3, B}, {W - W / 3, B + (T - B) / 2}};
    // Both back corners share one colour and the tip has half their red, which the drawn check
    // below sees as a gradient.
    const float colours[3][4] = {{0.8f, 1.0f, 0.5f, 0.25f}, {0.8f, 1.0f, 0.5f, 0.25f}, {0.4f, 1.0f, 0.5f, 0.25f}};
    for (int i = 0; i < 3; ++i) {
        EXPECT_NEAR(copy.positions[i][0], expected[i][0], 1e-7f) << i;
        EXPECT_NEAR(copy.positions[i][1], expected[i][1], 1e-7f) << i;
        EXPECT_EQ(copy.positions[i][2], 0.0f) << i;
        EXPECT_EQ(copy.positions[i][3], 0.0f) << i;
        for (int c = 0; c < 4; ++c)
            EXPECT_EQ(copy.colours[i][c], colours[i][c]) << i << ", " << c;
    }
    // Every index once, wound clockwise: the scene culls the counter-clockwise faces.
    EXPECT_EQ(copy.indices[0] + copy.indices[1] + copy.indices[2], 3u);
    const float *a = copy.positions[copy.indices[0]], *b = copy.positions[copy.indices[1]],
                *c = copy.positions[copy.indices[2]];
    // The z of (b - a) x (c - a) is negative for a clockwise order in a y-up frame.
    EXPECT_LT((b[0] - a[0]) * (c[1] - a[1]) - (b[1] - a[1]) * (c[0] - a[0]), 0.0f);
}

// Opens the "sdlgl" driver on SDL's offscreen driver for the drawn head.
class AvatarDrawing : public OffscreenGL {
protected:
    // Blending is off so the vertices' alpha of 0.25 does not dim the colours read back, and the
    // clear to opaque black makes every untouched pixel read 0.
    void SetUp() override
    {
        OffscreenGL::SetUp();
        // The level 0 camera.
        glMatrixMode(GL_PROJECTION);
        glLoadIdentity();
        glOrtho(-1.3333334, 1.3333334, -1, 1, -1, 10);
        resetModelview();
        glDisable(GL_BLEND);
        glClearColor(0, 0, 0, 1);
        glClear(GL_COLOR_BUFFER_BIT | GL_DEPTH_BUFFER_BIT);
    }

    // The pixel at (x, y) of the level 0 view, as 0xRRGGBB.
    static uint32_t pixel(float x, float y)
    {
        // Maps the view onto an 800 by 600 framebuffer: x = 0.38 gives (0.285 + 1) x 400 = 514,
        // and y = 0 gives row 300.
        return read_pixel(int((x / 1.3333334f + 1) * 400), int((y + 1) * 300));
    }

};

TEST_F(AvatarDrawing, TheHeadShowsItsVertexColoursNotTheMaterials)
{
    auto game = std::make_unique<MapGame>();
    game->view_scale = 10.0f;  // a head 0.4 wide and 0.45 high
    game->avatar.position = {0.05f, 0.0f};
    game->avatar.last_keys[avatar_t::KEY_RIGHT] = 1;

    // Had this red material tinted the head, green would read 0, not the 0xFF checked below.
    Material material;
    const float red[4] = {1, 0, 0, 1};
    material.set(0, red);
    Scene scene;
    // The second draw below picks up the changed keys without another set, so the entry reads the
    // transform at draw time.
    scene.add().set(&material, &game->avatar_head, &game->avatar_transform);
    scene.draw();

    // Screen place (0.5, 0): the head spans x from 0.5 - 0.133 to 0.5 + 0.267.
    const uint32_t near_back = pixel(0.38f, 0.0f);
    EXPECT_EQ(near_back >> 8 & 0xFF, 0xFFu) << std::hex << near_back;  // green 1.0
    EXPECT_NEAR(double(near_back & 0xFF), 128, 2) << std::hex << near_back;  // blue 0.5
    // Red runs from 0.8 at the back to 0.4 at the tip over x 0.367 to 0.767. At 0.38, about 3 %
    // along, it is 0.787, about 201; at 0.74, about 93 % along, it is 0.427, about 109.
    EXPECT_NEAR(double(near_back >> 16), 0.8 * 255 - 6, 8) << std::hex << near_back;
    const uint32_t near_tip = pixel(0.74f, 0.0f);
    EXPECT_NEAR(double(near_tip >> 16), 0.4 * 255 + 6, 8) << std::hex << near_tip;
    EXPECT_EQ(near_tip >> 8 & 0xFF, 0xFFu) << std::hex << near_tip;
    // Outside the head: y = 0.3 is above its top at 0.225, x = 0.8 is past the tip at 0.767, and x
    // = 0 is left of its back at 0.367.
    EXPECT_EQ(pixel(0.38f, 0.3f), 0u);
    EXPECT_EQ(pixel(0.8f, 0.0f), 0u);
    EXPECT_EQ(pixel(0.0f, 0.0f), 0u);

    // Facing up instead: the tip is above the place.
    glClear(GL_COLOR_BUFFER_BIT | GL_DEPTH_BUFFER_BIT);
    game->avatar.last_keys[avatar_t::KEY_RIGHT] = 0;
    // Heading pi/2 turns the tip to 0.267 above the place, so (0.5, 0.2) is covered and the old
    // tip spot is empty.
    game->avatar.last_keys[avatar_t::KEY_UP] = 1;
    scene.draw();
    EXPECT_NE(pixel(0.5f, 0.2f), 0u);
    EXPECT_EQ(pixel(0.74f, 0.0f), 0u);
}

}  // namespace
