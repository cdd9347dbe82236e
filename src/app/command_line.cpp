// Parsing of qx5151's options with getopt_long; every value is checked before anything runs.
#include "app/command_line.h"

#include <getopt.h>

#include <cerrno>
#include <cmath>
#include <cstdlib>
#include <cstring>

namespace {

// Values start at 256 so that none can equal a one-byte short option or the ':' and '?' that
// getopt_long returns for errors, and each case in the switch below stays unambiguous.
enum LongOnly {
    OPTION_NO_SOUND = 256,
    OPTION_FULLSCREEN,
    OPTION_AUDIO_DEVICE,
    OPTION_RENDER,
    OPTION_LENGTH,
    OPTION_FORMAT,
    OPTION_AUTOPLAY,
    OPTION_SEED,
    OPTION_LOG,
    OPTION_RECORD,
    OPTION_REPLAY,
    OPTION_SCORES,
    OPTION_NO_VSYNC,
    OPTION_MAX_FPS,
    OPTION_SIZE,
    OPTION_OVERWRITE,
    OPTION_VOLUME,
    OPTION_DEMO,
    OPTION_NEW_DEMO,
    OPTION_FPS,
    OPTION_OSC,
    OPTION_RECORD_TRACKS,
};

// Each long option returns its LongOnly value, except help and version, which return 'h' and 'V'
// so that the long and short spellings reach the same case; the all-null entry ends the table for
// getopt_long.
const option OPTIONS[] = {
    {"no-sound", no_argument, nullptr, OPTION_NO_SOUND},
    {"fullscreen", no_argument, nullptr, OPTION_FULLSCREEN},
    {"audio-device", required_argument, nullptr, OPTION_AUDIO_DEVICE},
    {"render", required_argument, nullptr, OPTION_RENDER},
    {"length", required_argument, nullptr, OPTION_LENGTH},
    {"format", required_argument, nullptr, OPTION_FORMAT},
    {"autoplay", no_argument, nullptr, OPTION_AUTOPLAY},
    {"seed", required_argument, nullptr, OPTION_SEED},
    {"log", required_argument, nullptr, OPTION_LOG},
    {"record", required_argument, nullptr, OPTION_RECORD},
    {"replay", required_argument, nullptr, OPTION_REPLAY},
    {"scores", no_argument, nullptr, OPTION_SCORES},
    {"no-vsync", no_argument, nullptr, OPTION_NO_VSYNC},
    {"max-fps", required_argument, nullptr, OPTION_MAX_FPS},
    {"size", required_argument, nullptr, OPTION_SIZE},
    {"overwrite", no_argument, nullptr, OPTION_OVERWRITE},
    {"volume", required_argument, nullptr, OPTION_VOLUME},
    {"demo", required_argument, nullptr, OPTION_DEMO},
    {"new-demo", required_argument, nullptr, OPTION_NEW_DEMO},
    {"fps", required_argument, nullptr, OPTION_FPS},
    {"osc", required_argument, nullptr, OPTION_OSC},
    {"record-tracks", no_argument, nullptr, OPTION_RECORD_TRACKS},
    {"help", no_argument, nullptr, 'h'},
    {"version", no_argument, nullptr, 'V'},
    {nullptr, 0, nullptr, 0},
};

// A day is far beyond any game; the bound keeps the frame counts within an int.
constexpr double LONGEST_LENGTH_S = 24 * 60 * 60;

// Accepts only a whole text that strtod reads as a finite number of seconds above 0.001 and at
// most a day; *seconds is written only on success. For example "0.001" gives 1.0, which is not
// above 1, and is refused, "0.002" passes, "nan" fails both the finiteness test and the
// comparison, and "1e9" is above 86400.
bool parse_length(const char *text, double *seconds)
{
    // strtod sets errno only on a range error, so a value left over from an earlier call would
    // otherwise make a good number fail.
    errno = 0;
    char *end = nullptr;
    const double value = strtod(text, &end);
    // The runs measure in milliseconds, and a disk run reads a length of 1 ms or less as
    // "no length" (five minutes): such a length is refused rather than turned into that.
    if (errno || end == text || *end || !std::isfinite(value) || !(value * 1000.0 > 1.0) ||
        value > LONGEST_LENGTH_S)
        return false;
    *seconds = value;
    return true;
}

// The first character is checked because strtoull itself accepts a leading sign and negates in
// unsigned arithmetic, and because on an empty text it returns 0 with end at the text, whose *end
// is the terminator, so "" would pass as seed 0.
bool parse_seed(const char *text, uint32_t *seed)
{
    if (!*text || *text == '-' || *text == '+')
        return false;
    errno = 0;
    char *end = nullptr;
    const unsigned long long value = strtoull(text, &end, 10);
    // errno catches values beyond unsigned long long, *end catches trailing text such as "12abc",
    // and the bound catches 4294967296 and above; only then is the narrowing cast exact.
    if (errno || *end || value > UINT32_MAX)
        return false;
    *seed = uint32_t(value);
    return true;
}

// A whole number from low to high, nothing else in the text.
bool parse_bounded(const char *text, long low, long high, long *value)
{
    // Requiring a digit first keeps out empty text, signs and leading spaces, all of which strtol
    // would accept; without it "" would read as 0 and pass the 0 to 100 range of --volume.
    if (*text < '0' || *text > '9')
        return false;
    errno = 0;
    char *end = nullptr;
    const long n = strtol(text, &end, 10);
    // The range is inclusive at both ends: with low 0 and high 100, "100" passes and "101" is
    // refused; *value is left alone on any failure.
    if (errno || *end || n < low || n > high)
        return false;
    *value = n;
    return true;
}

// Frames far beyond any screen would not fit in memory, nor their sizes in OpenGL.
constexpr long LARGEST_SIDE = 8192;
// The cap of --max-fps for a live window, where 0 means no cap.
constexpr long HIGHEST_FPS = 1000;
// The upper bound of --fps, which sets the frame rate of a folder demo's render.
constexpr long HIGHEST_RENDER_FPS = 240;

// Splits at the first lowercase 'x' and checks each side with parse_bounded. "800x600" gives "800"
// and "600"; "800x600x2" leaves "600x2" on the right, whose trailing text is refused; "800X600"
// has no 'x' at all. Both outputs are written only after both sides pass.
bool parse_size(const char *text, int *width, int *height)
{
    const char *x = strchr(text, 'x');
    if (!x)
        return false;
    const std::string width_text(text, x);
    long w = 0, h = 0;
    if (!parse_bounded(width_text.c_str(), 16, LARGEST_SIDE, &w) || !parse_bounded(x + 1, 16, LARGEST_SIDE, &h))
        return false;
    *width = int(w);
    *height = int(h);
    return true;
}

// Exact, case-sensitive matches, so "PNG" is refused.
bool is_format(const char *text)
{
    return !strcmp(text, "tga") || !strcmp(text, "png") || !strcmp(text, "mp4");
}

}  // namespace

