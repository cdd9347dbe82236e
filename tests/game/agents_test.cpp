// The agents on a game record built here: activation and reset, sensing the avatar through
// the sectors, urgency and re-planning, the planner's seeking, wandering and fleeing with its
// floor test, and the bodies in the physics step; then level 2 on the committed map, where the
// flies must keep their pickups in their room. Every case seeds the generator first.
#include "game/agents.h"

#include "core/random.h"
#include "game/game.h"
#include "game/world.h"

#include "support/log_capture.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <memory>
#include <random>
#include <sstream>
#include <string>
#include <vector>

using agent_action_t = MapGame::agent_action_t;

namespace {

const float PI = 3.14159265358979f;
const float CALM_VIEW = 1.0471976f;  // pi / 3, the view after a reset
const double UNIT_FORCE = (0.15 * 0.02) * (0.15 * 0.02);

class Agents : public testing::Test {
protected:
    void SetUp() override
    {
        random_seed(20);
        game->initialised = 1;
        for (agent_record &record : game->agents)
            agents_reset(&record);
        floor_map({"..", ".."});
    }

    // rows top first, '#' wall; room (u, height - 1 - r) for row r, column u.
    void floor_map(const std::vector<std::string> &rows)
    {
        MapGame::map_t &map = game->map;
        map_free(&map);
        map.width = uint32_t(rows[0].size());
        map.height = uint32_t(rows.size());
        const uint32_t columns = (map.width + 1) / 2;
        map.block_count = columns * ((map.height + 1) / 2) + 1;
        map.blocks = static_cast<MapGame::block_t *>(calloc(map.block_count, sizeof(MapGame::block_t)));
        for (uint32_t r = 0; r < map.height; ++r) {
            for (uint32_t u = 0; u < map.width; ++u) {
                const uint32_t y = map.height - 1 - r;
                map.blocks[u / 2 + (y / 2) * columns].floor[u % 2 + 2 * (y % 2)] = rows[r][u] != '#';
            }
        }
        for (uint32_t r = 0; r < map.height; ++r)
            for (uint32_t u = 0; u < map.width; ++u)
                ASSERT_EQ(map_is_floor(&map, u, map.height - 1 - r), rows[r][u] != '#');
    }

    // Agent slot 0 of record 0, active, at p moving with velocity v (so heading along v).
    void place(WorldVec p, WorldVec v, int32_t flags)
    {
        record().active[0] = 1;
        record().carried[0] = -1;
        record().mass[0] = 2.0f;
        record().flags[0] = flags;
        record().body[0] = {p, v, {0, 0}};
        record().force[0] = {0, 0};
        for (float &sector : record().sectors[0])
            sector = 0;
    }

    void interest(int32_t look)
    {
        auto *node = new List<MapGame::object_representation_t>(MapGame::object_representation_t{look});
        node->next = record().interests[0];
        record().interests[0] = node;
    }

    agent_action_t plan()
    {
        agent_action_t action = {-99, -99, 7};
        plan_waypoint(&record(), game.get(), 0, action);
        EXPECT_EQ(action.hold, 0);
        EXPECT_EQ(record().urgency[0], 1.0f);
        return action;
    }

    void act() { agents_act(&record(), game.get()); }

    agent_record &record() { return game->agents[0]; }
    agent_action_t waypoint() { return record().current[0]->value; }

