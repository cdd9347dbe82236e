// The key binding table: defaults, changes from the settings file, look-ups by key name.
#include "game/key_bindings.h"

#include <cstring>
#include <utility>

namespace {

// Keeps one process-wide table of key-name and role pairs, seeded from DEFAULTS on first use and
// restored by key_bindings_reset. key_bindings_set validates the whole request before touching the
// table, then rebuilds it with the role's old keys and the requested keys removed and the new
// pairs appended. Look-ups scan the table in order, so key_bindings_text lists keys in binding
// order and a key's role is its first match.
struct Binding {
    std::string key;
    int role;
};

// Action: both Controls, Enter (the keypad's too) and Space; dash: both Alts and both Shifts.
const Binding DEFAULTS[] = {
    {"left", GAME_INPUT_LEFT},
    {"right", GAME_INPUT_RIGHT},
    {"up", GAME_INPUT_UP},
    {"down", GAME_INPUT_DOWN},
    {"left-control", GAME_INPUT_ACTION},
    {"right-control", GAME_INPUT_ACTION},
    {"return", GAME_INPUT_ACTION},
    {"keypad-enter", GAME_INPUT_ACTION},
    {"space", GAME_INPUT_ACTION},
    {"left-alt", GAME_INPUT_DASH},
    {"right-alt", GAME_INPUT_DASH},
    {"left-shift", GAME_INPUT_DASH},
    {"right-shift", GAME_INPUT_DASH},
    {"escape", GAME_INPUT_ESCAPE},
    {"minus", KEY_ROLE_VOLUME_DOWN},
    {"keypad-minus", KEY_ROLE_VOLUME_DOWN},
    {"plus", KEY_ROLE_VOLUME_UP},
    {"equals", KEY_ROLE_VOLUME_UP},
    {"keypad-plus", KEY_ROLE_VOLUME_UP},
};

std::vector<Binding> &table()
{
    // A function-local static is built on the first call, so no other file's static initialisation
    // can see the table empty.
    static std::vector<Binding> bindings(std::begin(DEFAULTS), std::end(DEFAULTS));
    return bindings;
}

// Key names are lower-case words joined by hyphens ("left-control", "f11", "keypad-enter").
bool is_key_name(const std::string &name)
{
    // Digits are allowed, so "f11" passes here and is refused later by key_bindings_set.
    if (name.empty() || name.front() == '-' || name.back() == '-')
        return false;
    for (char c : name)
        if (!((c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-'))
            return false;
    return true;
}

}  // namespace

int key_role_of_name(const std::string &name)
{
    // Linear search by position, e.g. "dash" returns 5.
    for (int role = 0; role < KEY_ROLE_COUNT; ++role)
        if (name == KEY_ROLE_NAMES[role])
            return role;
    return -1;
}

void key_bindings_reset()
{
    table().assign(std::begin(DEFAULTS), std::end(DEFAULTS));
}

bool key_bindings_set(int role, const std::string &text, std::string *error)
{
    if (role < 0 || role >= KEY_ROLE_COUNT) {
        *error = "no such key role";
        return false;
    }
    std::vector<std::string> keys;
    size_t at = 0;
    // Runs of spaces, tabs and commas separate tokens and yield no empty ones: " space,, return"
    // gives "space" and "return".
    while (at < text.size()) {
        const size_t start = text.find_first_not_of(" \t,", at);
        if (start == std::string::npos)
            break;
        size_t end = text.find_first_of(" \t,", start);
        if (end == std::string::npos)
            end = text.size();
        keys.push_back(text.substr(start, end - start));
        at = end;
    }
    // "none" means no key only when it is the sole token.
    if (keys.size() == 1 && keys[0] == "none")
        keys.clear();
    // Every name is checked before the table changes, so a refusal leaves it as it was.
    for (const std::string &key : keys)
        if (!is_key_name(key)) {
            *error = "'" + key + "' is not a key name (names look like left-control, space, f5)";
            return false;
        } else if (key == "f11") {
            // The window takes it (and Alt+Enter, told as it) to switch full screen.
            *error = "f11 switches full screen and cannot be bound";
            return false;
        }
    std::vector<Binding> &bindings = table();
    std::vector<Binding> kept;
    for (Binding &binding : bindings) {
        // Drops both the role's old keys and any listed key bound elsewhere; setting dash to
        // "space" takes space from action and all four old dash keys.
        bool taken = binding.role == role;
        for (const std::string &key : keys)
            taken = taken || binding.key == key;
        if (!taken)
            kept.push_back(std::move(binding));
    }
    // Appended in text order, which key_bindings_text reads back.
    for (const std::string &key : keys)
        kept.push_back({key, role});
    bindings = std::move(kept);
    return true;
}

std::string key_bindings_text(int role)
{
    std::string text;
    for (const Binding &binding : table())
        if (binding.role == role)
            text += (text.empty() ? "" : " ") + binding.key;
    // An unbound role reads "none", which key_bindings_set accepts back.
    return text.empty() ? "none" : text;
}

int key_bindings_role_of_key(const char *key_name)
{
    if (!key_name)
        return -1;
    // The first entry with that name decides.
    for (const Binding &binding : table())
        if (binding.key == key_name)
            return binding.role;
    return -1;
}

bool key_acts_on_release(const char *key_name)
{
    return key_name && (!strcmp(key_name, "left-alt") || !strcmp(key_name, "right-alt"));
}
