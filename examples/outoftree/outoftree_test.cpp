// The framework's kit installed into a scratch prefix (the `dev` component) and used the way a
// demo outside this tree uses it: the examples built by a CMake project of their own through
// find_package(QX5151), plasma compiled with pkg-config's flags, each rendered to disk; the
// installed headers complete without the game's; a missing dependency named.
#include "support/image_files.h"
#include "support/install_run.h"
#include "support/text_files.h"

#include <gtest/gtest.h>
#include <sndfile.h>

#include <stdlib.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <regex>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#if !defined(QX_BUILD_ROOT) || !defined(QX_CMAKE_COMMAND) || !defined(QX_EXAMPLES_ROOT) || \
    !defined(QX_CXX_COMPILER) || !defined(QX_PKG_CONFIG) || !defined(QX_KIT_LIBDIR)
#error "the out-of-tree test defines the build and source folders, cmake, the compiler, pkg-config and the libdir"
#endif

namespace {

namespace fs = std::filesystem;

// Each of these comes from a compile definition that the #error above demands; libdir is relative
// to the install prefix, since installed() joins it under kit_prefix(), as in installed(libdir +
// "/pkgconfig").
const std::string build_root = QX_BUILD_ROOT;
const std::string cmake = QX_CMAKE_COMMAND;
const std::string examples = QX_EXAMPLES_ROOT;
const std::string compiler = QX_CXX_COMPILER;
const std::string pkg_config = QX_PKG_CONFIG;
const std::string libdir = QX_KIT_LIBDIR;

// What the examples render in 0.5 s at 20 ms a frame.
constexpr int FRAMES = 25;
// Half a second at this rate is WAV_RATE / 2 = 22050 frames, the length both WAV checks expect.
constexpr int WAV_RATE = 44100;

// mkdtemp rewrites the six X's in the string's own buffer, so pattern becomes the created folder's
// name, e.g. "/tmp/qx-kit-" plus six characters; an empty string signals failure, which
// SetUpTestSuite's users and SetUp test with empty().
std::string temporary_folder(const char *purpose)
{
    std::string pattern = std::string("/tmp/qx-") + purpose + "-XXXXXX";
    return mkdtemp(pattern.data()) ? pattern : std::string();
}

// Builds the frame name the examples write, with ten zero-padded digits: ("w/out", "cppdemo", 12,
// "png") gives "w/out/cppdemo-0000000012.png"; snprintf cuts a name longer than the 96-byte
// buffer.
std::string numbered(const std::string &folder, const std::string &name, int number, const char *extension)
{
    char file[96];
    snprintf(file, sizeof file, "/%s-%010d.%s", name.c_str(), number, extension);
    return folder + file;
}

// Stops at the first nonzero pixel value, so a single lit pixel is enough; only a picture whose
// every value is 0 counts as dark.
bool any_light(const Picture &picture)
{
    for (uint32_t rgb : picture.pixels)
        if (rgb != 0)
            return true;
    return false;
}

// The zero defaults are what a failed read returns, so a missing WAV shows up as frames == 0 in
// the EXPECT_EQ checks.
struct Sound {
    int rate = 0, channels = 0;
    long frames = 0;
    float loudest = 0;
};

// A WAV file's format and its loudest sample; frames stays 0 when it can't be read.
Sound sound_of(const std::string &path)
{
    Sound sound;
    SF_INFO info = {};
    SNDFILE *file = sf_open(path.c_str(), SFM_READ, &info);
    if (!file)
        return sound;
    // sf_readf_float reads whole frames of interleaved channels, so the buffer holds frames ×
    // channels floats.
    std::vector<float> samples(size_t(info.frames) * size_t(info.channels));
    sf_readf_float(file, samples.data(), info.frames);
    sf_close(file);
    sound.rate = info.samplerate;
    sound.channels = info.channels;
    sound.frames = long(info.frames);
    // loudest is the peak absolute value over every channel, so a tone that is silent on one side
    // still counts.
    for (float sample : samples)
        sound.loudest = std::max(sound.loudest, std::abs(sample));
    return sound;
}

// Every kit test process installs the component into a scratch prefix of its own.
class InstalledKit : public ::testing::Test {
protected:
    // Runs once per test process: the install is shared by every test in the suite and is not
    // repeated per test.
    static void SetUpTestSuite()
    {
        // prefix is set first because kit_prefix(), used in the install call below, dereferences
        // it.
        prefix = new std::string(temporary_folder("kit"));
        manifest = new std::string(*prefix + "/manifest.txt");
        // The install result is kept rather than asserted here; SetUp asserts it in each test, so
        // each test fails with the install's output.
        install = new ProcessResult(install_build(cmake, build_root, kit_prefix(), "dev", *manifest));
    }
    static void TearDownTestSuite()
    {
        std::error_code ignored;
        // Skipping an empty prefix keeps remove_all away from an empty path when mkdtemp failed.
        if (!prefix->empty())
            fs::remove_all(*prefix, ignored);
        delete install;
        delete manifest;
        delete prefix;
    }
    void SetUp() override
    {
        ASSERT_FALSE(prefix->empty());
        ASSERT_EQ(install->status, 0) << install->out << install->err;
        // Each test gets its own work folder, removed in TearDown, so builds and renders of one
        // test never reach another.
        work = temporary_folder("outoftree");
        ASSERT_FALSE(work.empty());
    }
    void TearDown() override
    {
        std::error_code ignored;
        fs::remove_all(work, ignored);
    }

