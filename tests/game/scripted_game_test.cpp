// A short game played through the demo record's listener tree as a keyboard would, on an
// offscreen OpenGL context with the committed map, no sound and the disk run's frame clock.
#include "game/game.h"

#include "game/world.h"
#include "scripting/dictionary.h"

#include "support/offscreen_gl.h"

#include <gtest/gtest.h>

namespace {

class ScriptedGame : public OffscreenGL {
protected:
    void SetUp() override
    {
        OffscreenGL::SetUp();
        demo = demo_get();
        demo->no_sound = 1;
        demo->disk_mode = 1;  // the game's clock is the frame time
        demo->set_audio_effect(demo, GameAudioEffect_new(nullptr));
        demo->set_video_effect(demo, GameVideoEffect_new(nullptr));
        keys = game_key_filter_new();
        ASSERT_NE(keys, nullptr);
        demo->listeners.add_child(&demo->listeners, keys);
        aux = EventListener_new(nullptr);
        demo->attach_aux_input(demo, aux);

        CoreEffect *video = demo->video_effect;
        ASSERT_EQ(video->open(video), 1);
        video->configure(video, nullptr);
        game = the_game.load();
        ASSERT_NE(game, nullptr);
    }

    void TearDown() override
    {
        CoreEffect *video = demo->video_effect;
        video->close(video);
        demo->attach_aux_input(demo, nullptr);
        aux->remove_child(aux, &demo->catch_all);
        object_retire(aux);
        demo->listeners.remove_child(&demo->listeners, keys);
        object_retire(keys->target);
        object_retire(keys);
        object_retire(video);
        object_retire(demo->audio_effect);
        demo->set_video_effect(demo, nullptr);
        demo->set_audio_effect(demo, nullptr);
        demo->no_sound = 0;
        demo->disk_mode = 0;
    }

    // A key event as the SDL translation makes it, into the auxiliary input.
    void key(const char *name, bool down)
    {
        Dictionary *d = dictionary_instance();
        Event event = {};
        KeyEvent_new(&event);
        event.elements[1] = event_element_atom(d->new_atom(d, down ? "down" : "up"));
        event.elements[2] = event_element_atom(d->new_atom(d, name));
        event.elements[3] = event_element_integer(0);
        aux->dispatch(aux, &event);
        event_release(&event);
        object_retire(&event);
    }

    void frame()
    {
        demo->video_effect->compute(demo->video_effect, nullptr, now);
        now += 20;
    }

    // Frames until `done` holds or `limit_ms` of game time has passed; whether it held.
    template <typename Done>
    bool frames_until(Done done, double limit_ms)
    {
        const double end = now + limit_ms;
        while (!done() && now < end)
            frame();
        return done();
    }

    Demo *demo = nullptr;
    EventFilter *keys = nullptr;
    EventListener *aux = nullptr;
    MapGame *game = nullptr;
    double now = 0;
};

TEST_F(ScriptedGame, StartWalkToTheFirstPickupAndSeeLevelOne)
{
    ASSERT_NE(game->map.blocks, nullptr) << "the committed map did not load";
    ASSERT_TRUE(frames_until([&] { return game->state == GAME_SCREEN_PRESS_START; }, 2000));
    key("left-control", true);
    key("left-control", false);
    ASSERT_TRUE(frames_until([&] { return game->state == GAME_SCREEN_PLAYING; }, 2000));
    ASSERT_EQ(game->level, 0);
    ASSERT_EQ(objects_count(game, OBJECT_PICKUP), 1);
    const float start_y = game->avatar.position.y;

    // The pickup lies straight above the start.
    key("up", true);
    ASSERT_TRUE(frames_until([&] { return game->level == 1; }, 5000));
    key("up", false);
    EXPECT_GT(game->avatar.position.y, start_y);
    frame();
    EXPECT_EQ(game->state, GAME_SCREEN_PLAYING);
    EXPECT_EQ(objects_count(game, OBJECT_PICKUP), 8);
    EXPECT_EQ(objects_count(game, OBJECT_PORTAL), 2);
    // Level 1 is laid out around the room below the first.
    for (const MapGame::object_group_t &group : game->objects)
        for (int k = 0; k < OBJECT_SLOTS_PER_GROUP; ++k)
            if (group.used[k] && group.kind[k] == OBJECT_PICKUP) {
                EXPECT_NEAR(group.position[k].x, 0.0f, 1.0f);
                EXPECT_NEAR(group.position[k].y, 12.0f, 1.0f);
            }
}

}  // namespace
