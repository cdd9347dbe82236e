// The "disk" video driver: which shown frames become files, their names and numbers, a
// file that cannot be created or filled, the buffers open and close manage, the bytes of
// written files, output folders and formats (TGA, PNG, mp4 through ffmpeg), and OpenGL
// effects drawn offscreen in a whole disk run.
#include "video/disk/disk_driver.h"

#include "core/stdio_stream.h"
#include "host/effect.h"
#include "host/render_result.h"
#include "host/run/offline_loop.h"
#include "host/stop_request.h"
#include "image/image_load_png.h"
#include "image/image_save.h"
#include "video/adapters/opengl/opengl_adapter.h"

#include "support/log_capture.h"
#include "support/process.h"

#include <gtest/gtest.h>

#include <algorithm>

#include <GL/gl.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <csignal>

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
        driver.setup.result = &result;
    }
    void TearDown() override
    {
        object_retire(&driver);
        free(frame);
        EXPECT_EQ(chdir(home.c_str()), 0);
        fs::permissions(folder, fs::perms::owner_all, fs::perm_options::add);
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
        // The writer thread stores it; what the tests look at next is the file.
        disk_kgo_wait_for_writes();
    }

    // Where the next open writes, as a run's setup hands it over; the folder's text is kept
    // here.
    void set_output(const char *folder, DiskFormat format)
    {
        output_folder = folder ? folder : "";
        driver.setup.folder = folder ? output_folder.c_str() : nullptr;
        driver.setup.format = format;
    }

    // What the driver told the setup's result, once the writer has stored every shown frame.
    const RenderResult &stored()
    {
        disk_kgo_wait_for_writes();
        return result;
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
    RenderResult result;
    std::string output_folder;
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
    EXPECT_EQ(driver.images.digits, 10);
    EXPECT_STREQ(driver.images.name_pattern, "%s-%010d.tga");
}

