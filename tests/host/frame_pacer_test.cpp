// The live loop's pacer on a scripted clock: when it sleeps, for how long, and that a late
// frame does not make the next ones hurry.
#include "host/run/frame_pacer.h"

#include <gtest/gtest.h>

#include <vector>

namespace {

// A clock that only moves when the pacer sleeps or a frame works.
double now_ms = 0;
std::vector<double> sleeps;
bool interrupted = false;

double scripted_clock()
{
    return now_ms;
}

bool scripted_sleep(double ms)
{
    sleeps.push_back(ms);
    if (interrupted)
        return false;
    now_ms += ms;
    return true;
}

class Pacer : public testing::Test {
protected:
    void SetUp() override
    {
        now_ms = 1000;
        sleeps.clear();
        interrupted = false;
    }

    // The times frames start at, each frame working for its own time.
    std::vector<double> starts(FramePacer &pacer, const std::vector<double> &work_ms)
    {
        std::vector<double> at;
        for (double work : work_ms) {
            pacer.wait();
            at.push_back(now_ms);
            now_ms += work;
        }
        return at;
    }
};

TEST_F(Pacer, FramesStartOnePeriodApart)
{
    FramePacer pacer(50, scripted_clock, scripted_sleep);
    EXPECT_DOUBLE_EQ(pacer.period_ms(), 20);
    EXPECT_EQ(starts(pacer, {5, 5, 12, 0, 19.5}), (std::vector<double>{1000, 1020, 1040, 1060, 1080}));
    EXPECT_EQ(sleeps, (std::vector<double>{15, 15, 8, 20}));
}

TEST_F(Pacer, ALateFrameIsFollowedAtOnceAndTheScheduleGoesOnFromIt)
{
    FramePacer pacer(50, scripted_clock, scripted_sleep);
    // The second frame works 30 ms: the third is due at 1040, 10 ms ago, and starts now; the
    // fourth keeps the schedule (1060). One 70 ms frame later the schedule starts again.
    EXPECT_EQ(starts(pacer, {5, 30, 5, 70, 5, 5}),
              (std::vector<double>{1000, 1020, 1050, 1060, 1130, 1150}));
    EXPECT_EQ(sleeps, (std::vector<double>{15, 5, 15}));
}

TEST_F(Pacer, NoRateNeverSleeps)
{
    for (double rate : {0.0, -5.0}) {
        FramePacer pacer(rate, scripted_clock, scripted_sleep);
        EXPECT_EQ(pacer.period_ms(), 0);
        EXPECT_EQ(starts(pacer, {1, 1, 1}), (std::vector<double>{1000, 1001, 1002}));
        now_ms = 1000;
    }
    EXPECT_TRUE(sleeps.empty());
}

TEST_F(Pacer, ASignalCutsTheSleepShort)
{
    FramePacer pacer(50, scripted_clock, scripted_sleep);
    pacer.wait();
    interrupted = true;
    pacer.wait();  // returns after the one sleep the signal cut short
    EXPECT_EQ(sleeps, (std::vector<double>{20}));
    EXPECT_DOUBLE_EQ(now_ms, 1000);
}

}  // namespace
