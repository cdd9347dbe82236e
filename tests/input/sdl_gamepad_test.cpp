// Gamepads played as the keyboard: a virtual pad of SDL's, through SDL's own game controller
// events, presses and releases the keys its buttons and stick stand for.
#include "input/sdl/sdl_gamepad.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

bool start_acts = false;
bool start_predicate()
{
    return start_acts;
}

// SDL with its event queue and game controllers, no video; one virtual pad attached on
// demand. Each test starts from a pad in its rest position.
class Gamepad : public testing::Test {
protected:
    void SetUp() override
    {
        SDL_SetHint(SDL_HINT_JOYSTICK_ALLOW_BACKGROUND_EVENTS, "1");
        ASSERT_EQ(SDL_Init(SDL_INIT_GAMECONTROLLER | SDL_INIT_EVENTS), 0) << SDL_GetError();
        gamepad_set_start_acts_as_action(start_predicate);
        start_acts = false;
    }
    void TearDown() override
    {
        keys.reset();
        if (joystick)
            SDL_JoystickClose(joystick);
        if (device >= 0)
            SDL_JoystickDetachVirtual(device);
        SDL_Quit();
    }

    void attach()
    {
        device = SDL_JoystickAttachVirtual(SDL_JOYSTICK_TYPE_GAMECONTROLLER, SDL_CONTROLLER_AXIS_MAX,
                                           SDL_CONTROLLER_BUTTON_MAX, 0);
        ASSERT_GE(device, 0) << SDL_GetError();
        joystick = SDL_JoystickOpen(device);
        ASSERT_NE(joystick, nullptr) << SDL_GetError();
    }
    void detach()
    {
        SDL_JoystickClose(joystick);
        joystick = nullptr;
        SDL_JoystickDetachVirtual(device);
        device = -1;
    }
    void button(SDL_GameControllerButton b, bool down) { SDL_JoystickSetVirtualButton(joystick, b, down ? 1 : 0); }
    void axis(SDL_GameControllerAxis a, int value) { SDL_JoystickSetVirtualAxis(joystick, a, Sint16(value)); }

    // Lets SDL report what changed, hands the pad's events to the translator at now_ms and
    // returns the key events it pushed, as "down left", "up left-control", ...
    std::vector<std::string> pump(uint32_t now_ms)
    {
        std::vector<std::string> pushed;
        SDL_Event event;
        while (SDL_PollEvent(&event)) {
            if (keys->accept(event, now_ms))
                continue;
            if (event.type == SDL_KEYDOWN || event.type == SDL_KEYUP)
                pushed.push_back(std::string(event.type == SDL_KEYDOWN ? "down " : "up ") +
                                 SDL_GetKeyName(event.key.keysym.sym));
        }
        keys->tick(now_ms);
        while (SDL_PollEvent(&event))
            if (event.type == SDL_KEYDOWN || event.type == SDL_KEYUP)
                pushed.push_back(std::string(event.type == SDL_KEYDOWN ? "down " : "up ") +
                                 SDL_GetKeyName(event.key.keysym.sym));
        return pushed;
    }

    std::unique_ptr<GamepadKeys> keys = std::make_unique<GamepadKeys>();
    int device = -1;
    SDL_Joystick *joystick = nullptr;
};

using Keys = std::vector<std::string>;

