// Sleeping until the next frame is due, on the monotonic timer.
#include "host/run/frame_pacer.h"

#include "core/timer.h"

#include <cerrno>
#include <cmath>
#include <ctime>

bool sleep_for_ms(double ms)
{
    timespec pause;
    pause.tv_sec = time_t(ms / 1000);
    pause.tv_nsec = long(std::fmod(ms, 1000.0) * 1e6);
    return !(nanosleep(&pause, nullptr) != 0 && errno == EINTR);
}

FramePacer::FramePacer(double frames_per_second, double (*clock_ms)(), bool (*sleep_ms)(double ms))
    : period_ms_(frames_per_second > 0 && std::isfinite(frames_per_second) ? 1000.0 / frames_per_second : 0),
      clock_ms_(clock_ms ? clock_ms : timer_now_ms),
      sleep_ms_(sleep_ms ? sleep_ms : sleep_for_ms)
{
}

void FramePacer::wait()
{
    if (period_ms_ <= 0)
        return;
    double now = clock_ms_();
    if (next_ms_ < 0 || now > next_ms_ + period_ms_) {
        next_ms_ = now + period_ms_;
        return;
    }
    while (now < next_ms_) {
        // A signal (the stop request) cuts the sleep short; the loop then looks at it.
        if (!sleep_ms_(next_ms_ - now))
            break;
        now = clock_ms_();
    }
    next_ms_ += period_ms_;
}
