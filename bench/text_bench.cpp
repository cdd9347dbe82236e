// draw_text of "press start." at the game's 64-pixel size against a glDrawPixels of an image
// of the same size alone: the difference is measuring and rasterising the glyphs.
#include "ratio.h"

#include "game/hud_text.h"
#include "video/kgo.h"
#include "visuals/freetype/ft_renderer.h"

#include <GL/gl.h>

#include <cstdlib>
#include <vector>

namespace {

bool open_context()
{
    static bool open = [] {
        if (!getenv("DISPLAY") && !getenv("SDL_VIDEODRIVER"))
            setenv("SDL_VIDEODRIVER", "offscreen", 1);
        if (!kgo_open("sdlgl", "text-bench", 800, 600))
            return false;
        glMatrixMode(GL_PROJECTION);
        glLoadIdentity();
        glOrtho(-1, 1, -1, 1, -1, 1);
        glMatrixMode(GL_MODELVIEW);
        glLoadIdentity();
        return true;
    }();
    return open;
}

const char TEXT[] = "press start.";

void draw_text_subject(benchmark::State &state)
{
    if (!open_context() || !text_renderer()) {
        state.SkipWithError("no OpenGL context or no font");
        return;
    }
    for (auto _ : state) {
        draw_text(TEXT, 0.0f, 0.0f, 2);
        glFinish();
    }
}

void draw_text_baseline(benchmark::State &state)
{
    FtRenderer *r = open_context() ? text_renderer() : nullptr;
    if (!r) {
        state.SkipWithError("no OpenGL context or no font");
        return;
    }
    // The image draw_text makes for this text: powers of two around its extent.
    String text = {};
    String_new(&text);
    text.set(&text, TEXT);
    PixelImage extent = {};
    pixel_image_init(&extent);
    r->ft_compute_string_extent(r, &extent, &text);
    const int w = extent.width, h = extent.height;
    object_retire(&extent);
    object_retire(&text);
    int iw = 2, ih = 2;
    while (iw < w)
        iw *= 2;
    while (ih < h)
        ih *= 2;
    std::vector<uint32_t> pixels(size_t(iw) * ih, 0x80FFFFFFu);
    for (auto _ : state) {
        glEnable(GL_BLEND);
        glBlendFunc(GL_SRC_ALPHA, GL_ONE_MINUS_SRC_ALPHA);
        glRasterPos2f(-0.5f, 0.1f);
        glPixelZoom(1.0f, -1.0f);
        glDrawPixels(iw, ih, GL_BGRA, GL_UNSIGNED_INT_8_8_8_8_REV, pixels.data());
        glDisable(GL_BLEND);
        glFinish();
    }
}

}  // namespace

// llvmpipe draws on threads of its own: compare real time.
BENCHMARK(draw_text_subject)->Name("draw_text_press_start/subject")->UseRealTime();
BENCHMARK(draw_text_baseline)->Name("draw_text_press_start/baseline")->UseRealTime();
