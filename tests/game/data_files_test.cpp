// The data file lookup: which of the installed folder, QX5151_DATA, the working directory and
// the source tree wins, case by case, and the places this very test program sees.
#include "game/data_files.h"

#include <gtest/gtest.h>

#include <limits.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <string>

namespace {

// A scratch tree with the places a lookup may use, each holding a map2.png unless told not.
class DataFileLookup : public ::testing::Test {
protected:
    // Builds a fresh scratch tree for each test and moves into its /cwd, so the relative name
    // data/map2.png resolves inside the tree. The old working directory is saved for TearDown.
    void SetUp() override
    {
        // mkdtemp fills the XXXXXX in place, so the pattern must be a writable array, which then
        // holds the new name.
        char pattern[] = "/tmp/qx-data-files-XXXXXX";
        ASSERT_NE(mkdtemp(pattern), nullptr);
        root = pattern;
        ASSERT_NE(getcwd(previous_cwd, sizeof previous_cwd), nullptr);
        // Parents come before their children because mkdir makes one level only.
        for (const char *folder : {"/prefix", "/prefix/bin", "/prefix/share", "/prefix/share/qx5151", "/named",
                                   "/cwd", "/cwd/data", "/build", "/build/bin", "/build-other", "/build-other/bin",
                                   "/source", "/source/data"})
            ASSERT_EQ(mkdir((root + folder).c_str(), 0755), 0) << folder;
        ASSERT_EQ(chdir((root + "/cwd").c_str()), 0);
    }
    void TearDown() override
    {
        // Going back first keeps the process out of the tree it is about to delete.
        ASSERT_EQ(chdir(previous_cwd), 0);
        std::string command = "rm -rf '" + root + "'";
        ASSERT_EQ(system(command.c_str()), 0);
    }

    // An empty file is enough, since the lookups below are checked only on whether a file is
    // there.
    void put(const std::string &relative)
    {
        FILE *file = fopen((root + relative).c_str(), "w");
        ASSERT_NE(file, nullptr) << relative;
        fclose(file);
    }

    // An empty executable stays empty, standing for an unknown location, rather than becoming the
    // scratch root. installed_data is relative to the executable's folder, as the expected
    // /prefix/bin/../share/qx5151 path shows, and data_folder may be null for an unset
    // QX5151_DATA.
    DataPlaces places(const std::string &executable, const char *data_folder) const
    {
        DataPlaces p;
        p.executable = executable.empty() ? std::string() : root + executable;
        p.data_folder = data_folder;
        p.installed_data = "../share/qx5151";
        p.build_folder = root + "/build";
        p.source_data = root + "/source/data";
        return p;
    }

