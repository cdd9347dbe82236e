// The program on two threads end to end: an autoplayed live game with real-time sound on
// JACK's dummy driver, while a recorder hears what the audio thread plays. Run under
// ThreadSanitizer too, where any data race between the threads ends the program.
#include "support/process.h"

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

const std::string program = QX_PROGRAM_PATH;
const std::string source_root = QX_SOURCE_ROOT;

// Seconds of game; long enough for the autoplayer to reach the pickups that click.
const double GAME_SECONDS = 22;
// The recorder listens a while longer than the game, for the program's start-up.
const int RECORD_SECONDS = 32;

// jackd on its dummy driver with monitor ports that repeat what is played, under a name of
// this process's own.
class MonitoredJack {
public:
    MonitoredJack() : name_("qx-threads-" + std::to_string(getpid()))
    {
        server_ = std::make_unique<BackgroundProcess>(
            std::vector<std::string>{"jackd", "--no-realtime", "-n", name_, "-d", "dummy", "-m", "-r", "44100", "-p",
                                     "1764"},
            env());
        const ProcessResult wait = run_process({"jack_wait", "-s", name_, "-w", "-t", "10"}, env(), 15);
        ready_ = server_->started() && wait.status == 0;
        if (!ready_)
            error_ = wait.out + wait.err;
    }
    bool ready() const { return ready_; }
    const std::string &error() const { return error_; }
    Environment env() const { return {{"JACK_DEFAULT_SERVER", name_}, {"JACK_NO_START_SERVER", "1"}}; }

private:
    std::string name_;
    std::unique_ptr<BackgroundProcess> server_;
    bool ready_ = false;
    std::string error_;
};

class ScratchFolder {
public:
    ScratchFolder()
    {
        char pattern[] = "/tmp/qx-threads-XXXXXX";
        path_ = mkdtemp(pattern) ? pattern : "";
    }
    ~ScratchFolder()
    {
        if (!path_.empty())
            run_process({"rm", "-rf", path_});
    }
    const std::string &path() const { return path_; }

private:
    std::string path_;
};

bool contains(const std::string &text, const std::string &part)
{
    return text.find(part) != std::string::npos;
}

// The last lines of a long text, enough to show what went wrong.
std::string tail(const std::string &text, size_t n = 4000)
{
    return text.size() > n ? text.substr(text.size() - n) : text;
}

// The 16-bit samples of a WAV file's data chunk; empty when the file is not a WAV.
std::vector<int16_t> wav_samples(const std::string &path)
{
    std::vector<int16_t> samples;
    FILE *file = fopen(path.c_str(), "rb");
    if (!file)
        return samples;
    unsigned char riff[12];
    if (fread(riff, 1, 12, file) == 12 && memcmp(riff, "RIFF", 4) == 0 && memcmp(riff + 8, "WAVE", 4) == 0) {
        unsigned char chunk[8];
        while (fread(chunk, 1, 8, file) == 8) {
            const uint32_t size = uint32_t(chunk[4]) | uint32_t(chunk[5]) << 8 | uint32_t(chunk[6]) << 16 |
                                  uint32_t(chunk[7]) << 24;
            if (memcmp(chunk, "data", 4) == 0) {
                samples.resize(size / 2);
                samples.resize(fread(samples.data(), 2, samples.size(), file));
                break;
            }
            fseek(file, long(size + (size & 1)), SEEK_CUR);
        }
    }
    fclose(file);
    return samples;
}

// Start times (ms) of the loud stretches of a 44100 Hz stereo recording, in 10 ms windows;
// a stretch ends after 50 ms of quiet, so each click counts once.
std::vector<int> noise_bursts(const std::vector<int16_t> &samples)
{
    const size_t window = 441 * 2;
    std::vector<int> starts;
    int quiet = 5;
    for (size_t k = 0; k < samples.size(); k += window) {
        int peak = 0;
        for (size_t i = k; i < std::min(samples.size(), k + window); ++i)
            peak = std::max(peak, std::abs(int(samples[i])));
        if (peak > 1000) {
            if (quiet >= 5)
                starts.push_back(int(k / window) * 10);
            quiet = 0;
        } else {
            ++quiet;
        }
    }
    return starts;
}

TEST(Threads, AnAutoplayedLiveGameKeepsRealTimeAndItsClicksAreHeard)
{
    if (!have_program("jackd") || !have_program("jack_wait") || !have_program("jack_rec"))
        GTEST_SKIP() << "jackd, jack_wait and jack_rec are needed (Debian package jackd2)";
    MonitoredJack jack;
    ASSERT_TRUE(jack.ready()) << "jackd did not start: " << jack.error();
    ScratchFolder scratch;
    ASSERT_FALSE(scratch.path().empty());
    const std::string heard = scratch.path() + "/heard.wav";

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
