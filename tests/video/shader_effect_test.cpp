// The shader effect in a real OpenGL context: its uniforms, compile errors reported by file
// and line while the last good shader keeps drawing, chains with pixel effects and other
// shaders, and a reload by saving the file during a live run.
#include "video/shader/shader_effect.h"

#include "host/run/main_loop.h"
#include "host/sync_tracks.h"
#include "video/shader/shader_sources.h"
#include "host/render_result.h"
#include "video/disk/disk_driver.h"
#include "video/picture_area.h"
#include "video/adapters/offscreen/offscreen_adapter.h"
#include "video/adapters/opengl/opengl_chain.h"

#include "support/image_files.h"
#include "support/log_capture.h"
#include "support/offscreen_gl.h"
#include "support/test_effects.h"

#include <unistd.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <fstream>
#include <string>
#include <vector>

namespace {

// Truncates and writes in binary mode so the file holds exactly the bytes of text, embedded zero
// bytes included, which the binary-source case relies on; a file that fails to open is written to
// silently, as the failed stream ignores the output.
void write_file(const std::string &path, const std::string &text)
{
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out << text;
}

// Opaque single-colour shaders; tests compare against 0xFF0000 and 0x00FF00, so a switch from one
// to the other shows which program is drawing.
const char *const RED = "#version 120\nvoid main()\n{\n    gl_FragColor = vec4(1.0, 0.0, 0.0, 1.0);\n}\n";
const char *const GREEN = "#version 120\nvoid main()\n{\n    gl_FragColor = vec4(0.0, 1.0, 0.0, 1.0);\n}\n";
// Red and green rise from 0 at the picture's left and bottom edges to 1 at the others.
const char *const GRADIENT = "#version 120\nuniform vec2 resolution;\nvoid main()\n{\n"
                             "    gl_FragColor = vec4(gl_FragCoord.xy / resolution, 0.0, 1.0);\n}\n";
// What the links before drew, read the way the README shows.
const char *const PASS_THROUGH = "uniform sampler2D previous;\nuniform vec2 resolution;\nvoid main()\n{\n"
                                 "    gl_FragColor = texture2D(previous, gl_FragCoord.xy / resolution);\n}\n";

// The gradient's value at pixel index i of a side of n pixels.
int gradient_at(int i, int n)
{
    // gl_FragCoord sits at pixel centres, so pixel i reads (i + 0.5) / n; scaled to 255 and
    // rounded, i = 0 of 800 gives 0, i = 399 gives 127.34 → 127, and i = 799 gives 254.84 → 255.
    return int(std::lround((i + 0.5) / n * 255.0));
}

// Gives each owner a fresh directory under /tmp and deletes it with everything in it on
// destruction; path stays empty if the directory can't be made, which the fixture asserts against.
class TemporaryFolder {
public:
    TemporaryFolder()
    {
        // mkdtemp rewrites the XXXXXX in place, so the pattern has to be a writable array, not a
        // string literal.
        char pattern[] = "/tmp/qx-shader-XXXXXX";
        if (mkdtemp(pattern))
            path = pattern;
    }
    ~TemporaryFolder()
    {
        // The path is wrapped in single quotes for the shell; a failed removal is only reported on
        // stderr and doesn't fail the test.
        const std::string command = "rm -rf '" + path + "'";
        if (system(command.c_str()) != 0)
            fprintf(stderr, "couldn't remove %s\n", path.c_str());
    }
    std::string path;
};

// Each test gets a new fixture, so each gets its own folder and a cleared drawable; demo_get()
// returns one shared demo, which is why TearDown hands disk_mode back.
class ShaderEffectTest : public OffscreenGL {
protected:
    void SetUp() override
    {
        OffscreenGL::SetUp();
        ASSERT_FALSE(folder.path.empty());
        demo_get()->disk_mode = 1;  // no watching: these cases reload by hand
        // Opaque black, so a pixel no shader drew reads 0, as the never-compiled case expects.
        glClearColor(0, 0, 0, 1);
        glClear(GL_COLOR_BUFFER_BIT);
    }
    // The demo outlives the fixture, so its disk mode goes back to 0 for the tests that follow.
    void TearDown() override { demo_get()->disk_mode = 0; }

    // Paths inside this test's own folder, so cases can't see each other's files.
    std::string file(const char *name) const { return folder.path + "/" + name; }

