// The game record: the world's map, avatar, object table, agents and view, with the avatar's head
// shape and its placing transform. The world mechanics that work on it are in game/world.h.
#pragma once

#include "core/transform.h"
#include "game/sound.h"
#include "core/containers.h"
#include "visuals/mesh.h"
#include "visuals/primitives.h"

#include <cstdint>

// Where the rooms come from and where every game starts. find_free_start is kept for the
// record's layout; with 0 (the only value used) the avatar starts at the start cell.
struct MapConfig {
    const char *map_url;
    uint8_t find_free_start;
    uint32_t start_x;
    uint32_t start_y;
};

constexpr MapConfig MAP_CONFIG = {"data/map2.png", 0, 0, 14};

// What touching an object does to the avatar.
enum ObjectKind : int32_t {
    OBJECT_PICKUP = 0,       // collected on contact
    OBJECT_BLOCK = 1,        // solid
    OBJECT_PORTAL = 2,       // teleports to its partner
    OBJECT_DASH_PICKUP = 3,  // collected on contact while dashing
    OBJECT_CHARGER = 4,      // solid; touching it allows charging
};

// What the avatar is doing, which sets the rules it moves by (game/avatar_motion.h).
enum AvatarMode : int32_t {
    AVATAR_WALK = 0,    // the arrows and the drag
    AVATAR_DASH = 1,    // the dash's phases, then back to the walk
    AVATAR_CHARGE = 2,  // held still at the charger
};

enum {
    AGENT_SLOTS = 4,         // agents per agent record
    AGENT_RECORD_COUNT = 4,  // agent records in the game record
    AGENT_SECTORS = 16,      // angular sectors through which an agent sees the avatar
};

// Bits of an agent's flags.
enum : int32_t {
    AGENT_PLANS = 1,   // plans its own waypoints
    AGENT_SEEKS = 2,   // seeks objects of interest
    AGENT_SENSES = 4,  // senses the avatar
};

enum {
    OBJECT_SLOTS_PER_GROUP = 4,
    OBJECT_GROUP_COUNT = 21,
    OBJECT_SLOT_COUNT = OBJECT_GROUP_COUNT * OBJECT_SLOTS_PER_GROUP,
};

struct MapGame {
    // World units (or world units per millisecond, and per millisecond squared).
    struct vec2_t {
        float x;
        float y;
    };

    // Four rooms, 2 x 2: quadrant (x mod 2) + 2 (y mod 2); 1 = floor, 0 = wall.
    struct block_t {
        uint8_t floor[4];
    };

    // The rooms, one pixel of the map image each, y growing upwards. Point (x, y) is in
    // block x / 2 + (y / 2) * block_columns; block_columns is width / 2 for even widths and
    // rounds up for odd ones, so that no two points ever share a quadrant.
    struct map_t {
        block_t *blocks = nullptr;  // calloc'd; block_count of them
        uint32_t width = 0;
        uint32_t height = 0;
        uint32_t block_count = 0;
    };

    // Objects by group, structure of arrays: slot k of group g is index 4 g + k. Boxes are
    // relative to the positions.
    struct object_group_t {
        uint8_t used[OBJECT_SLOTS_PER_GROUP];
        int32_t kind[OBJECT_SLOTS_PER_GROUP];
        int32_t look[OBJECT_SLOTS_PER_GROUP];  // which drawing the object gets
        int32_t id[OBJECT_SLOTS_PER_GROUP];
        int32_t partner[OBJECT_SLOTS_PER_GROUP];  // portals: id of the portal it leads to
        GenericAlignedBox<float> box[OBJECT_SLOTS_PER_GROUP];
        vec2_t position[OBJECT_SLOTS_PER_GROUP];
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
        AvatarMode mode = AVATAR_WALK;
        AvatarMode requested_mode = AVATAR_WALK;
        uint8_t mode_change = 0;
        double mode_changed_ms = 0;
        uint8_t keys[KEY_COUNT] = {};       // arrows held
        uint8_t last_keys[KEY_COUNT] = {};  // the last non-empty combination held
    };

    // One waypoint of an agent's plan. hold: once reached, the agent stays on this action.
    struct agent_action_t {
        float x;
        float y;
        int32_t hold;
    };

    // An object look an agent is drawn to.
    struct object_representation_t {
        int32_t look;
    };

    // A point body in world units and milliseconds, moved by the physics step.
    struct agent_body_t {
        vec2_t position;
        vec2_t velocity;
        vec2_t previous_acceleration;
    };

    // Four agents, structure of arrays: element i of every field belongs to agent slot i. The
    // record owns its lists: plan is a circular list (a pointer to its last node), interests a
    // null-terminated one; both are deleted by agents_reset and by the destructor.
    struct agent_record {
        agent_record() = default;
        ~agent_record();
        agent_record(const agent_record &) = delete;
        agent_record &operator=(const agent_record &) = delete;

