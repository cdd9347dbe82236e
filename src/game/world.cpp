// The world's mechanics: the room map read from an image, the avatar's control and motion,
// collisions with walls and objects, the camera, and the laying out of objects.
#include "game/world.h"

#include "game/avatar_motion.h"

#include "game/data_files.h"

#include "core/log.h"
#include "core/random.h"
#include "image/image_load_png.h"
#include "resources/url_open.h"

#include <cmath>
#include <cstdlib>
#include <cstring>
#include <initializer_list>

LOG_DEFINE_CATEGORY(MOBR_DEMOS_PUMO_WORLD);
LOG_DEFAULT_CATEGORY(MOBR_DEMOS_PUMO_WORLD);

using avatar_t = MapGame::avatar_t;

// The room itself is entry 4 at (0, 0); entries 1, 3, 5 and 7 are the rooms beside it and 0, 2, 6
// and 8 the corner rooms, with the row above (+1 in y) listed first.
const int MAP_QUERY_OFFSETS[MAP_QUERY_NEIGHBOURS][2] = {
    {-1, 1}, {0, 1}, {1, 1}, {-1, 0}, {0, 0}, {1, 0}, {-1, -1}, {0, -1}, {1, -1},
};

namespace {

const float PICKUP_HALF_SIZE = 0.017f;
const float PORTAL_HALF_SIZE = 0.025f;
const float CHARGER_HALF_SIZE = 0.025f;
const double PORTAL_SETTLE_MS = 100.0;  // an arrival portal is not left before this
// Grows the charger's box by 5% of its size on each side, so a charger of half size 0.025 (size
// 0.05) reaches 0.0025 further out on every edge.
const float CHARGER_REACH = 0.10000002f / 2;  // of the charger's size, on each side

// A portal's partner is the id of the portal it leads to; world_collide looks that id up among the
// placed objects.
struct PortalEntry {
    WorldVec position;
    int32_t id;
    int32_t partner;
};

// Portals 0, 2 and 4 at the top edge of rooms (0, 14), (0, 12), (0, 10); 1 and 3 at the bottom
// edge of (0, 12) and (0, 10); 5 at the bottom edge of (4, 1).
const PortalEntry PORTALS[WORLD_PORTAL_COUNT] = {
    {{0, 14.49f}, 0, 1}, {{0, 11.51f}, 1, 0}, {{0, 12.49f}, 2, 3},
    {{0, 9.51f}, 3, 2},  {{0, 10.49f}, 4, 5}, {{4, 0.51f}, 5, 4},
};

// Each block holds 2 x 2 rooms, so a width of 5 needs 3 block columns.
uint32_t block_columns(const MapGame::map_t *map)
{
    return (map->width + 1) / 2;
}

// Rooms map to a block and a quadrant numbered x % 2 + 2 * (y % 2). For example, room (3, 2) on a
// map 5 wide is in block 1 + 1 * 3 = 4, quadrant 1.
MapRoomRef map_room(const MapGame::map_t *map, uint32_t x, uint32_t y)
{
    const uint32_t block = x / 2 + (y / 2) * block_columns(map);
    return {&map->blocks[block], int32_t(x % 2 + 2 * (y % 2))};
}

// The box's arguments are left, right, top, bottom, so this spans -half to half on both axes.
WorldBox centred_box(float half)
{
    return WorldBox(-half, half, half, -half);
}

// The room coordinate of c along an axis of size rooms, wrapped into [0, size).
uint32_t wrap_room(double c, uint32_t size)
{
    // Adding 0.5 before the floor makes room i cover [i - 0.5, i + 0.5). For example, c = -0.7
    // with size 4 gives floor(-0.2) = -1, then fmod gives -1, which wraps to 3.
    double room = std::fmod(std::floor(c + 0.5), double(size));
    if (room < 0)
        room += size;
    return uint32_t(room);
}

bool any_key(const uint8_t keys[avatar_t::KEY_COUNT])
{
    for (int k = 0; k < avatar_t::KEY_COUNT; ++k)
        if (keys[k])
            return true;
    return false;
}

// How many times the camera's loop would shift the screen coordinate s by 2 (positive: s
// was too far right or up), computed at once so that no coordinate can keep it turning.
double rooms_to_shift(double s)
{
    // For example, with s = 3.2 the loop would go 3.2 -> 1.2 -> -0.8, which is 2 shifts; here
    // floor(4.2 / 2) = 2 is found at once.
    double shift = 0;
    if (s >= 1) {
        shift = std::floor((s + 1) / 2);
        s -= 2 * shift;
    }
    if (s <= -1)
        shift -= std::floor((1 - s) / 2);
    return shift;
}

// A screen shift of 2 is 2 / view_scale in world units, so offset moves by shift * 2 / view_scale
// and the screen coordinate drops by 2 per shift.
void camera_axis(float position, float &offset, float view_scale)
{
    const float screen = (position - offset) * view_scale;
    // A non-finite coordinate would make the shift, and with it the offset, non-finite for good.
    if (!std::isfinite(screen)) {
        LOG_WARNING("avatar off every room (screen coordinate %g), camera left where it is", double(screen));
        return;
    }
    const double shift = rooms_to_shift(screen);
    if (shift != 0)
        offset += float(shift * 2 / view_scale);
}

}  // namespace

