// The TrueType text renderer over FreeType: faces opened on framework streams, string extents,
// and the span functions that turn FreeType's coverage spans into ARGB pixels.
#include "visuals/freetype/ft_renderer.h"

#include "core/log.h"
#include "resources/url_open.h"

#include <ft2build.h>
#include FT_FREETYPE_H
#include FT_GLYPH_H
#include FT_OUTLINE_H

#include <algorithm>
#include <climits>
#include <cmath>
#include <cstdlib>

// Opens fonts on framework streams as FreeType faces held in the renderer's fixed face table,
// measures and draws strings glyph by glyph, and turns glyph outlines into pixels through
// FreeType's direct anti-aliased raster mode. Each drawing builds a clip box from the pen and
// frame size and passes a span target as FreeType's user pointer. The span function maps each
// scanline back to a frame row through penY and writes or blends ARGB pixels along it. One
// FreeType library handle, made on first use, serves every renderer and outline object.
// ft_renderer_instantiate wires the function pointers and loads the default font, so later calls
// go through those pointers.
LOG_DEFINE_CATEGORY(MOBR_DEMOS_FREETYPE_FT_RENDERER);
LOG_DEFAULT_CATEGORY(MOBR_DEMOS_FREETYPE_FT_RENDERER);

// faces holds FT_FaceRec_ pointers so the header need not include FreeType; this lets FT_Face
// values be stored there as they are.
static_assert(sizeof(FT_Face) == sizeof(FT_FaceRec_ *), "face handles are pointers");

