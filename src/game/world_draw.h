// The drawing of one playing frame of the world: camera, wall bands, the field of crosses,
// the avatar with its rings, the objects by look and the minimap, through one scene.
#pragma once

#include "game/world.h"
#include "core/buffer.h"
#include "visuals/primitives.h"

#include <cstdint>

// What the frame needs to know of the level being played.
struct WorldView {
    int32_t level = 0;           // 0: flat 4:3 view; from 1 on the camera zooms in at each start
    double level_start_ms = 0;   // play time at which the level began
};

enum : uint32_t {
    WORLD_CROSS_POOL_CAPACITY = 1089,
    WORLD_OBJECT_POOL_CAPACITY = 512,
    WORLD_CROSS_COLUMNS = 13,  // and as many rows
};

// How long after a pickup its time is offered to the audio side, every frame.
constexpr double WORLD_PICKUP_SOUND_MS = 300.0;
// How far the cross length and thickness move towards their level's values per frame.
constexpr float WORLD_CROSS_STEP = 0.0011111111f;

// Draws the frame for t, the time since the playing state began, from the map query taken at
// the avatar. While the last pickup lies at most WORLD_PICKUP_SOUND_MS of play time back its
// time is appended to sound_events (a full buffer prints the overflow line and keeps what it
// holds). Nothing is drawn for a null game or a query of an empty map. The drawing resources
// are made by the first call and live until the process ends.
void world_draw(MapGame *game, double t, Buffer<double> *sound_events, const MapQuery &query,
                const WorldView &view);

// The frame's transforms come from fixed pools emptied at the start of each frame. The entry
// at `taken` is reset (at the origin, scale 1, not turned) and handed out, or null once the
// pool is full; `taken` counts every request either way.
ObjectTransform *transform_pool_take(Buffer<ObjectTransform> &pool, uint32_t &taken);
// Counts the frame's requests into the pool: false, with the overflow line, when they did not
// all fit (the entries that did not fit were never handed out).
bool transform_pool_count_in(Buffer<ObjectTransform> &pool, uint32_t taken);

// The 3 x 3 rooms around the view as the frame draws them (column 0 on the left, row 0 at
// the bottom, the view's own room in the middle): bare walls are the wall rooms drawn white
// that no object and no part of the minimap may reach.
struct WorldWallCover {
    bool bare[3][3];  // [column][row]
};
WorldWallCover world_wall_cover(const MapGame *game, const MapQuery &query);

// True when the box, in screen units and widened by a margin, lies wholly in bare walls. A
// cross there, drawn additively over full white, would change no pixel, so the field leaves
// it out.
bool world_hidden_by_walls(const WorldWallCover &cover, float left, float right, float bottom, float top);

// The cross of the field as the last frame left it; null before the first frame.
const DrawCross *world_draw_cross();
