// The "disk" video driver: which shown frames become files, their names and numbers, a
// file that cannot be created or filled, the buffers open and close manage, and the bytes
// of written files.
#include "video/disk/disk_driver.h"

#include "host/effect.h"
#include "image/image_save.h"

#include "support/log_capture.h"

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <climits>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <set>
#include <string>
#include <vector>

namespace fs = std::filesystem;

namespace {

// Each test runs inside its own temporary folder, since the driver writes to the current
// directory.
struct DiskDriverFixture : ::testing::Test {
    void SetUp() override
    {
        char pattern[] = "/tmp/qx-disk-driver-XXXXXX";
        ASSERT_NE(mkdtemp(pattern), nullptr);
        folder = pattern;
        char previous[PATH_MAX];
        ASSERT_NE(getcwd(previous, sizeof previous), nullptr);
        home = previous;
        ASSERT_EQ(chdir(folder.c_str()), 0);
        ASSERT_NE(DiskKgoDriver_new(&driver), nullptr);
    }
    void TearDown() override
    {
        object_retire(&driver);
        free(frame);
        EXPECT_EQ(chdir(home.c_str()), 0);
        fs::remove_all(folder);
    }

    // Opens the driver and takes a frame from it, filled with one value per frame.
    void open(const char *name, int width, int height)
    {
        ASSERT_EQ(driver.open(&driver, name, width, height), 1);
        frame = static_cast<uint32_t *>(driver.new_frame(&driver));
        ASSERT_NE(frame, nullptr);
    }

    void show(uint32_t fill = 0)
    {
        for (int i = 0; i < driver.image.width * driver.image.height; i++)
            frame[i] = fill;
        driver.show(&driver, frame, 0);
    }

    std::set<std::string> files() const
    {
        std::set<std::string> names;
        for (const auto &entry : fs::directory_iterator(folder))
            if (entry.is_regular_file())
                names.insert(entry.path().filename().string());
        return names;
    }

    DiskKgoDriver driver = {};
    uint32_t *frame = nullptr;
    std::string folder, home;
};

}  // namespace

TEST_F(DiskDriverFixture, OnlyFramesShownBetweenBeginAndEndAreWrittenInNumberOrder)
{
    open("intro", 4, 3);
    show();  // before begin
    EXPECT_TRUE(files().empty());
    driver.begin(&driver);
    show();
    show();
    driver.end(&driver);
    show();  // after end
    EXPECT_EQ(files(), (std::set<std::string>{"intro-0000000000.tga", "intro-0000000001.tga"}));

    // Numbering goes on across begin/end pairs.
    driver.begin(&driver);
    show();
    driver.end(&driver);
    EXPECT_TRUE(files().count("intro-0000000002.tga"));
    EXPECT_EQ(files().size(), 3u);
}

TEST_F(DiskDriverFixture, NamesFollowTheOpenName)
{
    struct Case {
        const char *name;
        const char *first_file;
    } cases[] = {
        {nullptr, "-0000000000.tga"},
        {"", "-0000000001.tga"},
        {"a.b c", "a.b c-0000000002.tga"},
    };
    for (const Case &c : cases) {
        driver.close(&driver);
        free(frame);
        open(c.name, 2, 2);
        driver.begin(&driver);
        show();
        EXPECT_TRUE(files().count(c.first_file)) << c.first_file;
    }
    EXPECT_EQ(driver.digits, 10);
    EXPECT_STREQ(driver.name_pattern, "%s-%010d.tga");
}

TEST_F(DiskDriverFixture, FileThatCannotBeCreatedIsReportedAndSkipped)
{
    open("intro", 2, 2);
    ASSERT_EQ(mkdir("intro-0000000000.tga", 0755), 0);  // in the way of the first file
    driver.begin(&driver);
    LogCapture capture;
    show();
    show();
    EXPECT_TRUE(capture.contains("ERROR   ")) << capture.text();
    EXPECT_TRUE(capture.contains("couldn't create 'intro-0000000000.tga': Is a directory\n")) << capture.text();
    EXPECT_EQ(files(), (std::set<std::string>{"intro-0000000001.tga"}));
    EXPECT_EQ(driver.frame_number, 2);
}

