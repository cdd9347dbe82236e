// One playing frame of level 2 (the game's video hook: game_update with the world's motion
// and agents, its drawing with the pickups and the carried dash pickups, and the HUD) against
// an empty frame (a clear only), in the same offscreen OpenGL context.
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
    if (!open_context()) {
        state.SkipWithError("no OpenGL context");
        return;
    }
    // The game as main installs it, on the frame clock of a disk run without sound.
    Demo *demo = demo_get();
    demo->no_sound = 1;
    demo->disk_mode = 1;
    GameVideoEffect *video = GameVideoEffect_new(nullptr);
    video->open(video);
    video->configure(video, nullptr);
    MapGame *game = the_game.load();
    if (!game || game->map.width == 0) {
        state.SkipWithError("the map data/map2.png is missing (run from the source root)");
        video->close(video);
        object_retire(video);
        return;
    }
    game->initialised = 1;
    game->state = GAME_SCREEN_PLAYING;
    game->state_change = 0;  // drop the title game_create asked for
    game->state_entered_ms = 0;
    game->level = 2;
    game->next_level = 2;
    game->level_pending = 1;
    avatar_reset(game);
    game->avatar.position = {0.0f, 10.0f};
    game->map_offset = {0.0f, 10.0f};
    double t = 0;
    for (auto _ : state) {
        t += 20.0;
        video->compute(video, nullptr, t);
        glFinish();
    }
    if (game->state != GAME_SCREEN_PLAYING || game->level != 2)
        state.SkipWithError("the frames left level 2");
    video->close(video);
    object_retire(video);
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
