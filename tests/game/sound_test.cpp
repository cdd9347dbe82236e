// Noise clicks from recorded event times: where each click sounds in an area, its envelope and
// noise, refused input, and the hand-over of the event buffers between two threads.
#include "game/sound.h"

#include "core/random.h"

#include "support/log_capture.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <limits>
#include <string>
#include <thread>
#include <vector>

namespace {

const uint32_t SEED = 20250611;
const float UNTOUCHED = 99.0f;

// The click a test expects: its envelope, written out independently of the synthesis (the
// decay factor per frame is a float), and the noise of a generator seeded like the thread's.
// The noise of a click: uniform in [-1, 1), two draws a frame.
double noise(RandomState *r)
{
    return double(random_state_next(r)) / 2147483648.0 - 1.0;
}

struct ClickModel {
    double rate;

    double frames_per_ms() const { return rate / 1000; }

    float gain(double d) const
    {
        const double o = 100 * frames_per_ms();
        const float t = float(std::pow(0.01, 1 / o));
        return d <= o ? float(std::pow(double(t), d) * 0.65) : 0.0f;
    }

    // Writes the click of an event f ms after the area's start c = 0 into area, over what was
    // there, drawing its noise from r.
    void add(std::vector<float> &area, double f, RandomState *r) const
    {
        const int count = int(area.size() / 2);
        const double h = frames_per_ms();
        const double l = std::trunc(f * h);
        const double last = std::min(std::trunc((f + 50) * h), double(count));
        for (int j = int(std::max(l, 0.0)); j < int(last); ++j) {
            const float g = gain(std::fabs(j - l - 20));
            const double x1 = noise(r);
            const double x2 = noise(r);
            area[2 * j] = float(x1 * g);
            area[2 * j + 1] = float(x2 * g);
        }
    }
};

class Clicks : public ::testing::Test {
protected:
    // The area starts start_ms after the screen change, which was at 5000 ms on the game clock.
    void at(double rate, double start_ms)
    {
        start_ms_ = start_ms;
        origin_ms_ = start_ms;
        sound.sample_rate = rate;
        sound.state_entered_ms = STATE_ENTERED_MS;
        sound.sample_position = 5000 + start_ms * rate / 1000;
    }

    // Records the times (ms after the first area's start) as the video side does, in ms since the
    // screen change, and hands them to the audio side.
    void record(const std::vector<double> &times)
    {
        Buffer<double> *events = game_sound_flip(&sound);
        events->used = 0;
        for (double f : times) {
            events->data[events->used] = origin_ms_ + f;
            ASSERT_TRUE(events->advance(1));
        }
        game_sound_flip(&sound);
    }

    // The next area, right after the last one.
    std::vector<float> synthesise(int count, int *taken = nullptr)
    {
        std::vector<float> area(2 * size_t(count), UNTOUCHED);
        random_state_seed(&sound.noise, SEED);
        // The game's own random numbers are left alone: a render synthesises on its thread.
        random_seed(SEED + 1);
        const int n = game_sound_synthesise(&sound, area.data(), count, STATE_ENTERED_MS + start_ms_);
        RandomState untouched = {};
        random_state_seed(&untouched, SEED + 1);
        EXPECT_EQ(random_next(), random_state_next(&untouched)) << "the sound drew the thread's random numbers";
        if (taken)
            *taken = n;
        start_ms_ += count * 1000 / sound.sample_rate;
        return area;
    }

    static constexpr double STATE_ENTERED_MS = 5000;