TEST_F(DiskDriverFixture, NullFrameOrClosedDriverWritesNothing)
{
    open("intro", 2, 2);
    driver.begin(&driver);
    driver.show(&driver, nullptr, 0);
    EXPECT_EQ(driver.frame_number, 0);

    EXPECT_EQ(driver.close(&driver), 1);
    EXPECT_EQ(driver.image.pixels, nullptr);
    EXPECT_EQ(driver.image.width, 0);
    EXPECT_EQ(driver.image.height, 0);
    EXPECT_EQ(driver.file_name, nullptr);
    EXPECT_EQ(driver.name_pattern, nullptr);
    EXPECT_EQ(driver.base_name, nullptr);
    driver.show(&driver, frame, 0);  // still "writing", but closed
    EXPECT_TRUE(files().empty());
    EXPECT_EQ(driver.frame_number, 0);
}

TEST_F(DiskDriverFixture, OpenSetsUpTheImageAndNamesAndReopeningReplacesThem)
{
    open("intro", 5, 4);
    EXPECT_EQ(driver.image.width, 5);
    EXPECT_EQ(driver.image.height, 4);
    EXPECT_EQ(driver.image.stride, 5);
    EXPECT_STREQ(driver.base_name, "intro");
    EXPECT_EQ(driver.name_size, 5 + 13 + 10 + 2);
    EXPECT_EQ(driver.writing, 0);

    // A second open without close must not leak the first buffers (the sanitizer checks).
    EXPECT_EQ(driver.open(&driver, "outro", 3, 2), 1);
    EXPECT_EQ(driver.image.width, 3);
    EXPECT_STREQ(driver.base_name, "outro");
}

TEST_F(DiskDriverFixture, NegativeSizeIsRefused)
{
    LogCapture capture;
    EXPECT_EQ(driver.open(&driver, "intro", -1, 4), 0);
    EXPECT_TRUE(capture.contains("invalid frame size -1x4")) << capture.text();
    EXPECT_EQ(driver.image.pixels, nullptr);
    driver.begin(&driver);
    uint32_t pixel = 0;
    driver.show(&driver, &pixel, 0);
    EXPECT_TRUE(files().empty());
}

TEST_F(DiskDriverFixture, SlotsOfAFrameWriterWithoutKeys)
{
    EXPECT_EQ(driver.has_key(&driver), 0);
    EXPECT_EQ(driver.read_key(&driver), -1);
    EXPECT_EQ(driver.frame_type(&driver), frame_type_argb32());
    EXPECT_EQ(driver.configure_demo, video_effect_kgo_driver_configure_demo);

    // One empty listener, handed out at every call; retiring the driver frees it.
    EventListener *listener = driver.input_listener(&driver);
    ASSERT_NE(listener, nullptr);
    EXPECT_EQ(listener->children.count(&listener->children), 0);
    EXPECT_EQ(driver.input_listener(&driver), listener);
}

TEST_F(DiskDriverFixture, DiskRunThroughTheFrontEnd)
{
    ASSERT_EQ(kgo_open("disk", "intro", 3, 2), 1);
    EXPECT_EQ(kgo_current(), kgo_driver_find("disk"));
    auto own_frame = static_cast<uint32_t *>(kgo_new_frame());
    ASSERT_NE(own_frame, nullptr);
    for (int i = 0; i < 6; i++)
        own_frame[i] = 0xFF000000u | uint32_t(i);
    kgo_show(own_frame, 0);
    kgo_begin();
    kgo_show(own_frame, 0);
    kgo_end();
    kgo_show(own_frame, 0);
    EXPECT_EQ(kgo_close(), 1);
    free(own_frame);
    ASSERT_EQ(files().size(), 1u);
    EXPECT_EQ(files().begin()->substr(0, 6), "intro-");
}