TEST_F(Gamepad, ButtonsAndTheDPadPressTheKeysTheyStandFor)
{
    attach();
    pump(0);
    ASSERT_EQ(keys->pads(), 1) << "the pad was not opened as a game controller";
    struct Case {
        SDL_GameControllerButton button;
        Keys press, release;
    };
    const Case cases[] = {
        {SDL_CONTROLLER_BUTTON_DPAD_LEFT, {"down Left"}, {"up Left"}},
        {SDL_CONTROLLER_BUTTON_DPAD_RIGHT, {"down Right"}, {"up Right"}},
        {SDL_CONTROLLER_BUTTON_DPAD_UP, {"down Up"}, {"up Up"}},
        {SDL_CONTROLLER_BUTTON_DPAD_DOWN, {"down Down"}, {"up Down"}},
        {SDL_CONTROLLER_BUTTON_A, {"down Left Ctrl"}, {"up Left Ctrl"}},
        {SDL_CONTROLLER_BUTTON_B, {"down Left Shift"}, {"up Left Shift"}},
        {SDL_CONTROLLER_BUTTON_X, {"down Left Shift"}, {"up Left Shift"}},
        {SDL_CONTROLLER_BUTTON_Y, {}, {}},
        {SDL_CONTROLLER_BUTTON_LEFTSHOULDER, {}, {}},
    };
    uint32_t now = 10;
    for (const Case &c : cases) {
        SCOPED_TRACE(SDL_GameControllerGetStringForButton(c.button));
        button(c.button, true);
        EXPECT_EQ(pump(now += 20), c.press);
        button(c.button, false);
        EXPECT_EQ(pump(now += 20), c.release);
    }

    // Two buttons for one key: the key is let go when the last of them is.
    button(SDL_CONTROLLER_BUTTON_B, true);
    EXPECT_EQ(pump(now += 20), Keys{"down Left Shift"});
    button(SDL_CONTROLLER_BUTTON_X, true);
    EXPECT_EQ(pump(now += 20), Keys{});
    button(SDL_CONTROLLER_BUTTON_B, false);
    EXPECT_EQ(pump(now += 20), Keys{});
    button(SDL_CONTROLLER_BUTTON_X, false);
    EXPECT_EQ(pump(now += 20), Keys{"up Left Shift"});
}

TEST_F(Gamepad, TheLeftStickPressesArrowsPastItsDeadZone)
{
    attach();
    pump(0);
    ASSERT_EQ(keys->pads(), 1);
    struct Step {
        SDL_GameControllerAxis axis;
        int value;
        Keys keys;
    };
    const Step steps[] = {
        {SDL_CONTROLLER_AXIS_LEFTX, 8000, {}},                      // inside the dead zone
        {SDL_CONTROLLER_AXIS_LEFTX, 30000, {"down Right"}},
        {SDL_CONTROLLER_AXIS_LEFTX, 14000, {}},                     // between: still held
        {SDL_CONTROLLER_AXIS_LEFTX, 5000, {"up Right"}},
        {SDL_CONTROLLER_AXIS_LEFTX, -32768, {"down Left"}},
        {SDL_CONTROLLER_AXIS_LEFTX, 32767, {"up Left", "down Right"}},
        {SDL_CONTROLLER_AXIS_LEFTX, 0, {"up Right"}},
        {SDL_CONTROLLER_AXIS_LEFTY, -20000, {"down Up"}},           // SDL's y points down
        {SDL_CONTROLLER_AXIS_LEFTY, 20000, {"up Up", "down Down"}},
        {SDL_CONTROLLER_AXIS_RIGHTX, 32767, {}},                    // the right stick does nothing
        {SDL_CONTROLLER_AXIS_LEFTY, 0, {"up Down"}},
    };
    uint32_t now = 0;
    for (const Step &s : steps) {
        SCOPED_TRACE(std::string(SDL_GameControllerGetStringForAxis(s.axis)) + " " + std::to_string(s.value));
        axis(s.axis, s.value);
        EXPECT_EQ(pump(now += 20), s.keys);
    }

    // The D-pad and the stick hold the same arrow together.
    axis(SDL_CONTROLLER_AXIS_LEFTX, -30000);
    EXPECT_EQ(pump(now += 20), Keys{"down Left"});
    button(SDL_CONTROLLER_BUTTON_DPAD_LEFT, true);
    EXPECT_EQ(pump(now += 20), Keys{});
    axis(SDL_CONTROLLER_AXIS_LEFTX, 0);
    EXPECT_EQ(pump(now += 20), Keys{});
    button(SDL_CONTROLLER_BUTTON_DPAD_LEFT, false);
    EXPECT_EQ(pump(now += 20), Keys{"up Left"});
}

// Start is left Control where the game waits for it, and the pause key (P) everywhere else.
TEST_F(Gamepad, StartActsAsControlWhereTheGameWaitsForItAndPausesElsewhere)
{
    attach();
    pump(0);
    start_acts = true;
    button(SDL_CONTROLLER_BUTTON_START, true);
    EXPECT_EQ(pump(20), Keys{"down Left Ctrl"});
    // The screen changes while Start is held: the release still lets go of the key.
    start_acts = false;
    button(SDL_CONTROLLER_BUTTON_START, false);
    EXPECT_EQ(pump(40), Keys{"up Left Ctrl"});
    button(SDL_CONTROLLER_BUTTON_START, true);
    EXPECT_EQ(pump(60), Keys{"down P"});
    button(SDL_CONTROLLER_BUTTON_START, false);
    EXPECT_EQ(pump(80), Keys{"up P"});
}

