// Gamepads through SDL's game controller interface, played as the keyboard: their buttons and
// sticks become the key-down and key-up events of the keys they stand for.
#pragma once

#include <SDL.h>

#include <cstdint>
#include <map>

// The keys a pad can hold, and what holds them:
//   arrows        the D-pad, and the left stick past its dead zone
//   left Control  A (Cross); Start too, where start_acts_as_action says so at its press
//   left Shift    B (Circle) and X (Square): dash on the press (an Alt key waits for its release)
//   Escape        Back (Select) held for GAMEPAD_ESCAPE_HOLD_MS
//   P (pause)     Start, where it does not act as left Control
// Pads come and go at any time (SDL reports those present at start as arriving too); a key
// is down while any pad holds it. The key events are pushed into SDL's own queue, so whoever
// polls SDL sees them as keyboard events, in order with the rest. Main thread only.
class GamepadKeys {
public:
    GamepadKeys() = default;
    ~GamepadKeys();
    GamepadKeys(const GamepadKeys &) = delete;
    GamepadKeys &operator=(const GamepadKeys &) = delete;

    // Takes SDL's controller events (device added or removed, button, axis) and pushes the
    // key events they cause; true for those, false for every other event (left to the caller).
    bool accept(const SDL_Event &event, uint32_t now_ms);
    // The keys that time presses: Back held long enough. Called once per frame.
    void tick(uint32_t now_ms);
    // Reads the pads, for an event pump told not to (SDL_HINT_AUTO_UPDATE_JOYSTICKS off), once
    // per frame before the events are polled: on every call while a pad is open; with none
    // open only the look for new pads is left, and it runs every GAMEPAD_SCAN_MS.
    void update(uint32_t now_ms);
    // Lets go of every pad (their held keys are released) and closes them.
    void close_all();

    int pads() const { return int(pads_.size()); }

private:
    enum Key { LEFT, RIGHT, UP, DOWN, ACTION, DASH, ESCAPE, PAUSE, KEY_COUNT };
    struct Pad {
        SDL_GameController *controller = nullptr;
        bool dpad[4] = {};  // left, right, up, down
        bool stick[4] = {};
        bool a = false, b = false, x = false;
        bool start = false;
        bool start_as_action = false;
        bool back = false;
        uint32_t back_since_ms = 0;
    };

    void open(int device_index);
    void close(SDL_JoystickID id);
    void update_stick(Pad &pad, SDL_GameControllerAxis axis, int value);
    void send_changes(uint32_t now_ms);

    std::map<SDL_JoystickID, Pad> pads_;
    bool held_[KEY_COUNT] = {};
    bool scanned_ = false;
    uint32_t scanned_ms_ = 0;
};

// How often new pads are looked for while none is open: a pad plugged in is seen this much
// later at most. The look (device scans of SDL's drivers) costs the live loop more than the
// rest of its event pump.
constexpr uint32_t GAMEPAD_SCAN_MS = 100;
// How long Back is held before it acts as Escape.
constexpr uint32_t GAMEPAD_ESCAPE_HOLD_MS = 1000;
// The left stick's dead zone: an arrow is pressed past the first and released inside the
// second, so that a stick resting near the edge does not flicker.
constexpr int GAMEPAD_STICK_PRESS = 16384;
constexpr int GAMEPAD_STICK_RELEASE = 12288;

// Whether Start, pressed now, acts as left Control (the game says so on its title and
// "press start." screens). Unset: never. The window driver hands it over from its setup
// (KgoSetup::start_acts_as_action) when it opens.
void gamepad_set_start_acts_as_action(bool (*predicate)());
