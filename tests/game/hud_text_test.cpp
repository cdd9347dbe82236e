// The game's texts on a real OpenGL picture (SDL's offscreen driver, 800 x 600, screen
// coordinates -1..1): placement, centring, the shrinking at the left edge, blending over what
// is there, the number formats, and a run without any font.
#include "game/hud_text.h"

#include "video/kgo.h"

#include "support/gl_calls.h"
#include "support/log_capture.h"

#include <gtest/gtest.h>

#include <GL/gl.h>
#include <dlfcn.h>
#include <link.h>

#include <cmath>
#include <cstdlib>
#include <limits>
#include <string>
#include <vector>

namespace {

constexpr int WIDTH = 800;
constexpr int HEIGHT = 600;
constexpr uint32_t RED = 0xFFFF0000;

// SDL unloads the OpenGL libraries when it quits, and their state would then look leaked to
// the leak checker; pinning them keeps it reachable.
int pin_library(dl_phdr_info *info, size_t, void *)
{
    if (info->dlpi_name && *info->dlpi_name)
        dlopen(info->dlpi_name, RTLD_NOW | RTLD_NOLOAD | RTLD_NODELETE);
    return 0;
}

// Where the lit pixels of the window lie, in window pixels from the top-left corner.
struct Box {
    int left = WIDTH, right = -1, top = HEIGHT, bottom = -1;
    int count = 0;
    bool empty() const { return count == 0; }
    int width() const { return right - left + 1; }
    int height() const { return bottom - top + 1; }
    double centre_x() const { return (left + right + 1) / 2.0; }
};

class HudText : public ::testing::Test {
protected:
    static void SetUpTestSuite()
    {
        unsetenv("WINDIR");
        setenv("SDL_VIDEODRIVER", "offscreen", 1);
        ASSERT_EQ(kgo_open("sdlgl", "test", WIDTH, HEIGHT), 1);
        dl_iterate_phdr(pin_library, nullptr);
    }
    static void TearDownTestSuite() { kgo_close(); }

    void SetUp() override { clear(0xFF000000); }

    // The game's HUD projection: x and y from -1 to 1 across the window.
    static void clear(uint32_t colour)
    {
        glViewport(0, 0, WIDTH, HEIGHT);
        glMatrixMode(GL_PROJECTION);
        glLoadIdentity();
        glOrtho(-1, 1, -1, 1, -1, 1);
        glMatrixMode(GL_MODELVIEW);
        glLoadIdentity();
        glClearColor(((colour >> 16) & 0xFF) / 255.0f, ((colour >> 8) & 0xFF) / 255.0f,
                     (colour & 0xFF) / 255.0f, 1.0f);
        glClear(GL_COLOR_BUFFER_BIT | GL_DEPTH_BUFFER_BIT);
    }

    // The window's pixels as 0xAARRGGBB, row 0 at the top.
    static std::vector<uint32_t> window()
    {
        GLboolean double_buffered = GL_FALSE;
        glGetBooleanv(GL_DOUBLEBUFFER, &double_buffered);
        glReadBuffer(double_buffered ? GL_BACK : GL_FRONT);
        std::vector<uint32_t> bottom_up(WIDTH * HEIGHT);
        glReadPixels(0, 0, WIDTH, HEIGHT, GL_BGRA, GL_UNSIGNED_INT_8_8_8_8_REV, bottom_up.data());
        std::vector<uint32_t> pixels(WIDTH * HEIGHT);
        for (int y = 0; y < HEIGHT; ++y)
            for (int x = 0; x < WIDTH; ++x)
                pixels[y * WIDTH + x] = bottom_up[(HEIGHT - 1 - y) * WIDTH + x] | 0xFF000000;
        return pixels;
    }

    // The box of the pixels that differ from the background.
    static Box lit_box(const std::vector<uint32_t> &pixels, uint32_t background = 0xFF000000)
    {
        Box b;
        for (int y = 0; y < HEIGHT; ++y)
            for (int x = 0; x < WIDTH; ++x)
                if (pixels[y * WIDTH + x] != background) {
                    b.left = std::min(b.left, x);
                    b.right = std::max(b.right, x);
                    b.top = std::min(b.top, y);
                    b.bottom = std::max(b.bottom, y);
                    b.count++;
                }
        return b;
    }