    std::unique_ptr<MapGame> game = std::make_unique<MapGame>();
};

float angle_of(agent_action_t a, WorldVec p)
{
    return std::atan2(a.y - p.y, a.x - p.x);
}

float distance(agent_action_t a, WorldVec p)
{
    return std::hypot(a.x - p.x, a.y - p.y);
}

// --- activation and reset --------------------------------------------------------------

TEST_F(Agents, ResetGivesTheCalmValuesAndDeletesTheLists)
{
    place({0.5f, 0.5f}, {0, 0}, AGENT_PLANS);
    interest(2);
    act();
    ASSERT_NE(record().plan[0], nullptr);
    record().urgency[0] = 2.5f;
    record().excitement[0] = 3;

    agents_reset(&record());
    EXPECT_EQ(record().active[0], 0);
    EXPECT_EQ(record().plan[0], nullptr);
    EXPECT_EQ(record().current[0], nullptr);
    EXPECT_EQ(record().interests[0], nullptr);
    EXPECT_EQ(record().flags[0], 0);
    EXPECT_EQ(record().urgency[0], 1.0f);
    EXPECT_EQ(record().speedFactor[0], 1.0f);
    EXPECT_FLOAT_EQ(record().viewAngle[0], PI / 3);
    EXPECT_EQ(record().sight[0], 0.25f);
    EXPECT_EQ(record().persistence[0], 1.0f);
    EXPECT_EQ(record().excitement[0], 1.0f);
    // What the reset does not touch stays.
    EXPECT_EQ(record().body[0].position.x, 0.5f);
    EXPECT_EQ(record().mass[0], 2.0f);
}

TEST_F(Agents, Level2ActivatesFiveAgentsOnTheDashPickups)
{
    place_pickups(game.get(), 0, 0, 3);
    int first = -1;
    for (int n = 0; n < 5; ++n) {
        const int slot = place_dash_pickup(game.get(), {0.1f * float(n), 0.2f});
        if (n == 0)
            first = slot;
    }
    ASSERT_EQ(first, 3);
    game->agents[0].active[1] = 1;  // taken already: skipped

    EXPECT_EQ(agents_activate_level2(game.get()), 5);
    const struct {
        int record, slot, n;
    } expected[] = {{0, 0, 0}, {0, 2, 1}, {0, 3, 2}, {1, 0, 3}, {1, 1, 4}};
    for (const auto &e : expected) {
        SCOPED_TRACE(e.n);
        const agent_record &r = game->agents[e.record];
        EXPECT_EQ(r.active[e.slot], 1);
        EXPECT_EQ(r.carried[e.slot], first + e.n);
        EXPECT_EQ(r.flags[e.slot], AGENT_PLANS | AGENT_SEEKS | AGENT_SENSES);
        EXPECT_EQ(r.mass[e.slot], 2.0f);
        EXPECT_EQ(r.speedFactor[e.slot], 0.75f);
        EXPECT_FLOAT_EQ(r.viewAngle[e.slot], 0.95f * PI);
        EXPECT_EQ(r.sight[e.slot], 0.25f);
        EXPECT_EQ(r.urgency[e.slot], 1.0f);
        EXPECT_EQ(r.plan[e.slot], nullptr);
        // Odd agents look for dash pickups first.
        std::vector<int32_t> looks;
        for (auto *node = r.interests[e.slot]; node; node = node->next)
            looks.push_back(node->value.look);
        EXPECT_EQ(looks, e.n % 2 ? std::vector<int32_t>({3, 2}) : std::vector<int32_t>({2}));
    }
    EXPECT_EQ(game->agents[1].active[2], 0);
    EXPECT_EQ(game->agents[2].active[0], 0);
    // The game record's destructor frees the lists (the sanitizer would report a leak).
}

TEST_F(Agents, Level2WithoutDashPickupsActivatesNone)
{
    place_pickups(game.get(), 0, 0, 4);
    LogCapture capture;
    EXPECT_EQ(agents_activate_level2(game.get()), 0);
    EXPECT_TRUE(capture.contains("no dash pickup laid out"));
    for (const agent_record &r : game->agents)
        for (int i = 0; i < AGENT_SLOTS; ++i)
            EXPECT_EQ(r.active[i], 0);
}

// --- sensing the avatar ----------------------------------------------------------------

// With the heading along +x, q is the avatar's x; sector j (of width view / 8 from -view)
// fires when -acos(q) lies in it. Only sectors of negative angle can.
TEST_F(Agents, SensingFiresTheSectorOfTheAvatarsDotProduct)
{
    const struct {
        float q;
        int sector;  // -1: none fires
    } cases[] = {{0.6f, 0}, {0.8f, 3}, {0.99f, 6}, {0.4f, -1}, {1.0f, -1}, {-0.5f, -1}};
    for (const auto &c : cases) {
        SCOPED_TRACE(c.q);
        random_seed(3);
        agents_reset(&record());
        place({5, 5}, {1e-4f, 0}, AGENT_PLANS | AGENT_SENSES);
        game->avatar.position = {c.q, 5};
        game->avatar.velocity = {0, 0};
        act();
        for (int j = 0; j < AGENT_SECTORS; ++j)
            EXPECT_EQ(record().sectors[0][j], j == c.sector ? 0.25f : 0.0f) << "sector " << j;
        if (c.sector >= 0) {
            // One still sighting (0.25 / 16 >= 0.015) excites: urgency grew 1 % on the way.
            EXPECT_FLOAT_EQ(record().excitement[0], 1.39f);
            EXPECT_FLOAT_EQ(record().urgency[0], 1.39f * 1.01f * 1.001f);
        } else {
            EXPECT_EQ(record().excitement[0], 1.0f);  // 0.96, raised back to 1
            EXPECT_FLOAT_EQ(record().urgency[0], 1.01f);
        }
    }
}

TEST_F(Agents, SectorsDecayAndExcitementStaysWithinOneToFour)
{
    place({5, 5}, {1e-4f, 0}, AGENT_PLANS | AGENT_SENSES);
    game->avatar.position = {0.8f, 5};
    act();
    EXPECT_EQ(record().sectors[0][3], 0.25f);
    // The avatar leaves the view: the old value turns over, times -0.81.
    game->avatar.position = {1.0f, 5};
    act();
    EXPECT_FLOAT_EQ(record().sectors[0][3], -0.81f * 0.25f);
    EXPECT_FLOAT_EQ(record().excitement[0], 1.39f * 0.96f);

    // A rushing avatar keeps every sighting positive, however the old values turn over.
    game->avatar.position = {0.8f, 5};
    game->avatar.velocity = {0, 1e-2f};
    for (int frame = 0; frame < 20; ++frame) {
        record().body[0].velocity = {1e-4f, 0};
        act();
        EXPECT_LE(record().excitement[0], 4.0f);
    }
    EXPECT_EQ(record().excitement[0], 4.0f);
    game->avatar.position = {1.0f, 5};
    for (int frame = 0; frame < 100; ++frame) {
        record().body[0].velocity = {1e-4f, 0};
        act();
        EXPECT_GE(record().excitement[0], 1.0f);
    }
    EXPECT_EQ(record().excitement[0], 1.0f);
}

TEST_F(Agents, AMovingAvatarFillsItsSectorByItsRushOverTheDistance)
{
    const struct {
        WorldVec velocity;
        float x;  // the avatar's x (and q); the agent sits at (0.8, 1)
        float y;
        float value;
    } cases[] = {
        // 60 * 1e-4 / 0.0075 * 0.04 * 16 / 1 + 0.25
        {{1e-4f, 0}, 0.8f, 2.0f, 0.762f},
        {{0, 1e-2f}, 0.8f, 2.0f, 16.0f},  // capped
        {{0, 0}, 0.8f, 1.0f, 0.25f},      // still, right on the agent: no 0 / 0
        {{1e-4f, 0}, 0.8f, 1.0f, 16.0f},  // moving, right on the agent: saturated
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.value);
        agents_reset(&record());
        place({0.8f, 1.0f}, {1e-4f, 0}, AGENT_PLANS | AGENT_SENSES);
        game->avatar.position = {c.x, c.y};
        game->avatar.velocity = c.velocity;
        act();
        EXPECT_NEAR(record().sectors[0][3], c.value, 1e-4f);
    }
}