namespace {

// What the span functions draw on; FreeType hands it back as the user pointer.
struct SpanTarget {
    FtRenderer *renderer;
    PixelImage *frame;
};

// offsetX and offsetY shift frame coordinates into image coordinates: frame column c reads image
// column c + offsetX, frame row r reads image row r + offsetY.
struct ImageSpanTarget {
    FtRenderer *renderer;
    PixelImage *frame;
    PixelImage *image;
    int offsetX;
    int offsetY;
};

// ObjectHeader comes first, so the ObjectHeader pointer handed out by ft_outline_of_character is
// cast back to this type to reach the outline.
struct FtOutlineObject : ObjectHeader {
    FT_Outline outline;
};

// Returns null when FreeType fails to start.
FT_Library ft_renderer_init()
{
    FT_Library library = nullptr;
    if (FT_Init_FreeType(&library) != 0) {
        LOG_ERROR("couldn't initialize the freetype library.");
        return nullptr;
    }
    return library;
}

// Initialised once by the first renderer; a failure stands for the rest of the run. Never
// released: faces of renderers that live to the end of the process refer to it.
FT_Library ft_library()
{
    static const FT_Library library = ft_renderer_init();
    return library;
}

// Maps the 1-based currentFont onto faces; 0 or an id past fontCount gives null, which the string
// and glyph functions check before touching FreeType.
FT_Face current_face(const FtRenderer *r)
{
    if (r->currentFont <= 0 || r->currentFont > r->fontCount)
        return nullptr;
    return r->faces[r->currentFont - 1];
}

// The frame row of scanline y, or -1 when it lies outside the frame. FreeType's clip box
// already keeps spans inside; this guards the pixel memory against a font that fools it.
int frame_row(const FtRenderer *r, const PixelImage *frame, int y)
{
    // FreeType's y grows upwards from the baseline while frame rows grow downwards, so row = penY
    // - y: with penY 20, scanline 5 lands on row 15 and scanline -3 on row 23.
    const long row = long(r->penY) - y;
    if (!frame->pixels || row < 0 || row >= frame->height)
        return -1;
    return int(row);
}

int ft_render_outline(FtRenderer *r, PixelImage *frame, FT_Outline *outline,
                      FT_SpanFunc spans, void *user)
{
    FT_Raster_Params params = {};
    // AA asks for coverage values, DIRECT hands spans to the callback instead of a bitmap, and
    // CLIP limits them to clip_box.
    params.flags = FT_RASTER_FLAG_AA | FT_RASTER_FLAG_DIRECT | FT_RASTER_FLAG_CLIP;
    params.gray_spans = spans;
    params.user = user;
    // The box is in pen-relative pixels: x runs from -penX to width-penX-1, so penX + x stays in
    // 0..width-1 (penX 10 on a 100-wide frame gives -10..89); y runs from penY-height+1 to penY,
    // which frame_row maps to rows height-1 down to 0.
    params.clip_box.xMin = -FT_Pos(r->penX);
    params.clip_box.yMin = FT_Pos(r->penY) - frame->height + 1;
    params.clip_box.xMax = FT_Pos(frame->width) - r->penX - 1;
    params.clip_box.yMax = r->penY;
    return FT_Outline_Render(ft_library(), outline, &params);
}

void log_clip_box(const char *function, const FtRenderer *r, const PixelImage *frame)
{
    // Recomputes the box of ft_render_outline only for the debug log.
    const long xMin = -long(r->penX);
    const long yMin = long(r->penY) - frame->height + 1;
    const long xMax = long(frame->width) - r->penX - 1;
    const long yMax = r->penY;
    LOG_AT(log_default_category, LOG_PRIORITY_DEBUG, function, "clip_box: x: %d - %d, y: %d - %d\n",
           int(xMin >> 6), int(xMax >> 6), int(yMin >> 6), int(yMax >> 6));
}

// Advances never overflow the pen, whatever a font claims.
int32_t pen_advanced(int32_t pen, FT_Pos advance)
{
    // advance is 26.6 fixed point, so >> 6 keeps whole pixels (448 moves the pen 7); the sum is
    // taken in 64 bits and then clamped.
    const long long moved = (long long)pen + (long long)(advance >> 6);
    return int32_t(std::clamp<long long>(moved, INT32_MIN, INT32_MAX));
}

// FreeType's reads of a face: seek, then read; a count of 0 is a bare seek.
// Fonts up to this size are read into memory when loaded.
constexpr int FONT_IN_MEMORY_LIMIT = 64 << 20;

unsigned long ft_stream_read(FT_Stream ft_stream, unsigned long offset, unsigned char *buffer,
                             unsigned long count)
{
    // FreeType asks by absolute offset, so every call seeks first rather than continuing from the
    // last read.
    Stream *stream = static_cast<Stream *>(ft_stream->descriptor.pointer);
    stream->seek(stream, int64_t(offset), 0);
    if (count == 0)
        return 0;
    return stream->read(buffer, 1, unsigned(count), stream);
}

// FreeType closes a face's stream exactly once: when the face is done, or when opening it
// fails. The record goes with it; FreeType does not touch an external stream record after
// closing it.
void ft_stream_close(FT_Stream ft_stream)
{
    // A null read marks a font held in memory: base is then the malloc'd copy from
    // ft_load_font_from_stream; for a streamed font base stays null.
    if (!ft_stream->read)
        free(ft_stream->base);
    Stream *stream = static_cast<Stream *>(ft_stream->descriptor.pointer);
    stream->close(stream);
    // The renderer took the stream at load, so it is closed and retired here together with the
    // calloc'd record.
    object_retire(stream);
    free(ft_stream);
}

// A stream the renderer was handed but will not keep.
void discard_stream(Stream *stream)
{
    // Used on load paths that fail before FreeType owns the stream, so the renderer still takes
    // the stream in every case.
    stream->close(stream);
    object_retire(stream);
}

int reset(FtRenderer *r)
{
    r->pixelSize = 12;
    return 1;
}

int release_fonts(FtRenderer *r)
{
    // Closing each face closes its stream through ft_stream_close, which retires the framework
    // stream as well.
    for (int i = r->fontCount - 1; i >= 0; --i) {
        FT_Done_Face(r->faces[i]);
        r->faces[i] = nullptr;
    }
    r->fontCount = 0;
    r->currentFont = 0;
    return 1;
}

// The object's release hook: retiring a renderer closes all its faces.
int ft_renderer_release(void *object)
{
    return release_fonts(static_cast<FtRenderer *>(object));
}

int ft_load_font_from_stream(FtRenderer *r, Stream *stream)
{
    if (!stream) {
        LOG_WARNING("stream was null.");
        return 0;
    }
    // The face table is full; the stream is still taken and closed.
    if (r->fontCount >= FT_RENDERER_MAX_FONTS) {
        discard_stream(stream);
        return 0;
    }
    // The size comes from tell after seeking with whence 2, then the stream is rewound; a negative
    // size fails the load below.
    stream->seek(stream, 0, 2);
    const int size = stream->tell(stream);
    stream->seek(stream, 0, 0);
    FT_Library library = ft_library();
    auto ft_stream = static_cast<FT_Stream>(calloc(1, sizeof(FT_StreamRec)));
    // FreeType has seen neither the record nor the stream yet, so both are released here.
    if (!library || size < 0 || !ft_stream) {
        free(ft_stream);
        discard_stream(stream);
        LOG_ERROR("couldn't open face.");
        return 0;
    }
    ft_stream->base = nullptr;
    ft_stream->size = unsigned(size);
    ft_stream->pos = 0;
    ft_stream->descriptor.pointer = stream;
    ft_stream->pathname.pointer = const_cast<char *>("bah");
    ft_stream->read = ft_stream_read;
    ft_stream->close = ft_stream_close;
    // Every string renders its glyphs afresh, and each glyph load is a handful of seeks and
    // reads: a font of ordinary size is read once and FreeType reads it from memory.
    if (size > 0 && size <= FONT_IN_MEMORY_LIMIT) {
        auto *bytes = static_cast<unsigned char *>(malloc(size_t(size)));
        if (bytes && stream->read(bytes, 1, unsigned(size), stream) == unsigned(size)) {
            ft_stream->base = bytes;
            // A null read tells FreeType the whole font lies at base, and tells ft_stream_close to
            // free that copy.
            ft_stream->read = nullptr;
        } else {
            // A failed malloc or short read falls back to streaming: the buffer is dropped, the
            // stream rewound and read left set.
            free(bytes);
            stream->seek(stream, 0, 0);
        }
    }
    // FreeType installs its own memory manager in a stream it is handed.

    FT_Open_Args args = {};
    args.flags = FT_OPEN_STREAM;
    args.stream = ft_stream;
    FT_Face face = nullptr;
    // On failure FreeType has already closed the stream through ft_stream_close, so nothing is
    // freed here.
    if (FT_Open_Face(library, &args, 0, &face) != 0) {
        LOG_ERROR("couldn't open face.");
        return 0;
    }
    if (FT_Select_Charmap(face, FT_ENCODING_UNICODE) != 0)
        LOG_WARNING("couldn't set charmap to unicode.");
    // The id is the face's 1-based slot: the first face loaded gets 1. Loading does not select it.
    r->faces[r->fontCount] = face;
    r->fontCount += 1;
    return r->fontCount;
}

void select_font(FtRenderer *r, int id)
{
    // Negative ids are not font ids; they change nothing, like 0.
    if (id <= 0)
        return;
    // Clamped to the last loaded font: with 3 fonts, id 7 selects 3; with none loaded, currentFont
    // becomes 0.
    if (id > r->fontCount)
        id = r->fontCount;
    r->currentFont = id;
}

void ft_compute_string_extent(FtRenderer *r, PixelImage *frame, String *string)
{
    // Zeroed first so every early return leaves an empty extent.
    frame->width = frame->height = frame->stride = 0;
    FT_Face face = current_face(r);
    if (!face)
        return;
    if (FT_Set_Pixel_Sizes(face, 0, FT_UInt(r->pixelSize)) != 0)
        LOG_ERROR("couldn't set pixel size");
    StringIterator it = {};
    if (!string || !string->iterator(string, &it))
        return;
    float sum = 0.0f;
    float high = float(r->pixelSize);
    while (const char *c = it.next_character(&it)) {
        // Each character is looked up by its first byte as an unsigned value.
        const FT_UInt index = FT_Get_Char_Index(face, (unsigned char)*c);
        // Glyphs that fail to load or copy add nothing to the width.
        if (FT_Load_Glyph(face, index, 0) != 0)
            continue;
        FT_Glyph glyph = nullptr;
        if (FT_Get_Glyph(face->glyph, &glyph) != 0)
            continue;
        FT_Done_Glyph(glyph);
        // Width is the sum of whole-pixel advances: advances of 7 and 5 pixels give width 12, and
        // stride equals it.
        sum += float(face->glyph->advance.x >> 6);
        high = std::max(high, float(face->glyph->advance.y));
    }
    frame->width = int32_t(std::ceil(sum));
    frame->height = int32_t(std::ceil(high));
    frame->stride = int32_t(std::ceil(sum));
}

void ft_draw_string_direct(FtRenderer *r, PixelImage *frame, String *string)
{
    FT_Face face = current_face(r);
    // frame->pixels itself is checked per scanline in frame_row.
    if (!face || !frame)
        return;
    if (FT_Set_Pixel_Sizes(face, 0, FT_UInt(r->pixelSize)) != 0)
        LOG_ERROR("couldn't set pixel size");
    StringIterator it = {};
    if (!string || !string->iterator(string, &it))
        return;
    // One target serves every glyph: the span function reads penX from the renderer, which moves
    // after each glyph, so each glyph lands after the one before.
    SpanTarget target = {r, frame};
    while (const char *c = it.next_character(&it)) {
        const FT_UInt index = FT_Get_Char_Index(face, (unsigned char)*c);
        if (FT_Load_Glyph(face, index, 0) != 0)
            continue;
        FT_Glyph glyph = nullptr;
        if (FT_Get_Glyph(face->glyph, &glyph) != 0)
            continue;
        if (glyph->format == FT_GLYPH_FORMAT_OUTLINE) {
            FT_Outline *outline = &reinterpret_cast<FT_OutlineGlyph>(glyph)->outline;
            // A glyph that fails to render is skipped without moving the pen.
            if (ft_render_outline(r, frame, outline, r->spanFunction, &target) != 0) {
                FT_Done_Glyph(glyph);
                continue;
            }
        } else {
            // Non-outline glyphs draw nothing but still advance the pen below.
            LOG_ERROR("unsupported bitmap character.");
        }
        FT_Done_Glyph(glyph);
        // The advance is read from the face's glyph slot, which stays valid after the copied glyph
        // is done.
        r->penX = pen_advanced(r->penX, face->glyph->advance.x);
    }
}

void draw_cstring(FtRenderer *r, PixelImage *frame, const char *text)
{
    // A temporary framework string over text, retired once drawn; drawing goes through the
    // renderer's pointer, so a replaced ft_draw_string_direct is the one used.
    String string = {};
    String_new(&string);
    string.set(&string, text);
    r->ft_draw_string_direct(r, frame, &string);
    object_retire(&string);
}

void ft_draw_outline(FtRenderer *r, PixelImage *frame, ObjectHeader *outline)
{
    if (!frame || !outline)
        return;
    log_clip_box(__func__, r, frame);
    SpanTarget target = {r, frame};
    // The cast requires outline to be an object made by ft_outline_of_character.
    ft_render_outline(r, frame, &static_cast<FtOutlineObject *>(outline)->outline, r->spanFunction,
                      &target);
}

void ft_draw_outlined_image(FtRenderer *r, PixelImage *frame, ObjectHeader *outline,
                            PixelImage *image, int offsetX, int offsetY)
{
    if (!frame || !outline || !image)
        return;
    log_clip_box(__func__, r, frame);
    ImageSpanTarget target = {r, frame, image, offsetX, offsetY};
    // Always the image span function, whatever spanFunction holds; it casts user to
    // ImageSpanTarget, so the two must match.
    ft_render_outline(r, frame, &static_cast<FtOutlineObject *>(outline)->outline,
                      ft_renderer_image_spans, &target);
}

int ft_outline_object_release(void *object)
{
    // Frees the arrays made by FT_Outline_New in ft_outline_of_character, with the same library.
    FT_Outline_Done(ft_library(), &static_cast<FtOutlineObject *>(object)->outline);
    return 1;
}

}  // namespace

