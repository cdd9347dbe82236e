// The autoplayer: its routes over a small wrapping map, the pace of its challenge taps, the
// way round a blocked door, the way back through the portal it came out of, and a whole game
// played through the real frame hook on an offscreen OpenGL context with the shipped map.
#include "game/autoplay.h"

#include "core/random.h"
#include "game/game.h"
#include "game/hud_text.h"
#include "game/world.h"

#include "support/log_capture.h"
#include "support/map_png.h"
#include "support/offscreen_gl.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <initializer_list>
#include <string>
#include <vector>

extern LogCategory MOBR_DEMOS_PUMO_AUTOPLAY;

namespace {

// ---------------------------------------------------------------------------------------
// Routes

class Route : public testing::Test {
protected:
    void load(const std::vector<std::string> &rows)
    {
        const std::string path =
            write_map_png("qx_autoplay_", testing::UnitTest::GetInstance()->current_test_info()->name(), rows);
        ASSERT_TRUE(map_load(&map, path.c_str()));
        remove(path.c_str());
    }

    void TearDown() override { map_free(&map); }

    MapGame::map_t map;
    std::vector<AutoplayLink> route;
    const std::vector<AutoplayLink> none{};
};

// Rows top first: y = 2, 1, 0. Room (2, 1) walls the corridor in two; every other room of
// rows 0 and 2 is wall, so row 1 leads on only round the map's edge.
const std::vector<std::string> CORRIDOR = {
    "#####",
    "..#..",
    "#####",
};

TEST_F(Route, TakesTheWayRoundTheMapsEdge)
{
    load(CORRIDOR);
    ASSERT_TRUE(autoplay_route(&map, {0, 1}, {4, 1}, none, none, &route));
    ASSERT_EQ(route.size(), 1u);
    EXPECT_TRUE(route[0].from == (AutoplayRoom{0, 1}));
    EXPECT_TRUE(route[0].to == (AutoplayRoom{4, 1}));
    EXPECT_EQ(route[0].portal, -1);

    // Rooms given beyond the edges are the same rooms.
    ASSERT_TRUE(autoplay_route(&map, {5, 7}, {-1, -2}, none, none, &route));
    EXPECT_EQ(route.size(), 1u);
    // Already there: no move.
    EXPECT_TRUE(autoplay_route(&map, {3, 1}, {8, 4}, none, none, &route));
    EXPECT_TRUE(route.empty());
}

TEST_F(Route, PlansAnewRoundABlockedMove)
{
    load(CORRIDOR);
    const std::vector<AutoplayLink> blocked = {{{0, 1}, {4, 1}, -1}};
    // With the edge closed, (1, 1) is a dead end.
    EXPECT_FALSE(autoplay_route(&map, {0, 1}, {4, 1}, none, blocked, &route));
    EXPECT_TRUE(route.empty());

    // A portal over the wall opens another way, three moves long.
    const std::vector<AutoplayLink> portals = {{{1, 1}, {3, 1}, 7}};
    ASSERT_TRUE(autoplay_route(&map, {0, 1}, {4, 1}, portals, blocked, &route));
    ASSERT_EQ(route.size(), 3u);
    const AutoplayLink expected[] = {{{0, 1}, {1, 1}, -1}, {{1, 1}, {3, 1}, 7}, {{3, 1}, {4, 1}, -1}};
    for (size_t i = 0; i < route.size(); ++i) {
        SCOPED_TRACE(i);
        EXPECT_TRUE(route[i].from == expected[i].from);
        EXPECT_TRUE(route[i].to == expected[i].to);
        EXPECT_EQ(route[i].portal, expected[i].portal);
    }

    // Blocking the portal too leaves no way at all.
    const std::vector<AutoplayLink> both = {blocked[0], portals[0]};
    EXPECT_FALSE(autoplay_route(&map, {0, 1}, {4, 1}, portals, both, &route));
}

TEST_F(Route, NoRouteOnAnEmptyMap)
{
    EXPECT_FALSE(autoplay_route(&map, {0, 0}, {1, 0}, none, none, &route));
    EXPECT_FALSE(autoplay_route(nullptr, {0, 0}, {1, 0}, none, none, &route));
}

// ---------------------------------------------------------------------------------------
// Taps

// The game's reading of three taps at the frame after the last: it times each tap by the
// frame before it, so the span runs from the frame before the first to the frame after the
// last.
struct Press {
    double at_ms;
    double frame_before_ms;
};

double reading(const Press &first, const Press &last)
{
    return 3000 / ((last.at_ms - first.at_ms) + first.frame_before_ms);
}

TEST(AutoplayTapper, TapsAboutTwelveTimesASecondAndNeverReadsAsCheating)
{
    struct Case {
        double frame_ms;
        double uneven_ms;  // every other frame this much longer, the next this much shorter
        double min_mean_ms, max_mean_ms;
    };
    // Coarse frames round the beat up to whole frames; fine ones give the game's reading
    // no frame of slack, and the hand slows to stay honest.
    const Case cases[] = {
        {20, 0, 83, 95},
        {1000.0 / 60, 0, 83, 100},
        {20, 15, 83, 100},
        {10, 0, 83, 100},
        {1, 0, 83, 101},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(testing::Message() << c.frame_ms << " +- " << c.uneven_ms);
        AutoplayTapper tapper;
        std::vector<Press> presses;
        bool was_down = false;
        double now = 0;
        double frame = 0;
        for (int i = 0; now <= 10000; ++i) {
            const bool down = tapper.step(now);
            if (down && !was_down)
                presses.push_back({now, frame});
            // A press is let go before the next one.
            if (down && was_down) {
                EXPECT_LT(now - presses.back().at_ms, 83);
            }
            was_down = down;
            frame = c.frame_ms + (i % 2 ? -c.uneven_ms : c.uneven_ms);
            now += frame;
        }
        ASSERT_GT(presses.size(), 90u);
        const double mean = (presses.back().at_ms - presses.front().at_ms) / double(presses.size() - 1);
        EXPECT_GE(mean, c.min_mean_ms);
        EXPECT_LE(mean, c.max_mean_ms);
        for (size_t i = 1; i < presses.size(); ++i) {
            SCOPED_TRACE(i);
            EXPECT_GE(presses[i].at_ms - presses[i - 1].at_ms, 0.9 * AUTOPLAY_TAP_PERIOD_MS - c.frame_ms - c.uneven_ms);
            if (i >= 2) {
                EXPECT_LE(reading(presses[i - 2], presses[i]), AUTOPLAY_TAP_READING_LIMIT + 1e-9);
            }
        }
    }
}

// ---------------------------------------------------------------------------------------
// The game

class Autoplay : public OffscreenGL {
protected:
    static void SetUpTestSuite()
    {
        OffscreenGL::SetUpTestSuite();
        audio = GameAudioEffect_new(nullptr);
        video = GameVideoEffect_new(nullptr);
        keys = game_key_filter_new();
        Demo *demo = demo_get();
        demo->listeners.add_child(&demo->listeners, keys);
        demo->set_video_effect(demo, video);
        audio->open(audio);
        audio->set_format(audio, 44100, 64, 2);
    }

