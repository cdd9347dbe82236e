// Folder demos through the program (qx5151 --demo, --new-demo), as a demo-maker uses them:
// track values read back from rendered frames against their interpolation, named addresses
// and set-mode on/off, the song's click at its own sample, the starter folder rendered, and
// the faults of a folder reported in the editors' form, FILE:LINE: error: ...
#include "image/image_save.h"
#include "support/loopback_udp.h"
#include "support/program_run.h"

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <fstream>
#include <string>
#include <vector>

namespace {

void write_file(const std::string &path, const std::string &text)
{
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out << text;
}

// A 16-bit stereo WAV at 44100 Hz of frames frames, silent but for a click (ten frames at
// 20000) starting at frame click.
void write_click_song(const std::string &path, uint32_t frames, uint32_t click)
{
    std::vector<int16_t> samples(size_t(frames) * 2, 0);
    for (uint32_t f = click; f < click + 10 && f < frames; f++)
        samples[2 * f] = samples[2 * f + 1] = 20000;
    ASSERT_TRUE(write_wav(path, samples));
}

// The line of text that starts with start, or "" (a diagnostic starts its line).
bool has_line_starting(const std::string &text, const std::string &start)
{
    return text.compare(0, start.size(), start) == 0 || text.find("\n" + start) != std::string::npos;
}

// Four tracks, one for each way of travelling, from 0.2 s to 1.2 s; a second pass that the
// timeline switches off and on by its name, which paints the right half's green.
const char *const PROBE = "#version 120\n"
                          "uniform float stepped, linear_t, smooth_t, ramp_t;\n"
                          "void main()\n{\n"
                          "    gl_FragColor = gl_FragCoord.x < 32.0 ? vec4(stepped, linear_t, smooth_t, 1.0)\n"
                          "                                         : vec4(ramp_t, 0.0, 0.0, 1.0);\n}\n";
const char *const COVER = "#version 120\nuniform sampler2D previous;\nuniform vec2 resolution;\n"
                          "void main()\n{\n    vec4 c = texture2D(previous, gl_FragCoord.xy / resolution);\n"
                          "    if (gl_FragCoord.x >= 32.0)\n        c.g = 0.5;\n    gl_FragColor = c;\n}\n";
const char *const TRACKS = "# each way of travelling, 0.2 s to 1.2 s\n"
                           "0.2 stepped 0.25 step\n1.2 stepped 0.75\n"
                           "0.2 linear_t 0 linear\n1.2 linear_t 1\n"
                           "0.2 smooth_t 0 smooth\n1.2 smooth_t 1\n"
                           "0.2 ramp_t 0 ramp\n1.2 ramp_t 1\n"
                           "0.5 /effect/cover set-mode off\n1.01 /effect/cover set-mode on\n";

TEST(FolderDemoRender, TrackValuesInTheFramesFollowTheirInterpolationAndNamedPassesSwitch)
{
    Scratch scratch;
    ASSERT_FALSE(scratch.path().empty());
    const std::string demo = scratch / "probe";
    ASSERT_EQ(mkdir(demo.c_str(), 0755), 0);
    write_file(demo + "/demo.toml", "name = \"probe\"\nsize = \"64x32\"\nfps = 25\nlength = 1.6\n"
                                    "timeline = \"tracks.timeline\"\n"
                                    "[[pass]]\nshader = \"probe.frag\"\n[[pass]]\nname = \"cover\"\nshader = \"b.frag\"\n");
    write_file(demo + "/probe.frag", PROBE);
    write_file(demo + "/b.frag", COVER);
    write_file(demo + "/tracks.timeline", TRACKS);
    const ProcessResult r =
        run_process({program, "--demo", demo, "--render", scratch / "out"}, offscreen, 120);
    ASSERT_EQ(r.status, 0) << r.err;
    const std::vector<std::string> frames = files_in(scratch / "out", ".png");
    ASSERT_EQ(frames.size(), 41u) << "1.6 s at 25 frames a second, both ends";
    for (size_t i = 0; i < frames.size(); i++) {
        SCOPED_TRACE(frames[i]);
        ASSERT_EQ(frames[i], "probe-" + std::string(10 - std::to_string(i).size(), '0') + std::to_string(i) + ".png");
        Picture picture;
        ASSERT_TRUE(read_png(scratch / "out/" + frames[i], &picture));
        ASSERT_EQ(picture.width, 64);
        const double t = i * 0.04;
        const double x = std::min(1.0, std::max(0.0, (t - 0.2) / 1.0));
        const uint32_t left = picture.at(8, 16), right = picture.at(56, 16);
        EXPECT_NEAR(red(left), 255 * (t < 1.2 - 1e-9 ? 0.25 : 0.75), 1) << "step at " << t;
        EXPECT_NEAR(green(left), 255 * x, 1) << "linear at " << t;
        EXPECT_NEAR(blue(left), 255 * x * x * (3 - 2 * x), 1) << "smooth at " << t;
        EXPECT_NEAR(red(right), 255 * x * x, 1) << "ramp at " << t;
        const bool cover_on = t < 0.5 || t > 1.01;
        EXPECT_NEAR(green(right), cover_on ? 128 : 0, 1) << "the pass 'cover' at " << t;
    }
}

TEST(FolderDemoRender, TheSongsClickLandsAtItsSampleAndTheDemoLastsAsLongAsTheSong)
{
    Scratch scratch;
    ASSERT_FALSE(scratch.path().empty());
    // No manifest: the passes, the song and the timeline are found by their names.
    const std::string demo = scratch / "beat";
    ASSERT_EQ(mkdir(demo.c_str(), 0755), 0);
    write_file(demo + "/a.frag", "void main() { gl_FragColor = vec4(1.0, 0.0, 0.0, 1.0); }\n");
    write_click_song(demo + "/song.wav", 44100 + 22050, 30000);
    const ProcessResult r = run_process(
        {program, "--demo", demo, "--render", scratch / "out", "--size", "32x16", "--fps", "20"}, offscreen, 120);
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(files_in(scratch / "out", ".png").size(), 31u) << "1.5 s at 20 frames a second, both ends";
    const std::vector<int16_t> samples = wav_samples(scratch / "out/beat.wav");
    ASSERT_GE(samples.size(), size_t(2 * 66150));
    const auto first = std::find_if(samples.begin(), samples.end(), [](int16_t s) { return s != 0; });
    ASSERT_NE(first, samples.end());
    EXPECT_EQ((first - samples.begin()) / 2, 30000) << "the click's frame";
    EXPECT_NEAR(samples[size_t(2 * 30000)], 20000, 2);
}

TEST(FolderDemoRender, TheStarterFolderRendersAndIsNeverWrittenOverAnother)
{
    Scratch scratch;
    ASSERT_FALSE(scratch.path().empty());
    const std::string demo = scratch / "first/demo";
    ProcessResult made = run_process({program, "--new-demo", demo}, {}, 60);
    ASSERT_EQ(made.status, 0) << made.err;
    EXPECT_TRUE(contains(made.out, "qx5151 --demo " + demo)) << made.out;
    for (const char *file : {"demo.toml", "scene.frag", "post.frag", "demo.timeline", "song.wav"})
        EXPECT_FALSE(files_in(demo, file).empty() && !contains(file, ".")) << file;

    const ProcessResult r = run_process(
        {program, "--demo", demo, "--render", scratch / "out", "--size", "96x54", "--fps", "5"}, offscreen, 300);
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.err.find("error"), std::string::npos) << r.err;
    const std::vector<std::string> frames = files_in(scratch / "out", ".png");
    EXPECT_EQ(frames.size(), 81u) << "the song's 16 s at 5 frames a second";
    // Sound goes to the file in whole buffers: the song's 16 s, and the rest of the last one.
    const size_t sound = wav_samples(scratch / "out/demo.wav").size();
    EXPECT_GE(sound, size_t(2 * 44100 * 16));
    EXPECT_LT(sound, size_t(2 * (44100 * 16 + 4096)));
    // The scene pass draws, and the timeline's tracks move it: frames differ.
    Picture at2, at6;
    ASSERT_TRUE(read_png(scratch / "out/demo-0000000010.png", &at2));
    ASSERT_TRUE(read_png(scratch / "out/demo-0000000030.png", &at6));
    EXPECT_NE(at2.pixels, at6.pixels);
    EXPECT_NE(at2.at(48, 27), 0u);