// The first frame that cannot be stored ends the output: it is said once, the frames after
// it are dropped, and the run is told (run_write_failed) so that it ends.
TEST_F(DiskDriverFixture, FileThatCannotBeCreatedIsReportedOnceAndEndsTheOutput)
{
    open("intro", 2, 2);
    ASSERT_EQ(mkdir("intro-0000000000.tga", 0755), 0);  // in the way of the first file
    driver.begin(&driver);
    EXPECT_FALSE(run_write_failed());
    LogCapture capture;
    show();
    show();
    disk_kgo_wait_for_writes();
    EXPECT_EQ(capture.text().rfind("ERROR   src/video/disk/disk_driver.cpp:", 0), 0u) << capture.text();
    EXPECT_TRUE(capture.contains("couldn't create 'intro-0000000000.tga': Is a directory\n")) << capture.text();
    const std::string text = capture.text();
    EXPECT_EQ(std::count(text.begin(), text.end(), '\n'), 1) << text;
    EXPECT_EQ(files(), std::set<std::string>{});
    EXPECT_EQ(driver.frame_number, 2);
    EXPECT_TRUE(run_write_failed());
    run_forget_failed_write();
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
    EXPECT_EQ(driver.images.file_name, nullptr);
    EXPECT_EQ(driver.images.name_pattern, nullptr);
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
    EXPECT_EQ(driver.images.name_size, 5 + 13 + 10 + 2);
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
    EXPECT_EQ(driver.configure_demo, disk_kgo_driver_configure_demo);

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
    disk_kgo_wait_for_writes();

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
        disk_kgo_wait_for_writes();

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

// A full disk behind the next frame file: a small frame and a large one, TGA and PNG, fail
// alike, encoded first and stopped at the write. It is reported once with the file and the
// reason, the broken file goes, the file before it stays whole, and no frame after it is
// written.
TEST_F(DiskDriverFixture, FullDiskIsReportedOnceAndLeavesNoBrokenFile)
{
    struct Case {
        const char *name;
        DiskFormat format;
        int width, height;
    } cases[] = {
        {"small tga", DISK_FORMAT_TGA, 4, 3},
        {"large tga", DISK_FORMAT_TGA, 320, 300},
        {"png", DISK_FORMAT_PNG, 4, 3},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        const std::string sub = std::string("full-") + std::to_string(int(c.format)) + "-" + std::to_string(c.width);
        set_output(sub.c_str(), c.format);
        driver.close(&driver);
        free(frame);
        open("full", c.width, c.height);
        driver.begin(&driver);
        const int first = driver.frame_number;
        auto name = [&](int number) {
            char text[64];
            snprintf(text, sizeof text, "%s/full-%010d.%s", sub.c_str(), number, c.format == DISK_FORMAT_PNG ? "png" : "tga");
            return std::string(text);
        };
        show(0xFF808080u);
        const auto whole = fs::file_size(name(first));
        ASSERT_EQ(symlink("/dev/full", name(first + 1).c_str()), 0);
        LogCapture capture;
        show(0xFF808080u);
        show(0xFF808080u);
        disk_kgo_wait_for_writes();
        EXPECT_TRUE(capture.contains("couldn't write '" + name(first + 1) + "': No space left on device\n"))
            << capture.text();
        const std::string text = capture.text();
        EXPECT_EQ(std::count(text.begin(), text.end(), '\n'), 1) << text;
        struct stat st;
        EXPECT_NE(lstat(name(first + 1).c_str(), &st), 0) << "the broken file is removed";
        EXPECT_EQ(fs::file_size(name(first)), whole);
        EXPECT_FALSE(fs::exists(name(first + 2))) << "no frame is written after the first that failed";
        EXPECT_EQ(driver.frame_number, first + 3);
        EXPECT_EQ(stored().frames_written, 1);
        EXPECT_EQ(stored().last_file, name(first));
        EXPECT_TRUE(run_write_failed());
    }
    run_forget_failed_write();
}

// ---------------------------------------------------------------------------------------
// Output folders and formats

namespace {

// The decoded pixels of a PNG file (opaque: the writer drops alpha); empty when it cannot be
// read.
std::vector<uint32_t> load_png(const std::string &path, int *width, int *height)
{
    std::vector<uint32_t> pixels;
    FileStream *stream = stdio_open(nullptr, path.c_str(), "rb");
    if (!stream)
        return pixels;
    PixelImage image = {};
    if (image_load_png(&image, stream)) {
        *width = image.width;
        *height = image.height;
        for (int y = 0; y < image.height; y++)
            for (int x = 0; x < image.width; x++)
                pixels.push_back(image.pixels[size_t(y) * image.stride + x]);
        pixel_image_free(&image);
        object_retire(&image);
    }
    stream->close(stream);
    object_retire(stream);
    return pixels;
}

}  // namespace

TEST_F(DiskDriverFixture, FramesGoToTheChosenFolderInTheChosenFormat)
{
    struct Case {
        const char *folder;  // relative to the test's folder; null for the default
        DiskFormat format;
        const char *first, *last;
    } cases[] = {
        {nullptr, DISK_FORMAT_PNG, "intro-0000000000.png", "intro-0000000001.png"},
        {"existing", DISK_FORMAT_TGA, "existing/intro-0000000002.tga", "existing/intro-0000000003.tga"},
        {"existing", DISK_FORMAT_PNG, "existing/intro-0000000004.png", "existing/intro-0000000005.png"},
        {"missing/nested/deep", DISK_FORMAT_TGA, "missing/nested/deep/intro-0000000006.tga",
         "missing/nested/deep/intro-0000000007.tga"},
        {"trailing/", DISK_FORMAT_PNG, "trailing/intro-0000000008.png", "trailing/intro-0000000009.png"},
    };
    ASSERT_EQ(mkdir("existing", 0755), 0);
    for (const Case &c : cases) {
        SCOPED_TRACE(c.first);
        set_output(c.folder, c.format);
        driver.close(&driver);
        free(frame);
        open("intro", 4, 3);
        driver.begin(&driver);
        show(0xFF102030u);
        show(0xFF405060u);
        EXPECT_TRUE(fs::is_regular_file(c.first));
        EXPECT_TRUE(fs::is_regular_file(c.last));
        EXPECT_EQ(stored().frames_written, 2);
        EXPECT_EQ(stored().first_file, c.first);
        EXPECT_EQ(stored().last_file, c.last);
        EXPECT_EQ(stored().movie_output, false);
        EXPECT_EQ(stored().movie_file, "");
    }
}

TEST_F(DiskDriverFixture, PngFilesHoldTheShownFrame)
{
    set_output("png", DISK_FORMAT_PNG);
    open("intro", 7, 5);
    driver.begin(&driver);
    for (int i = 0; i < 7 * 5; i++)
        frame[i] = 0xFF000000u | uint32_t(i * 2654435761u >> 8);
    frame[0] = 0xFFFF0000u;       // top-left
    frame[7 * 5 - 1] = 0x00FFFFFFu;  // alpha is not kept: it reads back opaque
    driver.show(&driver, frame, 0);
    disk_kgo_wait_for_writes();

    int width = 0, height = 0;
    const std::vector<uint32_t> pixels = load_png("png/intro-0000000000.png", &width, &height);
    ASSERT_EQ(width, 7);
    ASSERT_EQ(height, 5);
    for (int i = 0; i < 7 * 5; i++)
        EXPECT_EQ(pixels[size_t(i)], frame[i] | 0xFF000000u) << i;
}

TEST_F(DiskDriverFixture, FolderThatCannotBeMadeFailsTheOpen)
{
    ASSERT_TRUE(std::ofstream("plain-file").good());
    set_output("plain-file/sub", DISK_FORMAT_PNG);
    LogCapture capture;
    EXPECT_EQ(driver.open(&driver, "intro", 4, 3), 0);
    EXPECT_TRUE(capture.contains("ERROR   ")) << capture.text();
    EXPECT_TRUE(capture.contains("couldn't create the output folder 'plain-file/sub': Not a directory\n"))
        << capture.text();
    EXPECT_EQ(driver.image.pixels, nullptr);
}

TEST_F(DiskDriverFixture, FolderWithoutWritePermissionIsReported)
{
    if (geteuid() == 0)
        GTEST_SKIP() << "running as root, where permissions do not stop writes";
    ASSERT_EQ(mkdir("locked", 0500), 0);
    set_output("locked", DISK_FORMAT_TGA);
    open("intro", 4, 3);
    driver.begin(&driver);
    LogCapture capture;
    show();
    EXPECT_TRUE(capture.contains("couldn't create 'locked/intro-0000000000.tga': Permission denied\n"))
        << capture.text();
    EXPECT_EQ(stored().frames_written, 0);
    EXPECT_EQ(stored().first_file, "");
}

// A setup with a format that does not exist fails the open with an error, and makes nothing.
TEST_F(DiskDriverFixture, UnknownFormatIsRefused)
{
    set_output("other", static_cast<DiskFormat>(7));
    LogCapture capture;
    EXPECT_EQ(driver.open(&driver, "intro", 2, 2), 0);
    EXPECT_TRUE(capture.contains("unknown output format 7\n")) << capture.text();
    EXPECT_EQ(driver.image.pixels, nullptr);
    EXPECT_FALSE(fs::exists("other"));
}

// ---------------------------------------------------------------------------------------
// mp4 through ffmpeg

namespace {

// A stereo 16-bit 44100 Hz WAV of `frames` silent frames; `finished` false leaves the RIFF
// sizes as a writer does before it closes the file.
void write_wav(const std::string &path, int frames, bool finished)
{
    const uint32_t data = uint32_t(frames) * 4;
    auto le32 = [](uint32_t v) { return std::string{char(v), char(v >> 8), char(v >> 16), char(v >> 24)}; };
    auto le16 = [](uint16_t v) { return std::string{char(v), char(v >> 8)}; };
    std::string bytes = "RIFF" + le32(finished ? 36 + data : 8) + "WAVE" + "fmt " + le32(16) + le16(1) + le16(2) +
                        le32(44100) + le32(44100 * 4) + le16(4) + le16(16) + "data" + le32(finished ? data : 0);
    bytes.append(data, '\0');
    std::ofstream(path, std::ios::binary) << bytes;
}

std::string probe(const std::string &path, const std::vector<std::string> &query)
{
    std::vector<std::string> argv = {"ffprobe", "-v", "error"};
    argv.insert(argv.end(), query.begin(), query.end());
    argv.push_back(path);
    return run_process(argv).out;
}

}  // namespace

// Close leaves the encoded video alone and reads no sound file; the disk run's last step then
// makes the movie, with the sound it names when the WAV driver vouches for it.
TEST_F(DiskDriverFixture, MoviesAreEncodedWithTheRunsSoundWhenThereIsSome)
{
    if (!have_program("ffmpeg"))
        GTEST_SKIP() << "ffmpeg is not installed";
    enum Sound { NONE, FINISHED, UNFINISHED, OLDER };
    struct Case {
        const char *name;
        Sound sound;
        const char *streams;  // what ffprobe lists
        const char *message;  // in the log, or ""
    } cases[] = {
        {"no sound", NONE, "video\n", ""},
        {"finished sound", FINISHED, "video\naudio\n", ""},
        {"sound not whole", UNFINISHED, "video\n", "the sound file 'movies/clip.wav' is not finished"},
        // A file of the movie's name that this run did not write is not taken in.
        {"sound of an earlier run", OLDER, "video\n", ""},
    };
    demo_get()->frame_period = 20.0;
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        fs::remove("movies/clip.wav");
        set_output("movies", DISK_FORMAT_MP4);
        driver.close(&driver);
        free(frame);
        open("clip", 64, 48);
        driver.begin(&driver);
        for (uint32_t i = 0; i < 10; i++)
            show(0xFF000000u | i * 0x00181008u);
        driver.end(&driver);
        if (c.sound != NONE)
            write_wav("movies/clip.wav", 44100 / 5, c.sound != UNFINISHED);

        LogCapture capture;
        EXPECT_EQ(driver.close(&driver), 1);
        EXPECT_EQ(stored().movie_file, "") << "the movie was made before its sound was given";
        EXPECT_TRUE(fs::is_regular_file("movies/clip.video.mp4"));
        // The sound file as the audio driver tells it: named when the run had sound.
        result.sound_file = c.sound == FINISHED || c.sound == UNFINISHED ? "movies/clip.wav" : "";
        result.sound_whole = c.sound == FINISHED;
        disk_kgo_finish_movie(&result);
        if (*c.message) {
            EXPECT_TRUE(capture.contains(c.message)) << capture.text();
        }
        EXPECT_FALSE(capture.contains("ERROR")) << capture.text();

        EXPECT_EQ(stored().movie_file, "movies/clip.mp4");
        EXPECT_EQ(stored().frames_written, 10);
        ASSERT_TRUE(fs::is_regular_file("movies/clip.mp4"));
        EXPECT_GT(fs::file_size("movies/clip.mp4"), 0u);
        EXPECT_FALSE(fs::exists("movies/clip.video.mp4"));
        if (have_program("ffprobe")) {
            EXPECT_EQ(probe("movies/clip.mp4", {"-show_entries", "stream=codec_type", "-of", "csv=p=0"}), c.streams);
            EXPECT_EQ(probe("movies/clip.mp4", {"-count_frames", "-select_streams", "v:0", "-show_entries",
                                                "stream=nb_read_frames", "-of", "csv=p=0"}),
                      "10\n");
            EXPECT_EQ(probe("movies/clip.mp4",
                            {"-select_streams", "v:0", "-show_entries", "stream=r_frame_rate", "-of", "csv=p=0"}),
                      "50/1\n");
        }
        // Given once: a second call finds nothing waiting.
        result.sound_file.clear();
        disk_kgo_finish_movie(&result);
        EXPECT_TRUE(fs::is_regular_file("movies/clip.mp4"));
    }
}

