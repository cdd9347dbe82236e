// The "null" audio driver: it opens at any rate, writes nothing, and its clock is the timer's
// time since start, held still by stop.
#include "audio/dummy/null_driver.h"

#include "core/timer.h"

static NullPanDriver *null_driver(PanDriver *drv)
{
    return static_cast<NullPanDriver *>(drv);
}

static int null_open(PanDriver *drv, const char *, int rate)
{
    null_driver(drv)->sample_rate = rate;
    return 1;
}

static int null_close(PanDriver *)
{
    return 1;
}

static void null_start(PanDriver *drv)
{
    NullPanDriver *n = null_driver(drv);
    n->running = 1;
    n->start_time = timer_now_ms();
}

// Stopping a clock that does not run leaves it where it is.
static void null_stop(PanDriver *drv)
{
    NullPanDriver *n = null_driver(drv);
    if (!n->running)
        return;
    n->running = 0;
    n->stop_time = timer_now_ms();
}

static int null_frames_per_buffer(PanDriver *)
{
    return 32;
}

static int null_rate(PanDriver *drv)
{
    return null_driver(drv)->sample_rate;
}

static double null_time(PanDriver *drv)
{
    const NullPanDriver *n = null_driver(drv);
    return n->running ? timer_now_ms() - n->start_time : n->stop_time - n->start_time;
}

NullPanDriver *NullPanDriver_new(NullPanDriver *memory)
{
    NullPanDriver *drv = object_new(memory);
    if (!drv)
        return nullptr;
    PanDriver_new(drv);
    drv->open = null_open;
    drv->close = null_close;
    drv->start = null_start;
    drv->stop = null_stop;
    drv->frames_per_buffer = null_frames_per_buffer;
    drv->rate = null_rate;
    drv->query_first = pan_driver_query_zero;
    drv->query_second = pan_driver_query_zero;
    drv->query_third = pan_driver_query_zero;
    drv->write = pan_driver_write_nothing;
    drv->time = null_time;
    drv->sample_rate = 0;
    drv->start_time = 0.0;
    drv->stop_time = 0.0;
    drv->running = 0;
    return drv;
}