// Each span covers pen-relative columns x to x+len-1 at one coverage; they are shifted by penX and
// cut to the frame width. In replace mode the pixel takes the colour's RGB with coverage as alpha:
// colour 0xFF3366CC at coverage 128 writes 0x803366CC.
void ft_renderer_colour_spans(int y, int count, const FT_Span_ *spans, void *user)
{
    const SpanTarget *target = static_cast<const SpanTarget *>(user);
    const FtRenderer *r = target->renderer;
    PixelImage *frame = target->frame;
    const int row = frame_row(r, frame, y);
    if (row < 0)
        return;
    uint32_t *line = frame->pixels + size_t(row) * size_t(frame->stride);
    const uint32_t colour = r->colour;
    for (int i = 0; i < count; ++i) {
        const FT_Span &span = spans[i];
        const long start = std::max(0L, long(r->penX) + span.x);
        const long end = std::min(long(frame->width), long(r->penX) + span.x + span.len);
        if (r->replace) {
            const uint32_t value = (uint32_t(span.coverage) << 24) | (colour & 0x00FFFFFFu);
            for (long x = start; x < end; ++x)
                line[x] = value;
        } else {
            // The weight is colour alpha scaled by coverage: alpha 255 at coverage 128 gives g =
            // 127, moving the pixel about half way to colour, alpha included.
            const uint32_t g = ((colour >> 24) * span.coverage) >> 8;
            for (long x = start; x < end; ++x)
                line[x] = ft_renderer_blend(line[x], colour, g);
        }
    }
}