// A movie nobody finished is not left as a bare encoded video: the next open, or retiring the
// driver, keeps it without sound.
TEST_F(DiskDriverFixture, AMovieLeftWaitingIsKeptWithoutSound)
{
    if (!have_program("ffmpeg"))
        GTEST_SKIP() << "ffmpeg is not installed";
    demo_get()->frame_period = 20.0;
    set_output("movies", DISK_FORMAT_MP4);
    driver.close(&driver);
    free(frame);
    open("first", 64, 48);
    driver.begin(&driver);
    show();
    show();
    driver.end(&driver);
    EXPECT_EQ(driver.close(&driver), 1);
    ASSERT_TRUE(fs::is_regular_file("movies/first.video.mp4"));
    free(frame);
    open("second", 64, 48);
    EXPECT_TRUE(fs::is_regular_file("movies/first.mp4"));
    EXPECT_FALSE(fs::exists("movies/first.video.mp4"));
}

TEST_F(DiskDriverFixture, MissingFfmpegFailsTheOpen)
{
    const std::string path = getenv("PATH") ? getenv("PATH") : "";
    ASSERT_EQ(mkdir("empty", 0755), 0);
    setenv("PATH", (folder + "/empty").c_str(), 1);
    set_output("movies", DISK_FORMAT_MP4);
    LogCapture capture;
    EXPECT_EQ(driver.open(&driver, "clip", 64, 48), 0);
    setenv("PATH", path.c_str(), 1);
    EXPECT_TRUE(capture.contains("ERROR   ")) << capture.text();
    EXPECT_TRUE(capture.contains("ffmpeg not found: install ffmpeg or use --format png\n")) << capture.text();
    EXPECT_FALSE(fs::exists("movies"));
}

