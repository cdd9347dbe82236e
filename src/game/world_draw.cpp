// The world's frame: the camera for the level, the wall bands and objects' quads drawn at
// once, the shapes gathered into one scene with the minimap drawn before it, then the scene.
#include "game/world_draw.h"

#include "core/log.h"
#include "visuals/material.h"
#include "visuals/scene.h"

#include <GL/gl.h>

#include <algorithm>
#include <cmath>

// Every LOG_ call below logs under this category, which is defined here and made the default for
// the file.
LOG_DEFINE_CATEGORY(MOBR_DEMOS_PUMO_WORLD_DRAW);
LOG_DEFAULT_CATEGORY(MOBR_DEMOS_PUMO_WORLD_DRAW);

using visuals::Material;
using visuals::Scene;

namespace {

constexpr float TWO_PI = float(2 * M_PI);

// The rooms around the view in screen units: column c spans CELL_FROM[c] to CELL_TO[c], and
// rows likewise from the bottom. Each neighbour's band reaches one unit beyond the room.
constexpr float CELL_FROM[3] = {-2.0f, -1.0f, 1.0f};
// Indexed by a neighbour offset plus one: offset -1 gives -2 to -1, offset 0 gives -1 to 1 and
// offset +1 gives 1 to 2. The whole 3 x 3 grid therefore spans -2 to 2 on both axes, which
// world_hidden_by_walls takes as its outer bounds.
constexpr float CELL_TO[3] = {-1.0f, 1.0f, 2.0f};
// How far a hidden cross must keep inside bare walls: about three pixels of the 800 x 600
// frame, far beyond any rounding of the edges both are drawn with.
constexpr float HIDDEN_MARGIN = 0.01f;

// Shapes, materials and transform pools, kept for the whole run so that a frame allocates
// nothing but its scene's units.
struct WorldDrawResources {
    // The size unit is read only here, and resources() runs this constructor once, so the shape
    // sizes come from the first drawn game's size unit.
    explicit WorldDrawResources(double size_unit)
        : cross(0.0f, float(1.2 * size_unit)),
          flower_a(float(std::acos(2.0 / std::sqrt(6.0)))),
          flower_b(float(std::acos(3.0 / std::sqrt(12.0)))),
          disc(0.25f, 0.0f, TWO_PI),
          triangle(1.0f, 1.2f),
          ring_inner(1.0f, 0.0f, TWO_PI, 0.0f),
          ring_outer(1.0f, 0.0f, TWO_PI, 0.0f),
          cross_pool(WORLD_CROSS_POOL_CAPACITY),
          object_pool(WORLD_OBJECT_POOL_CAPACITY)
    {
        const float cross_colour[4] = {0.05f, 0.6f, 0.16f, 0.66f};
        const float pickup_a_colour[4] = {0.4f, 1.0f, 0.3f, 0.6f};
        const float pickup_b_colour[4] = {0.8f, 0.4f, 0.24f, 0.8f};
        const float pickup_core_colour[4] = {0.0f, 0.0f, 0.0f, 1.0f};
        const float charger_colour[4] = {0.7f, 0.6f, 0.01f, 1.0f};
        // The cross field and the aura blend additively, so overlapping crosses brighten each
        // other, and over full white walls they add nothing visible.
        cross_material.set(visuals::MATERIAL_ADDITIVE, cross_colour);
        pickup_a.set(0, pickup_a_colour);
        pickup_b.set(0, pickup_b_colour);
        pickup_core.set(0, pickup_core_colour);
        // Flies reuse the first pickup colour, so they match the pickups' outer flower.
        dash.set(0, pickup_a_colour);
        charger.set(0, charger_colour);
        head.set(0, nullptr);  // the head carries its own vertex colours
        // This colour is overwritten on every frame by add_avatar, which dims or lights the rings.
        aura.set(visuals::MATERIAL_ADDITIVE, pickup_a_colour);
        // There is no material colour here, because draw_minimap sets each quad's colour with
        // glColor4f between apply() and restore().
        minimap.set(visuals::MATERIAL_ALPHA_BLEND, nullptr);
    }

