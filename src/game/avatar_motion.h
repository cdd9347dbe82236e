// The avatar's rules of movement, written once: the walk, the dash's phases, the drag and the
// physics step. The world moves the avatar by them in floats; the autoplayer foresees a dash by
// the same rules in doubles. Each function is a template over the vector type for that reason.
#pragma once

#include "game/map_game.h"

namespace avatar_motion {

using Keys = MapGame::avatar_t;

// The arrows' acceleration, per ms², for a game of the given speed unit.
inline double unit_acceleration(double speed_unit)
{
    return (0.15 * speed_unit) * (0.15 * speed_unit);
}

// The drag while walking and charging, per ms, as a share of the velocity.
constexpr double WALK_DRAG = 0.035;

// The dash, in ms from its start: a brake of what already runs its way, a burst along the
// arrows, a glide under the arrows alone, a brake again, and the end (the walk comes back).
constexpr double DASH_BRAKE_MS = 50;
constexpr double DASH_BURST_MS = 95;
constexpr double DASH_GLIDE_MS = 320;
constexpr double DASH_END_MS = 370;
// The burst's strength in units of the arrows', and the brakes' shares of the velocity.
constexpr double DASH_BURST = 6.5;
constexpr double DASH_FIRST_BRAKE = 0.092;
constexpr double DASH_LAST_BRAKE = 0.046;
// A brake acts only on a velocity along the dash above this share of the unit acceleration.
constexpr double DASH_BRAKE_ABOVE = 0.1;

enum DashPhase { DASH_PHASE_BRAKE, DASH_PHASE_BURST, DASH_PHASE_GLIDE, DASH_PHASE_LAST_BRAKE, DASH_PHASE_OVER };

inline DashPhase dash_phase(double ms_since_start)
{
    if (ms_since_start <= DASH_BRAKE_MS)
        return DASH_PHASE_BRAKE;
    if (ms_since_start <= DASH_BURST_MS)
        return DASH_PHASE_BURST;
    if (ms_since_start < DASH_GLIDE_MS)
        return DASH_PHASE_GLIDE;
    if (ms_since_start < DASH_END_MS)
        return DASH_PHASE_LAST_BRAKE;
    return DASH_PHASE_OVER;
}

template <class V>
using Real = decltype(V{}.x);

// Sum of (-s, 0) left, (s, 0) right, (0, s) up and (0, -s) down over the held arrows.
template <class V, class K>
V keys_vector(const K keys[Keys::KEY_COUNT], Real<V> s)
{
    V v = {0, 0};
    if (keys[Keys::KEY_LEFT])
        v.x -= s;
    if (keys[Keys::KEY_RIGHT])
        v.x += s;
    if (keys[Keys::KEY_UP])
        v.y += s;
    if (keys[Keys::KEY_DOWN])
        v.y -= s;
    return v;
}

// The dash's acceleration ms_since_start into it, where the arrows alone would give `walk`:
// `held` are the arrows now, `heading` those the dash set out along; s is unit_acceleration.
template <class V, class K>
V dash_acceleration(double ms_since_start, V walk, const K held[Keys::KEY_COUNT],
                    const K heading[Keys::KEY_COUNT], V velocity, double s)
{
    const V d = keys_vector<V>(heading, 1);
    const double along = double(velocity.x) * d.x + double(velocity.y) * d.y;
    const bool running_along = along > DASH_BRAKE_ABOVE * s;
    switch (dash_phase(ms_since_start)) {
    case DASH_PHASE_BRAKE:
        // Every dash starts alike, whatever ran along its direction before.
        return running_along ? V{Real<V>(-DASH_FIRST_BRAKE) * velocity.x, Real<V>(-DASH_FIRST_BRAKE) * velocity.y}
                             : walk;
    case DASH_PHASE_BURST: {
        const bool steering = walk.x != 0 || walk.y != 0;
        return keys_vector<V>(steering ? held : heading, Real<V>(DASH_BURST * s));
    }
    case DASH_PHASE_LAST_BRAKE:
        return running_along ? V{Real<V>(-DASH_LAST_BRAKE) * velocity.x, Real<V>(-DASH_LAST_BRAKE) * velocity.y}
                             : walk;
    case DASH_PHASE_GLIDE:
    case DASH_PHASE_OVER:
        break;
    }
    return walk;
}

// The drag on a velocity.
template <class V>
V drag(V velocity)
{
    return {Real<V>(-WALK_DRAG) * velocity.x, Real<V>(-WALK_DRAG) * velocity.y};
}

// A third of the rules' acceleration moves the avatar.
template <class V>
V applied(V acceleration)
{
    return {acceleration.x / 3, acceleration.y / 3};
}

// One physics step of dt ms: position and velocity by the mean of the last step's acceleration
// and this one's (velocity Verlet); `previous` becomes `acceleration`.
template <class V>
void step(V &position, V &velocity, V &previous, V acceleration, Real<V> dt)
{
    position.x += dt * (velocity.x + dt / 2 * previous.x);
    position.y += dt * (velocity.y + dt / 2 * previous.y);
    velocity.x += dt / 2 * (previous.x + acceleration.x);
    velocity.y += dt / 2 * (previous.y + acceleration.y);
    previous = acceleration;
}

}  // namespace avatar_motion