    // A second --new-demo finds the folder taken, and leaves it as it was.
    write_file(demo + "/scene.frag", "// mine\n");
    made = run_process({program, "--new-demo", demo}, {}, 60);
    EXPECT_EQ(made.status, 1);
    EXPECT_TRUE(contains(made.err, "is not empty")) << made.err;
    std::ifstream mine(demo + "/scene.frag");
    std::string text((std::istreambuf_iterator<char>(mine)), std::istreambuf_iterator<char>());
    EXPECT_EQ(text, "// mine\n");
}

// Buffers: a keeps growing from its own last frame, b takes a as drawn in the same frame and
// its own last frame; an image is a channel. Two renders give the same frames.
TEST(FolderDemoRender, BuffersCarryPicturesAcrossFramesAndImagesAreChannels)
{
    Scratch scratch;
    ASSERT_FALSE(scratch.path().empty());
    const std::string demo = scratch / "buffers";
    ASSERT_EQ(mkdir(demo.c_str(), 0755), 0);
    write_file(demo + "/demo.toml",
               "size = \"64x32\"\nfps = 25\nlength = 0.4\n"
               "[buffers.b]\nformat = \"8bit\"\nsize = \"32x16\"\n"
               "[[pass]]\nshader = \"a.frag\"\noutput = \"a\"\nchannels = [\"a\"]\n"
               "[[pass]]\nshader = \"b.frag\"\noutput = \"b\"\nchannels = [\"a\", \"b\"]\n"
               "[[pass]]\nshader = \"show.frag\"\nchannels = [\"b\", \"tint.png\"]\n");
    write_file(demo + "/a.frag", "void mainImage(out vec4 c, in vec2 p)\n{\n"
                                 "    c = vec4(texture(iChannel0, p / iResolution.xy).r + 0.01, 0.0, 0.0, 1.0);\n}\n");
    write_file(demo + "/b.frag", "void mainImage(out vec4 c, in vec2 p)\n{\n    vec2 uv = p / iResolution.xy;\n"
                                 "    c = vec4(texture(iChannel0, uv).r, texture(iChannel1, uv).r, 0.0, 1.0);\n}\n");
    // Our own convention: the image by a uniform of its name, the buffer as iChannel0 is not
    // ours, so by its name too.
    write_file(demo + "/show.frag", "#version 120\nuniform sampler2D b;\nuniform sampler2D tint;\n"
                                    "uniform vec2 resolution;\nvoid main()\n{\n"
                                    "    vec2 uv = gl_FragCoord.xy / resolution;\n"
                                    "    gl_FragColor = vec4(texture2D(b, uv).rg, texture2D(tint, uv).b, 1.0);\n}\n");
    PixelImage tint = {};
    pixel_image_init(&tint);
    ASSERT_TRUE(pixel_image_alloc(&tint, 8, 8, 8));
    for (int i = 0; i < 64; i++)
        tint.pixels[i] = 0xFF0000C8u;  // blue 200
    FILE *png = fopen((demo + "/tint.png").c_str(), "wb");
    ASSERT_NE(png, nullptr);
    ASSERT_EQ(image_save_png(&tint, png), 0);
    fclose(png);
    pixel_image_free(&tint);
    object_retire(&tint);

    for (const char *out : {"one", "two"}) {
        const ProcessResult r = run_process({program, "--demo", demo, "--render", scratch / out}, offscreen, 120);
        ASSERT_EQ(r.status, 0) << r.err;
    }
    const std::vector<std::string> frames = files_in(scratch / "one", ".png");
    ASSERT_EQ(frames.size(), 11u);
    for (size_t i = 0; i < frames.size(); i++) {
        SCOPED_TRACE(frames[i]);
        Picture first, second;
        ASSERT_TRUE(read_png(scratch / "one/" + frames[i], &first));
        ASSERT_TRUE(read_png(scratch / "two/" + frames[i], &second));
        EXPECT_EQ(first.pixels, second.pixels) << "two renders differ";
        const uint32_t pixel = first.at(32, 16);
        EXPECT_NEAR(red(pixel), 2.55 * (i + 1), 1) << "a, as drawn in this frame";
        EXPECT_NEAR(green(pixel), 2.55 * i, 1) << "b's own last frame";
        EXPECT_EQ(blue(pixel), 200) << "the image";
    }
}

