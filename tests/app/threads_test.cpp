// The program on two threads end to end: an autoplayed live game with real-time sound on
// JACK's dummy driver, while a recorder hears what the audio thread plays. Run under
// ThreadSanitizer too, where any data race between the threads ends the program.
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

}  // namespace
