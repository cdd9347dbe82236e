// The text renderer on a real font found through the "fonts" host: loading and font slots,
// extents, drawing into pixel images (replace and blend spans, clipping, pen movement),
// outlines and outlined images, broken font files, and the host's own lookups.
#include "visuals/freetype/ft_renderer.h"

#include "core/stdio_stream.h"
#include "resources/url_open.h"
#include "resources/virtual_loader.h"
#include "visuals/freetype/font_folder.h"

#include "support/log_capture.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <random>
#include <string>
#include <vector>

// The renderer's log category, declared here so the outline test can raise its threshold to debug
// around one draw and then set it back to warning.
extern LogCategory MOBR_DEMOS_FREETYPE_FT_RENDERER;

namespace {

// Opaque white, with alpha in the top byte as lit() reads it; SetUp makes it the renderer's
// default colour.
constexpr uint32_t WHITE = 0xFFFFFFFF;

// Asks the font folder for "arial" and returns the matched path, or an empty string when nothing
// matches; the C string from the match is freed here, so callers hold only the std::string copy.
std::string liberation_sans_path()
{
    char *path = font_folder_match("arial");
    std::string result = path ? path : "";
    free(path);
    return result;
}

// Reads the whole file into memory; a file that cannot be opened gives an empty vector, which the
// size assertion in BrokenFontFilesGetNoId then catches.
std::vector<char> file_bytes(const std::string &path)
{
    std::ifstream in(path, std::ios::binary);
    return std::vector<char>(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// A pixel image of its own, freed with the test.
struct Frame {
    PixelImage image = {};
    Frame(int width, int height, uint32_t fill = 0)
    {
        pixel_image_init(&image);
        // The stride passed is the width, which is what lets at(), count_where() and pixels()
        // treat the buffer as width * height contiguous pixels.
        EXPECT_EQ(pixel_image_alloc(&image, width, height, width), 1);
        for (int i = 0; i < width * height; ++i)
            image.pixels[i] = fill;
    }
    // Frees the pixel buffer before retiring the image object.
    ~Frame()
    {
        pixel_image_free(&image);
        object_retire(&image);
    }
    // Copying is deleted because every copy would free the same pixel buffer in its own
    // destructor.
    Frame(const Frame &) = delete;
    Frame &operator=(const Frame &) = delete;

    // Row-major lookup through the stride with no bounds check, so x and y must lie inside the
    // frame.
    uint32_t at(int x, int y) const { return image.pixels[y * image.stride + x]; }
    // Counts the pixels the predicate accepts; each bool adds 0 or 1.
    int count_where(bool (*test)(uint32_t)) const
    {
        int n = 0;
        for (int i = 0; i < image.width * image.height; ++i)
            n += test(image.pixels[i]);
        return n;
    }
    // A flat copy of every pixel, so two frames can be compared whole with one EXPECT_EQ.
    std::vector<uint32_t> pixels() const
    {
        return std::vector<uint32_t>(image.pixels, image.pixels + image.width * image.height);
    }
};

// A pixel counts as drawn when its alpha byte is non-zero; a Frame filled with the default 0 has
// no lit pixels.
bool lit(uint32_t p) { return (p >> 24) != 0; }

class TextRenderer : public ::testing::Test {
protected:
    // Runs once for the whole suite: with WINDIR removed, mapping the fonts host takes the system
    // lookup, the same route WindirNamesTheFontFolder returns to at its end.
    static void SetUpTestSuite()
    {
        unsetenv("WINDIR");
        ASSERT_EQ(font_folder_map_fonts_host(), 1);
    }

    void SetUp() override
    {
        // mkdtemp rewrites the XXXXXX in place, so afterwards pattern holds the created folder's
        // path; file_with writes into it and TearDown removes it.
        char pattern[] = "/tmp/qx-ft-renderer-XXXXXX";
        ASSERT_NE(mkdtemp(pattern), nullptr) << strerror(errno);
        folder_ = pattern;
        ASSERT_EQ(ft_renderer_instantiate(&r), &r);
        // Instantiation alone leaves the pixel size at 0; only reset() sets the default of 12, so
        // each test renderer needs both calls before it draws.
        EXPECT_EQ(r.pixelSize, 0);
        r.reset(&r);
        EXPECT_EQ(r.pixelSize, 12);
        // At 64 pixels a horizontal font's extent is exactly 64 high, which ExtentGrowsWithTheText
        // checks.
        r.pixelSize = 64;
        r.colour = WHITE;
    }
    void TearDown() override
    {
        // Retires the renderer, then deletes the temporary folder together with whatever file_with
        // wrote into it.
        object_retire(&r);
        std::filesystem::remove_all(folder_);
    }

    // Each call opens a new read-only binary stream on the default font through the virtual
    // "fonts" host; the caller closes and retires it or hands it to ft_load_font_from_stream.
    static Stream *arial() { return url_open("virtual://fonts/arial.ttf", "rb"); }

    // Writes bytes as a file named name in this test's folder and returns its full path, which
    // url_open accepts as it is.
    std::string file_with(const char *name, const std::vector<char> &bytes) const
    {
        const std::string path = folder_ + "/" + name;
        std::ofstream(path, std::ios::binary).write(bytes.data(), std::streamsize(bytes.size()));
        return path;
    }

    // Measures text with the current font and pixel size; the String and the image are retired
    // before returning, so callers use only the returned width, height and stride.
    PixelImage extent_of(const char *text)
    {
        String s = {};
        String_new(&s);
        s.set(&s, text);
        PixelImage extent = {};
        pixel_image_init(&extent);
        r.ft_compute_string_extent(&r, &extent, &s);
        object_retire(&s);
        object_retire(&extent);
        return extent;
    }

    // Draws text with its baseline at 0.8 of the frame height, from penX.
    void draw(Frame &frame, const char *text, int penX = 0)
    {
        r.penX = penX;
        // The baseline sits at 0.8 of the height, e.g. int(0.8 * 64) = 51 for a 64-pixel frame,
        // leaving rows below it for descenders such as the tail of the Q.
        r.penY = int(0.8f * float(frame.image.height));
        // draw_cstring advances penX by the drawn width, which later tests read to chain strings.
        r.draw_cstring(&r, &frame.image, text);
    }

    FtRenderer r = {};
    std::string folder_;
};

TEST_F(TextRenderer, DefaultFontIsLiberationSansFromTheFontsHost)
{
    // The default font loaded at instantiation takes slot 1 and is selected; slot 0 means no font,
    // as KeepsUpToSixteenFonts shows after release.
    EXPECT_EQ(r.fontCount, 1);
    EXPECT_EQ(r.currentFont, 1);
    EXPECT_EQ(r.spanFunction, ft_renderer_colour_spans);

    const std::string path = liberation_sans_path();
    EXPECT_EQ(std::filesystem::path(path).filename(), "LiberationSans-Regular.ttf");
    Stream *s = arial();
    ASSERT_NE(s, nullptr);
    // Seeking to the end (whence 2) makes tell() the stream's length, which must equal the matched
    // file's size on disk.
    s->seek(s, 0, 2);
    EXPECT_EQ(s->tell(s), int(std::filesystem::file_size(path)));
    s->close(s);
    object_retire(s);
}

TEST_F(TextRenderer, FontsHostFindsOnlyTheFamilyOrItsEquivalents)
{
    // "arial" is found through its metric-compatible equivalent, the very file that the
    // family's own name finds.
    const std::string arial = liberation_sans_path();
    ASSERT_FALSE(arial.empty());
    EXPECT_TRUE(std::filesystem::is_regular_file(arial)) << arial;
    char *same = font_folder_match("Liberation Sans");
    ASSERT_NE(same, nullptr);
    // Compares contents, since one side is a std::string.
    EXPECT_EQ(same, arial);
    free(same);
    // Unknown and empty family names match nothing and give null.
    EXPECT_EQ(font_folder_match("nosuchfont"), nullptr);
    EXPECT_EQ(font_folder_match(""), nullptr);

    // LogCapture collects what is logged while it lives, so each refusal below can be checked by
    // its message.
    LogCapture capture;
    EXPECT_EQ(url_open("virtual://fonts/nosuchfont.ttf", "rb"), nullptr);
    EXPECT_TRUE(capture.contains("font 'nosuchfont.ttf' not found")) << capture.text();
    // System fonts are never opened for writing.
    EXPECT_EQ(url_open("virtual://fonts/arial.ttf", "r+b"), nullptr);
    EXPECT_EQ(url_open("virtual://fonts/arial.ttf", "wb"), nullptr);
    EXPECT_TRUE(capture.contains("mode 'wb' refused")) << capture.text();
}

TEST_F(TextRenderer, WindirNamesTheFontFolder)
{
    // Builds WINDIR/Fonts/arial.ttf holding four bytes, so reading them back proves the stream
    // came from this folder and not from the system fonts.
    std::filesystem::create_directory(folder_ + "/Fonts");
    const std::vector<char> bytes = {'t', 'e', 's', 't'};
    std::ofstream(folder_ + "/Fonts/arial.ttf", std::ios::binary).write(bytes.data(), 4);

    // The stream is opened while WINDIR is set, then WINDIR is unset and the host remapped;
    // reading it afterwards shows an open stream stays readable after the mapping changes.
    setenv("WINDIR", folder_.c_str(), 1);
    ASSERT_EQ(font_folder_map_fonts_host(), 1);
    Stream *s = arial();
    unsetenv("WINDIR");
    ASSERT_EQ(font_folder_map_fonts_host(), 1);

    ASSERT_NE(s, nullptr);
    char read[8] = {};
    // Asks for up to eight bytes and must get exactly the four written; the zero-filled buffer
    // keeps the result terminated for EXPECT_STREQ.
    EXPECT_EQ(s->read(read, 1, sizeof read, s), 4u);
    EXPECT_STREQ(read, "test");
    s->close(s);
    object_retire(s);

    // Back on fontconfig.
    Stream *again = arial();
    ASSERT_NE(again, nullptr);
    again->seek(again, 0, 2);
    // More than four bytes shows the stream now reaches the real font again.
    EXPECT_GT(again->tell(again), 4);
    again->close(again);
    object_retire(again);
}

TEST_F(TextRenderer, ExtentGrowsWithTheText)
{
    const PixelImage empty = extent_of("");
    // An empty string measures zero wide.
    EXPECT_EQ(empty.width, 0);
    const PixelImage i = extent_of("i");
    const PixelImage w = extent_of("W");
    const PixelImage ab = extent_of("ab");
    const PixelImage abc = extent_of("abc");
    const PixelImage title = extent_of("QX.5151");
    EXPECT_GT(i.width, 0);
    // A wide glyph measures wider than a narrow one, and one more letter adds width.
    EXPECT_GT(w.width, i.width);
    EXPECT_GT(abc.width, ab.width);
    for (const PixelImage &e : {i, w, ab, abc, title}) {
        EXPECT_EQ(e.height, 64);  // a horizontal font: the pixel size
        // Extent images are packed: the stride equals the width.
        EXPECT_EQ(e.stride, e.width);
    }
    // Twice the pixel size, about twice as wide.
    r.pixelSize = 128;
    // Allows 8 pixels of slack either way rather than an exact doubling.
    EXPECT_NEAR(extent_of("QX.5151").width, 2 * title.width, 8);
}

TEST_F(TextRenderer, DrawingReplacesPixelsWithColourAndCoverage)
{
    // The frame is exactly the text's extent, so the string must end exactly at the frame's right
    // edge.
    const PixelImage extent = extent_of("QX.5151");
    Frame frame(extent.width, extent.height);
    // replace = 1 writes colour and coverage straight into the pixels instead of blending with
    // what is there.
    r.replace = 1;
    r.colour = 0x00FFFFFF;  // the colour's own alpha does not matter when replacing
    draw(frame, "QX.5151");
    EXPECT_EQ(r.penX, extent.width);

    // Fully covered pixels come out exactly opaque white, more than 200 of them across the seven
    // glyphs.
    EXPECT_GT(frame.count_where([](uint32_t p) { return p == WHITE; }), 200);
    // No lit pixel may carry any RGB but the renderer's colour; only the alpha varies.
    EXPECT_EQ(frame.count_where([](uint32_t p) { return lit(p) && (p & 0x00FFFFFF) != 0x00FFFFFF; }), 0);
    // Partly covered edges carry their coverage in the alpha.
    EXPECT_GT(frame.count_where([](uint32_t p) { return lit(p) && p != WHITE; }), 0);
    // The tail of the Q reaches below the baseline; the clip box keeps the last column free.
    bool below_baseline = false;
    // Rows after penY lie below the baseline.
    for (int y = r.penY + 1; y < extent.height; ++y)
        for (int x = 0; x < extent.width; ++x)
            below_baseline |= lit(frame.at(x, y));
    EXPECT_TRUE(below_baseline);
    // The rightmost column stays 0 in every row.
    for (int y = 0; y < extent.height; ++y)
        EXPECT_EQ(frame.at(extent.width - 1, y), 0u);
}

TEST_F(TextRenderer, BlendingMovesPixelsTowardsTheColour)
{
    const PixelImage extent = extent_of("O");
    constexpr uint32_t BACKGROUND = 0xFF102030;
    // replace = 0 blends each span into what is already in the frame.
    r.replace = 0;

    Frame invisible(extent.width, extent.height, BACKGROUND);
    // With zero alpha in the colour, blending changes no pixel at all, unlike replacing.
    r.colour = 0x00FFFFFF;
    draw(invisible, "O");
    EXPECT_EQ(invisible.count_where([](uint32_t p) { return p != BACKGROUND; }), 0);

    Frame opaque(extent.width, extent.height, BACKGROUND);
    r.colour = WHITE;
    draw(opaque, "O");
    // Full coverage of an opaque colour moves by 254/256: nearly, not quite, white.
    static const uint32_t covered = ft_renderer_blend(BACKGROUND, WHITE, 254);
    EXPECT_EQ(covered, 0xFFFDFDFDu);
    EXPECT_GT(opaque.count_where([](uint32_t p) { return p == covered; }), 50);
    EXPECT_EQ(opaque.count_where([](uint32_t p) { return p == WHITE; }), 0);
    // More than 50 pixels keep the background, outside the O and in its hole.
    EXPECT_GT(opaque.count_where([](uint32_t p) { return p == BACKGROUND; }), 50);
}

// Each case fits (pixel * (256 - g) + target * g) >> 8 on all four channels: 0x00 towards 0xFF by
// 128 gives 32640 >> 8 = 127 (0x7F), by 255 gives 65025 >> 8 = 254 (0xFE); a pixel already at its
// target, or g = 0, stays unchanged.
TEST(TextRendererBlend, MovesEveryChannelTowardsTheTarget)
{
    struct Case {
        uint32_t pixel, target, g, expected;
    } cases[] = {
        {0x00000000, 0xFFFFFFFF, 128, 0x7F7F7F7F},
        {0xFFFFFFFF, 0x00000000, 128, 0x7F7F7F7F},
        {0xFFFFFFFF, 0xFF000000, 128, 0xFF7F7F7F},
        {0xFF000000, 0xFFFFFFFF, 254, 0xFFFDFDFD},
        {0x00000000, 0xFF0000FF, 255, 0xFE0000FE},
        {0x80402010, 0x80402010, 200, 0x80402010},
        {0xFF102030, 0x00FFFFFF, 0, 0xFF102030},
    };
    for (const Case &c : cases)
        EXPECT_EQ(ft_renderer_blend(c.pixel, c.target, c.g), c.expected)
            << std::hex << c.pixel << " -> " << c.target << " by " << std::dec << c.g;
}

// Drawing whole and in two pieces gives identical pixels only if the pen carries over between
// calls.
TEST_F(TextRenderer, SecondStringContinuesWhereTheFirstEnded)
{
    const PixelImage whole = extent_of("abcd");
    Frame at_once(whole.width, whole.height);
    Frame in_two(whole.width, whole.height);
    r.replace = 1;
    draw(at_once, "abcd");
    draw(in_two, "ab");
    EXPECT_EQ(r.penX, extent_of("ab").width);
    // Called directly, without draw(), so both penX and penY stay where the first string left
    // them.
    r.draw_cstring(&r, &in_two.image, "cd");
    EXPECT_EQ(r.penX, whole.width);
    EXPECT_EQ(in_two.pixels(), at_once.pixels());
}

TEST_F(TextRenderer, SpansAreClippedToTheFrame)
{
    r.replace = 1;
    // The glyphs spill over every side of the frame; the address checker sees any stray write.
    struct Case {
        int penX;
        bool shows;
    } cases[] = {{0, true}, {3, true}, {-10, true}, {8, false}, {30, false}, {-400, false}};
    for (const Case &c : cases) {
        // A fresh frame each case, so the lit count belongs only to that case.
        Frame tiny(8, 40);
        draw(tiny, "W@", c.penX);
        EXPECT_EQ(tiny.count_where(lit) > 0, c.shows) << "penX " << c.penX;
    }
    // An image that was only initialised has no pixels, and drawing into it must leave the pointer
    // null.
    PixelImage none = {};
    pixel_image_init(&none);
    r.penX = 0;
    r.penY = 0;
    r.draw_cstring(&r, &none, "W");
    EXPECT_EQ(none.pixels, nullptr);
    object_retire(&none);
}

TEST_F(TextRenderer, KeepsUpToSixteenFonts)
{
    // Slot 1 already holds the default font, so the further loads get ids 2 through
    // FT_RENDERER_MAX_FONTS in order.
    for (int id = 2; id <= FT_RENDERER_MAX_FONTS; ++id)
        ASSERT_EQ(r.ft_load_font_from_stream(&r, arial()), id);
    // One load past the limit gets id 0 and leaves the count and the selection unchanged.
    EXPECT_EQ(r.ft_load_font_from_stream(&r, arial()), 0);
    EXPECT_EQ(r.fontCount, 16);
    EXPECT_EQ(r.currentFont, 1);
    // Loading never changed the selection; select_font is what moves it.
    r.select_font(&r, 16);
    EXPECT_EQ(r.currentFont, 16);
    EXPECT_GT(extent_of("x").width, 0);

    // release_fonts empties every slot and sets the selection to 0, after which measuring gives an
    // all-zero extent and drawing neither lights a pixel nor moves the pen.
    EXPECT_EQ(r.release_fonts(&r), 1);
    EXPECT_EQ(r.fontCount, 0);
    EXPECT_EQ(r.currentFont, 0);
    for (FT_FaceRec_ *face : r.faces)
        EXPECT_EQ(face, nullptr);
    const PixelImage nothing = extent_of("x");
    EXPECT_EQ(nothing.width, 0);
    EXPECT_EQ(nothing.height, 0);
    EXPECT_EQ(nothing.stride, 0);
    Frame frame(16, 16);
    draw(frame, "x");
    EXPECT_EQ(frame.count_where(lit), 0);
    EXPECT_EQ(r.penX, 0);
}

TEST_F(TextRenderer, SelectFontKeepsToTheLoadedFonts)
{
    r.release_fonts(&r);
    // With no fonts loaded, asking for 2 leaves the selection at 0.
    r.select_font(&r, 2);
    EXPECT_EQ(r.currentFont, 0);
    for (int id = 1; id <= 3; ++id)
        ASSERT_EQ(r.ft_load_font_from_stream(&r, arial()), id);
    struct Case {
        int asked, selected;
    } cases[] = {{2, 2}, {0, 2}, {5, 3}, {1, 1}, {-1, 1}};
    // With slots 1 to 3 loaded, asking for 0 leaves the previous choice of 2, asking for 5 is held
    // to the last slot 3, and -1 after 1 leaves 1.
    for (const Case &c : cases) {
        r.select_font(&r, c.asked);
        EXPECT_EQ(r.currentFont, c.selected) << "asked " << c.asked;
    }
}

TEST_F(TextRenderer, BrokenFontFilesGetNoId)
{
    const std::vector<char> font = file_bytes(liberation_sans_path());
    // The cuts at 12 and 4096 bytes need a font longer than both.
    ASSERT_GT(font.size(), 8192u);
    std::vector<char> noise(4096);
    // A fixed seed makes the noise the same on every run.
    std::mt19937 random(5151);
    for (char &c : noise)
        c = char(random());

    struct Case {
        const char *name;
        std::vector<char> bytes;
    } cases[] = {
        {"noise.ttf", noise},
        {"empty.ttf", {}},
        {"header.ttf", std::vector<char>(font.begin(), font.begin() + 12)},
        {"directory.ttf", std::vector<char>(font.begin(), font.begin() + 4096)},
    };
    // Each file opens as a stream, but no face can be made from random bytes, nothing, or the real
    // font's first 12 or first 4096 bytes; each load is logged and gets id 0.
    for (const Case &c : cases) {
        LogCapture capture;
        Stream *s = url_open(file_with(c.name, c.bytes).c_str(), "rb");
        ASSERT_NE(s, nullptr);
        EXPECT_EQ(r.ft_load_font_from_stream(&r, s), 0) << c.name;
        EXPECT_TRUE(capture.contains("couldn't open face.")) << c.name;
    }
    // None of the failed loads took a slot.
    EXPECT_EQ(r.fontCount, 1);

    LogCapture capture;
    // A null stream is refused with a warning and id 0.
    EXPECT_EQ(r.ft_load_font_from_stream(&r, nullptr), 0);
    EXPECT_TRUE(capture.contains("WARNING") && capture.contains("stream was null.")) << capture.text();
}

TEST_F(TextRenderer, FontCutShortDrawsWhatItHas)
{
    const std::vector<char> font = file_bytes(liberation_sans_path());
    // Half of the real font; if it is refused already at load there is nothing to draw and the
    // test is skipped.
    const std::vector<char> half(font.begin(), font.begin() + long(font.size() / 2));
    Stream *s = url_open(file_with("half.ttf", half).c_str(), "rb");
    const int id = r.ft_load_font_from_stream(&r, s);
    if (id == 0)
        GTEST_SKIP() << "FreeType refuses this cut already";
    r.select_font(&r, id);
    std::string every_byte;
    // Every byte value except 0, which would end the C string early.
    for (int c = 1; c < 256; ++c)
        every_byte += char(c);
    const PixelImage extent = extent_of(every_byte.c_str());
    // At least 1 x 1 so the frame can be allocated even when the extent is zero.
    Frame frame(std::max(extent.width, 1), std::max(extent.height, 1));
    draw(frame, every_byte.c_str());
    // Whatever glyphs the cut font cannot give, the pen never moves past the measured width.
    EXPECT_LE(r.penX, extent.width);
}

TEST_F(TextRenderer, MissingDefaultFontIsAnError)
{
    Url empty_folder = {};
    Url_new(&empty_folder);
    const std::string base = folder_ + "/";
    // Points the "fonts" host at this test's empty folder as a file URL, with a trailing slash on
    // the path.
    empty_folder.set_parts(&empty_folder, "file", nullptr, 0, base.c_str(), nullptr);
    VirtualLoader *v = virtual_loader_instance();
    v->set(v, "fonts", &empty_folder);
    empty_folder.clear(&empty_folder);
    object_retire(&empty_folder);

    LogCapture capture;
    FtRenderer without = {};
    ASSERT_EQ(ft_renderer_instantiate(&without), &without);
    // Remaps the host to the system lookup so later tests find the default font again; it runs
    // after instantiation, so without saw the empty folder.
    font_folder_map_fonts_host();
    // A renderer without its default font keeps zero slots and no selection, and logs an error.
    EXPECT_EQ(without.fontCount, 0);
    EXPECT_EQ(without.currentFont, 0);
    EXPECT_TRUE(capture.contains("ERROR") && capture.contains("couldn't load default font."))
        << capture.text();
    object_retire(&without);
}

TEST_F(TextRenderer, OutlineIsFilledAtThePen)
{
    ObjectHeader *outline = ft_outline_of_character(&r, 'O');
    ASSERT_NE(outline, nullptr);
    Frame frame(64, 64);
    r.replace = 1;
    r.penX = 4;
    r.penY = 56;

    // Debug logging is on only around this draw, so its clip box line can be captured; it is then
    // set to warning.
    log_setThreshold(&MOBR_DEMOS_FREETYPE_FT_RENDERER, LOG_PRIORITY_DEBUG);
    LogCapture capture;
    r.ft_draw_outline(&r, &frame.image, outline);
    log_setThreshold(&MOBR_DEMOS_FREETYPE_FT_RENDERER, LOG_PRIORITY_WARNING);
    // The clip box line is matched verbatim.
    EXPECT_TRUE(capture.contains("(ft_draw_outline) clip_box: x: -1 - 0, y: -1 - 0")) << capture.text();

    // Drawing an outline leaves the pen where it was, unlike draw_cstring.
    EXPECT_EQ(r.penX, 4);
    EXPECT_GT(frame.count_where([](uint32_t p) { return p == WHITE; }), 200);
    // The hole of the O stays empty.
    EXPECT_EQ(frame.at(4 + 22, 56 - 23), 0u);
    object_retire(outline);

    ObjectHeader *space = ft_outline_of_character(&r, ' ');  // an outline without points
    ASSERT_NE(space, nullptr);
    Frame blank(64, 64);
    r.ft_draw_outline(&r, &blank.image, space);
    // An outline with no points lights nothing.
    EXPECT_EQ(blank.count_where(lit), 0);
    object_retire(space);
}

TEST_F(TextRenderer, OutlinedImageShowsTheImageThroughTheGlyph)
{
    ObjectHeader *outline = ft_outline_of_character(&r, 'O');
    ASSERT_NE(outline, nullptr);
    constexpr uint32_t GREEN = 0xFF00FF00;
    constexpr uint32_t BLACK = 0xFF000000;
    Frame picture(64, 64, GREEN);
    Frame frame(64, 64, BLACK);
    r.penX = 4;
    r.penY = 56;
    // The picture shows through where the glyph covers, placed with offsets 0, 0.
    r.ft_draw_outlined_image(&r, &frame.image, outline, &picture.image, 0, 0);
    // Black moved 254/256 towards green: only green changes, (0 * 2 + 255 * 254) >> 8 = 253,
    // giving 0xFF00FD00.
    static const uint32_t covered = ft_renderer_blend(BLACK, GREEN, 254);
    EXPECT_GT(frame.count_where([](uint32_t p) { return p == covered; }), 200);
    // No red or blue anywhere; only the green channel moves.
    EXPECT_EQ(frame.count_where([](uint32_t p) { return (p & 0x00FF00FF) != 0; }), 0);
    // The O's hole keeps the black background.
    EXPECT_EQ(frame.at(4 + 22, 56 - 23), BLACK);

    // An image shifted wholly out of reach shows nothing; partly out, it shows its part.
    Frame untouched(64, 64, BLACK);
    // Offsets of 1000 down, then across, take the picture out of the glyph's reach, so nothing
    // changes.
    r.ft_draw_outlined_image(&r, &untouched.image, outline, &picture.image, 0, 1000);
    r.ft_draw_outlined_image(&r, &untouched.image, outline, &picture.image, 1000, 0);
    EXPECT_EQ(untouched.count_where([](uint32_t p) { return p != BLACK; }), 0);
    Frame half(64, 64, BLACK);
    // Shifted by -30 both ways, the picture covers only part of the glyph, so fewer pixels change
    // than at offset 0, 0.
    r.ft_draw_outlined_image(&r, &half.image, outline, &picture.image, -30, -30);
    const int shown = half.count_where([](uint32_t p) { return p != BLACK; });
    EXPECT_GT(shown, 0);
    EXPECT_LT(shown, frame.count_where([](uint32_t p) { return p != BLACK; }));
    object_retire(outline);
}

}  // namespace
