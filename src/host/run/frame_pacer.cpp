// Sleeping until the next frame is due, on the monotonic timer.
#include "host/run/frame_pacer.h"

#include "core/timer.h"

#include <cerrno>
#include <cmath>
#include <ctime>

FramePacer::FramePacer(double frames_per_second, double (*clock_ms)())
    : period_ms_(frames_per_second > 0 && std::isfinite(frames_per_second) ? 1000.0 / frames_per_second : 0),
      clock_ms_(clock_ms ? clock_ms : timer_now_ms)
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
        const double left_ms = next_ms_ - now;
        timespec pause;
        pause.tv_sec = time_t(left_ms / 1000);
        pause.tv_nsec = long(std::fmod(left_ms, 1000.0) * 1e6);
        // A signal (the stop request) cuts the sleep short; the loop then looks at it.
        if (nanosleep(&pause, nullptr) != 0 && errno == EINTR)
            break;
        now = clock_ms_();
    }
    next_ms_ += period_ms_;
}
