// The framework's random numbers: a 32-bit Mersenne Twister (MT19937) seeded by the 69069
// rule, seeded once from the clock at start-up.
//
// Each thread draws from its own state, lock-free; random_seed seeds the caller's and records the process seed.
// A thread that never seeded starts from that seed mixed with its serial number (4357 if none), so seeded runs repeat.
#pragma once

#include <cstdint>

enum { RANDOM_STATE_WORDS = 624 };

// A generator; all zero with left = -1 means never seeded (its first draw seeds with 4357).
struct RandomState {
    uint32_t state[RANDOM_STATE_WORDS];
    uint32_t next;  // index of the next word to temper
    int left;       // words still available before a reload; below -1 when never seeded
};

// Fills the state from seed (forced odd) with the 69069 rule; the next draw regenerates.
void random_state_seed(RandomState *s, uint32_t seed);

// Regenerates all words (seeding with 4357 first when never seeded) and returns the first.
uint32_t random_state_reload(RandomState *s);

inline uint32_t random_temper(uint32_t y)
{
    y ^= y >> 11;
    y ^= (y << 7) & 0x9D2C5680u;
    y ^= (y << 15) & 0xEFC60000u;
    y ^= y >> 18;
    return y;
}

// The next tempered output of s.
inline uint32_t random_state_next(RandomState *s)
{
    if (--s->left < 0)
        return random_state_reload(s);
    return random_temper(s->state[s->next++]);
}

// The calling thread's generator. Plain __thread with a constant initialiser, so a draw is a
// direct thread-pointer access rather than a call through a TLS wrapper.
extern __thread RandomState random_thread_state;

// Reload of the calling thread's generator; seeds a never-seeded one from the process seed.
uint32_t random_thread_reload();

// The next 32-bit output of the calling thread's generator.
inline uint32_t random_next()
{
    RandomState *s = &random_thread_state;
    if (--s->left < 0)
        return random_thread_reload();
    return random_temper(s->state[s->next++]);
}

// Seeds the calling thread's generator and records seed as the process seed.
void random_seed(uint32_t seed);

// The process seed: the last one random_seed recorded (the clock's, after random_reinit);
// the generator's default 4357 when none was.
uint32_t random_seed_in_effect();

// Prints "reinit: hello"; the first call seeds from the clock. The program calls it first
// thing in main, before anything draws.
void random_reinit();

// The clock seed: the part below one microsecond of the summed clocks (given in ms), as a
// fraction of a second scaled by 2^32.
uint32_t random_clock_seed(double wall_clock_ms, double counter_ms);
