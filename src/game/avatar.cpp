// The avatar's drawing: its head triangle in its own colours, and the transform that turns
// it to its heading and puts it on screen.
#include "game/map_game.h"

#include "core/log.h"
#include "core/transform.h"
#include "core/vecmath.h"

#include <cmath>
#include <cstring>

// Draws the avatar as a head triangle and places it on screen. avatar_heading turns the held
// arrows into an angle; Head::fulfil fills a three-vertex mesh sized from the avatar's box and the
// game's view scale; Transform::fulfil moves it to its position less the map offset, scaled, and
// turns it about z by that angle. Both fulfil methods log and leave their output untouched when
// the avatar or game is missing.
LOG_DEFINE_CATEGORY(MOBR_DEMOS_PUMO_AVATAR);
LOG_DEFAULT_CATEGORY(MOBR_DEMOS_PUMO_AVATAR);

using visuals::Float4;

double avatar_heading(const uint8_t keys[MapGame::avatar_t::KEY_COUNT])
{
    using avatar_t = MapGame::avatar_t;
    // Held flags in circular order: right, up, left, down.
    const int held[4] = {keys[avatar_t::KEY_RIGHT] ? 1 : 0, keys[avatar_t::KEY_UP] ? 1 : 0,
                         keys[avatar_t::KEY_LEFT] ? 1 : 0, keys[avatar_t::KEY_DOWN] ? 1 : 0};
    // The first held arrow in circular order sets the base angle, and its held neighbours tilt it
    // by π/4: right+up gives 0 + π/4 = π/4, and up+left gives π/2 + π/4 = 3π/4. Left+right alone
    // gives 0.
    for (int d = 0; d < 4; ++d) {
        if (held[d])
            return d * (M_PI / 2) + held[(d + 1) % 4] * (M_PI / 4) - held[(d + 3) % 4] * (M_PI / 4);
    }
    // With no arrows held, 2π turns the head the same way as 0, pointing right.
    return 2 * M_PI;
}

// Triangle (0, 2, 1): clockwise on screen, like every shape the scene draws.
void MapGame::avatar_t::Head::fulfil(visuals::Mesh &mesh)
{
    if (!avatar || !game) {
        LOG_ERROR("head without an avatar or a game; not drawn.");
        return;
    }
    Float4 *positions = nullptr;
    Float4 *colours = nullptr;
    uint32_t *indices = nullptr;
    if (!mesh.allocate(visuals::MESH_SCRATCH | visuals::MESH_INTERLEAVE, 3, 3, positions, &colours, nullptr,
                       indices)) {
        LOG_ERROR("no room for the head; not drawn.");
        return;
    }
    const float s = game->view_scale;
    const GenericAlignedBox<float> &box = avatar->box;
    const float W = (box.right - box.left) * s;
    const float T = box.top * s;
    const float B = box.bottom * s;
    // The x values -W/3, -W/3 and 2W/3 average to 0, so the turn about the origin pivots on the
    // triangle's centre across.
    const float corners[3][2] = {{-W / 3, T}, {-W / 3, B}, {W - W / 3, B + (T - B) / 2}};
    const float tints[3][4] = {{0.8f, 1.0f, 0.5f, 0.25f}, {0.8f, 1.0f, 0.5f, 0.25f}, {0.4f, 1.0f, 0.5f, 0.25f}};
    for (int i = 0; i < 3; ++i) {
        positions[i][0] = corners[i][0];
        positions[i][1] = corners[i][1];
        positions[i][2] = 0.0f;
        positions[i][3] = 0.0f;
        memcpy(colours[i], tints[i], sizeof(Float4));
    }
    indices[0] = 0;
    indices[1] = 2;
    indices[2] = 1;
    mesh.commit();
}

void MapGame::avatar_t::Transform::fulfil(visuals::Transform &t)
{
    if (!avatar || !game) {
        LOG_ERROR("avatar transform without an avatar or a game; left as it was.");
        return;
    }
    const float s = game->view_scale;
    const Vec3 place = {(avatar->position.x - game->map_offset.x) * s, (avatar->position.y - game->map_offset.y) * s,
                        0.0f};
    const Vec3 z_axis = {0.0f, 0.0f, 1.0f};

    visuals::Transform moved = {};
    transform_translation(&moved, &place);
    visuals::Transform turned = {};
    // If the rotation matrix cannot be built, the head is only moved and is not turned.
    if (matrix_from_axis_angle(&turned, avatar_heading(avatar->last_keys), &z_axis))
        transform_compose(&moved, &turned, &moved);
    memcpy(t.m, moved.m, sizeof t.m);
    t.apply = transform_apply;
}