// The music as a channel: half a second of a 1 kHz tone at -40 dB (below the spectrum's top,
// -30 dB, where louder bins all read 1), then silence with a click. The spectrum row peaks at
// the tone's bin (1000 Hz * 2048 / 44100 Hz: 46) in every frame that hears only the tone,
// Bonzomatic's texFFT holds its amplitude there, and the waveform row shows the click in the
// one frame whose last 512 samples hold it.
TEST(FolderDemoRender, TheMusicsSpectrumAndWaveformFollowTheSong)
{
    Scratch scratch;
    ASSERT_FALSE(scratch.path().empty());
    const std::string demo = scratch / "music";
    ASSERT_EQ(mkdir(demo.c_str(), 0755), 0);
    std::vector<int16_t> song(size_t(44100) * 2, 0);
    for (size_t f = 0; f < 22050; f++)
        song[2 * f] = song[2 * f + 1] = int16_t(std::lround(327.68 * sin(2 * M_PI * 1000.0 * double(f) / 44100)));
    song[2 * 31500] = song[2 * 31500 + 1] = 29491;  // 0.9
    ASSERT_TRUE(write_wav(demo + "/song.wav", song));
    write_file(demo + "/demo.toml", "size = \"512x16\"\nfps = 25\n[[pass]]\nshader = \"show.frag\"\n"
                                    "channels = [\"music\"]\n");
    write_file(demo + "/show.frag", "uniform sampler1D texFFT;\n"
                                    "void mainImage(out vec4 c, in vec2 p)\n{\n"
                                    "    float x = (floor(p.x) + 0.5) / 512.0;\n"
                                    "    c = vec4(texture(iChannel0, vec2(x, 0.25)).x, texture(iChannel0, vec2(x, 0.75)).x,\n"
                                    "             50.0 * texture(texFFT, 46.5 / 1024.0).x, 1.0);\n}\n");
    const ProcessResult r = run_process({program, "--demo", demo, "--render", scratch / "out", "--no-sound"},
                                        offscreen, 120);
    ASSERT_EQ(r.status, 0) << r.err;
    const std::vector<std::string> frames = files_in(scratch / "out", ".png");
    ASSERT_GE(frames.size(), 25u);
    int tone_frames = 0, click_frames = 0;
    for (size_t i = 0; i < frames.size(); i++) {
        SCOPED_TRACE(frames[i]);
        Picture picture;
        ASSERT_TRUE(read_png(scratch / "out/" + frames[i], &picture));
        const int t = int(i) * 40;
        int peak = 0, loudest = -1, moved = 0, moved_at = -1;
        for (int x = 0; x < 512; x++) {
            const uint32_t pixel = picture.at(x, 8);
            if (red(pixel) > loudest) {
                loudest = red(pixel);
                peak = x;
            }
            if (std::abs(green(pixel) - 128) > 2) {
                moved++;
                moved_at = x;
            }
        }
        if (t >= 80 && t <= 480) {
            tone_frames++;
            EXPECT_EQ(peak, 46) << "the tone's bin at " << t << " ms";
            EXPECT_NEAR(loudest, 219, 4) << "-40 dB";
            EXPECT_GT(blue(picture.at(0, 8)), 100) << "texFFT at the tone's bin: about 0.01";
        }
        if (t >= 560) {
            EXPECT_LT(blue(picture.at(0, 8)), 10) << "texFFT in silence";
            const bool holds_click = t == 720;  // its last 512 samples: 31240 .. 31751
            EXPECT_EQ(moved, holds_click ? 1 : 0) << "the waveform at " << t << " ms";
            if (holds_click) {
                click_frames++;
                EXPECT_EQ(moved_at, 31500 - 31240);
                EXPECT_NEAR(green(picture.at(moved_at, 8)), 242, 2);
            }
        }
    }
    EXPECT_EQ(tone_frames, 11);
    EXPECT_EQ(click_frames, 1);
}

