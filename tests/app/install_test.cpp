// The installed program: `cmake --install` into a scratch prefix, the game run from there in a
// folder with no source tree and no QX5151_DATA, the installed files checked by the desktop's
// own validators and man, and the uninstall step removing all of it again.
#include "support/install_run.h"
#include "support/program_run.h"
#include "support/text_files.h"

#include "core/stdio_stream.h"
#include "image/image_load_png.h"

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#if !defined(QX_BUILD_ROOT) || !defined(QX_CMAKE_COMMAND)
#error "the install test defines QX_BUILD_ROOT (the build folder) and QX_CMAKE_COMMAND"
#endif

namespace {

const std::string build_root = QX_BUILD_ROOT;
const std::string cmake = QX_CMAKE_COMMAND;
const int ICON_SIZES[] = {16, 22, 24, 32, 48, 64, 128, 256};

bool exists(const std::string &path)
{
    struct stat st;
    return lstat(path.c_str(), &st) == 0;
}

// The frames of play begin this long after the first black (get-ready) frame.
constexpr size_t GET_READY_FRAMES = 50;

bool frame_is_black(const std::string &path)
{
    Picture p;
    if (!read_tga(path, &p))
        return false;
    for (uint32_t rgb : p.pixels)
        if (rgb != 0)
            return false;
    return true;
}

// Each test process installs into its own scratch prefix.
class InstalledProgram : public ::testing::Test {
protected:
    static void SetUpTestSuite()
    {
        prefix = new Scratch(Scratch::WITHOUT_DATA);
        manifest = *prefix / "manifest.txt";
        install = new ProcessResult(install_build(cmake, build_root, prefix->path(), "", manifest));
    }
    static void TearDownTestSuite()
    {
        delete install;
        delete prefix;
    }
    void SetUp() override { ASSERT_EQ(install->status, 0) << install->out << install->err; }

    static std::string installed(const std::string &relative) { return *prefix / relative; }
    static std::string program() { return installed("bin/qx5151"); }

