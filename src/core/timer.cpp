// timer_now_ms over the platform's monotonic counter; the frequency is read once.
#include "core/timer.h"

#include "platform/clock.h"

double timer_now_ms()
{
    static const double frequency = double(platform_counter_frequency());
    return double(platform_counter()) * 1000.0 / frequency;
}

double timer_wall_clock_ms()
{
    return double(platform_wall_clock_ms());
}