    // Its length and thickness persist from frame to frame and are stepped towards the level's
    // values by add_cross_field; world_draw_cross hands this object out.
    DrawCross cross;
    DrawFlower flower_a;
    DrawFlower flower_b;
    DrawDisc disc;
    DrawFly fly;
    DrawIsoceleTriangle triangle;
    // add_avatar rewrites the radius and thickness of both rings on every frame from the avatar's
    // size, pulse and pickup flash.
    DrawArc ring_inner;
    DrawArc ring_outer;

    Material cross_material;
    Material pickup_a;
    Material pickup_b;
    Material pickup_core;
    Material dash;
    Material charger;
    Material head;
    Material aura;
    Material minimap;

    // The pools have a fixed capacity. world_draw zeroes used at the start of each frame, and
    // transform_pool_take hands out entries by index. The scene is given pointers into these
    // pools, so the entries must stay untouched until scene.draw() at the end of world_draw.
    Buffer<ObjectTransform> cross_pool;
    Buffer<ObjectTransform> object_pool;
};

// Set by resources(), so that world_draw_cross can read the cross without building anything. It
// stays null until a world_draw call gets past its null-game and empty-map checks.
WorldDrawResources *made_resources = nullptr;

WorldDrawResources &resources(const MapGame *game)
{
    // The static is built on the first call only, from that call's game; every later call gets the
    // same object back.
    static WorldDrawResources kept(game->size_unit);
    made_resources = &kept;
    return kept;
}

// One filled quad in the current colour and matrices.
void fill_quad(float left, float right, float bottom, float top)
{
    // The quad is wound counter-clockwise with y up; world_draw disables face culling before any
    // quad is drawn.
    glBegin(GL_QUADS);
    glVertex2f(left, bottom);
    glVertex2f(right, bottom);
    glVertex2f(right, top);
    glVertex2f(left, top);
    glEnd();
}

void fill_box(const GenericAlignedBox<float> &box)
{
    fill_quad(box.left, box.right, box.bottom, box.top);
}

void set_camera(const MapGame *game, const WorldView &view)
{
    glMatrixMode(GL_PROJECTION);
    glLoadIdentity();
    if (view.level <= 0) {
        // The flat view spans x from -4/3 to 4/3 and y from -1 to 1, so the centre room's band of
        // -1 to 1 fills the height exactly.
        glOrtho(-1.3333334, 1.3333334, -1, 1, -1, 10);
        glMatrixMode(GL_MODELVIEW);
        return;
    }
    // Zoom progress runs from 0 to 1 over the first 2000 ms of the level, since 0.0005 * 2000 = 1.
    // For example, 1000 ms in gives a = 0.5, a field of view of 52.5 degrees and a camera distance
    // of 2.6 - 0.375 = 2.225.
    const float a = std::clamp(float((game->play_time_ms - view.level_start_ms) * 0.0005), 0.0f, 1.0f);
    // A symmetric frustum is the perspective projection; looking at the origin from (0, 0, e)
    // with y up is a move by -e along z.
    const double fov_degrees = 45.0 + 15.0 * double(a);
    const double aspect = 1.3333333333333335;
    const double z_near = 1.0, z_far = 10.0;
    // Dividing by 360 halves the angle while converting it to radians; at a = 0 this gives
    // tan(22.5 degrees), about 0.414.
    const double half_height = std::tan(fov_degrees * M_PI / 360.0) * z_near;
    glFrustum(-half_height * aspect, half_height * aspect, -half_height, half_height, z_near, z_far);
    // The camera moves in from a distance of 2.6 to 1.85 as a goes from 0 to 1, while the field of
    // view widens from 45 to 60 degrees.
    glTranslated(0.0, 0.0, -(2.6 - 0.75 * double(a)));
    glMatrixMode(GL_MODELVIEW);
    glLoadIdentity();
}

void draw_walls(const MapQuery &query)
{
    glColor4f(1.0f, 1.0f, 1.0f, 1.0f);
    // Each non-floor neighbour becomes an opaque white quad in its band, including the centre room
    // if that room is not floor; floor rooms are left undrawn.
    for (int n = 0; n < MAP_QUERY_NEIGHBOURS; ++n) {
        if (map_room_is_floor(query.neighbours[n]))
            continue;
        const int column = MAP_QUERY_OFFSETS[n][0] + 1;
        const int row = MAP_QUERY_OFFSETS[n][1] + 1;
        fill_quad(CELL_FROM[column], CELL_TO[column], CELL_FROM[row], CELL_TO[row]);
    }
}

// By the sign of the difference, so a value one step off its target swings round it.
void approach(float &value, float target)
{
    // Going from 0 towards 0.0625, the value rises by WORLD_CROSS_STEP each frame: 0.0625 /
    // 0.0011111 = 56.25, so it passes the target on frame 57 and then alternates around it.
    if (value < target)
        value += WORLD_CROSS_STEP;
    else if (value > target)
        value -= WORLD_CROSS_STEP;
}

// The field is a 13 x 13 grid with x running from -1.5 to 1.5 and y from 1.5 down to -1.5, in
// steps of 0.25. Each cross wobbles by up to 2 size units about its grid point and is skipped when
// walls would hide it.
void add_cross_field(Scene &scene, WorldDrawResources &r, const MapGame *game, double t, int32_t level,
                     const WorldWallCover &walls, uint32_t &taken)
{
    const double u = game->size_unit;
    const float lengths[3] = {0.0625f, 0.1875f, 0.375f};
    const float thicknesses[3] = {float(1.2 * u), float(1.1 * u), float(u)};
    // Level 0 and below use stage 0, and every level from 2 on shares stage 2.
    const int stage = std::clamp(level, 0, 2);
    approach(r.cross.length, lengths[stage]);
    approach(r.cross.thickness, thicknesses[stage]);

    for (uint32_t row = 0; row < WORLD_CROSS_COLUMNS; ++row) {
        const double y = 1.5 - 0.25 * row;
        for (uint32_t column = 0; column < WORLD_CROSS_COLUMNS; ++column) {
            const double x = -1.5 + 0.25 * column;
            const double s = x + y;
            // The entry is taken before the hidden test, so a hidden cross still uses up a pool
            // entry and counts in taken. The 169 requests of a frame fit within
            // WORLD_CROSS_POOL_CAPACITY.
            ObjectTransform *place = transform_pool_take(r.cross_pool, taken);
            if (!place)
                continue;
            // The square of s gives each grid point its own phase, and 0.001 * t turns x about one
            // radian per second of t in milliseconds.
            place->x = float(x + 2 * u * std::cos(s * s + 0.001 * t));
            place->y = float(y + 2 * u * std::sin(s * (x - y) + 0.00083333333 * t));
            // The cross is treated as a square whose side is the larger of its length and
            // thickness, so reach is that square's half side.
            const float reach = std::max(std::fabs(r.cross.length), std::fabs(r.cross.thickness)) / 2;
            if (world_hidden_by_walls(walls, place->x - reach, place->x + reach, place->y - reach, place->y + reach))
                continue;
            scene.add().set(&r.cross_material, &r.cross, place);
        }
    }
}

void offer_pickup_sound(Buffer<double> *sound_events, double pickup_ms)
{
    if (!sound_events) {
        LOG_WARNING("no sound event buffer; the pickup at %g ms is not heard.", pickup_ms);
        return;
    }
    // advance(1) succeeds only when there is room; only then is the new last slot written.
    if (sound_events->advance(1))
        sound_events->data[sound_events->used - 1] = pickup_ms;
}

void add_avatar(Scene &scene, WorldDrawResources &r, MapGame *game)
{
    MapGame::avatar_t &avatar = game->avatar;
    // The head shape and the transform reach the avatar and game through these pointers while
    // scene.draw() runs, so they are pointed at this game on every frame.
    game->avatar_head.avatar = &avatar;
    game->avatar_head.game = game;
    game->avatar_transform.avatar = &avatar;
    game->avatar_transform.game = game;
    scene.add().set(&r.head, &game->avatar_head, &game->avatar_transform);

    // The flash of a pickup widens the rings, fading to a hundredth over 850 ms.
    const float per_ms = std::exp(std::log(0.01f) / 850.0f);
    const double since_pickup = game->play_time_ms - avatar.pickup_ms;
    const float flash = since_pickup <= 850.0 ? std::pow(per_ms, float(since_pickup)) : 0.0f;
    const float grown = 1.0f + 0.65f * flash;
    const float width = (avatar.box.right - avatar.box.left) * game->view_scale * grown;
    const float height = (avatar.box.top - avatar.box.bottom) * game->view_scale * grown;
    // The rings are sized from the larger of the avatar's on-screen width and height.
    const float extent = std::max(width, height);

    // Touching a charger lights the rings up, peaking 100 ms after the touch.
    const MapGame::avatar_t::glow_t &glow = avatar.glow;
    const double from_peak = std::fabs(game->play_time_ms - avatar.charger_touch_ms - 100.0);
    // The glow decays geometrically in milliseconds on both sides of the peak. For example, with a
    // factor of 0.99 and 50 ms from the peak, lit is about 0.605 and n is about 0.78.
    const double lit = (from_peak <= glow.duration_ms && glow.factor > 0) ? std::pow(glow.factor, from_peak) : 0.0;
    // n runs from 0.45 when unlit to 1.0 when fully lit and scales all four colour components, so
    // alpha reaches 0.69 at most.
    const float n = float(0.45 + 0.55 * lit);
    const float aura_colour[4] = {0.4f * n, 1.0f * n, 0.3f * n, 0.6f * 1.15f * n};
    r.aura.set(visuals::MATERIAL_ADDITIVE, aura_colour);

    const float pulse = std::sin(0.001f * 3.141592f * float(game->play_time_ms));
    // pulse squared repeats every 1000 ms of play time, so the thickness swings between 0.925 and
    // 2.775 size units.
    const float thickness = float(game->size_unit * (1.0 - double(pulse * pulse) + 0.5) * 1.85);
    r.ring_inner.radius = 0.8f * extent;
    r.ring_inner.thickness = thickness;
    r.ring_outer.radius = 1.3f * extent;
    r.ring_outer.thickness = thickness;
    // Both rings share the head's transform, so they stay centred on the avatar.
    scene.add().set(&r.aura, &r.ring_inner, &game->avatar_transform);
    scene.add().set(&r.aura, &r.ring_outer, &game->avatar_transform);
}

// Where slot k of the group lies on screen.
void object_on_screen(const MapGame *game, const MapGame::object_group_t &group, int k, float &sx, float &sy)
{
    // World position to screen: subtract the map offset, then multiply by view_scale, as
    // draw_minimap does for the avatar.
    sx = (group.position[k].x - game->map_offset.x) * game->view_scale;
    sy = (group.position[k].y - game->map_offset.y) * game->view_scale;
}

// Block and portal quads are drawn at once, in front of the walls already drawn. The looks are
// only queued into the scene, which draws them when world_draw ends.
void add_objects(Scene &scene, WorldDrawResources &r, const MapGame *game, double t, uint32_t &taken)
{
    const float scale = game->view_scale;
    const double u = game->size_unit;
    // The product of cos and sin stays within -1 to 1, so the pulse stays within 1 plus or minus
    // 16 size units; world_wall_cover uses that same bound.
    const float pulse = float(1.0 + 16.0 * u * std::cos(0.0025 * t) * std::sin(0.0017857142857142857 * t));
    const float charger_phase = std::sin(0.001f * 3.141592f * float(t));
    // The charger scale is 1.25 when the sine is 0 and 1.0 at its peaks.
    const float charger_scale = 1.0f + 0.25f * (1.0f - charger_phase * charger_phase);
    const double flower_b_turn = std::acos(1.0 / std::sqrt(12.0));
    const double flower_b_swing = std::acos(9.0 / std::sqrt(90.0));

    for (int g = 0; g < OBJECT_GROUP_COUNT; ++g) {
        const MapGame::object_group_t &group = game->objects[g];
        for (int k = 0; k < OBJECT_SLOTS_PER_GROUP; ++k) {
            if (!group.used[k])
                continue;
            float sx = 0, sy = 0;
            object_on_screen(game, group, k, sx, sy);
            const GenericAlignedBox<float> &box = group.box[k];
            // The box's edges are relative to the object, so they are scaled and then moved to the
            // object's screen position.
            const GenericAlignedBox<float> on_screen(box.left * scale + sx, box.right * scale + sx,
                                                     box.top * scale + sy, box.bottom * scale + sy);
            const float w = (box.right - box.left) * scale;

            // Kinds other than block and portal draw no quad here and leave the current colour
            // unchanged.
            if (group.kind[k] == OBJECT_BLOCK) {
                glColor3f(1.0f, 1.0f, 1.0f);
                fill_box(on_screen);
            } else if (group.kind[k] == OBJECT_PORTAL) {
                glColor3f(0.9f, 0.6f, 0.1f);
                fill_box(on_screen);
            }

            switch (group.look[k]) {
            case 2: {
                // The three entries are checked one by one, so a pool that runs out partway
                // through drops only the later shapes of this pickup.
                ObjectTransform *a = transform_pool_take(r.object_pool, taken);
                ObjectTransform *b = transform_pool_take(r.object_pool, taken);
                ObjectTransform *core = transform_pool_take(r.object_pool, taken);
                if (a) {
                    a->x = sx;
                    a->y = sy;
                    a->scale = w / 2 * pulse;
                    scene.add().set(&r.pickup_a, &r.flower_a, a);
                }
                if (b) {
                    // Each pickup swings at its own phase.
                    const double phase = std::cos(double(sx + sy) * double(sx - sy));
                    b->x = sx;
                    b->y = sy;
                    // The z values -0.01 for b and 0.01 for the core separate the three shapes,
                    // which share one centre.
                    b->z = -0.01f;
                    b->scale = 0.7f * w;
                    b->angleZ = float(flower_b_turn *
                                      (1.0 + flower_b_swing * std::sin(2 * M_PI * phase + 0.002 * (t + phase))));
                    scene.add().set(&r.pickup_b, &r.flower_b, b);
                }
                if (core) {
                    core->x = sx;
                    core->y = sy;
                    core->z = 0.01f;
                    core->scale = 0.7f * w;
                    scene.add().set(&r.pickup_core, &r.disc, core);
                }
                break;
            }
            case 3: {
                ObjectTransform *fly = transform_pool_take(r.object_pool, taken);
                if (fly) {
                    fly->x = sx;
                    fly->y = sy;
                    fly->scale = w / 2 * pulse;
                    scene.add().set(&r.dash, &r.fly, fly);
                }
                break;
            }
            case 4: {
                ObjectTransform *charger = transform_pool_take(r.object_pool, taken);
                if (charger) {
                    charger->x = sx;
                    charger->y = sy;
                    charger->scale = charger_scale * w;
                    charger->angleZ = float(M_PI);  // points down
                    scene.add().set(&r.charger, &r.triangle, charger);
                }
                break;
            }
            default:
                fill_box(on_screen);  // in whatever colour the kind left current
                break;
            }
        }
    }
}

// The minimap's backdrop, in screen units; a cell of the map is m wide.
struct MinimapFrame {
    // For example, with size_unit 0.01: m = 0.04, low = -0.815 and high = -0.81 + 0.24 + 0.005 =
    // -0.565. That is a 3 x 3 map of 2m cells with half a unit of margin on each side.
    explicit MinimapFrame(const MapGame *game)
        : unit(float(game->size_unit)), m(4.0f * unit), low(corner - 0.5f * unit), high(corner + 6 * m + 0.5f * unit)
    {
    }
    // draw_minimap and world_wall_cover share this corner, so the region kept clear of bare walls
    // matches the drawn backdrop.
    static constexpr float corner = -0.81f;
    float unit;
    float m;
    float low;   // left and bottom
    float high;  // right and top
};

void draw_minimap(WorldDrawResources &r, const MapGame *game, const MapQuery &query)
{
    const MinimapFrame frame(game);
    const float m = frame.m;
    const float corner = MinimapFrame::corner;

    // The minimap is drawn immediately between apply() and restore(), so it is on screen before
    // scene.draw() runs.
    r.minimap.apply();
    glColor4f(0.0f, 0.0f, 0.0f, 0.5f);
    fill_quad(frame.low, frame.high, frame.low, frame.high);

    for (int row = 0; row < 3; ++row) {
        for (int column = 0; column < 3; ++column) {
            // Here neighbours are read with row 0 as the top row: cy falls from corner + 5m for
            // row 0 to corner + m for row 2.
            if (map_room_is_floor(query.neighbours[3 * row + column]))
                glColor4f(0.0f, 1.0f, 1.0f, 0.5f);
            else
                glColor4f(1.0f, 1.0f, 1.0f, 0.5f);
            const float cx = corner + float(2 * column + 1) * m;
            const float cy = corner + float(5 - 2 * row) * m;
            fill_quad(cx - m, cx + m, cy - m, cy + m);
        }
    }

    // The avatar's box, as big as the map shrinks a room times four, at its place in the
    // centre cell.
    const MapGame::avatar_t &avatar = game->avatar;
    const float scale = game->view_scale;
    const float px = (avatar.position.x - game->map_offset.x) * scale;
    const float py = (avatar.position.y - game->map_offset.y) * scale;
    // A screen room is 2 wide and a map cell is 2m wide, so screen lengths are multiplied by m;
    // the further factor of 4 enlarges the marker.
    const float half_width = (avatar.box.right - avatar.box.left) * scale / 2 * 4 * m;
    const float half_height = (avatar.box.top - avatar.box.bottom) * scale / 2 * 4 * m;
    // px and py are screen positions within the centre room, so adding corner + 3m puts them about
    // the centre cell's middle.
    const float cx = corner + 3 * m + m * px;
    const float cy = corner + 3 * m + m * py;
    glColor4f(1.0f, 0.0f, 0.0f, 0.6f);
    fill_quad(cx - half_width, cx + half_width, cy - half_height, cy + half_height);
    r.minimap.restore();
}

bool box_reaches_room(int column, int row, float left, float right, float bottom, float top)
{
    // The intervals are closed, so a box whose right edge is exactly -1 reaches both column 0 and
    // column 1.
    return left <= CELL_TO[column] && right >= CELL_FROM[column] && bottom <= CELL_TO[row] && top >= CELL_FROM[row];
}

// Marks every room the box reaches as covered.
void cover_box(WorldWallCover &cover, float left, float right, float bottom, float top)
{
    // This only ever clears bare; a room stays covered once any box has reached it.
    for (int column = 0; column < 3; ++column)
        for (int row = 0; row < 3; ++row)
            if (box_reaches_room(column, row, left, right, bottom, top))
                cover.bare[column][row] = false;
}

}  // namespace

