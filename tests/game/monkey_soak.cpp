// The monkey for as long as it is given: seeds one after another until SOAK_SECONDS of wall
// time have passed, or SOAK_SEEDS seeds when that is set (make soak and make test start several
// of these side by side, handing the seeds out through one shared counter file).
#include "monkey_play.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>

namespace {

// An unsigned number from the environment, or fallback when it is not set; a value that is
// not a number is an error rather than a silent default.
bool environment_number(const char *name, double fallback, double *value)
{
    const char *text = getenv(name);
    if (!text || !*text) {
        *value = fallback;
        return true;
    }
    char *end = nullptr;
    *value = strtod(text, &end);
    if (*end || !(*value >= 0)) {
        fprintf(stderr, "%s=%s is not a number of at least 0\n", name, text);
        return false;
    }
    return true;
}

// The number of seeds the players sharing a file have taken so far, kept as text in that
// file: each take reads it and writes it one higher under a lock, so that every seed is played
// once and players that drew short games take more of them.
class SeedCounter {
public:
    explicit SeedCounter(const std::string &path) : path_(path)
    {
        fd_ = open(path.c_str(), O_RDWR | O_CLOEXEC);
        if (fd_ < 0)
            problem_ = "can't open the seed counter " + path + ": " + strerror(errno);
    }
    ~SeedCounter()
    {
        if (fd_ >= 0)
            close(fd_);
    }
    SeedCounter(const SeedCounter &) = delete;
    SeedCounter &operator=(const SeedCounter &) = delete;

    const std::string &problem() const { return problem_; }

    // The count before this take, or -1 with problem() saying why.
    long take()
    {
        if (fd_ < 0)
            return -1;
        if (flock(fd_, LOCK_EX) != 0) {
            problem_ = "can't lock the seed counter " + path_ + ": " + strerror(errno);
            return -1;
        }
        const long taken = read_count();
        if (taken >= 0) {
            const std::string next = std::to_string(taken + 1) + "\n";
            if (pwrite(fd_, next.data(), next.size(), 0) != ssize_t(next.size()) || ftruncate(fd_, off_t(next.size())) != 0)
                problem_ = "can't write the seed counter " + path_ + ": " + strerror(errno);
        }
        flock(fd_, LOCK_UN);
        return problem_.empty() ? taken : -1;
    }

private:
    // An empty file counts 0.
    long read_count()
    {
        char text[32] = {};
        const ssize_t n = pread(fd_, text, sizeof text - 1, 0);
        if (n < 0) {
            problem_ = "can't read the seed counter " + path_ + ": " + strerror(errno);
            return -1;
        }
        char *end = text;
        const long count = n == 0 ? 0 : strtol(text, &end, 10);
        if (n > 0 && (end == text || (*end && *end != '\n') || count < 0)) {
            problem_ = "the seed counter " + path_ + " holds '" + std::string(text, size_t(n)) + "', not a count";
            return -1;
        }
        return count;
    }

    std::string path_;
    std::string problem_;
    int fd_ = -1;
};

TEST(MonkeySoak, PlaysSeedsUntilTheTimeIsUp)
{
    double seconds = 0, first = 0, step = 0, random_seconds = 0, count = 0, rasterize = 1;
    ASSERT_TRUE(environment_number("SOAK_SECONDS", 600, &seconds));
    ASSERT_TRUE(environment_number("SOAK_SEEDS", 0, &count));
    ASSERT_TRUE(environment_number("SOAK_FIRST_SEED", 1000, &first));
    ASSERT_TRUE(environment_number("SOAK_SEED_STEP", 1, &step));
    ASSERT_TRUE(environment_number("SOAK_RANDOM_SECONDS", MONKEY_RANDOM_MS / 1000, &random_seconds));
    ASSERT_TRUE(environment_number("SOAK_RASTERIZE", 1, &rasterize));
    ASSERT_GE(step, 1);
    ASSERT_TRUE(rasterize == 0 || rasterize == 1) << "SOAK_RASTERIZE is 0 or 1";
    const char *counter_path = getenv("SOAK_SEED_FILE");
    std::unique_ptr<SeedCounter> counter;
    if (counter_path && *counter_path) {
        counter = std::make_unique<SeedCounter>(counter_path);
        ASSERT_EQ(counter->problem(), "");
    }

    MonkeyRig rig(rasterize != 0);
    ASSERT_EQ(rig.problem(), "");
    fprintf(stderr, "monkey soak: the game draws through %s\n", rig.renderer().c_str());
    const auto start = std::chrono::steady_clock::now();
    const auto elapsed = [&start] {
        return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    };
    int seeds = 0, faults = 0;
    // A seed that is started is played to its end, so the run can overrun by one seed.
    for (;;) {
        if (count == 0 && elapsed() >= seconds)
            break;
        const long n = counter ? counter->take() : seeds;
        ASSERT_GE(n, 0) << counter->problem();
        if (count > 0 && n >= count)
            break;
        const uint32_t seed = uint32_t(first + double(n) * step);
        const MonkeyOutcome outcome = rig.play(seed, random_seconds * 1000, MONKEY_AUTOPLAY_LIMIT_MS);
        fprintf(stderr, "%s\n", monkey_summary(seed, outcome).c_str());
        ++seeds;
        if (!outcome.fault.empty() || outcome.game_over_after_ms < 0)
            ++faults;
    }
    fprintf(stderr, "monkey soak: %d seeds of %g s at random in %.0f s, %d with a fault\n", seeds, random_seconds,
            elapsed(), faults);
    EXPECT_EQ(faults, 0);
}

}  // namespace