    static inline Scratch *prefix = nullptr;
    static inline ProcessResult *install = nullptr;
    static inline std::string manifest;
};

TEST_F(InstalledProgram, PutsEveryFileInItsPlace)
{
    std::vector<std::string> expected = {
        "bin/qx5151",
        "share/qx5151/map2.png",
        "share/applications/qx5151.desktop",
        "share/metainfo/qx5151.metainfo.xml",
        "share/man/man6/qx5151.6",
        "share/doc/qx5151/README.md",
        "share/doc/qx5151/docs/screens.png",
        "share/doc/qx5151/examples/README.md",
        "share/doc/qx5151/examples/plasma/plasma.cpp",
        // The framework's kit for demos comes along (examples/outoftree tests it).
        "include/qx5151/effects.h",
        "lib/libqx5151_host_run.a",
        "lib/cmake/QX5151/QX5151Config.cmake",
        "lib/pkgconfig/qx5151.pc",
    };
    for (int size : ICON_SIZES)
        expected.push_back("share/icons/hicolor/" + std::to_string(size) + "x" + std::to_string(size) +
                           "/apps/qx5151.png");
    // The manifest's lines name the installed files; its last line has no newline.
    const std::string listed = "\n" + read_text(manifest) + "\n";
    for (const std::string &file : expected) {
        EXPECT_TRUE(exists(installed(file))) << file;
        EXPECT_TRUE(contains(listed, "\n" + installed(file) + "\n")) << file << " is not in the install manifest";
    }
    EXPECT_EQ(access(program().c_str(), X_OK), 0);
    // The Debian-only files go into the package, not into a plain install.
    EXPECT_FALSE(exists(installed("share/man/man6/qx5151.6.gz")));
    EXPECT_FALSE(exists(installed("share/doc/qx5151/copyright")));

    // Each icon is an image of its size that a desktop can draw on any ground.
    for (int size : ICON_SIZES) {
        SCOPED_TRACE(size);
        const std::string path =
            installed("share/icons/hicolor/" + std::to_string(size) + "x" + std::to_string(size) + "/apps/qx5151.png");
        FileStream *stream = stdio_open(nullptr, path.c_str(), "rb");
        ASSERT_NE(stream, nullptr);
        PixelImage *icon = image_load_png(nullptr, stream);
        stream->close(stream);
        object_retire(stream);
        ASSERT_NE(icon, nullptr);
        EXPECT_EQ(icon->width, size);
        EXPECT_EQ(icon->height, size);
        EXPECT_EQ(icon->pixels[0] >> 24, 0u) << "the corner is not clear";
        EXPECT_EQ(icon->pixels[size / 2 * icon->stride + size / 2] >> 24, 0xFFu) << "the middle is not opaque";
        pixel_image_free(icon);
        object_retire(icon);
    }
}

TEST_F(InstalledProgram, FindsItsDataBesideItselfAndNowhereElse)
{
    const std::vector<std::string> autoplay = {"--render", "out",   "--autoplay", "--no-sound", "--length",
                                               "4",        "--format", "tga",     "--seed",     "1"};
    // With its map the game is played on it; without it the playing screen stays black, which
    // shows that no other map - the source tree's above all - was reachable.
    struct Case {
        const char *name;
        bool remove_map;
        Screen playing;
    };
    const Case cases[] = {{"installed map", false, PLAYING}, {"map removed", true, BLACK}};
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        if (c.remove_map) {
            ASSERT_EQ(unlink(installed("share/qx5151/map2.png").c_str()), 0);
        }
        Scratch cwd(Scratch::WITHOUT_DATA);
        ASSERT_FALSE(cwd.path().empty());
        std::vector<std::string> argv = {program()};
        argv.insert(argv.end(), autoplay.begin(), autoplay.end());
        const ProcessResult r = run_process(argv, {{"SDL_VIDEODRIVER", "offscreen"}, {"QX5151_DATA", UNSET}}, 180,
                                            cwd.path());
        ASSERT_EQ(r.status, 0) << r.out << r.err;
        EXPECT_EQ(contains(r.err, "couldn't open the map"), c.remove_map) << r.err;

        const std::vector<std::string> frames = files_in(cwd / "out", ".tga");
        ASSERT_GE(frames.size(), 200u);
        size_t black = 0;
        std::vector<Picture> title;
        for (; black < frames.size() && !frame_is_black(cwd / "out/" + frames[black]); ++black) {
            title.emplace_back();
            ASSERT_TRUE(read_tga(cwd / "out/" + frames[black], &title.back())) << frames[black];
        }
        ASSERT_GE(title.size(), 30u) << "too few title frames";
        // Once the ground has reddened, the game's name (and later "press start.") shows in
        // white; with no font the screens would be their ground alone.
        EXPECT_EQ(classify(title.front()), TITLE);
        size_t most_text = 0;
        for (const Picture &p : title) {
            if (p.at(5, 5) == 0xFFFFFFu)
                continue;
            size_t text_pixels = 0;
            for (uint32_t rgb : p.pixels)
                text_pixels += rgb == 0xFFFFFFu;
            most_text = std::max(most_text, text_pixels);
        }
        EXPECT_GT(most_text, 500u) << "the title shows no text";

        ASSERT_LT(black + GET_READY_FRAMES + 50, frames.size()) << "the render never reached play";
        for (size_t i = black + GET_READY_FRAMES + 5; i < frames.size(); i += 10) {
            Picture p;
            ASSERT_TRUE(read_tga(cwd / "out/" + frames[i], &p)) << frames[i];
            ASSERT_EQ(classify(p), c.playing) << frames[i] << " shows " << screen_name(classify(p));
        }
    }
}

TEST_F(InstalledProgram, DesktopEntryAndMetainfoPassTheirValidators)
{
    struct Case {
        const char *tool;
        std::vector<std::string> argv;
    };
    const Case cases[] = {
        {"desktop-file-validate", {"desktop-file-validate", installed("share/applications/qx5151.desktop")}},
        {"appstreamcli", {"appstreamcli", "validate", "--no-net", installed("share/metainfo/qx5151.metainfo.xml")}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.tool);
        if (!have_program(c.tool)) {
            ADD_FAILURE() << c.tool << " is missing (scripts/install-deps installs it)";
            continue;
        }
        const ProcessResult r = run_process(c.argv, {}, 60);
        EXPECT_EQ(r.status, 0) << r.out << r.err;
        // desktop-file-validate exits 0 on hints; its lines are what it found.
        if (std::string(c.tool) == "desktop-file-validate") {
            EXPECT_EQ(r.out + r.err, "");
        }
    }
    // The menu finds the program and its icon under the names installed.
    const std::string entry = read_text(installed("share/applications/qx5151.desktop"));
    EXPECT_TRUE(contains(entry, "\nExec=qx5151\n")) << entry;
    EXPECT_TRUE(contains(entry, "\nIcon=qx5151\n")) << entry;
    EXPECT_TRUE(contains(entry, "\nCategories=Game;ArcadeGame;\n")) << entry;
    const std::string metainfo = read_text(installed("share/metainfo/qx5151.metainfo.xml"));
    EXPECT_TRUE(contains(metainfo, "<launchable type=\"desktop-id\">qx5151.desktop</launchable>")) << metainfo;
}