MapGame::~MapGame()
{
    map_free(&map);
}

// The pointer and sizes are reset so that a second call, or a later map_load, finds an empty map
// and frees nothing again.
void map_free(MapGame::map_t *map)
{
    free(map->blocks);
    map->blocks = nullptr;
    map->width = 0;
    map->height = 0;
    map->block_count = 0;
}

bool map_load(MapGame::map_t *map, const char *url)
{
    // Emptying the map first means every failing return below leaves it empty.
    map_free(map);
    Stream *stream = url_open(url, "rb");
    if (!stream) {
        LOG_ERROR("couldn't open the map '%s'", url ? url : "(null)");
        return false;
    }
    PixelImage *image = image_load_png(nullptr, stream);
    // The stream is closed and retired whether or not the decode succeeded.
    stream->close(stream);
    object_retire(stream);
    if (!image) {
        LOG_ERROR("couldn't decode the map '%s'", url);
        return false;
    }
    bool loaded = false;
    if (image->width < 1 || image->height < 1 || !image->pixels) {
        LOG_ERROR("the map '%s' has no rooms (%d x %d)", url, image->width, image->height);
    } else {
        map->width = uint32_t(image->width);
        map->height = uint32_t(image->height);
        // One spare block past the grid, as the record has always had.
        map->block_count = block_columns(map) * ((map->height + 1) / 2) + 1;
        // calloc zeroes the blocks, so a quadrant past an odd width or height stays non-floor. For
        // a width of 5, quadrant 1 of the last block column is never written.
        map->blocks = static_cast<MapGame::block_t *>(calloc(map->block_count, sizeof(MapGame::block_t)));
        if (!map->blocks) {
            LOG_ERROR("no memory for the %u x %u rooms of '%s'", map->width, map->height, url);
            map_free(map);
        } else {
            for (uint32_t r = 0; r < map->height; ++r) {
                // stride counts uint32_t pixels, because the arithmetic is on a uint32_t pointer.
                const uint32_t *row = image->pixels + size_t(r) * size_t(image->stride);
                for (uint32_t u = 0; u < map->width; ++u) {
                    const MapRoomRef room = map_room(map, u, map->height - 1 - r);
                    // MapRoomRef holds a const block pointer, hence the cast. The top 8 bits of
                    // the pixel play no part in the test.
                    const_cast<MapGame::block_t *>(room.block)->floor[room.quadrant] = (row[u] & 0xFFFFFFu) != 0;
                }
            }
            loaded = true;
        }
    }
    pixel_image_free(image);
    object_retire(image);
    return loaded;
}

// Out-of-range coordinates wrap by modulo, and an unloaded map reads as all wall.
bool map_is_floor(const MapGame::map_t *map, uint32_t x, uint32_t y)
{
    if (!map->blocks || map->width < 1 || map->height < 1)
        return false;
    return map_room_is_floor(map_room(map, x % map->width, y % map->height));
}

