// The monkey for as long as it is given: seeds one after another until SOAK_SECONDS of wall
// time have passed, or SOAK_SEEDS seeds when that is set (make soak and make test start several
// of these side by side on different seeds).
#include "monkey_play.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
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

TEST(MonkeySoak, PlaysSeedsUntilTheTimeIsUp)
{
    double seconds = 0, first = 0, step = 0, random_seconds = 0, count = 0;
    ASSERT_TRUE(environment_number("SOAK_SECONDS", 600, &seconds));
    ASSERT_TRUE(environment_number("SOAK_SEEDS", 0, &count));
    ASSERT_TRUE(environment_number("SOAK_FIRST_SEED", 1000, &first));
    ASSERT_TRUE(environment_number("SOAK_SEED_STEP", 1, &step));
    ASSERT_TRUE(environment_number("SOAK_RANDOM_SECONDS", MONKEY_RANDOM_MS / 1000, &random_seconds));
    ASSERT_GE(step, 1);

    MonkeyRig rig;
    ASSERT_EQ(rig.problem(), "");
    const auto start = std::chrono::steady_clock::now();
    const auto elapsed = [&start] {
        return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    };
    int seeds = 0, faults = 0;
    // A seed that is started is played to its end, so the run can overrun by one seed.
    const auto more = [&](int played) { return count > 0 ? played < count : elapsed() < seconds; };
    for (double seed = first; more(seeds); seed += step) {
        const MonkeyOutcome outcome = rig.play(uint32_t(seed), random_seconds * 1000, MONKEY_AUTOPLAY_LIMIT_MS);
        fprintf(stderr, "%s\n", monkey_summary(uint32_t(seed), outcome).c_str());
        ++seeds;
        if (!outcome.fault.empty() || outcome.game_over_after_ms < 0)
            ++faults;
    }
    fprintf(stderr, "monkey soak: %d seeds of %g s at random in %.0f s, %d with a fault\n", seeds, random_seconds,
            elapsed(), faults);
    EXPECT_EQ(faults, 0);
}

}  // namespace
