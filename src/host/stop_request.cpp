// The stop request: one lock-free flag, set from signal handlers and read by the loops; and
// the note of a failed write, set by the disk drivers and read by the disk loop.
#include "host/stop_request.h"

#include <atomic>

// A signal handler may do no more than touch a lock-free atomic. The flags carry no data with
// them, so relaxed order is enough.
static std::atomic<int> stop_requests{0};
static_assert(std::atomic<int>::is_always_lock_free, "the stop request is made from signal handlers");

void run_request_stop(RunStop why)
{
    stop_requests.fetch_or(why, std::memory_order_relaxed);
}

bool run_stop_requested()
{
    return stop_requests.load(std::memory_order_relaxed) != 0;
}

bool run_stop_interrupted()
{
    return (stop_requests.load(std::memory_order_relaxed) & RUN_STOP_INTERRUPTED) != 0;
}

void run_stop_obeyed()
{
    stop_requests.fetch_and(~int(RUN_STOP_FINISHED), std::memory_order_relaxed);
}

void run_clear_stop_request()
{
    stop_requests.store(0, std::memory_order_relaxed);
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
