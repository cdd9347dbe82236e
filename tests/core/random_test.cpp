// MT19937 generator: reference sequences, the 69069 seeding, never-seeded states, the clock
// seeding, and threads drawing side by side.
#include "core/random.h"

#include <gtest/gtest.h>

#include <cstring>
#include <random>
#include <set>
#include <sstream>
#include <thread>
#include <vector>

namespace {

// The published MT19937 generator in its usual form (regenerate all words when the index
// runs out, then temper), with its state filled by the 69069 rule.
class ReferenceMt {
public:
    explicit ReferenceMt(uint32_t seed)
    {
        words_[0] = seed | 1u;
        for (int i = 1; i < N; ++i)
            words_[i] = 69069u * words_[i - 1];
    }

    uint32_t next()
    {
        static const uint32_t mag01[2] = {0u, 0x9908b0dfu};
        const uint32_t upper = 0x80000000u, lower = 0x7fffffffu;
        uint32_t y;
        if (index_ >= N) {
            int kk;
            for (kk = 0; kk < N - M; kk++) {
                y = (words_[kk] & upper) | (words_[kk + 1] & lower);
                words_[kk] = words_[kk + M] ^ (y >> 1) ^ mag01[y & 1u];
            }
            for (; kk < N - 1; kk++) {
                y = (words_[kk] & upper) | (words_[kk + 1] & lower);
                words_[kk] = words_[kk + (M - N)] ^ (y >> 1) ^ mag01[y & 1u];
            }
            y = (words_[N - 1] & upper) | (words_[0] & lower);
            words_[N - 1] = words_[M - 1] ^ (y >> 1) ^ mag01[y & 1u];
            index_ = 0;
        }
        y = words_[index_++];
        y ^= y >> 11;
        y ^= (y << 7) & 0x9d2c5680u;
        y ^= (y << 15) & 0xefc60000u;
        y ^= y >> 18;
        return y;
    }