// Each span is cut at the image's left and right edges and then at the frame's edges, and the
// image pixels are blended onto the frame.
void ft_renderer_image_spans(int y, int count, const FT_Span_ *spans, void *user)
{
    const ImageSpanTarget *target = static_cast<const ImageSpanTarget *>(user);
    const FtRenderer *r = target->renderer;
    PixelImage *frame = target->frame;
    const PixelImage *image = target->image;
    const int row = frame_row(r, frame, y);
    if (row < 0 || !image->pixels)
        return;
    const long image_row = long(row) + target->offsetY;
    if (image_row < 0 || image_row >= image->height)
        return;
    uint32_t *line = frame->pixels + size_t(row) * size_t(frame->stride);
    const uint32_t *source = image->pixels + size_t(image_row) * size_t(image->stride);
    for (int i = 0; i < count; ++i) {
        const FT_Span &span = spans[i];
        const long ix = long(r->penX) + span.x + target->offsetX;
        long dest = long(r->penX) + span.x;
        long image_column = ix;
        long n = span.len;
        // Left image edge: with ix -3 and len 10, 3 pixels fall before the image, so 7 are drawn
        // from image column 0 into frame column dest+3.
        if (ix < 0) {
            n = span.len + ix;
            dest -= ix;
            image_column = 0;
        }
        if (ix >= image->width || n <= 0)
            continue;
        if (span.len + ix >= image->width)
            n = image->width - std::max(ix, 0L) - 1;
        n = std::min(n, long(span.len));
        // Stay inside the frame whatever the offsets.
        if (dest < 0) {
            n += dest;
            image_column -= dest;
            dest = 0;
        }
        n = std::min(n, long(frame->width) - dest);
        // Only the renderer's colour alpha sets the weight; the image pixels supply the colour.
        const uint32_t g = ((r->colour >> 24) * span.coverage) >> 8;
        for (long k = 0; k < n; ++k)
            line[dest + k] = ft_renderer_blend(line[dest + k], source[image_column + k], g);
    }
}

