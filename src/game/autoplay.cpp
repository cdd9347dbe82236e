// The autoplayer: a player made of code that reads the game record before every frame and
// queues the presses and releases a player would make, from the title through every level
// and the tapping challenge to the game-over screen.
//
// Index (each section opens with a rule of dashes and its name):
//   Tuning         how long a screen is looked at, steering, portals, dashes, taps
//   Keys           the keys held, pressed and released into the game's input queue
//   The map        rooms, wrapping, floors and the links the portals make
//   Motion         steering by the arrows, and a dash foreseen by the avatar's own rules
//   Goals          the next object to have and the first step towards it
//   Screens        what the player does on each screen and in play
//   Entry points   routes through the map, the tapper, the step before each frame, install
#include "game/autoplay.h"

#include "core/log.h"
#include "game/avatar_motion.h"
#include "game/game.h"
#include "game/world.h"

#include <cmath>
#include <deque>
#include <initializer_list>
#include <limits>

extern LogCategory MOBR_DEMOS_PUMO_GAME;
LOG_DEFINE_SUBCATEGORY(MOBR_DEMOS_PUMO_AUTOPLAY, MOBR_DEMOS_PUMO_GAME);
LOG_DEFAULT_CATEGORY(MOBR_DEMOS_PUMO_AUTOPLAY);

using avatar_t = MapGame::avatar_t;

namespace {

// ---------------------------------------------------------------------------------------
// Tuning

// A screen is looked at for a moment before its key is pressed, and a key is held about as
// long as a finger holds it.
const double SCREEN_PAUSE_MS = 300;
const double KEY_HOLD_MS = 60;

// Steering: the wanted speed falls off linearly within this many ms of travel of the goal,
// and a key is not touched while the velocity is this close (as a fraction of the top speed).
const double ARRIVAL_MS = 160;
const double STEER_DEADBAND = 0.1;

// Goals beside a portal that is not on the route keep this far from it: stepping onto it
// would carry the avatar off to its partner.
const double PORTAL_KEEP_OUT = 0.075;
// How far past the room's edge a walk to the next room aims, and how far into the wall a
// walk into a portal aims.
const double EDGE_OVERSHOOT = 0.65;
const double PORTAL_PUSH = 0.05;
// The portal the avatar came out of takes it back only once it has stepped off; it steps this
// far from it into the room first.
const double PORTAL_STEP_OFF = PORTAL_KEEP_OUT;

// Without getting this much nearer to its goal in STUCK_MS the autoplayer gives the way up:
// the move between rooms is blocked for BLOCK_MS, or the object is left for SKIP_MS.
const double PROGRESS_STEP = 0.01;
const double STUCK_MS = 3000;
const double BLOCK_MS = 15000;
const double SKIP_MS = 5000;

// The charge is asked for again when the challenge has not begun this long after the press.
const double CHARGE_RETRY_MS = 200;

// A dash is only tried at objects within this distance; its key is let go at the next step.
const double DASH_REACH = 0.6;
const double DASH_KEY_HOLD_MS = 20;
// A carried object is aimed at where it will be by the time the avatar gets there, looking
// no further ahead than this.
const double LEAD_LIMIT_MS = 300;

struct Vec {
    double x;
    double y;
};

Vec operator+(Vec a, Vec b)
{
    return {a.x + b.x, a.y + b.y};
}

Vec operator-(Vec a, Vec b)
{
    return {a.x - b.x, a.y - b.y};
}

Vec operator*(Vec a, double k)
{
    return {a.x * k, a.y * k};
}

double length(Vec v)
{
    return std::sqrt(v.x * v.x + v.y * v.y);
}

Vec vec(WorldVec v)
{
    return {double(v.x), double(v.y)};
}

bool finite(WorldVec v)
{
    return std::isfinite(v.x) && std::isfinite(v.y);
}

struct SkippedObject {
    int slot;
    double until_ms;
};

struct BlockedLink {
    AutoplayLink link;
    double until_ms;
};

bool same_link(const AutoplayLink &a, const AutoplayLink &b)
{
    return a.from == b.from && a.to == b.to && a.portal == b.portal;
}

// What the autoplayer wants to reach this step.
struct Goal {
    int slot = -1;          // the object aimed at
    int32_t kind = -1;
    bool has_link = false;  // on the way to another room
    AutoplayLink link = {};
    bool stepping_off = false;  // off the arrival portal, to take it again
    Vec point = {0, 0};     // where the avatar steers, near the avatar (not wrapped)
    Vec object = {0, 0};    // the object's offset from the avatar
    Vec object_velocity = {0, 0};
};

struct Autoplay {
    Demo *demo = nullptr;  // the run whose frames it acts before
    void (*hands)(int input, bool down) = nullptr;  // null: the game's input queue

