// One playing frame of level 2 (game_update: the world's motion and agents, then its drawing
// with the pickups and the carried dash pickups) against an empty frame (a clear only), in the
// same offscreen OpenGL context.
#include "ratio.h"

#include "game/game.h"
#include "game/world.h"
#include "platform/heap.h"
#include "video/kgo.h"

#include <GL/gl.h>

#include <cstdlib>

namespace {

bool open_context()
{
    static const bool opened = [] {
        platform_keep_freed_memory();  // as the program does at start-up
        if (!getenv("DISPLAY") && !getenv("SDL_VIDEODRIVER"))
            setenv("SDL_VIDEODRIVER", "offscreen", 1);
        return kgo_open("sdlgl", "game-bench", 800, 600) != 0;
    }();
    return opened;
}

void level2_frame_subject(benchmark::State &state)
{
    MapGame *game = open_context() ? game_create() : nullptr;
    if (!game || game->map.width == 0) {
        state.SkipWithError("no OpenGL context, or the map data/map2.png is missing (run from the source root)");
        return;
    }
    avatar_reset(game);
    game->level = 2;
    game_layout_level(game, 2);
    game->avatar.position = {0.0f, 10.0f};
    game->map_offset = {0.0f, 10.0f};
    Buffer<double> events(256);
    double t = 0;
    for (auto _ : state) {
        t += 20.0;
        events.used = 0;
        glClear(GL_COLOR_BUFFER_BIT | GL_DEPTH_BUFFER_BIT);
        game_update(game, t, &events);
        glFinish();
    }
    game_destroy();
}

void level2_frame_baseline(benchmark::State &state)
{
    if (!open_context()) {
        state.SkipWithError("no OpenGL context");
        return;
    }
    for (auto _ : state) {
        glClear(GL_COLOR_BUFFER_BIT | GL_DEPTH_BUFFER_BIT);
        glFinish();
    }
}

}  // namespace

// llvmpipe draws on threads of its own: compare real time.
BENCHMARK(level2_frame_subject)->Name("level2_frame/subject")->UseRealTime();
BENCHMARK(level2_frame_baseline)->Name("level2_frame/baseline")->UseRealTime();
QX_RATIO_GOAL(level2_frame, 3.0);
