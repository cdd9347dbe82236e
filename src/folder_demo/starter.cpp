// The starter demo's files, each written whole into a new or empty folder.
#include "folder_demo/starter.h"

#include "folder_demo/manifest.h"
#include "folder_demo/starter_song.h"
#include "platform/files.h"

#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <vector>

namespace {

// The song: eight bars at 120 beats a minute, sixteen seconds; the demo lasts as long.
constexpr int SONG_BEATS = 32;

// A printf format: its one %s takes the demo's name, so the text may hold no other percent sign.
const char *const MANIFEST = R"(# A folder demo. qx5151 --demo DIR plays it (edit and save any file while it plays);
# qx5151 --demo DIR --render OUT [--format png|tga|mp4] [--size WxH] [--fps N] renders it.
name = "%s"
size = "1280x720"        # the picture: WIDTHxHEIGHT
fps = 60                 # frames a second of a render
song = "song.wav"        # WAV, FLAC, Ogg, MP3...; the demo lasts as long (or: length = SECONDS)
timeline = "demo.timeline"

# The passes, drawn in this order, each a fragment shader over the whole picture. The timeline
# addresses each as /effect/NAME. A later pass may read what the earlier ones drew: previous.
[[pass]]
name = "scene"
shader = "scene.frag"

[[pass]]
name = "post"
shader = "post.frag"
)";

// The tracks speed, hue and flash declared here are the ones demo.timeline keys, so a name changed
// in one file must be changed in the other.
const char *const SCENE = R"(// The first pass: a field of rings. Every uniform float named as a track of demo.timeline
// follows that track; time, resolution, frame and previous are always there.
#version 120

uniform float time;       // seconds
uniform vec2 resolution;  // pixels
uniform float speed;      // tracks of demo.timeline
uniform float hue;
uniform float flash;

vec3 palette(float x)
{
    return 0.5 + 0.5 * cos(6.2832 * (x + hue + vec3(0.0, 0.33, 0.67)));
}

void main()
{
    vec2 p = (gl_FragCoord.xy - 0.5 * resolution) / resolution.y;
    float r = length(p);
    float rings = 0.5 + 0.5 * sin(24.0 * r - time * speed * 4.0);
    vec3 colour = palette(r + 0.1 * time) * rings * smoothstep(0.9, 0.1, r);
    gl_FragColor = vec4(colour + flash, 1.0);
}
)";

// Reads the earlier pass through the previous sampler named by the manifest's comment.
const char *const POST = R"(// The second pass: reads what the scene drew (previous) and adds a vignette and scan lines.
// The timeline switches it off and on again (set-mode off, set-mode on).
#version 120

uniform sampler2D previous;
uniform vec2 resolution;
uniform float time;
uniform float vignette;   // a track

void main()
{
    vec2 uv = gl_FragCoord.xy / resolution;
    vec3 colour = texture2D(previous, uv).rgb;
    float edge = smoothstep(0.9, 0.9 - vignette, distance(uv, vec2(0.5)));
    float scan = 0.9 + 0.1 * sin(gl_FragCoord.y * 3.1416);
    gl_FragColor = vec4(colour * edge * scan, 1.0);
}
)";

// Its keys stay within the song's sixteen seconds; the last messages come at 14 s.
const char *const TIMELINE = R"(# The demo's timeline, one line each:
#   SECONDS TRACK VALUE [step|linear|smooth|ramp]  a key: the track has VALUE at SECONDS, and
#       travels to its next key's value as the word says (step: not at all until then)
#   SECONDS /effect/NAME VERB ARGUMENTS            a message to a pass (its name in demo.toml),
#       to the song (/effect/song) or to the whole chain (/effect/demo)
# A track is a `uniform float TRACK;` in every shader that declares it. Save the file while
# the demo plays: the new tracks and messages take over at once.

# The rings speed up over the first eight seconds, then settle.
0     speed     0.5  smooth
8     speed     3.0  linear
14    speed     1.0

# The colours turn slowly.
0     hue       0.0  linear
16    hue       1.0

