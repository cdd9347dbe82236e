// The file watch against real saves: in place, by a rename, into a folder that was itself
// replaced or removed, and after the kernel dropped events.
#include "platform/file_watch.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>

namespace {

void save(const std::string &path, const std::string &text)
{
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out << text;
}

class FileWatchTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        char pattern[] = "/tmp/qx-file-watch-XXXXXX";
        ASSERT_NE(mkdtemp(pattern), nullptr);
        top = pattern;
        folder = top + "/data";
        path = folder + "/demo.timeline";
        ASSERT_EQ(mkdir(folder.c_str(), 0755), 0);
        save(path, "1");
    }
    void TearDown() override
    {
        const std::string command = "rm -rf '" + top + "'";
        EXPECT_EQ(system(command.c_str()), 0);
    }
    void remove_folder()
    {
        const std::string command = "rm -rf '" + folder + "'";
        ASSERT_EQ(system(command.c_str()), 0);
    }

    std::string top, folder, path;
};

TEST_F(FileWatchTest, SavesInPlaceAndByRenameAreSeenOnce)
{
    FileWatch watch(path);
    ASSERT_TRUE(watch.watching()) << watch.error();
    EXPECT_FALSE(watch.changed());
    save(path, "2");
    EXPECT_TRUE(watch.changed());
    EXPECT_FALSE(watch.changed());
    save(path + ".new", "3");
    ASSERT_EQ(rename((path + ".new").c_str(), path.c_str()), 0);
    EXPECT_TRUE(watch.changed());
    save(folder + "/other", "x");
    EXPECT_FALSE(watch.changed());
    EXPECT_FALSE(watch.stopped());
}

// The folder replaced, as a checkout or a copy of the data does: the new folder is watched,
// and the file in it counts as saved.
TEST_F(FileWatchTest, AReplacedFolderIsWatchedAnew)
{
    struct Case {
        const char *how;
        bool move_away;  // else removed
    };
    for (const Case c : {Case{"moved away", true}, Case{"removed", false}}) {
        SCOPED_TRACE(c.how);
        FileWatch watch(path);
        ASSERT_TRUE(watch.watching()) << watch.error();
        if (c.move_away) {
            ASSERT_EQ(rename(folder.c_str(), (top + "/old").c_str()), 0);
        } else {
            remove_folder();
        }
        ASSERT_EQ(mkdir(folder.c_str(), 0755), 0);
        save(path, "new");
        EXPECT_TRUE(watch.changed());
        EXPECT_TRUE(watch.watching());
        // And saves into the new folder are seen from then on; none into the old one.
        save(path, "newer");
        if (c.move_away)
            save(top + "/old/demo.timeline", "old");
        EXPECT_TRUE(watch.changed());
        EXPECT_FALSE(watch.changed());
        EXPECT_FALSE(watch.stopped());
        EXPECT_EQ(system(("rm -rf '" + top + "/old'").c_str()), 0);
    }
}

// While the folder is missing the watch says once that it stopped, then finds the folder
// again when it is back.
TEST_F(FileWatchTest, AMissingFolderIsSaidOnceAndFoundAgain)
{
    FileWatch watch(path);
    ASSERT_TRUE(watch.watching()) << watch.error();
    remove_folder();
    EXPECT_FALSE(watch.changed());
    EXPECT_TRUE(watch.stopped());
    EXPECT_NE(watch.error().find(folder + ": "), std::string::npos) << watch.error();
    EXPECT_FALSE(watch.changed());
    EXPECT_FALSE(watch.stopped());
    ASSERT_EQ(mkdir(folder.c_str(), 0755), 0);
    EXPECT_FALSE(watch.changed());  // back, but without the file
    EXPECT_TRUE(watch.watching());
    save(path, "back");
    EXPECT_TRUE(watch.changed());
}

// More events than the kernel queues: the ones dropped may hold the save, so the overflow
// counts as one.
TEST_F(FileWatchTest, DroppedEventsCountAsASave)
{
    int most = 16384;
    if (FILE *limit = fopen("/proc/sys/fs/inotify/max_queued_events", "r")) {
        if (fscanf(limit, "%d", &most) != 1)
            most = 16384;
        fclose(limit);
    }
    FileWatch watch(path);
    ASSERT_TRUE(watch.watching()) << watch.error();
    // Two names in turn: the kernel merges an event only with an identical one before it.
    const std::string names[2] = {folder + "/a", folder + "/b"};
    for (int i = 0; i <= most; i++) {
        const int fd = open(names[i % 2].c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
        ASSERT_GE(fd, 0);
        close(fd);
    }
    save(path, "lost in the overflow");
    EXPECT_TRUE(watch.changed());
}

}  // namespace
