// Gamepads as a keyboard: controller buttons and the left stick turned into pushed key events.
#include "input/sdl/sdl_gamepad.h"

#include "core/log.h"

LOG_DEFINE_CATEGORY(MOBR_DEMOS_SYSTEM_SDL_GAMEPAD);
LOG_DEFAULT_CATEGORY(MOBR_DEMOS_SYSTEM_SDL_GAMEPAD);

namespace {

// Null until gamepad_set_start_acts_as_action is called, and while it is null Start always holds
// P.
bool (*start_acts_as_action)() = nullptr;

struct KeyOfPad {
    SDL_Keycode code;
    SDL_Scancode scancode;
};

// In the order of GamepadKeys::Key.
const KeyOfPad pad_keys[] = {
    {SDLK_LEFT, SDL_SCANCODE_LEFT},   {SDLK_RIGHT, SDL_SCANCODE_RIGHT}, {SDLK_UP, SDL_SCANCODE_UP},
    {SDLK_DOWN, SDL_SCANCODE_DOWN},   {SDLK_LCTRL, SDL_SCANCODE_LCTRL}, {SDLK_LSHIFT, SDL_SCANCODE_LSHIFT},
    {SDLK_ESCAPE, SDL_SCANCODE_ESCAPE}, {SDLK_p, SDL_SCANCODE_P},
};

// Builds the event a real key would make, addressed to the window with keyboard focus (0 when
// none). repeat is 0 so that event_listener_accept, which drops repeated key-downs, passes it on.
void push_key(const KeyOfPad &key, bool down, uint32_t now_ms)
{
    SDL_Event event = {};
    event.type = down ? SDL_KEYDOWN : SDL_KEYUP;
    event.key.timestamp = now_ms;
    SDL_Window *focus = SDL_GetKeyboardFocus();
    event.key.windowID = focus ? SDL_GetWindowID(focus) : 0;
    event.key.state = down ? SDL_PRESSED : SDL_RELEASED;
    event.key.repeat = 0;
    event.key.keysym.scancode = key.scancode;
    event.key.keysym.sym = key.code;
    event.key.keysym.mod = KMOD_NONE;
    // held_ has already been updated, so a key whose push fails is not pushed again until its
    // wanted state changes.
    if (SDL_PushEvent(&event) < 0)
        LOG_WARNING("couldn't pass on a gamepad key: %s", SDL_GetError());
}

}  // namespace

void gamepad_set_start_acts_as_action(bool (*predicate)())
{
    start_acts_as_action = predicate;
}

GamepadKeys::~GamepadKeys()
{
    // At process exit SDL may have been shut down already; its controllers went with it.
    if (SDL_WasInit(SDL_INIT_GAMECONTROLLER))
        for (auto &entry : pads_)
            SDL_GameControllerClose(entry.second.controller);
}

// All pads are closed before send_changes runs, so it sees no pad and releases every held key, all
// with the same timestamp.
void GamepadKeys::close_all()
{
    const uint32_t now = SDL_GetTicks();
    while (!pads_.empty())
        close(pads_.begin()->first);
    send_changes(now);
}

// The first call always reads, because scanned_ starts false. The unsigned difference survives
// SDL_GetTicks wrapping. Example: scanned at 1000 with no pad open, a call at 1050 gives 50 < 100
// and returns, and a call at 1100 reads again.
void GamepadKeys::update(uint32_t now_ms)
{
    if (pads_.empty() && scanned_ && now_ms - scanned_ms_ < GAMEPAD_SCAN_MS)
        return;
    SDL_GameControllerUpdate();
    scanned_ = true;
    scanned_ms_ = now_ms;
}

void GamepadKeys::open(int device_index)
{
    SDL_GameController *controller = SDL_GameControllerOpen(device_index);
    if (!controller) {
        LOG_WARNING("couldn't open gamepad %d: %s", device_index, SDL_GetError());
        return;
    }
    // device_index names a slot, not a pad, so pads_ is keyed by the joystick instance id, which
    // is what later button, axis and removal events carry.
    const SDL_JoystickID id = SDL_JoystickInstanceID(SDL_GameControllerGetJoystick(controller));
    if (pads_.count(id)) {
        SDL_GameControllerClose(controller);  // SDL counts opens: the pad stays open once
        return;
    }
    const char *name = SDL_GameControllerName(controller);
    LOG_INFO("gamepad connected: %s", name ? name : "(no name)");
    pads_[id].controller = controller;
}

// An unknown id is ignored. The keys the pad held are not released here; callers follow with
// send_changes.
void GamepadKeys::close(SDL_JoystickID id)
{
    const auto found = pads_.find(id);
    if (found == pads_.end())
        return;
    LOG_INFO("gamepad disconnected.");
    SDL_GameControllerClose(found->second.controller);
    pads_.erase(found);
}