// The shader example is a folder demo: rendered from the source tree, its glow (vignette and
// scan lines) leaves at 2 s as its timeline says, and its music plays.
TEST(FolderDemoRender, TheShaderExampleRendersFromItsFolder)
{
    Scratch scratch;
    ASSERT_FALSE(scratch.path().empty());
    const ProcessResult r = run_process({program, "--demo", source_root + "/examples/shaderdemo", "--render",
                                         scratch / "out", "--length", "2.5", "--size", "160x90", "--fps", "25"},
                                        offscreen, 120);
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(files_in(scratch / "out", ".png").size(), 64u) << "frames 0 .. 63, the last at 2.52 s";
    // The vignette darkens the corners while the glow is on.
    Picture on, off;
    ASSERT_TRUE(read_png(scratch / "out/shaderdemo-0000000049.png", &on));
    ASSERT_TRUE(read_png(scratch / "out/shaderdemo-0000000051.png", &off));
    const auto corner = [](const Picture &p) { return red(p.at(2, 2)) + green(p.at(2, 2)) + blue(p.at(2, 2)); };
    EXPECT_LT(corner(on) + 30, corner(off));
    const std::vector<int16_t> sound = wav_samples(scratch / "out/shaderdemo.wav");
    EXPECT_TRUE(std::any_of(sound.begin(), sound.end(), [](int16_t s) { return std::abs(int(s)) > 1000; }));
}

