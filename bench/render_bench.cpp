// Offline rendering of the game against real time: each iteration is one frame of an
// autoplayed game through the disk run's path (the game drawn offscreen, read back, stored
// by the writer thread as TGA, PNG or an mp4 movie), timed on the wall clock up to the last
// frame stored (the writer's queue drained, the movie finished), against one frame of 20 ms.
// Frames go to memory (/dev/shm) unless QX_RENDER_BENCH_DIR names a folder, so that the
// figure is the program's and not the disk's. Also the whole headless `make play`: the
// program rendering an autoplayed game of seed 1 with its sound.
#include "ratio.h"

#include "core/random.h"
#include "game/autoplay.h"
#include "game/game.h"
#include "host/demo.h"
#include "host/render_result.h"
#include "video/disk/disk_driver.h"
#include "video/kgo.h"

#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <string>
#include <thread>

namespace {

using Clock = std::chrono::steady_clock;

std::string scratch_parent()
{
    const char *parent = getenv("QX_RENDER_BENCH_DIR");
    if (parent && *parent)
        return parent;
    return access("/dev/shm", W_OK) == 0 ? "/dev/shm" : "/tmp";
}

bool have_program(const char *name)
{
    const char *path = getenv("PATH");
    std::string folders = path ? path : "/bin:/usr/bin";
    size_t start = 0;
    for (;;) {
        const size_t end = folders.find(':', start);
        const std::string candidate = folders.substr(start, end - start) + "/" + name;
        if (access(candidate.c_str(), X_OK) == 0)
            return true;
        if (end == std::string::npos)
            return false;
        start = end + 1;
    }
}

void render(benchmark::State &state, DiskFormat format)
{
    if (format == DISK_FORMAT_MP4 && !have_program("ffmpeg")) {
        state.SkipWithError("ffmpeg is not installed (scripts/install-deps installs it)");
        return;
    }
    if (!getenv("DISPLAY") && !getenv("SDL_VIDEODRIVER"))
        setenv("SDL_VIDEODRIVER", "offscreen", 1);
    const std::string parent = scratch_parent();
    std::string pattern = parent + "/qx-render-bench-XXXXXX";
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
    RenderResult render;
    KgoSetup setup;
    setup.folder = folder;
    setup.format = format;
    setup.result = &render;
    if (!kgo_open("disk", demo->name, demo->width, demo->height, &setup) || !kgo_configure_demo(demo)) {
        state.SkipWithError("the disk driver did not open (no OpenGL context?)");
        return;
    }
    void *frame = kgo_new_frame();
    kgo_begin();
    CoreEffect *video = demo->video_effect;  // the offscreen adapter around the game
    double time = 0;
    const int64_t frames = state.max_iterations;
    int64_t shown = 0;
    double seconds = 0;
    for (auto _ : state) {
        const auto start = Clock::now();
        video->compute(video, frame, time);
        kgo_show(frame, 0);
        time += demo->frame_period;
        // The last frame's time includes storing everything still queued, and for a movie
        // the encoder's finish: a render is done when its output is.
        if (++shown == frames) {
            kgo_end();
            kgo_close();
            disk_kgo_finish_movie(&render);
        }
        const double iteration = std::chrono::duration<double>(Clock::now() - start).count();
        seconds += iteration;
        state.SetIterationTime(iteration);
    }
    if (shown != frames) {
        kgo_end();
        kgo_close();
        disk_kgo_finish_movie(&render);
    }
    const int written = render.frames_written;
    const bool movie = format != DISK_FORMAT_MP4 || !render.movie_file.empty();
    free(frame);
    autoplay_uninstall();
    demo->set_video_effect(demo, nullptr);
    object_retire(game);
    // Seconds of game per second of rendering.
    if (seconds > 0)
        state.counters["x_real_time"] = double(shown) * 0.020 / seconds;
    state.SetLabel(parent);
    if (std::system(("rm -rf '" + std::string(folder) + "'").c_str()) != 0)
        state.SkipWithError("could not remove the frames");
    else if (format != DISK_FORMAT_MP4 && written != shown)
        state.SkipWithError("frames were lost");
    else if (!movie)
        state.SkipWithError("the movie was not made");
}

void render_tga(benchmark::State &state) { render(state, DISK_FORMAT_TGA); }
void render_png(benchmark::State &state) { render(state, DISK_FORMAT_PNG); }
void render_mp4(benchmark::State &state) { render(state, DISK_FORMAT_MP4); }

void real_time(benchmark::State &state)
{
    for (auto _ : state)
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
}

// What a user without a display gets from `make play`: the Release program plays a game of
// seed 1 and renders it, with its sound, as PNG frames. One iteration is the whole run.
void make_play(benchmark::State &state)
{
    const std::string parent = scratch_parent();
    std::string pattern = parent + "/qx-make-play-XXXXXX";
    char *folder = pattern.data();
    if (!mkdtemp(folder)) {
        state.SkipWithError("no temporary folder");
        return;
    }
    const std::string out = std::string(folder) + "/out";
    const std::string command = "cd '" + std::string(QX_SOURCE_ROOT) + "' && SDL_VIDEODRIVER=${SDL_VIDEODRIVER:-offscreen} '" +
                                QX_PROGRAM_PATH + "' --render '" + out + "' --autoplay --seed 1 > '" + folder +
                                "/report.txt' 2> '" + folder + "/log.txt'";
    int status = 0;
    for (auto _ : state) {
        const auto start = Clock::now();
        status = std::system(command.c_str());
        state.SetIterationTime(std::chrono::duration<double>(Clock::now() - start).count());
    }
    if (status != 0)
        state.SkipWithError(("the program failed; its report: " + std::string(folder) + "/report.txt").c_str());
    else if (std::system(("rm -rf '" + std::string(folder) + "'").c_str()) != 0)
        state.SkipWithError("could not remove the render");
}

}  // namespace

// Thirty seconds of game: the screens, then the levels as autoplay reaches them.
BENCHMARK(render_tga)->Name("render_tga/subject")->UseManualTime()->Iterations(1500);
BENCHMARK(real_time)->Name("render_tga/baseline")->UseRealTime()->Iterations(50);
BENCHMARK(render_png)->Name("render_png/subject")->UseManualTime()->Iterations(1500);
BENCHMARK(real_time)->Name("render_png/baseline")->UseRealTime()->Iterations(50);
BENCHMARK(render_mp4)->Name("render_mp4/subject")->UseManualTime()->Iterations(1500);
BENCHMARK(real_time)->Name("render_mp4/baseline")->UseRealTime()->Iterations(50);
BENCHMARK(make_play)->Name("make_play_seed_1/subject")->UseManualTime()->Iterations(1)->Unit(benchmark::kSecond);
// At least eight (TGA), four (PNG) and three and a half (mp4) times as fast as real time.
QX_RATIO_GOAL(render_tga, 1.0 / 8);
QX_RATIO_GOAL(render_png, 1.0 / 4);
QX_RATIO_GOAL(render_mp4, 1.0 / 3.5);
// A whole game, about a minute of it, in less than 15 s.
QX_TIME_GOAL(make_play_seed_1, 15e9);
