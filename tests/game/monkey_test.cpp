// The monkey in the test suite: each case plays a range of seeds in its own process, so the
// suite's parallel runs share the seeds out. A sanitized frame costs milliseconds, so the suite
// plays a shorter random phase than the soak (make soak), which plays MONKEY_RANDOM_MS.
#include "monkey_play.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <memory>

namespace {

const uint32_t SEEDS_PER_CASE = 1;
const uint32_t CASES = 4;
const double RANDOM_MS = 30000;

class Monkey : public testing::TestWithParam<uint32_t> {
protected:
    static void SetUpTestSuite() { rig = std::make_unique<MonkeyRig>(); }
    static void TearDownTestSuite() { rig.reset(); }

    static inline std::unique_ptr<MonkeyRig> rig;
};

TEST_P(Monkey, RandomKeysBreakNothingAndTheAutoplayerFinishesTheGame)
{
    ASSERT_EQ(rig->problem(), "");
    for (uint32_t seed = GetParam(); seed < GetParam() + SEEDS_PER_CASE; ++seed) {
        const MonkeyOutcome outcome = rig->play(seed, RANDOM_MS, MONKEY_AUTOPLAY_LIMIT_MS);
        fprintf(stderr, "%s\n", monkey_summary(seed, outcome).c_str());
        EXPECT_EQ(outcome.fault, "") << "seed " << seed;
        EXPECT_GE(outcome.game_over_after_ms, 0) << "seed " << seed;
    }
}

INSTANTIATE_TEST_SUITE_P(Seeds, Monkey, testing::Range<uint32_t>(1, 1 + CASES * SEEDS_PER_CASE, SEEDS_PER_CASE));

}  // namespace