// Hysteresis on the stick. Example: at -14000 a released left arrow stays released, because -14000
// is not below -16384. Once it is pressed, say at -17000, -14000 keeps it held, and it is released
// only above -12288. A negative y is up, so the entries follow the dpad order.
void GamepadKeys::update_stick(Pad &pad, SDL_GameControllerAxis axis, int value)
{
    bool *negative = nullptr, *positive = nullptr;
    if (axis == SDL_CONTROLLER_AXIS_LEFTX) {
        negative = &pad.stick[0];
        positive = &pad.stick[1];
    } else if (axis == SDL_CONTROLLER_AXIS_LEFTY) {
        // SDL's y axis points down.
        negative = &pad.stick[2];
        positive = &pad.stick[3];
    } else {
        return;
    }
    *negative = *negative ? value < -GAMEPAD_STICK_RELEASE : value < -GAMEPAD_STICK_PRESS;
    *positive = *positive ? value > GAMEPAD_STICK_RELEASE : value > GAMEPAD_STICK_PRESS;
}

bool GamepadKeys::accept(const SDL_Event &event, uint32_t now_ms)
{
    switch (event.type) {
    case SDL_CONTROLLERDEVICEADDED:
        open(event.cdevice.which);
        return true;
    case SDL_CONTROLLERDEVICEREMOVED:
        close(event.cdevice.which);
        send_changes(now_ms);
        return true;
    // Consumed with no effect on the keys.
    case SDL_CONTROLLERDEVICEREMAPPED:
        return true;
    case SDL_CONTROLLERAXISMOTION: {
        // Motion from a pad that is not open is consumed without any change.
        const auto found = pads_.find(event.caxis.which);
        if (found != pads_.end()) {
            update_stick(found->second, SDL_GameControllerAxis(event.caxis.axis), event.caxis.value);
            send_changes(now_ms);
        }
        return true;
    }
    case SDL_CONTROLLERBUTTONDOWN:
    case SDL_CONTROLLERBUTTONUP: {
        const auto found = pads_.find(event.cbutton.which);
        if (found == pads_.end())
            return true;
        Pad &pad = found->second;
        const bool down = event.type == SDL_CONTROLLERBUTTONDOWN;
        switch (event.cbutton.button) {
        case SDL_CONTROLLER_BUTTON_DPAD_LEFT: pad.dpad[0] = down; break;
        case SDL_CONTROLLER_BUTTON_DPAD_RIGHT: pad.dpad[1] = down; break;
        case SDL_CONTROLLER_BUTTON_DPAD_UP: pad.dpad[2] = down; break;
        case SDL_CONTROLLER_BUTTON_DPAD_DOWN: pad.dpad[3] = down; break;
        case SDL_CONTROLLER_BUTTON_A: pad.a = down; break;
        case SDL_CONTROLLER_BUTTON_B: pad.b = down; break;
        case SDL_CONTROLLER_BUTTON_X: pad.x = down; break;
        case SDL_CONTROLLER_BUTTON_START:
            // Decided at the press, so that the release lets go of what the press held.
            pad.start_as_action = down && start_acts_as_action && start_acts_as_action();
            pad.start = down;
            break;
        case SDL_CONTROLLER_BUTTON_BACK:
            // The time is taken only on the first down, so a repeated down does not restart the
            // hold.
            if (down && !pad.back)
                pad.back_since_ms = now_ms;
            pad.back = down;
            break;
        default:
            break;
        }
        send_changes(now_ms);
        return true;
    }
    default:
        return false;
    }
}

// Escape depends only on time. No event arrives when Back passes its hold, so without this call
// the key would never go down.
void GamepadKeys::tick(uint32_t now_ms)
{
    send_changes(now_ms);
}

void GamepadKeys::send_changes(uint32_t now_ms)
{
    // A key is wanted while any pad holds it. Example: two pads both hold A and one releases it;
    // ACTION is still wanted, so no key-up is pushed.
    bool wanted[KEY_COUNT] = {};
    for (const auto &entry : pads_) {
        const Pad &pad = entry.second;
        for (int direction = 0; direction < 4; direction++)
            wanted[LEFT + direction] |= pad.dpad[direction] || pad.stick[direction];
        wanted[ACTION] |= pad.a || pad.start_as_action;
        wanted[DASH] |= pad.b || pad.x;
        // Example: with back_since_ms 2000, a call at 2999 gives 999 and Escape stays up, and at
        // 3000 it goes down.
        wanted[ESCAPE] |= pad.back && now_ms - pad.back_since_ms >= GAMEPAD_ESCAPE_HOLD_MS;
        wanted[PAUSE] |= pad.start && !pad.start_as_action;
    }
    for (int key = 0; key < KEY_COUNT; key++) {
        if (wanted[key] != held_[key]) {
            held_[key] = wanted[key];
            // pad_keys is indexed by Key, so its entries must stay in the order of that enum.
            push_key(pad_keys[key], wanted[key], now_ms);
        }
    }
}
