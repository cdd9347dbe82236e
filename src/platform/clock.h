// Clocks of the host system: a monotonic high-resolution counter with its frequency,
// and the wall clock.
#pragma once

#include <cstdint>

// Current value of the monotonic counter, in counts since an arbitrary origin.
uint64_t platform_counter();

// Counts per second of platform_counter().
uint64_t platform_counter_frequency();

// Milliseconds since the Unix epoch, from the wall clock (with its millisecond part).
uint64_t platform_wall_clock_ms();
