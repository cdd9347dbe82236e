// The "fonts" host of a build without fontconfig: the file a font name stands for in a folder
// of font files, Liberation standing in for Windows' core fonts, and the game's default font
// opened and loaded through the host.
#include "visuals/freetype/font_folder.h"

#include "resources/url_open.h"
#include "visuals/freetype/ft_renderer.h"

#include "support/log_capture.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>

namespace {

// Where Debian's fonts-liberation installs the font that stands for Arial.
const char system_liberation_sans[] = "/usr/share/fonts/truetype/liberation/LiberationSans-Regular.ttf";

// Each test gets its own fresh folder from mkdtemp, and WINDIR is removed from the environment
// before it runs.
class FontFiles : public ::testing::Test {
protected:
    void SetUp() override
    {
        char pattern[] = "/tmp/qx-font-files-XXXXXX";
        ASSERT_NE(mkdtemp(pattern), nullptr) << strerror(errno);
        folder_ = pattern;
        unsetenv("WINDIR");
    }
    void TearDown() override
    {
        // Restores the built-in files folder, then deletes the temporary folder with everything
        // written into it.
        font_folder_set_files(nullptr);
        std::filesystem::remove_all(folder_);
    }

    // The content defaults to the four bytes "font". The lookups need only an existing regular
    // file, while the fonts host reads these bytes back.
    void file(const char *name, const char *text = "font") const
    {
        std::ofstream(folder_ + "/" + name, std::ios::binary) << text;
    }

    std::string folder_;
};

TEST_F(FontFiles, TheFileItselfElseItsLiberationEquivalent)
{
    file("LiberationSans-Regular.ttf");
    file("LiberationMono-Bold.ttf");
    file("din.ttf");
    std::filesystem::create_directory(folder_ + "/times.ttf");
    // Windows names match case-insensitively and may fall back to a Liberation equivalent that is
    // present. Names containing a slash, a folder named like a font, and the empty name are all
    // not found.
    const struct {
        const char *location;
        const char *found;  // in the folder; "" for none
    } cases[] = {
        {"arial.ttf", "LiberationSans-Regular.ttf"},
        {"ARIAL.TTF", "LiberationSans-Regular.ttf"},
        {"courbd.ttf", "LiberationMono-Bold.ttf"},
        {"din.ttf", "din.ttf"},
        {"LiberationSans-Regular.ttf", "LiberationSans-Regular.ttf"},
        {"arialbd.ttf", ""},  // an equivalent the folder lacks
        {"times.ttf", ""},    // a folder is no font, and there is no Liberation Serif
        {"nosuchfont.ttf", ""},
        {"../din.ttf", ""},
        {"fonts/din.ttf", ""},
        {"", ""},
    };
    // The folder is tried with and without a trailing slash. Both must give the folder joined to
    // the file name by exactly one slash.
    for (const std::string &folder : {folder_, folder_ + "/"}) {
        for (const auto &c : cases) {
            // An empty found means the lookup must return an empty string.
            const std::string expected = c.found[0] ? folder_ + "/" + c.found : std::string();
            EXPECT_EQ(font_folder_file(folder, c.location), expected) << folder << " " << c.location;
        }
    }
    EXPECT_EQ(font_folder_file(folder_, nullptr), "");
}

TEST_F(FontFiles, BuiltForTheDataPackageFolder)
{
    // The default is the data package's folder. Setting null restores it.
    EXPECT_STREQ(font_folder_files(), "/data/fonts");
    font_folder_set_files(folder_.c_str());
    EXPECT_EQ(font_folder_files(), folder_);
    font_folder_set_files(nullptr);
    EXPECT_STREQ(font_folder_files(), "/data/fonts");
}

// The default font of the text renderer is "virtual://fonts/arial.ttf".
TEST_F(FontFiles, TheFontsHostOpensTheFolderWithoutFontconfig)
{
    // Four bytes "sans", so a read of up to 8 returns 4, and the zeroed buffer keeps the text
    // terminated.
    file("LiberationSans-Regular.ttf", "sans");
    font_folder_set_files(folder_.c_str());
    ASSERT_EQ(font_folder_map_fonts_host(), 1);

    Stream *s = url_open("virtual://fonts/arial.ttf", "rb");
    ASSERT_NE(s, nullptr);
    char read[8] = {};
    EXPECT_EQ(s->read(read, 1, sizeof read, s), 4u);
    EXPECT_STREQ(read, "sans");
    s->close(s);
    object_retire(s);

    // Takes a family name without extension. The result is allocated, and the caller releases it
    // with free.
    char *match = font_folder_match("arial");
    ASSERT_NE(match, nullptr);
    EXPECT_EQ(std::string(match), folder_ + "/LiberationSans-Regular.ttf");
    free(match);
    EXPECT_EQ(font_folder_match("nosuchfont"), nullptr);

    LogCapture capture;
    // A missing font logs one warning naming both the file and the folder. A write mode is refused
    // with its own message.
    EXPECT_EQ(url_open("virtual://fonts/nosuchfont.ttf", "rb"), nullptr);
    EXPECT_EQ(capture.count("WARNING"), 1) << capture.text();
    EXPECT_TRUE(capture.contains("font 'nosuchfont.ttf' not found in '" + folder_ + "'")) << capture.text();
    EXPECT_EQ(url_open("virtual://fonts/arial.ttf", "wb"), nullptr);
    EXPECT_TRUE(capture.contains("mode 'wb' refused")) << capture.text();
}

TEST_F(FontFiles, TheRendererLoadsItsDefaultFontFromTheFolder)
{
    // A real font file is needed for the renderer to load, so the test is skipped when the system
    // copy is absent.
    if (!std::filesystem::exists(system_liberation_sans))
        GTEST_SKIP() << "fonts-liberation is not installed";
    std::filesystem::copy_file(system_liberation_sans, folder_ + "/LiberationSans-Regular.ttf");
    font_folder_set_files(folder_.c_str());
    ASSERT_EQ(font_folder_map_fonts_host(), 1);

    FtRenderer r = {};
    ASSERT_EQ(ft_renderer_instantiate(&r), &r);
    r.reset(&r);
    EXPECT_NE(r.ft_load_font_from_stream(&r, url_open("virtual://fonts/arial.ttf", "rb")), 0);
    object_retire(&r);
}

}  // namespace
