// Fuzz target: the text renderer on a font made of the input bytes, handed over as a
// framework stream. A font that loads is measured, drawn with both span functions and its
// outlines filled; every write must land inside the frame (the sanitizer watches the rest).
#include "fuzz_support.h"

#include "visuals/freetype/ft_renderer.h"

#include <algorithm>

namespace {

const char sample_text[] = "Qx 5151, gjy! \xE9\x01\xFF";
const int pixel_sizes[] = {12, 37};

// The largest frame drawn into; wider texts are clipped, which is worth testing too.
constexpr int32_t FRAME_MAX_WIDTH = 300;
constexpr int32_t FRAME_MAX_HEIGHT = 120;

// Made once; without a "fonts" host it starts with no font, which is all a fuzz run needs.
FtRenderer *renderer()
{
    static FtRenderer *const r = ft_renderer_instantiate(nullptr);
    return r;
}

void draw_everything(FtRenderer *r, const PixelImage *extent)
{
    PixelImage frame = {};
    pixel_image_init(&frame);
    const int32_t width = std::clamp<int32_t>(extent->width, 1, FRAME_MAX_WIDTH);
    const int32_t height = std::clamp<int32_t>(extent->height, 1, FRAME_MAX_HEIGHT);
    FUZZ_CHECK(pixel_image_alloc(&frame, width, height, width + 3));

    r->colour = 0xC0FF8040u;
    r->replace = 1;
    r->penX = 0;
    r->penY = height * 3 / 4;
    r->draw_cstring(r, &frame, sample_text);
    r->replace = 0;
    r->penX = -width / 2;
    r->draw_cstring(r, &frame, sample_text);

    PixelImage picture = {};
    pixel_image_init(&picture);
    FUZZ_CHECK(pixel_image_alloc(&picture, 7, 5, 7));
    for (int i = 0; i < 35; ++i)
        picture.pixels[i] = 0xFF000000u | uint32_t(i * 0x030507);
    for (const char character : {'g', '5', 'Q'}) {
        ObjectHeader *outline = ft_outline_of_character(r, character);
        if (!outline)
            continue;
        r->penX = width / 3;
        r->ft_draw_outline(r, &frame, outline);
        r->ft_draw_outlined_image(r, &frame, outline, &picture, -2, 1);
        r->ft_draw_outlined_image(r, &frame, outline, &picture, width, -height);
        object_retire(outline);
    }
    pixel_image_free(&picture);
    object_retire(&picture);
    pixel_image_free(&frame);
    object_retire(&frame);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    fuzz_log_everything();
    FtRenderer *r = renderer();
    FUZZ_CHECK(r != nullptr);
    // The renderer takes the stream and closes it with the face (or at once on failure).
    const int id = r->ft_load_font_from_stream(r, fuzz_memory_stream(nullptr, data, size));
    FUZZ_CHECK(id == 0 || id == 1);
    if (id) {
        r->select_font(r, id);
        FUZZ_CHECK(r->currentFont == id);
        for (const int pixel_size : pixel_sizes) {
            r->pixelSize = pixel_size;
            PixelImage extent = {};
            pixel_image_init(&extent);
            String text = {};
            String_new(&text);
            text.set(&text, sample_text);
            r->ft_compute_string_extent(r, &extent, &text);
            object_retire(&text);
            FUZZ_CHECK(extent.width >= 0 && extent.height >= pixel_size && extent.stride == extent.width);
            draw_everything(r, &extent);
            object_retire(&extent);
        }
    }
    r->release_fonts(r);
    FUZZ_CHECK(r->fontCount == 0 && r->currentFont == 0);
    return 0;
}
