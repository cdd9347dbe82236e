// Offline rendering of the game: each iteration is one frame of an autoplayed game through
// the disk run's path (the game drawn offscreen, read back, written as TGA or PNG), against
// real time (one frame of 20 ms, the pace of a live run at 50 frames a second). Frames go to
// memory (/dev/shm) unless QX_RENDER_BENCH_DIR names a folder, so that the figure is the
// program's and not the disk's; run once with a folder on disk to see what the disk adds.
#include "ratio.h"

#include "core/random.h"
#include "game/autoplay.h"
#include "game/game.h"
#include "host/demo.h"
#include "video/disk/disk_driver.h"
#include "video/kgo.h"

#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <string>
#include <thread>

namespace {

void render(benchmark::State &state, DiskFormat format)
{
    if (!getenv("DISPLAY") && !getenv("SDL_VIDEODRIVER"))
        setenv("SDL_VIDEODRIVER", "offscreen", 1);
    const char *parent = getenv("QX_RENDER_BENCH_DIR");
    if (!parent || !*parent)
        parent = access("/dev/shm", W_OK) == 0 ? "/dev/shm" : "/tmp";
    std::string pattern = std::string(parent) + "/qx-render-bench-XXXXXX";
    char *folder = pattern.data();
    if (!mkdtemp(folder)) {
        state.SkipWithError("no temporary folder");
        return;
    }
    random_seed(1);
    Demo *demo = demo_get();
    demo->name = "bench";
    demo->width = 800;
    demo->height = 600;
    demo->frame_period = 20.0;
    demo->no_sound = 1;
    demo->disk_mode = 1;
    GameVideoEffect *game = GameVideoEffect_new(nullptr);
    demo->set_video_effect(demo, game);
    autoplay_install(demo);
    disk_kgo_set_output(folder, format);
    if (!kgo_open("disk", demo->name, demo->width, demo->height) || !kgo_configure_demo(demo)) {
        state.SkipWithError("the disk driver did not open (no OpenGL context?)");
        return;
    }
    void *frame = kgo_new_frame();
    kgo_begin();
    CoreEffect *video = demo->video_effect;  // the offscreen adapter around the game
    double time = 0;
    for (auto _ : state) {
        video->compute(video, frame, time);
        kgo_show(frame, 0);
        time += demo->frame_period;
    }
    kgo_end();
    kgo_close();
    free(frame);
    autoplay_uninstall();
    demo->set_video_effect(demo, nullptr);
    object_retire(game);
    state.counters["x_real_time"] = benchmark::Counter(double(state.iterations()) * 0.020, benchmark::Counter::kIsRate);
    state.SetLabel(parent);
    if (std::system(("rm -rf '" + std::string(folder) + "'").c_str()) != 0)
        state.SkipWithError("could not remove the frames");
}

void render_tga(benchmark::State &state) { render(state, DISK_FORMAT_TGA); }
void render_png(benchmark::State &state) { render(state, DISK_FORMAT_PNG); }

void real_time(benchmark::State &state)
{
    for (auto _ : state)
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
}

}  // namespace

// Thirty seconds of game: the screens, then the levels as autoplay reaches them.
BENCHMARK(render_tga)->Name("render_tga/subject")->UseRealTime()->Iterations(1500);
BENCHMARK(real_time)->Name("render_tga/baseline")->UseRealTime()->Iterations(50);
BENCHMARK(render_png)->Name("render_png/subject")->UseRealTime()->Iterations(1500);
BENCHMARK(real_time)->Name("render_png/baseline")->UseRealTime()->Iterations(50);
// At least four times (TGA) and twice (PNG) as fast as real time.
QX_RATIO_GOAL(render_tga, 0.25);
QX_RATIO_GOAL(render_png, 0.5);