    MapGame *game = nullptr;  // the record the rest was observed on
    bool held[GAME_INPUT_COUNT] = {};
    double pressed_ms[GAME_INPUT_COUNT] = {};

    int32_t screen = GAME_SCREEN_NONE;
    bool screen_key_sent = false;
    int32_t level = -1;
    bool in_challenge = false;
    AutoplayTapper tapper;

    // The progress watch on the current goal.
    int watch_slot = -2;
    AutoplayLink watch_link = {};
    bool watch_has_link = false;
    bool watch_stepping_off = false;
    double watch_best = 0;
    double watch_since_ms = 0;
    std::vector<SkippedObject> skipped;
    std::vector<BlockedLink> blocked;

    // The arrows held through the dash under way.
    bool dash_keys[avatar_t::KEY_COUNT] = {};
};

Autoplay autoplay;

// ---------------------------------------------------------------------------------------
// Keys

void set_key(int input, bool down, double now_ms)
{
    if (autoplay.held[input] == down)
        return;
    autoplay.held[input] = down;
    if (down)
        autoplay.pressed_ms[input] = now_ms;
    if (autoplay.hands)
        autoplay.hands(input, down);
    else
        game_queue_input(GAME_SOURCE_AUTOPLAY, input, down, now_ms);
}

void release_arrows(double now_ms)
{
    for (int input = GAME_INPUT_LEFT; input <= GAME_INPUT_DOWN; ++input)
        set_key(input, false, now_ms);
}

void release_all(double now_ms)
{
    for (int input = 0; input < GAME_INPUT_COUNT; ++input)
        set_key(input, false, now_ms);
}

void hold_arrows(const bool keys[avatar_t::KEY_COUNT], double now_ms)
{
    set_key(GAME_INPUT_LEFT, keys[avatar_t::KEY_LEFT], now_ms);
    set_key(GAME_INPUT_RIGHT, keys[avatar_t::KEY_RIGHT], now_ms);
    set_key(GAME_INPUT_UP, keys[avatar_t::KEY_UP], now_ms);
    set_key(GAME_INPUT_DOWN, keys[avatar_t::KEY_DOWN], now_ms);
}

// ---------------------------------------------------------------------------------------
// The map

int32_t wrap(int64_t c, uint32_t size)
{
    const int64_t m = int64_t(size);
    return int32_t(((c % m) + m) % m);
}

// The offset d brought to the nearest copy round the wrapping map.
Vec wrap_offset(const MapGame::map_t &map, Vec d)
{
    const double w = map.width;
    const double h = map.height;
    return {d.x - w * std::floor(d.x / w + 0.5), d.y - h * std::floor(d.y / h + 0.5)};
}

AutoplayRoom room_of(const MapGame::map_t &map, Vec p)
{
    return {wrap(int64_t(std::floor(p.x + 0.5)), map.width), wrap(int64_t(std::floor(p.y + 0.5)), map.height)};
}

bool room_is_floor(const MapGame::map_t *map, AutoplayRoom room)
{
    return map_is_floor(map, uint32_t(room.x), uint32_t(room.y));
}

// Every portal of the table as a link to the room of its partner (the last slot with the
// partner's id, as the game takes it).
std::vector<AutoplayLink> portal_links(const MapGame *game)
{
    std::vector<AutoplayLink> links;
    for (int index = 0; index < OBJECT_SLOT_COUNT; ++index) {
        const MapGame::object_group_t &group = game->objects[index / OBJECT_SLOTS_PER_GROUP];
        const int k = index % OBJECT_SLOTS_PER_GROUP;
        if (!group.used[k] || group.kind[k] != OBJECT_PORTAL || !finite(group.position[k]))
            continue;
        int arrival = -1;
        for (int other = 0; other < OBJECT_SLOT_COUNT; ++other) {
            const MapGame::object_group_t &g = game->objects[other / OBJECT_SLOTS_PER_GROUP];
            const int ok = other % OBJECT_SLOTS_PER_GROUP;
            if (g.used[ok] && g.id[ok] == group.partner[k])
                arrival = other;
        }
        if (arrival < 0)
            continue;
        const WorldVec to = game->objects[arrival / OBJECT_SLOTS_PER_GROUP].position[arrival % OBJECT_SLOTS_PER_GROUP];
        if (!finite(to))
            continue;
        links.push_back({room_of(game->map, vec(group.position[k])), room_of(game->map, vec(to)), index});
    }
    return links;
}

// ---------------------------------------------------------------------------------------
// Motion

double unit_acceleration(const MapGame *game)
{
    return avatar_motion::unit_acceleration(game->speed_unit);
}

// The walking speed the arrows settle at against the drag.
double top_speed(const MapGame *game)
{
    return unit_acceleration(game) / avatar_motion::WALK_DRAG;
}

// Arrows that bring the velocity towards the one that reaches `offset` and slows down on
// arrival; an axis whose velocity is near enough is left to the drag.
void steer(const MapGame *game, Vec offset, bool keys[avatar_t::KEY_COUNT])
{
    const double top = top_speed(game);
    const double distance = length(offset);
    Vec wanted = {0, 0};
    if (distance > 0) {
        const double speed = std::fmin(top, distance / ARRIVAL_MS);
        wanted = offset * (speed / distance);
    }
    const Vec velocity = vec(game->avatar.velocity);
    const double deadband = STEER_DEADBAND * top;
    keys[avatar_t::KEY_LEFT] = wanted.x - velocity.x < -deadband;
    keys[avatar_t::KEY_RIGHT] = wanted.x - velocity.x > deadband;
    keys[avatar_t::KEY_UP] = wanted.y - velocity.y > deadband;
    keys[avatar_t::KEY_DOWN] = wanted.y - velocity.y < -deadband;
}

// The eight directions of the arrows, as held flags, by index 0..7 counter-clockwise from right.
void direction_keys(int direction, bool keys[avatar_t::KEY_COUNT])
{
    static const int DX[8] = {1, 1, 0, -1, -1, -1, 0, 1};
    static const int DY[8] = {0, 1, 1, 1, 0, -1, -1, -1};
    keys[avatar_t::KEY_LEFT] = DX[direction] < 0;
    keys[avatar_t::KEY_RIGHT] = DX[direction] > 0;
    keys[avatar_t::KEY_UP] = DY[direction] > 0;
    keys[avatar_t::KEY_DOWN] = DY[direction] < 0;
}

Vec keys_vector(const bool keys[avatar_t::KEY_COUNT], double s)
{
    return avatar_motion::keys_vector<Vec>(keys, s);
}
// Whether the point at `offset` from the avatar lies within reach of a portal other than
// wanted_portal.
bool near_unwanted_portal(const MapGame *game, Vec avatar, Vec offset, int wanted_portal)
{
    for (int index = 0; index < OBJECT_SLOT_COUNT; ++index) {
        const MapGame::object_group_t &group = game->objects[index / OBJECT_SLOTS_PER_GROUP];
        const int k = index % OBJECT_SLOTS_PER_GROUP;
        if (!group.used[k] || group.kind[k] != OBJECT_PORTAL || index == wanted_portal)
            continue;
        const Vec portal = wrap_offset(game->map, vec(group.position[k]) - avatar);
        if (length(portal - offset) < PORTAL_KEEP_OUT)
            return true;
    }
    return false;
}

// A dash is foreseen until the frame after its end, which asks for the walk back.
const double DASH_LAST_MS = avatar_motion::DASH_END_MS + 10;

// Whether a dash begun now with `keys` held throughout would carry the avatar over the
// object (at `object` from the avatar, moving at `object_velocity`), foreseen one physics
// step at a time; wall pushes are not foreseen. A dash whose path comes near a portal is
// refused.
bool dash_would_hit(const MapGame *game, const bool keys[avatar_t::KEY_COUNT], Vec object, Vec object_velocity)
{
    const avatar_t &a = game->avatar;
    const double s = unit_acceleration(game);
    const double dt = game->step_ms;
    if (!(dt > 0))
        return false;
    Vec p = {0, 0};
    Vec v = vec(a.velocity);
    Vec previous = vec(a.previous_acceleration);
    for (double t = 0; t <= DASH_LAST_MS; t += dt) {
        const Vec walk = keys_vector(keys, s);
        const Vec acc = avatar_motion::applied(avatar_motion::dash_acceleration(t, walk, keys, keys, v, s));
        avatar_motion::step(p, v, previous, acc, dt);
        if (near_unwanted_portal(game, vec(a.position), p, -1))
            return false;
        const Vec o = object + object_velocity * (t + dt) - p;
        if (a.box.left <= o.x && o.x <= a.box.right && a.box.bottom <= o.y && o.y <= a.box.top)
            return true;
    }
    return false;
}

// ---------------------------------------------------------------------------------------
// Goals

// Moves a goal (an offset from the avatar) out of the reach of every portal but wanted_portal.
Vec keep_off_portals(const MapGame *game, Vec avatar, Vec offset, int wanted_portal)
{
    const Vec centre_offset = Vec{std::floor(avatar.x + 0.5), std::floor(avatar.y + 0.5)} - avatar;
    for (int index = 0; index < OBJECT_SLOT_COUNT; ++index) {
        const MapGame::object_group_t &group = game->objects[index / OBJECT_SLOTS_PER_GROUP];
        const int k = index % OBJECT_SLOTS_PER_GROUP;
        if (!group.used[k] || group.kind[k] != OBJECT_PORTAL || index == wanted_portal)
            continue;
        const Vec portal = wrap_offset(game->map, vec(group.position[k]) - avatar);
        Vec away = offset - portal;
        double distance = length(away);
        if (distance >= PORTAL_KEEP_OUT)
            continue;
        if (distance == 0) {
            away = centre_offset - portal;
            distance = length(away);
            if (distance == 0)
                continue;
        }
        offset = portal + away * (PORTAL_KEEP_OUT / distance);
    }
    return offset;
}

bool is_skipped(int slot, double now_ms)
{
    for (const SkippedObject &s : autoplay.skipped)
        if (s.slot == slot && s.until_ms > now_ms)
            return true;
    return false;
}

std::vector<AutoplayLink> blocked_links(double now_ms)
{
    std::vector<AutoplayLink> links;
    for (const BlockedLink &b : autoplay.blocked)
        if (b.until_ms > now_ms)
            links.push_back(b.link);
    return links;
}

// The velocity of the agent that carries the object in slot, or none.
Vec carrier_velocity(const MapGame *game, int slot)
{
    for (const agent_record &record : game->agents)
        for (int i = 0; i < AGENT_SLOTS; ++i)
            if (record.active[i] && record.carried[i] == slot)
                return vec(record.body[i].velocity);
    return {0, 0};
}

// The first step towards the nearest object still to be had: its own place when it is in
// the avatar's room, else the first move of the shortest route to its room.
bool choose_goal(const MapGame *game, double now_ms, Goal *goal)
{
    const MapGame::map_t &map = game->map;
    const Vec avatar = vec(game->avatar.position);
    const AutoplayRoom here = room_of(map, avatar);
    const std::vector<AutoplayLink> portals = portal_links(game);
    const std::vector<AutoplayLink> blocked = blocked_links(now_ms);

    double best_cost = std::numeric_limits<double>::infinity();
    std::vector<AutoplayLink> route;
    for (int index = 0; index < OBJECT_SLOT_COUNT; ++index) {
        const MapGame::object_group_t &group = game->objects[index / OBJECT_SLOTS_PER_GROUP];
        const int k = index % OBJECT_SLOTS_PER_GROUP;
        if (!group.used[k] || !finite(group.position[k]) || is_skipped(index, now_ms))
            continue;
        const int32_t kind = group.kind[k];
        if (kind != OBJECT_PICKUP && kind != OBJECT_DASH_PICKUP && kind != OBJECT_CHARGER)
            continue;
        const Vec object = wrap_offset(map, vec(group.position[k]) - avatar);
        if (!autoplay_route(&map, here, room_of(map, vec(group.position[k])), portals, blocked, &route))
            continue;
        // A move to another room outweighs any way within one.
        const double cost = double(route.size()) * 2 + length(object);
        if (cost >= best_cost)
            continue;
        best_cost = cost;
        goal->slot = index;
        goal->kind = kind;
        goal->object = object;
        goal->object_velocity = kind == OBJECT_DASH_PICKUP ? carrier_velocity(game, index) : Vec{0, 0};
        goal->has_link = !route.empty();
        if (goal->has_link)
            goal->link = route.front();
    }
    if (goal->slot < 0)
        return false;

    const Vec centre = Vec{std::floor(avatar.x + 0.5), std::floor(avatar.y + 0.5)} - avatar;
    int wanted_portal = -1;
    if (!goal->has_link) {
        goal->point = goal->object;
    } else if (goal->link.portal >= 0) {
        // Into the portal against the wall behind it, which holds the avatar on its edge.
        wanted_portal = goal->link.portal;
        const MapGame::object_group_t &group = game->objects[wanted_portal / OBJECT_SLOTS_PER_GROUP];
        const int k = wanted_portal % OBJECT_SLOTS_PER_GROUP;
        const Vec portal = wrap_offset(map, vec(group.position[k]) - avatar);
        const Vec out = portal - centre;
        const Vec push = std::fabs(out.y) >= std::fabs(out.x) ? Vec{0, out.y >= 0 ? 1.0 : -1.0}
                                                              : Vec{out.x >= 0 ? 1.0 : -1.0, 0};
        // Pushing on into the portal the avatar arrived on would hold it there for good.
        goal->stepping_off = game->avatar.teleported && group.id[k] == game->avatar.arrival_portal;
        goal->point = goal->stepping_off ? portal - push * PORTAL_STEP_OFF : portal + push * PORTAL_PUSH;
    } else {
        // Across the middle of the shared edge, clear of the corners.
        int dx = goal->link.to.x - goal->link.from.x;
        int dy = goal->link.to.y - goal->link.from.y;
        if (dx > 1)
            dx = -1;
        if (dx < -1)
            dx = 1;
        if (dy > 1)
            dy = -1;
        if (dy < -1)
            dy = 1;
        goal->point = centre + Vec{double(dx), double(dy)} * EDGE_OVERSHOOT;
    }
    goal->point = keep_off_portals(game, avatar, goal->point, wanted_portal);
    return true;
}

// Gives up a goal that the avatar has not come nearer to for a while: the move between
// rooms is blocked for a time (so the route is planned anew round it), or the object is
// left for a time.
void watch_progress(const Goal &goal, double distance, double now_ms)
{
    const bool same = goal.slot == autoplay.watch_slot && goal.has_link == autoplay.watch_has_link &&
                      (!goal.has_link || same_link(goal.link, autoplay.watch_link)) &&
                      goal.stepping_off == autoplay.watch_stepping_off;
    if (!same) {
        autoplay.watch_slot = goal.slot;
        autoplay.watch_has_link = goal.has_link;
        autoplay.watch_stepping_off = goal.stepping_off;
        autoplay.watch_link = goal.link;
        autoplay.watch_best = distance;
        autoplay.watch_since_ms = now_ms;
        return;
    }
    if (distance < autoplay.watch_best - PROGRESS_STEP) {
        autoplay.watch_best = distance;
        autoplay.watch_since_ms = now_ms;
        return;
    }
    if (now_ms - autoplay.watch_since_ms < STUCK_MS)
        return;
    if (goal.has_link) {
        LOG_INFO("autoplay: no way from room (%d, %d) to (%d, %d), planning round it", goal.link.from.x,
                 goal.link.from.y, goal.link.to.x, goal.link.to.y);
        autoplay.blocked.push_back({goal.link, now_ms + BLOCK_MS});
    } else {
        LOG_INFO("autoplay: object %d out of reach, trying another", goal.slot);
        autoplay.skipped.push_back({goal.slot, now_ms + SKIP_MS});
    }
    autoplay.watch_slot = -2;
}

// ---------------------------------------------------------------------------------------
// Screens

void challenge_step(MapGame *game, double now_ms)
{
    if (!autoplay.in_challenge) {
        autoplay.in_challenge = true;
        autoplay.tapper = AutoplayTapper();
        LOG_INFO("autoplay: challenge");
    }
    release_arrows(now_ms);
    set_key(GAME_INPUT_DASH, false, now_ms);
    // Taps before the tapping phase would be timed from its start; none are made.
    if (game->challenge_phase != 2 || game->challenge_over) {
        set_key(GAME_INPUT_ACTION, false, now_ms);
        return;
    }
    set_key(GAME_INPUT_ACTION, autoplay.tapper.step(now_ms), now_ms);
}

// Touching the charger lets the action key start the charge; it is held until the
// challenge begins and pressed afresh when the press was not taken.
void charge_step(const MapGame *game, double now_ms)
{
    release_arrows(now_ms);
    set_key(GAME_INPUT_DASH, false, now_ms);
    if (!autoplay.held[GAME_INPUT_ACTION]) {
        if (!game->avatar.mode_change)
            set_key(GAME_INPUT_ACTION, true, now_ms);
    } else if (now_ms - autoplay.pressed_ms[GAME_INPUT_ACTION] > CHARGE_RETRY_MS) {
        set_key(GAME_INPUT_ACTION, false, now_ms);
    }
}

void play_step(MapGame *game, double now_ms)
{
    if (game->level != autoplay.level) {
        autoplay.level = game->level;
        autoplay.skipped.clear();
        autoplay.blocked.clear();
        autoplay.watch_slot = -2;
        if (game->level < GAME_LEVEL_COUNT)
            LOG_INFO("autoplay: level %d", game->level + 1);
    }
    if (game->challenge_active) {
        challenge_step(game, now_ms);
        return;
    }
    if (autoplay.in_challenge) {
        autoplay.in_challenge = false;
        set_key(GAME_INPUT_ACTION, false, now_ms);
    }
    const avatar_t &a = game->avatar;
    if (!a.present || game->map.width < 1 || game->map.height < 1 || !finite(a.position)) {
        release_all(now_ms);
        return;
    }
    if (a.may_charge && a.mode != AVATAR_CHARGE && objects_count(game, OBJECT_CHARGER) > 0) {
        charge_step(game, now_ms);
        return;
    }
    set_key(GAME_INPUT_ACTION, false, now_ms);
    // A dash press is a short one; the dash runs by itself.
    if (autoplay.held[GAME_INPUT_DASH] && now_ms - autoplay.pressed_ms[GAME_INPUT_DASH] >= DASH_KEY_HOLD_MS)
        set_key(GAME_INPUT_DASH, false, now_ms);

    Goal goal;
    if (!choose_goal(game, now_ms, &goal)) {
        release_arrows(now_ms);
        return;
    }
    const Vec avatar = vec(a.position);
    watch_progress(goal, length(goal.has_link ? goal.point : goal.object), now_ms);

    bool keys[avatar_t::KEY_COUNT] = {};
    if (a.mode == AVATAR_DASH) {
        // A dash runs straight with the arrows it began with.
        for (int k = 0; k < avatar_t::KEY_COUNT; ++k)
            keys[k] = autoplay.dash_keys[k];
        hold_arrows(keys, now_ms);
        return;
    }

    const bool chasing = goal.kind == OBJECT_DASH_PICKUP && !goal.has_link;
    if (chasing && length(goal.object) < DASH_REACH && !a.mode_change && !autoplay.held[GAME_INPUT_DASH]) {
        for (int direction = 0; direction < 8; ++direction) {
            direction_keys(direction, keys);
            if (dash_would_hit(game, keys, goal.object, goal.object_velocity)) {
                for (int k = 0; k < avatar_t::KEY_COUNT; ++k)
                    autoplay.dash_keys[k] = keys[k];
                hold_arrows(keys, now_ms);
                set_key(GAME_INPUT_DASH, true, now_ms);
                return;
            }
        }
    }
    Vec point = goal.point;
    if (chasing) {
        // Lead a moving object by the time it takes to get there.
        const double lead = std::fmin(length(goal.object) / top_speed(game), LEAD_LIMIT_MS);
        point = keep_off_portals(game, avatar, goal.object + goal.object_velocity * lead, -1);
    }
    steer(game, point, keys);
    hold_arrows(keys, now_ms);
}

// A tap of `input` some time into a screen: pressed once, released a finger's hold later.
void screen_key_step(const MapGame *game, int input, double now_ms)
{
    if (autoplay.held[input]) {
        if (now_ms - autoplay.pressed_ms[input] >= KEY_HOLD_MS)
            set_key(input, false, now_ms);
        return;
    }
    if (!autoplay.screen_key_sent && !game->state_change && now_ms - game->state_entered_ms >= SCREEN_PAUSE_MS) {
        autoplay.screen_key_sent = true;
        set_key(input, true, now_ms);
    }
}

void enter_screen(int32_t screen, double now_ms)
{
    autoplay.screen = screen;
    autoplay.screen_key_sent = false;
    release_all(now_ms);
    switch (screen) {
    case GAME_SCREEN_TITLE:
        LOG_INFO("autoplay: title");
        break;
    case GAME_SCREEN_PRESS_START:
        LOG_INFO("autoplay: press start");
        break;
    case GAME_SCREEN_PLAYING:
        autoplay.level = -1;
        autoplay.in_challenge = false;
        break;
    case GAME_SCREEN_GAME_OVER:
        LOG_INFO("autoplay: game over");
        break;
    default:
        break;
    }
}

// Forgets what was seen of an earlier game record; keys held are let go.
void forget_game(MapGame *game, double now_ms)
{
    release_all(now_ms);
    autoplay.game = game;
    autoplay.screen = GAME_SCREEN_NONE;
    autoplay.screen_key_sent = false;
    autoplay.level = -1;
    autoplay.in_challenge = false;
    autoplay.watch_slot = -2;
    autoplay.skipped.clear();
    autoplay.blocked.clear();
}

// The hook before each frame: the game is looked at as its last frame left it, by its clock.
void autoplay_before_frame(Demo *, double)
{
    autoplay_step(game_clock_ms());
}

}  // namespace

