// The player's settings file ($XDG_CONFIG_HOME/qx5151/settings): plain "name = value" lines
// with # comments, read before a live run and written back (atomically) with what the run
// changed: the window's size and full screen as the window was left, and the volume.
#pragma once

#include <string>
#include <utility>
#include <vector>

// What the file can set besides the key bindings, which go straight into the game's table.
struct Settings {
    int volume = 100;                   // percent, 0..100
    bool fullscreen = false;
    int window_width = 800, window_height = 600;  // out of full screen
    bool vertical_sync = true;
    std::string sound_device;           // empty: the system's default device
};

// Where the file is: $XDG_CONFIG_HOME/qx5151/settings (an absolute XDG_CONFIG_HOME only), else
// ~/.config/qx5151/settings; empty when there is no home folder.
std::string settings_path();

// Reads the lines of text (the file at path) into *settings and the key bindings, line by line.
// A line that is not "name = value" with a known name and a good value adds one warning
// "PATH:LINE: ...; the line is skipped" and changes nothing; the lines around it still count.
void settings_parse(const std::string &text, const std::string &path, Settings *settings,
                    std::vector<std::string> *warnings);

// A window size as the file writes it: WIDTHxHEIGHT.
std::string settings_window_size_text(int width, int height);

// The file as first written: every setting and binding at its value now, with comments.
std::string settings_file_text(const Settings &settings);

// Reads the file at path, as settings_parse does; a missing file is written with the defaults
// (settings_file_text) once. False, with *error, only when it exists and cannot be read; a
// failure to write the defaults is a warning.
bool settings_load(const std::string &path, Settings *settings, std::vector<std::string> *warnings,
                   std::string *error);

// Sets the named values in the file at path, keeping every other line (comments, bad lines)
// as it is and adding the names it lacks; written atomically. False with *error, the file as
// it was, when it cannot be read or written.
bool settings_store(const std::string &path, const std::vector<std::pair<std::string, std::string>> &values,
                    std::string *error);