// --- acting: urgency, arrival, force ---------------------------------------------------

TEST_F(Agents, UrgencyGrowsOnePercentAFrameAndForcesANewPlanAboveThree)
{
    random_seed(7);
    place({0.5f, 0.5f}, {0, 0}, AGENT_PLANS);
    act();
    List<agent_action_t> *node = record().plan[0];
    ASSERT_NE(node, nullptr);
    EXPECT_EQ(node->next, node);
    EXPECT_EQ(record().current[0], node);
    const agent_action_t first = waypoint();

    for (int frame = 2; frame <= 110; ++frame)
        act();
    EXPECT_NEAR(record().urgency[0], std::pow(1.01, 110), 1e-3);
    EXPECT_EQ(waypoint().x, first.x);
    EXPECT_EQ(waypoint().y, first.y);

    act();  // 1.01^111 > 3
    EXPECT_EQ(record().urgency[0], 1.0f);
    EXPECT_NE(waypoint().x, first.x);
    // The single node is re-planned in place.
    EXPECT_EQ(record().plan[0], node);
    EXPECT_EQ(record().current[0], node);
}

TEST_F(Agents, ForcePullsTowardsTheWaypointAndEasesOffWhenClose)
{
    const struct {
        WorldVec velocity;
        float pull;  // of the full force
    } cases[] = {{{0, 0}, 1.0f}, {{0.01f, 0}, 0.8f}};
    for (const auto &c : cases) {
        SCOPED_TRACE(c.pull);
        agents_reset(&record());
        place({0.5f, 0.5f}, c.velocity, AGENT_PLANS);
        record().speedFactor[0] = 0.75f;
        record().excitement[0] = 2.0f;
        record().plan[0] = new List<agent_action_t>(agent_action_t{0.5f, 1.0f, 0});  // 0.5 up
        act();
        const float full = float(UNIT_FORCE * 0.75 * 2.0);
        EXPECT_FLOAT_EQ(record().force[0].y, c.pull * full * 1.01f);
        EXPECT_FLOAT_EQ(record().force[0].x, -0.045f * c.velocity.x);
    }
}