WorldWallCover world_wall_cover(const MapGame *game, const MapQuery &query)
{
    // Rooms that no entry of MAP_QUERY_OFFSETS names keep the zero value from this initialisation,
    // so they are never bare.
    WorldWallCover cover = {};
    for (int n = 0; n < MAP_QUERY_NEIGHBOURS; ++n)
        cover.bare[MAP_QUERY_OFFSETS[n][0] + 1][MAP_QUERY_OFFSETS[n][1] + 1] = !map_room_is_floor(query.neighbours[n]);

    const MinimapFrame minimap(game);
    cover_box(cover, minimap.low, minimap.high, minimap.low, minimap.high);

    // Every shape of an object keeps within twice its box's larger side of the box, times
    // the largest pulse (1 + 16 size units) the pickups and flies swell by.
    const float scale = game->view_scale;
    // The absolute value matches the pulse bound whatever the sign of size_unit.
    const float swell = float(1.0 + 16.0 * std::fabs(game->size_unit));
    for (int g = 0; g < OBJECT_GROUP_COUNT; ++g) {
        const MapGame::object_group_t &group = game->objects[g];
        for (int k = 0; k < OBJECT_SLOTS_PER_GROUP; ++k) {
            if (!group.used[k])
                continue;
            float sx = 0, sy = 0;
            object_on_screen(game, group, k, sx, sy);
            const GenericAlignedBox<float> &box = group.box[k];
            // min and max are taken below because a negative scale can swap the edges.
            const float xs[2] = {sx + box.left * scale, sx + box.right * scale};
            const float ys[2] = {sy + box.bottom * scale, sy + box.top * scale};
            const float side = std::max(std::fabs(xs[1] - xs[0]), std::fabs(ys[1] - ys[0]));
            // For example, a side of 0.1 with size_unit 0.01 gives a swell of 1.16 and a reach of
            // 0.232.
            const float reach = 2 * side * swell;
            cover_box(cover, std::min(xs[0], xs[1]) - reach, std::max(xs[0], xs[1]) + reach,
                      std::min(ys[0], ys[1]) - reach, std::max(ys[0], ys[1]) + reach);
        }
    }
    return cover;
}