MapQuery map_query(const MapGame::map_t *map, float x, float y)
{
    MapQuery query = {};
    query.status = MAP_QUERY_EMPTY;
    if (!map || !map->blocks || map->width < 1 || map->height < 1)
        return query;
    // Non-finite input is turned away before wrap_room, whose fmod and conversion to uint32_t
    // cannot give a room for it.
    if (!std::isfinite(x) || !std::isfinite(y)) {
        LOG_WARNING("no room at (%g, %g)", double(x), double(y));
        return query;
    }
    const uint32_t i = wrap_room(x, map->width);
    const uint32_t j = wrap_room(y, map->height);
    for (int n = 0; n < MAP_QUERY_NEIGHBOURS; ++n) {
        // Adding the size before the offset keeps the value non-negative. For example, i = 0 with
        // width 4 gives (0 + 4 - 1) % 4 = 3.
        const int64_t nx = (int64_t(i) + map->width + MAP_QUERY_OFFSETS[n][0]) % map->width;
        const int64_t ny = (int64_t(j) + map->height + MAP_QUERY_OFFSETS[n][1]) % map->height;
        query.neighbours[n] = map_room(map, uint32_t(nx), uint32_t(ny));
    }
    query.room_x = float(i);
    query.room_y = float(j);
    query.status = MAP_QUERY_VALID;
    return query;
}

bool world_load_map(MapGame *game)
{
    // The configured url is resolved through game_data_file. A failed load leaves the avatar
    // absent until avatar_reset sets present again.
    const bool loaded = map_load(&game->map, game_data_file(game->config.map_url).c_str());
    if (!loaded)
        game->avatar.present = 0;
    return loaded;
}

WorldBox box_at(const WorldBox &box, WorldVec p)
{
    return WorldBox(box.left + p.x, box.right + p.x, box.top + p.y, box.bottom + p.y);
}

bool box_overlap(const WorldBox &a, const WorldBox &b)
{
    return a.top > b.bottom && b.top > a.bottom && a.right > b.left && b.right > a.left;
}

bool box_contains(const WorldBox &box, WorldVec p)
{
    return box.left <= p.x && p.x <= box.right && box.bottom <= p.y && p.y <= box.top;
}

// Each corner is tested after the pushes found so far, so a corner that an earlier push already
// moved out of the wall adds nothing.
WorldVec box_push_out(const WorldBox &wall, const WorldBox &moving)
{
    const WorldVec corners[4] = {
        {moving.left, moving.bottom}, {moving.right, moving.bottom},
        {moving.right, moving.top},   {moving.left, moving.top},
    };
    WorldVec push = {0, 0};
    for (const WorldVec &corner : corners) {
        const WorldVec c = {corner.x + push.x, corner.y + push.y};
        if (!box_contains(wall, c))
            continue;
        // dx and dy point toward the nearer edge. For example, with a wall of [0, 1] x [0, 1] and
        // a corner at (0.9, 0.5), dx = 0.1 and dy = 0.5 (a tie goes to the top), so the corner is
        // pushed 0.1 along x.
        const float dx = c.x - wall.left >= wall.right - c.x ? wall.right - c.x : wall.left - c.x;
        const float dy = c.y - wall.bottom >= wall.top - c.y ? wall.top - c.y : wall.bottom - c.y;
        if (dx * dx < dy * dy) {
            push.x += dx;
        } else if (dx * dx > dy * dy) {
            push.y += dy;
        } else {
            push.x += dx;
            push.y += dy;
        }
    }
    return push;
}

WorldVec random_unit_vector()
{
    for (;;) {
        // The factor maps draws of up to 4294967295 onto [0, 1], and then onto [-1, 1].
        const double u = random_next() * (1 / 4294967295.0) * 2 - 1;
        const double v = random_next() * (1 / 4294967295.0) * 2 - 1;
        const double q = u * u + v * v;
        // Only points inside the disc are kept, and the origin is rejected so that q is never 0.
        // Squaring (u, v) as a complex number doubles its angle, which stays uniform, and dividing
        // by q gives it unit length.
        if (q > 0 && q <= 1)
            return {float((u * u - v * v) / q), float(2 * u * v / q)};
    }
}

