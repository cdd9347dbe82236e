// The command line of qx5151: its options, their parsing into a plain settings record, and
// the usage text.
#pragma once

#include <cstdint>
#include <cstdio>
#include <string>

// What the options ask for. Defaults are what the program does with no arguments.
struct CommandLine {
    bool no_sound = false;
    bool fullscreen = false;
    std::string audio_device;   // empty: the default device
    std::string render_folder;  // empty: play live; else render to this folder
    double length_s = -1;       // negative: the run's default length
    std::string format = "png"; // tga, png or mp4 (renders only)
    bool autoplay = false;
    bool seed_set = false;
    uint32_t seed = 0;
    std::string log_control;    // entries of --log, space-separated, in the order given
    std::string record_file;    // empty: no recording
    std::string replay_file;    // empty: the game is played, not replayed
    bool overwrite = false;     // a render's earlier output and an existing recording are replaced
    bool vertical_sync = true;
    int max_fps = -1;           // negative: the display's refresh rate where sync is missing
    int width = 0, height = 0;  // --size of rendered frames; 0: the picture's own 800 x 600
    int volume = -1;            // percent; negative: the settings file's (100 for a render)
    std::string demo_folder;    // --demo: play (or render) this folder demo instead of the game
    std::string new_demo_folder;  // --new-demo: write a starter folder demo here
    int fps = 0;                // --fps of a folder demo's render; 0: its manifest's
    std::string osc;            // --osc PORT or HOST:PORT of a live folder demo; empty: no OSC
    bool record_tracks = false; // --record-tracks: values set from outside become timeline keys
};

enum CommandLineAction {
    COMMAND_LINE_RUN,
    COMMAND_LINE_HELP,
    COMMAND_LINE_VERSION,
    COMMAND_LINE_SCORES,
    COMMAND_LINE_NEW_DEMO,  // write the starter folder demo (new_demo_folder) and exit
    COMMAND_LINE_BAD,  // *error says why; the program prints the usage and exits with 2
};

// Parses argv (argv[0] is the program). Can be called more than once in a process.
CommandLineAction command_line_parse(int argc, char *const argv[], CommandLine *out, std::string *error);

// The usage text, as --help prints it.
void command_line_usage(FILE *to);

// Whether text is a valid sequence of log control entries ("NAME.thresh=N ..."); the empty
// text is valid.
bool log_control_is_valid(const char *text);
