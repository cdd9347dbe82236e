// What the game tells its page: after every frame the game draws, window.qx5151.state holds
// its screen, level and clock and the last game's result, and window.qx5151.clicks the times
// of the pickups' clicks, so that a page (or a test) need not read them from pixels or sound;
// the frames drawn at the times the page asks for (window.qx5151.wantsPicture) are handed to
// it as pixels, as the game drew them.
#include "app/web_page.h"

#include "game/game.h"
#include "game/map_game.h"

#include "image/pixel_image.h"
#include "video/screenshot.h"

#include <emscripten.h>

// clang-format off
EM_JS(void, web_page_publish, (double time_ms, int screen, int level, int taken, int ended, double score,
                               double play_time_ms), {
    const page = window.qx5151;
    if (!page)
        return;
    const last = page.state;
    page.state = {
        time: time_ms, screen: screen, level: level, ended: !!ended, score: score, playTime: play_time_ms,
        frames: (last ? last.frames : 0) + 1, inputs: (last ? last.inputs : 0) + taken,
    };
});

EM_JS(void, web_page_click, (double time_ms), {
    const page = window.qx5151;
    if (page && page.clicks.indexOf(time_ms) < 0)
        page.clicks.push(time_ms);
});
EM_JS(int, web_page_wants_picture, (double time_ms), {
    const page = window.qx5151;
    return page && page.wantsPicture && page.wantsPicture(time_ms) ? 1 : 0;
});

// pixels: width * height words 0xAARRGGBB, the top row first.
EM_JS(void, web_page_picture, (double time_ms, int screen, int width, int height, const uint32_t *pixels), {
    const words = HEAPU32.subarray(pixels >> 2, (pixels >> 2) + width * height);
    const rgba = new Uint8Array(width * height * 4);
    for (let i = 0; i < words.length; i++) {
        const w = words[i];
        rgba[4 * i] = (w >>> 16) & 255;
        rgba[4 * i + 1] = (w >>> 8) & 255;
        rgba[4 * i + 2] = w & 255;
        rgba[4 * i + 3] = 255;
    }
    window.qx5151.pictures.push({time: time_ms, screen: screen, width: width, height: height, rgba: rgba});
});
// clang-format on

namespace {

void publish_state(double time_ms, const GameInputEvent *, int taken)
{
    MapGame *game = the_game.load();
    if (!game)
        return;
    // The clicks this frame handed to the sound (the world offers a pickup's event again on
    // the frames after it, with its own time: one click each).
    const Buffer<double> &events = game->sound.sound_events[game_sound_reading(&game->sound)];
    for (uint32_t i = 0; i < events.used && i < events.capacity; i++)
        web_page_click(events.data[i]);
    if (web_page_wants_picture(time_ms)) {
        PixelImage picture = {};
        pixel_image_init(&picture);
        if (screenshot_read_gl(&picture))
            web_page_picture(time_ms, game->state, picture.width, picture.height, picture.pixels);
        pixel_image_free(&picture);
        object_retire(&picture);
    }
    const GameResult result = game_last_result();
    web_page_publish(time_ms, game->state, game->level, taken, result.ended ? 1 : 0, result.score,
                     result.play_time_ms);
}

}  // namespace

void web_page_install()
{
    game_add_frame_observer(publish_state);
}