TEST_F(Agents, UrgencyScalesTheForceUpToOnePointNine)
{
    place({0.5f, 0.5f}, {0, 0}, AGENT_PLANS);
    record().plan[0] = new List<agent_action_t>(agent_action_t{0.5f, 1.0f, 0});
    record().urgency[0] = 2.5f;  // stays below 3 after the 1 % growth
    act();
    EXPECT_FLOAT_EQ(record().force[0].y, float(UNIT_FORCE) * 1.9f);
}

TEST_F(Agents, ArrivalKeepsTheForcePlusDragAndPlansInPlace)
{
    place({0.5f, 0.5f}, {0.001f, 0}, AGENT_PLANS);
    record().force[0] = {3e-6f, -2e-6f};
    record().plan[0] = new List<agent_action_t>(agent_action_t{0.502f, 0.495f, 0});  // within r
    record().urgency[0] = 2.0f;
    act();
    EXPECT_FLOAT_EQ(record().force[0].x, 3e-6f - 0.045f * 0.001f);
    EXPECT_FLOAT_EQ(record().force[0].y, -2e-6f);
    EXPECT_EQ(record().urgency[0], 1.0f);
    EXPECT_NE(waypoint().x, 0.502f);
}

TEST_F(Agents, AHeldActionIsKeptOnArrival)
{
    place({0.5f, 0.5f}, {0, 0}, AGENT_PLANS);
    record().plan[0] = new List<agent_action_t>(agent_action_t{0.5f, 0.5f, 1});
    act();
    EXPECT_EQ(waypoint().x, 0.5f);
    EXPECT_EQ(waypoint().y, 0.5f);
}

TEST_F(Agents, DragAppliesEvenWithoutAPlan)
{
    place({0.5f, 0.5f}, {0.002f, -0.001f}, 0);
    record().force[0] = {1e-6f, 1e-6f};
    act();
    EXPECT_EQ(record().plan[0], nullptr);
    EXPECT_FLOAT_EQ(record().force[0].x, 1e-6f - 0.045f * 0.002f);
    EXPECT_FLOAT_EQ(record().force[0].y, 1e-6f + 0.045f * 0.001f);
}

TEST_F(Agents, ACarriedObjectGivesTheAgentItsPosition)
{
    const int slot = place_dash_pickup(game.get(), {0.25f, 0.75f});
    place({0.5f, 0.5f}, {0, 0}, 0);
    record().carried[0] = slot;
    act();
    EXPECT_EQ(record().body[0].position.x, 0.25f);
    EXPECT_EQ(record().body[0].position.y, 0.75f);
    // Collected: the agent keeps its last position.
    game->objects[0].used[slot] = 0;
    game->objects[0].position[slot] = {9, 9};
    act();
    EXPECT_EQ(record().body[0].position.x, 0.25f);
}

// --- the planner: seeking --------------------------------------------------------------

class Seeking : public Agents {
protected:
    void SetUp() override
    {
        Agents::SetUp();
        floor_map({"....", "....", "....", "...."});
        place(P, {1e-4f, 0}, AGENT_PLANS | AGENT_SEEKS);
        // A half-width of a right angle: what lies ahead is in view, what lies behind is not.
        record().viewAngle[0] = PI / 2;
        interest(2);
    }
    int object(int32_t look, float dx, float dy)
    {
        return object_place(game.get(), look == 3 ? OBJECT_DASH_PICKUP : OBJECT_PICKUP, look, 0, 0,
                            WorldBox(-0.017f, 0.017f, 0.017f, -0.017f), {P.x + dx, P.y + dy});
    }
    const WorldVec P = {1.5f, 1.5f};
};

TEST_F(Seeking, TheNearestObjectOfInterestInViewAndRangeIsTheWaypoint)
{
    object(2, 0.45f, 0);    // e = 0.2025: in range
    object(2, 0.3f, 0.1f);  // e = 0.1: the nearest in view
    object(2, -0.1f, 0);    // behind: out of the view
    object(4, 0.1f, 0);     // not of interest
    object(2, 0.0f, 0.6f);  // e = 0.36: beyond sight
    const agent_action_t a = plan();
    EXPECT_FLOAT_EQ(a.x, P.x + 0.3f);
    EXPECT_FLOAT_EQ(a.y, P.y + 0.1f);
    EXPECT_EQ(record().persistence[0], 1.0f);  // 0.92, raised back to 1
}

TEST_F(Seeking, OnEqualDistancesTheLaterSlotWins)
{
    object(2, 0.2f, 0.1f);
    object(2, 0.2f, -0.1f);
    EXPECT_FLOAT_EQ(plan().y, P.y - 0.1f);
}

