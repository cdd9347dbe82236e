// The stop request: one lock-free flag, set from signal handlers and read by the loops; and
// the note of a failed write, set by the disk drivers and read by the disk loop.
#include "host/stop_request.h"

#include <atomic>

// A signal handler may do no more than store into a lock-free atomic. The flag carries no
// data with it, so relaxed order is enough.
static std::atomic<bool> stop_requested{false};
static_assert(std::atomic<bool>::is_always_lock_free, "the stop request is made from signal handlers");

void run_request_stop()
{
    stop_requested.store(true, std::memory_order_relaxed);
}

bool run_stop_requested()
{
    return stop_requested.load(std::memory_order_relaxed);
}

void run_clear_stop_request()
{
    stop_requested.store(false, std::memory_order_relaxed);
}

static std::atomic<bool> write_failed{false};

bool run_note_failed_write()
{
    return !write_failed.exchange(true, std::memory_order_relaxed);
}

bool run_write_failed()
{
    return write_failed.load(std::memory_order_relaxed);
}

void run_forget_failed_write()
{
    write_failed.store(false, std::memory_order_relaxed);
}