    GameSound sound;
    double start_ms_ = 0;   // the next area's start, since the screen change
    double origin_ms_ = 0;  // what record's times count from: the first area's start
};

struct PlacementCase {
    const char *name;
    std::vector<double> times;     // ms after the area's start
    std::vector<double> sounding;  // where the clicks expected start, in buffer order
};

const double NaN = std::numeric_limits<double>::quiet_NaN();

// At 1000 Hz a frame is a millisecond and the area of 100 frames spans [0, 100] ms.
const PlacementCase PLACEMENTS[] = {
    {"no events: silence", {}, {}},
    {"an event at the start: 50 frames", {0}, {0}},
    {"a fraction after the start: truncated", {2.5}, {2.5}},
    {"cut by the area's end: the rest in the next area", {70}, {70}},
    {"10 ms late: whole, from the area's start", {-10}, {0}},
    {"a fraction late", {-10.5}, {0}},
    {"late by a whole click: still whole", {-50.5}, {0}},
    {"almost a second late: still heard", {-999}, {0}},
    {"over a second late: stale, dropped", {-1000.5}, {}},
    {"at the area's end: starts with the next area", {100}, {100}},
    {"after the area's end: left for the frames that offer it again", {100.5}, {}},
    {"overlapping: the later event overwrites", {0, 10}, {0, 10}},
    {"overlapping, reversed", {10, 0}, {10, 0}},
    {"the same event twice: one click", {10, 10}, {10}},
    {"not a number is dropped", {NaN, 5}, {5}},
};

TEST_F(Clicks, PlaceEachEventInTheAreaAndOverwriteInBufferOrder)
{
    const ClickModel model{1000};
    for (const PlacementCase &c : PLACEMENTS) {
        SCOPED_TRACE(c.name);
        sound.voice_count = 0;
        at(1000, 1000);
        record(c.times);

        int taken = -1;
        const std::vector<float> area = synthesise(100, &taken);
        EXPECT_EQ(taken, int(c.times.size()));

        std::vector<float> expected(area.size(), 0.0f);
        RandomState reference = {};
        random_state_seed(&reference, SEED);
        for (double f : c.sounding)
            model.add(expected, f, &reference);
        for (size_t i = 0; i < area.size(); ++i)
            ASSERT_NEAR(area[i], expected[i], 1e-6) << "float " << i;
        // Two draws for every frame written, no more.
        EXPECT_EQ(random_state_next(&sound.noise), random_state_next(&reference));

        EXPECT_EQ(sound.sample_position.load(), 5000 + 1000 + 100);
        EXPECT_EQ(sound.sound_events[game_sound_reading(&sound)].used, 0u);
    }
}

TEST_F(Clicks, EnvelopeAt44100HzPeaksAtFrame20AndDecaysByAHundredPer100Ms)
{
    at(44100, 250);
    record({0});
    const std::vector<float> area = synthesise(4410);

    const ClickModel model{44100};
    RandomState reference = {};
    random_state_seed(&reference, SEED);
    std::vector<float> gains;
    for (int j = 0; j < 2205; ++j) {
        const double x1 = noise(&reference);
        const double x2 = noise(&reference);
        // Tight enough to tell a float decay factor from a double one late in the click.
        ASSERT_NEAR(area[2 * j], x1 * model.gain(std::fabs(j - 20.0)), 2e-7) << "frame " << j;
        if (j == 20) {
            EXPECT_EQ(area[2 * j], float(x1 * 0.65f));
            EXPECT_EQ(area[2 * j + 1], float(x2 * 0.65f));
        }
        gains.push_back(float(area[2 * j] / x1));
    }
    EXPECT_EQ(std::max_element(gains.begin(), gains.end()) - gains.begin(), 20);
    // Swelling over the first 20 frames and falling by t = exp(ln(0.01) / 4410) per frame after.
    EXPECT_NEAR(gains[19] / gains[20], 0.998956, 2e-6);
    EXPECT_NEAR(gains[1000] / gains[999], 0.998956, 2e-6);
    EXPECT_NEAR(gains[20 + 2205 - 21] / 0.65, 0.1022, 1e-3);
    for (size_t i = 2 * 2205; i < area.size(); ++i)
        ASSERT_EQ(area[i], 0.0f) << "float " << i;
    EXPECT_EQ(sound.sample_position.load(), 5000 + 11025 + 4410);
}

// A click is noise around zero, as loud as noise in [0, 1) would be: no step of the mean (a
// thump, and half the headroom gone) under each click.
TEST_F(Clicks, AClickIsCentredOnZeroAtTheSameLoudness)
{
    at(44100, 250);
    record({0});
    const std::vector<float> area = synthesise(2205);
    const ClickModel model{44100};
    double sum = 0, sum_squares = 0, envelope_squares = 0, envelope_sum = 0;
    float lowest = 0;
    for (int j = 0; j < 2205; ++j) {
        const double g = model.gain(std::fabs(j - 20.0));
        for (int channel = 0; channel < 2; ++channel) {
            const double x = area[2 * j + channel];
            sum += x;
            sum_squares += x * x;
            lowest = std::min(lowest, float(x));
            envelope_sum += g;
            envelope_squares += g * g;
        }
    }
    // Noise in [0, 1) would lift the mean by half the envelope's.
    EXPECT_LT(std::fabs(sum), 0.05 * envelope_sum);
    EXPECT_LT(lowest, -0.5f);
    // The power of uniform noise in [-1, 1) or [0, 1) alike: a third of the envelope's.
    EXPECT_NEAR(sum_squares / envelope_squares, 1.0 / 3, 0.02);
}

TEST_F(Clicks, ClickSpanningTwoAreasContinuesAndIsHeardOnce)
{
    // The video side offers a pickup every frame for a while, so later areas get the same
    // time again: the second plays the tail from where the envelope has got to, the third
    // nothing. Times here are since the screen change, which is the first area's start.
    const ClickModel model{1000};
    at(1000, 0);
    record({80});
    synthesise(100);
    record({80});
    const std::vector<float> tail = synthesise(100);
    record({80});
    const std::vector<float> after = synthesise(100);
    EXPECT_EQ(std::count(after.begin(), after.end(), 0.0f), 200);

    std::vector<float> expected(tail.size(), 0.0f);
    RandomState reference = {};
    random_state_seed(&reference, SEED);
    model.add(expected, -20, &reference);
    for (size_t i = 0; i < tail.size(); ++i)
        ASSERT_NEAR(tail[i], expected[i], 1e-6) << "float " << i;
    EXPECT_GT(tail[0], 0.0f);
    EXPECT_EQ(tail[2 * 30], 0.0f);
}

TEST(SoundTime, SamplesToMs)
{
    struct {
        double rate, frames, ms;
    } cases[] = {{44100, 44100, 1000}, {44100, 1764, 40}, {48000, 1764, 36.75}, {1000, 0, 0}, {1000, -5, -5}};
    GameSound sound;
    for (const auto &c : cases) {
        sound.sample_rate = c.rate;
        EXPECT_DOUBLE_EQ(samples_to_ms(&sound, c.frames), c.ms) << c.rate << " Hz, " << c.frames;
    }
}

TEST_F(Clicks, WithoutAGameTheAreaIsLeftAsItIs)
{
    std::vector<float> area(20, UNTOUCHED);
    EXPECT_EQ(game_sound_synthesise(nullptr, area.data(), 10, 0.0), 0);
    EXPECT_EQ(std::count(area.begin(), area.end(), UNTOUCHED), 20);
    EXPECT_EQ(game_sound_flip(nullptr), nullptr);
}

TEST_F(Clicks, RefusedAreasChangeNothingAndSayWhy)
{
    at(1000, 0);
    record({1, 2});
    std::vector<float> area(20, UNTOUCHED);
    struct {
        float *frames;
        int count;
    } cases[] = {{area.data(), -1}, {nullptr, 10}};
    for (const auto &c : cases) {
        LogCapture capture;
        EXPECT_EQ(game_sound_synthesise(&sound, c.frames, c.count, 0.0), 0);
        EXPECT_TRUE(capture.contains("refusing an area of " + std::to_string(c.count) + " frames")) << capture.text();
    }
    EXPECT_EQ(std::count(area.begin(), area.end(), UNTOUCHED), 20);
    EXPECT_EQ(sound.sample_position.load(), 5000);
    EXPECT_EQ(sound.sound_events[game_sound_reading(&sound)].used, 2u);

    // An empty area is fine: the events are taken, nothing moves.
    EXPECT_EQ(game_sound_synthesise(&sound, nullptr, 0, 0.0), 2);
    EXPECT_EQ(sound.sample_position.load(), 5000);
}

TEST_F(Clicks, WithoutAUsableRateTheAreaIsSilent)
{
    at(1000, 0);
    synthesise(100);
    LogCapture capture;
    for (double rate : {0.0, -44100.0, NaN}) {
        sound.sample_rate = rate;
        record({0, 10});
        int taken = -1;
        const std::vector<float> area = synthesise(100, &taken);
        EXPECT_EQ(taken, 2);
        EXPECT_EQ(std::count(area.begin(), area.end(), 0.0f), 200) << rate;
    }
    EXPECT_EQ(sound.sample_position.load(), 5000 + 400);
    const std::string text = capture.text();
    EXPECT_NE(text.find("no clicks at a sample rate of 0"), std::string::npos) << text;
    EXPECT_EQ(text.find("no clicks", text.find("no clicks") + 1), std::string::npos) << "said once: " << text;
}

TEST(SoundHandOver, TheVideoSideFillsOnlyTheBufferTheAudioSideDoesNotRead)
{
    GameSound sound;
    sound.sample_rate = 1000;
    std::vector<float> area(2 * 100);

    Buffer<double> *filling = game_sound_flip(&sound);
    ASSERT_NE(filling, &sound.sound_events[game_sound_reading(&sound)]);
    filling->data[0] = 10;
    filling->advance(1);
    EXPECT_EQ(game_sound_synthesise(&sound, area.data(), 100, 0.0), 0) << "not handed over yet";

    Buffer<double> *next = game_sound_flip(&sound);
    EXPECT_NE(next, filling);
    EXPECT_EQ(&sound.sound_events[game_sound_reading(&sound)], filling);
    EXPECT_EQ(game_sound_synthesise(&sound, area.data(), 100, 0.0), 1);
    EXPECT_EQ(filling->used, 0u);

    // Two hand-overs without an audio area between them: the buffer comes back with what the
    // audio side never took, and the video side decides what to keep.
    next->data[0] = 20;
    next->advance(1);
    game_sound_flip(&sound);
    EXPECT_EQ(game_sound_flip(&sound), next);
    EXPECT_EQ(next->used, 1u);
}

TEST(SoundHandOver, WhileTheAudioSideTakesItsEventsTheFlipWaitsForTheNextFrame)
{
    GameSound sound;
    Buffer<double> *filling = game_sound_flip(&sound);
    filling->data[0] = 10;
    filling->advance(1);
    const int reading = game_sound_reading(&sound);

    sound.sound_toggle.fetch_or(GAME_SOUND_TAKING);
    EXPECT_EQ(game_sound_flip(&sound), filling);
    EXPECT_EQ(game_sound_reading(&sound), reading);
    EXPECT_EQ(filling->used, 1u);

    sound.sound_toggle.fetch_and(~GAME_SOUND_TAKING);
    EXPECT_NE(game_sound_flip(&sound), filling);
    EXPECT_EQ(game_sound_reading(&sound), 1 - reading);
}

// The video thread keeps appending (never clearing) and flipping, the audio thread keeps
// taking: every event appended is taken exactly once.
TEST(SoundHandOver, TwoThreadsLoseAndRepeatNoEvent)
{
    GameSound sound;
    std::atomic<bool> video_done{false};
    long appended = 0;
    long taken = 0;

    std::thread audio([&] {
        std::vector<float> area(2 * 64);
        while (!video_done.load())
            taken += game_sound_synthesise(&sound, area.data(), 64, 0.0);
    });
    std::thread video([&] {
        for (int frame = 0; frame < 10000; ++frame) {
            Buffer<double> *events = game_sound_flip(&sound);
            if (frame % 97 == 0)
                sound.state_entered_ms = frame;
            const double now = frame % 97;
            for (int k = 0; k < 3 && events->used < events->capacity; ++k) {
                events->data[events->used] = now + k;
                events->advance(1);
                ++appended;
            }
            if (frame % 8 == 0)
                std::this_thread::yield();
        }
    });
    video.join();
    video_done = true;
    audio.join();

    std::vector<float> area(2 * 64);
    taken += game_sound_synthesise(&sound, area.data(), 64, 0.0);
    game_sound_flip(&sound);
    taken += game_sound_synthesise(&sound, area.data(), 64, 0.0);

    EXPECT_GT(appended, 0);
    EXPECT_EQ(taken, appended);
    EXPECT_EQ(sound.sound_events[0].used + sound.sound_events[1].used, 0u);
    EXPECT_EQ(sound.sound_toggle & GAME_SOUND_TAKING, 0);
}

}  // namespace