TEST_F(Seeking, PersistenceGrowsNearTheTargetAndFallsFarFromIt)
{
    const struct {
        float dx;
        float before;
        float after;
    } cases[] = {{0.1f, 1.0f, 1.07f}, {0.3f, 2.0f, 1.84f}, {0.3f, 1.05f, 1.0f}};
    for (const auto &c : cases) {
        SCOPED_TRACE(c.dx);
        objects_clear(game.get());
        object(2, c.dx, 0);
        record().persistence[0] = c.before;
        EXPECT_FLOAT_EQ(plan().x, P.x + c.dx);
        EXPECT_FLOAT_EQ(record().persistence[0], c.after);
    }
}

TEST_F(Seeking, ABoredAgentIgnoresTargetsCloserThanItsMinimum)
{
    object(2, 0.05f, 0);  // e = 0.0025, below every minimum (at least 0.065)
    object(2, 0.45f, 0);  // e = 0.2025, above every minimum (at most 0.19)
    for (uint32_t seed = 1; seed <= 20; ++seed) {
        random_seed(seed);
        record().persistence[0] = 7.0f;
        EXPECT_FLOAT_EQ(plan().x, P.x + 0.45f);
    }
}

TEST_F(Seeking, ATargetOnTheAgentItselfGivesAShortWander)
{
    // The same draws with and without the target: the wander keeps its angle and takes 0.35
    // of the step.
    for (uint32_t seed = 1; seed <= 10; ++seed) {
        SCOPED_TRACE(seed);
        objects_clear(game.get());
        random_seed(seed);
        const agent_action_t free_wander = plan();
        object(2, 0, 0);
        random_seed(seed);
        record().persistence[0] = 1.0f;
        const agent_action_t a = plan();
        EXPECT_NEAR(distance(a, P), 0.35f * distance(free_wander, P), 1e-5f);
        EXPECT_NEAR(angle_of(a, P), angle_of(free_wander, P), 1e-3f);
        EXPECT_LE(std::fabs(angle_of(a, P)), PI / 4 + 1e-4f);
        EXPECT_FLOAT_EQ(record().persistence[0], 1.07f);
    }
}

TEST_F(Seeking, NothingInRangeFallsBackToWandering)
{
    object(2, 0.6f, 0);
    const agent_action_t a = plan();
    EXPECT_NE(a.x, P.x + 0.6f);
    EXPECT_LE(distance(a, P), 0.5f * 1.001f);
}

// --- the planner: wandering, fleeing, the floor test -----------------------------------

TEST_F(Agents, WanderingStaysWithinItsConeAndStepLengths)
{
    floor_map({"....", "....", "....", "...."});
    const WorldVec p = {1.5f, 1.5f};
    const struct {
        float excitement;
        float view;
        float half_spread;
    } cases[] = {
        {1.0f, CALM_VIEW, CALM_VIEW / 2},
        {1.5f, CALM_VIEW, 1.5f * CALM_VIEW / 2},
        {4.0f, 0.95f * PI, PI / 2},  // the spread is capped at pi
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.excitement);
        random_seed(11);
        place(p, {0, 2e-4f}, AGENT_PLANS);  // heading up
        record().excitement[0] = c.excitement;
        record().viewAngle[0] = c.view;
        float widest = 0;
        for (int n = 0; n < 200; ++n) {
            const agent_action_t a = plan();
            const float turn = angle_of(a, p) - PI / 2;
            EXPECT_LE(std::fabs(turn), c.half_spread + 1e-4f);
            widest = std::fmax(widest, std::fabs(turn));
            EXPECT_GE(distance(a, p), 0.015f * 0.999f);
            EXPECT_LE(distance(a, p), 0.5f * 1.001f);
        }
        EXPECT_GT(widest, 0.8f * c.half_spread);
    }
}

TEST_F(Agents, AnAgentAtRestTakesARandomHeading)
{
    floor_map({"....", "....", "....", "...."});
    const WorldVec p = {1.5f, 1.5f};
    place(p, {0, 0}, AGENT_PLANS);
    bool left = false, right = false;
    for (int n = 0; n < 50; ++n) {
        const agent_action_t a = plan();
        (a.x < p.x ? left : right) = true;
    }
    EXPECT_TRUE(left && right);
}

