// The game's hooks, its key mapping through the demo's listener tree, the screens and their
// times, the level table and the tapping challenge's score, on an offscreen OpenGL context.
#include "game/game.h"

#include "game/hud_text.h"
#include "game/sound.h"
#include "game/world.h"
#include "scripting/dictionary.h"

#include "support/offscreen_gl.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <random>
#include <string>
#include <tuple>
#include <vector>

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

    // An audio part of four frames at ms on the game clock.
    static void audio_part_at(double ms)
    {
        float frames[2 * 4] = {};
        AudioArea part = {frames, 0, 4};
        audio->compute_part(audio, &part, ms);
    }

    // With sound the game's clock is the time the loop draws the frame for.
    void frame_at(double ms) { video->compute(video, nullptr, ms); }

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
        take_queued();
    }

    // What the key listener queued, taken as the game's next frame takes it, without drawing one.
    static void take_queued()
    {
        GameQueued queued;
        while (game_queue_take(game_clock_ms(), &queued))
            if (queued.kind == GameQueued::INPUT)
                game_input(queued.event.input, queued.event.down);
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

    // The pixels of the top right corner that are not black.
    static int lit_in_corner()
    {
        int lit = 0;
        for (int row = 530; row < 600; row += 2)
            for (int column = 500; column < 800; column += 2)
                lit += read_pixel(column, row) != 0;
        return lit;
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
    // The clock is the frame's time, whatever the audio side has computed meanwhile.
    frame_at(1234.5);
    EXPECT_DOUBLE_EQ(game_clock_ms(), 1234.5);
    audio_part_at(2000);
    EXPECT_DOUBLE_EQ(game_clock_ms(), 1234.5);
    EXPECT_DOUBLE_EQ(game->sound.sample_position.load(), 4.0);
    frame_at(1251.2);
    EXPECT_DOUBLE_EQ(game_clock_ms(), 1251.2);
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

// A keeper with a best earlier score (or none) whose games count towards the best or not.
class FixedKeeper : public GameScoreKeeper {
public:
    FixedKeeper(bool has_best, double best, bool counts) : has_best_(has_best), best_(best), counts_(counts) {}
    bool best_earlier(double *score) override
    {
        *score = best_;
        return has_best_;
    }
    bool counts_towards_best() override { return counts_; }
    void game_over(const GameResult &) override {}

private:
    bool has_best_;
    double best_;
    bool counts_;
};

// Whether anything but the green field shows in the left half of the rows below "best:",
// where "new best!" goes (rows counted from the bottom).
bool new_best_row_drawn()
{
    glFinish();
    std::vector<unsigned char> rgba(400 * 60 * 4);
    glReadPixels(0, 50, 400, 60, GL_RGBA, GL_UNSIGNED_BYTE, rgba.data());
    for (size_t i = 0; i < rgba.size(); i += 4)
        if (rgba[i] != 0 || rgba[i + 1] != 0xFF || rgba[i + 2] != 0)
            return true;
    return false;
}

// The game-over screen says "new best!" for a game that counts and beats the best earlier
// score; never for a score that reads "cheater!", for a game that does not count (autoplayed,
// replayed), or where there is no earlier best to beat.
TEST_F(Game, GameOverSaysNewBestWhenTheGameBeatsTheBest)
{
    struct Case {
        const char *name;
        bool has_best;
        double best;
        bool counts;
        double rate;  // held in the challenge; 16 scores 100
        bool new_best;
    };
    const Case cases[] = {
        {"beats", true, 50, true, 12, true},
        {"beats with 100", true, 99, true, 16, true},
        {"equals", true, 75, true, 12, false},
        {"below", true, 80, true, 12, false},
        {"cheater", true, 50, true, 20, false},
        {"no earlier", false, 0, true, 12, false},
        {"does not count", true, 50, false, 12, false},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        FixedKeeper keeper(c.has_best, c.best, c.counts);
        game_set_score_keeper(&keeper);
        TearDown();
        SetUp();
        const double playing = play_from(0);
        game->sustained_rate = c.rate;
        game->level = GAME_LEVEL_COUNT;
        frame_at(playing + 20);
        frame_at(playing + 40);
        ASSERT_EQ(game->state, GAME_SCREEN_GAME_OVER);
        EXPECT_EQ(new_best_row_drawn(), c.new_best);
        game_set_score_keeper(nullptr);
    }
}

// What the game's frame observers were told: each frame's time and the inputs taken before it.
struct ObservedFrame {
    double time_ms;
    std::vector<std::pair<int, bool>> inputs;
};
std::vector<ObservedFrame> observed;

void observe_frame(double time_ms, const GameInputEvent *taken, int count)
{
    ObservedFrame frame = {time_ms, {}};
    for (int i = 0; i < count; ++i)
        frame.inputs.push_back({taken[i].input, taken[i].down});
    observed.push_back(frame);
}

TEST_F(Game, TheFrameTakesTheQueueFirstAndTellsItsObservers)
{
    frame_at(0);
    ASSERT_EQ(game->state, GAME_SCREEN_TITLE);
    observed.clear();
    ASSERT_TRUE(game_add_frame_observer(observe_frame));
    // A press by the autoplayer and a release by the player: nothing happens before the frame,
    // which takes both, leaves the title in the same frame and journals them with it.
    game_queue_input(GAME_SOURCE_AUTOPLAY, GAME_INPUT_UP, true, 0);
    game_queue_input(GAME_SOURCE_PLAYER, GAME_INPUT_UP, false, 0);
    EXPECT_FALSE(game->state_change);
    frame_at(10);
    EXPECT_EQ(game->state, GAME_SCREEN_PRESS_START);
    frame_at(20);
    game_remove_frame_observer(observe_frame);
    frame_at(30);
    ASSERT_EQ(observed.size(), 2u);
    EXPECT_EQ(observed[0].time_ms, 10);
    const std::vector<std::pair<int, bool>> tap = {{GAME_INPUT_UP, true}, {GAME_INPUT_UP, false}};
    EXPECT_EQ(observed[0].inputs, tap);
    EXPECT_EQ(observed[1].time_ms, 20);
    EXPECT_TRUE(observed[1].inputs.empty());
}

TEST_F(Game, FollowingAReplayItDrawsTheQueuedFramesAtTheirOwnTimes)
{
    frame_at(0);
    observed.clear();
    game_queue_follow(GAME_SOURCE_REPLAY);
    ASSERT_TRUE(game_add_frame_observer(observe_frame));
    // Two recorded frames are due by the loop's frame at 50; the third waits for a later one.
    game_queue_frame(20, false);
    game_queue_input(GAME_SOURCE_REPLAY, GAME_INPUT_UP, true, 40);
    game_queue_frame(40, true);
    game_queue_frame(60, true);
    // The player's hands are kept off while a replay plays.
    game_queue_input(GAME_SOURCE_PLAYER, GAME_INPUT_UP, false, 40);
    frame_at(50);
    ASSERT_EQ(observed.size(), 2u);
    EXPECT_EQ(observed[0].time_ms, 20);
    EXPECT_EQ(observed[1].time_ms, 40);
    EXPECT_EQ(observed[1].inputs, (std::vector<std::pair<int, bool>>{{GAME_INPUT_UP, true}}));
    EXPECT_DOUBLE_EQ(game_clock_ms(), 40);
    EXPECT_TRUE(game->latches.any_key);
    // A loop frame with no recorded frame due shows the last one's picture again: the title's
    // colour of 40 ms, not that of 55 ms.
    const uint32_t drawn_at_40 = read_pixel(400, 20);
    frame_at(55);
    EXPECT_EQ(observed.size(), 2u);
    EXPECT_EQ(read_pixel(400, 20), drawn_at_40);
    frame_at(60);
    EXPECT_EQ(observed.size(), 3u);
    EXPECT_NE(read_pixel(400, 20), drawn_at_40);

    game_remove_frame_observer(observe_frame);
    game_queue_follow(GAME_SOURCE_PLAYER);
    game_queue_clear();
}

TEST_F(Game, AnyKeyLeavesTheTitleOnARelease)
{
    frame_at(0);
    ASSERT_EQ(game->state, GAME_SCREEN_TITLE);
    key("up", true);
    frame_at(10);
    frame_at(20);
    EXPECT_EQ(game->state, GAME_SCREEN_TITLE);  // held, not released
    key("left-shift", false);                   // another key's release counts
    frame_at(30);
    EXPECT_EQ(game->state, GAME_SCREEN_PRESS_START);
    // Keys that are not the game's reach no latch.
    game->state = GAME_SCREEN_TITLE;
    tap("a");
    tap("tab");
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

    // Shift dashes on its press; the release does nothing.
    for (const char *shift : {"left-shift", "right-shift"}) {
        SCOPED_TRACE(shift);
        key(shift, true);
        EXPECT_TRUE(a.mode_change);
        EXPECT_EQ(a.requested_mode, AVATAR_DASH);
        a.mode_change = 0;
        key(shift, false);
        EXPECT_FALSE(a.mode_change);
    }
    // An Alt dashes at its release, when no other key was pressed while it was held: Alt+Enter
    // (which the window tells as F11) and Alt with an arrow are chords, not dashes.
    for (const char *alt : {"left-alt", "right-alt"}) {
        SCOPED_TRACE(alt);
        key(alt, true);
        EXPECT_FALSE(a.mode_change);
        key(alt, false);
        EXPECT_TRUE(a.mode_change);
        EXPECT_EQ(a.requested_mode, AVATAR_DASH);
        a.mode_change = 0;
        for (const char *other : {"f11", "left"}) {
            SCOPED_TRACE(other);
            key(alt, true);
            key(other, true);
            key(alt, false);
            key(other, false);
            EXPECT_FALSE(a.mode_change);
        }
    }

    // Charge only once the charger was touched.
    key("left-control", true);
    EXPECT_FALSE(a.mode_change);
    a.may_charge = 1;
    key("left-control", true);
    EXPECT_TRUE(a.mode_change);
    EXPECT_EQ(a.requested_mode, AVATAR_CHARGE);
    a.mode_change = 0;

    // Escape and foreign keys do nothing to the playing game.
    const int32_t state = game->state;
    tap("escape");
    tap("tab");
    for (uint8_t held : a.keys)
        EXPECT_EQ(held, 0);
    EXPECT_FALSE(a.mode_change);
    EXPECT_FALSE(game->state_change);
    EXPECT_EQ(game->state, state);
}

// Every key bound to the action starts a game on "press start.", charges and taps in the
// challenge, as left Control does.
TEST_F(Game, EveryActionKeyStartsChargesAndTaps)
{
    double now = 0;
    for (const char *action : {"left-control", "right-control", "return", "keypad-enter", "space"}) {
        SCOPED_TRACE(action);
        video->configure(video, nullptr);
        game = the_game.load();
        map_free(&game->map);
        game->avatar.present = 0;
        frame_at(now);
        tap("left");
        frame_at(now += 10);
        ASSERT_EQ(game->state, GAME_SCREEN_PRESS_START);
        tap(action);
        frame_at(now += 10);
        ASSERT_EQ(game->state, GAME_SCREEN_GET_READY);
        frame_at(now += 1100);
        frame_at(now += 20);
        ASSERT_EQ(game->state, GAME_SCREEN_PLAYING);
        game->avatar.may_charge = 1;
        tap(action);
        frame_at(now += 20);
        ASSERT_EQ(game->challenge_phase, 1);
        frame_at(now += 2001);
        ASSERT_EQ(game->challenge_phase, 2);
        for (int i = 0; i < 3; ++i) {
            tap(action);
            frame_at(now += 60);
        }
        EXPECT_EQ(game->tap_count, 3);
        now += 1000;
    }
}

// Minus and plus step the volume by ten, within 0..100, and the new value shows in the top
// right corner for a second of the game's clock.
TEST_F(Game, TheVolumeKeysStepItAndShowItForASecond)
{
    game_set_volume(100);
    double now = play_from(0);
    frame_at(now += 20);
    EXPECT_EQ(lit_in_corner(), 0);
    tap("minus");
    frame_at(now += 20);
    EXPECT_EQ(game_volume(), 90);
    EXPECT_GT(lit_in_corner(), 0);
    frame_at(now += 970);  // 990 ms after the key
    EXPECT_GT(lit_in_corner(), 0);
    frame_at(now += 20);
    EXPECT_EQ(lit_in_corner(), 0);
    const struct {
        const char *key;
        int presses, volume;
    } steps[] = {{"keypad-minus", 12, 0}, {"plus", 3, 30}, {"equals", 1, 40}, {"keypad-plus", 9, 100}};
    for (const auto &step : steps) {
        for (int i = 0; i < step.presses; ++i)
            tap(step.key);
        EXPECT_EQ(game_volume(), step.volume) << step.key;
    }
    // A volume off the steps (from the settings file) steps onto them.
    game_set_volume(45);
    tap("plus");
    EXPECT_EQ(game_volume(), 50);
    game_set_volume(45);
    tap("minus");
    EXPECT_EQ(game_volume(), 40);
    game_set_volume(100);
}

// A step of the volume ramps the sound's gain over 5 ms, never jumping: the same click at full
// volume and stepped down to 50 % as it starts differ by a gain that falls by 0.5 / 240 a frame
// (5 ms at 48 kHz) and then holds at exactly one half.
TEST_F(Game, AVolumeStepRampsTheSoundWithoutAJump)
{
    const int count = 2400;  // 50 ms: the whole click
    auto click = [&](int steps_down) {
        video->configure(video, nullptr);
        game = the_game.load();
        game_set_volume(100);
        GameSound &sound = game->sound;
        sound.state_entered_ms = 0;
        sound.sample_position = 0;
        random_state_seed(&sound.noise, 7);
        Buffer<double> *events = game_sound_flip(&sound);
        events->used = 0;
        events->data[0] = 0;
        EXPECT_TRUE(events->advance(1));
        game_sound_flip(&sound);
        for (int i = 0; i < steps_down; ++i)
            game_step_volume(-1);
        std::vector<float> frames(2 * count);
        AudioArea part = {frames.data(), 0, count};
        audio->compute_part(audio, &part, 0);
        return frames;
    };
    const std::vector<float> full = click(0);
    const std::vector<float> stepped = click(5);
    EXPECT_EQ(game_volume(), 50);
    int heard = 0;
    for (int i = 0; i < count; ++i) {
        if (std::fabs(full[2 * i]) < 1e-3f)
            continue;
        ++heard;
        const double gain = std::max(0.5, 1 - (i + 1) * 0.5 / 240);
        ASSERT_NEAR(stepped[2 * i] / full[2 * i], gain, 1e-4) << "frame " << i;
        if (i >= 240) {
            ASSERT_EQ(stepped[2 * i], full[2 * i] * 0.5f) << "frame " << i;
        }
    }
    EXPECT_GT(heard, count / 2);
    game_set_volume(100);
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

// A disk run draws each 20 ms frame, then computes the sound up to that frame's time in
// 10 ms areas. The click of a pickup is then whole and starts within a frame of the frame
// that shows the pickup.
TEST_F(Game, APickupClickSoundsWholeWithinAFrameOfItsFrame)
{
    // The world offers its sounds as it draws, which needs the rooms.
    ASSERT_TRUE(world_load_map(game));
    const double t0 = play_from(0);
    game->avatar.position = {0.0f, 14.25f};
    const int rate = 48000;
    const int area_frames = rate / 100;
    std::vector<float> sound;  // interleaved stereo from time 0
    double audio_ms = 0;
    double pickup_frame_ms = -1;
    for (double t = t0 + 20; t <= t0 + 400; t += 20) {
        frame_at(t);
        if (pickup_frame_ms < 0 && game->avatar.pickup_ms > -1e19)
            pickup_frame_ms = t;
        for (; audio_ms < t; audio_ms += 10) {
            std::vector<float> area(2 * size_t(area_frames));
            AudioArea part = {area.data(), 0, area_frames};
            audio->compute_part(audio, &part, audio_ms);
            sound.insert(sound.end(), area.begin(), area.end());
        }
    }
    ASSERT_GT(pickup_frame_ms, 0) << "the avatar took the pickup";
    size_t first = 0, last = 0;
    float peak = 0;
    for (size_t j = 0; j < sound.size() / 2; ++j)
        if (sound[2 * j] != 0 || sound[2 * j + 1] != 0) {
            if (!last)
                first = j;
            last = j;
            peak = std::max({peak, sound[2 * j], sound[2 * j + 1]});
        }
    ASSERT_GT(last, 0u) << "a click sounds";
    const double start_ms = first * 1000.0 / rate;
    EXPECT_GE(start_ms, pickup_frame_ms - 20);
    EXPECT_LE(start_ms, pickup_frame_ms);
    // 50 ms of noise, rising to 0.65 times the noise's [0, 1) at its top.
    EXPECT_NEAR((last + 1 - first) * 1000.0 / rate, 50.0, 0.1);
    EXPECT_GT(peak, 0.6f);
    EXPECT_LE(peak, 0.65f);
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
    // Plays to the tapping phase at frames of frame_ms, then taps taps_per_second until the
    // challenge is over, and lets it end. Each tap is pressed and released at its own moment and
    // reaches the game, as a real key does, in the event pump before the next frame. With
    // jitter, each interval is drawn (from seed) within that fraction either way of the
    // average. Returns the score the game-over screen shows.
    double tap_steadily(double taps_per_second, double frame_ms, double jitter = 0, unsigned seed = 0)
    {
        std::mt19937 random(seed);
        std::uniform_real_distribution<double> wander(-jitter, jitter);
        double now = play_from(0);
        game->avatar.may_charge = 1;
        tap("left-control");
        now += frame_ms;
        frame_at(now);  // charge mode: the challenge starts
        EXPECT_TRUE(game->challenge_active);
        EXPECT_EQ(game->challenge_phase, 1);
        while (game->challenge_phase == 1) {
            now += frame_ms;
            frame_at(now);
        }
        // Taps start at a moment of their own, not on a frame.
        const double period = 1000 / taps_per_second;
        double next_tap = now + 0.37 * frame_ms;
        while (!game->challenge_over) {
            now += frame_ms;
            for (; next_tap <= now; next_tap += period * (1 + wander(random)))
                tap("left-control");
            frame_at(now);
        }
        EXPECT_TRUE(game->challenge_active);
        frame_at(now + frame_ms);
        EXPECT_FALSE(game->challenge_active);
        return game_score(game->sustained_rate);
    }

    static std::string shown(double score)
    {
        char text[8];
        int alignment = 0;
        return number_text(score, text, &alignment);
    }
};

// Steady tapping reads as its rate, within 1 %, at every frame period a display or a render
// uses; sixteen a second scores exactly 100, faster is cheating.
class SteadyTapping : public Challenge, public ::testing::WithParamInterface<std::tuple<double, double>> {
protected:
    // The rate does not depend on the writing, and without a font a frame of the challenge
    // costs a small part of its time, which matters at 5 ms frames.
    void SetUp() override
    {
        Challenge::SetUp();
        if (FtRenderer *r = text_renderer()) {
            saved_font = r->currentFont;
            r->currentFont = 0;
        }
    }
    void TearDown() override
    {
        if (FtRenderer *r = text_renderer())
            r->currentFont = saved_font;
        Challenge::TearDown();
    }
    int saved_font = 0;
};

TEST_P(SteadyTapping, ScoresItsRate)
{
    const double frame_ms = std::get<0>(GetParam());
    const double rate = std::get<1>(GetParam());
    const double score = tap_steadily(rate, frame_ms);
    EXPECT_NEAR(game->sustained_rate, rate, 0.01 * rate);
    if (rate < 15)
        EXPECT_NEAR(score, 6.25 * rate, 6.25 * 0.01 * rate);
    else if (rate == 16)
        EXPECT_EQ(shown(score), "100.00");
    else
        EXPECT_EQ(shown(score), "cheater!");
    std::printf("%5.1f taps/s at %4.1f ms frames: held %.3f, shown %s\n", rate, frame_ms, game->sustained_rate,
                shown(score).c_str());
}

INSTANTIATE_TEST_SUITE_P(FramePeriodsAndRates, SteadyTapping,
                         ::testing::Combine(::testing::Values(5.0, 7.0, 1000.0 / 60, 20.0, 33.0, 40.0),
                                            ::testing::Values(4.0, 8.0, 11.0, 12.0, 14.0, 16.0, 17.0)));

// A person's sixteen taps a second wander, each interval up to a fifth either way of 1/16 s:
// the score is the rate kept up, not the luckiest stretch, so such tapping scores 100 in nine
// runs of ten at least, at each frame period.
class JitteredTapping : public SteadyTapping {};

TEST_P(JitteredTapping, SixteenASecondScores100)
{
    const double frame_ms = std::get<0>(GetParam());
    const double jitter = std::get<1>(GetParam());
    int hundreds = 0;
    std::string scores;
    for (unsigned seed = 1; seed <= 10; ++seed) {
        const std::string score = shown(tap_steadily(16, frame_ms, jitter, seed));
        hundreds += score == "100.00";
        scores += " " + score;
        TearDown();
        SetUp();
    }
    std::printf("16 taps/s, %2.0f %% jitter, %4.1f ms frames:%s\n", jitter * 100, frame_ms, scores.c_str());
    EXPECT_GE(hundreds, 9) << scores;
}

INSTANTIATE_TEST_SUITE_P(FramePeriodsAndJitter, JitteredTapping,
                         ::testing::Combine(::testing::Values(1000.0 / 60, 20.0, 33.0, 40.0),
                                            ::testing::Values(0.1, 0.2)));

TEST(TapRate, ReadsASteadyTrainAndFallsWhileNoTapComes)
{
    // Sixteen taps a second, each tap's time rounded down to a 20 ms frame.
    std::vector<double> times;
    for (int k = 0; k < 30; ++k)
        times.push_back(std::floor(k * 62.5 / 20) * 20);
    const double last = times.back();
    EXPECT_NEAR(tap_rate(times.data(), int(times.size()), last + 20), 16, 0.16);
    // No tap comes: every frame reads less than the one before.
    double before = tap_rate(times.data(), int(times.size()), last + 60);
    for (double now = last + 80; now < last + 2000; now += 20) {
        const double rate = tap_rate(times.data(), int(times.size()), now);
        EXPECT_LT(rate, before) << now;
        before = rate;
    }
    EXPECT_LT(before, 8);
    // Too few taps, or all in one frame: no rate.
    EXPECT_EQ(tap_rate(times.data(), 2, 100), 0);
    const double same[] = {40, 40, 40};
    EXPECT_EQ(tap_rate(same, 3, 60), 0);
}

TEST_F(Challenge, TapsDuringTheAnnouncementDoNotCount)
{
    double now = play_from(0);
    game->avatar.may_charge = 1;
    tap("left-control");
    frame_at(now += 20);
    ASSERT_EQ(game->challenge_phase, 1);
    for (int i = 0; i < 5; ++i) {
        tap("left-control");
        frame_at(now += 100);
    }
    EXPECT_EQ(game->tap_count, 0);
    frame_at(now += 2001);
    ASSERT_EQ(game->challenge_phase, 2);
    tap("left-control");
    frame_at(now += 20);
    EXPECT_EQ(game->tap_count, 1);
    EXPECT_EQ(game->last_tap_ms, 0.0) << "timed from the start of the tapping";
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
    // Taps 100 ms apart: the third shows the rate, but three taps are no sustained rate yet.
    EXPECT_EQ(game->best_rate, 0.0);
    EXPECT_EQ(game->score_rate, 0.0);
    EXPECT_NEAR(tap_rate(game->tap_window, game->tap_window_count, game->challenge_now_ms), 10.0, 1e-9);
    // A second and a half of them is.
    for (int i = 0; i < 15; ++i) {
        tap("left-control");
        frame_at(now += 100);
    }
    EXPECT_NEAR(game->best_rate, 10.0, 1e-9);
    EXPECT_NEAR(game->score_rate, 10.0, 1e-9);
}

}  // namespace