    static void TearDownTestSuite()
    {
        Demo *demo = demo_get();
        demo->listeners.remove_child(&demo->listeners, keys);
        demo->set_video_effect(demo, nullptr);
        object_retire(keys->target);
        object_retire(keys);
        audio->close(audio);
        object_retire(audio);
        object_retire(video);
        OffscreenGL::TearDownTestSuite();
    }

    void SetUp() override
    {
        OffscreenGL::SetUp();
        random_seed(SEED);
        ASSERT_EQ(video->open(video), 1);
        video->configure(video, nullptr);
        game = the_game.load();
        ASSERT_NE(game, nullptr);
    }

    void TearDown() override
    {
        autoplay_uninstall();
        EXPECT_EQ(static_cast<EffectCompute>(video->compute), game_frame);
        EXPECT_EQ(video->close(video), 1);
    }

    // Sound computed up to the frame, as a run with sound does; the clock is the frame's time.
    static void clock_at(double ms)
    {
        float frames[2 * 4] = {};
        AudioArea part = {frames, 0, 4};
        audio->compute_part(audio, &part, ms);
    }

    // One frame as the loops make it: the before-frame hooks, then the effect's compute slot.
    void frame_at(double ms)
    {
        clock_at(ms);
        demo_before_frame(demo_get(), ms);
        video->compute(video, nullptr, ms);
    }

