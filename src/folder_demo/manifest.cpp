// The manifest: TOML read with toml++, every setting checked for its kind and range, the files
// it names kept inside the folder; or, without a manifest, the folder's files by name.
#include "folder_demo/manifest.h"

#include "core/diagnostics.h"
#include "host/sync_tracks.h"
#include "platform/files.h"

#include <toml++/toml.h>

#include <sys/stat.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <set>

namespace {

// The ends a file named song.* may have for demo_manifest_read to take it as the song; a file
// whose name ends in none of them is passed over.
const char *const SONG_EXTENSIONS[] = {".wav", ".flac", ".ogg", ".oga", ".mp3", ".opus", ".aiff", ".aif"};

// True only for a regular file; stat follows links, so a link to a file counts, while a folder or
// a missing path is false.
bool is_file(const std::string &path)
{
    struct stat info;
    return stat(path.c_str(), &info) == 0 && S_ISREG(info.st_mode);
}

// Compares the last strlen(end) characters, so ends_with("intro.frag", ".frag") is true and a text
// shorter than end is false.
bool ends_with(const std::string &text, const char *end)
{
    const size_t n = strlen(end);
    return text.size() >= n && text.compare(text.size() - n, n, end) == 0;
}

// Cuts at the last dot anywhere in the text, so it is meant for a bare file name: "noise.png"
// gives "noise", and a name without a dot comes back whole.
std::string stem(const std::string &file)
{
    const size_t dot = file.rfind('.');
    return dot == std::string::npos ? file : file.substr(0, dot);
}

// The demo's name when the manifest gives none: "/demos/tunnel/" loses its trailing slashes and
// gives "tunnel"; "/", "." or ".." leave nothing usable and give "demo".
std::string base_name(const std::string &folder)
{
    std::string path = folder;
    while (path.size() > 1 && path.back() == '/')
        path.pop_back();
    const size_t slash = path.rfind('/');
    std::string name = slash == std::string::npos ? path : path.substr(slash + 1);
    return name.empty() || name == "." || name == ".." ? "demo" : name;
}

// Reports the manifest's faults, one line each.
class Reader {
public:
    // path_ is only the file named in each diagnostic; the line comes from the node the fault is
    // reported on.
    Reader(const std::string &path) : path_(path) {}
    void error(const toml::node &node, const std::string &text)
    {
        diagnostic(path_.c_str(), int(node.source().begin.line), DIAGNOSTIC_ERROR, "%s", text.c_str());
        // Any error makes the whole read fail (read_manifest returns ok()), yet reading goes on so
        // that every fault of the file is reported in one run.
        ok_ = false;
    }
    void warning(const toml::node &node, const std::string &text)
    {
        // Warnings, for unknown settings or a shared controller, leave ok() as it was.
        diagnostic(path_.c_str(), int(node.source().begin.line), DIAGNOSTIC_WARNING, "%s", text.c_str());
    }
    bool ok() const { return ok_; }