// Walks the text one space-separated entry at a time and returns true only when every entry has
// the shape NAME.ATTRIBUTE=VALUE; text that is empty or only spaces is valid. Only the space
// separates entries, so a tab stays inside one.
bool log_control_is_valid(const char *text)
{
    const char *p = text;
    for (;;) {
        while (*p == ' ')
            ++p;
        if (!*p)
            return true;
        // NAME.ATTRIBUTE=VALUE, each part non-empty, up to the next space.
        const size_t entry = strcspn(p, " ");
        const char *dot = static_cast<const char *>(memchr(p, '.', entry));
        const char *equals = static_cast<const char *>(memchr(p, '=', entry));
        // memchr finds the first dot and the first '=' within the entry. "A.t=3" has its dot at 1
        // and '=' at 3, which is dot + 2, so it passes; "A.=3" has nothing between them, "A=b.c"
        // has its '=' before the dot, ".t=3" has no name, and "A.t=" has no value: all four are
        // refused.
        if (!dot || !equals || dot == p || equals < dot + 2 || equals + 1 == p + entry)
            return false;
        // Moves to the space ending this entry or to the terminator; the loop's first step skips
        // the spaces and returns at the end of the text.
        p += entry;
    }
}

// Resets *out and *error, then reads the options in order; each value is checked in its own case,
// and the first bad one returns COMMAND_LINE_BAD at once. After the scan, leftover words are
// refused, then --scores, --new-demo and the combinations of options are checked in a fixed order,
// the first failure giving the message.
CommandLineAction command_line_parse(int argc, char *const argv[], CommandLine *out, std::string *error)
{
    *out = CommandLine();
    error->clear();
    bool format_given = false;
    bool scores = false;
    opterr = 0;  // the messages are ours
    optind = 0;  // restart the scan, also for a second parse
    for (;;) {
        const int previous = optind ? optind : 1;  // 0 only before the first word
        // The '+' stops the scan at the first word that is not an option, which the check after
        // the loop reports; the leading ':' makes a missing value return ':' rather than '?', so
        // the two messages can differ.
        const int c = getopt_long(argc, argv, "+:hV", OPTIONS, nullptr);
        if (c == -1)
            break;
        switch (c) {
        case OPTION_NO_SOUND:
            out->no_sound = true;
            break;
        case OPTION_FULLSCREEN:
            out->fullscreen = true;
            break;
        case OPTION_AUDIO_DEVICE:
            // An empty name passes getopt_long but would leave the field empty, which everywhere
            // else means the option was not given; refusing it keeps empty meaning absent. The
            // other checks for an empty value have the same reason.
            if (!*optarg) {
                *error = "--audio-device needs a device name";
                return COMMAND_LINE_BAD;
            }
            out->audio_device = optarg;
            break;
        case OPTION_RENDER:
            if (!*optarg) {
                *error = "--render needs a folder";
                return COMMAND_LINE_BAD;
            }
            out->render_folder = optarg;
            break;
        case OPTION_LENGTH:
            // parse_length writes length_s only on success, so on failure the default -1 stays,
            // though the parse returns at once anyway.
            if (!parse_length(optarg, &out->length_s)) {
                *error = std::string("--length takes a number of seconds above 0.001 and at most 86400, not '") +
                         optarg + "'";
                return COMMAND_LINE_BAD;
            }
            break;
        case OPTION_FORMAT:
            if (!is_format(optarg)) {
                *error = std::string("--format takes tga, png or mp4, not '") + optarg + "'";
                return COMMAND_LINE_BAD;
            }
            out->format = optarg;
            format_given = true;
            break;
        case OPTION_AUTOPLAY:
            out->autoplay = true;
            break;
        case OPTION_SEED:
            if (!parse_seed(optarg, &out->seed)) {
                *error = std::string("--seed takes a whole number from 0 to 4294967295, not '") + optarg + "'";
                return COMMAND_LINE_BAD;
            }
            // A separate flag is needed because 0 is a valid seed and cannot mark "not given".
            out->seed_set = true;
            break;
        case OPTION_LOG:
            if (!log_control_is_valid(optarg)) {
                *error = std::string("--log takes entries like MOBR_DEMOS.thresh=3, not '") + optarg + "'";
                return COMMAND_LINE_BAD;
            }
            // Repeated --log options are joined with one space, in the order given; each is
            // checked alone, and the join keeps the whole valid because log_control_is_valid
            // splits at spaces.
            if (!out->log_control.empty())
                out->log_control += ' ';
            out->log_control += optarg;
            break;
        case OPTION_RECORD:
        case OPTION_REPLAY:
            if (!*optarg) {
                *error = std::string(c == OPTION_RECORD ? "--record" : "--replay") + " needs a file";
                return COMMAND_LINE_BAD;
            }
            (c == OPTION_RECORD ? out->record_file : out->replay_file) = optarg;
            break;
        case OPTION_SCORES:
            // Only noted here: --scores is answered after the scan, so a bad option anywhere still
            // fails, and a valid --scores then wins over every combination check below.
            scores = true;
            break;
        case OPTION_NO_VSYNC:
            out->vertical_sync = false;
            break;
        case OPTION_MAX_FPS: {
            long fps = 0;
            // The range starts at 0 because 0 means no cap; the field's default -1 stays for "not
            // given".
            if (!parse_bounded(optarg, 0, HIGHEST_FPS, &fps)) {
                *error = std::string("--max-fps takes a whole number from 0 (no cap) to 1000, not '") + optarg + "'";
                return COMMAND_LINE_BAD;
            }
            out->max_fps = int(fps);
            break;
        }
        case OPTION_SIZE:
            if (!parse_size(optarg, &out->width, &out->height)) {
                *error = std::string("--size takes WIDTHxHEIGHT, each from 16 to 8192, not '") + optarg + "'";
                return COMMAND_LINE_BAD;
            }
            break;
        case OPTION_OVERWRITE:
            out->overwrite = true;
            break;
        case OPTION_VOLUME: {
            long volume = 0;
            if (!parse_bounded(optarg, 0, 100, &volume)) {
                *error = std::string("--volume takes a whole number from 0 to 100, not '") + optarg + "'";
                return COMMAND_LINE_BAD;
            }
            out->volume = int(volume);
            break;
        }
        case OPTION_DEMO:
        case OPTION_NEW_DEMO:
            if (!*optarg) {
                *error = std::string(c == OPTION_DEMO ? "--demo" : "--new-demo") + " needs a folder";
                return COMMAND_LINE_BAD;
            }
            (c == OPTION_DEMO ? out->demo_folder : out->new_demo_folder) = optarg;
            break;
        case OPTION_FPS: {
            long fps = 0;
            // The range starts at 1 so that 0 keeps meaning "not given", which the check on
            // out->fps after the scan relies on.
            if (!parse_bounded(optarg, 1, HIGHEST_RENDER_FPS, &fps)) {
                *error = std::string("--fps takes a whole number from 1 to 240, not '") + optarg + "'";
                return COMMAND_LINE_BAD;
            }
            out->fps = int(fps);
            break;
        }
        case OPTION_OSC:
            if (!*optarg) {
                *error = "--osc needs a port (PORT, or HOST:PORT)";
                return COMMAND_LINE_BAD;
            }
            out->osc = optarg;
            break;
        case OPTION_RECORD_TRACKS:
            out->record_tracks = true;
            break;
        // Help and version return as soon as they are read: options before them have been checked,
        // those after them are not.
        case 'h':
            return COMMAND_LINE_HELP;
        case 'V':
            return COMMAND_LINE_VERSION;
        case ':':
        default: {
            // The offending word is the one the scan started from.
            const char *word = previous < argc ? argv[previous] : "?";
            *error = std::string(c == ':' ? "option '" : "unknown option '") + word +
                     (c == ':' ? "' needs a value" : "'");
            return COMMAND_LINE_BAD;
        }
        }
    }
    // Because of the '+' in the option string, optind points at the first word that is not an
    // option, so "extra" gives "unexpected argument 'extra'".
    if (optind < argc) {
        *error = std::string("unexpected argument '") + argv[optind] + "'";
        return COMMAND_LINE_BAD;
    }
    if (scores)
        return COMMAND_LINE_SCORES;
    if (!out->new_demo_folder.empty()) {
        // The program name, "--new-demo" and the folder make three words; any other word makes
        // more.
        if (argc > 3) {
            *error = "--new-demo takes no other option";
            return COMMAND_LINE_BAD;
        }
        return COMMAND_LINE_NEW_DEMO;
    }
    if (!out->demo_folder.empty()) {
        // A folder demo is no game: nothing plays it, records it or replays it.
        const char *game_option = out->autoplay ? "--autoplay" : out->seed_set ? "--seed"
                                : !out->record_file.empty() ? "--record" : !out->replay_file.empty() ? "--replay"
                                : nullptr;
        if (game_option) {
            *error = std::string(game_option) + " applies to the game, not to --demo";
            return COMMAND_LINE_BAD;
        }
    }
    // OSC and track recording need a live folder demo: they are refused without --demo and also
    // with --render.
    if ((!out->osc.empty() || out->record_tracks) && (out->demo_folder.empty() || !out->render_folder.empty())) {
        *error = std::string(out->osc.empty() ? "--record-tracks" : "--osc") + " applies to a live --demo (not a render)";
        return COMMAND_LINE_BAD;
    }
    // A nonzero fps is only possible from --fps, which needs both --demo and --render.
    if (out->fps && (out->demo_folder.empty() || out->render_folder.empty())) {
        *error = "--fps applies to --demo with --render only (a live demo follows the display)";
        return COMMAND_LINE_BAD;
    }
    if (format_given && out->render_folder.empty()) {
        *error = "--format applies to --render only";
        return COMMAND_LINE_BAD;
    }
    if (out->overwrite && out->render_folder.empty() && out->record_file.empty()) {
        *error = "--overwrite applies to --render and --record only";
        return COMMAND_LINE_BAD;
    }
    // A nonzero width means --size was given, since parse_size refuses sides below 16.
    if (out->width && out->render_folder.empty()) {
        *error = "--size applies to --render only";
        return COMMAND_LINE_BAD;
    }
    // The movie's colour format halves both sides.
    if (out->format == "mp4" && (out->width % 2 || out->height % 2)) {
        *error = "--format mp4 needs a --size whose width and height are even";
        return COMMAND_LINE_BAD;
    }
    if (out->fullscreen && !out->render_folder.empty()) {
        *error = "--fullscreen and --render exclude each other";
        return COMMAND_LINE_BAD;
    }
    // The replay checks run only when a replay file is named, so the comparison with record_file
    // never sees two empty names.
    if (!out->replay_file.empty()) {
        // The replay brings its own keys and seed.
        if (out->autoplay) {
            *error = "--autoplay and --replay exclude each other";
            return COMMAND_LINE_BAD;
        }
        if (out->seed_set) {
            *error = "--seed does not apply to --replay: the replay holds its seed";
            return COMMAND_LINE_BAD;
        }
        if (out->record_file == out->replay_file) {
            *error = "--record and --replay name the same file";
            return COMMAND_LINE_BAD;
        }
    }
    // Every check passed; *error stays empty.
    return COMMAND_LINE_RUN;
}