    std::string root;
    char previous_cwd[PATH_MAX];
};

TEST_F(DataFileLookup, TakesTheFirstPlaceThatHasTheFile)
{
    // These are bits, so one case can fill several places at once.
    enum Place { INSTALLED = 1, NAMED = 2, CWD = 4, SOURCE = 8 };
    struct Case {
        const char *name;
        int holding;             // which places hold map2.png
        const char *executable;  // relative to the scratch root; "" for an unknown location
        bool folder_named;       // QX5151_DATA set to the named folder
        const char *found;       // relative to the scratch root, or the path as given
    };
    // The cases give the order installed, named, working directory, source tree. The source tree
    // is taken only for a program under the build folder with no named folder; /build-other shares
    // the text /build but is not under it. When nothing holds the file, the name comes back as
    // given.
    const Case cases[] = {
        {"installed beats all", INSTALLED | NAMED | CWD | SOURCE, "/prefix/bin/qx5151", true,
         "/prefix/bin/../share/qx5151/map2.png"},
        {"then the named folder", NAMED | CWD | SOURCE, "/prefix/bin/qx5151", true, "/named/map2.png"},
        {"then the working directory", CWD | SOURCE, "/prefix/bin/qx5151", true, "data/map2.png"},
        {"no source tree outside the build folder", SOURCE, "/prefix/bin/qx5151", false, "data/map2.png"},
        {"source tree for a program in its build folder", SOURCE, "/build/bin/qx5151", false,
         "/source/data/map2.png"},
        {"the working directory first in the build folder", CWD | SOURCE, "/build/bin/qx5151", false,
         "data/map2.png"},
        {"a named folder keeps the source tree out", SOURCE, "/build/bin/qx5151", true, "data/map2.png"},
        {"a folder that only begins like the build folder", SOURCE, "/build-other/bin/qx5151", false,
         "data/map2.png"},
        {"an unknown location skips the installed folder", INSTALLED | CWD, "", false, "data/map2.png"},
        {"nothing anywhere: the usual name", 0, "/prefix/bin/qx5151", true, "data/map2.png"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        // Every case starts from no files; unlink's failure on an absent file is left unchecked.
        for (const char *file : {"/prefix/share/qx5151/map2.png", "/named/map2.png", "/cwd/data/map2.png",
                                 "/source/data/map2.png"})
            unlink((root + file).c_str());
        if (c.holding & INSTALLED)
            put("/prefix/share/qx5151/map2.png");
        if (c.holding & NAMED)
            put("/named/map2.png");
        if (c.holding & CWD)
            put("/cwd/data/map2.png");
        if (c.holding & SOURCE)
            put("/source/data/map2.png");
        const std::string named = root + "/named";
        const std::string found =
            game_data_file_in("data/map2.png", places(c.executable, c.folder_named ? named.c_str() : nullptr));
        // A leading slash marks a path under the scratch root; otherwise the result is the
        // relative name itself.
        const std::string expected = c.found[0] == '/' ? root + c.found : std::string(c.found);
        EXPECT_EQ(found, expected);
    }
}

// Only names under data/ are looked up. An absolute path, another folder or a bare name comes back
// unchanged even though the installed folder holds map2.png, and null gives an empty string.
TEST_F(DataFileLookup, PathsOutsideDataAreTakenAsGiven)
{
    put("/prefix/share/qx5151/map2.png");
    const DataPlaces p = places("/prefix/bin/qx5151", nullptr);
    const std::string absolute = root + "/cwd/data/map2.png";  // absent
    EXPECT_EQ(game_data_file_in(absolute.c_str(), p), absolute);
    EXPECT_EQ(game_data_file_in("other/map2.png", p), "other/map2.png");
    EXPECT_EQ(game_data_file_in("map2.png", p), "map2.png");
    EXPECT_EQ(game_data_file_in(nullptr, p), "");
}

TEST(DataPlacesOfThisProgram, AreTheRunningTestInItsBuildFolder)
{
    const DataPlaces p = data_places_of_this_program();
    char self[PATH_MAX];
    // The executable is expected to be /proc/self/exe resolved by realpath.
    ASSERT_NE(realpath("/proc/self/exe", self), nullptr);
    EXPECT_EQ(p.executable, self);
    EXPECT_EQ(p.installed_data, "../share/qx5151");
    ASSERT_FALSE(p.build_folder.empty());
    // Comparing against build_folder plus a slash keeps a sibling folder that merely begins with
    // the same text from passing.
    EXPECT_EQ(p.executable.compare(0, p.build_folder.size() + 1, p.build_folder + "/"), 0)
        << p.executable << " is not under " << p.build_folder;
    struct stat st;
    EXPECT_EQ(stat((p.source_data + "/map2.png").c_str(), &st), 0) << p.source_data;
}

// The window's icon: the desktop entry's, where the installed program's icons are, or in the
// source tree's dist folder for a program in its build folder; nothing elsewhere.
TEST_F(DataFileLookup, TheIconIsTheInstalledOneOrTheSourceTreesOne)
{
    for (const char *folder : {"/prefix/share/icons", "/prefix/share/icons/hicolor", "/prefix/share/icons/hicolor/64x64",
                               "/prefix/share/icons/hicolor/64x64/apps", "/source/dist", "/source/dist/icons",
                               "/source/dist/icons/hicolor", "/source/dist/icons/hicolor/64x64",
                               "/source/dist/icons/hicolor/64x64/apps"})
        ASSERT_EQ(mkdir((root + folder).c_str(), 0755), 0) << folder;
    // The expected paths are not normalised: the executable's folder, then installed_data, then
    // ../icons; for the build, source_data then ../dist/icons.
    const std::string installed = root + "/prefix/bin/../share/qx5151/../icons/hicolor/64x64/apps/qx5151.png";
    const std::string built = root + "/source/data/../dist/icons/hicolor/64x64/apps/qx5151.png";
    EXPECT_EQ(game_icon_file_in(places("/prefix/bin/qx5151", nullptr)), "");
    put("/source/dist/icons/hicolor/64x64/apps/qx5151.png");
    EXPECT_EQ(game_icon_file_in(places("/build/bin/qx5151", nullptr)), built);
    // A program outside the build folder does not take the source tree's icon.
    EXPECT_EQ(game_icon_file_in(places("/prefix/bin/qx5151", nullptr)), "") << "not from another program's tree";
    put("/prefix/share/icons/hicolor/64x64/apps/qx5151.png");
    EXPECT_EQ(game_icon_file_in(places("/prefix/bin/qx5151", nullptr)), installed);
    // An unknown executable gets no icon even once the installed one exists.
    EXPECT_EQ(game_icon_file_in(places("", nullptr)), "");
}

}  // namespace