    static constexpr uint32_t SEED = 5151;
    static constexpr double FRAME_MS = 20;
    static inline GameAudioEffect *audio = nullptr;
    static inline GameVideoEffect *video = nullptr;
    static inline EventFilter *keys = nullptr;
    MapGame *game = nullptr;
};

TEST_F(Autoplay, InstallsOneHookBeforeTheFramesAndOnlyOnce)
{
    Demo *demo = demo_get();
    const auto hooks = [demo] {
        int n = 0;
        for (DemoFrameHook hook : demo->before_frame)
            n += hook != nullptr;
        return n;
    };
    ASSERT_EQ(hooks(), 0);
    autoplay_install(demo);
    autoplay_install(demo);
    EXPECT_EQ(hooks(), 1);
    // The game's own effect is left as it is.
    EXPECT_EQ(static_cast<EffectCompute>(video->compute), game_frame);
    autoplay_uninstall();
    EXPECT_EQ(hooks(), 0);
}

TEST_F(Autoplay, GetsPastTheTitleAndStartsAGameByItsKeys)
{
    autoplay_install(demo_get());
    double t = 0;
    frame_at(t);
    ASSERT_EQ(game->state, GAME_SCREEN_TITLE);
    // Well before the title would move on by itself.
    while (game->state == GAME_SCREEN_TITLE && t < 700)
        frame_at(t += FRAME_MS);
    EXPECT_EQ(game->state, GAME_SCREEN_PRESS_START);
    while (game->state == GAME_SCREEN_PRESS_START && t < 2000)
        frame_at(t += FRAME_MS);
    EXPECT_EQ(game->state, GAME_SCREEN_GET_READY);
    EXPECT_TRUE(game->initialised);
}

TEST_F(Autoplay, FindsAnotherWayWhenADoorIsBarred)
{
    // Rows top first, y = 4 down to 0: a ring of rooms round a wall.
    const std::string path = write_map_png("qx_autoplay_", "ring", {
                                                                       "#####",
                                                                       "#...#",
                                                                       "#.#.#",
                                                                       "#...#",
                                                                       "#####",
                                                                   });
    autoplay_install(demo_get());
    double t = 0;
    while (game->state != GAME_SCREEN_PLAYING && t < 5000)
        frame_at(t += FRAME_MS);
    ASSERT_EQ(game->state, GAME_SCREEN_PLAYING);
    ASSERT_TRUE(map_load(&game->map, path.c_str()));
    remove(path.c_str());

    // One pickup in (3, 1); the short way there, through (2, 1), is barred by a block
    // across the door at x = 1.5.
    objects_clear(game);
    place_pickups(game, 3, 1, 1);
    ASSERT_GE(object_place(game, OBJECT_BLOCK, 0, 9, 0, WorldBox(-0.05f, 0.05f, 0.5f, -0.5f), {1.5f, 1}), 0);
    game->avatar.position = {1, 1};
    game->avatar.velocity = {0, 0};
    const int level = game->level;
    bool went_round = false;
    while (game->level == level && t < 60000) {
        frame_at(t += FRAME_MS);
        went_round = went_round || game->avatar.position.y > 2.5f;
    }
    EXPECT_EQ(game->level, level + 1) << "the pickup was not reached";
    EXPECT_TRUE(went_round);
}

// A player who comes out of a portal stands on its partner, which takes them nowhere until
// they have stepped off it. In level 3, a walk down through the portal at the bottom of room
// (0, 10) lands the avatar in the sealed room (0, 12), whose only way on to the charger is
// back through the portal it stands on.
TEST_F(Autoplay, StepsOffTheArrivalPortalToTakeItBack)
{
    ASSERT_GT(game->map.width, 0u) << "tests run from the source root, where data/map2.png lives";
    autoplay_install(demo_get());
    double t = 0;
    while (game->state != GAME_SCREEN_PLAYING && t < 5000)
        frame_at(t += FRAME_MS);
    ASSERT_EQ(game->state, GAME_SCREEN_PLAYING);
    game->next_level = 3;
    game->level_pending = 1;
    frame_at(t += FRAME_MS);
    ASSERT_EQ(game->level, 3);
    ASSERT_EQ(objects_count(game, OBJECT_CHARGER), 1);

    // On the portal at (0, 9.51), whose partner is at the top edge of room (0, 12).
    game->avatar.position = {0, 9.52f};
    game->avatar.velocity = {0, 0};
    frame_at(t += FRAME_MS);
    ASSERT_TRUE(game->avatar.teleported);
    ASSERT_EQ(std::floor(game->avatar.position.y + 0.5f), 12.0f) << game->avatar.position.y;

    const double limit_ms = t + 60000;
    while (game->state == GAME_SCREEN_PLAYING && t < limit_ms)
        frame_at(t += FRAME_MS);
    EXPECT_EQ(game->state, GAME_SCREEN_GAME_OVER)
        << "level " << game->level << ", avatar at (" << game->avatar.position.x << ", " << game->avatar.position.y
        << "), still on its arrival portal: " << int(game->avatar.teleported);
}

// What the test sees of a whole game, frame by frame.
struct Playthrough {
    std::vector<int32_t> screens;  // each screen as it is first entered
    std::vector<int32_t> levels;   // each level as it is laid out
    std::vector<double> level_ms;  // game time at which it was
    int collected = 0;             // pickups and dash pickups taken
    bool touched_charger = false;
    bool tapped = false;
    double game_over_ms = -1;

