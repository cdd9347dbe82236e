// The "disk" audio driver: file names, the frame clock, writing only between start and stop,
// the WAV header and samples it leaves, and its failures, in a scratch folder.
#include "audio/disk/wav_driver.h"

#include "host/demo.h"

#include "support/log_capture.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <iterator>
#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace {

// Half of the demo's 20 ms frame at 44100 Hz: the buffer an open at that rate chooses.
const int FRAMES = 441;

// Reads the whole file; a missing file yields an empty vector, which WavFile then reports as not
// RIFF.
std::vector<uint8_t> read_file(const char *path)
{
    std::vector<uint8_t> bytes;
    if (FILE *f = fopen(path, "rb")) {
        int c;
        while ((c = fgetc(f)) != EOF)
            bytes.push_back(uint8_t(c));
        fclose(f);
    }
    return bytes;
}

// True for any entry that stat finds, a directory included.
bool exists(const char *path)
{
    struct stat st;
    return stat(path, &st) == 0;
}

// Little-endian, lowest byte first: bytes 0x44 0xAC 0x00 0x00 give 0xAC44 = 44100. The caller
// keeps at + 3 inside the vector.
uint32_t le32(const std::vector<uint8_t> &b, size_t at)
{
    return uint32_t(b[at]) | uint32_t(b[at + 1]) << 8 | uint32_t(b[at + 2]) << 16 | uint32_t(b[at + 3]) << 24;
}

uint16_t le16(const std::vector<uint8_t> &b, size_t at)
{
    return uint16_t(b[at] | b[at + 1] << 8);
}

// The fields of a RIFF WAVE file that the driver promises; chunks are found by name.
struct WavFile {
    bool riff = false;
    uint32_t riff_size = 0;
    uint16_t format_tag = 0;
    uint16_t channels = 0;
    uint32_t rate = 0;
    uint16_t bits = 0;
    bool has_data = false;
    // The data chunk's 16-bit values in file order, channels interleaved; an odd trailing byte is
    // skipped.
    std::vector<int16_t> samples;

    // Leaves every field at its default when the first 12 bytes are not "RIFF", size, "WAVE";
    // chunks are walked from offset 12.
    explicit WavFile(const std::vector<uint8_t> &b)
    {
        if (b.size() < 12 || memcmp(b.data(), "RIFF", 4) != 0 || memcmp(b.data() + 8, "WAVE", 4) != 0)
            return;
        riff = true;
        riff_size = le32(b, 4);
        for (size_t at = 12; at + 8 <= b.size();) {
            const uint32_t size = le32(b, at + 4);
            const size_t body = at + 8;
            // A chunk claiming more bytes than the file holds ends the walk, so a truncated file
            // leaves has_data false.
            if (body + size > b.size())
                break;
            // In the fmt body the tag sits at offset 0, channels at 2, rate at 4 and bits at 14;
            // byte rate and block align between are not read.
            if (memcmp(b.data() + at, "fmt ", 4) == 0 && size >= 16) {
                format_tag = le16(b, body);
                channels = le16(b, body + 2);
                rate = le32(b, body + 4);
                bits = le16(b, body + 14);
            } else if (memcmp(b.data() + at, "data", 4) == 0) {
                has_data = true;
                for (size_t i = 0; i + 1 < size; i += 2)
                    samples.push_back(int16_t(le16(b, body + i)));
            }
            // Chunks are padded to an even length: a 5-byte chunk at 12 moves the walk to 12 + 8 +
            // 5 + 1 = 26.
            at = body + size + (size & 1);
        }
    }
};