void avatar_reset(MapGame *game)
{
    avatar_t &a = game->avatar;
    a.present = 1;
    a.acceleration = {0, 0};
    // A new game starts at rest, whatever the last one left moving.
    a.velocity = {0, 0};
    a.previous_acceleration = {0, 0};
    // The avatar's box is 0.04 wide and 0.045 tall, centred on its position.
    a.box = WorldBox(-0.02f, 0.02f, 0.0225f, -0.0225f);
    memset(a.keys, 0, sizeof a.keys);
    memset(a.last_keys, 0, sizeof a.last_keys);
    // These times are set far in the past, so any "time since" test reads as long ago.
    a.pickup_ms = -1e20;
    a.teleport_ms = -1e20;
    a.charger_touch_ms = -1e20;
    a.teleported = 0;
    a.may_charge = 0;
    a.mode = AVATAR_WALK;
    // Clearing the flag drops any mode request left from the last game.
    a.mode_change = 0;
    a.position = {float(game->config.start_x), float(game->config.start_y)};
}

void avatar_request_mode(MapGame *game, AvatarMode mode)
{
    game->avatar.requested_mode = mode;
    game->avatar.mode_change = 1;
}

MapQuery world_query_avatar(MapGame *game)
{
    // The query fails on an empty map or a non-finite position, and the avatar is then marked
    // absent.
    const MapQuery query = map_query(&game->map, game->avatar.position.x, game->avatar.position.y);
    if (query.status != MAP_QUERY_VALID)
        game->avatar.present = 0;
    return query;
}

void avatar_control(MapGame *game)
{
    avatar_t &a = game->avatar;
    // last_keys changes only while some key is held, so letting go of every key keeps the last
    // direction for dash_acceleration.
    if (any_key(a.keys) && memcmp(a.keys, a.last_keys, sizeof a.keys) != 0)
        memcpy(a.last_keys, a.keys, sizeof a.keys);
    if (a.mode_change) {
        a.mode_change = 0;
        a.mode = a.requested_mode;
        // avatar_accelerate measures the dash's phase from this time.
        a.mode_changed_ms = game->play_time_ms;
    }
    a.acceleration = {0, 0};
    // While teleported is set, world_collide ignores portals. The flag is cleared only once the
    // avatar's box no longer both contains the arrival portal's centre and overlaps its box. For
    // example, after a teleport at 1000 ms this is first tested at 1100 ms.
    if (a.teleported && game->play_time_ms - a.teleport_ms >= PORTAL_SETTLE_MS) {
        const WorldBox here = box_at(a.box, a.position);
        bool on_arrival = false;
        for (const MapGame::object_group_t &group : game->objects) {
            for (int k = 0; k < OBJECT_SLOTS_PER_GROUP; ++k) {
                if (group.used[k] && group.id[k] == a.arrival_portal && box_contains(here, group.position[k]) &&
                    box_overlap(box_at(group.box[k], group.position[k]), here))
                    on_arrival = true;
            }
        }
        a.teleported = on_arrival;
    }
}

void avatar_accelerate(MapGame *game)
{
    namespace motion = avatar_motion;
    avatar_t &a = game->avatar;
    const double s = motion::unit_acceleration(game->speed_unit);
    // When the avatar is absent or the challenge runs, the acceleration starts from the value
    // avatar_control cleared.
    WorldVec acc = a.acceleration;
    if (a.present && !game->challenge_active) {
        acc = motion::keys_vector<WorldVec>(a.keys, float(s));
        if (a.mode == AVATAR_DASH) {
            const double t = game->play_time_ms - a.mode_changed_ms;
            if (motion::dash_phase(t) == motion::DASH_PHASE_OVER)
                avatar_request_mode(game, AVATAR_WALK);
            else
                acc = motion::dash_acceleration(t, acc, a.keys, a.last_keys, a.velocity, s);
        }
    }
    // Drag applies only to a moving avatar that is walking.
    if (a.mode == AVATAR_WALK && !game->challenge_active && (a.velocity.x != 0 || a.velocity.y != 0)) {
        const WorldVec drag = motion::drag(a.velocity);
        acc.x += drag.x;
        acc.y += drag.y;
    }
    // Charging replaces every other acceleration with the drag of the current velocity, then stops
    // the avatar dead.
    if (a.mode == AVATAR_CHARGE) {
        acc = motion::drag(a.velocity);
        a.velocity = {0, 0};
    }
    a.acceleration = motion::applied(acc);
}

