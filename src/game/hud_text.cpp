// The game's writing on screen: its text renderer with the 64-pixel font, texts rendered into
// pixel images and copied onto the OpenGL picture, and the formatting of score-like numbers.
#include "game/hud_text.h"

#include "game/data_files.h"

#include "core/log.h"
#include "resources/url_open.h"
#include "visuals/freetype/font_folder.h"
#include "visuals/material.h"
#include "visuals/picture_quad.h"

#include <GL/gl.h>
#include <sys/stat.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

LOG_DEFINE_CATEGORY(MOBR_DEMOS_PUMO_HUD_TEXT);
LOG_DEFAULT_CATEGORY(MOBR_DEMOS_PUMO_HUD_TEXT);

const char *const hud_preferred_font = "data/din.ttf";

namespace {

// The texts' sizes were made for a picture this high; a picture drawn at another height gets
// them at the same size relative to it.
constexpr int design_height = 600;
constexpr int font_pixel_size = 64;
constexpr uint32_t text_colour = 0xFFFFFFFF;

// Every text is ringed with a dark outline about a sixteenth of its size wide, so that the
// white letters stand out on the white field, the green game-over screen and the red title
// alike.
int outline_width(int pixel_size)
{
    return std::max(1, int(std::lround(pixel_size / 16.0)));
}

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

// A text as the renderer drew it: its extent and its picture, a power of two each way.
struct RenderedText {
    std::string text;
    const void *face;  // what it was drawn with
    int32_t pixel_size;
    uint32_t colour;
    FtSpanFunction spans;
    int width;
    int height;
    uint8_t *pixels;  // R, G, B, A bytes, image_width x image_height; malloc'd, owned by the cache
    int image_width;
    int image_height;
    int margin;  // the outline's width: the text's pixels start this far in from the top left
    uint64_t last_used;
};

// The texts of the last frames, kept for the frames that draw them again: rendering a text
// costs FreeType's hinting of each glyph, twice, and most texts stay as they are from one
// frame to the next. Used on the video thread only.
class RenderedTexts {
public:
    ~RenderedTexts()
    {
        for (RenderedText &entry : entries_)
            release(entry);
        release(transient_);
    }

    // The text rendered as the renderer stands now, from the cache or drawn afresh; null
    // when it has no extent or no room could be had for it.
    const RenderedText *find_or_render(FtRenderer *r, const char *text)
    {
        const void *face = r->faces[r->currentFont - 1];
        ++clock_;
        for (RenderedText &entry : entries_) {
            if (entry.face == face && entry.pixel_size == r->pixelSize && entry.colour == r->colour &&
                entry.spans == r->spanFunction && entry.text == text) {
                entry.last_used = clock_;
                return &entry;
            }
        }
        RenderedText fresh = {};
        fresh.text = text;
        fresh.face = face;
        fresh.pixel_size = r->pixelSize;
        fresh.colour = r->colour;
        fresh.spans = r->spanFunction;
        fresh.last_used = clock_;
        if (!render(r, fresh)) {
            release(fresh);
            return nullptr;
        }
        // A text wider than any screen is drawn once and not kept.
        if (size_t(fresh.image_width) * size_t(fresh.image_height) * sizeof(uint32_t) > KEPT_BYTES_EACH) {
            release(transient_);
            transient_ = fresh;
            return &transient_;
        }
        if (entries_.size() < KEPT) {
            entries_.push_back(fresh);
            return &entries_.back();
        }
        RenderedText &oldest = *std::min_element(entries_.begin(), entries_.end(), [](const auto &a, const auto &b) {
            return a.last_used < b.last_used;
        });
        release(oldest);
        oldest = fresh;
        return &oldest;
    }

private:
    static constexpr size_t KEPT = 16;
    static constexpr size_t KEPT_BYTES_EACH = size_t(1) << 20;

    static void release(RenderedText &entry)
    {
        free(entry.pixels);
        entry.pixels = nullptr;
    }