# A white flash on the first beat of bars three and five, fading over a beat (before its
# first key a track holds that key's value: hence the key at 0).
0     flash     0.0
4     flash     0.8  ramp
4.5   flash     0.0
8     flash     0.8  ramp
8.5   flash     0.0

0     vignette  0.6

# The scan lines leave for two seconds; the music drops to half for the last two.
10    /effect/post set-mode off
12    /effect/post set-mode on
14    /effect/song gain float:0.5
)";

bool write_text(const std::string &path, const std::string &text, std::string *error)
{
    // The x in the mode makes fopen fail when the file already exists.
    FILE *file = fopen(path.c_str(), "wx");  // never over a file that appeared meanwhile
    if (!file) {
        *error = "couldn't write '" + path + "': " + strerror(errno);
        return false;
    }
    // A short write is caught here. fclose is checked as well, since buffered data reaches the
    // disk only there.
    const bool written = fwrite(text.data(), 1, text.size(), file) == text.size();
    if (fclose(file) != 0 || !written) {
        *error = "couldn't finish '" + path + "' (is the disk full?)";
        return false;
    }
    return true;
}

}  // namespace

bool demo_starter_write(const std::string &folder, std::string *error)
{
    std::vector<std::string> made_folders;
    std::string failed_part;
    int folder_error = 0;
    // made_folders lists the folders this call created, so that a later failure can remove them
    // again.
    if (!platform_make_directories(folder.c_str(), &failed_part, &folder_error, &made_folders)) {
        *error = "couldn't make the folder '" + failed_part + "': " + strerror(folder_error);
        return false;
    }
    std::vector<std::string> entries;
    if (!platform_folder_entries(folder.c_str(), &entries, &folder_error)) {
        *error = "couldn't read the folder '" + folder + "': " + strerror(folder_error);
        return false;
    }
    // Any entry at all is refused, so that no file of the user's can be overwritten.
    if (!entries.empty()) {
        *error = "'" + folder + "' is not empty; --new-demo writes into a new or empty folder";
        return false;
    }
    // The name is the path's last part after trailing slashes are dropped, so "demos/rings/" gives
    // "rings". The path "/" keeps its one slash and comes out empty, which falls back to "demo".
    std::string name = folder;
    while (name.size() > 1 && name.back() == '/')
        name.pop_back();
    name = name.substr(name.rfind('/') == std::string::npos ? 0 : name.rfind('/') + 1);
    // A quote or backslash would break the TOML string it is put into, so such names fall back to
    // "demo" too.
    if (name.empty() || name == "." || name == ".." || name.find('"') != std::string::npos ||
        name.find('\\') != std::string::npos)
        name = "demo";

    char manifest[4096];
    snprintf(manifest, sizeof manifest, MANIFEST, name.c_str());
    const std::string base = folder.back() == '/' ? folder : folder + "/";
    const std::vector<std::pair<std::string, std::string>> files = {
        {DEMO_MANIFEST_FILE, manifest}, {"scene.frag", SCENE}, {"post.frag", POST}, {"demo.timeline", TIMELINE}};
    std::vector<std::string> written;
    bool ok = true;
    // The loop stops at the first failure; written holds only the files this call created, so the
    // cleanup never touches another file.
    for (const auto &file : files) {
        if (!write_text(base + file.first, file.second, error)) {
            ok = false;
            break;
        }
        written.push_back(base + file.first);
    }
    if (ok) {
        // The song is written last: 32 beats at 120 a minute is the sixteen seconds the timeline
        // uses.
        ok = starter_song_write(base + "song.wav", SONG_BEATS, error);
        // The song is listed whether or not it was written, so a partly written song.wav is
        // removed as well.
        written.push_back(base + "song.wav");
    }
    if (!ok) {
        for (const std::string &path : written)
            unlink(path.c_str());
        // The folders are removed in reverse order. rmdir leaves any folder that is not empty.
        for (auto made = made_folders.rbegin(); made != made_folders.rend(); ++made)
            rmdir(made->c_str());
    }
    return ok;
}