// An encoder that ends at once: the frame that cannot reach it is an error and not a SIGPIPE
// that ends the process, and the failed movie is not kept.
TEST_F(DiskDriverFixture, EncoderThatDiesIsReported)
{
    ASSERT_EQ(mkdir("bin", 0755), 0);
    std::ofstream("bin/ffmpeg") << "#!/bin/sh\necho 'no encoder here' >&2\nexit 3\n";
    ASSERT_EQ(chmod("bin/ffmpeg", 0755), 0);
    const std::string path = getenv("PATH") ? getenv("PATH") : "";
    setenv("PATH", (folder + "/bin:" + path).c_str(), 1);
    set_output("movies", DISK_FORMAT_MP4);
    open("clip", 800, 600);  // more than a pipe holds, so the write waits for the reader to go
    setenv("PATH", path.c_str(), 1);
    driver.begin(&driver);
    LogCapture capture;
    show();
    show();
    EXPECT_EQ(driver.close(&driver), 1);
    // Said once, when ffmpeg has ended, with what it said.
    EXPECT_TRUE(capture.contains("couldn't encode 'movies/clip.video.mp4' (ffmpeg exited with status 3: no encoder "
                                 "here); the movie 'movies/clip.mp4' was not kept.\n"))
        << capture.text();
    EXPECT_EQ(capture.count("ERROR"), 1) << capture.text();
    EXPECT_EQ(stored().movie_file, "");
    EXPECT_EQ(stored().frames_written, 0);
    EXPECT_FALSE(fs::exists("movies/clip.mp4"));
    sigset_t pending;
    sigpending(&pending);
    EXPECT_EQ(sigismember(&pending, SIGPIPE), 0);
}