    const uint32_t *words() const { return words_; }

private:
    static constexpr int N = 624, M = 397;
    uint32_t words_[N];
    int index_ = N;
};

// Long enough to run through two regenerations and into a third.
constexpr int kLongRun = 1300;

std::vector<uint32_t> reference_run(uint32_t seed, int count = kLongRun)
{
    ReferenceMt reference(seed);
    std::vector<uint32_t> out(count);
    for (uint32_t &value : out)
        value = reference.next();
    return out;
}

std::vector<uint32_t> state_run(RandomState *s, int count = kLongRun)
{
    std::vector<uint32_t> out(count);
    for (uint32_t &value : out)
        value = random_state_next(s);
    return out;
}

std::vector<uint32_t> thread_run(int count = kLongRun)
{
    std::vector<uint32_t> out(count);
    for (uint32_t &value : out)
        value = random_next();
    return out;
}

RandomState never_seeded()
{
    RandomState s;
    memset(&s, 0, sizeof s);
    s.left = -1;
    return s;
}

TEST(Random, SeedingFillsTheStateBy69069Rule)
{
    RandomState s = never_seeded();
    random_state_seed(&s, 4357);
    EXPECT_EQ(s.state[0], 4357u);
    EXPECT_EQ(s.state[1], 300933633u);
    EXPECT_EQ(s.state[2], 1838352333u);
    EXPECT_EQ(s.left, 0);
    EXPECT_EQ(0, memcmp(s.state, ReferenceMt(4357).words(), sizeof s.state));
}

TEST(Random, SeededSequencesMatchTheReferenceThroughSeveralRegenerations)
{
    for (uint32_t seed : {4357u, 0u, 1u, 12345u, 0x80000000u, 0xffffffffu}) {
        SCOPED_TRACE(seed);
        RandomState s = never_seeded();
        random_state_seed(&s, seed);
        EXPECT_EQ(state_run(&s), reference_run(seed));
    }
}

// An independent check of the reference itself: a library engine loaded with the same
// 69069-seeded words (its own seeding would give another sequence).
TEST(Random, SequenceMatchesALibraryEngineLoadedWithTheSameWords)
{
    ReferenceMt seeded(4357);
    std::stringstream words;
    for (int i = 0; i < RANDOM_STATE_WORDS; ++i)
        words << seeded.words()[i] << ' ';
    words << RANDOM_STATE_WORDS;
    std::mt19937 engine;
    words >> engine;
    ASSERT_FALSE(words.fail());

    RandomState s = never_seeded();
    random_state_seed(&s, 4357);
    for (int i = 0; i < kLongRun; ++i)
        ASSERT_EQ(random_state_next(&s), engine()) << "output " << i + 1;
}

TEST(Random, EvenSeedGivesTheSequenceOfTheNextOddOne)
{
    RandomState even = never_seeded(), odd = never_seeded();
    random_state_seed(&even, 4356);
    random_state_seed(&odd, 4357);
    EXPECT_EQ(state_run(&even), state_run(&odd));
}

TEST(Random, NeverSeededStateDrawsThe4357Sequence)
{
    RandomState s = never_seeded();
    EXPECT_EQ(state_run(&s), reference_run(4357));
}

TEST(Random, Output625ComesFromTheSecondRegeneration)
{
    RandomState s = never_seeded();
    random_state_seed(&s, 4357);
    const std::vector<uint32_t> expected = reference_run(4357, 625);
    for (int i = 0; i < 624; ++i)
        ASSERT_EQ(random_state_next(&s), expected[i]);
    EXPECT_EQ(s.left, 0);
    uint32_t before[RANDOM_STATE_WORDS];
    memcpy(before, s.state, sizeof before);

    EXPECT_EQ(random_state_next(&s), expected[624]);
    EXPECT_EQ(s.left, RANDOM_STATE_WORDS - 1);
    EXPECT_EQ(s.next, 1u);
    EXPECT_NE(0, memcmp(before, s.state, sizeof before));
}

TEST(Random, RandomNextDrawsTheCallingThreadsSeededSequence)
{
    random_seed(777);
    EXPECT_EQ(thread_run(), reference_run(777));
}

TEST(Random, ThreadsDrawTheirOwnSequencesConcurrently)
{
    const std::vector<uint32_t> seeds = {11, 22, 33, 44};
    constexpr int kDraws = 20000;
    std::vector<std::vector<uint32_t>> drawn(seeds.size());
    std::vector<std::thread> threads;
    for (size_t i = 0; i < seeds.size(); ++i)
        threads.emplace_back([&, i] {
            random_seed(seeds[i]);
            drawn[i] = thread_run(kDraws);
        });
    for (std::thread &t : threads)
        t.join();
    for (size_t i = 0; i < seeds.size(); ++i)
        EXPECT_EQ(drawn[i], reference_run(seeds[i], kDraws)) << "seed " << seeds[i];
}

// Once a seed is recorded, a thread that never seeds gets a sequence of its own rather than
// the 4357 one, and unlike any other thread's.
TEST(Random, UnseededThreadsStartFromTheProcessSeedAndDiffer)
{
    random_seed(4357);
    const std::vector<uint32_t> seeded = thread_run(64);
    std::vector<uint32_t> first, second;
    std::thread([&] { first = thread_run(64); }).join();
    std::thread([&] { second = thread_run(64); }).join();
    EXPECT_NE(first, seeded);
    EXPECT_NE(second, seeded);
    EXPECT_NE(first, second);
}

TEST(Random, ReinitPrintsOnEveryCallAndLeavesTheGeneratorAlone)
{
    testing::internal::CaptureStdout();
    random_reinit();  // the program's start-up call, which seeds from the clock
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "reinit: hello\n");
    random_seed(99);
    random_next();
    const RandomState before = random_thread_state;
    for (int call = 0; call < 2; ++call) {
        testing::internal::CaptureStdout();
        random_reinit();
        EXPECT_EQ(testing::internal::GetCapturedStdout(), "reinit: hello\n");
    }
    EXPECT_EQ(0, memcmp(&before, &random_thread_state, sizeof before));
    std::vector<uint32_t> expected = reference_run(99, 10);
    expected.erase(expected.begin());
    EXPECT_EQ(thread_run(9), expected);
}

TEST(Random, ClockSeedIsTheSubMicrosecondPartScaledBy2To32)
{
    struct Case {
        double wall_ms, counter_ms;
        uint32_t seed;
    };
    // 0.1 us is 1e-7 s, and 1e-7 * 2^32 = 429.5; negative parts wrap to the top of the range.
    // Parts of both clocks add up, past the microsecond: 0.4 + 0.4 us is 0.2 us short of 1.
    const Case cases[] = {
        {1.7e12, 1000.0, 0u},
        {1.7e12, 1000.0001, 429u},
        {1.7e12, 1000.0009, uint32_t(-429)},
        {0.0, 1000.0001, 429u},
        {1000.0004, 2000.0004, uint32_t(-858)},
    };
    for (const Case &c : cases)
        EXPECT_EQ(random_clock_seed(c.wall_ms, c.counter_ms), c.seed) << c.wall_ms << " + " << c.counter_ms;
}

TEST(Random, ClockSeedVariesWithTheCounterFromRunToRun)
{
    std::set<uint32_t> seeds;
    for (int ns = 0; ns < 1000; ++ns)
        seeds.insert(random_clock_seed(1.7e12, 86400000.0 + ns * 1e-6));
    EXPECT_GT(seeds.size(), 900u);
}

}  // namespace
