// The pause: what was asked for, what the loop obeys, and the time spent paused; atomic, written
// on the main thread and read by the audio thread too.
#include "host/run_pause.h"

#include <atomic>

static std::atomic<bool> requested{false};
static std::atomic<bool> paused{false};
static std::atomic<double> paused_ms{0.0};
static double seek_ms = 0.0;  // main thread only

void run_set_paused(bool pause)
{
    requested.store(pause, std::memory_order_relaxed);
}

void run_toggle_pause()
{
    run_set_paused(!run_pause_requested());
}

bool run_pause_requested()
{
    return requested.load(std::memory_order_relaxed);
}

bool run_paused()
{
    return paused.load(std::memory_order_acquire);
}

double run_paused_ms()
{
    return paused_ms.load(std::memory_order_acquire);
}

void run_begin_pause()
{
    paused.store(true, std::memory_order_release);
}

void run_end_pause(double ms)
{
    // The time is in place before the audio thread can see the run playing again.
    paused_ms.store(paused_ms.load(std::memory_order_relaxed) + ms, std::memory_order_release);
    paused.store(false, std::memory_order_release);
}

void run_seek(double ms)
{
    seek_ms += ms;
}

double run_pending_seek()
{
    return seek_ms;
}

double run_take_seek()
{
    const double ms = seek_ms;
    seek_ms = 0.0;
    return ms;
}

void run_shift_clock(double ms)
{
    paused_ms.store(paused_ms.load(std::memory_order_relaxed) + ms, std::memory_order_release);
}

void run_clear_pause()
{
    seek_ms = 0.0;
    requested.store(false, std::memory_order_relaxed);
    paused.store(false, std::memory_order_release);
    paused_ms.store(0.0, std::memory_order_release);
}