TEST_F(InstalledProgram, ManualPageRendersCleanlyAndCoversHelpAndVersion)
{
    ASSERT_TRUE(have_program("man")) << "man is missing (scripts/install-deps installs it)";
    // Plain ASCII output, the width fixed, and every groff warning shown.
    const ProcessResult page =
        run_process({"man", "--warnings", "-l", installed("share/man/man6/qx5151.6")},
                    {{"LC_ALL", "C"}, {"MANWIDTH", "80"}, {"MANPAGER", "cat"}, {"PAGER", "cat"}},
                    60);
    ASSERT_EQ(page.status, 0) << page.err;
    EXPECT_EQ(page.err, "") << "man or groff warned";
    for (const char *section : {"NAME", "SYNOPSIS", "OPTIONS", "KEYS", "FILES", "ENVIRONMENT", "EXIT STATUS"})
        EXPECT_TRUE(contains(page.out, std::string("\n") + section + "\n")) << section;
    for (const char *topic :
         {"QX5151_DATA", "QX5151_LOG", "../share/qx5151", "Escape", "F12", "left or right Alt", "Pause and resume"})
        EXPECT_TRUE(contains(page.out, topic)) << topic;

    // Every option --help names is described, and the header carries the --version text.
    const ProcessResult help = run_process({program(), "--help"}, {}, 20);
    ASSERT_EQ(help.status, 0) << help.err;
    std::istringstream words(help.out);
    std::string word;
    int options = 0;
    while (words >> word) {
        if (word.compare(0, 2, "--") != 0 || word.size() < 4)
            continue;
        ++options;
        EXPECT_TRUE(contains(page.out, word)) << word << " is in --help but not in the manual page";
    }
    EXPECT_GE(options, 11);
    const ProcessResult version = run_process({program(), "--version"}, {}, 20);
    ASSERT_EQ(version.status, 0) << version.err;
    // The program greets on its first line; the version is the line that names it.
    const size_t at = version.out.find("qx5151 ");
    ASSERT_NE(at, std::string::npos) << version.out;
    const std::string version_text = version.out.substr(at, version.out.find('\n', at) - at);
    EXPECT_TRUE(contains(page.out, version_text)) << version_text;
}

TEST_F(InstalledProgram, UninstallRemovesEverythingTheManifestLists)
{
    const ProcessResult r =
        run_process({cmake, "-DMANIFEST=" + manifest,
                     "-DOWN_FOLDERS=share/qx5151:share/doc/qx5151:include/qx5151:lib/cmake/QX5151", "-P",
                     source_root + "/cmake/QxUninstall.cmake"},
                    {}, 60);
    ASSERT_EQ(r.status, 0) << r.out << r.err;
    // Only the folders that others share remain, empty; the manifest copy is the test's own.
    const ProcessResult left = run_process({"find", prefix->path(), "-mindepth", "1", "-not", "-type", "d"}, {}, 20);
    EXPECT_EQ(left.out, manifest + "\n");
    EXPECT_FALSE(exists(installed("share/qx5151")));
    EXPECT_FALSE(exists(installed("share/doc/qx5151")));
    EXPECT_FALSE(exists(installed("include/qx5151")));
    EXPECT_FALSE(exists(installed("lib/cmake/QX5151")));
    EXPECT_TRUE(exists(installed("share/applications")));
    EXPECT_TRUE(exists(installed("lib/pkgconfig")));

    // Without a manifest there is nothing to go by: a clear error, nothing touched.
    const ProcessResult none = run_process(
        {cmake, "-DMANIFEST=" + *prefix / "missing.txt", "-P", source_root + "/cmake/QxUninstall.cmake"}, {}, 60);
    EXPECT_NE(none.status, 0);
    EXPECT_TRUE(contains(none.err, "no install manifest")) << none.err;
    EXPECT_TRUE(exists(manifest));
}

}  // namespace
