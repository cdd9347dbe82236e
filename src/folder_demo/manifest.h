// A folder demo's manifest: what the folder holds and how it plays, read from demo.toml when
// there is one, else found from the file names (the *.frag passes in name order, a song.*
// file, demo.timeline).
#pragma once

#include <string>
#include <vector>

// The manifest's file name inside the folder.
constexpr const char DEMO_MANIFEST_FILE[] = "demo.toml";

struct DemoPass {
    std::string name;    // how the timeline addresses it: /effect/NAME
    std::string shader;  // the fragment shader's path (folder/file)
    std::string output;  // the buffer it draws into; empty: the picture
    std::vector<std::string> channels;  // iChannel0..3: a buffer, an image's name, or "previous"

    bool operator==(const DemoPass &other) const
    {
        return name == other.name && shader == other.shader && output == other.output && channels == other.channels;
    }
};

// A picture passes draw into and read from, kept across frames.
struct DemoBuffer {
    std::string name;
    bool floating = true;        // RGBA floats, else bytes
    int width = 0, height = 0;   // 0: the picture's size

    bool operator==(const DemoBuffer &other) const
    {
        return name == other.name && floating == other.floating && width == other.width && height == other.height;
    }
};

// An image a pass reads: a PNG file of the folder, named by the file's name without .png.
struct DemoImage {
    std::string name;
    std::string path;

    bool operator==(const DemoImage &other) const { return name == other.name && path == other.path; }
};

// A MIDI controller that moves a track: its value 0..127 maps to min..max.
struct DemoMidiControl {
    std::string track;
    int controller = 0;  // 0 to 127
    int channel = 0;     // 1 to 16; 0: any
    double min = 0.0, max = 1.0;

    bool operator==(const DemoMidiControl &other) const
    {
        return track == other.track && controller == other.controller && channel == other.channel &&
               min == other.min && max == other.max;
    }
};

struct DemoManifest {
    std::string folder;
    std::string name;               // the window's title and the rendered files' names
    int width = 1280, height = 720; // the picture
    int fps = 60;                   // frames a second of a render
    std::vector<DemoPass> passes;   // drawn in this order, each over (or reading) the last
    std::vector<DemoBuffer> buffers;  // those the passes draw into or read
    std::vector<DemoImage> images;    // those the passes read
    std::string song;               // path, or empty for none
    std::string timeline;           // path, or empty for none
    double length_s = -1;           // from the manifest; negative: the song's, else none
    std::vector<DemoMidiControl> midi;  // [midi]: controllers that move tracks
};

// Reads folder's manifest, or finds its parts by name when it has none. False when the
// folder or the manifest is wrong: each fault has been reported as a diagnostic naming the
// file and line ("demo.toml:4: error: ..."). Settings the manifest does not know are warned of.
bool demo_manifest_read(const std::string &folder, DemoManifest *manifest);

// Whether name can name a pass (and so an address): letters, digits, '_' and '-', not
// starting with a digit or '-'.
bool demo_pass_name_is_valid(const std::string &name);
