// The world's mechanics on the game record: the room map and its queries, the avatar's
// control, fixed-step motion, collisions with walls and objects, the objects' effects, the
// camera that shows one room at a time, and the laying out of objects.
#pragma once

#include "game/map_game.h"

#include <cstdint>

using WorldBox = GenericAlignedBox<float>;
using WorldVec = MapGame::vec2_t;

// One room of a map query: the block that holds it and its quadrant there.
struct MapRoomRef {
    const MapGame::block_t *block;
    int32_t quadrant;
};

enum {
    MAP_QUERY_VALID = 0,
    MAP_QUERY_EMPTY = 1,  // the map has no rooms (or the point is not a number): nothing else is valid
    MAP_QUERY_NEIGHBOURS = 9,
};

// The rooms around a point. neighbours are in the order (-1, +1), (0, +1), (+1, +1),
// (-1, 0), (0, 0), (+1, 0), (-1, -1), (0, -1), (+1, -1) relative to the room, wrapped round
// the map's edges; room_x and room_y are the room's own coordinates, wrapped into the map.
struct MapQuery {
    uint8_t status;
    MapRoomRef neighbours[MAP_QUERY_NEIGHBOURS];
    float room_x;
    float room_y;
};

// Offsets of the neighbours, in the query's order.
extern const int MAP_QUERY_OFFSETS[MAP_QUERY_NEIGHBOURS][2];

inline bool map_room_is_floor(const MapRoomRef &room)
{
    return room.block->floor[room.quadrant] != 0;
}

// Reads the rooms from the PNG image at url into map, replacing what it held: a pixel whose
// lowest 24 bits are not all zero is floor, image row r is room row height - 1 - r. False,
// with the map left empty (no blocks, sizes 0) and the reason logged, when the image cannot
// be opened or decoded or has no pixel.
bool map_load(MapGame::map_t *map, const char *url);

// Frees the blocks and empties the map.
void map_free(MapGame::map_t *map);

// The room at (x, y) of an empty map is not asked for; points beyond the edges wrap round.
bool map_is_floor(const MapGame::map_t *map, uint32_t x, uint32_t y);

// The room holding (x, y) (room (i, j) covers [i - 0.5, i + 0.5) x [j - 0.5, j + 0.5)) and its
// eight neighbours, every coordinate wrapped into the map.
MapQuery map_query(const MapGame::map_t *map, float x, float y);

// Copies the map configuration into the game and loads its map (map_load). The avatar is
// marked absent when the map stays empty.
bool world_load_map(MapGame *game);

// The box moved to p.
WorldBox box_at(const WorldBox &box, WorldVec p);
// Strictly overlapping: boxes that only touch along an edge do not overlap.
bool box_overlap(const WorldBox &a, const WorldBox &b);
// Inside or on the edge.
bool box_contains(const WorldBox &box, WorldVec p);

// How far the moving box must move to get its corners out of the wall box, corner by
// corner ((left, bottom), (right, bottom), (right, top), (left, top)), each shifted by the
// pushes found so far and pushed out along the nearer edge (along both when equally near).
WorldVec box_push_out(const WorldBox &wall, const WorldBox &moving);

// A direction uniformly round the circle, from random_next.
WorldVec random_unit_vector();

// Readies the avatar for a new game: present, at rest, its box, keys, times and modes reset,
// placed at the configuration's start cell.
void avatar_reset(MapGame *game);

// The avatar takes mode at the next avatar_control.
void avatar_request_mode(MapGame *game, AvatarMode mode);

// Queries the map at the avatar and marks it absent when the map is empty.
MapQuery world_query_avatar(MapGame *game);

// Once per frame while the challenge is not running: remembers the last arrows held,
// applies a requested mode, clears the acceleration and lets the avatar off its arrival
// portal once it has left it (tested from 100 ms after the teleport on).
void avatar_control(MapGame *game);

// Once per frame: the acceleration from the arrows and the dash's phases (only while the
// avatar is present and the challenge is not running), then the mode's drag; the result is
// divided by 3. The rules are game/avatar_motion.h.
void avatar_accelerate(MapGame *game);

// One fixed step of step_ms: the avatar moves (velocity Verlet), so does the body of every
// active agent whose carried object is still in the table (its force over its mass, the object
// moved along), and the play time advances. A body stops at walls: a move along an axis that
// would take it from a floor room into a wall room is not made and its velocity along that
// axis is lost, so it stays in the rooms it can reach on foot.
void world_step(MapGame *game);

// The object slot an agent carries when it is a valid index that is in use; -1 otherwise.
int agent_carried_slot(const MapGame *game, const agent_record *record, int slot);

// Brings the play time to frame_ms: while the challenge runs it is set; otherwise whole
// steps run, at most WORLD_MAX_STEPS per frame, the rest caught up later, and a frame
// 8 steps or more away sets it without stepping. Returns the steps run.
enum { WORLD_MAX_STEPS = 4, WORLD_JUMP_STEPS = 8 };
int world_advance(MapGame *game, double frame_ms);

// Walls (from query, taken before the motion; skipped for an empty map), then the objects
// in slot order: pickups, dash pickups while dashing, portals, blocks and chargers.
void world_collide(MapGame *game, const MapQuery &query);

// Moves the map offset by whole rooms until the avatar is on screen.
void camera_follow(MapGame *game);

// Frees every object slot.
void objects_clear(MapGame *game);

// Number of used slots of the given kind.
int objects_count(const MapGame *game, int32_t kind);

// Puts an object into the first free slot; its index, or -1 when the table is full.
int object_place(MapGame *game, int32_t kind, int32_t look, int32_t id, int32_t partner,
                 const WorldBox &box, WorldVec position);

// Lays out n pickups in columns centred on (x, y) (see the layouts in the tests); returns
// how many found a slot. n below 1 places nothing.
int place_pickups(MapGame *game, float x, float y, int n);

// A dash pickup or a charger at position; the slot index, or -1 when the table is full.
int place_dash_pickup(MapGame *game, WorldVec position);
int place_charger(MapGame *game, WorldVec position);

enum { WORLD_PORTAL_COUNT = 6 };
// Portals 0 to count - 1 of the portal table, each in the next free slot; returns how many
// were placed.
int place_portals(MapGame *game, int count);

// Slot addressing.
inline int object_index(int group, int slot)
{
    return group * OBJECT_SLOTS_PER_GROUP + slot;
}
