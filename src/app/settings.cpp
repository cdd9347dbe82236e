// Reading, first writing and updating the player's settings file.
#include "app/settings.h"

#include "game/key_bindings.h"
#include "platform/files.h"


#include <cerrno>
#include <cstdlib>
#include <cstring>

namespace {

// The sides a window opens with, as --size takes them for frames.
constexpr long SMALLEST_SIDE = 16;
// Both limits bound each side of window-size through parse_whole, so a value such as 8x600 or
// 800x9000 is refused.
constexpr long LARGEST_SIDE = 8192;

// Strips spaces, tabs and carriage returns from both ends, so a CRLF line "  volume = 50\r" reads
// as "volume = 50"; an all-blank line gives an empty string.
std::string trimmed(const std::string &text)
{
    const size_t first = text.find_first_not_of(" \t\r");
    if (first == std::string::npos)
        return {};
    // A non-blank character exists here, so last is at least first and the length is never
    // negative.
    const size_t last = text.find_last_not_of(" \t\r");
    return text.substr(first, last - first + 1);
}

// The leading-digit test refuses what strtol would quietly take: a sign, leading blanks or an
// empty text ("-5", "+5", " 5" all fail). The *end test refuses trailing text ("50%"), errno
// catches an out-of-range number, and *value is written only on success.
bool parse_whole(const std::string &text, long low, long high, long *value)
{
    if (text.empty() || text[0] < '0' || text[0] > '9')
        return false;
    errno = 0;
    char *end = nullptr;
    const long n = strtol(text.c_str(), &end, 10);
    if (errno || *end || n < low || n > high)
        return false;
    *value = n;
    return true;
}

// Matching is exact and case-sensitive: "Yes" or "1" is refused, and *value is left untouched.
bool parse_yes_no(const std::string &text, bool *value)
{
    if (text == "yes" || text == "on" || text == "true") {
        *value = true;
        return true;
    }
    if (text == "no" || text == "off" || text == "false") {
        *value = false;
        return true;
    }
    return false;
}

// Splits a line into name and value; false for a line that is no setting (blank, comment).
bool split_line(const std::string &line, std::string *name, std::string *value, bool *malformed)
{
    *malformed = false;
    const std::string text = trimmed(line);
    if (text.empty() || text[0] == '#')
        return false;
    // The split is at the first '=', so "a = b = c" gives name "a" and value "b = c"; a
    // non-comment line with no '=' is the only malformed case.
    const size_t equals = text.find('=');
    if (equals == std::string::npos) {
        *malformed = true;
        return false;
    }
    *name = trimmed(text.substr(0, equals));
    *value = trimmed(text.substr(equals + 1));
    return true;
}

// Applies one setting; false with *why when the name or the value is not one the file takes.
bool apply(const std::string &name, const std::string &value, Settings *settings, std::string *why)
{
    if (name == "volume") {
        long v = 0;
        if (!parse_whole(value, 0, 100, &v)) {
            *why = "volume takes a whole number from 0 to 100, not '" + value + "'";
            return false;
        }
        settings->volume = int(v);
        return true;
    }
    // Both switches share one parser; the conditional picks which field receives the value.
    if (name == "fullscreen" || name == "vertical-sync") {
        bool on = false;
        if (!parse_yes_no(value, &on)) {
            *why = name + " takes yes or no, not '" + value + "'";
            return false;
        }
        (name == "fullscreen" ? settings->fullscreen : settings->vertical_sync) = on;
        return true;
    }
    if (name == "window-size") {
        // "800x600" splits at the first 'x' into 800 and 600; "800x" or "x600" leave an empty
        // side, which parse_whole refuses, and no field changes unless both sides pass.
        const size_t x = value.find('x');
        long w = 0, h = 0;
        if (x == std::string::npos || !parse_whole(value.substr(0, x), SMALLEST_SIDE, LARGEST_SIDE, &w) ||
            !parse_whole(value.substr(x + 1), SMALLEST_SIDE, LARGEST_SIDE, &h)) {
            *why = "window-size takes WIDTHxHEIGHT, each from 16 to 8192, not '" + value + "'";
            return false;
        }
        settings->window_width = int(w);
        settings->window_height = int(h);
        return true;
    }
    if (name == "sound-device") {
        // "default" is stored as empty, the inverse of how settings_file_text writes an empty
        // device.
        settings->sound_device = value == "default" ? std::string() : value;
        return true;
    }
    // Any other name is tried as a key role; a negative role means no role has that name.
    const int role = key_role_of_name(name);
    if (role >= 0)
        return key_bindings_set(role, value, why);
    *why = "no setting is called '" + name + "'";
    return false;
}

const char *yes_no(bool on)
{
    return on ? "yes" : "no";
}

}  // namespace

// 800 by 600 gives "800x600", the form apply reads back for window-size.
std::string settings_window_size_text(int width, int height)
{
    return std::to_string(width) + "x" + std::to_string(height);
}

std::string settings_path()
{
    const std::string folder = platform_user_folder("XDG_CONFIG_HOME", ".config");
    // With no home folder the empty result passes through, so callers can tell there is no place
    // for the file.
    return folder.empty() ? folder : folder + "/qx5151/settings";
}