// ---------------------------------------------------------------------------------------
// A written file (the TGA writer's own layout is tested with the writer)

TEST_F(DiskDriverFixture, WrittenFileHoldsTheShownFrame)
{
    open("intro", 2, 1);
    frame[0] = 0xFF102030u;
    frame[1] = 0x00405060u;
    driver.begin(&driver);
    driver.show(&driver, frame, 0);

    std::ifstream in("intro-0000000000.tga", std::ios::binary);
    ASSERT_TRUE(in);
    const std::vector<unsigned char> bytes{std::istreambuf_iterator<char>(in), {}};
    ASSERT_EQ(bytes.size(), 18u + 2 * 3 + 26);
    const std::vector<unsigned char> header(bytes.begin(), bytes.begin() + 18);
    EXPECT_EQ(header, (std::vector<unsigned char>{0, 0, 2, 0, 0, 0, 0, 0, 0, 0, 0, 0, 2, 0, 1, 0, 24, 0x20}));
    const std::vector<unsigned char> pixels(bytes.begin() + 18, bytes.begin() + 24);
    EXPECT_EQ(pixels, (std::vector<unsigned char>{0x30, 0x20, 0x10, 0x60, 0x50, 0x40}));
}

// Frames larger than the file buffer reach the disk in several writes, and the buffer
// serves one file after another: each file must still hold exactly what the writer makes
// of its own frame.
TEST_F(DiskDriverFixture, LargeFramesMatchTheWriterByteForByte)
{
    const int width = 320, height = 300;  // 288000 bytes of rows
    open("intro", width, height);
    driver.begin(&driver);
    for (uint32_t seed : {1u, 2u}) {
        for (int i = 0; i < width * height; i++)
            frame[i] = uint32_t(i) * 2654435761u * seed;
        driver.show(&driver, frame, 0);

        PixelImage image = {};
        pixel_image_init(&image);
        image.pixels = frame;
        image.width = image.stride = width;
        image.height = height;
        FILE *expected_file = tmpfile();
        ASSERT_NE(expected_file, nullptr);
        ASSERT_EQ(image_save_targa(&image, expected_file), 0);
        object_retire(&image);
        rewind(expected_file);
        std::vector<unsigned char> expected;
        for (int c; (c = fgetc(expected_file)) != EOF;)
            expected.push_back(static_cast<unsigned char>(c));
        fclose(expected_file);

        const std::string name = "intro-000000000" + std::to_string(seed - 1) + ".tga";
        std::ifstream in(name, std::ios::binary);
        ASSERT_TRUE(in) << name;
        const std::vector<unsigned char> bytes{std::istreambuf_iterator<char>(in), {}};
        ASSERT_EQ(bytes.size(), 18u + size_t(width) * height * 3 + 26) << name;
        EXPECT_TRUE(bytes == expected) << name;
    }
}

// A full disk behind the frame file: a frame that fits in the file buffer fails when the
// buffer goes out, a larger one on the row that overflows it; both are reported and the
// numbering goes on.
TEST_F(DiskDriverFixture, FullDiskIsReported)
{
    struct Case {
        const char *name;
        int width, height;
        const char *message;
    } cases[] = {
        {"frame within the buffer", 4, 3, "(image_save_targa) couldn't flush the file.\n"},
        {"frame beyond the buffer", 320, 300, "(image_save_targa) couldn't write line '"},
    };
    int number = 0;
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        driver.close(&driver);
        free(frame);
        open("full", c.width, c.height);
        driver.begin(&driver);
        const std::string file_name = "full-000000000" + std::to_string(number) + ".tga";
        ASSERT_EQ(symlink("/dev/full", file_name.c_str()), 0);
        LogCapture capture;
        show(0xFF808080u);
        EXPECT_TRUE(capture.contains(c.message)) << capture.text();
        EXPECT_EQ(driver.frame_number, ++number);
    }
}