    static bool render(FtRenderer *r, RenderedText &entry)
    {
        String string = {};
        String_new(&string);
        string.set(&string, entry.text.c_str());

        PixelImage extent = {};
        pixel_image_init(&extent);
        r->ft_compute_string_extent(r, &extent, &string);
        entry.width = extent.width;
        entry.height = extent.height;
        object_retire(&extent);

        // Beyond this no window shows the text anyway, and the power of two would overflow.
        constexpr int largest_side = 1 << 16;
        bool drawn = false;
        const int w = entry.width, h = entry.height;
        if (w > 0 && h > 0 && w <= largest_side && h <= largest_side) {
            PixelImage image = {};
            pixel_image_init(&image);
            const int image_width = power_of_two_at_least(w);
            if (pixel_image_alloc(&image, image_width, power_of_two_at_least(h), image_width)) {
                r->penX = 0;
                r->penY = int(0.8f * float(h));
                r->replace = 1;
                r->ft_draw_string_direct(r, &image, &string);
                drawn = outline(image, w, h, outline_width(r->pixelSize), entry);
                pixel_image_free(&image);
            }
            object_retire(&image);
        }
        object_retire(&string);
        return drawn;
    }

    // The text's picture (w x h of it drawn, the spans' colour with their coverage as alpha)
    // over a black ring of the given width, in a picture of its own that the entry takes.
    static bool outline(const PixelImage &text, int w, int h, int width, RenderedText &entry)
    {
        const int out_width = power_of_two_at_least(w + 2 * width);
        const int out_height = power_of_two_at_least(h + 2 * width);
        std::vector<uint8_t> ring(size_t(out_width) * size_t(out_height), 0);
        // The ring's coverage: the text's alpha spread over a disc.
        for (int dy = -width; dy <= width; ++dy)
            for (int dx = -width; dx <= width; ++dx) {
                if (dx * dx + dy * dy > width * width + width)
                    continue;
                for (int y = 0; y < h; ++y) {
                    const uint32_t *row = text.pixels + size_t(y) * size_t(text.stride);
                    uint8_t *to = ring.data() + size_t(y + width + dy) * size_t(out_width) + size_t(width + dx);
                    for (int x = 0; x < w; ++x)
                        to[x] = std::max(to[x], uint8_t(row[x] >> 24));
                }
            }
        uint8_t *pixels = static_cast<uint8_t *>(malloc(size_t(out_width) * size_t(out_height) * 4));
        if (!pixels)
            return false;
        for (int y = 0; y < out_height; ++y)
            for (int x = 0; x < out_width; ++x) {
                const int tx = x - width, ty = y - width;
                const uint32_t glyph = tx >= 0 && ty >= 0 && tx < w && ty < h
                                           ? text.pixels[size_t(ty) * size_t(text.stride) + size_t(tx)]
                                           : 0;
                // The text over its black ring, unpremultiplied as the blending wants it.
                const uint32_t a_text = glyph >> 24;
                const uint32_t a_ring = ring[size_t(y) * size_t(out_width) + size_t(x)];
                const uint32_t alpha = a_text + (a_ring * (255 - a_text) + 127) / 255;
                uint8_t *out = pixels + (size_t(y) * size_t(out_width) + size_t(x)) * 4;
                out[3] = uint8_t(alpha);
                // Red, green, blue from the glyph's 0xAARRGGBB.
                for (int c = 0; c < 3; ++c)
                    out[c] = alpha > 0 ? uint8_t((((glyph >> (16 - 8 * c)) & 0xFF) * a_text + alpha / 2) / alpha) : 0;
            }
        entry.pixels = pixels;
        entry.image_width = out_width;
        entry.image_height = out_height;
        entry.margin = width;
        return true;
    }

    std::vector<RenderedText> entries_;
    RenderedText transient_ = {};
    uint64_t clock_ = 0;
};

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

    static RenderedTexts rendered;
    const RenderedText *drawn = rendered.find_or_render(r, text);
    if (!drawn)
        return;
    const int w = drawn->width;
    const int h = drawn->height;
    const float offset = alignment == TEXT_ALIGN_CENTRE ? -0.5f * pixel_width * float(w) : 0.0f;
    const float px = x + offset;
    const float py = y + float(h) * pixel_height;
    const float zoom = px > -1.0f ? 1.0f : -1.0f / px;
    // The outline reaches past the text: its picture starts that far up and left.
    const float margin = float(drawn->margin) * zoom;
    // Placed as a raster position would be, which leaves out a text whose corner lies outside
    // the view.
    float at[2];
    if (!visuals::window_position(std::max(px, -1.0f), py, at))
        return;
    // Rows go downwards from there: the image's top row first.
    text_material().apply();
    visuals::draw_picture(drawn->pixels, drawn->image_width, drawn->image_height, at[0] - margin, at[1] + margin, zoom,
                          -zoom);
    text_material().restore();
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