    // A file named by the manifest, inside the folder: a path of its own (absolute, or
    // climbing out with "..") would let a manifest from elsewhere read any file.
    bool file_in(const std::string &folder, const toml::node &node, const char *setting, std::string *path)
    {
        // Anything but a non-empty string, a number or a table for instance, is reported here and
        // leaves *path untouched.
        const std::optional<std::string> name = node.value<std::string>();
        if (!name || name->empty()) {
            error(node, std::string("'") + setting + "' names a file of the folder, in quotes");
            return false;
        }
        // Catches ".." as a whole part of the name only: "a..b.frag" passes, while "../x",
        // "a/../../x" and "a/.." are refused.
        if ((*name)[0] == '/' || *name == ".." || name->compare(0, 3, "../") == 0 ||
            name->find("/../") != std::string::npos || ends_with(*name, "/..")) {
            error(node, "'" + *name + "' lies outside the demo's folder; name a file inside it");
            return false;
        }
        *path = folder + "/" + *name;
        if (!is_file(*path)) {
            error(node, "'" + *name + "' is not a file of the demo's folder");
            return false;
        }
        return true;
    }

private:
    std::string path_;
    bool ok_ = true;
};

// "640x360" gives 640 and 360 with %n at 7, the whole text; "640x360px" stops at 7 of 9 and is
// refused, as are "12x800" and "9000x90" for leaving the range.
bool read_size(const std::string &text, int *width, int *height)
{
    int w = 0, h = 0, used = 0;
    if (sscanf(text.c_str(), "%dx%d%n", &w, &h, &used) != 2 || size_t(used) != text.size())
        return false;
    if (w < 16 || h < 16 || w > 8192 || h > 8192)
        return false;
    *width = w;
    *height = h;
    return true;
}

// The buffers the manifest declares: [buffers.NAME] tables of format ("float" or "8bit") and
// size ("WIDTHxHEIGHT"; the picture's when left out).
void read_buffers(Reader *reader, const toml::node &node, DemoManifest *manifest)
{
    // The value of 'buffers' must be a table; each of its keys is a buffer's name and each value
    // that buffer's own table.
    const toml::table *buffers = node.as_table();
    if (!buffers) {
        reader->error(node, "'buffers' is a table of buffers: [buffers.NAME] with format and size");
        return;
    }
    for (const auto &[name, value] : *buffers) {
        DemoBuffer buffer;
        buffer.name = std::string(name.str());
        // "previous" is kept for the channel that reads a pass's last frame, so no buffer may take
        // that name.
        if (!demo_pass_name_is_valid(buffer.name) || buffer.name == "previous") {
            reader->error(value, "a buffer's name is letters, digits, '_' and '-', starting with a letter or '_'");
            continue;
        }
        const toml::table *settings = value.as_table();
        if (!settings) {
            reader->error(value, "a buffer is a table: [buffers." + buffer.name + "] with format and size");
            continue;
        }
        // Keys may come in any order; a bad format or size is reported, and the buffer is still
        // kept with the value it had for that setting.
        for (const auto &[key, setting] : *settings) {
            const std::optional<std::string> text = setting.value<std::string>();
            if (key.str() == "format") {
                if (!text || (*text != "float" && *text != "8bit"))
                    reader->error(setting, "a buffer's 'format' is \"float\" or \"8bit\"");
                else
                    buffer.floating = *text == "float";
            } else if (key.str() == "size") {
                if (!text || !read_size(*text, &buffer.width, &buffer.height))
                    reader->error(setting, "a buffer's 'size' is \"WIDTHxHEIGHT\", each from 16 to 8192");
            } else {
                reader->warning(setting, "a buffer has no setting '" + std::string(key.str()) + "' (format, size)");
            }
        }
        // Pushed even when one of its settings was wrong; the read then fails through ok(), so
        // such a buffer is never used.
        manifest->buffers.push_back(buffer);
    }
}

// The [midi] table: TRACK = CONTROLLER, or TRACK = { controller = N, channel = C, min = A,
// max = B } for a channel of its own and a range other than 0 to 1.
void read_midi(Reader *reader, const toml::node &node, DemoManifest *manifest)
{
    // The value of 'midi' must be a table whose keys are track names.
    const toml::table *controls = node.as_table();
    if (!controls) {
        reader->error(node, "'midi' is a table of tracks: [midi] with TRACK = CONTROLLER lines");
        return;
    }
    // is_integer() comes first so that 7.0 is refused: only a TOML integer counts, and it must lie
    // from low to high inclusive.
    const auto whole = [](const toml::node &n, int64_t low, int64_t high, int *out) {
        const std::optional<int64_t> number = n.value<int64_t>();
        if (!n.is_integer() || !number || *number < low || *number > high)
            return false;
        *out = int(*number);
        return true;
    };
    for (const auto &[name, value] : *controls) {
        DemoMidiControl control;
        control.track = std::string(name.str());
        std::string why;
        // Track names follow the sync tracks' own rule, and its reason for a refusal is reported
        // as it stands.
        if (!sync_track_name_is_valid(control.track, &why)) {
            reader->error(value, why);
            continue;
        }
        const std::string wrong_controller = "a controller is a whole number from 0 to 127";
        // Table form: controller is required, channel, min and max are optional; a short form is a
        // bare integer, as in speed = 7.
        if (const toml::table *settings = value.as_table()) {
            bool has_controller = false;
            for (const auto &[key, setting] : *settings) {
                const std::string word(key.str());
                if (word == "controller") {
                    has_controller = true;
                    if (!whole(setting, 0, 127, &control.controller))
                        reader->error(setting, wrong_controller);
                } else if (word == "channel") {
                    if (!whole(setting, 1, 16, &control.channel))
                        reader->error(setting, "a MIDI channel is a whole number from 1 to 16");
                } else if (word == "min" || word == "max") {
                    const std::optional<double> number = setting.value<double>();
                    if (!number || !std::isfinite(*number))
                        reader->error(setting, "'" + word + "' is a number");
                    else
                        (word == "min" ? control.min : control.max) = *number;
                } else {
                    reader->warning(setting, "a MIDI control has no setting '" + word +
                                                 "' (controller, channel, min, max)");
                }
            }
            // A table without controller is dropped after the error, so no control is kept with an
            // unset controller.
            if (!has_controller) {
                reader->error(value, "the track '" + control.track + "' needs its controller: { controller = N }");
                continue;
            }
        } else if (!whole(value, 0, 127, &control.controller)) {
            reader->error(value, "'" + control.track + "' takes a controller number from 0 to 127, or a table "
                                                        "{ controller = N, channel = C, min = A, max = B }");
            continue;
        }
        // Two controls clash when their controllers match and their channels can meet: a zero
        // channel (none given) meets every channel. Track a on controller 7 with no channel and
        // track b on 7 with channel 2 warn, and both are kept.
        for (const DemoMidiControl &had : manifest->midi)
            if (had.controller == control.controller && (!had.channel || !control.channel || had.channel == control.channel))
                reader->warning(value, "the controller " + std::to_string(control.controller) + " moves '" + had.track +
                                           "' already; it moves both");
        manifest->midi.push_back(control);
    }
}

void read_passes(Reader *reader, const std::string &folder, const toml::node &node, DemoManifest *manifest,
                 std::vector<std::pair<std::string, int>> *channel_lines)
{
    // [[pass]] headers make an array of tables; a plain pass = "..." key is refused here.
    const toml::array *passes = node.as_array();
    if (!passes) {
        reader->error(node, "'pass' is a list of passes: [[pass]] headers, each with name and shader");
        return;
    }
    // The names of the passes kept so far, to refuse a second pass with a name already taken,
    // whether given or taken from its shader.
    std::set<std::string> names;
    for (const toml::node &entry : *passes) {
        const toml::table *pass = entry.as_table();
        if (!pass) {
            reader->error(entry, "a pass is a table: [[pass]] with name = \"...\" and shader = \"...\"");
            continue;
        }
        DemoPass read;
        for (const auto &[key, value] : *pass) {
            if (key.str() == "shader") {
                reader->file_in(folder, value, "shader", &read.shader);
            } else if (key.str() == "name") {
                const std::optional<std::string> name = value.value<std::string>();
                if (!name || !demo_pass_name_is_valid(*name))
                    reader->error(value, "a pass's name is letters, digits, '_' and '-', starting with a letter or '_'");
                else
                    read.name = *name;
            } else if (key.str() == "output") {
                const std::optional<std::string> output = value.value<std::string>();
                if (!output || !demo_pass_name_is_valid(*output) || *output == "previous")
                    reader->error(value, "'output' names a buffer: letters, digits, '_' and '-', starting with a letter "
                                         "or '_' (not 'previous')");
                else
                    read.output = *output;
            } else if (key.str() == "channels") {
                // More than four channels, or a value that isn't a list, is reported once, and the
                // pass's other settings are still read.
                const toml::array *channels = value.as_array();
                if (!channels || channels->size() > 4) {
                    reader->error(value, "'channels' lists at most four sources in quotes: buffers, PNG files of the "
                                         "folder, \"previous\"");
                    continue;
                }
                for (const toml::node &channel : *channels) {
                    const std::optional<std::string> source = channel.value<std::string>();
                    if (!source || source->empty()) {
                        reader->error(channel, "a channel is a buffer's name, a PNG file of the folder or \"previous\"");
                        continue;
                    }
                    // A channel ending in .png is an image of the folder: "img/noise.png" becomes
                    // the image "noise", read from that file, and the image is listed once however
                    // many passes read it.
                    if (ends_with(*source, ".png")) {
                        std::string path;
                        if (!reader->file_in(folder, channel, "channels", &path))
                            continue;
                        const std::string image = stem(source->substr(source->rfind('/') + 1));
                        bool known = false;
                        for (const DemoImage &had : manifest->images)
                            known = known || had.name == image;
                        // Only the first file to give a name is kept; a later PNG with the same
                        // stem is read from that first path.
                        if (!known)
                            manifest->images.push_back({image, path});
                        read.channels.push_back(image);
                    } else {
                        read.channels.push_back(*source);
                        // Any other name (a buffer, "previous" or "music") is checked only after
                        // every pass is read, since a buffer can be the output of a pass further
                        // down; its line is kept for that report.
                        channel_lines->push_back({*source, int(channel.source().begin.line)});
                    }
                }
            } else {
                reader->warning(value, "a pass has no setting '" + std::string(key.str()) +
                                           "' (name, shader, output, channels)");
            }
        }
        // A pass without a shader is dropped: when the key is there, file_in has reported it
        // already; only a missing key is reported here.
        if (read.shader.empty()) {
            if (!pass->contains("shader"))
                reader->error(entry, "a pass needs its shader: shader = \"FILE.frag\"");
            continue;
        }
        // The shader's path relative to the folder, without its extension: folder "/d" and shader
        // "/d/tunnel.frag" give "tunnel".
        if (read.name.empty())
            read.name = stem(read.shader.substr(folder.size() + 1));
        if (!names.insert(read.name).second) {
            reader->error(entry, "two passes are named '" + read.name + "'; give one a name = \"...\" of its own");
            continue;
        }
        manifest->passes.push_back(read);
    }
}

// manifest->folder must be set before the call; it is the root every named file is looked up
// under.
bool read_manifest(const std::string &path, DemoManifest *manifest)
{
    const std::string &folder = manifest->folder;
    toml::table table;
    try {
        // A file that isn't TOML stops the read at once, with the parser's line and words, and
        // nothing of it is kept.
        table = toml::parse_file(path);
    } catch (const toml::parse_error &e) {
        diagnostic(path.c_str(), int(e.source().begin.line), DIAGNOSTIC_ERROR, "%s",
                   std::string(e.description()).c_str());
        return false;
    }
    Reader reader(path);
    // These channels are resolved against the buffers once every setting, including [buffers] and
    // the passes' outputs, is known.
    std::vector<std::pair<std::string, int>> channel_lines;  // channels that name buffers, and their lines
    for (const auto &[key, value] : table) {
        const std::string setting(key.str());
        if (setting == "name") {
            const std::optional<std::string> name = value.value<std::string>();
            if (!name || name->empty() || name->find('/') != std::string::npos)
                reader.error(value, "'name' is the demo's name in quotes, without '/'");
            else
                manifest->name = *name;
        } else if (setting == "size") {
            const std::optional<std::string> size = value.value<std::string>();
            if (!size || !read_size(*size, &manifest->width, &manifest->height))
                reader.error(value, "'size' is \"WIDTHxHEIGHT\", each from 16 to 8192");
        } else if (setting == "fps") {
            const std::optional<int64_t> fps = value.value<int64_t>();
            // As with midi controllers, 60.0 is refused as fps: only an integer from 1 to 240 is
            // taken.
            if (!value.is_integer() || !fps || *fps < 1 || *fps > 240)
                reader.error(value, "'fps' is a whole number of frames a second, from 1 to 240");
            else
                manifest->fps = int(*fps);
        } else if (setting == "length") {
            const std::optional<double> length = value.value<double>();
            // Written as !(length > 0.001) so that NaN, which fails every comparison, is refused
            // with the values too small.
            if (!length || !(*length > 0.001) || *length > 36000)
                reader.error(value, "'length' is the demo's length in seconds, above 0 and at most 36000");
            else
                manifest->length_s = *length;
        } else if (setting == "song") {
            reader.file_in(folder, value, "song", &manifest->song);
        } else if (setting == "timeline") {
            reader.file_in(folder, value, "timeline", &manifest->timeline);
        } else if (setting == "pass") {
            read_passes(&reader, folder, value, manifest, &channel_lines);
        } else if (setting == "buffers") {
            read_buffers(&reader, value, manifest);
        } else if (setting == "midi") {
            read_midi(&reader, value, manifest);
        } else {
            reader.warning(value, "no setting is called '" + setting +
                                      "' (name, size, fps, length, song, timeline, [[pass]], [buffers], [midi])");
        }
    }
    // Every buffer a pass draws into is one; each channel that is no image and not
    // "previous" must be one of them.
    for (const DemoPass &pass : manifest->passes) {
        // A pass with no output names no buffer; any other output becomes a buffer of its own when
        // [buffers] doesn't declare it, floating point and without a size of its own.
        bool known = pass.output.empty();
        for (const DemoBuffer &buffer : manifest->buffers)
            known = known || buffer.name == pass.output;
        if (!known)
            manifest->buffers.push_back({pass.output, true, 0, 0});
    }
    for (const auto &channel : channel_lines) {
        // "music" is let through here although the song is only found later; demo_manifest_read
        // checks it has one.
        bool known = channel.first == "previous" || channel.first == "music";
        for (const DemoBuffer &buffer : manifest->buffers)
            known = known || buffer.name == channel.first;
        if (!known) {
            diagnostic(path.c_str(), channel.second, DIAGNOSTIC_ERROR,
                       "the channel '%s' is no buffer (no pass draws into it, no [buffers.%s]), no PNG file, not "
                       "\"previous\" and not \"music\"",
                       channel.first.c_str(), channel.first.c_str());
            // Stops at the first channel that names nothing, so only that one is reported.
            return false;
        }
    }
    // A channel's name must pick one source, so a name may not be both an image's stem and a
    // buffer's; the report has no line, as neither node is at hand.
    for (const DemoImage &image : manifest->images) {
        for (const DemoBuffer &buffer : manifest->buffers) {
            if (buffer.name == image.name) {
                diagnostic(path.c_str(), 0, DIAGNOSTIC_ERROR, "'%s' names both a buffer and an image (%s.png)",
                           image.name.c_str(), image.name.c_str());
                return false;
            }
        }
    }
    // False when any setting above was reported as an error, though the checks after the loop all
    // passed.
    return reader.ok();
}

}  // namespace