// ---------------------------------------------------------------------------------------
// Entry points

bool autoplay_route(const MapGame::map_t *map, AutoplayRoom from, AutoplayRoom to,
                    const std::vector<AutoplayLink> &portals, const std::vector<AutoplayLink> &blocked,
                    std::vector<AutoplayLink> *route)
{
    route->clear();
    if (!map || !map->blocks || map->width < 1 || map->height < 1)
        return false;
    const uint32_t width = map->width;
    const uint32_t height = map->height;
    from = {wrap(from.x, width), wrap(from.y, height)};
    to = {wrap(to.x, width), wrap(to.y, height)};
    if (from == to)
        return true;

    const size_t rooms = size_t(width) * height;
    auto index = [width](AutoplayRoom r) { return size_t(r.y) * width + size_t(r.x); };
    std::vector<AutoplayLink> arrived_by(rooms);
    std::vector<bool> seen(rooms, false);
    std::deque<AutoplayRoom> queue;
    seen[index(from)] = true;
    queue.push_back(from);

    auto is_blocked = [&blocked](const AutoplayLink &link) {
        for (const AutoplayLink &b : blocked)
            if (same_link(b, link))
                return true;
        return false;
    };
    static const int STEPS[4][2] = {{1, 0}, {0, 1}, {-1, 0}, {0, -1}};

    while (!queue.empty()) {
        const AutoplayRoom room = queue.front();
        queue.pop_front();
        std::vector<AutoplayLink> links;
        for (const auto &step : STEPS) {
            const AutoplayRoom next = {wrap(int64_t(room.x) + step[0], width), wrap(int64_t(room.y) + step[1], height)};
            if (room_is_floor(map, next))
                links.push_back({room, next, -1});
        }
        for (const AutoplayLink &portal : portals) {
            const AutoplayRoom start = {wrap(portal.from.x, width), wrap(portal.from.y, height)};
            if (start == room)
                links.push_back({room, {wrap(portal.to.x, width), wrap(portal.to.y, height)}, portal.portal});
        }
        for (const AutoplayLink &link : links) {
            if (seen[index(link.to)] || is_blocked(link))
                continue;
            seen[index(link.to)] = true;
            arrived_by[index(link.to)] = link;
            if (link.to == to) {
                for (AutoplayRoom r = to; !(r == from); r = arrived_by[index(r)].from)
                    route->insert(route->begin(), arrived_by[index(r)]);
                return true;
            }
            queue.push_back(link.to);
        }
    }
    return false;
}

