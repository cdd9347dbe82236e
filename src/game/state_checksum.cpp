// A checksum of everything a game's future depends on: the screen, the play and challenge
// fields, the avatar, the objects, the agents, the input latches and the main thread's random
// generator. Two runs that agree on it at a frame play on alike from the same keys and times.
#include "game/game.h"

#include "core/random.h"

#include <cstring>
#include <type_traits>

namespace {

// FNV-1a over the bytes of each field in turn; fields are fed one by one, never whole
// records, so that padding and pointers stay out of it.
class Digest {
public:
    template <class T>
    void add(const T &value)
    {
        static_assert(std::is_arithmetic_v<T> || std::is_enum_v<T>, "fields only");
        unsigned char bytes[sizeof(T)];
        memcpy(bytes, &value, sizeof(T));
        for (unsigned char b : bytes) {
            hash_ ^= b;
            hash_ *= 0x100000001b3ull;
        }
    }
    template <class T, size_t N>
    void add(const T (&values)[N])
    {
        for (const T &v : values)
            add(v);
    }
    void add(const MapGame::vec2_t &v)
    {
        add(v.x);
        add(v.y);
    }
    void add(const GenericAlignedBox<float> &box)
    {
        add(box.left);
        add(box.right);
        add(box.top);
        add(box.bottom);
    }
    uint64_t value() const { return hash_; }

private:
    uint64_t hash_ = 0xcbf29ce484222325ull;
};

void add_avatar(Digest &d, const MapGame::avatar_t &a)
{
    d.add(a.present);
    d.add(a.position);
    d.add(a.velocity);
    d.add(a.previous_acceleration);
    d.add(a.acceleration);
    d.add(a.box);
    d.add(a.pickup_ms);
    d.add(a.teleport_ms);
    d.add(a.arrival_portal);
    d.add(a.teleported);
    d.add(a.charger_touch_ms);
    d.add(a.glow.factor);
    d.add(a.glow.log_factor);
    d.add(a.glow.target);
    d.add(a.glow.duration_ms);
    d.add(a.may_charge);
    d.add(a.mode);
    d.add(a.requested_mode);
    d.add(a.mode_change);
    d.add(a.mode_changed_ms);
    d.add(a.keys);
    d.add(a.last_keys);
}

void add_objects(Digest &d, const MapGame &game)
{
    for (const MapGame::object_group_t &g : game.objects)
        for (int k = 0; k < OBJECT_SLOTS_PER_GROUP; ++k) {
            d.add(g.used[k]);
            if (!g.used[k])
                continue;  // a free slot's leftovers do not matter
            d.add(g.kind[k]);
            d.add(g.look[k]);
            d.add(g.id[k]);
            d.add(g.partner[k]);
            d.add(g.box[k]);
            d.add(g.position[k]);
        }
}

// A plan is a circular list reached through its last node; the walk stops where it began.
void add_plan(Digest &d, const List<MapGame::agent_action_t> *plan, const List<MapGame::agent_action_t> *current)
{
    int32_t position_of_current = -1;
    int32_t n = 0;
    if (plan) {
        const List<MapGame::agent_action_t> *node = plan;
        do {
            if (node == current)
                position_of_current = n;
            d.add(node->value.x);
            d.add(node->value.y);
            d.add(node->value.hold);
            node = node->next;
            ++n;
        } while (node && node != plan && n < 4096);
    }
    d.add(n);
    d.add(position_of_current);
}

void add_agents(Digest &d, const agent_record &r)
{
    for (int i = 0; i < AGENT_SLOTS; ++i) {
        d.add(r.active[i]);
        d.add(r.carried[i]);
        d.add(r.body[i].position);
        d.add(r.body[i].velocity);
        d.add(r.body[i].previous_acceleration);
        d.add(r.force[i]);
        d.add(r.mass[i]);
        add_plan(d, r.plan[i], r.current[i]);
        d.add(r.flags[i]);
        d.add(r.urgency[i]);
        d.add(r.speedFactor[i]);
        d.add(r.viewAngle[i]);
        d.add(r.sight[i]);
        int32_t interests = 0;
        for (const List<MapGame::object_representation_t> *node = r.interests[i]; node && interests < 4096;
             node = node->next == node ? nullptr : node->next, ++interests)
            d.add(node->value.look);
        d.add(interests);
        d.add(r.persistence[i]);
        d.add(r.sectors[i]);
        d.add(r.excitement[i]);
    }
}

}  // namespace

uint64_t game_state_checksum()
{
    Digest d;
    const MapGame *game = the_game.load(std::memory_order_acquire);
    d.add(uint8_t(game != nullptr));
    // The latches as bits (any key, start, tap) of one word, here, where the replays recorded
    // before they moved into the record have them.
    uint32_t latches = 0;
    if (game)
        latches = uint32_t(game->latches.any_key != 0) | uint32_t(game->latches.start != 0) << 1 |
                  uint32_t(game->latches.tap != 0) << 2;
    d.add(latches);
    const RandomState &random = random_thread_state;
    d.add(random.state);
    d.add(random.next);
    d.add(random.left);
    if (!game)
        return d.value();
    d.add(game->state);
    d.add(game->next_state);
    d.add(game->state_change);
    d.add(game->state_entered_ms);
    d.add(game->play_time_ms);
    d.add(game->level);
    d.add(game->level_start_ms);
    d.add(game->next_level);
    d.add(game->level_pending);
    d.add(game->challenge_active);
    d.add(game->challenge_start_ms);
    d.add(game->challenge_phase);
    d.add(game->challenge_over);
    d.add(game->challenge_now_ms);
    d.add(game->tap_count);
    d.add(game->last_tap_ms);
    d.add(game->last_interval_ms);
    d.add(game->two_interval_ms);
    d.add(game->best_rate);
    d.add(game->score_rate);
    d.add(game->held_rate);
    d.add(game->held_at_ms);
    d.add(game->tap_window_count);
    for (int i = 0; i < game->tap_window_count && i < MapGame::TAP_WINDOW_CAPACITY; ++i)
        d.add(game->tap_window[i]);
    add_avatar(d, game->avatar);
    d.add(game->map_offset);
    d.add(game->view_scale);
    add_objects(d, *game);
    d.add(game->initialised);
    for (const agent_record &r : game->agents)
        add_agents(d, r);
    return d.value();
}
