// MT19937 with the 69069 seeding: the regeneration, the per-thread generators and the
// clock seeding that runs before main.
#include "core/random.h"

#include "core/timer.h"

#include <atomic>
#include <cmath>
#include <cstdio>

enum { RANDOM_SHIFT = 397, RANDOM_DEFAULT_SEED = 4357 };

__thread RandomState random_thread_state = {{0}, 0, -1};

namespace {

// -1 until random_seed runs; then the seed, for threads that start drawing later.
std::atomic<int64_t> random_process_seed{-1};
std::atomic<uint32_t> random_thread_serial{0};
std::atomic<bool> random_reinitialised{false};

inline uint32_t random_twist(uint32_t upper, uint32_t lower, uint32_t shifted)
{
    const uint32_t y = (upper & 0x80000000u) | (lower & 0x7FFFFFFFu);
    return shifted ^ (y >> 1) ^ ((lower & 1u) ? 0x9908B0DFu : 0u);
}

// Adding an odd multiple of two keeps the seeds of distinct serials distinct after the
// seed is forced odd.
uint32_t random_thread_seed(uint32_t process_seed, uint32_t serial)
{
    return process_seed + 2u * serial * 0x9E3779B9u;
}

}  // namespace

void random_state_seed(RandomState *s, uint32_t seed)
{
    uint32_t x = seed | 1u;
    s->state[0] = x;
    for (int i = 1; i < RANDOM_STATE_WORDS; ++i)
        s->state[i] = x *= 69069u;
    s->left = 0;
}

// The words are rewritten in index order, so the last ones already see the new first ones;
// the three loops only spare the modulo of the wrap-around.
uint32_t random_state_reload(RandomState *s)
{
    if (s->left < -1)
        random_state_seed(s, RANDOM_DEFAULT_SEED);
    s->left = RANDOM_STATE_WORDS - 1;
    s->next = 1;

    uint32_t *w = s->state;
    int k = 0;
    for (; k < RANDOM_STATE_WORDS - RANDOM_SHIFT; ++k)
        w[k] = random_twist(w[k], w[k + 1], w[k + RANDOM_SHIFT]);
    for (; k < RANDOM_STATE_WORDS - 1; ++k)
        w[k] = random_twist(w[k], w[k + 1], w[k + RANDOM_SHIFT - RANDOM_STATE_WORDS]);
    w[k] = random_twist(w[k], w[0], w[RANDOM_SHIFT - 1]);
    return random_temper(w[0]);
}

uint32_t random_thread_reload()
{
    RandomState *s = &random_thread_state;
    if (s->left < -1) {
        const int64_t process_seed = random_process_seed.load(std::memory_order_acquire);
        if (process_seed >= 0)
            random_state_seed(s, random_thread_seed(uint32_t(process_seed),
                                                    random_thread_serial.fetch_add(1) + 1));
    }
    return random_state_reload(s);
}

void random_seed(uint32_t seed)
{
    random_state_seed(&random_thread_state, seed);
    random_process_seed.store(seed, std::memory_order_release);
}

uint32_t random_seed_in_effect()
{
    const int64_t seed = random_process_seed.load(std::memory_order_acquire);
    return seed >= 0 ? uint32_t(seed) : uint32_t(RANDOM_DEFAULT_SEED);
}

// Summed in seconds and rounded to single precision, a present-day time is a multiple of
// 128 s with nothing left below the microsecond, and the seed would be 0 in every run. So the
// sub-microsecond part of each clock is taken first and only their sum is wrapped to the
// nearest microsecond.
uint32_t random_clock_seed(double wall_clock_ms, double counter_ms)
{
    const double wall_us = wall_clock_ms * 1000.0;
    const double counter_us = counter_ms * 1000.0;
    double below_us = (wall_us - std::nearbyint(wall_us)) + (counter_us - std::nearbyint(counter_us));
    below_us -= std::nearbyint(below_us);
    const float r = float(below_us * 0.000001);
    return uint32_t(int64_t(double(r) * 4294967296.0));
}

void random_reinit()
{
    puts("reinit: hello");
    if (random_reinitialised.exchange(true))
        return;
    random_seed(random_clock_seed(timer_wall_clock_ms(), timer_now_ms()));
}