int agent_carried_slot(const MapGame *game, const agent_record *record, int slot)
{
    const int32_t index = record->carried[slot];
    // The range check comes before the division, so a bad index never addresses a group outside
    // the table.
    if (index < 0 || index >= OBJECT_SLOT_COUNT)
        return -1;
    return game->objects[index / OBJECT_SLOTS_PER_GROUP].used[index % OBJECT_SLOTS_PER_GROUP] ? index : -1;
}

namespace {

bool point_on_floor(const MapGame::map_t *map, float x, float y)
{
    return map_is_floor(map, wrap_room(x, map->width), wrap_room(y, map->height));
}

// An agent's body has no box to push out of a wall the way the avatar has, and a flee step
// can aim rooms away: without this stop it would fly through the walls with its pickup, to
// where the avatar can never follow. Each axis is tried in turn from where the body is.
void stop_at_walls(const MapGame::map_t *map, WorldVec from, MapGame::agent_body_t &body)
{
    // A body that starts off the floor, or on an empty map, is not held back at all.
    if (!map->blocks || map->width < 1 || map->height < 1 || !point_on_floor(map, from.x, from.y))
        return;
    // x is tried first at the old y, then y at the new x. A diagonal step into a corner wall can
    // therefore keep one of its axes.
    if (!point_on_floor(map, body.position.x, from.y)) {
        body.position.x = from.x;
        body.velocity.x = 0;
    }
    if (!point_on_floor(map, body.position.x, body.position.y)) {
        body.position.y = from.y;
        body.velocity.y = 0;
    }
}

bool finite_body(const MapGame::agent_body_t &body)
{
    for (const WorldVec &v : {body.position, body.velocity, body.previous_acceleration})
        if (!std::isfinite(v.x) || !std::isfinite(v.y))
            return false;
    return true;
}

// Each body moves by velocity Verlet: the position uses the old velocity and the previous
// acceleration, and the velocity uses the mean of the previous and the new acceleration. The body
// starts each step from the carried object's position, so moving the object elsewhere moves the
// body with it.
void step_bodies(MapGame *game, float dt)
{
    for (agent_record &record : game->agents) {
        for (int i = 0; i < AGENT_SLOTS; ++i) {
            if (!record.active[i])
                continue;
            const int carried = agent_carried_slot(game, &record, i);
            if (carried < 0)
                continue;
            MapGame::object_group_t &group = game->objects[carried / OBJECT_SLOTS_PER_GROUP];
            WorldVec &object = group.position[carried % OBJECT_SLOTS_PER_GROUP];
            MapGame::agent_body_t &body = record.body[i];
            const WorldVec acceleration = {record.force[i].x / record.mass[i], record.force[i].y / record.mass[i]};
            const WorldVec from = object;
            body.position = object;
            body.position.x += dt * (body.velocity.x + dt / 2 * body.previous_acceleration.x);
            body.position.y += dt * (body.velocity.y + dt / 2 * body.previous_acceleration.y);
            body.velocity.x += dt / 2 * (body.previous_acceleration.x + acceleration.x);
            body.velocity.y += dt / 2 * (body.previous_acceleration.y + acceleration.y);
            body.previous_acceleration = acceleration;
            if (!finite_body(body)) {
                // A broken force (a mass of 0, say) must not carry the object off every room.
                LOG_WARNING("agent %d stopped at (%g, %g): its step gave no number", i, double(from.x), double(from.y));
                // The body is put back where the object was, at rest, with no acceleration carried
                // over.
                body = {from, {0, 0}, {0, 0}};
            }
            stop_at_walls(&game->map, from, body);
            // The object follows the body, after the walls have had their say.
            object = body.position;
        }
    }
}

}  // namespace

void world_step(MapGame *game)
{
    avatar_t &a = game->avatar;
    // dt is in milliseconds, the unit in which avatar_motion and the agents' forces must be
    // scaled.
    const float dt = float(game->step_ms);
    avatar_motion::step(a.position, a.velocity, a.previous_acceleration, a.acceleration, dt);
    step_bodies(game, dt);
    game->play_time_ms += game->step_ms;
}