    TemporaryFolder folder;
};

// Each uniform is scaled into one colour channel and read back at the drawable's centre, with a
// tolerance of 1 for 8-bit rounding.
TEST_F(ShaderEffectTest, UniformsCarryTimeResolutionAndFrame)
{
    const std::string path = file("uniforms.frag");
    write_file(path, "#version 120\nuniform float time;\nuniform vec2 resolution;\nuniform int frame;\n"
                     "void main()\n{\n    gl_FragColor = vec4(time / 10.0, resolution.x / 1000.0, float(frame) / 10.0,"
                     " resolution.y / 1000.0);\n}\n");
    ShaderVideoEffect *effect = ShaderVideoEffect_new(nullptr, path.c_str());
    // open returns 1 when the shader compiled; the later calls assume it did.
    ASSERT_EQ(effect->open(effect), 1);
    effect->configure(effect, nullptr);
    // Two frames are drawn so frame is 1 on the second; time is in milliseconds here and seconds
    // in the shader.
    effect->compute(effect, nullptr, 2500.0);
    effect->compute(effect, nullptr, 5000.0);  // frame 1, 5 s
    // Red is bits 16-23, green 8-15, blue 0-7; the alpha channel, resolution.y / 1000, is not
    // checked. Worked: 5 s / 10 = 0.5 → 127.5 → 128; 0.1 × 255 = 25.5 → 26.
    const uint32_t pixel = read_pixel(400, 300);
    EXPECT_NEAR(int(pixel >> 16 & 0xFF), 128, 1);  // 0.5
    EXPECT_NEAR(int(pixel >> 8 & 0xFF), 204, 1);   // 800 / 1000
    EXPECT_NEAR(int(pixel & 0xFF), 26, 1);         // frame 1 / 10
    effect->close(effect);
    object_retire(effect);
}

// Every track is a float uniform of its name in a shader that declares it, at the frame's
// time; a reloaded timeline's tracks are looked up again. A warning is a warning.
TEST_F(ShaderEffectTest, SyncTracksAreUniformsAndWarningsStayWarnings)
{
    const std::string path = file("tracks.frag");
    write_file(path, "#version 120\nuniform float speed;\nuniform float fade;\nvoid main()\n{\n"
                     "    gl_FragColor = vec4(speed, fade, 0.0, 1.0);\n}\n");
    // The effect reads tracks; keys is the editable timeline, handed over with replace each time
    // it changes, as a reloaded timeline would be.
    SyncTracks tracks, keys;
    // speed ramps linearly from 0 at 0 ms to 1 at 1000 ms, so 250 ms gives 0.25 → 63.75 → 0x40
    // red; fade has no track yet, so its uniform reads 0.
    keys.add_key("speed", {0, 0, SYNC_LINEAR});
    keys.add_key("speed", {1000, 1, SYNC_STEP});
    tracks.replace(keys);
    ShaderVideoEffect *effect = ShaderVideoEffect_new(nullptr, path.c_str());
    effect->tracks = &tracks;
    ASSERT_EQ(effect->open(effect), 1);
    effect->compute(effect, nullptr, 250.0);
    EXPECT_EQ(read_pixel(400, 300), 0x400000u) << "speed 0.25, no track fade";
    // Once fade has a key the effect finds it again after replace: at 500 ms speed is 0.5 → 0x80
    // and fade is 1 → 0xFF green.
    keys.add_key("fade", {0, 1, SYNC_STEP});
    tracks.replace(keys);
    effect->compute(effect, nullptr, 500.0);
    EXPECT_EQ(read_pixel(400, 300), 0x80FF00u) << "speed 0.5, fade 1";

    // An extension the driver lacks, asked for with "warn": the shader still draws. The
    // source is new each run: Mesa's shader cache hands back a program without its messages.
    write_file(path, "#version 120\n#extension GL_QX_no_such_thing : warn\nvoid main()\n{\n"
                     "    gl_FragColor = vec4(0.0, 0.0, 1.0, 1.0);\n}\n// " +
                         std::to_string(getpid()) + " " + std::to_string(time(nullptr)) + "\n");
    LogCapture log;
    // A shader with only a warning still reloads and returns 1.
    EXPECT_EQ(effect->reload(effect), 1);
    EXPECT_TRUE(log.contains(path + ":2: warning: ")) << log.text();
    EXPECT_FALSE(log.contains("error")) << log.text();
    effect->compute(effect, nullptr, 500.0);
    // The reloaded blue shader replaced the track shader even though the compiler warned.
    EXPECT_EQ(read_pixel(400, 300), 0x0000FFu);
    effect->close(effect);
    object_retire(effect);
}

// Shaders written for Shadertoy (mainImage, iChannel0 the picture drawn before) and for
// Bonzomatic (their own declarations, texPreviousFrame this effect's last frame) draw as they
// are, and so does a GLSL 3.30 shader of our own with its own output.
TEST_F(ShaderEffectTest, ShadertoyBonzomaticAndGlsl330ShadersRunAsTheyAre)
{
    // Each shader is written in a different convention; all must open and draw without being
    // edited.
    const std::string blue = file("blue.frag"), toy = file("toy.frag"), bonzo = file("bonzo.frag"),
                      modern = file("modern.frag");
    write_file(blue, "void main() { gl_FragColor = vec4(0.0, 0.0, 1.0, 1.0); }\n");
    write_file(toy, "// Shadertoy's way: no #version, no main.\n"
                    "void mainImage(out vec4 fragColor, in vec2 fragCoord)\n{\n"
                    "    vec2 uv = fragCoord / iResolution.xy;\n"
                    "    fragColor = vec4(iTime / 10.0, float(iFrame) / 10.0, texture(iChannel0, uv).b, 0.0);\n}\n");
    write_file(bonzo, "#version 410 core\nuniform float fGlobalTime;\nuniform vec2 v2Resolution;\n"
                      "uniform sampler2D texPreviousFrame;\nlayout(location = 0) out vec4 out_color;\n"
                      "void main()\n{\n    vec2 uv = gl_FragCoord.xy / v2Resolution;\n"
                      "    out_color = vec4(fGlobalTime / 10.0, texture(texPreviousFrame, uv).r, 0.0, 1.0);\n}\n");
    write_file(modern, "#version 330\nuniform float time;\nout vec4 colour;\n"
                       "void main()\n{\n    colour = vec4(0.0, time / 10.0, 0.0, 1.0);\n}\n");
    // GLSL ES 3.00, as WebGL 2 pages write it: the shader's own precision, and Shadertoy's
    // code under a "#version 300 es" of its own, which gets none.
    const std::string es = file("es.frag"), es_toy = file("es_toy.frag");
    write_file(es, "#version 300 es\nprecision mediump float;\nuniform float time;\nuniform vec2 resolution;\n"
                   "out vec4 colour;\nvoid main()\n{\n"
                   "    colour = vec4(gl_FragCoord.x / resolution.x, time / 10.0, 0.0, 1.0);\n}\n");
    write_file(es_toy, "#version 300 es\nvoid mainImage(out vec4 c, in vec2 p)\n{\n"
                       "    c = vec4(0.0, 0.0, iTime / 10.0 + p.y * 0.0, 1.0);\n}\n");
    // The demo's size is set to the drawable's before any chain opens, so the resolution every
    // shader divides by is the full picture.
    Demo *demo = demo_get();
    demo->width = WIDTH;
    demo->height = HEIGHT;

    ChainedOpenGLVideoEffect *chain = ChainedOpenGLVideoEffect_new(nullptr);
    // The blue shader is the link before, so the mainImage shader's iChannel0 must hold blue.
    ASSERT_EQ(chain->add(chain, ShaderVideoEffect_new(nullptr, blue.c_str()), 1), 1);
    ASSERT_EQ(chain->add(chain, ShaderVideoEffect_new(nullptr, toy.c_str()), 1), 1);
    ASSERT_EQ(chain->open(chain), 1);
    chain->compute(chain, nullptr, 0.0);
    // Expected: iTime 2.5 / 10 = 0.25 → 64 red, iFrame 1 / 10 → 26 green, blue 255 copied from the
    // first link.
    chain->compute(chain, nullptr, 2500.0);  // frame 1
    uint32_t pixel = read_pixel(400, 300);
    EXPECT_NEAR(int(pixel >> 16 & 0xFF), 64, 1) << "iTime 2.5";
    EXPECT_NEAR(int(pixel >> 8 & 0xFF), 26, 1) << "iFrame 1";
    EXPECT_EQ(int(pixel & 0xFF), 255) << "iChannel0: the blue drawn before";
    chain->close(chain);
    object_retire(chain);

    // A lone effect whose texPreviousFrame is its own output of the frame before.
    ShaderVideoEffect *feedback = ShaderVideoEffect_new(nullptr, bonzo.c_str());
    ASSERT_EQ(feedback->open(feedback), 1);
    feedback->compute(feedback, nullptr, 1000.0);
    pixel = read_pixel(400, 300);
    EXPECT_NEAR(int(pixel >> 16 & 0xFF), 26, 1) << "fGlobalTime 1";
    // On the first frame there is no earlier frame, so the texture reads 0 and green stays 0.
    EXPECT_EQ(int(pixel >> 8 & 0xFF), 0) << "no frame before the first";
    feedback->compute(feedback, nullptr, 2000.0);
    pixel = read_pixel(400, 300);
    // At 2 s red is 0.2 → 51, and green is the 0.1 red of the first frame, read back as 26.
    EXPECT_NEAR(int(pixel >> 16 & 0xFF), 51, 1) << "fGlobalTime 2";
    EXPECT_NEAR(int(pixel >> 8 & 0xFF), 26, 1) << "texPreviousFrame: the red of the frame before";
    feedback->close(feedback);
    object_retire(feedback);

    // A 3.30 shader with its own out variable: time 5 / 10 = 0.5 gives green 128.
    ShaderVideoEffect *own = ShaderVideoEffect_new(nullptr, modern.c_str());
    ASSERT_EQ(own->open(own), 1);
    own->compute(own, nullptr, 5000.0);
    EXPECT_NEAR(int(read_pixel(400, 300) >> 8 & 0xFF), 128, 1);
    own->close(own);
    object_retire(own);

    // Both 300 es shaders run on their own; es checks x = 400 of 800 as 400.5 / 800 → 128 and time
    // 5 as 128, es_toy checks iTime 5 as 128 in blue, with p.y × 0.0 keeping p in use.
    for (const std::string &path : {es, es_toy}) {
        SCOPED_TRACE(path);
        ShaderVideoEffect *embedded = ShaderVideoEffect_new(nullptr, path.c_str());
        ASSERT_EQ(embedded->open(embedded), 1);
        embedded->compute(embedded, nullptr, 5000.0);
        pixel = read_pixel(400, 300);
        if (path == es) {
            EXPECT_NEAR(int(pixel >> 16 & 0xFF), 128, 1) << "gl_FragCoord across the picture";
            EXPECT_NEAR(int(pixel >> 8 & 0xFF), 128, 1) << "time 5";
        } else {
            EXPECT_NEAR(int(pixel & 0xFF), 128, 1) << "iTime 5";
        }
        embedded->close(embedded);
        object_retire(embedded);
    }
}

// A buffer keeps what a pass drew into it across frames (the pass reads its own last frame)
// until it is cleared, as a seek clears it; a pass reads it by a uniform of its name.
TEST_F(ShaderEffectTest, ABufferKeepsItsPictureAcrossFramesUntilCleared)
{
    // grow adds 0.1 to the red it reads back through iChannel0; show copies the buffer's red
    // through the uniform named total.
    const std::string grow = file("grow.frag"), show = file("show.frag");
    write_file(grow, "void mainImage(out vec4 c, in vec2 p)\n{\n"
                     "    c = vec4(texture(iChannel0, p / iResolution.xy).r + 0.1, 0.0, 0.0, 1.0);\n}\n");
    write_file(show, "#version 120\nuniform sampler2D total;\nuniform vec2 resolution;\nvoid main()\n{\n"
                     "    gl_FragColor = vec4(texture2D(total, gl_FragCoord.xy / resolution).r, 0.0, 0.0, 1.0);\n}\n");
    ShaderSources sources;
    // Only the name's uniqueness is checked here: the second add_buffer under the same name is
    // refused.
    ASSERT_TRUE(sources.add_buffer("total", true, 0, 0));
    EXPECT_FALSE(sources.add_buffer("total", false, 16, 16)) << "a name is given once";
    ShaderVideoEffect *grower = ShaderVideoEffect_new(nullptr, grow.c_str());
    ShaderVideoEffect *shower = ShaderVideoEffect_new(nullptr, show.c_str());
    // Four channel names for the grower; the first one, total, is what its iChannel0 reads, so it
    // sees its own last frame.
    const char *const own[4] = {"total", nullptr, nullptr, nullptr};
    shader_effect_set_sources(grower, &sources, "total", own);
    shader_effect_set_sources(shower, &sources, nullptr, nullptr);
    ChainedOpenGLVideoEffect *chain = ChainedOpenGLVideoEffect_new(nullptr);
    ASSERT_EQ(chain->add(chain, grower, 1), 1);
    ASSERT_EQ(chain->add(chain, shower, 1), 1);
    ASSERT_EQ(chain->open(chain), 1);
    // Three frames, at 0, 20 and 40 ms: 0.3 → 76.5 → 77.
    for (int frame = 0; frame < 3; frame++)
        chain->compute(chain, nullptr, 20.0 * frame);
    EXPECT_NEAR(int(read_pixel(400, 300) >> 16 & 0xFF), 77, 1) << "three frames of 0.1";
    // After drawing into the buffer the viewport must span the drawable again, or the next pass
    // would draw into only part of it.
    GLint viewport[4] = {};
    glGetIntegerv(GL_VIEWPORT, viewport);
    EXPECT_EQ(viewport[2], WIDTH) << "the picture's viewport is back after a buffer pass";
    // Clearing the buffer drops the sum, so the next frame starts from 0 and gives 0.1 → 26.
    sources.clear();
    chain->compute(chain, nullptr, 60.0);
    EXPECT_NEAR(int(read_pixel(400, 300) >> 16 & 0xFF), 26, 1) << "cleared, then one frame";
    chain->close(chain);
    object_retire(chain);
}

// An error keeps the file's line in every convention, and a name another convention knows
// comes with a note on how to have it.
TEST_F(ShaderEffectTest, ErrorsKeepTheirLinesInEveryConventionAndKnownNamesGetAHint)
{
    // Every case must fail to open and log the diagnostic at the file's own line, whatever
    // convention the effect wraps the source in.
    struct Case {
        const char *source;
        const char *reported;  // after the file's path
    };
    const Case cases[] = {
        {"#version 120\nvoid main()\n{\n    gl_FragColor = vec4(iTime);\n}\n",
         ":4: note: iTime: add `uniform float iTime;` or write mainImage(out vec4, in vec2) without main"},
        {"#version 120\nvoid main()\n{\n    gl_FragColor = vec4(fGlobalTime);\n}\n",
         ":4: note: fGlobalTime: add `uniform float fGlobalTime;`"},
        {"// a comment\nvoid mainImage(out vec4 c, in vec2 p)\n{\n    c = vec4(1.0)\n}\n", ":5: error: "},
        {"#version 330\nout vec4 c;\nvoid main()\n{\n    c = gl_FragCoord\n}\n", ":6: error: "},
        {"#version 330\nout vec4 c;\nvoid main()\n{\n    c = vec4(undeclared_thing);\n}\n", ":5: error: "},
        {"#version 300 es\nprecision highp float;\nout vec4 c;\nvoid main()\n{\n    c = gl_FragCoord\n}\n", ":7: error: "},
        {"#version 300 es\nvoid mainImage(out vec4 c, in vec2 p)\n{\n    c = vec4(1.0)\n}\n", ":5: error: "},
    };
    const std::string path = file("conventions.frag");
    for (const Case &c : cases) {
        SCOPED_TRACE(c.source);
        write_file(path, c.source);
        ShaderVideoEffect *effect = ShaderVideoEffect_new(nullptr, path.c_str());
        LogCapture log;
        // The fixture's disk mode is 1, where a shader that never compiled makes open return 0.
        EXPECT_EQ(effect->open(effect), 0);
        EXPECT_TRUE(log.contains(path + c.reported)) << log.text();
        // A failed open is only retired, not closed.
        object_retire(effect);
    }
}

TEST_F(ShaderEffectTest, ACompileErrorNamesFileAndLineAndTheLastGoodShaderKeepsDrawing)
{
    struct Case {
        const char *source;
        // A size is needed when the source holds a zero byte, as strlen would stop there.
        size_t size;           // 0: up to the first zero byte
        const char *reported;  // after the file name
    };
    // A missing semicolon, an undeclared name, a program with no main (no line to report), and
    // bytes that are not text; "\x01\x02\0binary" is 2 + 1 + 6 = 9 bytes, where strlen would give
    // 2.
    const Case cases[] = {
        {"#version 120\nvoid main()\n{\n    gl_FragColor = vec4(0.0, 1.0, 0.0, 1.0)\n}\n", 0, ":5: error: "},
        {"#version 120\nvoid main()\n{\n    gl_FragColor = vec4(0.0, 1.0, 0.0, 1.0);\n"
         "    float a = 1.0;\n    gl_FragColor.r = missing;\n}\n", 0, ":6: error: "},
        {"#version 120\nvoid mane()\n{\n    gl_FragColor = vec4(0.0, 1.0, 0.0, 1.0);\n}\n", 0, ": error: "},
        {"\x01\x02\0binary", 9, ": error: the shader is not a text file"},
    };
    const std::string path = file("keep.frag");
    write_file(path, RED);
    ShaderVideoEffect *effect = ShaderVideoEffect_new(nullptr, path.c_str());
    // Red must draw first so that every failed reload afterwards can be shown to leave it drawing.
    ASSERT_EQ(effect->open(effect), 1);
    effect->compute(effect, nullptr, 0.0);
    ASSERT_EQ(read_pixel(400, 300), 0xFF0000u);
    for (const Case &c : cases) {
        SCOPED_TRACE(c.source);
        write_file(path, std::string(c.source, c.size ? c.size : strlen(c.source)));
        LogCapture log;
        // A failed reload returns 0 and leaves the compiled program in place.
        EXPECT_EQ(effect->reload(effect), 0);
        // Diagnostics as editors read them: the line starts with the file, no log prefix.
        EXPECT_TRUE(log.contains("\n" + path + c.reported) || log.text().rfind(path + c.reported, 0) == 0)
            << log.text();
        EXPECT_TRUE(log.contains(path + ": note: the last good shader keeps drawing.")) << log.text();
        // effect->errors starts with the same text as the logged diagnostic.
        EXPECT_EQ(std::string(effect->errors).rfind(path + c.reported, 0), 0u) << effect->errors;
        // Clearing first shows that the red afterwards was drawn by the kept program, not left
        // over from before.
        glClear(GL_COLOR_BUFFER_BIT);
        effect->compute(effect, nullptr, 20.0);
        EXPECT_EQ(read_pixel(400, 300), 0xFF0000u);
    }
    write_file(path, GREEN);
    LogCapture reloaded;
    // A good source after failures reloads, logs exactly one line, and empties errors.
    EXPECT_EQ(effect->reload(effect), 1);
    EXPECT_EQ(reloaded.text(), path + ": reloaded\n");
    EXPECT_STREQ(effect->errors, "");
    effect->compute(effect, nullptr, 40.0);
    EXPECT_EQ(read_pixel(400, 300), 0x00FF00u);
    effect->close(effect);
    object_retire(effect);
}

TEST_F(ShaderEffectTest, AShaderThatNeverCompiledFailsADiskRunButWaitsInALiveOne)
{
    const std::string path = file("broken.frag");
    write_file(path, "void main() { oops }\n");
    // Disk mode 1 is tried first, then 0, on the same broken source.
    for (int disk : {1, 0}) {
        demo_get()->disk_mode = disk;
        LogCapture log;
        ShaderVideoEffect *effect = ShaderVideoEffect_new(nullptr, path.c_str());
        // In a disk run open fails; in a live run it succeeds so that a later save can still fix
        // the file.
        EXPECT_EQ(effect->open(effect), disk ? 0 : 1);
        EXPECT_TRUE(log.contains(path + ":1: error: ")) << log.text();
        glClear(GL_COLOR_BUFFER_BIT);
        // With nothing compiled, compute draws nothing and the cleared black stays.
        effect->compute(effect, nullptr, 0.0);
        EXPECT_EQ(read_pixel(400, 300), 0u);
        effect->close(effect);
        object_retire(effect);
    }
}

TEST_F(ShaderEffectTest, ShadersChainWithPixelEffectsAndEachOther)
{
    // The gradient, then a shader turning what it drew into its negative, then one that
    // swaps red and blue of that.
    const std::string negative = file("negative.frag"), swap = file("swap.frag");
    // negative writes 1 - rgb of previous; swap reads previous as bgra, exchanging red and blue.
    write_file(negative, "#version 120\nuniform sampler2D previous;\nuniform vec2 resolution;\nvoid main()\n{\n"
                         "    vec4 c = texture2D(previous, gl_FragCoord.xy / resolution);\n"
                         "    gl_FragColor = vec4(1.0 - c.rgb, 1.0);\n}\n");
    write_file(swap, "#version 120\nuniform sampler2D previous;\nuniform vec2 resolution;\nvoid main()\n{\n"
                     "    gl_FragColor = texture2D(previous, gl_FragCoord.xy / resolution).bgra;\n}\n");
    ChainedOpenGLVideoEffect *chain = ChainedOpenGLVideoEffect_new(nullptr);
    // The gradient is a pixel effect from the test support; the two shaders read its picture
    // through previous.
    ASSERT_EQ(chain->add(chain, GradientEffect_new(nullptr), 1), 1);
    ASSERT_EQ(chain->add(chain, ShaderVideoEffect_new(nullptr, negative.c_str()), 1), 1);
    ASSERT_EQ(chain->add(chain, ShaderVideoEffect_new(nullptr, swap.c_str()), 1), 1);
    Demo *demo = demo_get();
    demo->width = WIDTH;
    demo->height = HEIGHT;
    ASSERT_EQ(chain->open(chain), 1);
    chain->configure(chain, nullptr);
    // One frame at 200 ms; gradient_pixel is given the same time, so expected and drawn values
    // agree.
    chain->compute(chain, nullptr, 200.0);  // gradient step 10
    for (const int column : {3, 100, 217}) {
        for (const int row : {0, 120, 599}) {
            // read_pixel's row and gradient_pixel's row count from opposite edges: row 0 here is
            // gradient row HEIGHT - 1.
            const uint32_t drawn = gradient_pixel(column, HEIGHT - 1 - row, 200.0);
            // Negation keeps 24 bits, matching the alpha of 1.0 the shader writes, which isn't
            // compared.
            const uint32_t negated = ~drawn & 0xFFFFFFu;
            // Blue moves to red and red to blue, green stays: negated 0x123456 becomes 0x563412.
            const uint32_t swapped = (negated & 0xFF) << 16 | (negated & 0xFF00) | negated >> 16;
            EXPECT_EQ(read_pixel(column, row), swapped) << column << ", " << row;
        }
    }
    chain->close(chain);
    object_retire(chain);
}

// An open chain's links replaced between frames: all of the new ones open or none replaces
// the old ones.
TEST_F(ShaderEffectTest, AnOpenChainsLinksAreReplacedWholeOrNotAtAll)
{
    const std::string red = file("red.frag"), green = file("green.frag"), broken = file("broken.frag");
    write_file(red, RED);
    write_file(green, GREEN);
    write_file(broken, "void main() { oops }\n");
    ChainedOpenGLVideoEffect *chain = ChainedOpenGLVideoEffect_new(nullptr);
    ASSERT_EQ(chain->add(chain, ShaderVideoEffect_new(nullptr, red.c_str()), 1), 1);
    ASSERT_EQ(chain->open(chain), 1);
    chain->compute(chain, nullptr, 0.0);
    // The old chain must draw red before replacement, or "the old link draws on" would prove
    // nothing.
    ASSERT_EQ(read_pixel(400, 300), 0xFF0000u);

    // The broken shader sits at index 1 of the array, the link the log must name.
    CoreEffect *failing[] = {ShaderVideoEffect_new(nullptr, green.c_str()), ShaderVideoEffect_new(nullptr, broken.c_str())};
    {
        LogCapture log;
        // One link failing refuses the whole set and returns 0.
        EXPECT_EQ(chain->replace_links(chain, failing, 2), 0);
        EXPECT_TRUE(log.contains(" (link 1 of the chain) doesn't open.")) << log.text();
        EXPECT_TRUE(log.contains("/effect/")) << log.text();
    }
    // After a refusal the effects are still the caller's, so the test retires them itself.
    for (CoreEffect *effect : failing)
        object_retire(effect);
    glClear(GL_COLOR_BUFFER_BIT);
    // The chain still draws its old red link, even after the clear.
    chain->compute(chain, nullptr, 20.0);
    EXPECT_EQ(read_pixel(400, 300), 0xFF0000u) << "the old link draws on";

    // After this succeeds the test retires fresh only through the chain.
    CoreEffect *fresh[] = {ShaderVideoEffect_new(nullptr, green.c_str())};
    EXPECT_EQ(chain->replace_links(chain, fresh, 1), 1);
    chain->compute(chain, nullptr, 40.0);
    EXPECT_EQ(read_pixel(400, 300), 0x00FF00u);
    // The old link is gone, not appended to: the chain holds one link.
    EXPECT_EQ(chain->count, 1);
    chain->close(chain);
    object_retire(chain);
}

// A picture letterboxed in a window of another shape (full screen, or a resized window): the
// shaders see the picture's own coordinates, and "previous" holds the picture, so the gradient
// passed on spans the picture exactly, bars or not.
TEST_F(ShaderEffectTest, LetterboxedShadersSeeThePicturesOwnCoordinates)
{
    const std::string gradient = file("gradient.frag"), pass = file("pass.frag");
    write_file(gradient, GRADIENT);
    write_file(pass, PASS_THROUGH);
    ChainedOpenGLVideoEffect *chain = ChainedOpenGLVideoEffect_new(nullptr);
    ASSERT_EQ(chain->add(chain, ShaderVideoEffect_new(nullptr, gradient.c_str()), 1), 1);
    ASSERT_EQ(chain->add(chain, ShaderVideoEffect_new(nullptr, pass.c_str()), 1), 1);
    ASSERT_EQ(chain->open(chain), 1);
    chain->configure(chain, nullptr);
    const struct {
        int width, height;  // the picture's shape
    } shapes[] = {{800, 600}, {640, 360}, {300, 300}, {320, 480}};
    for (const auto &shape : shapes) {
        // The picture's place and size in the drawable; every expected value is relative to it.
        const PictureArea area = picture_area_fit(WIDTH, HEIGHT, shape.width, shape.height);
        SCOPED_TRACE(std::to_string(area.x) + "," + std::to_string(area.y) + " " + std::to_string(area.width) + "x" +
                     std::to_string(area.height));
        picture_area_prepare(area, WIDTH, HEIGHT);
        chain->compute(chain, nullptr, 0.0);
        // Edges, a third, a half: x = 400 of 800 would read 400.5 / 800 × 255 → 128.
        for (const int x : {0, area.width / 3, area.width / 2, area.width - 1}) {
            for (const int y : {0, area.height / 4, area.height - 1}) {
                const uint32_t pixel = read_pixel(area.x + x, area.y + y);
                EXPECT_NEAR(int(pixel >> 16 & 0xFF), gradient_at(x, area.width), 1) << x << ", " << y;
                // Green is compared with gradient_at(y), so read_pixel's y counts from the bottom,
                // as gl_FragCoord does.
                EXPECT_NEAR(int(pixel >> 8 & 0xFF), gradient_at(y, area.height), 1) << x << ", " << y;
            }
        }
    }
    // The full-drawable area is restored so later tests are not drawn into a letterbox.
    picture_area_prepare(picture_area_fit(WIDTH, HEIGHT, WIDTH, HEIGHT), WIDTH, HEIGHT);
    chain->close(chain);
    object_retire(chain);
}

// Line numbers of compile errors stay those of the file when the shader reads gl_FragCoord.
TEST_F(ShaderEffectTest, ErrorsInAShaderReadingFragCoordKeepTheirLines)
{
    struct Case {
        const char *source;
        const char *reported;
    };
    // Each case reads gl_FragCoord and places its head differently: a version, none, an #extension
    // after a comment, a block comment before the version.
    const Case cases[] = {
        {"#version 120\nuniform vec2 resolution;\nvoid main()\n{\n"
         "    gl_FragColor = vec4(gl_FragCoord.xy / resolution, 0.0, 1.0)\n}\n", ":6: "},
        {"// no version\nvoid main()\n{\n    float a = gl_FragCoord.x;\n    gl_FragColor = missing;\n}\n", ":5: "},
        {"#version 120\n// after the head\n#extension GL_EXT_gpu_shader4 : enable\n\nvoid main()\n{\n"
         "    gl_FragColor = vec4(gl_FragCoord.x) + nothing;\n}\n", ":7: "},
        {"/* a block comment\n   before the version */\n#version 120\nvoid main()\n{\n"
         "    gl_FragColor = vec4(gl_FragCoord.y) * nothing;\n}\n", ":6: "},
    };
    const std::string path = file("lines.frag");
    for (const Case &c : cases) {
        SCOPED_TRACE(c.source);
        write_file(path, c.source);
        LogCapture log;
        ShaderVideoEffect *effect = ShaderVideoEffect_new(nullptr, path.c_str());
        // In disk mode each broken case fails to open.
        EXPECT_EQ(effect->open(effect), 0);
        EXPECT_TRUE(log.contains(path + c.reported)) << log.text();
        effect->close(effect);
        object_retire(effect);
    }
}

TEST_F(ShaderEffectTest, PreviousReadsAnAlphaOfOneOnADrawableWithAlphaAsInAWindow)
{
    // The first shader leaves a quarter of alpha behind; the second shows the alpha it reads.
    const std::string translucent = file("translucent.frag"), alpha = file("alpha.frag");
    // Alpha 0.25 is left in the first link's output.
    write_file(translucent, "#version 120\nvoid main()\n{\n    gl_FragColor = vec4(0.2, 0.4, 0.6, 0.25);\n}\n");
    // The second shader writes the alpha it reads as grey, so 1.0 gives white.
    write_file(alpha, "#version 120\nuniform sampler2D previous;\nuniform vec2 resolution;\nvoid main()\n{\n"
                      "    float a = texture2D(previous, gl_FragCoord.xy / resolution).a;\n"
                      "    gl_FragColor = vec4(a, a, a, 1.0);\n}\n");
    ChainedOpenGLVideoEffect *chain = ChainedOpenGLVideoEffect_new(nullptr);
    ASSERT_EQ(chain->add(chain, ShaderVideoEffect_new(nullptr, translucent.c_str()), 1), 1);
    ASSERT_EQ(chain->add(chain, ShaderVideoEffect_new(nullptr, alpha.c_str()), 1), 1);
    // The disk run's adapter, whose drawable has an alpha channel.
    OffscreenGLAdapter *adapter = OffscreenGLAdapter_new(nullptr);
    // The chain is plugged into the adapter, which draws it into its own drawable.
    ASSERT_EQ(adapter->plug(adapter, chain, 1), 1);
    FrameFormat format = {};
    FrameFormat_new(&format, 64, 48, 64);
    // 64 × 48 frames; the adapter is configured before the first compute.
    ASSERT_EQ(offscreen_gl_adapter_configure(adapter, &format), 1);
    object_retire(&format);
    std::vector<uint32_t> frame(size_t(64) * 48);
    adapter->compute(adapter, frame.data(), 0.0);
    // Row 24, column 32 of the 64-wide frame is index 1568, near the centre; all four bytes are
    // 0xFF, so previous gave an alpha of 1 and the frame's alpha is opaque.
    EXPECT_EQ(frame[size_t(24) * 64 + 32], 0xFFFFFFFFu) << "alpha bits " << adapter->alpha_bits;
    adapter->close(adapter);
    object_retire(adapter);
}

TEST_F(ShaderEffectTest, AChainRefusesEffectsItCannotDraw)
{
    ChainedOpenGLVideoEffect *chain = ChainedOpenGLVideoEffect_new(nullptr);
    AudioEffect *sound = SineEffect_new(nullptr);
    LogCapture log;
    // An audio effect and a null effect are both refused with 0.
    EXPECT_EQ(chain->add(chain, sound, 0), 0);
    EXPECT_EQ(chain->add(chain, nullptr, 0), 0);
    // Refusals are logged with the frame type of the effect given.
    EXPECT_TRUE(log.contains("can't hold an effect of frame type 'audio_area'")) << log.text();
    EXPECT_EQ(chain->count, 0);
    object_retire(chain);
    // A refused effect isn't held by the chain, so it is retired separately.
    object_retire(sound);
}

// A live run in SDL's offscreen window: at frame 10 a probe at the end of the chain saves a
// new shader over the file; the very next frames draw it.
struct Probe : OpenGLVideoEffect {
    // The test's own path and sample list, which outlive the run.
    std::string *path;
    std::vector<uint32_t> *colours;
};

// Samples one pixel per frame after the links before it have drawn, and saves the green shader
// once ten samples are taken.
void probe_compute(CoreEffect *base, void *, double)
{
    Probe *probe = static_cast<Probe *>(base);
    // glFinish makes the earlier links' drawing complete before the read.
    glFinish();
    unsigned char rgba[4] = {};
    // The centre of the 640 × 360 window; the alpha byte is dropped from the sample.
    glReadPixels(320, 180, 1, 1, GL_RGBA, GL_UNSIGNED_BYTE, rgba);
    probe->colours->push_back(uint32_t(rgba[0]) << 16 | uint32_t(rgba[1]) << 8 | rgba[2]);
    // Exactly at the tenth sample, so the save happens once, after frames 0 to 9.
    if (probe->colours->size() == 10) {
        // Saved the way many editors save: a new file renamed over the old one.
        write_file(*probe->path + ".new", GREEN);
        // rename replaces the file in one step, so the watcher never reads a half-written source.
        if (rename((*probe->path + ".new").c_str(), probe->path->c_str()) != 0)
            ADD_FAILURE() << "couldn't save " << *probe->path;
    }
}

TEST(ShaderLiveRun, SavingTheFileReloadsItWithinAFrameOrTwo)
{
    TemporaryFolder folder;
    std::string path = folder.path + "/live.frag";
    write_file(path, RED);
    std::vector<uint32_t> colours;

    // SDL's offscreen driver lets the live loop run without a visible window.
    setenv("SDL_VIDEODRIVER", "offscreen", 1);
    Demo *demo = demo_get();
    demo->name = "shader-live";
    demo->width = 640;
    demo->height = 360;
    // 20 ms frames over 1000 ms give room for far more than the 15 samples the test needs.
    demo->frame_period = 20.0;
    demo->length = 1000.0;
    demo->running = 1;
    demo->no_sound = 1;
    // A live run, so the shader's file is watched for changes.
    demo->disk_mode = 0;
    demo->time = 0.0;
    ChainedOpenGLVideoEffect *chain = ChainedOpenGLVideoEffect_new(nullptr);
    ShaderVideoEffect *shader = ShaderVideoEffect_new(nullptr, path.c_str());
    // The probe is allocated as an object and its OpenGL base set up before compute is replaced.
    Probe *probe = object_new<Probe>(nullptr);
    OpenGLVideoEffect_new(probe);
    probe->compute = probe_compute;
    probe->path = &path;
    probe->colours = &colours;
    // The probe comes after the shader, so it reads what the shader drew.
    chain->add(chain, shader, 1);
    chain->add(chain, probe, 1);
    AudioEffect *silence = AudioEffect_new(nullptr);
    demo->set_video_effect(demo, chain);
    demo->set_audio_effect(demo, silence);

    // The live loop runs the demo to its length and returns 0.
    ASSERT_EQ(win32_main_loop(demo), 0);
    ASSERT_GT(colours.size(), 14u) << "the run drew too few frames to judge";
    // Frames 0 to 9 precede the save and must all be red.
    for (size_t i = 0; i < 10; i++)
        EXPECT_EQ(colours[i], 0xFF0000u) << "frame " << i;
    // The frame after the save may still be the old one; the one after that is the new one,
    // and so are all that follow.
    for (size_t i = 11; i < colours.size(); i++)
        EXPECT_EQ(colours[i], 0x00FF00u) << "frame " << i;
    // Checked exactly, so one save must not yield more reloads than this count.
    EXPECT_EQ(shader->reloads, 2);

    // The demo is detached from the effects before they are closed and retired; the chain's retire
    // also covers the shader and the probe.
    demo->set_video_effect(demo, nullptr);
    demo->set_audio_effect(demo, nullptr);
    chain->close(chain);
    object_retire(chain);
    object_retire(silence);
}

// A render of another size than the demo's (--size): the picture is centred between bars in
// each frame, and the README's idiom still spans it exactly.
TEST(ShaderDiskRun, ARenderOfAnotherSizeKeepsThePicturesCoordinates)
{
    // The demo is 640 × 360 but renders 1280 × 360, so the picture sits between 320-pixel bars at
    // x 320 to 959.
    TemporaryFolder folder;
    const std::string gradient = folder.path + "/gradient.frag", pass = folder.path + "/pass.frag";
    write_file(gradient, GRADIENT);
    write_file(pass, PASS_THROUGH);
    setenv("SDL_VIDEODRIVER", "offscreen", 1);
    Demo *demo = demo_get();
    demo->name = "shader-size";
    demo->width = 640;
    demo->height = 360;
    demo->output_width = 1280;
    demo->output_height = 360;
    demo->frame_period = 20.0;
    // A 40 ms run of 20 ms frames; the first frame's file ends in zero digits.
    demo->length = 40.0;
    demo->running = 1;
    demo->no_sound = 1;
    demo->disk_mode = 1;
    demo->time = 0.0;
    ChainedOpenGLVideoEffect *chain = ChainedOpenGLVideoEffect_new(nullptr);
    chain->add(chain, ShaderVideoEffect_new(nullptr, gradient.c_str()), 1);
    chain->add(chain, ShaderVideoEffect_new(nullptr, pass.c_str()), 1);
    demo->set_video_effect(demo, chain);
    RenderResult result;
    RunDesc desc;
    desc.render_folder = folder.path.c_str();
    desc.result = &result;
    // The render's output on stdout is captured and discarded.
    testing::internal::CaptureStdout();
    demo_main_loop(demo, &desc);
    testing::internal::GetCapturedStdout();
    EXPECT_TRUE(result.completed);

    Picture picture;
    // TGA rows are read from the top, unlike gl_FragCoord.
    ASSERT_TRUE(read_tga(folder.path + "/shader-size-0000000000.tga", &picture));
    ASSERT_EQ(picture.width, 1280);
    ASSERT_EQ(picture.height, 360);
    for (const int y : {0, 100, 359}) {  // rows from the top
        for (const int x : {0, 319, 960, 1279})
            EXPECT_EQ(picture.at(x, y), 0u) << "bar at " << x << ", " << y;
        for (const int x : {320, 321, 480, 639, 640, 800, 959}) {
            const uint32_t pixel = picture.at(x, y);
            // Relative to the picture: x = 640 is 320.5 / 640 × 255 → 128; green uses 359 - y, so
            // the top row y = 0 reads 359.5 / 360 → 255.
            EXPECT_NEAR(int(pixel >> 16 & 0xFF), gradient_at(x - 320, 640), 1) << x << ", " << y;
            EXPECT_NEAR(int(pixel >> 8 & 0xFF), gradient_at(359 - y, 360), 1) << x << ", " << y;
        }
    }

    demo->set_video_effect(demo, nullptr);
    // Output size and disk mode live on the shared demo and are reset for later tests.
    demo->output_width = demo->output_height = 0;
    demo->disk_mode = 0;
    chain->close(chain);
    object_retire(chain);
}

}  // namespace