bool AutoplayTapper::step(double now_ms)
{
    const double frame = steps > 0 ? now_ms - previous_step_ms : 0;
    previous_step_ms = now_ms;
    ++steps;
    if (down) {
        if (now_ms - last_press_ms >= AUTOPLAY_TAP_HOLD_MS)
            down = false;
        return down;
    }
    const bool due = presses == 0 || now_ms >= next_due_ms;
    // The reading this press would give at the frame that follows it.
    const bool honest =
        presses < 2 || 3000 / ((now_ms - press_before_ms) + press_before_frame_ms) <= AUTOPLAY_TAP_READING_LIMIT;
    if (!due || !honest)
        return false;
    // Behind the beat, the next one is not let come sooner than most of a period later.
    next_due_ms = presses == 0 ? now_ms + AUTOPLAY_TAP_PERIOD_MS
                               : std::fmax(next_due_ms + AUTOPLAY_TAP_PERIOD_MS, now_ms + 0.9 * AUTOPLAY_TAP_PERIOD_MS);
    press_before_ms = last_press_ms;
    press_before_frame_ms = last_press_frame_ms;
    last_press_ms = now_ms;
    last_press_frame_ms = frame;
    ++presses;
    down = true;
    return true;
}

void autoplay_step(double now_ms)
{
    MapGame *game = the_game.load(std::memory_order_acquire);
    if (game != autoplay.game)
        forget_game(game, now_ms);
    if (!game)
        return;
    if (game->state != autoplay.screen)
        enter_screen(game->state, now_ms);

    switch (game->state) {
    case GAME_SCREEN_TITLE:
        screen_key_step(game, GAME_INPUT_UP, now_ms);
        break;
    case GAME_SCREEN_PRESS_START:
        screen_key_step(game, GAME_INPUT_ACTION, now_ms);
        break;
    case GAME_SCREEN_PLAYING:
        play_step(game, now_ms);
        break;
    default:
        break;
    }
}

void autoplay_install(Demo *demo)
{
    if (!demo) {
        LOG_ERROR("autoplay: no demo to play in");
        return;
    }
    if (autoplay.demo == demo)
        return;
    if (autoplay.demo)
        autoplay_uninstall();
    if (!demo_add_before_frame(demo, autoplay_before_frame))
        return;
    autoplay.demo = demo;
    LOG_INFO("autoplay: on");
}

void autoplay_uninstall()
{
    if (autoplay.demo)
        demo_remove_before_frame(autoplay.demo, autoplay_before_frame);
    forget_game(nullptr, 0);
    autoplay.demo = nullptr;
}

void autoplay_set_hands(void (*press)(int input, bool down))
{
    autoplay.hands = press;
}
