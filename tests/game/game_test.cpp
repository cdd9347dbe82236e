// The game's hooks, its key mapping through the demo's listener tree, the screens and their
// times, the level table and the tapping challenge's score, on an offscreen OpenGL context.
#include "game/game.h"

#include "game/hud_text.h"
#include "game/world.h"
#include "scripting/dictionary.h"

#include "support/offscreen_gl.h"

#include <gtest/gtest.h>

#include <string>

namespace {

class Game : public OffscreenGL {
protected:
    static void SetUpTestSuite()
    {
        OffscreenGL::SetUpTestSuite();
        audio = GameAudioEffect_new(nullptr);
        video = GameVideoEffect_new(nullptr);
        keys = game_key_filter_new();
        Demo *demo = demo_get();
        demo->listeners.add_child(&demo->listeners, keys);
        audio->open(audio);
        audio->set_format(audio, 48000, 64, 2);
    }

    static void TearDownTestSuite()
    {
        Demo *demo = demo_get();
        demo->listeners.remove_child(&demo->listeners, keys);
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
        ASSERT_EQ(video->open(video), 1);
        video->configure(video, nullptr);
        game = the_game.load();
        ASSERT_NE(game, nullptr);
        // No rooms: the avatar stays where it is put and nothing is drawn of the world.
        map_free(&game->map);
        game->avatar.present = 0;
    }

    void TearDown() override
    {
        EXPECT_EQ(video->close(video), 1);
        EXPECT_EQ(the_game.load(), nullptr);
    }

    // The game clock follows the audio parts' time stamps.
    static void clock_at(double ms)
    {
        float frames[2 * 4] = {};
        AudioArea part = {frames, 0, 4};
        audio->compute_part(audio, &part, ms);
    }

    void frame_at(double ms)
    {
        clock_at(ms);
        video->compute(video, nullptr, 0);
    }

    static void key(const char *name, bool down, bool state_is_atom = true)
    {
        Dictionary *d = dictionary_instance();
        Event event = {};
        KeyEvent_new(&event);
        ASSERT_EQ(event.count, 4u);
        event.elements[1] = state_is_atom ? event_element_atom(d->new_atom(d, down ? "down" : "up"))
                                          : event_element_integer(down ? 1 : 0);
        event.elements[2] = event_element_atom(d->new_atom(d, name));
        event.elements[3] = event_element_integer(0);
        Demo *demo = demo_get();
        demo->listeners.dispatch(&demo->listeners, &event);
        event_release(&event);
        object_retire(&event);
    }

    static void tap(const char *name)
    {
        key(name, true);
        key(name, false);
    }

    // Title, "press start.", get ready, playing, from clock time `from` on; returns the time
    // at which the playing state was entered.
    double play_from(double from)
    {
        frame_at(from);
        tap("left");
        frame_at(from + 10);
        tap("left-control");
        frame_at(from + 20);
        frame_at(from + 1100);
        frame_at(from + 1120);
        EXPECT_EQ(game->state, GAME_SCREEN_PLAYING);
        return from + 1120;
    }

