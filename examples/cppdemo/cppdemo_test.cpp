// The C++ demo rendered to PNG in a temporary folder: every frame written, the music in
// the WAV sample for sample, the timeline's switch of the second shader visible in the
// frames, a muted chain and soundtrack that come back, and the refusal of bad arguments and
// of a missing music file.
#include "core/stdio_stream.h"
#include "image/image_load_png.h"

#include "support/process.h"

#include <gtest/gtest.h>
#include <sndfile.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

namespace {

namespace fs = std::filesystem;

const std::string cppdemo = QX_CPPDEMO_PATH;
const std::string music = QX_CPPDEMO_MUSIC;

class CppDemoRun : public ::testing::Test {
protected:
    void SetUp() override
    {
        char pattern[] = "/tmp/qx-cppdemo-XXXXXX";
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
        arguments.insert(arguments.begin(), cppdemo);
        return run_process(arguments, {{"SDL_VIDEODRIVER", "offscreen"}}, 200, folder);
    }

    std::string frame(int number) const
    {
        char name[64];
        snprintf(name, sizeof name, "/out/cppdemo-%010d.png", number);
        return folder + name;
    }

    std::string folder;
};

std::vector<float> samples_of(const std::string &path, int *rate)
{
    SF_INFO info = {};
    SNDFILE *file = sf_open(path.c_str(), SFM_READ, &info);
    if (!file)
        return {};
    std::vector<float> samples(size_t(info.frames) * size_t(info.channels));
    sf_readf_float(file, samples.data(), info.frames);
    sf_close(file);
    *rate = info.samplerate;
    return samples;
}

// How much neighbouring rows differ in the middle of a frame: the scan lines of the second
// shader make them differ a lot; -1 when the frame can't be read.
double row_contrast(const std::string &path)
{
    FileStream *stream = stdio_open(nullptr, path.c_str(), "rb");
    if (!stream)
        return -1;
    PixelImage *image = image_load_png(nullptr, stream);
    stream->close(stream);
    object_retire(stream);
    if (!image)
        return -1;
    double sum = 0;
    int count = 0;
    for (int y = image->height / 3; y < 2 * image->height / 3; y++) {
        for (int x = image->width / 4; x < image->width / 3; x++) {
            const uint32_t a = image->pixels[y * image->stride + x], b = image->pixels[(y + 1) * image->stride + x];
            for (int shift : {0, 8, 16})
                sum += std::abs(int(a >> shift & 0xFF) - int(b >> shift & 0xFF));
            count += 3;
        }
    }
    pixel_image_free(image);
    object_retire(image);
    return sum / count;
}

// The pixels of a PNG frame, row 0 at the top; empty when it can't be read.
std::vector<uint32_t> pixels_of(const std::string &path, int *width)
{
    FileStream *stream = stdio_open(nullptr, path.c_str(), "rb");
    if (!stream)
        return {};
    PixelImage *image = image_load_png(nullptr, stream);
    stream->close(stream);
    object_retire(stream);
    if (!image)
        return {};
    std::vector<uint32_t> pixels;
    for (int y = 0; y < image->height; y++)
        pixels.insert(pixels.end(), image->pixels + y * image->stride, image->pixels + y * image->stride + image->width);
    *width = image->width;
    pixel_image_free(image);
    object_retire(image);
    return pixels;
}

void write_text(const std::string &path, const std::string &text)
{
    FILE *file = fopen(path.c_str(), "w");
    ASSERT_NE(file, nullptr) << path;
    fputs(text.c_str(), file);
    fclose(file);
}

// A demo of one's own in the kit's shape: a first shader whose red follows the time, a second
// that passes on what the first drew, and a timeline that mutes the chain and the music for
// a while. Both come back: the frames after the chain's unmute follow the time again, the
// music is silent while muted and the loop again, sample for sample, after its unmute.
TEST_F(CppDemoRun, AMutedChainAndAMutedSoundtrackComeBackWhenUnmuted)
{
    const std::string data = folder + "/data";
    ASSERT_TRUE(fs::create_directory(data));
    write_text(data + "/tunnel.frag", "uniform float time;\nvoid main()\n{\n"
                                      "    gl_FragColor = vec4(fract(time), 0.0, 0.0, 1.0);\n}\n");
    write_text(data + "/glow.frag", "uniform sampler2D previous;\nuniform vec2 resolution;\nvoid main()\n{\n"
                                    "    gl_FragColor = texture2D(previous, gl_FragCoord.xy / resolution);\n}\n");
    write_text(data + "/cppdemo.timeline", "1    /effect/0 set-mode integer:1\n1.2  /effect/0 set-mode integer:0\n"
                                              "0.5  /effect/3 set-mode integer:1\n0.8  /effect/3 set-mode integer:0\n");
    const ProcessResult r = run({"--render", "out", "--length", "2", "--data", data});
    ASSERT_EQ(r.status, 0) << r.err;

    // The chain applies its unmute at frame 60 (1.2 s) and draws again from the next one.
    for (int number : {10, 40, 61, 62, 75, 90, 99}) {
        int width = 0;
        const std::vector<uint32_t> pixels = pixels_of(frame(number), &width);
        ASSERT_FALSE(pixels.empty()) << number;
        const double seconds = number * 0.02;
        const int red = int(pixels[size_t(180) * size_t(width) + 320] >> 16 & 0xFF);
        EXPECT_NEAR(red, (seconds - std::floor(seconds)) * 255.0, 2.0) << "frame " << number;
    }

    // Buffers of 20 ms: each message takes effect from the buffer after the one it falls in.
    int loop_rate = 0, render_rate = 0;
    const std::vector<float> loop = samples_of(music, &loop_rate);
    const std::vector<float> rendered = samples_of(folder + "/out/cppdemo.wav", &render_rate);
    ASSERT_EQ(render_rate, 44100);
    ASSERT_GE(rendered.size(), size_t(2 * 44100 * 2));
    ASSERT_GE(loop.size(), rendered.size());
    const auto at = [](double seconds) { return size_t(std::llround(seconds * 44100)) * 2; };
    for (size_t i = 0; i < at(0.5); i++)
        ASSERT_NEAR(rendered[i], loop[i], 1.0 / 32768 + 1e-6) << "sample " << i / 2;
    for (size_t i = at(0.52); i < at(0.8); i++)
        ASSERT_EQ(rendered[i], 0.0f) << "sample " << i / 2 << " while muted";
    for (size_t i = at(0.82); i < at(2.0); i++)
        ASSERT_NEAR(rendered[i], loop[i], 1.0 / 32768 + 1e-6) << "sample " << i / 2 << " after the unmute";
}

TEST_F(CppDemoRun, RendersFramesWithItsMusicAndItsTimeline)
{
    const ProcessResult r = run({"--render", "out", "--format", "png", "--length", "3"});
    ASSERT_EQ(r.status, 0) << r.err;
    // Three seconds at 20 ms a frame.
    for (int number = 0; number < 150; number++)
        ASSERT_TRUE(fs::exists(frame(number))) << number;

    int loop_rate = 0, render_rate = 0;
    const std::vector<float> loop = samples_of(music, &loop_rate);
    const std::vector<float> rendered = samples_of(folder + "/out/cppdemo.wav", &render_rate);
    ASSERT_EQ(render_rate, loop_rate);
    ASSERT_GE(rendered.size(), size_t(3 * 44100 * 2));
    ASSERT_GE(loop.size(), rendered.size());
    double loudest = 0;
    for (size_t i = 0; i < size_t(3 * 44100 * 2); i++) {
        ASSERT_NEAR(rendered[i], loop[i], 1.0 / 32768 + 1e-6) << "sample " << i / 2;
        loudest = std::max(loudest, double(std::fabs(rendered[i])));
    }
    EXPECT_GT(loudest, 0.3);

    // The timeline switches the scan lines off from 2 s to 4 s.
    const double before = row_contrast(frame(75)), during = row_contrast(frame(125));
    ASSERT_GE(before, 0);
    ASSERT_GE(during, 0);
    EXPECT_GT(before, 3 * during) << before << " " << during;
}

TEST_F(CppDemoRun, BadArgumentsAndAMissingMusicFileAreRefused)
{
    struct Case {
        std::vector<std::string> arguments;
        int status;
        const char *message;
    };
    const Case cases[] = {
        {{"--format", "gif"}, 2, "--format is png, tga or mp4"},
        {{"--length", "0"}, 2, "--length wants a number of seconds above 0"},
        {{"--colour"}, 2, "usage: cppdemo"},
        {{"extra"}, 2, "unexpected argument"},
        {{"--render", "out", "--length", "1", "--music", "nowhere.wav"}, 1,
         "couldn't read the sound file 'nowhere.wav'"},
        {{"--render", "out", "--length", "1", "--data", "nowhere"}, 1, "nowhere/cppdemo.timeline: error: couldn't read the timeline"},
    };
    for (const Case &c : cases) {
        const ProcessResult r = run(c.arguments);
        EXPECT_EQ(r.status, c.status) << c.arguments[0];
        EXPECT_NE(r.err.find(c.message), std::string::npos) << r.err;
    }
}

}  // namespace
