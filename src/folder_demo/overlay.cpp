// The overlay's lines rendered by FreeType into one RGBA picture, a translucent black box with
// the letters on it, put on the GL picture as a textured quad.
#include "folder_demo/overlay.h"

#include "core/log.h"
#include "core/strings.h"
#include "image/pixel_image.h"
#include "visuals/freetype/font_folder.h"
#include "visuals/freetype/ft_renderer.h"
#include "visuals/picture_quad.h"

#include <GL/gl.h>

#include <algorithm>

LOG_DEFAULT_CATEGORY(MOBR_DEMOS_SYSTEM_FOLDER);

namespace {

// The box's alpha where no letter covers a pixel; coverage raises it toward 255, so 0 coverage
// gives 176 and full coverage gives 176 + 79 = 255.
constexpr uint8_t BOX_ALPHA = 176;

}  // namespace

TextOverlay::~TextOverlay()
{
    // The renderer is made only inside draw, so it is still null when nothing was ever drawn.
    if (renderer_)
        object_retire(renderer_);
}

int TextOverlay::draw(const std::vector<std::string> &lines, uint32_t colour, int x, int top, int size)
{
    if (lines.empty())
        return 0;
    // The font lookup and the renderer are made once, on the first draw that has lines; a failure
    // warns once, and every later draw returns 0 without trying again.
    if (!tried_) {
        tried_ = true;
        font_folder_map_fonts_host();
        renderer_ = ft_renderer_instantiate(nullptr);
        if (!renderer_ || renderer_->currentFont == 0)
            LOG_WARNING("no font for the text over the picture; it is left out.");
    }
    if (!renderer_ || renderer_->currentFont == 0)
        return 0;
    FtRenderer *r = renderer_;
    r->pixelSize = std::max(8, size);
    // The alpha byte is forced to 0xFF and only the low 24 bits of colour are kept.
    r->colour = 0xFF000000u | (colour & 0xFFFFFFu);
    r->replace = 1;

    // Each line's extent, then one picture holding them all under each other.
    const int line_height = r->pixelSize * 5 / 4, margin = r->pixelSize / 2;
    int width = 0;
    for (const std::string &line : lines) {
        String text = {};
        String_new(&text);
        text.set(&text, line.c_str());
        PixelImage extent = {};
        pixel_image_init(&extent);
        r->ft_compute_string_extent(r, &extent, &text);
        width = std::max(width, int(extent.width));
        object_retire(&extent);
        object_retire(&text);
    }
    width = std::min(width + 2 * margin, 8192);
    // The last line's gap below its letters is taken off: at size 16, line_height is 20 and margin
    // is 8, so three lines give 60 + 16 - 4 = 72 pixels.
    const int height = std::min(int(lines.size()) * line_height + 2 * margin - (line_height - r->pixelSize), 8192);
    PixelImage glyphs = {};
    pixel_image_init(&glyphs);
    if (!pixel_image_alloc(&glyphs, width, height, width)) {
        object_retire(&glyphs);
        return 0;
    }
    // Cleared to 0 so that every pixel no glyph touches has zero coverage and comes out as the
    // plain box.
    std::fill(glyphs.pixels, glyphs.pixels + size_t(width) * size_t(height), 0u);
    for (size_t i = 0; i < lines.size(); i++) {
        r->penX = margin;
        // The pen's y is the baseline, four fifths of the letter size below the top of its line.
        r->penY = margin + int(i) * line_height + r->pixelSize * 4 / 5;
        r->draw_cstring(r, &glyphs, lines[i].c_str());
    }
    std::vector<uint8_t> rgba(size_t(width) * size_t(height) * 4);
    // Each glyph pixel's top byte is its coverage; the colour bytes, red first, are scaled by it,
    // so the box stays black where there are no letters.
    for (size_t p = 0; p < size_t(width) * size_t(height); p++) {
        const uint32_t glyph = glyphs.pixels[p];
        const uint32_t coverage = glyph >> 24;
        for (int c = 0; c < 3; c++)
            rgba[4 * p + size_t(c)] = uint8_t(((glyph >> (16 - 8 * c)) & 0xFF) * coverage / 255);
        rgba[4 * p + 3] = uint8_t(BOX_ALPHA + (255 - BOX_ALPHA) * coverage / 255);
    }
    pixel_image_free(&glyphs);
    object_retire(&glyphs);

    visuals::SavedSwitches saved({GL_BLEND, GL_DEPTH_TEST});
    glEnable(GL_BLEND);
    glDisable(GL_DEPTH_TEST);
    glBlendFunc(GL_SRC_ALPHA, GL_ONE_MINUS_SRC_ALPHA);
    visuals::draw_picture(rgba.data(), width, height, float(x), float(top), 1.0f, -1.0f);
    // This is the height after the 8192 cap, which is the height that was drawn.
    return height;
}