// Runs each test in a fresh folder of its own as the current directory, with a disk driver
// and the demo record's name saved and restored.
class DiskDriverTest : public ::testing::Test {
protected:
    // mkdtemp rewrites the XXXXXX in place, so the template is copied into the writable folder
    // array; the name "intro" makes every open in this suite write intro.wav. The buffer is FRAMES
    // stereo frames of 0.25.
    void SetUp() override
    {
        ASSERT_NE(getcwd(previous, sizeof previous), nullptr);
        strcpy(folder, "/tmp/qx-wav-XXXXXX");
        ASSERT_NE(mkdtemp(folder), nullptr);
        ASSERT_EQ(chdir(folder), 0);
        saved_name = demo_get()->name;
        demo_get()->name = "intro";
        ASSERT_EQ(DiskPanDriver_new(&drv), &drv);
        buffer.assign(size_t(FRAMES) * 2, 0.25f);
    }
    // Closes the driver even when the test already did, so the file is finished before the folder
    // is removed.
    void TearDown() override
    {
        drv.close(&drv);
        demo_get()->name = saved_name;
        ASSERT_EQ(chdir(previous), 0);
        const std::string command = std::string("rm -rf '") + folder + "'";
        ASSERT_EQ(system(command.c_str()), 0);
    }

    DiskPanDriver drv = {};
    std::vector<float> buffer;
    char previous[PATH_MAX] = {};
    char folder[32] = {};
    const char *saved_name = nullptr;
};

// A null or an empty demo name both fall back to default.wav; a bare ".wav" is never made.
TEST_F(DiskDriverTest, TheFileIsNamedAfterTheDemo)
{
    struct Case {
        const char *demo_name;
        const char *file;
    };
    const Case cases[] = {{"intro", "intro.wav"}, {nullptr, "default.wav"}, {"", "default.wav"}};
    for (const Case &c : cases) {
        demo_get()->name = c.demo_name;
        ASSERT_EQ(drv.open(&drv, "default", 44100), 1) << c.file;
        EXPECT_TRUE(exists(c.file)) << c.file;
        EXPECT_EQ(drv.close(&drv), 1);
        EXPECT_EQ(drv.file, nullptr);
        EXPECT_EQ(drv.sound_file, nullptr);
        EXPECT_EQ(drv.opened, 1);  // stays set after close
        EXPECT_TRUE(WavFile(read_file(c.file)).riff) << c.file;
        remove(c.file);
    }
    EXPECT_FALSE(exists(".wav"));
}

// Before any open the buffer size reads 4096; at 22050 Hz half a 20 ms frame is 220.5 frames,
// truncated to 220.
TEST_F(DiskDriverTest, SlotsAndTheRegisteredDriver)
{
    PanDriver *base = &drv;
    EXPECT_EQ(base->frames_per_buffer(base), 4096);
    EXPECT_EQ(base->configure_demo, pan_driver_configure_demo);
    ASSERT_EQ(drv.open(&drv, "ignored", 22050), 1);
    EXPECT_EQ(base->rate(base), 22050);
    EXPECT_EQ(base->frames_per_buffer(base), 220);
    EXPECT_EQ(base->query_first(base), 1);
    EXPECT_EQ(base->query_third(base), 1);
    EXPECT_EQ(drv.close(&drv), 1);

    // Through the front end, with the device name ignored.
    ASSERT_EQ(pan_open("disk", "any-device", 44100), 1);
    EXPECT_EQ(pan_frames_per_buffer(), FRAMES);
    EXPECT_EQ(pan_rate(), 44100);
    pan_start();
    pan_write(buffer.data());
    pan_stop();
    // One buffer of 441 frames at 44100 Hz counts 441 × 1000 / 44100 = 10 ms.
    EXPECT_DOUBLE_EQ(pan_time(), FRAMES * 1000.0 / 44100);
    EXPECT_EQ(pan_close(), 1);
    // Two channels per frame: 441 frames leave 882 samples.
    EXPECT_EQ(WavFile(read_file("intro.wav")).samples.size(), size_t(FRAMES) * 2);
}

