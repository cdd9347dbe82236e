// The live loop's pace where the buffer swap does not wait for the display: each frame starts
// no sooner than one period after the one before.
#pragma once

// Sleeps for ms on the monotonic clock; false when a signal cut it short.
bool sleep_for_ms(double ms);

// Frames per second: a rate above 0 paces to it; 0 or less leaves the loop unpaced. The
// clock (timer_now_ms unless given) is only asked when the next frame may start, never what
// time a frame is drawn for; the sleep (nanosleep unless given) may end early, on a signal.
class FramePacer {
public:
    explicit FramePacer(double frames_per_second, double (*clock_ms)() = nullptr,
                        bool (*sleep_ms)(double ms) = nullptr);

    // Sleeps until the next frame is due. A frame that ran late does not make the next ones
    // come faster to catch up: the schedule starts again from now.
    void wait();

    double period_ms() const { return period_ms_; }

private:
    double period_ms_;
    double (*clock_ms_)();
    bool (*sleep_ms_)(double ms);  // false when cut short by a signal
    double next_ms_ = -1;
};