TEST_F(Gamepad, BackHeldForASecondIsEscape)
{
    attach();
    pump(0);
    button(SDL_CONTROLLER_BUTTON_BACK, true);
    EXPECT_EQ(pump(1000), Keys{});
    EXPECT_EQ(pump(1000 + GAMEPAD_ESCAPE_HOLD_MS - 1), Keys{});
    EXPECT_EQ(pump(1000 + GAMEPAD_ESCAPE_HOLD_MS), Keys{"down Escape"});
    EXPECT_EQ(pump(1000 + 2 * GAMEPAD_ESCAPE_HOLD_MS), Keys{}) << "one press per hold";
    button(SDL_CONTROLLER_BUTTON_BACK, false);
    EXPECT_EQ(pump(3500), Keys{"up Escape"});

    // A short press is nothing, however long after it the next frame comes.
    button(SDL_CONTROLLER_BUTTON_BACK, true);
    EXPECT_EQ(pump(4000), Keys{});
    button(SDL_CONTROLLER_BUTTON_BACK, false);
    EXPECT_EQ(pump(4500), Keys{});
    EXPECT_EQ(pump(9000), Keys{});
}

// As the window driver reads pads: SDL's pump leaves them alone, update reads them.
TEST_F(Gamepad, AnOpenPadIsReadOnEveryUpdateHoweverClose)
{
    SDL_SetHint(SDL_HINT_AUTO_UPDATE_JOYSTICKS, "0");
    attach();
    pump(0);
    ASSERT_EQ(keys->pads(), 1);
    button(SDL_CONTROLLER_BUTTON_A, true);
    EXPECT_EQ(pump(1), Keys{}) << "SDL's pump read the pad: the test shows nothing";
    // Well within the interval at which new pads are looked for.
    const uint32_t times[] = {2, 3, 4};
    keys->update(times[0]);
    EXPECT_EQ(pump(times[0]), Keys{"down Left Ctrl"});
    button(SDL_CONTROLLER_BUTTON_A, false);
    keys->update(times[1]);
    EXPECT_EQ(pump(times[1]), Keys{"up Left Ctrl"});
    button(SDL_CONTROLLER_BUTTON_B, true);
    keys->update(times[2]);
    EXPECT_EQ(pump(times[2]), Keys{"down Left Shift"});
    SDL_SetHint(SDL_HINT_AUTO_UPDATE_JOYSTICKS, "1");
}

TEST_F(Gamepad, APadPluggedInLaterWorksAndOnePulledOutLetsGoOfItsKeys)
{
    EXPECT_EQ(pump(0), Keys{});
    EXPECT_EQ(keys->pads(), 0);
    attach();
    pump(20);
    ASSERT_EQ(keys->pads(), 1);
    button(SDL_CONTROLLER_BUTTON_A, true);
    EXPECT_EQ(pump(30), Keys{"down Left Ctrl"});
    axis(SDL_CONTROLLER_AXIS_LEFTX, 30000);
    EXPECT_EQ(pump(40), Keys{"down Right"});
    detach();
    EXPECT_EQ(pump(60), (Keys{"up Right", "up Left Ctrl"}));
    EXPECT_EQ(keys->pads(), 0);

    // Attached again: a new pad, at rest.
    attach();
    pump(80);
    ASSERT_EQ(keys->pads(), 1);
    button(SDL_CONTROLLER_BUTTON_DPAD_UP, true);
    EXPECT_EQ(pump(100), Keys{"down Up"});
    keys->close_all();
    SDL_Event event;
    std::vector<std::string> released;
    while (SDL_PollEvent(&event))
        if (event.type == SDL_KEYUP)
            released.push_back(SDL_GetKeyName(event.key.keysym.sym));
    EXPECT_EQ(released, Keys{"Up"});
    EXPECT_EQ(keys->pads(), 0);
}

}  // namespace