// One to 64 characters, the first a letter or '_', the rest letters, digits, '_' or '-': "_blur-2"
// passes, "2d" and "a.b" don't. The casts keep the character tests defined for bytes above 127.
bool demo_pass_name_is_valid(const std::string &name)
{
    if (name.empty() || name.size() > 64 || !(isalpha(static_cast<unsigned char>(name[0])) || name[0] == '_'))
        return false;
    return std::all_of(name.begin(), name.end(), [](char c) {
        return isalnum(static_cast<unsigned char>(c)) || c == '_' || c == '-';
    });
}

// Starts from an empty manifest, so nothing of an earlier read is left, then fills in from
// demo.toml first and from the folder's file names for whatever it leaves out.
bool demo_manifest_read(const std::string &folder, DemoManifest *manifest)
{
    *manifest = DemoManifest();
    manifest->folder = folder;
    // Trailing slashes are dropped so that joined paths have one slash, "demo/" giving
    // "demo/a.frag"; a bare "/" is kept.
    while (manifest->folder.size() > 1 && manifest->folder.back() == '/')
        manifest->folder.pop_back();
    // Only a default: a name in the manifest replaces it.
    manifest->name = base_name(manifest->folder);
    std::vector<std::string> files;
    int error = 0;
    if (!platform_folder_entries(manifest->folder.c_str(), &files, &error)) {
        diagnostic(folder.c_str(), 0, DIAGNOSTIC_ERROR, "the demo's folder can't be read: %s", strerror(error));
        return false;
    }
    // Sorted so that the passes found by name run in the order of their file names and the song
    // picked is the same on every run.
    std::sort(files.begin(), files.end());
    const std::string manifest_path = manifest->folder + "/" + DEMO_MANIFEST_FILE;
    // A folder without a manifest is no fault; a manifest that has errors ends the read.
    if (is_file(manifest_path) && !read_manifest(manifest_path, manifest))
        return false;

    // What the manifest leaves out is found by name.
    if (manifest->passes.empty()) {
        // Done only when the manifest lists no pass at all; a single [[pass]] turns the search
        // off, and the manifest's passes are all there is.
        for (const std::string &file : files) {
            // is_file passes over a folder whose name ends in .frag.
            if (!ends_with(file, ".frag") || !is_file(manifest->folder + "/" + file))
                continue;
            if (!demo_pass_name_is_valid(stem(file))) {
                diagnostic((manifest->folder + "/" + file).c_str(), 0, DIAGNOSTIC_WARNING,
                           "left out: a pass's name (the file's, without .frag) is letters, digits, '_' and '-'");
                continue;
            }
            // A pass found by name reads no channels and draws into no buffer.
            manifest->passes.push_back({stem(file), manifest->folder + "/" + file, "", {}});
        }
    }
    if (manifest->passes.empty()) {
        diagnostic(folder.c_str(), 0, DIAGNOSTIC_ERROR,
                   "the demo has no passes: no *.frag shader in the folder, nor [[pass]] in its %s "
                   "(qx5151 --new-demo DIR writes a demo to start from)",
                   DEMO_MANIFEST_FILE);
        return false;
    }
    if (manifest->song.empty()) {
        for (const std::string &file : files) {
            // The first file in name order that starts with "song." and has one of the song ends
            // wins: song.flac comes before song.wav.
            if (file.compare(0, 5, "song.") != 0 || !is_file(manifest->folder + "/" + file))
                continue;
            for (const char *extension : SONG_EXTENSIONS)
                if (ends_with(file, extension) && manifest->song.empty())
                    manifest->song = manifest->folder + "/" + file;
        }
    }
    // Taken only when the file is there; otherwise the timeline stays empty.
    if (manifest->timeline.empty() && is_file(manifest->folder + "/demo.timeline"))
        manifest->timeline = manifest->folder + "/demo.timeline";
    // Checked last, after the song search, so that a song found by name satisfies a pass that
    // reads "music".
    for (const DemoPass &pass : manifest->passes)
        for (const std::string &channel : pass.channels)
            if (channel == "music" && manifest->song.empty()) {
                diagnostic(manifest_path.c_str(), 0, DIAGNOSTIC_ERROR,
                           "the pass '%s' reads the channel \"music\", and the demo has no song", pass.name.c_str());
                return false;
            }
    return true;
}