FtRenderer *ft_renderer_instantiate(FtRenderer *storage)
{
    FtRenderer *r = object_new(storage);
    if (!r)
        return nullptr;
    // Fetched first so that a FreeType failure skips the font load and the renderer is retired.
    FT_Library library = ft_library();
    r->reset = reset;
    r->release_fonts = release_fonts;
    r->ft_load_font_from_stream = ft_load_font_from_stream;
    r->select_font = select_font;
    r->ft_draw_string_direct = ft_draw_string_direct;
    r->ft_compute_string_extent = ft_compute_string_extent;
    r->draw_cstring = draw_cstring;
    r->ft_draw_outline = ft_draw_outline;
    r->ft_draw_outlined_image = ft_draw_outlined_image;
    r->spanFunction = ft_renderer_colour_spans;
    r->release = ft_renderer_release;

    const int id =
        library ? r->ft_load_font_from_stream(r, url_open("virtual://fonts/arial.ttf", "rb")) : 0;
    if (id != 0)
        r->select_font(r, id);
    else
        LOG_ERROR("couldn't load default font.");
    if (!library) {
        // Nobody could free a renderer that is not handed out.
        object_retire(r);
        return nullptr;
    }
    return r;
}

ObjectHeader *ft_outline_of_character(FtRenderer *r, int character)
{
    FT_Face face = current_face(r);
    if (!face)
        return nullptr;
    if (FT_Set_Pixel_Sizes(face, 0, FT_UInt(r->pixelSize)) != 0)
        LOG_ERROR("couldn't set pixel size");
    // A character without a glyph still loads glyph index 0; only a failed load or a non-outline
    // glyph gives null.
    if (FT_Load_Glyph(face, FT_Get_Char_Index(face, FT_ULong(character)), 0) != 0 ||
        face->glyph->format != FT_GLYPH_FORMAT_OUTLINE)
        return nullptr;
    const FT_Outline &glyph_outline = face->glyph->outline;
    FtOutlineObject *object = object_new(static_cast<FtOutlineObject *>(nullptr));
    if (!object)
        return nullptr;
    // The copy gets its own points and contours of the glyph's sizes, since the next glyph load
    // replaces the slot's outline.
    if (FT_Outline_New(ft_library(), FT_UInt(glyph_outline.n_points), glyph_outline.n_contours,
                       &object->outline) != 0) {
        // release is not yet set, so ft_outline_object_release is not installed for an outline
        // FT_Outline_New did not make.
        object_retire(object);
        return nullptr;
    }
    // Set only once FT_Outline_New has succeeded; from here on, retiring the object frees the
    // copied outline.
    object->release = ft_outline_object_release;
    FT_Outline_Copy(&glyph_outline, &object->outline);
    return object;
}
