// Clocks on POSIX: CLOCK_MONOTONIC counted in nanoseconds, CLOCK_REALTIME for wall time.
#include "platform/clock.h"

#include <time.h>

uint64_t platform_counter()
{
    struct timespec now;
    clock_gettime(CLOCK_MONOTONIC, &now);
    return uint64_t(now.tv_sec) * 1000000000u + uint64_t(now.tv_nsec);
}

uint64_t platform_counter_frequency()
{
    return 1000000000u;
}

uint64_t platform_wall_clock_ms()
{
    struct timespec now;
    clock_gettime(CLOCK_REALTIME, &now);
    return uint64_t(now.tv_sec) * 1000u + uint64_t(now.tv_nsec) / 1000000u;
}
