// The agents: the planner that picks each waypoint by seeking, wandering or fleeing, and the
// per-frame act that senses the avatar and steers; the world's step moves their bodies.
#include "game/agents.h"

#include "core/log.h"
#include "core/random.h"
#include "game/world.h"

#include <cmath>
#include <new>

LOG_DEFINE_CATEGORY(MOBR_DEMOS_PUMO_AGENTS);
LOG_DEFAULT_CATEGORY(MOBR_DEMOS_PUMO_AGENTS);

using agent_action_t = MapGame::agent_action_t;
using object_representation_t = MapGame::object_representation_t;
using ActionNode = List<agent_action_t>;
using InterestNode = List<object_representation_t>;

namespace {

const float PI = 3.14159265358979f;
const float EXCITED = 1.68f;           // from here a sensing agent flees instead of seeking
const float BORED = 6.6f;              // from here a seeking agent ignores its nearest targets
const float IMPATIENT = 3.0f;          // urgency above which the waypoint is given up
const int PLAN_ATTEMPTS = 9;           // waypoints tried until one lies on floor
const float EASE_OFF_MS = 300.0f;      // ease off when the waypoint is nearer than this at speed
const float DRAG = 0.045f;
const float SECTOR_DECAY = 0.81f;
const float MIN_EXCITEMENT = 1.0f;
const float MAX_EXCITEMENT = 4.0f;
const int LEVEL2_AGENTS = 5;           // one per dash pickup
const int32_t LOOK_PICKUP = 2;
const int32_t LOOK_DASH_PICKUP = 3;

// u: [0, 1] in double precision.
double draw_unit()
{
    return random_next() * (1 / 4294967295.0);
}

// uf: [0, 1) in single precision (the largest draws round to 1, which every use tolerates).
float draw_unit_float()
{
    return float(random_next()) * 0x1p-32f;
}

float clamp(float x, float lo, float hi)
{
    return x < lo ? lo : x > hi ? hi : x;
}

float length(WorldVec v)
{
    return std::sqrt(v.x * v.x + v.y * v.y);
}

// The direction of travel, or a random one for a body at rest.
WorldVec heading(WorldVec velocity)
{
    const float speed = length(velocity);
    if (speed == 0)
        return random_unit_vector();
    return {velocity.x / speed, velocity.y / speed};
}

// Short steps mostly, now and then a long one.
float step_length()
{
    return clamp(float(-std::log10(0.1 + 0.9 * draw_unit()) * 0.15), 0.015f, 0.5f);
}

bool interested_in(const InterestNode *interests, int32_t look)
{
    for (const InterestNode *node = interests; node; node = node->next)
        if (node->value.look == look)
            return true;
    return false;
}

void delete_plan(agent_record *record, int i)
{
    ActionNode *last = record->plan[i];
    if (last) {
        ActionNode *node = last->next;
        while (node != last) {
            ActionNode *next = node->next;
            delete node;
            node = next;
        }
        delete last;
    }
    record->plan[i] = nullptr;
    record->current[i] = nullptr;
}

void delete_interests(agent_record *record, int i)
{
    InterestNode *node = record->interests[i];
    while (node) {
        InterestNode *next = node->next;
        delete node;
        node = next;
    }
    record->interests[i] = nullptr;
}

// Seeking: the nearest object of interest in view and in range becomes the waypoint. False
// when there is none, when scale has grown too far, or when the target sits on the agent
// itself (then scale shrinks so that the wander that follows takes a short step).
bool seek(agent_record *record, MapGame *game, int i, WorldVec p, WorldVec h, float &scale, WorldVec &waypoint)
{
    const float r = float(game->size_unit);
    const float cos_limit = std::cos(record->viewAngle[i]);
    float rmin = 0;
    if (record->persistence[i] >= BORED)
        rmin = clamp(float(-std::log10(0.1 + 0.9 * draw_unit()) * 0.65), 0.065f, 1.0f);
    rmin = clamp(rmin, 0, record->sight[i] - 8 * r);

    bool found = false;
    float best_e = 0;
    WorldVec best = {0, 0};
    for (const MapGame::object_group_t &group : game->objects) {
        for (int k = 0; k < OBJECT_SLOTS_PER_GROUP; ++k) {
            if (!group.used[k] || !interested_in(record->interests[i], group.look[k]))
                continue;
            const WorldVec d = {group.position[k].x - p.x, group.position[k].y - p.y};
            const float distance = length(d);
            // Squared distances are held against sight and rmin as they stand.
            const float e = distance * distance;
            const float along = h.x * d.x + h.y * d.y;
            if (rmin <= e && e <= record->sight[i] && cos_limit <= along && along <= 1 && (!found || e <= best_e)) {
                found = true;
                best_e = e;
                best = group.position[k];
            }
        }
    }
    if (!found || scale * scale > 1.1f)
        return false;

    // Boredom: staying by a target makes the agent look farther away next time.
    if (best_e > 2 * r) {
        record->persistence[i] *= 0.92f;
        if (record->persistence[i] < 1)
            record->persistence[i] = 1;
    } else {
        record->persistence[i] *= 1.07f;
    }
    if (best_e > 0) {
        waypoint = best;
        return true;
    }
    scale *= 0.35f;
    return false;
}

float wander_angle(const agent_record *record, int i)
{
    const float spread = clamp(record->excitement[i] * record->viewAngle[i], 0, PI);
    return (0.5f - draw_unit_float()) * spread;
}

// A direction within the view, weighted towards the sectors where the avatar was seen least.
float flee_angle(const agent_record *record, int i)
{
    const float *sectors = record->sectors[i];
    float most = sectors[0];
    for (int j = 1; j < AGENT_SECTORS; ++j)
        if (sectors[j] > most)
            most = sectors[j];
    float weights[AGENT_SECTORS];
    float total = 0;
    for (int j = 0; j < AGENT_SECTORS; ++j) {
        weights[j] = most - sectors[j];
        total += weights[j];
    }
    float t = draw_unit_float() * total - weights[0];
    int chosen = 0;
    while (t > 0 && chosen < AGENT_SECTORS) {
        ++chosen;
        if (chosen < AGENT_SECTORS)
            t -= weights[chosen];
    }
    const float view = record->viewAngle[i];
    return view * 0.125f * float(chosen) - view + t;
}

// The avatar seen through the sixteen sectors of the view; a strong enough sighting excites
// the agent and makes it more impatient.
void sense_avatar(agent_record *record, MapGame *game, int i)
{
    const MapGame::avatar_t &avatar = game->avatar;
    const float r = float(game->size_unit);
    const float view = record->viewAngle[i];
    const float width = view * 0.125f;
    const WorldVec h = heading(record->body[i].velocity);
    // Against the avatar's position itself, not its offset from the agent.
    const float q = h.x * avatar.position.x + h.y * avatar.position.y;
    const WorldVec p = record->body[i].position;

    float sum = 0;
    for (int j = 0; j < AGENT_SECTORS; ++j) {
        const float a = float(j) * width - view;
        float value = 0;
        if (std::cos(a) <= q && q < std::cos(a + width)) {
            const float speed = length(avatar.velocity);
            const float distance = length({avatar.position.x - p.x, avatar.position.y - p.y});
            // A still avatar adds nothing, even right on top of the agent (where the quotient
            // would be 0 / 0); a moving one there saturates the sector.
            float rush = 0;
            if (speed > 0)
                rush = 60 * speed / r * (avatar.box.right - avatar.box.left) * 16 / distance;
            value = clamp(rush + 0.25f, 0, 16);
        }
        record->sectors[i][j] = value - SECTOR_DECAY * record->sectors[i][j];
        sum += record->sectors[i][j];
    }
    if (sum * 0.0625f >= 0.015f) {
        record->excitement[i] *= 1.39f;
        record->urgency[i] = record->excitement[i] * record->urgency[i] * 1.001f;
    } else {
        record->excitement[i] *= 0.96f;
    }
    record->excitement[i] = clamp(record->excitement[i], MIN_EXCITEMENT, MAX_EXCITEMENT);
}

}  // namespace

