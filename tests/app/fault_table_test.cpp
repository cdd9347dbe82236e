// What qx5151 does when things go wrong, each row run as the real program: a broken map, no
// font, no display or sound device, output it cannot write, and being stopped by signals or
// by closing its window. Each row checks the outcome and that the files left behind are
// whole. Bad options are ProgramOptions.HelpVersionAndBadOptions in program_test.cpp.
#include "support/program_run.h"
#include "support/xvfb.h"

#include <gtest/gtest.h>

#include <dirent.h>
#include <signal.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <fstream>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#if defined(QX_HAVE_X11)
// Xlib's own Screen would hide the one the frame classifier names.
#define Screen XlibScreen
#include <X11/Xlib.h>
#undef Screen
#endif

namespace {

// The whole file into bytes, sized once: frames are large, and a sanitizer build pays for
// every reallocation. Empty when it cannot be read.
void read_bytes_into(const std::string &path, std::string *bytes)
{
    bytes->clear();
    struct stat st;
    FILE *file = fopen(path.c_str(), "rb");
    if (!file)
        return;
    if (fstat(fileno(file), &st) == 0 && S_ISREG(st.st_mode)) {
        bytes->resize(size_t(st.st_size));
        bytes->resize(fread(&(*bytes)[0], 1, bytes->size(), file));
    }
    fclose(file);
}

std::string read_bytes(const std::string &path)
{
    std::string bytes;
    read_bytes_into(path, &bytes);
    return bytes;
}

bool write_bytes(const std::string &path, const std::string &bytes)
{
    std::ofstream out(path, std::ios::binary);
    out << bytes;
    return bool(out);
}

// Everything in folder but . and .., sorted.
std::vector<std::string> entries_in(const std::string &folder)
{
    std::vector<std::string> names;
    if (DIR *dir = opendir(folder.c_str())) {
        while (dirent *entry = readdir(dir)) {
            const std::string name = entry->d_name;
            if (name != "." && name != "..")
                names.push_back(name);
        }
        closedir(dir);
    }
    std::sort(names.begin(), names.end());
    return names;
}

bool exists(const std::string &path)
{
    struct stat st;
    return lstat(path.c_str(), &st) == 0;
}

// Every TGA in folder is a whole 800x600 frame; false names the first that is not.
::testing::AssertionResult frames_are_whole(const std::string &folder)
{
    for (const std::string &name : files_in(folder, ".tga")) {
        Picture p;
        if (!read_tga(folder + "/" + name, &p) || p.width != 800 || p.height != 600)
            return ::testing::AssertionFailure() << name << " is not a whole frame";
    }
    return ::testing::AssertionSuccess();
}

uint32_t le32(const std::string &b, size_t at)
{
    return uint32_t(uint8_t(b[at])) | uint32_t(uint8_t(b[at + 1])) << 8 | uint32_t(uint8_t(b[at + 2])) << 16 |
           uint32_t(uint8_t(b[at + 3])) << 24;
}

// A finished WAV: its RIFF size counts the whole file and its data chunk holds exactly the
// bytes that follow it. *data_bytes gets the data chunk's size.
::testing::AssertionResult wav_is_finished(const std::string &path, uint32_t *data_bytes)
{
    const std::string wav = read_bytes(path);
    if (wav.size() < 12 || wav.compare(0, 4, "RIFF") != 0 || wav.compare(8, 4, "WAVE") != 0)
        return ::testing::AssertionFailure() << path << " has no RIFF WAVE header (" << wav.size() << " bytes)";
    if (uint64_t(le32(wav, 4)) + 8 != wav.size())
        return ::testing::AssertionFailure() << "the header of " << path << " counts " << le32(wav, 4) + 8
                                             << " bytes, the file has " << wav.size();
    for (size_t at = 12; at + 8 <= wav.size(); at += 8 + le32(wav, at + 4) + (le32(wav, at + 4) & 1)) {
        if (wav.compare(at, 4, "data") == 0) {
            *data_bytes = le32(wav, at + 4);
            if (uint64_t(*data_bytes) != wav.size() - at - 8)
                return ::testing::AssertionFailure() << "the data chunk of " << path << " announces " << *data_bytes
                                                     << " bytes, " << wav.size() - at - 8 << " follow it";
            return ::testing::AssertionSuccess();
        }
    }
    return ::testing::AssertionFailure() << path << " has no data chunk";
}

// The line the run's one shutdown logs (at INFO) once it has closed everything a run opens:
// the audio, both effects and the video driver. No other way out of a run writes it.
const char RUN_CLOSED[] = "run closed: audio, video effect, audio effect, video.";
const char RUN_LOG[] = "MOBR_DEMOS_SYSTEM.thresh=3";

// A sanitizer report or a crash, in what a run wrote to its error stream.
bool looks_broken(const ProcessResult &r)
{
    return r.status >= 128 || contains(r.err, "Sanitizer") || contains(r.err, "runtime error");
}

// An autoplayed render without sound, of four seconds: the title screens, the black
// get-ready second, then play.
const std::vector<std::string> autoplay_render = {"--render", "out", "--autoplay", "--no-sound",
                                                  "--length", "4",   "--format",   "tga", "--seed", "1"};

ProcessResult run_render(const Scratch &cwd, const Environment &extra, const std::vector<std::string> &options,
                         double timeout_s = 120)
{
    Environment env = offscreen;
    env.insert(extra.begin(), extra.end());
    std::vector<std::string> argv = {program};
    argv.insert(argv.end(), options.begin(), options.end());
    return run_process(argv, env, timeout_s, cwd.path());
}

// A frame file as the disk driver writes it: an 18-byte header, then 800x600 pixels of three
// bytes, top row first, then a footer.
constexpr size_t TGA_PIXELS_AT = 18;
constexpr size_t TGA_PIXEL_BYTES = size_t(800) * 600 * 3;

// Whether the frame file is whole and black, read as raw bytes: the renders here have a few
// hundred frames, too many to decode pixel by pixel.
bool frame_is_black(const std::string &path)
{
    static const std::string black(TGA_PIXEL_BYTES, '\0');
    static std::string tga;
    read_bytes_into(path, &tga);
    return tga.size() >= TGA_PIXELS_AT + TGA_PIXEL_BYTES && tga[2] == 2 && uint8_t(tga[16]) == 24 &&
           tga.compare(TGA_PIXELS_AT, TGA_PIXEL_BYTES, black) == 0;
}

// The frames of a render up to its first black one (the get-ready screen follows the title
// screens), decoded; *black_at gets its index, or the frame count when none is black.
std::vector<Picture> frames_before_black(const std::string &folder, const std::vector<std::string> &names,
                                         size_t *black_at)
{
    std::vector<Picture> title;
    for (*black_at = 0; *black_at < names.size(); ++*black_at) {
        const std::string path = folder + "/" + names[*black_at];
        if (frame_is_black(path))
            break;
        title.emplace_back();
        EXPECT_TRUE(read_tga(path, &title.back())) << path;
    }
    return title;
}

// Frames of play start this long after the first black (get-ready) frame.
constexpr size_t GET_READY_FRAMES = 50;

TEST(FaultTable, ABrokenMapLeavesThePlayingScreenBlack)
{
    const std::string map = read_bytes(source_root + "/data/map2.png");
    ASSERT_GT(map.size(), 8u);
    struct Case {
        const char *name;
        bool present;
        std::string bytes;
        const char *logged;
    };
    const Case cases[] = {
        {"missing", false, "", "couldn't open the map 'data/map2.png'"},
        {"empty", true, "", "couldn't decode the map"},
        {"truncated", true, map.substr(0, map.size() / 2), "couldn't decode the map"},
        {"not a PNG", true, "this is a text file, not an image\n", "couldn't decode the map"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        Scratch cwd(Scratch::WITHOUT_DATA), data(Scratch::WITHOUT_DATA);
        ASSERT_FALSE(cwd.path().empty() || data.path().empty());
        if (c.present) {
            ASSERT_TRUE(write_bytes(data / "map2.png", c.bytes));
        }

        const ProcessResult r = run_render(cwd, {{"QX5151_DATA", data.path()}}, autoplay_render);
        ASSERT_EQ(r.status, 0) << r.err;
        EXPECT_FALSE(looks_broken(r)) << r.err;
        EXPECT_TRUE(contains(r.err, c.logged)) << r.err;

        const std::vector<std::string> frames = files_in(cwd / "out", ".tga");
        ASSERT_GE(frames.size(), 200u);
        size_t black = 0;
        const std::vector<Picture> title = frames_before_black(cwd / "out", frames, &black);
        ASSERT_FALSE(title.empty()) << "no title screen";
        EXPECT_EQ(classify(title.front()), TITLE);
        ASSERT_LT(black + GET_READY_FRAMES + 50, frames.size()) << "the render never reached play";
        for (size_t i = black; i < frames.size(); ++i)
            ASSERT_TRUE(frame_is_black(cwd / "out/" + frames[i])) << frames[i] << " is not black";
        // Only read, never touched.
        if (c.present) {
            EXPECT_EQ(read_bytes(data / "map2.png"), c.bytes);
        }
    }
}

TEST(FaultTable, WithoutAFontTheTitlesHaveNoTextAndTheGamePlays)
{
    Scratch cwd(Scratch::WITHOUT_DATA), data(Scratch::WITHOUT_DATA), windows(Scratch::WITHOUT_DATA);
    ASSERT_FALSE(cwd.path().empty() || data.path().empty() || windows.path().empty());
    ASSERT_EQ(symlink((source_root + "/data/map2.png").c_str(), (data / "map2.png").c_str()), 0);

    // A Windows folder without fonts, and a data folder without din.ttf.
    const ProcessResult r =
        run_render(cwd, {{"QX5151_DATA", data.path()}, {"WINDIR", windows.path()}}, autoplay_render);
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_FALSE(looks_broken(r)) << r.err;
    EXPECT_TRUE(contains(r.err, "couldn't load default font.")) << r.err;

    const std::vector<std::string> frames = files_in(cwd / "out", ".tga");
    ASSERT_GE(frames.size(), 200u);
    size_t black = 0;
    const std::vector<Picture> title = frames_before_black(cwd / "out", frames, &black);
    ASSERT_GE(title.size(), 20u) << "too few title frames";
    // The title and press-start screens are their background alone.
    for (size_t i = 0; i < title.size(); ++i) {
        const std::vector<uint32_t> &pixels = title[i].pixels;
        ASSERT_EQ(std::count(pixels.begin(), pixels.end(), pixels.front()), long(pixels.size()))
            << frames[i] << " shows more than its background";
    }
    // Play goes on without text: the frames after get-ready show the world.
    ASSERT_LT(black + GET_READY_FRAMES + 50, frames.size());
    for (size_t i = black + GET_READY_FRAMES + 5; i < frames.size(); i += 5) {
        Picture p;
        ASSERT_TRUE(read_tga(cwd / "out/" + frames[i], &p)) << frames[i];
        ASSERT_EQ(classify(p), PLAYING) << frames[i] << " shows " << screen_name(classify(p));
    }
}

TEST(FaultTable, NoDisplayOrNoSoundDeviceEndsWithTheReason)
{
    // A sound device named by the player's settings, now gone: the error says where it came from.
    Scratch config(Scratch::WITHOUT_DATA);
    ASSERT_EQ(run_process({"mkdir", "-p", config / "qx5151"}).status, 0);
    ASSERT_TRUE(write_bytes(config / "qx5151/settings", "sound-device = no-such-device\n"));
    const std::string named_by = "the sound device 'no-such-device' is the one " + config / "qx5151/settings" + " names";
    struct Case {
        const char *name;
        std::vector<std::string> options;
        Environment env;
        std::vector<const char *> logged;
    };
    const Case cases[] = {
        {"no display",
         {"--no-sound", "--length", "0.1"},
         {{"SDL_VIDEODRIVER", UNSET}, {"DISPLAY", UNSET}, {"WAYLAND_DISPLAY", UNSET}},
         {"video: cannot open."}},
        {"no sound device",
         {"--audio-device", "no-such-device", "--length", "0.1"},
         {{"SDL_VIDEODRIVER", "offscreen"}, {"JACK_NO_START_SERVER", "1"}},
         {"audio: cannot open.", "--no-sound"}},
        {"no sound device of the settings",
         {"--length", "0.1"},
         {{"SDL_VIDEODRIVER", "offscreen"}, {"JACK_NO_START_SERVER", "1"}, {"XDG_CONFIG_HOME", config.path()}},
         {"audio: cannot open.", "--no-sound", named_by.c_str()}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<std::string> argv = {program};
        argv.insert(argv.end(), c.options.begin(), c.options.end());
        const ProcessResult r = run_process(argv, c.env, 30);
        EXPECT_EQ(r.status, 1) << r.err;
        EXPECT_FALSE(looks_broken(r)) << r.err;
        for (const char *part : c.logged) {
            EXPECT_TRUE(contains(r.err, part)) << r.err;
        }
    }
}

TEST(FaultTable, ARenderFolderThatCannotBeMadeWritesNothing)
{
    // Permissions do not stop root: a regular file where a folder should be does.
    Scratch cwd(Scratch::WITHOUT_DATA);
    ASSERT_FALSE(cwd.path().empty());
    ASSERT_TRUE(write_bytes(cwd / "plain", "a file, not a folder\n"));
    const ProcessResult r = run_render(cwd, {}, {"--render", cwd / "plain/frames", "--length", "0.2"}, 30);
    EXPECT_EQ(r.status, 1) << r.err;
    EXPECT_FALSE(looks_broken(r)) << r.err;
    EXPECT_TRUE(contains(r.err, "'" + cwd / "plain/frames" + "'")) << r.err;
    EXPECT_TRUE(contains(r.err, "'" + cwd / "plain" + "'")) << r.err;
    // No frames, no sound file, and the file in the way is as it was.
    EXPECT_EQ(entries_in(cwd.path()), std::vector<std::string>{"plain"});
    EXPECT_EQ(read_bytes(cwd / "plain"), "a file, not a folder\n");
}

// The name of frame index of a render of "intro" in the format ("tga", "png").
static std::string numbered_frame(int index, const char *format)
{
    char name[40];
    snprintf(name, sizeof name, "intro-%010d.%s", index, format);
    return name;
}

// A small disk for one test: a tmpfs of that size mounted on a folder where the test may
// mount (root), else a folder whose files the program may fill up to that size only
// (RLIMIT_FSIZE, SIGXFSZ ignored, through the shell that starts it). Either way the writes
// beyond it fail, as on a full disk.
class SmallDisk {
public:
    SmallDisk(const std::string &folder, int kilobytes, bool read_only = false) : folder_(folder), kb_(kilobytes)
    {
        mkdir(folder.c_str(), 0777);
        const std::string options = "size=" + std::to_string(kilobytes) + "k";
        mounted_ = geteuid() == 0 &&
                   mount("tmpfs", folder.c_str(), "tmpfs", read_only ? MS_RDONLY : 0, options.c_str()) == 0;
        // Permissions stop whoever is not root.
        if (!mounted_ && read_only && geteuid() != 0)
            chmod(folder.c_str(), 0555);
    }
    ~SmallDisk()
    {
        if (mounted_)
            umount2(folder_.c_str(), MNT_DETACH);
        chmod(folder_.c_str(), 0755);
    }
    SmallDisk(const SmallDisk &) = delete;
    SmallDisk &operator=(const SmallDisk &) = delete;

    // Whether the folder refuses writes or fills up as asked.
    bool ready(bool read_only) const { return mounted_ || (read_only ? geteuid() != 0 : true); }
    // The reason a full disk gives.
    const char *full_reason() const { return mounted_ ? "No space left on device" : "File too large"; }
    const char *read_only_reason() const { return mounted_ ? "Read-only file system" : "Permission denied"; }
    // argv started so that its files stop at the disk's size when no tmpfs is mounted.
    std::vector<std::string> limited(const std::vector<std::string> &argv) const
    {
        if (mounted_)
            return argv;
        // The shell counts its file-size limit in blocks of 512 bytes.
        std::vector<std::string> wrapped = {"sh", "-c",
                                            "trap '' XFSZ; ulimit -f " + std::to_string(kb_ * 2) + " && exec \"$@\"",
                                            "sh"};
        wrapped.insert(wrapped.end(), argv.begin(), argv.end());
        return wrapped;
    }

private:
    std::string folder_;
    int kb_;
    bool mounted_ = false;
};

// The complaints of a run: its error, warning and own "qx5151:" lines.
std::vector<std::string> complaints(const std::string &err)
{
    std::vector<std::string> found;
    size_t start = 0;
    while (start < err.size()) {
        size_t end = err.find('\n', start);
        if (end == std::string::npos)
            end = err.size();
        const std::string line = err.substr(start, end - start);
        for (const char *kind : {"ERROR", "CRITICAL", "WARNING", "qx5151:"})
            if (line.rfind(kind, 0) == 0)
                found.push_back(line);
        start = end + 1;
    }
    return found;
}

// A render that fails stops at the first write that fails, says so in one line with the file
// and the reason, never claims "rendered:", and leaves the frames it wrote (numbered from 0
// without a gap, each whole), and nothing it made and left empty.
TEST(FaultTable, AFailingRenderStopsAtItsFirstFailureAndSaysSoOnce)
{
    Scratch cwd;
    ASSERT_FALSE(cwd.path().empty());
    Environment env = offscreen;
    env["XDG_DATA_HOME"] = cwd / "xdg";
    // A recording of two seconds whose checkpoint at frame 50 (one second) has been changed:
    // its replay goes out of step there.
    const ProcessResult recorded = run_process({program, "--render", cwd / "recorded", "--autoplay", "--seed", "3",
                                                "--no-sound", "--length", "2", "--size", "160x120", "--record",
                                                cwd / "game.qxr"},
                                               env, 300, cwd.path());
    ASSERT_EQ(recorded.status, 0) << recorded.err;
    std::string replay = read_bytes(cwd / "game.qxr");
    const size_t check = replay.find("\nc 50 ");
    ASSERT_NE(check, std::string::npos) << replay.substr(0, 400);
    replay.replace(check + 6, 16, "0123456789abcdef");
    ASSERT_TRUE(write_bytes(cwd / "game.qxr", replay));

    enum Disk { FULL, READ_ONLY, RECORDING_FULL, FINE };
    struct Case {
        const char *name;
        Disk disk;
        int kilobytes;
        std::string folder;                // rendered into; the small disk is "disk"
        std::vector<std::string> options;
        const char *suffix;                // of the frames
        std::string error;                 // part of the one error line, after the disk's reason
        bool frames_left;                  // some frames are kept
    };
    const std::vector<Case> cases = {
        {"full disk, png with sound", FULL, 64, "disk/out", {"--autoplay", "--length", "3"}, ".png",
         "'disk/out/intro", true},
        {"full disk, tga without sound", FULL, 64, "disk/out",
         {"--autoplay", "--length", "3", "--no-sound", "--format", "tga"}, ".tga",
         "'disk/out/intro-0000000000.tga'", false},
        {"read-only folder, png with sound", READ_ONLY, 64, "disk", {"--autoplay", "--length", "1"}, ".png",
         "qx5151: cannot write into the render folder 'disk'", false},
        {"read-only folder, tga without sound", READ_ONLY, 64, "disk",
         {"--length", "1", "--no-sound", "--format", "tga"}, ".tga",
         "qx5151: cannot write into the render folder 'disk'", false},
        {"a replay out of step", FINE, 0, "out", {"--replay", "game.qxr", "--size", "160x120"}, ".png",
         "qx5151: game.qxr: out of step at frame 50 (game time 1.000 s)", true},
        // Small frames, so that only the recording outgrows a limit on every file's size.
        {"a recording that cannot be stored", RECORDING_FULL, 4, "out",
         {"--autoplay", "--length", "12", "--no-sound", "--size", "16x16", "--record", "disk/game.qxr"}, ".png",
         "qx5151: disk/game.qxr: the replay could not be stored: ", true},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        const std::string disk_folder = cwd / "disk";
        std::unique_ptr<SmallDisk> disk;
        std::string reason;
        if (c.disk != FINE) {
            disk = std::make_unique<SmallDisk>(disk_folder, c.kilobytes, c.disk == READ_ONLY);
            if (!disk->ready(c.disk == READ_ONLY)) {
                ADD_FAILURE() << "root cannot make a read-only folder without mounting one";
                continue;
            }
            reason = c.disk == READ_ONLY ? disk->read_only_reason() : disk->full_reason();
        } else {
            mkdir(disk_folder.c_str(), 0777);
        }
        const std::string folder = cwd / c.folder;
        std::vector<std::string> argv = {program, "--render", c.folder};
        argv.insert(argv.end(), c.options.begin(), c.options.end());
        if (disk)
            argv = disk->limited(argv);
        const ProcessResult r = run_process(argv, env, 300, cwd.path());

        EXPECT_EQ(r.status, 1) << r.out << r.err;
        EXPECT_FALSE(looks_broken(r)) << r.err;
        const std::vector<std::string> said = complaints(r.err);
        ASSERT_EQ(said.size(), 1u) << "one error line:\n" << r.err;
        EXPECT_TRUE(contains(said[0], c.error)) << said[0];
        EXPECT_TRUE(contains(said[0], reason)) << said[0];
        EXPECT_FALSE(contains(r.out, "rendered:")) << r.out;
        EXPECT_TRUE(contains(r.out, "render failed: " + c.folder) || c.disk == READ_ONLY) << r.out;

        // What is left: the frames written, from 0 without a gap, and the sound file only
        // where the report names it.
        const std::vector<std::string> frames = files_in(folder, c.suffix);
        if (c.frames_left) {
            ASSERT_FALSE(frames.empty());
            for (size_t i = 0; i < frames.size(); ++i)
                EXPECT_EQ(frames[i], numbered_frame(int(i), c.suffix + 1));
            EXPECT_TRUE(contains(r.out, "  " + std::to_string(frames.size()) + " frames: " + c.folder + "/" +
                                            numbered_frame(0, c.suffix + 1)))
                << r.out;
        } else {
            EXPECT_TRUE(frames.empty());
            if (c.disk == READ_ONLY) {
                EXPECT_TRUE(entries_in(folder).empty());
            } else {
                EXPECT_FALSE(exists(folder)) << "the empty folder the run made is left behind";
            }
        }
        if (c.disk == FULL && c.frames_left && disk->full_reason() == std::string("No space left on device")) {
            EXPECT_LT(frames.size(), 20u) << "the render went on after its first failure";
        }
        EXPECT_EQ(contains(r.out, "  sound: " + c.folder + "/intro.wav"), exists(folder + "/intro.wav")) << r.out;
        if (c.disk == RECORDING_FULL) {
            EXPECT_TRUE(entries_in(disk_folder).empty()) << "no recording, no temporary file";
        }
        disk.reset();
        run_process({"rm", "-rf", disk_folder, folder});
    }
}

// A render never mixes its files with an earlier render's, nor does a recording replace a
// file unasked: both are refused with status 2 and a hint, before anything is written.
// --overwrite removes exactly the earlier render's files, and lets the recording replace
// its file.
TEST(FaultTable, EarlierOutputsAreRefusedUnlessOverwritten)
{
    Scratch cwd;
    ASSERT_FALSE(cwd.path().empty());
    Environment env = offscreen;
    env["XDG_DATA_HOME"] = cwd / "xdg";
    ASSERT_EQ(mkdir((cwd / "out").c_str(), 0777), 0);
    // The earlier render's names, and files of the user's beside them.
    const std::vector<std::string> earlier = {"intro-0000000000.png", "intro-0000000099.tga", "intro.wav", "intro.mp4"};
    const std::vector<std::string> others = {"intro-0001.png", "intro.txt", "notes.png", "intro-00000000x0.png"};
    for (const std::string &name : others)
        ASSERT_TRUE(write_bytes(cwd / "out/" + name, "the user's\n"));
    ASSERT_TRUE(write_bytes(cwd / "game.qxr", "an earlier recording\n"));
    const std::vector<std::string> render = {program, "--render", "out", "--length", "0.2", "--size", "160x120"};

    for (const std::string &name : earlier) {
        SCOPED_TRACE(name);
        ASSERT_TRUE(write_bytes(cwd / "out/" + name, "earlier\n"));
        const ProcessResult r = run_process(render, env, 120, cwd.path());
        EXPECT_EQ(r.status, 2) << r.out << r.err;
        EXPECT_TRUE(contains(r.err, "qx5151: the render folder 'out' holds an earlier render (out/" + name + ")")) << r.err;
        EXPECT_TRUE(contains(r.err, "--overwrite")) << r.err;
        EXPECT_EQ(complaints(r.err).size(), 1u) << r.err;
        EXPECT_EQ(read_bytes(cwd / "out/" + name), "earlier\n");
        ASSERT_EQ(unlink((cwd / "out/" + name).c_str()), 0);
    }
    {
        std::vector<std::string> argv = render;
        argv.insert(argv.end(), {"--record", "game.qxr"});
        const ProcessResult r = run_process(argv, env, 120, cwd.path());
        EXPECT_EQ(r.status, 2) << r.out << r.err;
        EXPECT_TRUE(contains(r.err, "qx5151: 'game.qxr' exists; --overwrite replaces it")) << r.err;
        EXPECT_EQ(read_bytes(cwd / "game.qxr"), "an earlier recording\n");
        EXPECT_TRUE(files_in(cwd / "out", ".wav").empty()) << "nothing is written";
    }

    for (const std::string &name : earlier)
        ASSERT_TRUE(write_bytes(cwd / "out/" + name, "earlier\n"));
    std::vector<std::string> argv = render;
    argv.insert(argv.end(), {"--record", "game.qxr", "--overwrite"});
    const ProcessResult r = run_process(argv, env, 120, cwd.path());
    EXPECT_EQ(r.status, 0) << r.out << r.err;
    EXPECT_TRUE(contains(r.out, "rendered: out")) << r.out;
    // The new render's frames and sound, the user's files as they were, and no file of the
    // earlier render left.
    const size_t frames = files_in(cwd / "out", ".png").size() - 3;
    EXPECT_GE(frames, 10u);
    std::vector<std::string> expected = others;
    for (size_t i = 0; i < frames; ++i)
        expected.push_back(numbered_frame(int(i), "png"));
    expected.push_back("intro.wav");
    std::sort(expected.begin(), expected.end());
    EXPECT_EQ(entries_in(cwd / "out"), expected);
    for (const std::string &name : others)
        EXPECT_EQ(read_bytes(cwd / "out/" + name), "the user's\n") << name;
    EXPECT_NE(read_bytes(cwd / "out/intro.wav"), "earlier\n");
    EXPECT_EQ(read_bytes(cwd / "game.qxr").rfind("qx5151-replay 1\n", 0), 0u) << "the recording replaced the file";
}

// The runs that end by themselves: a live run and a render at the end of their length, and an
// autoplayed render two seconds after its game-over screen (small frames: it plays a whole
// game). Each closes its effects through the shutdown; a render's sound file is finished.
TEST(FaultTable, ARunThatEndsByItselfClosesItsEffectsAndFinishesItsSound)
{
    struct Case {
        const char *name;
        std::vector<std::string> options;
        bool render;
        const char *report;  // on the standard output, for a render
    };
    const Case cases[] = {
        {"live, --length", {"--no-sound", "--length", "1"}, false, ""},
        {"render, --length", {"--render", "out", "--length", "1", "--format", "tga"}, true, "rendered: out"},
        {"render, game over",
         {"--render", "out", "--autoplay", "--seed", "1", "--size", "160x120", "--format", "tga"},
         true,
         "  game over: score "},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        Scratch cwd;
        ASSERT_FALSE(cwd.path().empty());
        std::vector<std::string> options = c.options;
        options.insert(options.end(), {"--log", RUN_LOG});
        const ProcessResult r = run_render(cwd, {}, options, 600);
        EXPECT_EQ(r.status, 0) << r.out << r.err;
        EXPECT_FALSE(looks_broken(r)) << r.err;
        EXPECT_TRUE(contains(r.err, RUN_CLOSED)) << r.err;
        if (!c.render)
            continue;
        EXPECT_TRUE(contains(r.out, c.report)) << r.out;
        uint32_t data_bytes = 0;
        EXPECT_TRUE(wav_is_finished(cwd / "out/intro.wav", &data_bytes));
        // The sound reaches about as far as the pictures.
        const size_t frames = files_in(cwd / "out", ".tga").size();
        EXPECT_NEAR(data_bytes / 4.0 / 44.1, frames * 20.0, 100.0);
    }
}

bool ignored_here(int signal_number)
{
    struct sigaction current = {};
    return sigaction(signal_number, nullptr, &current) == 0 && current.sa_handler == SIG_IGN;
}

struct SignalCase {
    int signal_number;
    const char *name;
};
const SignalCase stop_signals[] = {{SIGTERM, "SIGTERM"}, {SIGINT, "SIGINT"}};


// The frames a stopped render had queued for its writer are stored too, or counted as lost:
// PNG frames take the writer longest, so some are still queued when the signal comes.
TEST(FaultTable, ASignalStopsARenderWithItsFilesFinished)
{
    for (const char *format : {"tga", "png"}) {
        for (const SignalCase &s : stop_signals) {
            SCOPED_TRACE(std::string(s.name) + ", " + format);
            // The program keeps a signal its parent ignores ignored, as nohup asks.
            if (ignored_here(s.signal_number)) {
                GTEST_SKIP() << s.name << " is ignored by this test process, and so by the program it starts";
            }
            const std::string suffix = std::string(".") + format;
            Scratch cwd;
            ASSERT_FALSE(cwd.path().empty());
            Environment env = offscreen;
            BackgroundProcess render(
                {program, "--render", "out", "--length", "120", "--format", format, "--log", RUN_LOG}, env, cwd.path());
            ASSERT_TRUE(render.started());
            ASSERT_TRUE(wait_for_files(cwd / "out", suffix, 20)) << "the render did not start";
            render.signal(s.signal_number);

            ProcessResult r;
            ASSERT_TRUE(render.wait(20, &r)) << s.name << " did not stop the render";
            EXPECT_EQ(r.status, 1) << r.err;
            EXPECT_FALSE(looks_broken(r)) << r.err;
            EXPECT_TRUE(contains(r.out, "diskwriting done.")) << r.out;
            EXPECT_TRUE(contains(r.out, std::string("render stopped by ") + s.name + ": out")) << r.out;
            EXPECT_TRUE(contains(r.err, RUN_CLOSED)) << r.err;

            // Stopped early, with the sound file finished and every frame shown stored whole:
            // the report's count is the files', numbered from 0 without a gap.
            const std::vector<std::string> names = files_in(cwd / "out", suffix);
            const size_t frames = names.size();
            EXPECT_LT(frames, 120u * 50);
            EXPECT_FALSE(contains(r.out, "could not be written")) << r.out;
            ASSERT_GT(frames, 0u);
            EXPECT_TRUE(contains(r.out, "  " + std::to_string(frames) + " frames: out/" + numbered_frame(0, format) +
                                            " .. out/" + numbered_frame(int(frames) - 1, format)))
                << r.out;
            if (suffix == ".tga") {
                EXPECT_TRUE(frames_are_whole(cwd / "out"));
            } else {
                Picture last;
                EXPECT_TRUE(read_png(cwd / "out" + "/" + names.back(), &last));
                EXPECT_EQ(last.width, 800);
                EXPECT_EQ(last.height, 600);
            }
            uint32_t data_bytes = 0;
            EXPECT_TRUE(wav_is_finished(cwd / "out/intro.wav", &data_bytes));
            EXPECT_GT(data_bytes, 0u);
            // The sound reaches about as far as the pictures (its buffers of half a frame follow them).
            const double sound_ms = data_bytes / 4.0 / 44.1;
            EXPECT_NEAR(sound_ms, frames * 20.0, 40.0);
        }
    }
}

TEST(FaultTable, ASignalEndsALiveRunCleanly)
{
    for (const SignalCase &s : stop_signals) {
        SCOPED_TRACE(s.name);
        if (ignored_here(s.signal_number)) {
            GTEST_SKIP() << s.name << " is ignored by this test process, and so by the program it starts";
        }
        Scratch cwd;
        ASSERT_FALSE(cwd.path().empty());
        BackgroundProcess live({program, "--no-sound", "--log", "MOBR_DEMOS_SYSTEM.thresh=3"}, offscreen, cwd.path());
        ASSERT_TRUE(live.started());
        // Long enough to be in the loop; a signal during start-up would end it at its first pass.
        std::this_thread::sleep_for(std::chrono::milliseconds(1500));
        live.signal(s.signal_number);

        ProcessResult r;
        ASSERT_TRUE(live.wait(20, &r)) << s.name << " did not end the live run";
        EXPECT_EQ(r.status, 0) << r.err;
        EXPECT_FALSE(looks_broken(r)) << r.err;
        EXPECT_TRUE(contains(r.err, "stop requested: the run ends.")) << r.err;
        EXPECT_FALSE(contains(r.err, "ERROR")) << r.err;
        EXPECT_TRUE(contains(r.err, RUN_CLOSED)) << r.err;
    }
}

#if defined(QX_HAVE_X11)
// What a window manager sends when the user closes a window. xdotool's windowclose destroys
// the window instead, which is not what a user does.
bool ask_window_to_close(const std::string &display_name, unsigned long window)
{
    Display *display = XOpenDisplay(display_name.c_str());
    if (!display)
        return false;
    XEvent event = {};
    event.xclient.type = ClientMessage;
    event.xclient.window = window;
    event.xclient.message_type = XInternAtom(display, "WM_PROTOCOLS", 0);
    event.xclient.format = 32;
    event.xclient.data.l[0] = long(XInternAtom(display, "WM_DELETE_WINDOW", 0));
    event.xclient.data.l[1] = CurrentTime;
    const bool sent = XSendEvent(display, window, 0, NoEventMask, &event) != 0;
    XSync(display, 0);
    XCloseDisplay(display);
    return sent;
}
#endif

TEST(FaultTable, ClosingTheWindowEndsALiveRunCleanly)
{
#if !defined(QX_HAVE_X11)
    GTEST_SKIP() << "built without Xlib, which sends the window its close request";
#else
    if (!have_program("Xvfb") || !have_program("xdotool"))
        GTEST_SKIP() << "Xvfb and xdotool are needed (scripts/install-deps installs them)";
    Xvfb x;
    ASSERT_TRUE(x.ready());
    Scratch cwd;
    ASSERT_FALSE(cwd.path().empty());
    const Environment env = {{"DISPLAY", x.display()}, {"SDL_VIDEODRIVER", UNSET}};
    BackgroundProcess live({program, "--no-sound", "--log", RUN_LOG}, env, cwd.path());
    const ProcessResult found = search_window(env, "^QX\\.5151$", 30);
    ASSERT_EQ(found.status, 0) << found.err;
    const unsigned long window = std::stoul(found.out.substr(0, found.out.find('\n')));
    // Some frames in, as a user would be.
    std::this_thread::sleep_for(std::chrono::milliseconds(500));
    ASSERT_TRUE(ask_window_to_close(x.display(), window));

    ProcessResult r;
    ASSERT_TRUE(live.wait(20, &r)) << "closing the window did not end the run";
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_FALSE(looks_broken(r)) << r.err;
    EXPECT_TRUE(contains(r.err, RUN_CLOSED)) << r.err;
#endif
}

}  // namespace