// Buffers shorter than a video frame make the disk run draw each frame before the sound of
// its time is computed.
TEST_F(DiskDriverTest, BuffersAreHalfAVideoFrame)
{
    struct Case {
        int rate;
        double frame_period;
        int frames;
    };
    // 1000/60 ms at 44100 Hz is 735 frames per video frame; half is 367.5, truncated to 367. 1000
    // ms would give 22050, capped at 4096; 0.1 ms at 8000 Hz gives 0.4, below one frame.
    const Case cases[] = {
        {44100, 20.0, 441}, {48000, 20.0, 480}, {44100, 1000.0 / 60, 367},
        {44100, 1000.0, 4096},  // at most the classic 4096
        {8000, 0.1, 4096},      // not even one frame: the classic size
    };
    // The demo record is shared by all tests, so its period is put back after the cases.
    Demo *demo = demo_get();
    const double saved = demo->frame_period;
    for (const Case &c : cases) {
        demo->frame_period = c.frame_period;
        ASSERT_EQ(drv.open(&drv, "default", c.rate), 1);
        EXPECT_EQ(drv.frames_per_buffer(&drv), c.frames) << c.rate << " Hz, " << c.frame_period << " ms";
        EXPECT_EQ(drv.close(&drv), 1);
    }
    demo->frame_period = saved;

    // A demo may ask for a size of its own; 0 goes back to the driver's choice.
    drv.setup.buffer_frames = 4096;
    ASSERT_EQ(drv.open(&drv, "default", 44100), 1);
    EXPECT_EQ(drv.frames_per_buffer(&drv), 4096);
    EXPECT_EQ(drv.close(&drv), 1);
    // Zero falls back to the half-frame rule, 441 at 44100 Hz.
    drv.setup.buffer_frames = 0;
    ASSERT_EQ(drv.open(&drv, "default", 44100), 1);
    EXPECT_EQ(drv.frames_per_buffer(&drv), 441);
    EXPECT_EQ(drv.close(&drv), 1);
}

// The clock is frames written since start × 1000 / rate: 3 × 441 = 1323 frames at 44100 Hz give
// exactly 30 ms.
TEST_F(DiskDriverTest, TimeCountsTheFramesWrittenSinceStart)
{
    ASSERT_EQ(drv.open(&drv, "default", 44100), 1);
    EXPECT_EQ(drv.time(&drv), 0.0);
    drv.start(&drv);
    for (int i = 0; i < 3; i++)
        drv.write(&drv, buffer.data());
    EXPECT_DOUBLE_EQ(drv.time(&drv), 3 * FRAMES * 1000.0 / 44100);
    EXPECT_NEAR(drv.time(&drv), 30.0, 1e-9);
    // A new start counts from zero again.
    drv.stop(&drv);
    drv.start(&drv);
    EXPECT_EQ(drv.time(&drv), 0.0);
}

// Only the one write between start and stop counts toward the clock and the file; a start after
// close does not revive the driver, and its clock reads 0.
TEST_F(DiskDriverTest, BuffersOutsideStartAndStopAreDropped)
{
    ASSERT_EQ(drv.open(&drv, "default", 44100), 1);
    drv.write(&drv, buffer.data());  // before start
    EXPECT_EQ(drv.time(&drv), 0.0);
    drv.start(&drv);
    drv.write(&drv, buffer.data());
    drv.stop(&drv);
    drv.write(&drv, buffer.data());  // after stop
    EXPECT_DOUBLE_EQ(drv.time(&drv), FRAMES * 1000.0 / 44100);
    drv.close(&drv);
    drv.start(&drv);
    drv.write(&drv, buffer.data());  // after close
    EXPECT_EQ(drv.time(&drv), 0.0);
    EXPECT_EQ(WavFile(read_file("intro.wav")).samples.size(), size_t(FRAMES) * 2);
}

// riff_size excludes the 8 bytes of the "RIFF" tag and the size field itself, so it equals the
// file size minus 8.
TEST_F(DiskDriverTest, HeaderAnnouncesStereo16BitPcmAtTheOpenRate)
{
    ASSERT_EQ(drv.open(&drv, "default", 22050), 1);
    drv.start(&drv);
    drv.write(&drv, buffer.data());
    drv.write(&drv, buffer.data());
    drv.stop(&drv);
    drv.close(&drv);
    const std::vector<uint8_t> bytes = read_file("intro.wav");
    const WavFile wav(bytes);
    ASSERT_TRUE(wav.riff);
    EXPECT_EQ(wav.riff_size, bytes.size() - 8);
    EXPECT_EQ(wav.format_tag, 1);  // PCM
    EXPECT_EQ(wav.channels, 2);
    EXPECT_EQ(wav.bits, 16);
    EXPECT_EQ(wav.rate, 22050u);
    ASSERT_TRUE(wav.has_data);
    // Two buffers of half a 20 ms frame at 22050 Hz.
    EXPECT_EQ(wav.samples.size(), size_t(2 * 220) * 2);
}