    // The prefix the kit is installed under, and a file in it.
    static std::string kit_prefix() { return *prefix + "/usr"; }
    static std::string installed(const std::string &relative) { return kit_prefix() + "/" + relative; }

    // Renders half a second of plasma to disk, with and without sound, and checks what came out.
    void check_plasma(const std::string &program)
    {
        struct Case {
            const char *name;
            bool sound;
        };
        for (const Case &c : {Case{"without sound", false}, Case{"with sound", true}}) {
            SCOPED_TRACE(c.name);
            // The silent and the sounding run write into separate folders, so files from one can't
            // satisfy the checks of the other.
            const std::string folder = work + "/plasma-" + (c.sound ? "sound" : "silent");
            fs::create_directories(folder);
            // "--window disk" writes numbered TGA frames, and plasma.wav unless silenced, into the
            // working directory, which run_process sets to folder.
            std::vector<std::string> argv = {program, "--window", "disk", "--length", "0.5"};
            if (!c.sound)
                argv.push_back("--no-sound");
            const ProcessResult r = run_process(argv, {{"SDL_VIDEODRIVER", "offscreen"}}, 120, folder);
            ASSERT_EQ(r.status, 0) << r.out << r.err;
            for (int number = 0; number < FRAMES; number++)
                ASSERT_TRUE(fs::exists(numbered(folder, "plasma", number, "tga"))) << number;
            // Only the first and the last frame are decoded; the other frames are checked for
            // existence alone.
            for (int number : {0, FRAMES - 1}) {
                Picture frame;
                ASSERT_TRUE(read_tga(numbered(folder, "plasma", number, "tga"), &frame)) << number;
                EXPECT_EQ(frame.width, 640);
                EXPECT_EQ(frame.height, 360);
                EXPECT_TRUE(any_light(frame)) << "frame " << number << " is all black";
            }
            // A silent run must also stop at exactly FRAMES frames (no frame numbered 25) and
            // write no WAV; continue skips the sound checks that follow.
            if (!c.sound) {
                EXPECT_FALSE(fs::exists(numbered(folder, "plasma", FRAMES, "tga"))) << "a frame too many";
                EXPECT_FALSE(fs::exists(folder + "/plasma.wav"));
                continue;
            }
            const Sound sound = sound_of(folder + "/plasma.wav");
            EXPECT_EQ(sound.rate, WAV_RATE);
            EXPECT_EQ(sound.channels, 2);
            // 0.5 s at 44100 Hz gives 22050 frames, so the WAV neither falls short nor runs long.
            EXPECT_EQ(sound.frames, WAV_RATE / 2);
            EXPECT_GT(sound.loudest, 0.1f) << "the tone is missing";
        }
    }

