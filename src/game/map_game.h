// The game record and its avatar, with the avatar's head shape and its placing transform.
// The record is completed by the game: here are the avatar and the view fields they read.
#pragma once

#include "core/transform.h"
#include "visuals/containers.h"
#include "visuals/mesh.h"
#include "visuals/primitives.h"

#include <cstdint>

struct MapGame {
    // World units (or world units per millisecond, and per millisecond squared).
    struct vec2_t {
        float x;
        float y;
    };

    struct avatar_t {
        // Indices into keys and last_keys.
        enum { KEY_LEFT = 0, KEY_RIGHT = 1, KEY_UP = 2, KEY_DOWN = 3, KEY_COUNT = 4 };

        // The charger glow: level(t) = factor^t, fading to target over duration_ms.
        struct glow_t {
            double factor;       // per millisecond
            double log_factor;   // ln(factor), 0 while factor is not positive
            double target;
            double duration_ms;
        };

        // The avatar's head: a triangle pointing along +x, the avatar's box wide and high on
        // screen, in its own vertex colours rather than the material's.
        class Head : public Promise<visuals::Mesh> {
        public:
            Head(avatar_t *avatar = nullptr, MapGame *game = nullptr) : avatar(avatar), game(game) {}
            void fulfil(visuals::Mesh &mesh) override;

            avatar_t *avatar;
            MapGame *game;
        };

        // Turns the avatar to the heading of its last arrows, then moves it to its place on
        // screen relative to the room shown.
        class Transform : public Promise<visuals::Transform> {
        public:
            Transform(avatar_t *avatar = nullptr, MapGame *game = nullptr) : avatar(avatar), game(game) {}
            // Writes t's matrix and apply slot; its header is left as the caller made it.
            void fulfil(visuals::Transform &t) override;

            avatar_t *avatar;
            MapGame *game;
        };

        uint8_t present = 0;  // 0 while the map is empty
        vec2_t position = {0, 0};
        vec2_t velocity = {0, 0};
        vec2_t previous_acceleration = {0, 0};
        vec2_t acceleration = {0, 0};
        GenericAlignedBox<float> box{-0.02f, 0.02f, 0.0225f, -0.0225f};
        double pickup_ms = -1e20;  // play time of the last collection; long ago after a reset
        double teleport_ms = -1e20;
        int32_t arrival_portal = 0;  // id of the portal last arrived at
        uint8_t teleported = 0;      // still standing on the arrival portal
        double charger_touch_ms = -1e20;
        glow_t glow = {0, 0, double(0.01f), double(1e20f)};
        uint8_t may_charge = 0;
        int32_t mode = 0;  // 0 normal, 1 dash, 2 charge
        int32_t requested_mode = 0;
        uint8_t mode_change = 0;
        double mode_changed_ms = 0;
        uint8_t keys[KEY_COUNT] = {};       // arrows held
        uint8_t last_keys[KEY_COUNT] = {};  // the last non-empty combination held
    };

    MapGame() = default;
    MapGame(const MapGame &) = delete;
    MapGame &operator=(const MapGame &) = delete;

    avatar_t avatar;
    avatar_t::Transform avatar_transform{&avatar, this};
    avatar_t::Head avatar_head{&avatar, this};
    vec2_t map_offset = {0, 0};  // centre of the room shown, in world units
    float view_scale = 2.0f;     // screen units per world unit
};

// The avatar's heading in radians for the arrow flags (indexed by avatar_t::KEY_*): the first
// of right (0), up (pi/2), left (pi), down (3 pi/2) that is held, turned a quarter of the way
// (pi/4) towards the next direction round when that is held too, and back towards the previous
// one when that is held. With no arrow the heading is 2 pi, facing right.
double avatar_heading(const uint8_t keys[MapGame::avatar_t::KEY_COUNT]);