    static inline GameAudioEffect *audio = nullptr;
    static inline GameVideoEffect *video = nullptr;
    static inline EventFilter *keys = nullptr;
    MapGame *game = nullptr;
};

TEST_F(Game, HooksChainAndKeepTheClockAndRate)
{
    EXPECT_EQ(audio->rate, 48000);
    EXPECT_EQ(audio->channels, 2);
    EXPECT_DOUBLE_EQ(game_sample_rate(), 48000.0);
    EXPECT_DOUBLE_EQ(game->sound.sample_rate.load(), 48000.0);
    clock_at(1234.5);
    EXPECT_DOUBLE_EQ(game_clock_ms(), 1234.5);
    EXPECT_DOUBLE_EQ(game->sound.sample_position.load(), 4.0);
    // A second configure replaces the game rather than keeping two.
    video->configure(video, nullptr);
    EXPECT_NE(the_game.load(), nullptr);
    game = the_game.load();
}

TEST_F(Game, ScreensFollowTheClockAndTheKeys)
{
    frame_at(500);
    EXPECT_EQ(game->state, GAME_SCREEN_TITLE);
    EXPECT_DOUBLE_EQ(game->state_entered_ms, 500);
    // A stalled clock keeps the title; it moves on by itself after 1000 ms.
    frame_at(500);
    frame_at(1499);
    frame_at(1499);
    EXPECT_EQ(game->state, GAME_SCREEN_TITLE);
    EXPECT_FALSE(game->state_change);
    frame_at(1500);
    EXPECT_TRUE(game->state_change);
    frame_at(1510);
    EXPECT_EQ(game->state, GAME_SCREEN_PRESS_START);

    // Only a press and release of the action key starts; a stray release does nothing.
    key("left-control", false);
    tap("left");
    frame_at(1520);
    EXPECT_EQ(game->state, GAME_SCREEN_PRESS_START);
    key("left-control", true);
    frame_at(1530);
    EXPECT_EQ(game->state, GAME_SCREEN_PRESS_START);
    key("left-control", false);
    EXPECT_TRUE(game->initialised);
    EXPECT_TRUE(game->level_pending);
    frame_at(1540);
    EXPECT_EQ(game->state, GAME_SCREEN_GET_READY);
    frame_at(2540);
    EXPECT_FALSE(game->state_change);
    frame_at(2541);
    frame_at(2560);
    EXPECT_EQ(game->state, GAME_SCREEN_PLAYING);
    EXPECT_EQ(game->level, 0);
    EXPECT_EQ(objects_count(game, OBJECT_PICKUP), 1);

    // All levels done: game over, then after-game, then the title again.
    game->level = GAME_LEVEL_COUNT;
    frame_at(2580);
    frame_at(2600);
    EXPECT_EQ(game->state, GAME_SCREEN_GAME_OVER);
    frame_at(3600);
    EXPECT_EQ(game->state, GAME_SCREEN_GAME_OVER);
    frame_at(3601);
    frame_at(3610);
    EXPECT_EQ(game->state, GAME_SCREEN_AFTER_GAME);
    EXPECT_EQ(read_pixel(400, 20), 0x00FF00u);
    frame_at(8610);
    frame_at(8611);
    frame_at(8620);
    EXPECT_EQ(game->state, GAME_SCREEN_TITLE);
}

TEST_F(Game, AnyKeyLeavesTheTitleOnARelease)
{
    frame_at(0);
    ASSERT_EQ(game->state, GAME_SCREEN_TITLE);
    key("up", true);
    frame_at(10);
    frame_at(20);
    EXPECT_EQ(game->state, GAME_SCREEN_TITLE);  // held, not released
    key("left-alt", false);                     // another key's release counts
    frame_at(30);
    EXPECT_EQ(game->state, GAME_SCREEN_PRESS_START);
    // Keys that are not the game's reach no latch.
    game->state = GAME_SCREEN_TITLE;
    tap("a");
    tap("space");
    frame_at(40);
    EXPECT_EQ(game->state, GAME_SCREEN_TITLE);
}

TEST_F(Game, KeysMapToTheSevenInputsWhilePlaying)
{
    play_from(0);
    MapGame::avatar_t &a = game->avatar;
    struct Case {
        const char *name;
        int key_index;  // into avatar.keys, or -1
    };
    const Case arrows[] = {{"left", 0}, {"right", 1}, {"up", 2}, {"down", 3}};
    for (const Case &c : arrows) {
        SCOPED_TRACE(c.name);
        key(c.name, true);
        EXPECT_EQ(a.keys[c.key_index], 1);
        key(c.name, false);
        EXPECT_EQ(a.keys[c.key_index], 0);
        key(c.name, true);
        key(c.name, true, false);  // a state that is not an atom is a release
        EXPECT_EQ(a.keys[c.key_index], 0);
    }

    // Dash on a press; the release does nothing.
    key("left-alt", true);
    EXPECT_TRUE(a.mode_change);
    EXPECT_EQ(a.requested_mode, 1);
    a.mode_change = 0;
    key("left-alt", false);
    EXPECT_FALSE(a.mode_change);

    // Charge only once the charger was touched.
    key("left-control", true);
    EXPECT_FALSE(a.mode_change);
    a.may_charge = 1;
    key("left-control", true);
    EXPECT_TRUE(a.mode_change);
    EXPECT_EQ(a.requested_mode, 2);
    a.mode_change = 0;

    // Escape and foreign keys do nothing to the playing game.
    const int32_t state = game->state;
    tap("escape");
    tap("right-control");
    for (uint8_t held : a.keys)
        EXPECT_EQ(held, 0);
    EXPECT_FALSE(a.mode_change);
    EXPECT_FALSE(game->state_change);
    EXPECT_EQ(game->state, state);
}

TEST_F(Game, CollectingTheFirstPickupLaysOutLevelOne)
{
    double t = play_from(0);
    ASSERT_EQ(game->level, 0);
    ASSERT_EQ(objects_count(game, OBJECT_PICKUP), 1);
    EXPECT_EQ(objects_count(game, OBJECT_PORTAL), 0);
    // The only pickup sits at (0, 14.25); the avatar is put on it.
    game->avatar.position = {0.0f, 14.25f};
    for (int i = 1; i <= 3; ++i)
        frame_at(t + 20 * i);
    EXPECT_EQ(game->level, 1);
    EXPECT_EQ(objects_count(game, OBJECT_PICKUP), 8);
    EXPECT_EQ(objects_count(game, OBJECT_PORTAL), 2);
    EXPECT_EQ(game->state, GAME_SCREEN_PLAYING);
}

TEST(GameLevels, TableOfObjects)
{
    struct Case {
        int level;
        int pickups, dash_pickups, chargers, portals;
    };
    const Case cases[] = {
        {0, 1, 0, 0, 0},
        {1, 8, 0, 0, 2},
        {2, 5, 5, 0, 4},
        {3, 0, 0, 1, 6},
        {4, 0, 0, 0, 0},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.level);
        MapGame game;
        game_layout_level(&game, c.level);
        EXPECT_EQ(objects_count(&game, OBJECT_PICKUP), c.pickups);
        EXPECT_EQ(objects_count(&game, OBJECT_DASH_PICKUP), c.dash_pickups);
        EXPECT_EQ(objects_count(&game, OBJECT_CHARGER), c.chargers);
        EXPECT_EQ(objects_count(&game, OBJECT_PORTAL), c.portals);
    }
}