TEST_F(Agents, AnExcitedSensingAgentFleesTowardsTheLeastSeenSectors)
{
    floor_map({"....", "....", "....", "...."});
    const WorldVec p = {1.5f, 1.5f};
    place(p, {1e-4f, 0}, AGENT_PLANS | AGENT_SEEKS | AGENT_SENSES);
    interest(2);
    object_place(game.get(), OBJECT_PICKUP, 2, 0, 0, WorldBox(-0.017f, 0.017f, 0.017f, -0.017f), {1.7f, 1.5f});
    record().excitement[0] = 2.0f;
    const float view = 0.95f * PI;
    record().viewAngle[0] = view;

    // Seen everywhere alike: no weight anywhere, the agent turns by the full half-view.
    for (int j = 0; j < AGENT_SECTORS; ++j)
        record().sectors[0][j] = 0.5f;
    for (int n = 0; n < 20; ++n) {
        const agent_action_t a = plan();
        EXPECT_NEAR(angle_of(a, p), -view, 1e-4f);
        // The excitement scales the step.
        EXPECT_GE(distance(a, p), 2 * 0.015f * 0.999f);
        EXPECT_LE(distance(a, p), 2 * 0.5f * 1.001f);
    }

    // Seen least in sector 5 only: it takes all the weight; the remainder, in (-1, 0], turns
    // the angle further.
    for (int j = 0; j < AGENT_SECTORS; ++j)
        record().sectors[0][j] = j == 5 ? 0.0f : 1.0f;
    const float sector5 = view * 0.125f * 5 - view;
    for (int n = 0; n < 50; ++n) {
        const float angle = angle_of(plan(), p);
        EXPECT_LE(angle, sector5 + 1e-4f);
        EXPECT_GT(angle, sector5 - 1.0f - 1e-4f);
    }

    // Calmer than 1.68, the same agent seeks the pickup instead.
    record().excitement[0] = 1.5f;
    EXPECT_FLOAT_EQ(plan().x, 1.7f);
}

TEST_F(Agents, AWaypointInAWallIsTriedAgainUpToNineTimes)
{
    // Only room (1, 1) is floor; the agent stands at its right edge heading right, into the
    // wall. Each retry steps the other way, so a second attempt lands back on the floor.
    floor_map({"###", "#.#", "###"});
    const WorldVec p = {1.45f, 1.0f};
    int retried = 0;
    for (uint32_t seed = 1; seed <= 40; ++seed) {
        random_seed(seed);
        place(p, {1e-4f, 0}, AGENT_PLANS);
        const agent_action_t a = plan();
        const MapQuery query = map_query(&game->map, a.x, a.y);
        EXPECT_TRUE(map_room_is_floor(query.neighbours[4])) << a.x << ", " << a.y;
        retried += a.x < p.x;
    }
    EXPECT_GT(retried, 0);
}

TEST_F(Agents, AfterNineAttemptsTheLastWaypointStandsEvenInAWall)
{
    // Each attempt of a moving wanderer draws twice: the angle and the step.
    const struct {
        std::vector<std::string> rows;
        int attempts;
    } cases[] = {{{"##", "##"}, 9}, {{"..", ".."}, 1}};
    for (const auto &c : cases) {
        SCOPED_TRACE(c.attempts);
        floor_map(c.rows);
        random_seed(5);
        place({0.5f, 0.5f}, {1e-4f, 0}, AGENT_PLANS);
        plan();
        const uint32_t next = random_next();
        random_seed(5);
        for (int n = 0; n < 2 * c.attempts; ++n)
            random_next();
        EXPECT_EQ(random_next(), next);
    }
}

TEST_F(Agents, AnEmptyMapTakesTheFirstWaypoint)
{
    map_free(&game->map);
    random_seed(5);
    place({0.5f, 0.5f}, {1e-4f, 0}, AGENT_PLANS);
    plan();
    const uint32_t next = random_next();
    random_seed(5);
    random_next();
    random_next();
    EXPECT_EQ(random_next(), next);
}

// --- the physics step ------------------------------------------------------------------

TEST_F(Agents, BodiesMoveUnderTheirForceAndCarryTheirObjects)
{
    const int carried = place_dash_pickup(game.get(), {0.5f, 0.5f});
    const int collected = place_dash_pickup(game.get(), {0.25f, 0.25f});
    place({0, 0}, {0, 0}, 0);
    record().carried[0] = carried;
    record().force[0] = {4e-6f, -2e-6f};
    // Slot 1 carries a collected object; slot 2 is inactive: neither moves.
    record().active[1] = 1;
    record().mass[1] = 2.0f;
    record().carried[1] = collected;
    record().force[1] = {4e-6f, 0};
    record().body[1].position = {0.25f, 0.25f};
    game->objects[0].used[collected] = 0;
    record().carried[2] = carried;
    record().force[2] = {4e-6f, 0};

    // From rest with a = F / m: the first step only gains speed (10 a), the second moves 400 a.
    world_step(game.get());
    const WorldVec a = {2e-6f, -1e-6f};
    EXPECT_FLOAT_EQ(record().body[0].velocity.x, 10 * a.x);
    EXPECT_FLOAT_EQ(game->objects[0].position[carried].x, 0.5f);
    world_step(game.get());
    EXPECT_FLOAT_EQ(record().body[0].velocity.x, 30 * a.x);
    EXPECT_FLOAT_EQ(record().body[0].velocity.y, 30 * a.y);
    EXPECT_FLOAT_EQ(game->objects[0].position[carried].x, 0.5f + 400 * a.x);
    EXPECT_FLOAT_EQ(game->objects[0].position[carried].y, 0.5f + 400 * a.y);
    EXPECT_EQ(record().body[0].position.x, game->objects[0].position[carried].x);

    EXPECT_EQ(record().body[1].velocity.x, 0.0f);
    EXPECT_EQ(record().body[1].position.x, 0.25f);
    EXPECT_EQ(record().body[2].velocity.x, 0.0f);
    EXPECT_DOUBLE_EQ(game->play_time_ms, 40.0);
}