    static int pickups(const MapGame *game)
    {
        return objects_count(game, OBJECT_PICKUP) + objects_count(game, OBJECT_DASH_PICKUP);
    }

    void see(const MapGame *game, int32_t level_before, int pickups_before, double t)
    {
        if (screens.empty() || screens.back() != game->state)
            screens.push_back(game->state);
        if (game->state != GAME_SCREEN_PLAYING)
            return;
        if (levels.empty() || levels.back() != game->level) {
            levels.push_back(game->level);
            level_ms.push_back(t);
        } else if (game->level == level_before && pickups(game) < pickups_before) {
            collected += pickups_before - pickups(game);
        }
        touched_charger = touched_charger || game->avatar.may_charge;
        tapped = tapped || game->tap_count > 0;
    }
};

TEST_F(Autoplay, PlaysTheWholeGameFromTheTitleToTheGameOverScreen)
{
    ASSERT_GT(game->map.width, 0u) << "tests run from the source root, where data/map2.png lives";
    autoplay_install(demo_get());
    LogCapture capture;
    log_setThreshold(&MOBR_DEMOS_PUMO_AUTOPLAY, LOG_PRIORITY_INFO);
    const double limit_ms = 3 * 60 * 1000;
    Playthrough seen;
    double t = 0;
    for (; t <= limit_ms; t += FRAME_MS) {
        const int32_t level = game->level;
        const int pickups = Playthrough::pickups(game);
        frame_at(t);
        seen.see(game, level, pickups, t);
        if (game->state == GAME_SCREEN_GAME_OVER) {
            seen.game_over_ms = t;
            break;
        }
    }
    ASSERT_GE(seen.game_over_ms, 0) << "no game over within " << limit_ms << " ms; level " << game->level
                                    << ", screen " << game->state;
    const std::vector<int32_t> screens = {GAME_SCREEN_TITLE, GAME_SCREEN_PRESS_START, GAME_SCREEN_GET_READY,
                                          GAME_SCREEN_PLAYING, GAME_SCREEN_GAME_OVER};
    EXPECT_EQ(seen.screens, screens);
    const std::vector<int32_t> levels = {0, 1, 2, 3, 4};
    EXPECT_EQ(seen.levels, levels);
    // 1 + 8 + 5 ordinary pickups and the 5 the agents carry.
    EXPECT_EQ(seen.collected, 19);
    EXPECT_TRUE(seen.touched_charger);
    EXPECT_TRUE(seen.tapped);

    const double score = game_score(game->sustained_rate);
    EXPECT_GT(score, 0);
    char text[8];
    int alignment = 0;
    EXPECT_STRNE(number_text(score, text, &alignment), "cheater!");

    // The screen is shown, and stays: the autoplayer waits there.
    frame_at(t += FRAME_MS);
    EXPECT_EQ(read_pixel(400, 20), 0x00FF00u);
    EXPECT_EQ(game->state, GAME_SCREEN_GAME_OVER);

    // The autoplayer says where it is, in the order it got there.
    const std::string log = capture.text();
    log_setThreshold(&MOBR_DEMOS_PUMO_AUTOPLAY, LOG_PRIORITY_WARNING);
    size_t at = 0;
    for (const char *phase : {"autoplay: title", "autoplay: press start", "autoplay: level 1", "autoplay: level 2",
                              "autoplay: level 3", "autoplay: level 4", "autoplay: challenge", "autoplay: game over"}) {
        SCOPED_TRACE(phase);
        const size_t found = log.find(phase, at);
        ASSERT_NE(found, std::string::npos) << log;
        at = found;
    }
}

}  // namespace