// Each fault of a folder: status 1, the fault as FILE:LINE: error: at the start of a line, and
// no render left behind.
TEST(FolderDemoRender, FaultsAreReportedInTheEditorsFormAndNothingIsRendered)
{
    struct Case {
        const char *what;
        std::vector<std::pair<std::string, std::string>> files;
        std::string diagnostic;  // after the folder's path and '/'
    };
    const std::string good = "void main() { gl_FragColor = vec4(1.0); }\n";
    const Case cases[] = {
        {"a shader that doesn't compile", {{"a.frag", "#version 120\nvoid main()\n{\n    gl_FragColor = vec4(1.0)\n}\n"}},
         "a.frag:5: error: "},
        {"a wrong setting", {{"a.frag", good}, {"demo.toml", "name = \"x\"\nfps = \"fast\"\n"}},
         "demo.toml:2: error: 'fps' is a whole number"},
        {"a manifest that is no TOML", {{"a.frag", good}, {"demo.toml", "[[pass\n"}}, "demo.toml:1: error: "},
        {"a file outside the folder", {{"a.frag", good}, {"demo.toml", "[[pass]]\nshader = \"../a.frag\"\n"}},
         "demo.toml:2: error: '../a.frag' lies outside the demo's folder"},
        {"a missing shader", {{"demo.toml", "\n[[pass]]\nshader = \"gone.frag\"\n"}},
         "demo.toml:3: error: 'gone.frag' is not a file of the demo's folder"},
        {"a wrong track key", {{"a.frag", good}, {"demo.timeline", "0 speed 1\n1 speed fast\n"}},
         "demo.timeline:2: error: 'fast' is not a number"},
        {"a message to no pass", {{"a.frag", good}, {"demo.timeline", "1 /effect/b set-mode off\n"}},
         "demo.timeline:1: error: /effect/b: nothing answers at 'b'"},
        {"no pass at all", {{"notes.txt", "hello\n"}}, "error: the demo has no passes"},
        {"a channel that is nothing",
         {{"a.frag", good}, {"demo.toml", "[[pass]]\nshader = \"a.frag\"\nchannels = [\"previous\",\n  \"nothing\"]\n"}},
         "demo.toml:4: error: the channel 'nothing' is no buffer"},
        {"a missing image", {{"a.frag", good}, {"demo.toml", "[[pass]]\nshader = \"a.frag\"\nchannels = [\"gone.png\"]\n"}},
         "demo.toml:3: error: 'gone.png' is not a file of the demo's folder"},
        {"music without a song", {{"a.frag", good}, {"demo.toml", "[[pass]]\nshader = \"a.frag\"\nchannels = [\"music\"]\n"}},
         "demo.toml: error: the pass 'a' reads the channel \"music\", and the demo has no song"},
        {"an image that is no PNG", {{"a.frag", good}, {"bad.png", "not a picture"},
                                    {"demo.toml", "[[pass]]\nshader = \"a.frag\"\nchannels = [\"bad.png\"]\n"}},
         "bad.png: error: the image is no PNG that can be read"},
        {"a controller out of range", {{"a.frag", good}, {"demo.toml", "[midi]\nspeed = 200\n"}},
         "demo.toml:2: error: 'speed' takes a controller number from 0 to 127"},
        {"a controller for a name no track can have", {{"a.frag", good}, {"demo.toml", "[midi]\ntime = 1\n"}},
         "demo.toml:2: error: 'time' is a uniform every shader is given already"},
        {"a MIDI channel out of range",
         {{"a.frag", good}, {"demo.toml", "[midi]\nspeed = { controller = 1, channel = 17 }\n"}},
         "demo.toml:2: error: a MIDI channel is a whole number from 1 to 16"},
        {"a MIDI control without its controller", {{"a.frag", good}, {"demo.toml", "[midi]\nspeed = { max = 4.0 }\n"}},
         "demo.toml:2: error: the track 'speed' needs its controller"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        Scratch scratch;
        ASSERT_FALSE(scratch.path().empty());
        const std::string demo = scratch / "d";
        ASSERT_EQ(mkdir(demo.c_str(), 0755), 0);
        for (const auto &file : c.files)
            write_file(demo + "/" + file.first, file.second);
        const ProcessResult r =
            run_process({program, "--demo", demo, "--render", scratch / "out", "--size", "32x16"}, offscreen, 60);
        EXPECT_EQ(r.status, 1) << r.err;
        const std::string expected = c.diagnostic.compare(0, 6, "error:") == 0 ? demo + ": " + c.diagnostic
                                                                                 : demo + "/" + c.diagnostic;
        EXPECT_TRUE(has_line_starting(r.err, expected)) << r.err;
        EXPECT_TRUE(files_in(scratch / "out", ".png").empty());
    }
}

// The options of control from outside, checked before anything plays: a port that is none
// or an address that is no IPv4 one (2, as a wrong option), a port another program holds (1),
// a recording with nothing to record (2).
TEST(FolderDemoRemote, OptionsAreCheckedAndATakenPortSaidBeforeTheDemoPlays)
{
    Scratch scratch;
    ASSERT_FALSE(scratch.path().empty());
    const std::string demo = scratch / "d";
    ASSERT_EQ(mkdir(demo.c_str(), 0755), 0);
    write_file(demo + "/a.frag", "void main() { gl_FragColor = vec4(1.0); }\n");
    const LoopbackUdpPort taken;
    ASSERT_GT(taken.port(), 0);
    const std::string port = std::to_string(taken.port());

    struct Case {
        std::vector<std::string> options;
        int status;
        std::string error;
    };
    const Case cases[] = {
        {{"--osc", "70000"}, 2, "qx5151: --osc: '70000' is not a UDP port (1 to 65535)"},
        {{"--osc", "nine"}, 2, "qx5151: --osc: 'nine' is not a UDP port"},
        {{"--osc", "example.org:9000"}, 2, "qx5151: --osc: 'example.org' is not an IPv4 address"},
        {{"--osc", "localhost:" + port}, 1, "qx5151: --osc: can't listen on 127.0.0.1:" + port + ": Address already in use"},
        {{"--record-tracks"}, 2, "qx5151: --record-tracks records what OSC (--osc PORT) or MIDI controllers"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.options.front());
        std::vector<std::string> argv = {program, "--demo", demo, "--no-sound"};
        argv.insert(argv.end(), c.options.begin(), c.options.end());
        const ProcessResult r = run_process(argv, offscreen, 60);
        EXPECT_EQ(r.status, c.status) << r.err;
        EXPECT_TRUE(has_line_starting(r.err, c.error)) << r.err;
        EXPECT_FALSE(contains(r.err, "frames drawn")) << "the demo played";
    }
}

}  // namespace