TEST_F(Agents, BodiesStopAtWallsAlongTheAxisThatWouldEnterThem)
{
    // Rows top first, y = 2, 1, 0: only (1, 1) and (2, 1) are floor; (0, 0) too, cut off.
    floor_map({"###", "#..", ".##"});
    const struct {
        const char *what;
        WorldVec from, velocity;  // one 20 ms step at this velocity, no force
        WorldVec to, velocity_after;
    } cases[] = {
        {"into the floor room beside", {1.45f, 1.0f}, {0.005f, 0}, {1.55f, 1.0f}, {0.005f, 0}},
        {"into the wall on the left", {0.55f, 1.2f}, {-0.005f, 0.001f}, {0.55f, 1.22f}, {0, 0.001f}},
        {"into the wall above", {1.2f, 1.45f}, {0.001f, 0.005f}, {1.22f, 1.45f}, {0.001f, 0}},
        {"across the corner into a wall", {1.48f, 1.48f}, {0.002f, 0.002f}, {1.52f, 1.48f}, {0.002f, 0}},
        {"out of a wall (nothing holds it there)", {0.0f, 2.0f}, {0, -0.005f}, {0.0f, 1.9f}, {0, -0.005f}},
        {"far over a wall to a floor room", {1.2f, 1.0f}, {-0.04f, -0.04f}, {1.2f, 1.0f}, {0, 0}},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        objects_clear(game.get());
        const int carried = place_dash_pickup(game.get(), c.from);
        place(c.from, c.velocity, 0);
        record().carried[0] = carried;
        world_step(game.get());
        const WorldVec at = game->objects[0].position[carried];
        EXPECT_FLOAT_EQ(at.x, c.to.x);
        EXPECT_FLOAT_EQ(at.y, c.to.y);
        EXPECT_FLOAT_EQ(record().body[0].velocity.x, c.velocity_after.x);
        EXPECT_FLOAT_EQ(record().body[0].velocity.y, c.velocity_after.y);
    }

    // An empty map has no walls.
    map_free(&game->map);
    objects_clear(game.get());
    const int carried = place_dash_pickup(game.get(), {0.55f, 1.2f});
    place({0.55f, 1.2f}, {-0.005f, 0}, 0);
    record().carried[0] = carried;
    world_step(game.get());
    EXPECT_FLOAT_EQ(game->objects[0].position[carried].x, 0.45f);
}

TEST_F(Agents, ABodyWhoseStepGivesNoNumberStaysWhereItWas)
{
    const int carried = place_dash_pickup(game.get(), {0.5f, 0.5f});
    place({0.5f, 0.5f}, {0, 0}, 0);
    record().carried[0] = carried;
    record().mass[0] = 0;
    record().force[0] = {0, 0};
    LogCapture capture;
    for (int step = 0; step < 3; ++step)
        world_step(game.get());
    EXPECT_EQ(game->objects[0].position[carried].x, 0.5f);
    EXPECT_EQ(game->objects[0].position[carried].y, 0.5f);
    EXPECT_EQ(record().body[0].velocity.x, 0.0f);
    EXPECT_TRUE(capture.contains("agent 0 stopped at (0.5, 0.5)")) << capture.text();
}

TEST_F(Agents, ActivatedAgentsWanderWithTheirPickupsThroughTheFrames)
{
    floor_map({"....", "....", "....", "...."});
    for (int n = 0; n < 5; ++n)
        place_dash_pickup(game.get(), {1.0f + 0.1f * float(n), 1.0f});
    ASSERT_EQ(agents_activate_level2(game.get()), 5);
    game->avatar.position = {3.0f, 3.0f};
    for (int frame = 0; frame < 100; ++frame) {
        for (agent_record &r : game->agents)
            agents_act(&r, game.get());
        world_step(game.get());
    }
    int moved = 0;
    for (int n = 0; n < 5; ++n) {
        const WorldVec at = game->objects[n / OBJECT_SLOTS_PER_GROUP].position[n % OBJECT_SLOTS_PER_GROUP];
        EXPECT_TRUE(std::isfinite(at.x) && std::isfinite(at.y));
        moved += std::hypot(at.x - (1.0f + 0.1f * float(n)), at.y - 1.0f) > 0.01f;
    }
    EXPECT_GT(moved, 0);
}