int world_advance(MapGame *game, double frame_ms)
{
    if (game->challenge_active) {
        game->play_time_ms = frame_ms;
        return 0;
    }
    const double dt = game->step_ms;
    // Also catches a step of zero or less, which could never reach the frame time.
    if (!(std::fabs(frame_ms - game->play_time_ms) < WORLD_JUMP_STEPS * dt)) {
        game->play_time_ms = frame_ms;
        return 0;
    }
    int steps = 0;
    // Continuing the example, a frame at 1100 runs 4 steps to 1064 and stops at WORLD_MAX_STEPS;
    // the remaining 36 ms are stepped on later frames.
    while (steps < WORLD_MAX_STEPS && game->play_time_ms + dt <= frame_ms) {
        world_step(game);
        ++steps;
    }
    return steps;
}

namespace {

// This is the unit square of neighbour n around the origin. The avatar's box is compared with it
// after subtracting map_offset.
WorldBox wall_square(int n)
{
    const float dx = float(MAP_QUERY_OFFSETS[n][0]);
    const float dy = float(MAP_QUERY_OFFSETS[n][1]);
    return WorldBox(dx - 0.5f, dx + 0.5f, dy + 0.5f, dy - 0.5f);
}

bool overlaps_a_wall(const MapQuery &query, const WorldBox &box)
{
    for (int n = 0; n < MAP_QUERY_NEIGHBOURS; ++n)
        if (!map_room_is_floor(query.neighbours[n]) && box_overlap(wall_square(n), box))
            return true;
    return false;
}

// The move that takes a box still in a wall out of every wall: against a wall beside the room
// (query order 1, 3, 5, 7) the box is held within the room's edge; a lone corner wall then
// pushes it out along the axis it reaches less far into.
WorldVec settle_out_of_walls(const MapQuery &query, WorldBox box)
{
    const WorldBox start = box;
    // Each shift moves the box itself, so later tests see the box where the earlier shifts left
    // it.
    auto shift = [&box](float dx, float dy) { box = box_at(box, {dx, dy}); };
    if (!map_room_is_floor(query.neighbours[3]) && box.left < -0.5f)
        shift(-0.5f - box.left, 0);
    if (!map_room_is_floor(query.neighbours[5]) && box.right > 0.5f)
        shift(0.5f - box.right, 0);
    if (!map_room_is_floor(query.neighbours[1]) && box.top > 0.5f)
        shift(0, 0.5f - box.top);
    if (!map_room_is_floor(query.neighbours[7]) && box.bottom < -0.5f)
        shift(0, -0.5f - box.bottom);
    for (int n : {0, 2, 6, 8}) {
        const WorldBox wall = wall_square(n);
        if (map_room_is_floor(query.neighbours[n]) || !box_overlap(wall, box))
            continue;
        // The signed depth runs from the box's edge that faces the wall to the wall's far side.
        // For example, for n = 2 (wall [0.5, 1.5] x [0.5, 1.5]), a box with right 0.55 and top 0.6
        // gives into_x 0.05 and into_y 0.1, so it moves -0.05 in x.
        const float into_x = MAP_QUERY_OFFSETS[n][0] > 0 ? box.right - wall.left : box.left - wall.right;
        const float into_y = MAP_QUERY_OFFSETS[n][1] > 0 ? box.top - wall.bottom : box.bottom - wall.top;
        if (into_x * into_x <= into_y * into_y)
            shift(-into_x, 0);
        else
            shift(0, -into_y);
    }
    // The result is the total move, found by comparing the settled box with where it started.
    return {box.left - start.left, box.bottom - start.bottom};
}

void collide_walls(MapGame *game, const MapQuery &query, const WorldBox &start)
{
    if (query.status != MAP_QUERY_VALID)
        return;
    avatar_t &a = game->avatar;
    const WorldBox on_screen = box_at(start, {-game->map_offset.x, -game->map_offset.y});
    WorldVec pushed = {0, 0};
    // Each push is worked out from the same unmoved box, not from the box after the earlier
    // pushes.
    for (int n = 0; n < MAP_QUERY_NEIGHBOURS; ++n) {
        if (map_room_is_floor(query.neighbours[n]) || !box_overlap(wall_square(n), on_screen))
            continue;
        const WorldVec push = box_push_out(wall_square(n), on_screen);
        a.position.x += push.x;
        a.position.y += push.y;
        pushed.x += push.x;
        pushed.y += push.y;
    }
    // Pushes from the same starting box can cancel, or trade a box between two walls: a box
    // whose edge lies exactly on the line between two walls at a corner is pushed one way by
    // one and back by the other, and along that edge by neither, so it would stay in a wall.
    const WorldBox box = box_at(on_screen, pushed);
    if (overlaps_a_wall(query, box)) {
        const WorldVec settle = settle_out_of_walls(query, box);
        a.position.x += settle.x;
        a.position.y += settle.y;
    }
}

// The last used slot, in slot order, whose id is id; -1 when there is none.
int find_last_with_id(const MapGame *game, int32_t id)
{
    int found = -1;
    for (int g = 0; g < OBJECT_GROUP_COUNT; ++g)
        for (int k = 0; k < OBJECT_SLOTS_PER_GROUP; ++k)
            if (game->objects[g].used[k] && game->objects[g].id[k] == id)
                found = object_index(g, k);
    return found;
}

void touch_charger(MapGame *game, const WorldBox &charger, const WorldBox &start)
{
    const float grow_x = CHARGER_REACH * (charger.right - charger.left);
    const float grow_y = CHARGER_REACH * (charger.top - charger.bottom);
    const WorldBox reach(charger.left - grow_x, charger.right + grow_x, charger.top + grow_y, charger.bottom - grow_y);
    if (!box_overlap(reach, start))
        return;
    avatar_t &a = game->avatar;
    // The glow gets a per-millisecond factor of target^(1 / duration): 0.01^(1/1000), about
    // 0.9954, so after 1000 ms it has reached 0.01.
    a.charger_touch_ms = game->play_time_ms;
    a.glow.duration_ms = 1000;
    a.glow.target = double(0.01f);
    const float factor = std::exp(std::log(float(a.glow.target)) / float(a.glow.duration_ms));
    a.glow.factor = factor;
    if (factor > 0)
        a.glow.log_factor = std::log(factor);
    a.may_charge = 1;
}

}  // namespace

