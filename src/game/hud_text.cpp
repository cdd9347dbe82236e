// The game's writing on screen: its text renderer with the 64-pixel font, texts rendered into
// pixel images and copied onto the OpenGL picture, and the formatting of score-like numbers.
#include "game/hud_text.h"

#include "game/data_files.h"

#include "core/log.h"
#include "resources/url_open.h"
#include "visuals/freetype/font_folder.h"
#include "visuals/material.h"

#include <GL/gl.h>
#include <sys/stat.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstdio>

LOG_DEFINE_CATEGORY(MOBR_DEMOS_PUMO_HUD_TEXT);
LOG_DEFAULT_CATEGORY(MOBR_DEMOS_PUMO_HUD_TEXT);

const char *const hud_preferred_font = "data/din.ttf";

namespace {

// The texts' sizes were made for a picture this high; a picture drawn at another height gets
// them at the same size relative to it.
constexpr int design_height = 600;
constexpr int font_pixel_size = 64;
constexpr uint32_t text_colour = 0xFFFFFFFF;

int power_of_two_at_least(int n)
{
    int p = 2;
    while (p < n)
        p *= 2;
    return p;
}

// A missing preferred font is the normal case, so it is looked for before the file opener
// could warn about it.
bool file_exists(const char *path)
{
    struct stat status;
    return stat(path, &status) == 0 && S_ISREG(status.st_mode);
}

FtRenderer *text_renderer_create()
{
    font_folder_map_fonts_host();
    FtRenderer *r = ft_renderer_instantiate(nullptr);
    if (!r)
        return nullptr;
    r->reset(r);
    r->pixelSize = font_pixel_size;
    r->colour = text_colour;
    const std::string preferred_font = game_data_file(hud_preferred_font);
    if (file_exists(preferred_font.c_str())) {
        const int id = r->ft_load_font_from_stream(r, url_open(preferred_font.c_str(), "rb"));
        if (id != 0)
            r->select_font(r, id);
    }
    return r;
}

// Texts are blended over the picture in the colours of their pixels: an alpha-blended
// material that sets no colour.
const visuals::Material &text_material()
{
    static const visuals::Material material = [] {
        visuals::Material m;
        m.set(visuals::MATERIAL_ALPHA_BLEND, nullptr);
        return m;
    }();
    return material;
}

// Texts are left out without a font; saying so on every frame would flood the log.
void warn_no_font_once()
{
    static std::atomic<bool> warned{false};
    if (!warned.exchange(true))
        LOG_WARNING("no font could be loaded; texts are left out.");
}

}  // namespace

FtRenderer *text_renderer()
{
    static FtRenderer *const renderer = text_renderer_create();
    return renderer;
}

void draw_text(const char *text, float x, float y, int alignment)
{
    FtRenderer *r = text_renderer();
    if (!r || r->currentFont == 0) {
        warn_no_font_once();
        return;
    }
    // The picture is the viewport, at whatever resolution it is drawn: one of its pixels in
    // screen units, and the font at the height that matches it (64 at 600 pixels).
    GLint viewport[4] = {};
    glGetIntegerv(GL_VIEWPORT, viewport);
    const int picture_width = std::max(1, int(viewport[2]));
    const int picture_height = std::max(1, int(viewport[3]));
    const float pixel_width = 2.0f / float(picture_width);
    const float pixel_height = 2.0f / float(picture_height);
    r->pixelSize = std::max(1, int(std::lround(double(font_pixel_size) * picture_height / design_height)));

    String string = {};
    String_new(&string);
    string.set(&string, text);

    PixelImage extent = {};
    pixel_image_init(&extent);
    r->ft_compute_string_extent(r, &extent, &string);
    const int w = extent.width;
    const int h = extent.height;
    object_retire(&extent);

    // Beyond this no window shows the text anyway, and the power of two would overflow.
    constexpr int largest_side = 1 << 16;
    PixelImage image = {};
    pixel_image_init(&image);
    if (w > 0 && h > 0 && w <= largest_side && h <= largest_side) {
        const int image_width = power_of_two_at_least(w);
        if (pixel_image_alloc(&image, image_width, power_of_two_at_least(h), image_width)) {
            r->penX = 0;
            r->penY = int(0.8f * float(h));
            r->replace = 1;
            r->ft_draw_string_direct(r, &image, &string);

            const float offset = alignment == TEXT_ALIGN_CENTRE ? -0.5f * pixel_width * float(w) : 0.0f;
            const float px = x + offset;
            const float py = y + float(h) * pixel_height;
            float zoom = 1.0f;
            if (px > -1.0f) {
                glRasterPos2f(px, py);
            } else {
                glRasterPos2f(-1.0f, py);
                zoom = -1.0f / px;
            }
            // Rows go downwards from the raster position: the image's top row first.
            glPixelZoom(zoom, -zoom);
            text_material().apply();
            glDrawPixels(image.width, image.height, GL_BGRA, GL_UNSIGNED_INT_8_8_8_8_REV, image.pixels);
            text_material().restore();
            pixel_image_free(&image);
        }
    }
    object_retire(&image);
    object_retire(&string);
}

const char *number_text(double value, char buffer[8], int *alignment)
{
    if (!(value <= 100.0)) {
        *alignment = TEXT_ALIGN_CENTRE;
        return "cheater!";
    }
    if (value < 0.0) {
        *alignment = TEXT_ALIGN_CENTRE;
        return "<...>";
    }
    const float hundredths = std::round(float(value * 100.0));
    // Adding 0 turns a negative zero into 0, so that 0 never reads "-0.00".
    const float shown = hundredths * 0.01f + 0.0f;
    snprintf(buffer, 8, "%2.2f", double(shown));
    *alignment = TEXT_ALIGN_LEFT;
    return buffer;
}

void draw_number(float x, float y, double value)
{
    char buffer[8];
    int alignment = TEXT_ALIGN_LEFT;
    const char *text = number_text(value, buffer, &alignment);
    draw_text(text, x, y, alignment);
}
