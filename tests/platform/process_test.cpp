// Child processes: how a run ends and how that is told, collected output, feeding a child's
// input in full, a reader that went away, what the child inherits, and finding programs.
#include "platform/process.h"

#include <gtest/gtest.h>

#include <pthread.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <fstream>
#include <string>
#include <vector>

namespace {

TEST(RunProgram, EachWayARunEndsIsToldApart)
{
    struct Case {
        const char *label;
        const char *program;
        std::vector<std::string> argv;
        bool succeeded;
        const char *described;
    };
    const Case cases[] = {
        {"exit 0", "sh", {"sh", "-c", "exit 0"}, true, "exited with status 0"},
        {"exit 3", "sh", {"sh", "-c", "exit 3"}, false, "exited with status 3"},
        {"killed", "sh", {"sh", "-c", "kill -9 $$"}, false, "was killed by signal 9"},
        {"no such program", "qx-no-such-program", {"qx-no-such-program"}, false,
         "could not be started: No such file or directory"},
        {"no argv", "sh", {}, false, "could not be started: Invalid argument"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.label);
        const ProcessStatus status = platform_run_program(c.program, c.argv, nullptr);
        EXPECT_EQ(status.succeeded(), c.succeeded);
        EXPECT_EQ(status.describe(), c.described);
    }
}

TEST(RunProgram, CollectsStandardOutputAndGivesAnEmptyInput)
{
    std::string out;
    // cat reads /dev/null: it ends at once instead of waiting on our input.
    const ProcessStatus status =
        platform_run_program("sh", {"sh", "-c", "printf 'one\\ntwo'; cat; printf '|end'"}, &out);
    EXPECT_TRUE(status.succeeded()) << status.describe();
    EXPECT_EQ(out, "one\ntwo|end");
}

// A group of its own keeps Ctrl-C at the terminal from reaching the child; a signal blocked
// here must not stay blocked there, or the child could not be stopped.
TEST(RunProgram, ChildLeadsItsOwnGroupWithNoSignalBlocked)
{
    // Field 5 of /proc/<pid>/stat is the process group.
    EXPECT_TRUE(platform_run_program("sh", {"sh", "-c", "test \"$(cut -d' ' -f5 /proc/$$/stat)\" = \"$$\""}, nullptr)
                    .succeeded());

    sigset_t terminate, previous;
    sigemptyset(&terminate);
    sigaddset(&terminate, SIGTERM);
    pthread_sigmask(SIG_BLOCK, &terminate, &previous);
    const ProcessStatus status = platform_run_program("sh", {"sh", "-c", "kill -TERM $$; exit 0"}, nullptr);
    pthread_sigmask(SIG_SETMASK, &previous, nullptr);
    EXPECT_EQ(status.describe(), "was killed by signal 15");
}

TEST(ChildProcess, InputIsWrittenInFullAndEndsWhenClosed)
{
    char folder_template[] = "/tmp/qx-process-XXXXXX";
    ASSERT_NE(mkdtemp(folder_template), nullptr);
    const std::string counted = std::string(folder_template) + "/count";

    // More than any pipe holds, so write_all has to go round several times.
    const std::vector<char> data(3 << 20, 'x');
    ChildProcess child;
    int error = 0;
    ASSERT_TRUE(child.start("sh", {"sh", "-c", "wc -c > '" + counted + "'"}, true, &error)) << strerror(error);
    EXPECT_TRUE(child.running());
    child.grow_input(1 << 20);
    ASSERT_TRUE(child.write_all(data.data(), data.size(), &error)) << strerror(error);
    // A second child while the first runs would lose the first.
    EXPECT_FALSE(child.start("true", {"true"}, false, &error));
    EXPECT_EQ(error, EBUSY);
    child.close_input();
    EXPECT_FALSE(child.write_all(data.data(), 1, &error));
    EXPECT_EQ(error, EBADF);
    const ProcessStatus status = child.wait();
    EXPECT_TRUE(status.succeeded()) << status.describe();
    EXPECT_FALSE(child.running());

    std::ifstream in(counted);
    long long bytes = -1;
    in >> bytes;
    EXPECT_EQ(bytes, static_cast<long long>(data.size()));
    unlink(counted.c_str());
    rmdir(folder_template);
}

// The reader went away: the write fails with EPIPE, this process goes on, and no SIGPIPE is
// left pending to strike later.
TEST(ChildProcess, AReaderThatEndedIsAnErrorAndNotASignal)
{
    ChildProcess child;
    int error = 0;
    ASSERT_TRUE(child.start("sh", {"sh", "-c", "exit 4"}, true, &error)) << strerror(error);
    const std::vector<char> data(3 << 20, 'x');
    EXPECT_FALSE(child.write_all(data.data(), data.size(), &error));
    EXPECT_EQ(error, EPIPE);
    sigset_t pending;
    sigpending(&pending);
    EXPECT_EQ(sigismember(&pending, SIGPIPE), 0);
    EXPECT_EQ(child.wait().describe(), "exited with status 4");
}

// A child still running when its owner goes is waited for, not left as a zombie.
TEST(ChildProcess, ARunningChildIsWaitedForWhenItsOwnerGoes)
{
    char folder_template[] = "/tmp/qx-process-XXXXXX";
    ASSERT_NE(mkdtemp(folder_template), nullptr);
    const std::string finished = std::string(folder_template) + "/finished";
    {
        ChildProcess child;
        int error = 0;
        // It ends only once its input is closed, then leaves a mark.
        ASSERT_TRUE(child.start("sh", {"sh", "-c", "cat > /dev/null; touch '" + finished + "'"}, true, &error));
    }
    EXPECT_EQ(access(finished.c_str(), F_OK), 0) << "the child was not waited for";
    unlink(finished.c_str());
    rmdir(folder_template);
}

TEST(FindProgram, SearchesPathLikeTheSpawnDoes)
{
    const char *saved = getenv("PATH");
    const std::string path = saved ? saved : "";
    struct Case {
        const char *label;
        const char *path;  // null: unset
        const char *name;
        bool found;
    };
    const Case cases[] = {
        {"on PATH", "/nowhere:/bin:/usr/bin", "sh", true},
        {"missing", "/bin:/usr/bin", "qx-no-such-program", false},
        {"PATH unset: the default path", nullptr, "sh", true},
        {"a folder, not a program", "/", "tmp", false},
        {"no name", "/bin", "", false},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.label);
        if (c.path)
            setenv("PATH", c.path, 1);
        else
            unsetenv("PATH");
        const std::string found = platform_find_program(c.name);
        EXPECT_EQ(!found.empty(), c.found) << found;
        if (c.found) {
            EXPECT_EQ(found.front(), '/');
            EXPECT_EQ(found.substr(found.rfind('/') + 1), c.name);
            EXPECT_EQ(access(found.c_str(), X_OK), 0);
        }
    }
    if (saved)
        setenv("PATH", path.c_str(), 1);
    else
        unsetenv("PATH");
}

}  // namespace
