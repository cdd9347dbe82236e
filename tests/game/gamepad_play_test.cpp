// A game played with a gamepad only: the autoplayer's hands are moved onto an SDL virtual pad,
// plugged in once the title is showing, and the pad's keys reach the game through the live
// loop, the window driver and its SDL event queue, as a real pad's do.
#include "game/autoplay.h"
#include "game/game.h"
#include "host/run/main_loop.h"
#include "host/stop_request.h"
#include "input/sdl/sdl_gamepad.h"

#include <gtest/gtest.h>

#include <SDL.h>

#include <algorithm>
#include <cstdlib>
#include <string>

namespace {

// The longest the game may take to get through its first level, in the live run's time (the
// autoplayer needs about five seconds).
constexpr double LONGEST_RUN_MS = 60000;

struct PadHand {
    int device = -1;
    SDL_Joystick *joystick = nullptr;
    bool in_use = false;  // the window driver has opened the pad: its buttons are seen
    bool left = false, right = false;
    bool up = false, down = false;
    bool action = false, dash = false;
    bool action_on_start = false;  // the action key is held by Start, not A
};

PadHand hand;
int frames = 0;
int frames_before_pad = 0;
int state_when_plugged = -2;
int highest_level = -1;

void press(SDL_GameControllerButton button, bool down)
{
    SDL_JoystickSetVirtualButton(hand.joystick, button, down ? 1 : 0);
}

// Left and right on the stick, up and down on the D-pad: both ways of steering are played.
// A button held while the pad is plugged in is not seen until it changes, as on a real
// pad: nothing is pressed before the driver has the pad open.
void show_hand()
{
    if (!hand.in_use)
        return;
    SDL_JoystickSetVirtualAxis(hand.joystick, SDL_CONTROLLER_AXIS_LEFTX,
                               Sint16(hand.right == hand.left ? 0 : hand.right ? 32767 : -32768));
    press(SDL_CONTROLLER_BUTTON_DPAD_UP, hand.up);
    press(SDL_CONTROLLER_BUTTON_DPAD_DOWN, hand.down);
    press(SDL_CONTROLLER_BUTTON_A, hand.action && !hand.action_on_start);
    press(SDL_CONTROLLER_BUTTON_START, hand.action && hand.action_on_start);
    press(SDL_CONTROLLER_BUTTON_B, hand.dash);
}

// Where the autoplayer's presses go instead of the game's queue: onto the pad.
void hand_press(int input, bool down)
{
    switch (input) {
    case GAME_INPUT_LEFT:
        hand.left = down;
        break;
    case GAME_INPUT_RIGHT:
        hand.right = down;
        break;
    case GAME_INPUT_UP:
        hand.up = down;
        break;
    case GAME_INPUT_DOWN:
        hand.down = down;
        break;
    case GAME_INPUT_DASH:
        hand.dash = down;
        break;
    case GAME_INPUT_ACTION:
        // Start is pressed where it starts the game, A everywhere else.
        if (down)
            hand.action_on_start = game_waits_for_start();
        hand.action = down;
        break;
    default:
        break;
    }
    show_hand();
}

void plug_in_pad()
{
    hand.device = SDL_JoystickAttachVirtual(SDL_JOYSTICK_TYPE_GAMECONTROLLER, SDL_CONTROLLER_AXIS_MAX,
                                            SDL_CONTROLLER_BUTTON_MAX, 0);
    hand.joystick = hand.device >= 0 ? SDL_JoystickOpen(hand.device) : nullptr;
    if (const MapGame *game = the_game.load())
        state_when_plugged = game->state;
    frames_before_pad = frames;
}

// Before each frame, after the autoplayer's hook has moved the hand: the pad arrives once the
// title shows, and is used once the driver has opened it; the run ends once the second level
// is reached, or when the game takes far too long.
void pad_before_frame(Demo *demo, double)
{
    ++frames;
    const MapGame *shown = the_game.load();
    if (!hand.joystick && shown && shown->state == GAME_SCREEN_TITLE)
        plug_in_pad();
    if (hand.joystick && !hand.in_use &&
        SDL_GameControllerFromInstanceID(SDL_JoystickInstanceID(hand.joystick))) {
        hand.in_use = true;
        show_hand();
    }
    if (const MapGame *game = the_game.load(); game && game->state == GAME_SCREEN_PLAYING)
        highest_level = std::max(highest_level, int(game->level));
    if (highest_level >= 1 || demo->time > LONGEST_RUN_MS)
        run_request_stop();
}

TEST(GamepadPlay, APadPluggedInDuringTheTitlePlaysTheFirstLevel)
{
    // The window driver on SDL's offscreen video: no display is needed, the rest is as live.
    setenv("SDL_VIDEODRIVER", "offscreen", 1);
    SDL_SetHint(SDL_HINT_JOYSTICK_ALLOW_BACKGROUND_EVENTS, "1");
    Demo *demo = demo_get();
    demo->name = "intro";
    demo->width = 800;
    demo->height = 600;
    demo->frame_period = 20.0;
    demo->audio_rate = 44100;
    demo->no_sound = 1;
    demo->length = -1;
    demo->running = 1;
    demo->set_audio_effect(demo, GameAudioEffect_new(nullptr));
    demo->set_video_effect(demo, GameVideoEffect_new(nullptr));
    EventFilter *keys = game_key_filter_new();
    ASSERT_NE(keys, nullptr);
    demo->listeners.add_child(&demo->listeners, keys);
    autoplay_install(demo);
    autoplay_set_hands(hand_press);
    ASSERT_TRUE(demo_add_before_frame(demo, pad_before_frame));

    run_clear_stop_request();
    RunDesc desc;
    desc.start_acts_as_action = game_waits_for_start;
    EXPECT_EQ(win32_main_loop(demo, &desc), 0);
    run_clear_stop_request();

    // The run was under way, its window drawing the title, when the pad came.
    EXPECT_GE(frames_before_pad, 1);
    EXPECT_EQ(state_when_plugged, GAME_SCREEN_TITLE);
    ASSERT_NE(hand.joystick, nullptr) << SDL_GetError();
    EXPECT_TRUE(hand.in_use) << "the window driver never opened the pad";
    EXPECT_GE(highest_level, 1) << "the first level was not finished in " << demo->time << " ms";
}

}  // namespace