        uint8_t active[AGENT_SLOTS] = {};
        int32_t carried[AGENT_SLOTS] = {};  // object index 4 g + k
        agent_body_t body[AGENT_SLOTS] = {};
        vec2_t force[AGENT_SLOTS] = {};
        float mass[AGENT_SLOTS] = {};
        List<agent_action_t> *plan[AGENT_SLOTS] = {};
        List<agent_action_t> *current[AGENT_SLOTS] = {};  // a node of plan
        int32_t flags[AGENT_SLOTS] = {};                  // AGENT_PLANS | AGENT_SEEKS | AGENT_SENSES
        float urgency[AGENT_SLOTS] = {};                  // a new waypoint is planned above 3
        float speedFactor[AGENT_SLOTS] = {};
        float viewAngle[AGENT_SLOTS] = {};  // half-width of the field of view, radians
        float sight[AGENT_SLOTS] = {};      // squared distance
        List<object_representation_t> *interests[AGENT_SLOTS] = {};
        float persistence[AGENT_SLOTS] = {};
        float sectors[AGENT_SLOTS][AGENT_SECTORS] = {};  // the avatar as seen, by angle
        float excitement[AGENT_SLOTS] = {};              // 1..4
    };

    MapGame() = default;
    ~MapGame();  // frees the map's blocks
    MapGame(const MapGame &) = delete;
    MapGame &operator=(const MapGame &) = delete;

    double step_ms = 20.0;                  // one physics step
    double speed_unit = 0.02;               // scales the arrows' acceleration
    double size_unit = double(0.0075f);     // scales the drawings and the pickups' spacing

    // The tapping challenge; the world needs only whether it runs (the world is frozen
    // meanwhile). Times are challenge times: ms since the current phase began.
    uint8_t challenge_active = 0;
    double challenge_start_ms = 0;  // play time at which the current phase began
    int32_t challenge_phase = 0;    // 1 announcement, 2 tapping
    uint8_t challenge_over = 0;     // ten seconds of tapping are done
    double challenge_now_ms = 0;    // written every tapping frame
    int32_t tap_count = 0;
    double last_tap_ms = 0;
    double last_interval_ms = 0;    // between the last two taps
    double two_interval_ms = 0;     // spanned by the last three taps
    double best_rate = 0;           // taps per second
    double score_rate = 0;          // highest rate sampled (held_rate's best)
    double held_rate = 0;           // the rate as last sampled, once a second
    double held_at_ms = 0;          // when it was sampled
    // The taps of the last TAP_WINDOW_MS, oldest first, from which the rate is read.
    enum { TAP_WINDOW_CAPACITY = 128 };
    double tap_window[TAP_WINDOW_CAPACITY] = {};
    int32_t tap_window_count = 0;
    // The score: the highest rate the player kept up, a reading being kept up for as long as
    // every reading of the last SUSTAIN_MS reached it. The lowest reading of each
    // SUSTAIN_SLOT_MS is kept, slot k of the challenge in sustain_low[k % SUSTAIN_SLOTS].
    // Left out of the state checksum: they follow from the taps and times it covers, and
    // replays recorded before the score was read so keep their checkpoints.
    enum { SUSTAIN_SLOTS = 64 };
    double sustained_rate = 0;
    double sustained_since_ms = -1;  // the first of the unbroken readings; -1 for none
    double sustain_low[SUSTAIN_SLOTS] = {};
    int32_t sustain_slot[SUSTAIN_SLOTS] = {};  // which slot each holds; -1 for none
    double play_time_ms = 0;  // advanced by the physics steps

    map_t map;
    MapConfig config = MAP_CONFIG;

    int32_t level = 0;          // 0..3 while playing; 4 when all are done
    double level_start_ms = 0;  // play time at which the level was laid out
    int32_t next_level = 0;
    uint8_t level_pending = 0;  // lay out next_level at the next update

    avatar_t avatar;
    avatar_t::Transform avatar_transform{&avatar, this};
    avatar_t::Head avatar_head{&avatar, this};
    vec2_t map_offset = {0, 0};  // centre of the room shown, in world units
    float view_scale = 2.0f;     // screen units per world unit

    object_group_t objects[OBJECT_GROUP_COUNT] = {};

    // 0 until the first game start; while 0 nobody has built agent lists yet.
    uint8_t initialised = 0;
    agent_record agents[AGENT_RECORD_COUNT];

    // The screen: 0 title, 1 "press start.", 4 get ready, 5 playing, 6 game over, 7 after
    // game; -1 until the first frame. A requested state takes effect at the next frame.
    int32_t state = -1;
    int32_t next_state = 0;
    uint8_t state_change = 1;
    double state_entered_ms = 0;  // game clock when the state began

    // Each turns a press into an action at the following release: any key on the title and
    // after-game screens, the action key on "press start.", and a challenge tap (one per press).
    struct input_latches_t {
        uint8_t any_key = 0;
        uint8_t start = 0;
        uint8_t tap = 0;
    };
    input_latches_t latches;

    // The sound (sample positions and the two event buffers) closes the record.
    GameSound sound;
};

// The avatar's heading in radians for the arrow flags (indexed by avatar_t::KEY_*): the first
// of right (0), up (pi/2), left (pi), down (3 pi/2) that is held, turned a quarter of the way
// (pi/4) towards the next direction round when that is held too, and back towards the previous
// one when that is held. With no arrow the heading is 2 pi, facing right.
double avatar_heading(const uint8_t keys[MapGame::avatar_t::KEY_COUNT]);

using agent_record = MapGame::agent_record;
