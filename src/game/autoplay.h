// The game playing itself: before every frame it reads the game record and queues the presses
// and releases a player would make into the game's input queue, as the autoplayer's.
#pragma once

#include "game/map_game.h"
#include "host/demo.h"

#include <cstdint>
#include <vector>

// Makes the autoplayer act before every frame of the demo's loops (one of the demo's
// before-frame hooks). Installing twice changes nothing.
void autoplay_install(Demo *demo);

// Decides at game time now_ms which keys are held, and queues the presses and releases that
// change, stamped now_ms.
void autoplay_step(double now_ms);

// Takes the autoplayer out of the loops, releasing every key it holds.
void autoplay_uninstall();

// Where the autoplayer's presses and releases go instead of the game's input queue: a stand-in
// hand, such as a test's virtual gamepad. Null (the default): the queue.
void autoplay_set_hands(void (*press)(int input, bool down));

// A room of the map by its coordinates, wrapped into the map.
struct AutoplayRoom {
    int32_t x;
    int32_t y;
};

inline bool operator==(AutoplayRoom a, AutoplayRoom b)
{
    return a.x == b.x && a.y == b.y;
}

// One move between rooms: across the shared edge (portal -1) or through the portal in
// object slot `portal`.
struct AutoplayLink {
    AutoplayRoom from;
    AutoplayRoom to;
    int32_t portal;
};

// The fewest moves from `from` to `to` over floor rooms (four neighbours, wrapping round the
// map's edges) and the portal links given, never taking a link listed in `blocked`. False,
// with route empty, when there is no way; an empty route with true means from == to.
bool autoplay_route(const MapGame::map_t *map, AutoplayRoom from, AutoplayRoom to,
                    const std::vector<AutoplayLink> &portals, const std::vector<AutoplayLink> &blocked,
                    std::vector<AutoplayLink> *route);

// The hand that taps the challenge: a press about every 1000 / 12 ms, held briefly, but never
// so soon that the game's reading passes AUTOPLAY_TAP_READING_LIMIT taps a second. The game
// reads three taps over the time from the frame before the first of them (its taps are
// timed by the frame before) to the frame after the last.
struct AutoplayTapper {
    double last_press_ms = 0;
    double last_press_frame_ms = 0;    // the step before it, how long before
    double press_before_ms = 0;        // the press before the last one
    double press_before_frame_ms = 0;
    double next_due_ms = 0;
    double previous_step_ms = 0;
    int presses = 0;
    int steps = 0;
    bool down = false;

    // Whether the key is down at step time now_ms; steps come in time order.
    bool step(double now_ms);
};

constexpr double AUTOPLAY_TAP_PERIOD_MS = 1000.0 / 12;
constexpr double AUTOPLAY_TAP_HOLD_MS = 30;
constexpr double AUTOPLAY_TAP_READING_LIMIT = 15;