MapGame::agent_record::~agent_record()
{
    for (int i = 0; i < AGENT_SLOTS; ++i) {
        delete_plan(this, i);
        delete_interests(this, i);
    }
}

void plan_waypoint(agent_record *record, MapGame *game, int i, agent_action_t &action)
{
    const WorldVec p = record->body[i].position;
    const int32_t flags = record->flags[i];
    float scale = 1.0f;
    for (int attempt = 1;; ++attempt) {
        const WorldVec h = heading(record->body[i].velocity);
        WorldVec waypoint = p;
        bool seeking_found = false;
        float angle = 0;
        if ((flags & AGENT_SENSES) && record->excitement[i] >= EXCITED) {
            scale *= record->excitement[i];
            angle = flee_angle(record, i);
        } else {
            if ((flags & AGENT_SEEKS) && record->excitement[i] < EXCITED)
                seeking_found = seek(record, game, i, p, h, scale, waypoint);
            if (!seeking_found)
                angle = wander_angle(record, i);
        }
        if (!seeking_found) {
            const float step = step_length() * scale;
            const float c = std::cos(angle);
            const float s = std::sin(angle);
            waypoint = {p.x + step * (c * h.x - s * h.y), p.y + step * (c * h.y + s * h.x)};
        }
        action.x = waypoint.x;
        action.y = waypoint.y;
        action.hold = 0;
        // The next attempt steps the other way, a little further.
        scale *= -1.01f;

        // An empty map has no walls to avoid; after the last attempt the waypoint stands even
        // inside a wall.
        const MapQuery query = map_query(&game->map, waypoint.x, waypoint.y);
        const bool in_wall = query.status == MAP_QUERY_VALID && !map_room_is_floor(query.neighbours[4]);
        if (!in_wall || attempt == PLAN_ATTEMPTS)
            break;
    }
    record->urgency[i] = 1.0f;
}

