// The shader demo rendered to PNG in a temporary folder: every frame written, the music in
// the WAV sample for sample, the timeline's switch of the second shader visible in the
// frames, and the refusal of bad arguments and of a missing music file.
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

const std::string shaderdemo = QX_SHADERDEMO_PATH;
const std::string music = QX_SHADERDEMO_MUSIC;

class ShaderDemoRun : public ::testing::Test {
protected:
    void SetUp() override
    {
        char pattern[] = "/tmp/qx-shaderdemo-XXXXXX";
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
        arguments.insert(arguments.begin(), shaderdemo);
        return run_process(arguments, {{"SDL_VIDEODRIVER", "offscreen"}}, 200, folder);
    }

    std::string frame(int number) const
    {
        char name[64];
        snprintf(name, sizeof name, "/out/shaderdemo-%010d.png", number);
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

TEST_F(ShaderDemoRun, RendersFramesWithItsMusicAndItsTimeline)
{
    const ProcessResult r = run({"--render", "out", "--format", "png", "--length", "3"});
    ASSERT_EQ(r.status, 0) << r.err;
    // Three seconds at 20 ms a frame.
    for (int number = 0; number < 150; number++)
        ASSERT_TRUE(fs::exists(frame(number))) << number;

    int loop_rate = 0, render_rate = 0;
    const std::vector<float> loop = samples_of(music, &loop_rate);
    const std::vector<float> rendered = samples_of(folder + "/out/shaderdemo.wav", &render_rate);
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

TEST_F(ShaderDemoRun, BadArgumentsAndAMissingMusicFileAreRefused)
{
    struct Case {
        std::vector<std::string> arguments;
        int status;
        const char *message;
    };
    const Case cases[] = {
        {{"--format", "gif"}, 2, "--format is png, tga or mp4"},
        {{"--length", "0"}, 2, "--length wants a number of seconds above 0"},
        {{"--colour"}, 2, "usage: shaderdemo"},
        {{"extra"}, 2, "unexpected argument"},
        {{"--render", "out", "--length", "1", "--music", "nowhere.wav"}, 1,
         "couldn't read the sound file 'nowhere.wav'"},
        {{"--render", "out", "--length", "1", "--data", "nowhere"}, 1, "couldn't read the timeline 'nowhere/"},
    };
    for (const Case &c : cases) {
        const ProcessResult r = run(c.arguments);
        EXPECT_EQ(r.status, c.status) << c.arguments[0];
        EXPECT_NE(r.err.find(c.message), std::string::npos) << r.err;
    }
}

}  // namespace
