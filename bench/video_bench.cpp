// What the render thread pays to store an 800 x 600 frame through the disk video driver
// (handing it to the writer thread, which converts and writes it) against writing the same
// number of bytes per file itself with plain fwrite calls, into the same temporary folder;
// both are the calling thread's CPU time. And an OpenGL frame read
// back by the offscreen adapter against the same frame drawn and only waited for, and
// against the same frame read with one bare glReadPixels into memory.
#include "ratio.h"

#include "video/kgo.h"
#include "video/adapters/offscreen/offscreen_adapter.h"
#include "video/adapters/opengl/opengl_adapter.h"

#include <GL/gl.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

namespace {

const int WIDTH = 800, HEIGHT = 600;
const size_t TGA_BYTES = 18 + size_t(WIDTH) * HEIGHT * 3 + 26;
const int FRAMES = 60;
const int WARM_UP_FRAMES = 8;

// A temporary working folder for one benchmark, removed with everything in it.
class ScratchFolder {
public:
    ScratchFolder()
    {
        char pattern[] = "/tmp/qx-bench-XXXXXX";
        if (mkdtemp(pattern))
            path_ = pattern;
        if (!getcwd(previous_, sizeof previous_) || path_.empty() || chdir(path_.c_str()) != 0)
            path_.clear();
    }
    ~ScratchFolder()
    {
        if (path_.empty())
            return;
        if (chdir(previous_) == 0)
            system(("rm -rf '" + path_ + "'").c_str());
    }
    bool ok() const { return !path_.empty(); }

private:
    std::string path_;
    char previous_[4096] = {};
};

void disk_frames_subject(benchmark::State &state)
{
    ScratchFolder folder;
    if (!folder.ok() || !kgo_open("disk", "bench", WIDTH, HEIGHT)) {
        state.SkipWithError("cannot open the disk driver in a temporary folder");
        return;
    }
    uint32_t *frame = static_cast<uint32_t *>(kgo_new_frame());
    for (int i = 0; i < WIDTH * HEIGHT; i++)
        frame[i] = 0xFF000000u | uint32_t(i * 2654435761u >> 8);
    kgo_begin();
    // The first frames touch the queue's buffers for the first time: the kernel's cost of
    // mapping fresh pages, once a run, not the driver's per frame.
    for (int i = 0; i < WARM_UP_FRAMES; i++)
        kgo_show(frame, 0);
    for (auto _ : state)
        kgo_show(frame, 0);
    kgo_end();
    kgo_close();
    free(frame);
    state.SetItemsProcessed(state.iterations());
    state.SetBytesProcessed(int64_t(state.iterations() * TGA_BYTES));
}

void disk_frames_baseline(benchmark::State &state)
{
    ScratchFolder folder;
    if (!folder.ok()) {
        state.SkipWithError("cannot make a temporary folder");
        return;
    }
    std::vector<uint8_t> bytes(TGA_BYTES, 0x5A);
    int number = 0;
    for (auto _ : state) {
        char name[64];
        snprintf(name, sizeof name, "plain-%010d.raw", number++);
        FILE *file = fopen(name, "wb");
        if (!file) {
            state.SkipWithError("cannot create a file");
            break;
        }
        fwrite(bytes.data(), 1, bytes.size(), file);
        fclose(file);
    }
    state.SetItemsProcessed(state.iterations());
    state.SetBytesProcessed(int64_t(state.iterations() * TGA_BYTES));
}

}  // namespace

BENCHMARK(disk_frames_subject)->Name("disk_frames_800x600/subject")->Iterations(FRAMES)->Unit(benchmark::kMillisecond);
BENCHMARK(disk_frames_baseline)->Name("disk_frames_800x600/baseline")->Iterations(FRAMES)->Unit(benchmark::kMillisecond);
QX_RATIO_GOAL(disk_frames_800x600, 1.3);

