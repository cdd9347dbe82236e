// The one table from key names to what the keys do (the game's seven inputs and the volume),
// its defaults, and the text a binding reads as in the settings file.
#pragma once

#include "game/input_queue.h"

#include <string>
#include <vector>

// What a key can do: the game's inputs (GameInput, same numbers), then the volume steps.
enum KeyRole {
    KEY_ROLE_VOLUME_DOWN = GAME_INPUT_COUNT,
    KEY_ROLE_VOLUME_UP,
    KEY_ROLE_COUNT,
};

// Each role's name in the settings file ("action = space return").
inline constexpr const char *KEY_ROLE_NAMES[KEY_ROLE_COUNT] = {
    "left", "right", "up", "down", "action", "dash", "escape", "volume-down", "volume-up",
};

// The role of a settings name, or -1.
int key_role_of_name(const std::string &name);

// Every role back to its default keys.
void key_bindings_reset();

// The keys of role, replaced by those in text (key names apart by spaces or commas; "none"
// or nothing leaves the role without a key). A key bound elsewhere moves to role. False, with
// *error saying why and nothing changed, when a name is no key name.
bool key_bindings_set(int role, const std::string &text, std::string *error);

// role's keys as the settings file writes them, in the order they were bound.
std::string key_bindings_text(int role);

// What the key of that name does: a KeyRole, or -1.
int key_bindings_role_of_key(const char *key_name);

// Keys that window managers and the window's own shortcuts chord with (Alt): they act only
// when released with no other key pressed meanwhile, so that Alt+Enter or Alt+Tab never
// reaches the game.
bool key_acts_on_release(const char *key_name);
