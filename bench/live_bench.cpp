// One pass of the live loop (clock read, frame period, time, compute of an empty OpenGL
// effect, show with its event pump) against a bare buffer-swap loop on the same window.
#include "ratio.h"

#include "audio/pan.h"
#include "host/demo.h"
#include "video/kgo.h"
#include "video/adapters/opengl/opengl_adapter.h"
#include "video/sdlgl/sdlgl_driver.h"

#include <SDL.h>

#include <cstdlib>

namespace {

// The same video driver for both halves: an X display when there is one, else offscreen.
bool open_window()
{
    static bool open = [] {
        if (!getenv("DISPLAY") && !getenv("SDL_VIDEODRIVER"))
            setenv("SDL_VIDEODRIVER", "offscreen", 1);
        return kgo_open("sdlgl", "live-bench", 800, 600) != 0;
    }();
    return open;
}

void live_pass_subject(benchmark::State &state)
{
    if (!open_window()) {
        state.SkipWithError("cannot open a window");
        return;
    }
    Demo *demo = demo_get();
    demo->length = -1.0;
    OpenGLVideoEffect *effect = OpenGLVideoEffect_new(nullptr);
    pan_open("null", "default", 44100);
    pan_start();
    for (auto _ : state) {
        const double t = pan_time();
        demo->frame_period = (demo->frame_period + (t - demo->time)) * 0.5;
        demo->set_time(demo, t);
        effect->compute(effect, nullptr, demo->time);
        kgo_show(nullptr, 1);
    }
    pan_stop();
    object_retire(effect);
}

void live_pass_baseline(benchmark::State &state)
{
    if (!open_window()) {
        state.SkipWithError("cannot open a window");
        return;
    }
    SDL_Window *window = static_cast<SdlglDriver *>(kgo_current())->window;
    for (auto _ : state)
        SDL_GL_SwapWindow(window);
}

}  // namespace

// The display server does part of the work in another process: compare real time.
BENCHMARK(live_pass_subject)->Name("live_loop_pass/subject")->UseRealTime();
BENCHMARK(live_pass_baseline)->Name("live_loop_pass/baseline")->UseRealTime();
QX_RATIO_GOAL(live_loop_pass, 1.1);