// Only the first 8 of the 882 samples are replaced; the rest stay 0.25. Values beyond ±1 clip to
// 32767 and -32768; ±0.5 may round to either neighbour of 16384.
TEST_F(DiskDriverTest, SamplesAreScaledToFullScaleAndClipped)
{
    const float input[] = {0.5f, -0.5f, 1.0f, -1.0f, 1.5f, -1.5f, 0.0f, 4.0f};
    std::copy(std::begin(input), std::end(input), buffer.begin());
    ASSERT_EQ(drv.open(&drv, "default", 44100), 1);
    drv.start(&drv);
    drv.write(&drv, buffer.data());
    drv.close(&drv);
    const WavFile wav(read_file("intro.wav"));
    ASSERT_GE(wav.samples.size(), 8u);
    EXPECT_TRUE(wav.samples[0] == 16383 || wav.samples[0] == 16384) << wav.samples[0];
    EXPECT_TRUE(wav.samples[1] == -16383 || wav.samples[1] == -16384) << wav.samples[1];
    EXPECT_EQ(wav.samples[2], 32767);
    EXPECT_LE(wav.samples[3], -32767);
    EXPECT_EQ(wav.samples[4], 32767);
    EXPECT_EQ(wav.samples[5], -32768);
    EXPECT_EQ(wav.samples[6], 0);
    EXPECT_EQ(wav.samples[7], 32767);
}

TEST_F(DiskDriverTest, AFileThatCannotBeCreatedFailsTheOpen)
{
    // A directory named intro.wav makes the file impossible to create, so the logged reason is the
    // text for EISDIR.
    ASSERT_EQ(mkdir("intro.wav", 0700), 0);
    LogCapture capture;
    EXPECT_EQ(drv.open(&drv, "default", 44100), 0);
    EXPECT_TRUE(capture.contains("ERROR   ")) << capture.text();
    EXPECT_TRUE(capture.contains("(pan_disk_new) audio: error occured opening 'intro.wav' for writing. (" +
                                 std::string(strerror(EISDIR)) + ")\n"))
        << capture.text();
    EXPECT_EQ(drv.file, nullptr);
    EXPECT_EQ(drv.sound_file, nullptr);
    EXPECT_EQ(drv.opened, 0);
    // After a failed open, start, write and time stay inert at 0, and close still returns 1.
    drv.start(&drv);
    drv.write(&drv, buffer.data());
    EXPECT_EQ(drv.time(&drv), 0.0);
    EXPECT_EQ(drv.close(&drv), 1);
}

TEST_F(DiskDriverTest, ALibraryRefusalClosesTheStream)
{
    LogCapture capture;
    // Rate 0 lets the file be created, but sndfile rejects the format; the driver then releases
    // the file and clears both handles.
    EXPECT_EQ(drv.open(&drv, "default", 0), 0);  // no sample rate: not a valid WAV format
    EXPECT_TRUE(capture.contains("(pan_disk_new) audio: error while opening sndfile 'intro.wav'.\n")) << capture.text();
    EXPECT_EQ(drv.file, nullptr);
    EXPECT_EQ(drv.sound_file, nullptr);
    EXPECT_EQ(drv.opened, 0);
}

// Opening again without a close finishes first.wav with its one buffer. The new open resets the
// clock and is not started, so its write is dropped and second.wav keeps an empty data chunk.
TEST_F(DiskDriverTest, OpeningAgainFinishesTheEarlierFile)
{
    demo_get()->name = "first";
    ASSERT_EQ(drv.open(&drv, "default", 44100), 1);
    drv.start(&drv);
    drv.write(&drv, buffer.data());
    demo_get()->name = "second";
    ASSERT_EQ(drv.open(&drv, "default", 44100), 1);
    EXPECT_EQ(drv.time(&drv), 0.0);
    drv.write(&drv, buffer.data());  // not started since the new open
    drv.close(&drv);
    EXPECT_EQ(WavFile(read_file("first.wav")).samples.size(), size_t(FRAMES) * 2);
    const WavFile second(read_file("second.wav"));
    EXPECT_TRUE(second.has_data);
    EXPECT_TRUE(second.samples.empty());
}

}  // namespace