bool world_hidden_by_walls(const WorldWallCover &cover, float left, float right, float bottom, float top)
{
    left -= HIDDEN_MARGIN;
    right += HIDDEN_MARGIN;
    bottom -= HIDDEN_MARGIN;
    top += HIDDEN_MARGIN;
    // A box that is wider than the whole grid is never reported hidden. Any comparison with NaN is
    // false, so a NaN edge fails this test too.
    if (!(left >= CELL_FROM[0] && right <= CELL_TO[2] && bottom >= CELL_FROM[0] && top <= CELL_TO[2]))
        return false;  // beyond the walls drawn, or not numbers
    for (int column = 0; column < 3; ++column)
        for (int row = 0; row < 3; ++row)
            if (box_reaches_room(column, row, left, right, bottom, top) && !cover.bare[column][row])
                return false;
    return true;
}

ObjectTransform *transform_pool_take(Buffer<ObjectTransform> &pool, uint32_t &taken)
{
    const uint32_t index = taken;
    // taken saturates at UINT32_MAX rather than wrapping to 0, which would hand out early entries
    // a second time.
    if (taken < UINT32_MAX)
        ++taken;
    // A pool with no data gives null for every request, yet still counts each one.
    if (!pool.data || index >= pool.capacity)
        return nullptr;
    ObjectTransform *entry = &pool.data[index];
    entry->x = entry->y = entry->z = 0.0f;
    entry->scale = 1.0f;
    entry->angleX = entry->angleY = entry->angleZ = 0.0f;
    return entry;
}