void settings_parse(const std::string &text, const std::string &path, Settings *settings,
                    std::vector<std::string> *warnings)
{
    // Lines are counted from 1 and include blank and comment lines, so each warning's number
    // points at the file's own line.
    size_t at = 0;
    int number = 0;
    while (at < text.size()) {
        size_t end = text.find('\n', at);
        // A last line without a newline is still read; a text ending in '\n' stops without an
        // extra empty line because at then equals the size.
        if (end == std::string::npos)
            end = text.size();
        const std::string line = text.substr(at, end - at);
        at = end + 1;
        ++number;
        std::string name, value, why;
        bool malformed = false;
        if (!split_line(line, &name, &value, &malformed)) {
            if (malformed)
                warnings->push_back(path + ":" + std::to_string(number) +
                                    ": not a 'name = value' line; the line is skipped");
            continue;
        }
        // The warning carries apply's own reason, so one bad line is reported and the lines after
        // it still apply.
        if (!apply(name, value, settings, &why))
            warnings->push_back(path + ":" + std::to_string(number) + ": " + why + "; the line is skipped");
    }
}

std::string settings_file_text(const Settings &settings)
{
    std::string text =
        "# QX.5151's settings: \"name = value\" lines; # starts a comment. Command-line options\n"
        "# win over these. When a game ends, it writes back the volume, the window's size and\n"
        "# full screen as it leaves them.\n"
        "\n"
        "# The sound's volume in percent, 0 to 100 (the minus and plus keys step it by 10).\n"
        "volume = " + std::to_string(settings.volume) + "\n"
        "# Start in full screen (yes) or in a window (no).\n"
        "fullscreen = " + yes_no(settings.fullscreen) + "\n"
        "# The window's size, WIDTHxHEIGHT (the picture keeps its 4:3 shape inside).\n"
        "window-size = " + settings_window_size_text(settings.window_width, settings.window_height) + "\n"
        "# Wait for the display's refresh (yes) or not (no).\n"
        "vertical-sync = " + yes_no(settings.vertical_sync) + "\n"
        "# The sound device, or default.\n"
        "sound-device = " + (settings.sound_device.empty() ? std::string("default") : settings.sound_device) + "\n"
        "\n"
        "# Keys: each line gives the keys of one thing, by name, apart by spaces (none: no key).\n"
        "# Names: left, right, up, down, return, space, escape, tab, left-control, right-control,\n"
        "# left-shift, right-shift, left-alt, right-alt, keypad-enter, minus, plus, equals,\n"
        "# keypad-minus, keypad-plus, f1 .. f12 (not f11, which switches full screen), home, end,\n"
        "# page-up, page-down, backspace, delete. An Alt key acts when it is let go alone.\n";
    // One line per key role, in role order, after the comment block, each with its binding as it
    // stands now.
    for (int role = 0; role < KEY_ROLE_COUNT; ++role)
        text += std::string(KEY_ROLE_NAMES[role]) + " = " + key_bindings_text(role) + "\n";
    return text;
}

bool settings_load(const std::string &path, Settings *settings, std::vector<std::string> *warnings,
                   std::string *error)
{
    std::string bytes;
    bool missing = false;
    // A missing file is not a failure: platform_read_file reports it through missing, and only a
    // real read error stops the load.
    if (!platform_read_file(path, &bytes, &missing)) {
        *error = path + ": cannot read the settings, so the defaults hold: " + strerror(errno);
        return false;
    }
    if (!missing) {
        settings_parse(bytes, path, settings, warnings);
        return true;
    }
    // A missing file is written once with the settings as they stand; failing to make its folder
    // or write it is only a warning, and the load still succeeds.
    std::string failed_part, failed_path;
    int failure = 0;
    if (!platform_make_directories(platform_folder_of(path).c_str(), &failed_part, &failure))
        warnings->push_back(failed_part + ": cannot make the settings' folder: " + strerror(failure));
    else if (!platform_replace_file(path, settings_file_text(*settings), 0644, &failed_path, &failure))
        warnings->push_back(failed_path + ": cannot write the default settings: " + strerror(failure));
    return true;
}

bool settings_store(const std::string &path, const std::vector<std::pair<std::string, std::string>> &values,
                    std::string *error)
{
    std::string bytes;
    bool missing = false;
    if (!platform_read_file(path, &bytes, &missing)) {
        *error = path + ": cannot read the settings, so they are left as they are: " + strerror(errno);
        return false;
    }
    // With no file yet, the defaults' text is the starting point, so a new file still gets every
    // comment and setting.
    if (missing)
        bytes = settings_file_text(Settings());
    std::vector<bool> written(values.size(), false);
    std::string out;
    size_t at = 0;
    while (at < bytes.size()) {
        size_t end = bytes.find('\n', at);
        const bool ended = end != std::string::npos;
        if (!ended)
            end = bytes.size();
        std::string line = bytes.substr(at, end - at);
        at = end + 1;
        std::string name, value;
        bool malformed = false;
        // Every line whose name matches is rewritten, duplicates included, in the form "name =
        // value"; comments, blank and malformed lines are copied unchanged.
        if (split_line(line, &name, &value, &malformed))
            for (size_t i = 0; i < values.size(); ++i)
                if (values[i].first == name) {
                    line = name + " = " + values[i].second;
                    written[i] = true;
                }
        // Each kept line gets a newline, including a last line that had none.
        out += line + "\n";
    }
    // Names found on no line are appended at the end, in the order given.
    for (size_t i = 0; i < values.size(); ++i)
        if (!written[i])
            out += values[i].first + " = " + values[i].second + "\n";
    std::string failed_part, failed_path;
    int failure = 0;
    // The folder is made first because a file that was missing may have no folder either.
    if (!platform_make_directories(platform_folder_of(path).c_str(), &failed_part, &failure)) {
        *error = failed_part + ": cannot make the settings' folder: " + strerror(failure);
        return false;
    }
    // Any failure leaves *error set and returns false; the message says the file stays as it was.
    if (!platform_replace_file(path, out, 0644, &failed_path, &failure)) {
        *error = failed_path + ": cannot write the settings, which stay as they were: " + strerror(failure);
        return false;
    }
    return true;
}
