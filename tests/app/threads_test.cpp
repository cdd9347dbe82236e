// The program on two threads end to end: an autoplayed live game with real-time sound on
// JACK's dummy driver, at 44100 Hz and at 48000 Hz, while a recorder hears what the audio
// thread plays. Run under ThreadSanitizer too, where any data race between the threads ends
// the program.
#include "support/process.h"
#include "support/program_run.h"
#include "support/xvfb.h"

#include <gtest/gtest.h>

#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

namespace {

// Seconds of game; long enough for the autoplayer to reach the pickups that click.
const double GAME_SECONDS = 22;
// The recorder listens a while longer than the game, for the program's start-up.
const int RECORD_SECONDS = 32;

// The last lines of a long text, enough to show what went wrong.
std::string tail(const std::string &text, size_t n = 4000)
{
    return text.size() > n ? text.substr(text.size() - n) : text;
}

TEST(Threads, AnAutoplayedLiveGameKeepsRealTimeAndItsClicksAreHeard)
{
    if (!have_program("jackd") || !have_program("jack_wait") || !have_program("jack_rec"))
        GTEST_SKIP() << "jackd, jack_wait and jack_rec are needed (Debian package jackd2)";
    JackDummy jack("threads", 1764, true);
    ASSERT_TRUE(jack.ready()) << "jackd did not start: " << jack.error();
    Scratch scratch;
    ASSERT_FALSE(scratch.path().empty());
    const std::string heard = scratch / "heard.wav";

    BackgroundProcess recorder({"jack_rec", "-f", heard, "-d", std::to_string(RECORD_SECONDS), "-b", "16",
                                "system:monitor_1", "system:monitor_2"},
                               jack.env());
    ASSERT_TRUE(recorder.started());

    Environment env = jack.env();
    env["SDL_VIDEODRIVER"] = "offscreen";
    env["DISPLAY"] = UNSET;
    env["WAYLAND_DISPLAY"] = UNSET;
    const auto begin = std::chrono::steady_clock::now();
    const ProcessResult run = run_process({program, "--autoplay", "--length", std::to_string(GAME_SECONDS),
                                           "--audio-device", "jack", "--log", "MOBR_DEMOS.thresh=3"},
                                          env, 180, source_root);
    const double wall_s = std::chrono::duration<double>(std::chrono::steady_clock::now() - begin).count();

    ASSERT_EQ(run.status, 0) << tail(run.err);
    EXPECT_FALSE(contains(run.err, "ERROR ")) << tail(run.err);
    EXPECT_TRUE(contains(run.err, "(JACK Audio Connection Kit)")) << tail(run.err);
    EXPECT_TRUE(contains(run.err, "audio: the clock follows the stream time.")) << tail(run.err);
    EXPECT_TRUE(contains(run.err, "autoplay: level 1")) << tail(run.err);
    // The demo time is the sound's clock: the game cannot end before its length has played.
    EXPECT_GE(wall_s, GAME_SECONDS * 0.95);

    ProcessResult recorded;
    ASSERT_TRUE(recorder.wait(RECORD_SECONDS + 30, &recorded)) << "the recorder did not stop";
    ASSERT_EQ(recorded.status, 0) << recorded.err;
    const std::vector<int16_t> samples = wav_samples(heard);
    ASSERT_GT(samples.size(), size_t(44100 * 2 * GAME_SECONDS / 2)) << recorded.err;
    // The pickups, made on the main thread, sound as clicks the audio thread synthesised;
    // nothing sounds before the game can have started.
    const std::vector<int> bursts = noise_bursts(samples);
    EXPECT_GE(bursts.size(), 3u);
    ASSERT_FALSE(bursts.empty());
    EXPECT_GT(bursts.front(), 2000);
}

// Loud stretches of a stereo recording at rate: (start, length) in ms, measured in 1 ms
// windows, a stretch ending at the first quiet window.
struct Stretch {
    int start_ms, length_ms;
};

std::vector<Stretch> loud_stretches(const std::vector<int16_t> &samples, int rate)
{
    const size_t window = size_t(rate / 1000) * 2;
    std::vector<Stretch> stretches;
    bool loud = false;
    for (size_t k = 0; k + window <= samples.size(); k += window) {
        int peak = 0;
        for (size_t i = k; i < k + window; ++i)
            peak = std::max(peak, std::abs(int(samples[i])));
        const int ms = int(k / window);
        if (peak > 1000 && !loud)
            stretches.push_back({ms, 0});
        if (peak > 1000)
            stretches.back().length_ms = ms - stretches.back().start_ms + 1;
        loud = peak > 1000;
    }
    return stretches;
}

// On a server at 48000 Hz (JACK's usual rate, and PipeWire's) the program asks for 44100,
// plays at the server's rate instead, and its clicks last their 50 ms at that rate.
TEST(Threads, ALiveGameOnAJackServerAt48kHzPlaysAtThatRate)
{
    if (!have_program("jackd") || !have_program("jack_wait") || !have_program("jack_rec"))
        GTEST_SKIP() << "jackd, jack_wait and jack_rec are needed (Debian package jackd2)";
    const int rate = 48000;
    JackDummy jack("threads-48k", 1920, true, rate);
    ASSERT_TRUE(jack.ready()) << "jackd did not start: " << jack.error();
    Scratch scratch;
    ASSERT_FALSE(scratch.path().empty());
    const std::string heard = scratch / "heard.wav";

    BackgroundProcess recorder({"jack_rec", "-f", heard, "-d", std::to_string(RECORD_SECONDS), "-b", "16",
                                "system:monitor_1", "system:monitor_2"},
                               jack.env());
    ASSERT_TRUE(recorder.started());

    Environment env = jack.env();
    env["SDL_VIDEODRIVER"] = "offscreen";
    env["DISPLAY"] = UNSET;
    env["WAYLAND_DISPLAY"] = UNSET;
    const ProcessResult run = run_process({program, "--autoplay", "--length", std::to_string(GAME_SECONDS),
                                           "--audio-device", "jack", "--log", "MOBR_DEMOS.thresh=3"},
                                          env, 180, source_root);
    ASSERT_EQ(run.status, 0) << tail(run.err);
    EXPECT_FALSE(contains(run.err, "ERROR ")) << tail(run.err);
    EXPECT_TRUE(contains(run.err, "audio: the device does not play 44100 Hz; it plays at its own rate, 48000 Hz."))
        << tail(run.err);
    EXPECT_TRUE(contains(run.err, "autoplay: level 1")) << tail(run.err);

    ProcessResult recorded;
    ASSERT_TRUE(recorder.wait(RECORD_SECONDS + 30, &recorded)) << "the recorder did not stop";
    ASSERT_EQ(recorded.status, 0) << recorded.err;
    const std::vector<int16_t> samples = wav_samples(heard);
    ASSERT_GT(samples.size(), size_t(rate * 2 * GAME_SECONDS / 2)) << recorded.err;
    const std::vector<Stretch> clicks = loud_stretches(samples, rate);
    ASSERT_GE(clicks.size(), 3u);
    // A click lasts 50 ms whatever the rate (51 windows when it starts inside one); one timed
    // for 44100 Hz would last 46 ms here. Clicks close together run into one stretch and the
    // run's end may cut the last, so the typical length tells.
    std::vector<int> lengths;
    for (const Stretch &click : clicks)
        lengths.push_back(click.length_ms);
    std::sort(lengths.begin(), lengths.end());
    const int typical = lengths[lengths.size() / 2];
    EXPECT_GE(typical, 49) << clicks.size() << " clicks";
    EXPECT_LE(typical, 52) << clicks.size() << " clicks";
}

}  // namespace
