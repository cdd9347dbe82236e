// The TrueType text renderer: fonts loaded from framework streams, strings measured and drawn
// straight into 32-bit ARGB pixel images through FreeType's coverage spans.
#pragma once

#include "core/memory.h"
#include "core/stream.h"
#include "core/strings.h"
#include "image/pixel_image.h"

#include <cstdint>

// FreeType's own types, declared here so that users need not see FreeType's headers.
struct FT_FaceRec_;
struct FT_Span_;

enum { FT_RENDERER_MAX_FONTS = 16 };

struct FtRenderer;

// Called by FreeType for each scanline of coverage spans; user is the drawing at hand.
typedef void (*FtSpanFunction)(int y, int count, const FT_Span_ *spans, void *user);

// Used on the video thread only.
struct FtRenderer : ObjectHeader {
    // Sets pixelSize to 12; returns 1.
    int (*reset)(FtRenderer *r);
    // Closes every loaded face, last first; no font is left loaded or current. Returns 1.
    int (*release_fonts)(FtRenderer *r);
    // Loads a face from stream and returns its id (1-based), 0 on failure. The renderer
    // takes the stream in every case: it is closed and retired with the face, or at once
    // when the load fails.
    int (*ft_load_font_from_stream)(FtRenderer *r, Stream *stream);
    // 0 changes nothing; an id past the loaded fonts selects the last one.
    void (*select_font)(FtRenderer *r, int id);
    // Draws string at (penX, penY) with the current font and moves penX past it.
    void (*ft_draw_string_direct)(FtRenderer *r, PixelImage *frame, String *string);
    // Sets frame's width, height and stride to the pixel extent of string (no pixels are
    // allocated); all 0 without a current font.
    void (*ft_compute_string_extent)(FtRenderer *r, PixelImage *frame, String *string);
    void (*draw_cstring)(FtRenderer *r, PixelImage *frame, const char *text);
    // Fills an outline object (see ft_outline_of_character) at the pen; the pen stays.
    void (*ft_draw_outline)(FtRenderer *r, PixelImage *frame, ObjectHeader *outline);
    // The same, showing image (offset by offsetX, offsetY) through the outline's shape.
    void (*ft_draw_outlined_image)(FtRenderer *r, PixelImage *frame, ObjectHeader *outline,
                                   PixelImage *image, int offsetX, int offsetY);

    int32_t penX;    // frame column of the glyph origin; advanced by drawing
    int32_t penY;    // frame row of the baseline
    uint32_t colour;  // 0xAARRGGBB
    int32_t replace;  // non-zero: spans overwrite pixels; zero: spans blend
    FT_FaceRec_ *faces[FT_RENDERER_MAX_FONTS];  // in load order
    int32_t fontCount;
    int32_t currentFont;  // 1-based id into faces; 0 = none
    int32_t pixelSize;    // glyph height in pixels
    FtSpanFunction spanFunction;  // the colour span function used for strings and outlines
};

// Makes the renderer (in storage when given) and loads and selects the default font
// "virtual://fonts/arial.ttf". Null when the FreeType library could not be initialised.
FtRenderer *ft_renderer_instantiate(FtRenderer *storage);

// An outline object (a framework object whose payload begins with a FreeType outline) holding
// a copy of character's glyph outline in the current font at the current pixel size, with the
// origin at the glyph origin. Null without a current font or when the glyph has no outline.
// Retiring it frees the outline.
ObjectHeader *ft_outline_of_character(FtRenderer *r, int character);

// Pixel f moved towards target by g/256 in all four channels, alpha included. Works on the
// red/blue and alpha/green pairs at once: two multiplications per pixel.
inline uint32_t ft_renderer_blend(uint32_t f, uint32_t target, uint32_t g)
{
    const uint32_t rb = f & 0x00FF00FFu;
    const uint32_t ag = (f >> 8) & 0x00FF00FFu;
    const uint32_t rb_target = target & 0x00FF00FFu;
    const uint32_t ag_target = (target >> 8) & 0x00FF00FFu;
    return ((rb + (((rb_target - rb) * g) >> 8)) & 0x00FF00FFu) |
           (((ag + (((ag_target - ag) * g) >> 8)) << 8) & 0xFF00FF00u);
}

// The span functions: a flat colour written or blended (the default spanFunction), and an
// image seen through the glyph shapes.
void ft_renderer_colour_spans(int y, int count, const FT_Span_ *spans, void *user);
void ft_renderer_image_spans(int y, int count, const FT_Span_ *spans, void *user);
