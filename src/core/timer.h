// The process-wide high-resolution timer in milliseconds.
#pragma once

// Milliseconds from the monotonic counter; arbitrary origin, only differences matter.
double timer_now_ms();

// Milliseconds since the Unix epoch from the wall clock.
double timer_wall_clock_ms();