// ---------------------------------------------------------------------------------------
// An OpenGL effect in a whole disk run

namespace {

constexpr uint32_t QUAD = 0xFFFF8000;
constexpr uint32_t CLEAR = 0xFF0040C0;

// Clears to CLEAR and fills the top-left quarter with QUAD.
struct QuadEffect : OpenGLVideoEffect {
    int opens;
    int frames;
};

void quad_compute(CoreEffect *base, void *frame, double)
{
    static_cast<QuadEffect *>(base)->frames++;
    EXPECT_EQ(frame, nullptr);
    glClearColor(0.0f, 64.0f / 255.0f, 192.0f / 255.0f, 1.0f);
    glClear(GL_COLOR_BUFFER_BIT);
    glMatrixMode(GL_PROJECTION);
    glLoadIdentity();
    glMatrixMode(GL_MODELVIEW);
    glLoadIdentity();
    glColor3ub(0xFF, 0x80, 0x00);
    glRecti(-1, 0, 0, 1);
}

int quad_open(CoreEffect *base)
{
    static_cast<QuadEffect *>(base)->opens++;
    return 1;
}

}  // namespace

TEST_F(DiskDriverFixture, DiskRunDrawsAnOpenGLEffectTheRightWayUp)
{
    setenv("SDL_VIDEODRIVER", "offscreen", 1);
    QuadEffect effect = {};
    OpenGLVideoEffect_new(&effect);
    effect.compute = quad_compute;
    effect.open = quad_open;

    Demo *demo = demo_get();
    demo->name = "gl";
    demo->width = 64;
    demo->height = 48;
    demo->frame_period = 20.0;
    demo->length = 60.0;
    demo->no_sound = 1;
    demo->running = 1;
    demo->set_video_effect(demo, &effect);
    RunDesc desc;
    desc.render_folder = "frames";
    desc.image_format = DISK_FORMAT_PNG;
    desc.result = &result;

    testing::internal::CaptureStdout();
    EXPECT_EQ(main_offline_loop(demo, &desc), 1);
    testing::internal::GetCapturedStdout();

    // The adapter was the demo's effect for the run only.
    EXPECT_EQ(demo->video_effect, &effect);
    EXPECT_EQ(effect.opens, 1);
    EXPECT_EQ(effect.frames, 3);
    EXPECT_EQ(stored().frames_written, 3);
    const std::string first = stored().first_file;
    ASSERT_EQ(first.rfind("frames/gl-", 0), 0u) << first;

    int width = 0, height = 0;
    const std::vector<uint32_t> pixels = load_png(first, &width, &height);
    ASSERT_EQ(width, 64);
    ASSERT_EQ(height, 48);
    auto at = [&](int x, int y) { return pixels[size_t(y) * 64 + x]; };
    EXPECT_EQ(at(0, 0), QUAD);
    EXPECT_EQ(at(31, 23), QUAD);
    EXPECT_EQ(at(0, 47), CLEAR);
    EXPECT_EQ(at(63, 0), CLEAR);
    EXPECT_EQ(at(32, 24), CLEAR);

    demo->set_video_effect(demo, nullptr);
    object_retire(&effect);
}