void agents_reset(agent_record *record)
{
    for (int i = 0; i < AGENT_SLOTS; ++i) {
        record->active[i] = 0;
        delete_plan(record, i);
        delete_interests(record, i);
        record->flags[i] = 0;
        record->urgency[i] = 1.0f;
        record->speedFactor[i] = 1.0f;
        record->viewAngle[i] = 1.0471976f;  // pi / 3
        record->sight[i] = 0.25f;
        record->persistence[i] = 1.0f;
        record->excitement[i] = 1.0f;
    }
}

int agents_activate_level2(MapGame *game)
{
    int first_dash = -1;
    for (int index = 0; index < OBJECT_SLOT_COUNT && first_dash < 0; ++index) {
        const MapGame::object_group_t &group = game->objects[index / OBJECT_SLOTS_PER_GROUP];
        const int k = index % OBJECT_SLOTS_PER_GROUP;
        if (group.used[k] && group.kind[k] == OBJECT_DASH_PICKUP)
            first_dash = index;
    }
    if (first_dash < 0) {
        LOG_WARNING("no dash pickup laid out: no agent activated");
        return 0;
    }

    int n = 0;
    for (agent_record &record : game->agents) {
        for (int i = 0; i < AGENT_SLOTS && n < LEVEL2_AGENTS; ++i) {
            if (record.active[i])
                continue;
            InterestNode *pickups = new (std::nothrow) InterestNode(object_representation_t{LOOK_PICKUP});
            InterestNode *dashes = nullptr;
            if (pickups && n % 2 == 1)
                dashes = new (std::nothrow) InterestNode(object_representation_t{LOOK_DASH_PICKUP});
            if (!pickups || (n % 2 == 1 && !dashes)) {
                delete pickups;
                LOG_ERROR("no memory for the interests of agent %d: %d agents activated", n, n);
                return n;
            }
            pickups->next = nullptr;
            if (dashes)
                dashes->next = pickups;
            delete_interests(&record, i);
            record.interests[i] = dashes ? dashes : pickups;
            delete_plan(&record, i);

            record.active[i] = 1;
            record.carried[i] = first_dash + n;
            record.force[i] = {0, 0};
            record.mass[i] = 2.0f;
            record.flags[i] = AGENT_PLANS | AGENT_SEEKS | AGENT_SENSES;
            record.urgency[i] = 1.0f;
            record.speedFactor[i] = 0.75f;
            record.viewAngle[i] = 2.9845130f;  // 0.95 pi
            record.sight[i] = 0.25f;
            record.persistence[i] = 1.0f;
            record.excitement[i] = 1.0f;
            ++n;
        }
    }
    return n;
}

void agents_act(agent_record *record, MapGame *game)
{
    const float r = float(game->size_unit);
    const double unit_force = (0.15 * game->speed_unit) * (0.15 * game->speed_unit);
    for (int i = 0; i < AGENT_SLOTS; ++i) {
        if (!record->active[i])
            continue;
        MapGame::agent_body_t &body = record->body[i];
        const float force = float(unit_force * record->speedFactor[i] * record->excitement[i]);
        const int carried = agent_carried_slot(game, record, i);
        if (carried >= 0)
            body.position = game->objects[carried / OBJECT_SLOTS_PER_GROUP].position[carried % OBJECT_SLOTS_PER_GROUP];

        const bool plans = (record->flags[i] & AGENT_PLANS) != 0;
        if (plans && !record->plan[i]) {
            agent_action_t action = {};
            plan_waypoint(record, game, i, action);
            record->plan[i] = new (std::nothrow) ActionNode(action);
            if (!record->plan[i])
                LOG_ERROR("no memory for the plan of agent %d", i);
        }

        if (record->plan[i]) {
            if (!record->current[i])
                record->current[i] = record->plan[i]->next;
            const agent_action_t action = record->current[i]->value;
            const WorldVec p = body.position;
            const bool inside =
                action.x - r <= p.x && p.x <= action.x + r && action.y - r <= p.y && p.y <= action.y + r;
            if (!inside) {
                const WorldVec d = {action.x - p.x, action.y - p.y};
                if (plans)
                    record->urgency[i] *= 1.01f;
                const float distance = length(d);
                // Ease off when the waypoint would be reached within 300 ms at this speed.
                const float pull = distance > EASE_OFF_MS * length(body.velocity) ? force : 0.8f * force;
                const float hurry = clamp(record->urgency[i], 0, 1.9f);
                record->force[i] = {pull * d.x / distance * hurry, pull * d.y / distance * hurry};
            } else if (action.hold == 0) {
                record->current[i] = record->current[i]->next;
                if (plans && record->current[i] == record->plan[i]->next)
                    plan_waypoint(record, game, i, record->current[i]->value);
            }
            if (plans) {
                if (record->flags[i] & AGENT_SENSES)
                    sense_avatar(record, game, i);
                if (record->urgency[i] > IMPATIENT)
                    plan_waypoint(record, game, i, record->current[i]->value);
            }
        }

        record->force[i].x += -DRAG * body.velocity.x;
        record->force[i].y += -DRAG * body.velocity.y;
    }
}