// --- level 2 on the committed map -------------------------------------------------------

// The game made as the video configure hook makes it, on the committed map, with level 2 laid
// out and the screen on playing, so that key presses reach the avatar as a player's would.
class LevelTwo : public testing::Test {
protected:
    void SetUp() override
    {
        game = game_create();
        ASSERT_NE(game, nullptr);
        ASSERT_GT(game->map.width, 0u) << "tests run from the source root, where data/map2.png lives";
        game->state = GAME_SCREEN_PLAYING;
        game->state_change = 0;
    }

    void TearDown() override { game_destroy(); }

    // The level laid out as a game reaches it, the avatar arriving through the portal below.
    void start(uint32_t seed)
    {
        random_seed(seed);
        avatar_reset(game);
        for (agent_record &record : game->agents)
            agents_reset(&record);
        game->initialised = 1;
        objects_clear(game);
        game->play_time_ms = 0;
        game->level = 2;
        game_layout_level(game, 2);
        game->avatar.position = {0, 9.51f};
        game->map_offset = {0, 10};
    }

    // One playing frame of the world at frame time t, in the order the game runs it; only
    // the drawing is left out.
    void frame(double t)
    {
        const MapQuery query = world_query_avatar(game);
        avatar_control(game);
        avatar_accelerate(game);
        for (agent_record &record : game->agents)
            agents_act(&record, game);
        world_advance(game, t);
        world_collide(game, query);
        camera_follow(game);
    }

    MapGame *game = nullptr;
};

// The room holding p.
bool in_room(WorldVec p, int x, int y)
{
    return std::floor(double(p.x) + 0.5) == x && std::floor(double(p.y) + 0.5) == y;
}

// Where an active agent or the pickup it carries stands outside the room; empty when none does.
std::string left_the_room(const MapGame *game, int x, int y)
{
    std::ostringstream where;
    for (int r = 0; r < AGENT_RECORD_COUNT; ++r) {
        const agent_record &record = game->agents[r];
        for (int i = 0; i < AGENT_SLOTS; ++i) {
            if (!record.active[i])
                continue;
            if (!in_room(record.body[i].position, x, y))
                where << "agent " << r << "." << i << " at (" << record.body[i].position.x << ", "
                      << record.body[i].position.y << ") ";
            const int carried = agent_carried_slot(game, &record, i);
            if (carried < 0)
                continue;
            const WorldVec p = game->objects[carried / OBJECT_SLOTS_PER_GROUP].position[carried % OBJECT_SLOTS_PER_GROUP];
            if (!in_room(p, x, y))
                where << "pickup " << carried << " at (" << p.x << ", " << p.y << ") ";
        }
    }
    return where.str();
}

// The avatar wanders the room with random arrows and dashes at the flies, which excites
// them into their long flee steps; none of them, nor its pickup, may leave the room.
TEST_F(LevelTwo, FliesKeepTheirPickupsInTheirRoom)
{
    const int SEEDS = 40;
    const double PLAY_MS = 60000;
    int escaped = 0;
    std::ostringstream report;
    for (uint32_t seed = 1; seed <= SEEDS; ++seed) {
        start(seed);
        ASSERT_EQ(objects_count(game, OBJECT_DASH_PICKUP), 5);
        std::mt19937 hand(seed);
        double next_keys_ms = 0;
        for (double t = 20; t <= PLAY_MS; t += 20) {
            if (t >= next_keys_ms) {
                for (int input = GAME_INPUT_LEFT; input <= GAME_INPUT_DOWN; ++input)
                    game_input(input, hand() % 3 == 0);
                if (hand() % 4 == 0) {
                    game_input(GAME_INPUT_DASH, true);
                    game_input(GAME_INPUT_DASH, false);
                }
                next_keys_ms = t + 20 + double(hand() % 600);
            }
            frame(t);
            const std::string where = left_the_room(game, 0, 10);
            if (!where.empty()) {
                ++escaped;
                report << "seed " << seed << " at " << t << " ms: " << where << "\n";
                break;
            }
        }
    }
    EXPECT_EQ(escaped, 0) << escaped << " of " << SEEDS << " seeds lost a fly from room (0, 10):\n" << report.str();
}

}  // namespace