void world_collide(MapGame *game, const MapQuery &query)
{
    avatar_t &a = game->avatar;
    // Every object below is tested against this box from before the walls' pushes, not the pushed
    // one.
    const WorldBox start = box_at(a.box, a.position);
    collide_walls(game, query, start);

    WorldBox pushed = start;  // follows the pushes of blocks and chargers
    for (int g = 0; g < OBJECT_GROUP_COUNT; ++g) {
        MapGame::object_group_t &group = game->objects[g];
        for (int k = 0; k < OBJECT_SLOTS_PER_GROUP; ++k) {
            if (!group.used[k])
                continue;
            const WorldVec where = group.position[k];
            const WorldBox box = box_at(group.box[k], where);
            switch (group.kind[k]) {
            case OBJECT_DASH_PICKUP:
                if (a.mode != AVATAR_DASH)
                    break;
                [[fallthrough]];
            case OBJECT_PICKUP:
                // A pickup is taken when its centre lies within the avatar's box, and its slot is
                // freed at once.
                if (box_contains(start, where)) {
                    a.pickup_ms = game->play_time_ms;
                    group.used[k] = 0;
                }
                break;
            case OBJECT_PORTAL:
                if (!a.teleported && box_overlap(box, start) && box_contains(start, where)) {
                    const int arrival = find_last_with_id(game, group.partner[k]);
                    // A portal whose partner is not laid out leads nowhere.
                    if (arrival < 0)
                        break;
                    const int ag = arrival / OBJECT_SLOTS_PER_GROUP;
                    const int ak = arrival % OBJECT_SLOTS_PER_GROUP;
                    // The avatar lands on the partner portal's centre. Setting teleported keeps it
                    // from being sent straight back from there.
                    a.position = game->objects[ag].position[ak];
                    a.teleported = 1;
                    a.arrival_portal = group.partner[k];
                    a.teleport_ms = game->play_time_ms;
                }
                break;
            case OBJECT_BLOCK:
            case OBJECT_CHARGER:
                if (box_overlap(box, start)) {
                    // Pushes from blocks and chargers build on one another through pushed, unlike
                    // the wall pushes, and each one stops the avatar.
                    const WorldVec d = box_push_out(box, pushed);
                    pushed = box_at(pushed, d);
                    a.position.x += d.x;
                    a.position.y += d.y;
                    a.velocity = {0, 0};
                }
                // Touching is tested against the charger's grown reach whether or not the avatar
                // was pushed.
                if (group.kind[k] == OBJECT_CHARGER)
                    touch_charger(game, box, start);
                break;
            default:
                break;
            }
        }
    }
}