    // static inline lets the shared pointers be defined inside the class; they are allocated in
    // SetUpTestSuite and deleted in TearDownTestSuite.
    static inline std::string *prefix = nullptr;
    static inline std::string *manifest = nullptr;
    static inline ProcessResult *install = nullptr;
    std::string work;
};

TEST_F(InstalledKit, InstallsHeadersLibrariesAndPackageFilesAndNothingOfTheGame)
{
    // Paths relative to the kit prefix; installed() turns each into an absolute path under
    // prefix/usr.
    const std::vector<std::string> expected = {
        "include/qx5151/effects.h",
        "include/qx5151/host/demo.h",
        "include/qx5151/host/run/main_loop.h",
        "include/qx5151/video/shader/shader_effect.h",
        "include/qx5151/audio/soundtrack/soundtrack.h",
        libdir + "/libqx5151_host_run.a",
        libdir + "/libqx5151_platform.a",
        libdir + "/libqx5151_audio_soundtrack.a",
        libdir + "/cmake/QX5151/QX5151Config.cmake",
        libdir + "/cmake/QX5151/QX5151ConfigVersion.cmake",
        libdir + "/cmake/QX5151/QX5151Targets.cmake",
        libdir + "/pkgconfig/qx5151.pc",
    };
    // Wrapping the manifest in newlines lets every path, the first and last included, be matched
    // as a whole line, so a path that is only a prefix of a longer one doesn't match.
    const std::string listed = "\n" + read_text(*manifest) + "\n";
    for (const std::string &file : expected) {
        EXPECT_TRUE(fs::exists(installed(file))) << file;
        EXPECT_TRUE(listed.find("\n" + installed(file) + "\n") != std::string::npos) << file << " is not in the manifest";
    }
    // The framework's folders and its one top header, none of the game's or the program's.
    std::set<std::string> top;
    // Only the top level of include/qx5151 is listed, and EXPECT_EQ on the sets fails on any extra
    // or missing entry.
    for (const fs::directory_entry &entry : fs::directory_iterator(installed("include/qx5151")))
        top.insert(entry.path().filename().string());
    const std::set<std::string> framework = {"audio", "core",      "effects.h", "host",  "image",
                                             "input", "messaging", "platform",  "scripting", "video"};
    EXPECT_EQ(top, framework);
    // No bin folder and no share/qx5151: the dev component installs no program and no data.
    EXPECT_FALSE(fs::exists(installed("bin")));
    EXPECT_FALSE(fs::exists(installed("share/qx5151")));

    // Every header the installed headers include is installed too, at the path they name.
    const std::regex include_line(R"re(^\s*#\s*include\s*"([^"]+)")re");
    int headers = 0;
    // Every .h file at any depth is scanned; other files and folders are skipped.
    for (const fs::directory_entry &entry : fs::recursive_directory_iterator(installed("include/qx5151"))) {
        if (!entry.is_regular_file() || entry.path().extension() != ".h")
            continue;
        ++headers;
        std::istringstream text(read_text(entry.path().string()));
        std::string line;
        while (std::getline(text, line)) {
            std::smatch match;
            // The pattern captures quoted includes only; angle-bracket includes such as system
            // headers are not checked.
            if (!std::regex_search(line, match, include_line))
                continue;
            const std::string name = match[1].str();
            // A quoted name counts as installed if it resolves from the include root or from the
            // including header's own folder.
            EXPECT_TRUE(fs::exists(installed("include/qx5151/" + name)) ||
                        fs::exists(entry.path().parent_path() / name))
                << entry.path().string() << " includes \"" << name << "\", which is not installed";
        }
    }
    // The count keeps the loop from passing vacuously on a nearly empty include tree.
    EXPECT_GT(headers, 50);
}

TEST_F(InstalledKit, CMakeProjectOutsideTheTreeBuildsAndRendersTheExamples)
{
    const std::string build = work + "/build";
    // Configures the examples' own outoftree project, and CMAKE_PREFIX_PATH points find_package at
    // the scratch prefix.
    const ProcessResult configured = run_process({cmake, "-S", examples + "/outoftree", "-B", build,
                                                  "-DCMAKE_PREFIX_PATH=" + kit_prefix(),
                                                  "-DCMAKE_CXX_COMPILER=" + compiler},
                                                 {}, 120);
    ASSERT_EQ(configured.status, 0) << configured.out << configured.err;
    // The kit found is the one just installed, not one elsewhere on the machine.
    EXPECT_TRUE(read_text(build + "/CMakeCache.txt").find("QX5151_DIR:PATH=" + installed(libdir + "/cmake/QX5151")) !=
                std::string::npos);
    // The build gets twice the configure timeout, and --parallel 2 caps the jobs at two.
    const ProcessResult built = run_process({cmake, "--build", build, "--parallel", "2"}, {}, 240);
    ASSERT_EQ(built.status, 0) << built.out << built.err;

    check_plasma(build + "/plasma");

    // cppdemo: the shader chain, the timeline and the soundtrack of the kit, rendered to PNG.
    const ProcessResult r = run_process({build + "/cppdemo", "--render", "out", "--length", "0.5"},
                                        {{"SDL_VIDEODRIVER", "offscreen"}}, 120, work);
    ASSERT_EQ(r.status, 0) << r.out << r.err;
    // 0.5 s at 20 ms a frame: files 0 to 24 must all exist.
    for (int number = 0; number < FRAMES; number++)
        ASSERT_TRUE(fs::exists(numbered(work + "/out", "cppdemo", number, "png"))) << number;
    Picture frame;
    // The middle frame, number 12, is the one decoded and checked for light.
    ASSERT_TRUE(read_png(numbered(work + "/out", "cppdemo", FRAMES / 2, "png"), &frame));
    EXPECT_TRUE(any_light(frame)) << "the tunnel drew nothing";
    const Sound sound = sound_of(work + "/out/cppdemo.wav");
    EXPECT_EQ(sound.rate, WAV_RATE);
    EXPECT_EQ(sound.frames, WAV_RATE / 2);
    // A low threshold: it only shows that the music is not silence.
    EXPECT_GT(sound.loudest, 0.01f) << "the music is missing";
}

TEST_F(InstalledKit, PkgConfigFlagsCompileAndLinkPlasma)
{
    // PKG_CONFIG_PATH adds the installed pkgconfig folder to the search, so the qx5151.pc found is
    // the one just installed.
    const Environment search = {{"PKG_CONFIG_PATH", installed(libdir + "/pkgconfig")}};
    const ProcessResult flags = run_process({pkg_config, "--cflags", "--libs", "qx5151"}, search, 30);
    ASSERT_EQ(flags.status, 0) << flags.err;
    EXPECT_TRUE(flags.out.find("-lqx5151_host_run") != std::string::npos) << flags.out;

    // pkg-config's words are appended after the source file, so the libraries come after the code
    // that needs them on the link line.
    std::vector<std::string> argv = {compiler, "-std=c++17", examples + "/plasma/plasma.cpp", "-o", work + "/plasma"};
    std::istringstream words(flags.out);
    // The flags are split on whitespace; each word becomes its own compiler argument.
    for (std::string word; words >> word;)
        argv.push_back(word);
    const ProcessResult built = run_process(argv, {}, 240);
    ASSERT_EQ(built.status, 0) << built.out << built.err;

    check_plasma(work + "/plasma");
}

TEST_F(InstalledKit, MissingDependencyStopsTheConfigurationWithItsName)
{
    // pkg-config that finds no module at all: the kit's package says which one it missed.
    fs::create_directories(work + "/no-modules");
    // PKG_CONFIG_LIBDIR replaces pkg-config's default search folders with an empty one and
    // PKG_CONFIG_PATH is unset, so no module at all can be found.
    const ProcessResult r = run_process({cmake, "-S", examples + "/outoftree", "-B", work + "/build",
                                         "-DCMAKE_PREFIX_PATH=" + kit_prefix(), "-DCMAKE_CXX_COMPILER=" + compiler},
                                        {{"PKG_CONFIG_LIBDIR", work + "/no-modules"}, {"PKG_CONFIG_PATH", UNSET}}, 120);
    EXPECT_NE(r.status, 0);
    // cmake wraps the message; its words are what counts.
    std::istringstream words(r.err);
    std::string message;
    for (std::string word; words >> word;)
        message += word + " ";
    // The message must name the module that was missed and the -dev package that would provide it.
    const std::regex named("QX5151 could not be found because pkg-config finds no module [a-z0-9.-]+ "
                           "\\(on Debian: the package [a-z0-9.-]+-dev\\)");
    EXPECT_TRUE(std::regex_search(message, named)) << r.err;
    // No Makefile shows that configuration stopped before generating the build.
    EXPECT_FALSE(fs::exists(work + "/build/Makefile"));
}

}  // namespace