    static std::vector<uint32_t> drawn_text(const char *text, float x, float y, int alignment)
    {
        clear(0xFF000000);
        draw_text(text, x, y, alignment);
        EXPECT_EQ(glGetError(), GLenum(GL_NO_ERROR));
        return window();
    }
};

TEST_F(HudText, RendererHasTheSixtyFourPixelWhiteFont)
{
    FtRenderer *r = text_renderer();
    ASSERT_NE(r, nullptr);
    EXPECT_EQ(text_renderer(), r);
    EXPECT_EQ(r->pixelSize, 64);
    EXPECT_EQ(r->colour, 0xFFFFFFFFu);
    EXPECT_EQ(r->fontCount, 1);  // no preferred font beside the tests
    EXPECT_EQ(r->currentFont, 1);
}

TEST_F(HudText, CentredTitleSitsOnTheMiddleColumnAboveY)
{
    const Box box = lit_box(drawn_text("QX.5151", 0.0f, 0.0f, TEXT_ALIGN_CENTRE));
    ASSERT_FALSE(box.empty());
    EXPECT_NEAR(box.centre_x(), WIDTH / 2.0, 4.0);
    EXPECT_GT(box.width(), 150);
    // The 64-pixel-high image hangs from y + 64/300 down to y: rows 236 to 299.
    EXPECT_GE(box.top, 236);
    EXPECT_LT(box.bottom, 300);
    EXPECT_GT(box.height(), 40);
    const std::vector<uint32_t> pixels = window();
    int white = 0;
    for (uint32_t p : pixels)
        white += p == 0xFFFFFFFF;
    EXPECT_GT(white, 500);
}

// A browser's GL has no glRasterPos, glPixelZoom, glDrawPixels or BGRA pixels: texts, shrunk
// or not, reach the picture as a textured quad.
// A browser's GL has no glRasterPos, glPixelZoom, glDrawPixels or BGRA pixels: texts, shrunk
// or not, reach the picture as a textured quad (which tests/visuals holds to glDrawPixels).
TEST_F(HudText, TextsUseNothingABrowsersGlLacks)
{
    for (const float x : {0.0f, -1.0f, -1.2f}) {
        clear(0xFF000000);
        gl_calls::forget();
        draw_text("challenge: 10 seconds", x, 0.0f, TEXT_ALIGN_LEFT);
        EXPECT_EQ(gl_calls::lacking, std::vector<std::string>()) << x;
        EXPECT_FALSE(lit_box(window()).empty()) << x;
    }
}

TEST_F(HudText, LeftAlignedTextStartsAtX)
{
    const Box box = lit_box(drawn_text("press start.", -0.5f, 0.5f, TEXT_ALIGN_LEFT));
    ASSERT_FALSE(box.empty());
    EXPECT_NEAR(box.left, 200, 8);  // x = -0.5 is column 200
    EXPECT_GE(box.top, 150 - 64);   // y = 0.5 is row 150
    EXPECT_LT(box.bottom, 150 + 16);
}

TEST_F(HudText, TextLeftOfTheEdgeIsDrawnShrunkFromTheEdge)
{
    const Box at_edge = lit_box(drawn_text("your score: ", -1.0f, -0.22f, TEXT_ALIGN_LEFT));
    const Box beyond = lit_box(drawn_text("your score: ", -1.5f, -0.22f, TEXT_ALIGN_LEFT));
    ASSERT_FALSE(at_edge.empty());
    ASSERT_FALSE(beyond.empty());
    EXPECT_LT(beyond.left, 8);
    EXPECT_NEAR(beyond.width(), at_edge.width() / 1.5, 4.0);
    EXPECT_NEAR(beyond.height(), at_edge.height() / 1.5, 4.0);
    // Both hang from the same top edge, y + 64/300.
    const double top_row = (1.0 - (-0.22 + 64 * 0.0033333334)) * 300.0;
    EXPECT_NEAR(beyond.top - top_row, (at_edge.top - top_row) / 1.5, 2.0);
}

TEST_F(HudText, TextBlendsOverThePicture)
{
    clear(RED);
    draw_text("game over!", 0.0f, 0.0f, TEXT_ALIGN_CENTRE);
    const std::vector<uint32_t> pixels = window();
    const Box box = lit_box(pixels, RED);
    ASSERT_FALSE(box.empty());
    // The transparent rest of the text image leaves the picture as it was.
    EXPECT_EQ(pixels[299 * WIDTH + 10], RED);
    EXPECT_EQ(pixels[250 * WIDTH + box.left - 1], RED);
    int white = 0;
    for (uint32_t p : pixels)
        white += p == 0xFFFFFFFF;
    EXPECT_GT(white, 300);
    EXPECT_FALSE(glIsEnabled(GL_BLEND));
    EXPECT_FALSE(glIsEnabled(GL_DEPTH_TEST));
}

TEST_F(HudText, ATextDrawnAgainIsTheSameAndTheRendererStateStillCounts)
{
    const std::vector<uint32_t> first = drawn_text("QX.5151", 0.0f, 0.0f, TEXT_ALIGN_CENTRE);
    // More texts than the game keeps rendered, so that the first is made again too.
    for (int i = 0; i < 40; ++i)
        drawn_text(std::to_string(i * 7).c_str(), 0.1f, 0.2f, TEXT_ALIGN_LEFT);
    EXPECT_EQ(drawn_text("QX.5151", 0.0f, 0.0f, TEXT_ALIGN_CENTRE), first);
    EXPECT_EQ(drawn_text("QX.5151", 0.0f, 0.0f, TEXT_ALIGN_CENTRE), first);

    // The same text in another colour, and at the size of a smaller picture.
    FtRenderer *r = text_renderer();
    ASSERT_NE(r, nullptr);
    r->colour = RED;
    const std::vector<uint32_t> red = drawn_text("QX.5151", 0.0f, 0.0f, TEXT_ALIGN_CENTRE);
    r->colour = 0xFFFFFFFF;
    int red_pixels = 0;
    for (uint32_t p : red)
        red_pixels += p == RED;
    EXPECT_GT(red_pixels, 300);

    clear(0xFF000000);
    glViewport(0, 0, WIDTH / 2, HEIGHT / 2);
    draw_text("QX.5151", 0.0f, 0.0f, TEXT_ALIGN_CENTRE);
    const Box half = lit_box(window());
    EXPECT_EQ(r->pixelSize, 32);
    EXPECT_NEAR(half.width(), lit_box(first).width() / 2, 4);
    EXPECT_EQ(drawn_text("QX.5151", 0.0f, 0.0f, TEXT_ALIGN_CENTRE), first);
}

// WCAG's relative luminance of an 0xAARRGGBB pixel.
double luminance(uint32_t pixel)
{
    auto linear = [](uint32_t c) {
        const double v = c / 255.0;
        return v <= 0.04045 ? v / 12.92 : std::pow((v + 0.055) / 1.055, 2.4);
    };
    return 0.2126 * linear((pixel >> 16) & 0xFF) + 0.7152 * linear((pixel >> 8) & 0xFF) + 0.0722 * linear(pixel & 0xFF);
}

// Every text the game draws, where it draws it, stands out from what is around its glyphs by
// WCAG's 3 : 1 at least, on every background of the game's screens: the white field beside
// the room, the black of the play, the green game-over screen, the title's red and the pale
// red of its fade and of "press start.". The glyphs are the pixels the text lights on black;
// what is around them, the pixels within two of them.
TEST_F(HudText, EveryTextStandsOutFromWhatIsAroundIt)
{
    struct Text {
        const char *text;
        float x, y;
        int alignment;
    };
    const Text texts[] = {
        {"QX.5151", 0, 0, TEXT_ALIGN_CENTRE},
        {"press start.", 0, -0.09f, TEXT_ALIGN_CENTRE},
        {"game over!", 0, 0, TEXT_ALIGN_CENTRE},
        {"your score: ", -1, -0.22f, TEXT_ALIGN_LEFT},
        {"time: ", -1, -0.42f, TEXT_ALIGN_LEFT},
        {"best: ", -1, -0.62f, TEXT_ALIGN_LEFT},
        {"new best!", -1, -0.82f, TEXT_ALIGN_LEFT},
        {"100.00", 0.41f, -0.22f, TEXT_ALIGN_LEFT},
        {"cheater!", 0.41f, -0.62f, TEXT_ALIGN_CENTRE},
        {"beat zolbarine!", 0, 0, TEXT_ALIGN_CENTRE},
        {"challenge: 10 seconds", 0, -0.22f, TEXT_ALIGN_CENTRE},
        {"press! press! press!", 0, -0.11f, TEXT_ALIGN_CENTRE},
        {"STARTED !!!", 0, -0.22f, TEXT_ALIGN_CENTRE},
        {"15.98", -1, 0.75f, TEXT_ALIGN_LEFT},
    };
    const uint32_t backgrounds[] = {0xFFFFFFFF, 0xFF000000, 0xFF00FF00, 0xFFFF0000, 0xFFFF6363, 0xFFFFC0C0};
    for (const Text &t : texts) {
        const std::vector<uint32_t> on_black = drawn_text(t.text, t.x, t.y, t.alignment);
        std::vector<bool> glyph(on_black.size());
        for (size_t i = 0; i < on_black.size(); ++i)
            glyph[i] = luminance(on_black[i]) > 0.5;
        std::vector<bool> around(on_black.size());
        const Box lit = lit_box(on_black);
        ASSERT_FALSE(lit.empty()) << t.text;
        for (int y = std::max(0, lit.top - 2); y <= std::min(HEIGHT - 1, lit.bottom + 2); ++y)
            for (int x = std::max(0, lit.left - 2); x <= std::min(WIDTH - 1, lit.right + 2); ++x) {
                if (glyph[y * WIDTH + x])
                    continue;
                for (int dy = -2; dy <= 2; ++dy)
                    for (int dx = -2; dx <= 2; ++dx) {
                        const int nx = x + dx, ny = y + dy;
                        if (nx >= 0 && ny >= 0 && nx < WIDTH && ny < HEIGHT && glyph[ny * WIDTH + nx])
                            around[y * WIDTH + x] = true;
                    }
            }
        for (uint32_t background : backgrounds) {
            SCOPED_TRACE(std::string(t.text) + " on " + std::to_string(background & 0xFFFFFF));
            clear(background);
            draw_text(t.text, t.x, t.y, t.alignment);
            const std::vector<uint32_t> pixels = window();
            double glyphs = 0, surround = 0;
            int glyph_count = 0, around_count = 0;
            for (size_t i = 0; i < pixels.size(); ++i) {
                if (glyph[i]) {
                    glyphs += luminance(pixels[i]);
                    ++glyph_count;
                } else if (around[i]) {
                    surround += luminance(pixels[i]);
                    ++around_count;
                }
            }
            ASSERT_GT(glyph_count, 100);
            ASSERT_GT(around_count, 100);
            const double a = glyphs / glyph_count, b = surround / around_count;
            const double contrast = (std::max(a, b) + 0.05) / (std::min(a, b) + 0.05);
            EXPECT_GE(contrast, 3.0);
        }
    }
}

TEST(HudNumberText, FormatsScoresAndRefusesTheImpossible)
{
    struct Case {
        double value;
        const char *text;
        int alignment;
    } cases[] = {
        {100.0, "100.00", TEXT_ALIGN_LEFT},
        {100.001, "cheater!", TEXT_ALIGN_CENTRE},
        {std::numeric_limits<double>::quiet_NaN(), "cheater!", TEXT_ALIGN_CENTRE},
        {std::numeric_limits<double>::infinity(), "cheater!", TEXT_ALIGN_CENTRE},
        {0.0, "0.00", TEXT_ALIGN_LEFT},
        {-0.0, "0.00", TEXT_ALIGN_LEFT},
        {-0.001, "<...>", TEXT_ALIGN_CENTRE},
        {-std::numeric_limits<double>::infinity(), "<...>", TEXT_ALIGN_CENTRE},
        {16.666, "16.67", TEXT_ALIGN_LEFT},
        {6.25, "6.25", TEXT_ALIGN_LEFT},
        {1.5, "1.50", TEXT_ALIGN_LEFT},
        {0.004, "0.00", TEXT_ALIGN_LEFT},
    };
    for (const Case &c : cases) {
        char buffer[8] = {};
        int alignment = -1;
        EXPECT_STREQ(number_text(c.value, buffer, &alignment), c.text) << c.value;
        EXPECT_EQ(alignment, c.alignment) << c.value;
    }
}

TEST_F(HudText, NumbersAreDrawnAsTheirText)
{
    clear(0xFF000000);
    draw_number(0.41f, -0.22f, 16.666);
    const std::vector<uint32_t> number = window();
    EXPECT_FALSE(lit_box(number).empty());
    EXPECT_EQ(number, drawn_text("16.67", 0.41f, -0.22f, TEXT_ALIGN_LEFT));

    clear(0xFF000000);
    draw_number(0.0f, 0.0f, 250.0);
    const std::vector<uint32_t> cheater = window();
    EXPECT_EQ(cheater, drawn_text("cheater!", 0.0f, 0.0f, TEXT_ALIGN_CENTRE));
}

TEST(HudTextWithoutFont, TextsAreLeftOutWithOneWarning)
{
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(
        {
            // A Windows font folder that does not exist: no default font at all.
            setenv("WINDIR", "/nonexistent-qx-windows", 1);
            LogCapture capture;
            draw_text("QX.5151", 0.0f, 0.0f, TEXT_ALIGN_CENTRE);
            draw_text("press start.", 0.0f, -0.09f, TEXT_ALIGN_CENTRE);
            draw_number(0.41f, -0.22f, 50.0);
            const std::string log = capture.text();
            const std::string warning = "no font could be loaded; texts are left out.";
            const size_t first = log.find(warning);
            const bool once = first != std::string::npos &&
                              log.find(warning, first + 1) == std::string::npos;
            const FtRenderer *r = text_renderer();
            exit(once && r && r->fontCount == 0 ? 0 : 1);
        },
        ::testing::ExitedWithCode(0), "");
}

}  // namespace
