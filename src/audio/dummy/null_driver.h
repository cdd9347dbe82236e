// The "null" audio driver: no sound, and a clock from the high-resolution timer between start
// and stop; what a run without a sound card plays on.
#pragma once

#include "audio/pan.h"

struct NullPanDriver : PanDriver {
    int sample_rate;    // Hz, as given to open
    double start_time;  // ms of timer_now_ms
    double stop_time;
    int running;
};

NullPanDriver *NullPanDriver_new(NullPanDriver *memory);
