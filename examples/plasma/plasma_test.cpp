// The plasma example rendered to disk in a temporary folder: the frame files, the palette
// switched by the timed message at its frame, the tone's pitch switched at its sample, and
// the refusal of bad arguments.
#include "support/process.h"

#include <gtest/gtest.h>

#include <unistd.h>

#include <climits>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

namespace {

namespace fs = std::filesystem;

const std::string plasma = QX_PLASMA_PATH;

// Runs the example with a fresh temporary folder as its working directory.
class PlasmaRun : public ::testing::Test {
protected:
    void SetUp() override
    {
        char pattern[] = "/tmp/qx-plasma-XXXXXX";
        ASSERT_NE(mkdtemp(pattern), nullptr);
        folder = pattern;
    }
    void TearDown() override
    {
        std::error_code ignored;
        fs::remove_all(folder, ignored);
    }

    ProcessResult run(std::vector<std::string> arguments)
    {
        char here[PATH_MAX];
        const std::string previous = getcwd(here, sizeof here) ? here : "/";
        arguments.insert(arguments.begin(), plasma);
        if (chdir(folder.c_str()) != 0) {
            ADD_FAILURE() << "couldn't enter " << folder;
            return {};
        }
        ProcessResult result = run_process(arguments, {}, 100);
        if (chdir(previous.c_str()) != 0)
            ADD_FAILURE() << "couldn't return to " << previous;
        return result;
    }

    std::string file(int frame) const
    {
        char name[64];
        snprintf(name, sizeof name, "/plasma-%010d.tga", frame);
        return folder + name;
    }

    std::string folder;
};

std::vector<uint8_t> read_bytes(const std::string &path)
{
    std::ifstream in(path, std::ios::binary);
    return std::vector<uint8_t>(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

enum Palette { WARM, COLD, MIXED, UNREADABLE };

// Which palette drew a TGA frame: the warm one never lights blue and always lights red,
// the cold one the other way round.
Palette palette_of(const std::string &path, int width, int height)
{
    const std::vector<uint8_t> tga = read_bytes(path);
    const size_t pixels = size_t(width) * height;
    if (tga.size() < 18 + pixels * 3 || tga[2] != 2 || tga[16] != 24 || (tga[12] | tga[13] << 8) != width ||
        (tga[14] | tga[15] << 8) != height)
        return UNREADABLE;
    bool warm = true, cold = true;
    for (size_t i = 0; i < pixels; i++) {
        const uint8_t blue = tga[18 + 3 * i], red = tga[18 + 3 * i + 2];
        warm = warm && blue == 0 && red > 0;
        cold = cold && red == 0 && blue > 0;
    }
    return warm ? WARM : cold ? COLD : MIXED;
}

// Where the samples of a WAV file start: after the "data" chunk's header; 0 without one.
size_t wav_data(const std::vector<uint8_t> &wav)
{
    for (size_t at = 12; at + 8 <= wav.size();) {
        const size_t size = wav[at + 4] | wav[at + 5] << 8 | wav[at + 6] << 16 | size_t(wav[at + 7]) << 24;
        if (std::string(wav.begin() + at, wav.begin() + at + 4) == "data")
            return at + 8;
        at += 8 + size + (size & 1);
    }
    return 0;
}

// Sign changes of the left channel of a 16-bit stereo WAV between two times; -1 when the
// file does not reach that far.
int zero_crossings(const std::vector<uint8_t> &wav, double from_s, double to_s)
{
    const size_t data = wav_data(wav), rate = 44100;
    if (!data)
        return -1;
    int crossings = 0;
    int16_t previous = 0;
    for (size_t frame = size_t(from_s * rate); frame < size_t(to_s * rate); frame++) {
        const size_t at = data + frame * 4;
        if (at + 2 > wav.size())
            return -1;
        const int16_t sample = int16_t(wav[at] | wav[at + 1] << 8);
        if (frame > size_t(from_s * rate) && (sample >= 0) != (previous >= 0))
            crossings++;
        previous = sample;
    }
    return crossings;
}

TEST_F(PlasmaRun, DiskRunWithoutSoundSwitchesThePaletteAtItsFrame)
{
    const ProcessResult r = run({"--window", "disk", "--length", "1", "--no-sound", "--switch-at", "0.5"});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_FALSE(fs::exists(folder + "/plasma.wav"));

    // One second at 20 ms a frame: frames 0 to 49, for the times 0, 20, ..., 980 ms.
    for (int frame = 0; frame < 50; frame++) {
        const Palette expected = frame * 20 < 500 ? WARM : COLD;
        EXPECT_EQ(palette_of(file(frame), 640, 360), expected) << "frame " << frame;
    }
    EXPECT_FALSE(fs::exists(file(50)));
}

TEST_F(PlasmaRun, DiskRunWithSoundSwitchesThePitch)
{
    const ProcessResult r = run({"--window", "disk", "--length", "1", "--switch-at", "0.5"});
    ASSERT_EQ(r.status, 0) << r.err;
    const std::vector<uint8_t> wav = read_bytes(folder + "/plasma.wav");
    ASSERT_GT(wav.size(), 44u + 44100u * 4 * 9 / 10) << "the WAV file is missing or short";
    // 440 Hz crosses zero 264 times in 0.3 s, 660 Hz 396 times.
    EXPECT_NEAR(zero_crossings(wav, 0.1, 0.4), 264, 4);
    EXPECT_NEAR(zero_crossings(wav, 0.6, 0.9), 396, 4);
    EXPECT_EQ(palette_of(file(0), 640, 360), WARM);
    EXPECT_EQ(palette_of(file(49), 640, 360), COLD);
}

TEST_F(PlasmaRun, BadArgumentsAreRefused)
{
    struct Case {
        std::vector<std::string> arguments;
        const char *message;
    };
    const Case cases[] = {
        {{"--window", "vga"}, "--window is gl, pixel or disk"},
        {{"--window", "disk", "--length", "0"}, "--length wants a number of seconds above 0"},
        {{"--window", "disk", "--length", "1s"}, "--length wants a number of seconds above 0"},
        {{"--switch-at", "-2"}, "--switch-at wants a number of seconds"},
        {{"--colour"}, "usage: plasma"},
        {{"extra"}, "unexpected argument"},
    };
    for (const Case &c : cases) {
        const ProcessResult r = run(c.arguments);
        EXPECT_EQ(r.status, 2) << c.arguments[0];
        EXPECT_NE(r.err.find(c.message), std::string::npos) << r.err;
    }
    EXPECT_TRUE(fs::is_empty(folder));
}

}  // namespace
