// What the game tells its page: after every frame the game draws, window.qx5151.state holds
// its screen, level and clock, and the last game's result, so that a page (or a test) need not
// read them from the pixels.
#include "app/web_page.h"

#include "game/game.h"
#include "game/map_game.h"

#include <emscripten.h>

namespace {

void publish_state(double time_ms, const GameInputEvent *, int taken)
{
    const MapGame *game = the_game.load();
    if (!game)
        return;
    const GameResult result = game_last_result();
    // clang-format off
    EM_ASM({
        const page = window.qx5151;
        if (!page)
            return;
        page.state = {
            time: $0, screen: $1, level: $2, frames: (page.state ? page.state.frames : 0) + 1,
            inputs: (page.state ? page.state.inputs : 0) + $3,
            ended: !!$4, score: $5, playTime: $6,
        };
    }, time_ms, game->state, game->level, taken, result.ended ? 1 : 0, result.score, result.play_time_ms);
    // clang-format on
}

}  // namespace

void web_page_install()
{
    game_add_frame_observer(publish_state);
}