void camera_follow(MapGame *game)
{
    camera_axis(game->avatar.position.x, game->map_offset.x, game->view_scale);
    camera_axis(game->avatar.position.y, game->map_offset.y, game->view_scale);
}

void objects_clear(MapGame *game)
{
    // Only the used flags are cleared. object_place rewrites the other fields when it reuses a
    // slot.
    for (MapGame::object_group_t &group : game->objects)
        memset(group.used, 0, sizeof group.used);
}

int objects_count(const MapGame *game, int32_t kind)
{
    int count = 0;
    for (const MapGame::object_group_t &group : game->objects)
        for (int k = 0; k < OBJECT_SLOTS_PER_GROUP; ++k)
            if (group.used[k] && group.kind[k] == kind)
                ++count;
    return count;
}

// Slots are searched group by group, so the lowest free index is taken.
int object_place(MapGame *game, int32_t kind, int32_t look, int32_t id, int32_t partner,
                 const WorldBox &box, WorldVec position)
{
    for (int g = 0; g < OBJECT_GROUP_COUNT; ++g) {
        MapGame::object_group_t &group = game->objects[g];
        for (int k = 0; k < OBJECT_SLOTS_PER_GROUP; ++k) {
            if (group.used[k])
                continue;
            group.used[k] = 1;
            group.kind[k] = kind;
            group.look[k] = look;
            group.id[k] = id;
            group.partner[k] = partner;
            group.box[k] = box;
            group.position[k] = position;
            return object_index(g, k);
        }
    }
    return -1;
}

int place_pickups(MapGame *game, float x, float y, int n)
{
    if (n < 1)
        return 0;
    const double u = game->size_unit;
    // The spacing is 2 * 4u + 2.5u, about 10.5 size units, with each part rounded to float as its
    // own step.
    const double e = double(float(4 * u)) * 2 + double(float(2.5 * u));
    // h is the number of rows and w the number of columns. For example, n = 9 gives 3 x 3 centred
    // on (x, y), and n = 2 gives one column of 2.
    const int h = n > 2 ? int(std::floor(std::sqrt(double(n)))) : n;
    const int w = n / h;
    const double first_x = x - e * (w - 1) / 2;
    const double first_y = y - e * (h - 1) / 2;
    for (int i = 0; i < n; ++i) {
        // Pickups fill a column of h before moving to the next: pickup i goes in column i / h, row
        // i % h.
        const WorldVec at = {float(first_x + e * (i / h)), float(first_y + e * (i % h))};
        if (object_place(game, OBJECT_PICKUP, 2, 0, 0, centred_box(PICKUP_HALF_SIZE), at) < 0) {
            LOG_WARNING("no free slot left: %d of %d pickups placed", i, n);
            return i;
        }
    }
    return n;
}

int place_dash_pickup(MapGame *game, WorldVec position)
{
    return object_place(game, OBJECT_DASH_PICKUP, 3, 1, 0, centred_box(PICKUP_HALF_SIZE), position);
}

int place_charger(MapGame *game, WorldVec position)
{
    return object_place(game, OBJECT_CHARGER, 4, 3, 0, centred_box(CHARGER_HALF_SIZE), position);
}

int place_portals(MapGame *game, int count)
{
    // Portals are placed in table order, so a count of 5 places portal 4 without its partner 5,
    // and portal 4 then leads nowhere.
    if (count > WORLD_PORTAL_COUNT)
        count = WORLD_PORTAL_COUNT;
    for (int i = 0; i < count; ++i) {
        const PortalEntry &portal = PORTALS[i];
        if (object_place(game, OBJECT_PORTAL, 1, portal.id, portal.partner, centred_box(PORTAL_HALF_SIZE),
                         portal.position) < 0)
            return i;
    }
    // A negative count runs no loop and reports 0.
    return count < 0 ? 0 : count;
}