// The text is one literal written to the stream as it stands, so an option added to OPTIONS needs
// its line added here by hand.
void command_line_usage(FILE *to)
{
    fputs("Usage: qx5151 [OPTION]...\n"
          "Play QX.5151 in a window, or render a game to image files.\n"
          "\n"
          "  --no-sound            play without sound\n"
          "  --fullscreen          play in full screen (F11 or Alt+Enter switch while playing)\n"
          "  --no-vsync            do not wait for the display's refresh\n"
          "  --max-fps N           at most N frames a second (0: no cap; default: the\n"
          "                        display's refresh rate where its sync cannot be had)\n"
          "  --audio-device NAME   play on the sound device NAME (see the device list the\n"
          "                        program prints when NAME is not found)\n"
          "  --volume N            the sound's volume in percent, 0 to 100 (default 100; the\n"
          "                        minus and plus keys step it by 10 while playing)\n"
          "  --render DIR          render to DIR (created when missing) instead of playing;\n"
          "                        a DIR that holds an earlier render is refused\n"
          "  --length SECONDS      length of the run, above 0.001 (rendering: 60, or with\n"
          "                        --autoplay until the game-over screen has shown for two\n"
          "                        seconds)\n"
          "  --format FORMAT       rendered frames as tga, png (default) or mp4 (needs ffmpeg)\n"
          "  --size WxH            rendered frames of that size (default 800x600); the picture\n"
          "                        keeps its 4:3 shape, black bars around it\n"
          "  --autoplay            the game plays itself\n"
          "  --seed N              seed the random numbers: renders repeat frame for frame\n"
          "  --record FILE         record the run (frame times, keys, seed) into FILE; an\n"
          "                        existing FILE is refused\n"
          "  --overwrite           replace an earlier render in DIR (its intro-*.png,\n"
          "                        intro-*.tga, intro.wav and intro.mp4, nothing else) and an\n"
          "                        existing recording FILE\n"
          "  --replay FILE         play a recorded run back, live or with --render\n"
          "  --scores              print the table of finished games, best first, and exit\n"
          "  --demo DIR            play the folder demo in DIR (its shaders, song and timeline)\n"
          "                        instead of the game; with --render, render it\n"
          "  --fps N               frames a second of a --demo render, 1 to 240 (default: the\n"
          "                        demo's, 60 unless its demo.toml says)\n"
          "  --osc PORT            take OSC messages on UDP PORT of 127.0.0.1 (HOST:PORT for\n"
          "                        another address) while a --demo plays: /track/NAME with a\n"
          "                        number sets a track, /effect/NAME/VERB with numbers sends\n"
          "                        a message\n"
          "  --record-tracks       write the values set by OSC or MIDI while a --demo plays into\n"
          "                        its timeline, as keys, when it ends\n"
          "  --new-demo DIR        write a starter folder demo into DIR (new or empty) and exit\n"
          "  --log CONTROL         more log control entries, e.g. MOBR_DEMOS.thresh=3\n"
          "                        (the environment variable QX5151_LOG works the same way)\n"
          "  -h, --help            show this text and exit\n"
          "  -V, --version         show the version and exit\n"
          "\n"
          "Keys: arrows move; Control (left or right), Enter or Space starts, charges and taps;\n"
          "Shift dashes, and so does Alt let go alone; minus and plus step the volume; P pauses\n"
          "(so do leaving and minimising the window); F12 saves a screenshot, F11 or Alt+Enter\n"
          "switch full screen, Escape quits. A gamepad plays too (D-pad or left stick, A, B or X,\n"
          "Start, which pauses during play; Back held a second quits).\n"
          "A folder demo: Space pauses, Left and Right seek a second (ten with Shift), Home starts\n"
          "again, [ and ] mark a stretch that L loops, T shows the time and the tracks, F12\n"
          "saves a screenshot, Escape ends.\n"
          "\n"
          "Settings: $XDG_CONFIG_HOME/qx5151/settings (default ~/.config/qx5151/settings), made\n"
          "with the defaults on the first run: the keys, volume, full screen, window size,\n"
          "vertical sync and sound device. Options win over it; a game that ends writes back\n"
          "the volume, window size and full screen it leaves. Renders neither read nor write it.\n"
          "Exit status: 0 success, 1 failure, 2 bad options.\n",
          to);
}