TEST_F(DiskDriverFixture, ConfigureStepFailuresLeaveTheDemoAsItWas)
{
    QuadEffect effect = {};
    OpenGLVideoEffect_new(&effect);
    effect.compute = quad_compute;
    effect.open = quad_open;
    Demo *demo = demo_get();
    demo->set_video_effect(demo, &effect);

    struct Case {
        const char *name;
        bool open_driver;
        const char *video_driver;
        const char *message;
    } cases[] = {
        {"driver not open", false, "offscreen", "the driver is not open: there are no frames to draw the OpenGL effect into."},
        {"no OpenGL to be had", true, "no-such-driver", "couldn't initialise SDL video: "},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        setenv("SDL_VIDEODRIVER", c.video_driver, 1);
        driver.close(&driver);
        if (c.open_driver) {
            ASSERT_EQ(driver.open(&driver, "gl", 16, 8), 1);
        }
        LogCapture capture;
        EXPECT_EQ(driver.configure_demo(&driver, demo), 0);
        EXPECT_TRUE(capture.contains(c.message)) << capture.text();
        EXPECT_TRUE(capture.contains("couldn't create video effect.\n")) << capture.text();
        EXPECT_EQ(demo->video_effect, &effect);
        EXPECT_EQ(driver.adapter, nullptr);
        EXPECT_EQ(effect.opens, 0);
    }
    setenv("SDL_VIDEODRIVER", "offscreen", 1);

    // Configured, the adapter stands in for the effect until the driver closes.
    ASSERT_EQ(driver.configure_demo(&driver, demo), 1);
    EXPECT_NE(demo->video_effect, &effect);
    EXPECT_EQ(demo->video_effect->frame_type(demo->video_effect), frame_type_argb32());
    EXPECT_EQ(effect.opens, 1);
    driver.close(&driver);
    EXPECT_EQ(demo->video_effect, &effect);
    EXPECT_EQ(driver.adapter, nullptr);

    demo->set_video_effect(demo, nullptr);
    object_retire(&effect);
}