bool transform_pool_count_in(Buffer<ObjectTransform> &pool, uint32_t taken)
{
    // world_draw zeroes used at the start of the frame, so advancing by taken records exactly this
    // frame's requests.
    return pool.advance(taken);
}

const DrawCross *world_draw_cross()
{
    // This stays null until resources() has run once.
    return made_resources ? &made_resources->cross : nullptr;
}

void world_draw(MapGame *game, double t, Buffer<double> *sound_events, const MapQuery &query,
                const WorldView &view)
{
    if (!game) {
        LOG_ERROR("no game to draw.");
        return;
    }
    if (query.status != MAP_QUERY_VALID) {
        LOG_ERROR("the map is empty; nothing drawn.");
        return;
    }
    // The checks above run before resources(), so a frame that draws nothing leaves
    // world_draw_cross returning null.
    WorldDrawResources &r = resources(game);
    r.cross_pool.used = 0;
    r.object_pool.used = 0;
    uint32_t crosses_taken = 0;
    uint32_t objects_taken = 0;

    Scene scene;
    // The camera is set before any quad, because fill_quad draws straight away with the current
    // matrices.
    set_camera(game, view);

    // The quads are drawn straight away, flat and unblended whatever the last frame left.
    glDisable(GL_BLEND);
    glDisable(GL_DEPTH_TEST);
    glDisable(GL_CULL_FACE);
    glDisable(GL_TEXTURE_2D);
    draw_walls(query);

    // The cover is rebuilt every frame from the current neighbours and objects, because both move.
    add_cross_field(scene, r, game, t, view.level, world_wall_cover(game, query), crosses_taken);

    if (game->play_time_ms - game->avatar.pickup_ms <= WORLD_PICKUP_SOUND_MS)
        offer_pickup_sound(sound_events, game->avatar.pickup_ms);
    add_avatar(scene, r, game);

    add_objects(scene, r, game, t, objects_taken);
    // The minimap comes after the objects' quads, so it is painted over them; the scene is drawn
    // later still.
    draw_minimap(r, game, query);

    // The pools are counted in only after every take of the frame and before the scene reads the
    // entries.
    transform_pool_count_in(r.cross_pool, crosses_taken);
    transform_pool_count_in(r.object_pool, objects_taken);

    // Every queued shape is drawn last: the crosses, the avatar, its rings and the objects' looks.
    scene.draw();
}