namespace {

// The cheapest OpenGL frame: a clear, so that the pair measures the read-back.
void clear_frame(CoreEffect *, void *, double)
{
    glClearColor(0.25f, 0.5f, 0.75f, 1.0f);
    glClear(GL_COLOR_BUFFER_BIT);
}

// An adapter with a clearing effect plugged, for frames of WIDTH x HEIGHT; closed and
// retired with the object.
class ClearingAdapter {
public:
    ClearingAdapter()
    {
        if (!getenv("DISPLAY") && !getenv("WAYLAND_DISPLAY"))
            setenv("SDL_VIDEODRIVER", "offscreen", 0);
        OpenGLVideoEffect_new(&effect_);
        effect_.compute = clear_frame;
        OffscreenGLAdapter_new(&adapter_);
        FrameFormat format = {};
        FrameFormat_new(&format, WIDTH, HEIGHT, WIDTH);
        ok_ = adapter_.plug(&adapter_, &effect_, 0) && offscreen_gl_adapter_configure(&adapter_, &format);
        object_retire(&format);
    }
    ~ClearingAdapter()
    {
        adapter_.close(&adapter_);
        object_retire(&adapter_);
        object_retire(&effect_);
    }
    bool ok() const { return ok_; }
    OffscreenGLAdapter *adapter() { return &adapter_; }
    CoreEffect *effect() { return &effect_; }

private:
    OpenGLVideoEffect effect_ = {};
    OffscreenGLAdapter adapter_ = {};
    bool ok_ = false;
};

void offscreen_readback_subject(benchmark::State &state)
{
    ClearingAdapter clearing;
    if (!clearing.ok()) {
        state.SkipWithError("no offscreen OpenGL context");
        return;
    }
    std::vector<uint32_t> frame(size_t(WIDTH) * HEIGHT);
    OffscreenGLAdapter *adapter = clearing.adapter();
    double time_ms = 0.0;
    for (auto _ : state) {
        adapter->compute(adapter, frame.data(), time_ms);
        time_ms += 20.0;
        benchmark::DoNotOptimize(frame.data());
    }
    state.SetItemsProcessed(state.iterations());
}

void offscreen_readback_baseline(benchmark::State &state)
{
    ClearingAdapter clearing;
    if (!clearing.ok()) {
        state.SkipWithError("no offscreen OpenGL context");
        return;
    }
    CoreEffect *effect = clearing.effect();
    double time_ms = 0.0;
    for (auto _ : state) {
        effect->compute(effect, nullptr, time_ms);
        glFinish();
        time_ms += 20.0;
    }
    state.SetItemsProcessed(state.iterations());
}

// The same frame drawn and read with one glReadPixels into plain memory, in OpenGL's own row
// order and its cheapest layout: what a read-back cannot do better than.
void bare_readpixels(benchmark::State &state)
{
    ClearingAdapter clearing;
    if (!clearing.ok()) {
        state.SkipWithError("no offscreen OpenGL context");
        return;
    }
    std::vector<uint32_t> pixels(size_t(WIDTH) * HEIGHT);
    CoreEffect *effect = clearing.effect();
    double time_ms = 0.0;
    for (auto _ : state) {
        effect->compute(effect, nullptr, time_ms);
        glReadPixels(0, 0, WIDTH, HEIGHT, GL_BGRA, GL_UNSIGNED_BYTE, pixels.data());
        time_ms += 20.0;
        benchmark::DoNotOptimize(pixels.data());
    }
    state.SetItemsProcessed(state.iterations());
}

}  // namespace

// A read-back takes a few tenths of a millisecond: the medians of five runs, interleaved by
// make bench, keep the machine's swings out of the ratio.
constexpr int READBACK_REPETITIONS = 5;
BENCHMARK(offscreen_readback_subject)
    ->Name("readback_vs_bare_800x600/subject")
    ->UseRealTime()
    ->Unit(benchmark::kMillisecond)
    ->Repetitions(READBACK_REPETITIONS);
BENCHMARK(bare_readpixels)
    ->Name("readback_vs_bare_800x600/baseline")
    ->UseRealTime()
    ->Unit(benchmark::kMillisecond)
    ->Repetitions(READBACK_REPETITIONS);
QX_RATIO_GOAL(readback_vs_bare_800x600, 1.3);
BENCHMARK(offscreen_readback_subject)->Name("offscreen_readback_800x600/subject")->UseRealTime()->Unit(benchmark::kMillisecond);
BENCHMARK(offscreen_readback_baseline)->Name("offscreen_readback_800x600/baseline")->UseRealTime()->Unit(benchmark::kMillisecond);
QX_RATIO_GOAL(offscreen_readback_800x600, 8.0);