class Challenge : public Game {
protected:
    // Plays to the tapping phase and taps every `period` ms until the challenge is over,
    // then lets it end. Returns the score the game-over screen shows.
    double tap_at(double period)
    {
        double now = play_from(0);
        game->avatar.may_charge = 1;
        key("left-control", true);
        key("left-control", false);
        now += 20;
        frame_at(now);  // charge mode: the challenge starts
        EXPECT_TRUE(game->challenge_active);
        EXPECT_EQ(game->challenge_phase, 1);
        now += 2001;
        frame_at(now);
        EXPECT_EQ(game->challenge_phase, 2);
        while (!game->challenge_over) {
            now += period;
            frame_at(now);
            tap("left-control");
        }
        EXPECT_TRUE(game->challenge_active);
        frame_at(now + 20);
        EXPECT_FALSE(game->challenge_active);
        return game_score(game->score_rate);
    }
};

TEST_F(Challenge, SixteenTapsASecondScoreAHundred)
{
    EXPECT_DOUBLE_EQ(tap_at(62.5), 100.0);
    EXPECT_NEAR(game->best_rate, 16.0, 1e-9);
    char text[8];
    int alignment = 0;
    EXPECT_STREQ(number_text(game_score(game->score_rate), text, &alignment), "100.00");
}

TEST_F(Challenge, FasterTappingIsCheating)
{
    EXPECT_GT(tap_at(50), 100.0);
    char text[8];
    int alignment = 0;
    EXPECT_STREQ(number_text(game_score(game->score_rate), text, &alignment), "cheater!");
}

TEST_F(Challenge, NoRateBeforeTheThirdTap)
{
    double now = play_from(0);
    game->avatar.may_charge = 1;
    tap("left-control");
    frame_at(now += 20);
    frame_at(now += 2001);
    ASSERT_EQ(game->challenge_phase, 2);
    frame_at(now += 100);
    tap("left-control");
    frame_at(now += 100);
    tap("left-control");
    frame_at(now += 100);
    EXPECT_EQ(game->tap_count, 2);
    EXPECT_EQ(game->best_rate, 0.0);
    tap("left-control");
    frame_at(now += 100);
    // Taps 100 ms apart: three over 200 ms plus the 100 ms since the last one.
    EXPECT_NEAR(game->best_rate, 10.0, 1e-9);
    EXPECT_NEAR(game->score_rate, 10.0, 1e-9);
}

}  // namespace
