// Image writers: the TGA bytes (header, rows, footer) and their write failures, and the PNG
// writers' files read back through the loader, their refusals and write failures.
#include "image/image_save.h"

#include "core/stdio_stream.h"
#include "image/image_load_png.h"

#include "support/log_capture.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

namespace {

using Bytes = std::vector<uint8_t>;

// An image over pixels the test owns.
PixelImage image_over(std::vector<uint32_t> &pixels, int width, int height, int stride)
{
    // The record is zeroed before pixel_image_init, so any field the init does not set starts from
    // zero. The pixels are borrowed from the vector, which must outlive the image. An empty vector
    // gives a null pixel pointer, which is the "no pixels" case the writers must refuse.
    PixelImage image = {};
    pixel_image_init(&image);
    image.pixels = pixels.empty() ? nullptr : pixels.data();
    image.width = width;
    image.height = height;
    image.stride = stride;
    return image;
}

// Returns every byte written so far. The flush pushes buffered writes out before rewind moves back
// to the start, and the loop reads up to EOF. The file must be open for reading as well as
// writing, as tmpfile's files and the "rb" files are.
Bytes contents(FILE *file)
{
    fflush(file);
    Bytes out;
    rewind(file);
    int c;
    while ((c = fgetc(file)) != EOF)
        out.push_back(uint8_t(c));
    return out;
}

Bytes targa_header(int width, int height)
{
    // Width and height are stored low byte first in 16 bits each, so 300 becomes 0x2C then 0x01.
    // The other bytes are the fixed values every expected file starts with.
    return {0, 0, 2, 0, 0, 0, 0, 0, 0, 0, 0, 0, uint8_t(width), uint8_t(width >> 8), uint8_t(height),
            uint8_t(height >> 8), 24, 0x20};
}

Bytes targa_footer()
{
    Bytes footer(8, 0);  // no extension area, no developer directory
    // Eight zero bytes, the 17 signature letters and a closing zero give a 26-byte footer. The
    // write-failure capacities are counted from that size.
    for (char c : std::string("TRUEVISION-XFILE."))
        footer.push_back(uint8_t(c));
    footer.push_back(0);
    return footer;
}

// Joins the parts in the order given, so an expected file reads exactly as listed: header, rows,
// footer.
Bytes concat(std::initializer_list<Bytes> parts)
{
    Bytes out;
    for (const Bytes &part : parts)
        out.insert(out.end(), part.begin(), part.end());
    return out;
}

// Counts newline characters. Each log record ends in one, so this is the number of records logged.
int lines_in(const std::string &text)
{
    return int(std::count(text.begin(), text.end(), '\n'));
}

// ---- TGA ------------------------------------------------------------------------------

TEST(ImageSaveTarga, WritesHeaderRowsAndFooterByteForByte)
{
    // Each row holds three bytes per pixel, taken from the pixel's low byte upward. For example,
    // 0xFF102030 gives 0x30, 0x20, 0x10, and its top byte is never written.
    struct Case {
        const char *name;
        std::vector<uint32_t> pixels;
        int width, height, stride;
        Bytes expected;
    };
    // Fills the slots past the width in each row. A writer that packed stride pixels instead of
    // width pixels would put these bytes in the file.
    const uint32_t padding = 0xDEADBEEF;
    Case cases[] = {
        {"2 x 1: blue, green, red per pixel, alpha dropped", {0xFF102030, 0x00405060}, 2, 1, 2,
         concat({targa_header(2, 1), {0x30, 0x20, 0x10, 0x60, 0x50, 0x40}, targa_footer()})},
        {"stride beyond the width: only width pixels a row, top row first",
         {0x01020304, 0x05060708, padding, 0x090A0B0C, 0x0D0E0F10, padding}, 2, 2, 3,
         concat({targa_header(2, 2), {0x04, 0x03, 0x02, 0x08, 0x07, 0x06}, {0x0C, 0x0B, 0x0A, 0x10, 0x0F, 0x0E},
                 targa_footer()})},
        {"zero width: header and footer only", {}, 0, 3, 0, concat({targa_header(0, 3), targa_footer()})},
        {"sizes in little-endian 16 bits", std::vector<uint32_t>(300 * 2), 300, 2, 300,
         concat({targa_header(300, 2), Bytes(300 * 2 * 3, 0), targa_footer()})},
    };
    // Each case gets a fresh temporary file, and a successful write must leave the log empty.
    for (Case &c : cases) {
        SCOPED_TRACE(c.name);
        PixelImage image = image_over(c.pixels, c.width, c.height, c.stride);
        FILE *file = tmpfile();
        ASSERT_NE(file, nullptr);
        LogCapture capture;
        EXPECT_EQ(image_save_targa(&image, file), 0);
        EXPECT_EQ(contents(file), c.expected);
        EXPECT_EQ(capture.text(), "");
        fclose(file);
        object_retire(&image);
    }
    // Checks the helper itself: 300 is 0x012C, so the low byte 0x2C comes first and the high byte
    // 0x01 second.
    EXPECT_EQ(targa_header(300, 2)[12], 0x2C);
    EXPECT_EQ(targa_header(300, 2)[13], 0x01);
}

TEST(ImageSaveTarga, WriteFailuresAreLoggedAndStopTheWrite)
{
    // Capacities are counted from the 18-byte header, 6 bytes per row of two pixels, and the
    // 26-byte footer. For example, 18 + 12 holds the header and both rows but not the footer, so
    // the footer is the part that fails.
    struct Case {
        const char *name;
        size_t capacity;  // bytes the memory file takes; 0 for /dev/full
        bool buffered;
        const char *message;
    };
    const Case cases[] = {
        {"no room for the header", 10, false, "couldn't write header."},
        {"room for the header and one row", 18 + 6, false, "couldn't write line '1'."},
        {"room for everything but the footer", 18 + 12, false, "couldn't write footer."},
        {"a full disk, unbuffered", 0, false, "couldn't write header."},
        {"a full disk behind a buffer", 0, true, "couldn't flush the file."},
    };
    std::vector<uint32_t> pixels = {0xFF102030, 0xFF405060, 0xFF708090, 0xFFA0B0C0};
    PixelImage image = image_over(pixels, 2, 2, 2);
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<char> memory(c.capacity + 1);
        // A capacity of zero picks /dev/full instead, where every write that reaches the device
        // fails for lack of room.
        FILE *file = c.capacity ? fmemopen(memory.data(), c.capacity, "wb") : fopen("/dev/full", "wb");
        ASSERT_NE(file, nullptr) << strerror(errno);
        // With no buffer, each write reaches the memory file or device at once, so the failure is
        // reported for the part being written. In the buffered /dev/full case the bytes wait in
        // the stdio buffer and only the final flush fails.
        if (!c.buffered)
            setvbuf(file, nullptr, _IONBF, 0);
        LogCapture capture;
        EXPECT_EQ(image_save_targa(&image, file), -1);
        const std::string text = capture.text();
        // The single record must be an ERROR from the TGA writer's source that names the failed
        // part. A count of one shows the writer stops at the first failure instead of writing on.
        EXPECT_EQ(text.rfind("ERROR   src/image/image_save_targa.cpp:", 0), 0u) << text;
        EXPECT_TRUE(capture.contains(std::string("(image_save_targa) ") + c.message + "\n")) << text;
        EXPECT_EQ(lines_in(text), 1) << "nothing is written after the failed part\n" << text;
        fclose(file);
    }
    object_retire(&image);
}

TEST(ImageSaveTarga, UnwritableImagesAreRefusedBeforeAnyByte)
{
    // Four pixels are enough for every case that has pixels. The refusal must come before any
    // pixel is read.
    std::vector<uint32_t> pixels(4);
    struct Case {
        const char *name;
        int width, height, stride;
        bool with_pixels;
    };
    // Each case breaks one rule: the stride must be at least the width, width and height must fit
    // 16 bits (70000 is above 65535), the height must not be negative, and pixels must be present.
    const Case cases[] = {
        {"stride below the width", 2, 2, 1, true},
        {"width beyond 16 bits", 70000, 1, 70000, true},
        {"height beyond 16 bits", 1, 70000, 1, true},
        {"negative height", 1, -1, 1, true},
        {"no pixels", 2, 2, 2, false},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<uint32_t> none;
        PixelImage image = image_over(c.with_pixels ? pixels : none, c.width, c.height, c.stride);
        FILE *file = tmpfile();
        ASSERT_NE(file, nullptr);
        LogCapture capture;
        EXPECT_EQ(image_save_targa(&image, file), -1);
        EXPECT_TRUE(capture.contains("ERROR   ")) << capture.text();
        // An empty file shows the check happens before the header is written.
        EXPECT_EQ(contents(file), Bytes());
        fclose(file);
        object_retire(&image);
    }
    LogCapture capture;
    // A null image is refused with an error as well.
    EXPECT_EQ(image_save_targa(nullptr, stdout), -1);
    EXPECT_TRUE(capture.contains("ERROR   ")) << capture.text();
}

// Both packings against the plain byte-by-byte one, at counts around their block sizes
// (four pixels for the portable packing, sixteen for the vector one) and a frame's width;
// the bytes after the row must stay untouched.
TEST(ImageSaveTarga, RowPackingsKeepBlueGreenRedAndStopAtTheRowEnd)
{
    using Packing = void (*)(const uint32_t *, int, uint8_t *);
    // Both packings share one signature: the pixels, their count, and an output with room for
    // three bytes per pixel.
    const struct {
        const char *name;
        Packing pack;
    } packings[] = {{"portable", targa_pack_row_portable}, {"fastest", targa_pack_row}};
    const uint8_t guard = 0xA5;
    for (const auto &packing : packings) {
        // The counts sit just below, at and above multiples of 4 and 16, plus 0 and 800. This runs
        // every split between whole blocks and a leftover tail.
        for (int count : {0, 1, 2, 3, 4, 5, 7, 8, 11, 12, 15, 16, 17, 21, 22, 31, 32, 33, 47, 48, 49, 800}) {
            SCOPED_TRACE(std::string(packing.name) + ", " + std::to_string(count) + " pixels");
            // Bytes that differ from their neighbours, alpha included, so one taken from the
            // wrong place shows.
            std::vector<uint32_t> pixels(static_cast<size_t>(count));
            for (int i = 0; i < count; i++)
                pixels[size_t(i)] = uint32_t(i) * 0x04040404u + 0x03020100u;
            Bytes expected;
            for (uint32_t pixel : pixels)
                expected.insert(expected.end(), {uint8_t(pixel), uint8_t(pixel >> 8), uint8_t(pixel >> 16)});
            // The expected output ends in 64 guard bytes, so a packing that writes past count * 3
            // bytes fails the comparison.
            expected.insert(expected.end(), 64, guard);

            Bytes out(size_t(count) * 3 + 64, guard);
            packing.pack(pixels.data(), count, out.data());
            EXPECT_EQ(out, expected);
        }
    }
}

// ---- PNG ------------------------------------------------------------------------------

class ImageSavePng : public ::testing::Test {
protected:
    void SetUp() override
    {
        // mkdtemp replaces the Xs in place and creates the folder. Each test then writes into a
        // folder of its own, which TearDown deletes with its contents.
        char pattern[] = "/tmp/qx-image-XXXXXX";
        ASSERT_NE(mkdtemp(pattern), nullptr) << strerror(errno);
        folder_ = pattern;
    }
    void TearDown() override { std::filesystem::remove_all(folder_); }

    // Path of a file inside this test's folder.
    std::string path(const char *name) const { return folder_ + "/" + name; }

    std::string folder_;
};

TEST_F(ImageSavePng, RoundTripsThroughTheLoaderWithAlphaDropped)
{
    const uint32_t padding = 0xDEADBEEF;
    // Width 3 with stride 4 leaves one padding pixel per row. The alpha bytes differ from pixel to
    // pixel, so any alpha that was kept would show.
    std::vector<uint32_t> pixels = {0x00102030, 0x80405060, 0xFF708090, padding,
                                    0x12FF0000, 0x3400FF00, 0x560000FF, padding};
    PixelImage image = image_over(pixels, 3, 2, 4);
    const std::string file_name = path("out.png");
    FILE *file = fopen(file_name.c_str(), "wb");
    ASSERT_NE(file, nullptr);
    LogCapture capture;
    image_save_png(&image, file);
    fclose(file);
    object_retire(&image);
    EXPECT_EQ(capture.text(), "");

    FILE *check = fopen(file_name.c_str(), "rb");
    ASSERT_NE(check, nullptr);
    const Bytes bytes = contents(check);
    fclose(check);
    ASSERT_GT(bytes.size(), 33u);
    // After the 8-byte PNG signature and the IHDR length and type, width and height take bytes 16
    // to 23. That puts bit depth at byte 24, colour type at 25 and interlace at 28. More than 33
    // bytes means the whole IHDR chunk is present.
    EXPECT_EQ(bytes[24], 8) << "bits per channel";
    EXPECT_EQ(bytes[25], 2) << "colour type RGB";
    EXPECT_EQ(bytes[28], 0) << "not interlaced";
    const std::string text(bytes.begin(), bytes.end());
    // Searching the bytes for the chunk type finds the sRGB chunk. Its single data byte follows
    // the four type letters.
    const size_t srgb = text.find("sRGB");
    ASSERT_NE(srgb, std::string::npos);
    EXPECT_EQ(bytes[srgb + 4], 0) << "perceptual rendering intent";

    // The file is read back through the loader over a stdio stream. The stream is closed and
    // retired before the result is checked.
    FileStream *stream = stdio_open(nullptr, file_name.c_str(), "rb");
    ASSERT_NE(stream, nullptr);
    PixelImage *loaded = image_load_png(nullptr, stream);
    stream->close(stream);
    object_retire(stream);
    ASSERT_NE(loaded, nullptr);
    EXPECT_EQ(loaded->width, 3);
    EXPECT_EQ(loaded->height, 2);
    // Every alpha comes back as 0xFF whatever was stored, and the padding pixels do not appear.
    const std::vector<uint32_t> expected = {0xFF102030, 0xFF405060, 0xFF708090,
                                            0xFFFF0000, 0xFF00FF00, 0xFF0000FF};
    EXPECT_EQ(std::vector<uint32_t>(loaded->pixels, loaded->pixels + 6), expected);
    pixel_image_free(loaded);
    object_retire(loaded);
}

TEST_F(ImageSavePng, WithAlphaRoundTripsEveryChannelThroughTheLoader)
{
    const uint32_t padding = 0xDEADBEEF;
    std::vector<uint32_t> pixels = {0x00102030, 0x80405060, 0xFF708090, padding,
                                    0x12FF0000, 0x3400FF00, 0x560000FF, padding};
    PixelImage image = image_over(pixels, 3, 2, 4);
    const std::string file_name = path("icon.png");
    FILE *file = fopen(file_name.c_str(), "wb");
    ASSERT_NE(file, nullptr);
    LogCapture capture;
    // Unlike the call to image_save_png above, this result is checked: 0 means success.
    EXPECT_EQ(image_save_png_rgba(&image, file), 0);
    fclose(file);
    object_retire(&image);
    EXPECT_EQ(capture.text(), "");

    FILE *check = fopen(file_name.c_str(), "rb");
    ASSERT_NE(check, nullptr);
    const Bytes bytes = contents(check);
    fclose(check);
    ASSERT_GT(bytes.size(), 33u);
    EXPECT_EQ(bytes[24], 8) << "bits per channel";
    // Colour type 6 carries alpha, so alpha bytes such as 0x00 and 0x80 must come back unchanged.
    EXPECT_EQ(bytes[25], 6) << "colour type RGBA";

    FileStream *stream = stdio_open(nullptr, file_name.c_str(), "rb");
    ASSERT_NE(stream, nullptr);
    PixelImage *loaded = image_load_png(nullptr, stream);
    stream->close(stream);
    object_retire(stream);
    ASSERT_NE(loaded, nullptr);
    ASSERT_EQ(loaded->width, 3);
    ASSERT_EQ(loaded->height, 2);
    std::vector<uint32_t> read_back;
    // Rows are read by the loaded image's own stride, so any padding it has is skipped.
    for (int y = 0; y < 2; ++y)
        read_back.insert(read_back.end(), loaded->pixels + y * loaded->stride, loaded->pixels + y * loaded->stride + 3);
    const std::vector<uint32_t> expected = {0x00102030, 0x80405060, 0xFF708090,
                                            0x12FF0000, 0x3400FF00, 0x560000FF};
    EXPECT_EQ(read_back, expected);
    pixel_image_free(loaded);
    object_retire(loaded);
}

TEST_F(ImageSavePng, FullDiskIsAnEncodingError)
{
    // Noise does not compress, so the large image overflows the file's buffer on the way;
    // the small one fits in it and fails only when flushed.
    std::vector<uint32_t> noise(96 * 96);
    // Each pixel is the next value of a fixed 32-bit recurrence that wraps around, so every run
    // gets the same noise.
    uint32_t seed = 12345;
    for (uint32_t &pixel : noise)
        pixel = seed = seed * 1664525u + 1013904223u;
    std::vector<uint32_t> small = {0xFF000000, 0xFFFFFFFF};
    struct Case {
        const char *name;
        PixelImage image;
        const char *libpng_message;
    };
    // The two cases reach the log by different routes: libpng's own write error while rows are
    // written, or the flush failure after libpng is done. Either way the writer's "encoding error"
    // record must follow.
    Case cases[] = {
        {"rows overflow the buffer", image_over(noise, 96, 96, 96), "(image_save_png) libpng: Write Error\n"},
        {"bytes left in the buffer", image_over(small, 2, 1, 2),
         "(image_save_png) libpng: couldn't flush the file\n"},
    };
    for (Case &c : cases) {
        SCOPED_TRACE(c.name);
        FILE *file = fopen("/dev/full", "wb");
        ASSERT_NE(file, nullptr) << strerror(errno);
        LogCapture capture;
        // stderr is captured to show that libpng's messages go to the log and none are printed.
        testing::internal::CaptureStderr();
        image_save_png(&c.image, file);
        EXPECT_EQ(testing::internal::GetCapturedStderr(), "") << "libpng's own messages go to the log";
        fclose(file);
        EXPECT_TRUE(capture.contains(c.libpng_message)) << capture.text();
        EXPECT_TRUE(capture.contains("ERROR   src/image/image_save_png.cpp:")) << capture.text();
        EXPECT_TRUE(capture.contains("(image_save_png) encoding error.\n")) << capture.text();
        object_retire(&c.image);
    }
}

TEST_F(ImageSavePng, ImagesLibpngCannotDescribeAreEncodingErrors)
{
    std::vector<uint32_t> none;
    std::vector<uint32_t> pixels(4);
    struct Case {
        const char *name;
        PixelImage image;
        const char *message;
    };
    // Zero width and negative height end in the generic encoding error. A stride below the width
    // or missing pixels are reported with the image's size instead.
    Case cases[] = {
        {"zero width", image_over(none, 0, 1, 0), "(image_save_png) encoding error.\n"},
        {"negative height", image_over(pixels, 1, -1, 1), "(image_save_png) encoding error.\n"},
        {"stride below the width", image_over(pixels, 2, 2, 1), "(image_save_png) can't write an image of 2 x 2"},
        {"no pixels", image_over(none, 2, 2, 2), "(image_save_png) can't write an image of 2 x 2"},
    };
    for (Case &c : cases) {
        SCOPED_TRACE(c.name);
        FILE *file = fopen(path("bad.png").c_str(), "wb");
        ASSERT_NE(file, nullptr);
        LogCapture capture;
        EXPECT_EQ(image_save_png(&c.image, file), -1);
        // The writer with alpha refuses the same images under its own name.
        std::string with_alpha = c.message;
        // Builds the alpha writer's message by swapping only the leading function name; the rest
        // of the text is the same.
        with_alpha.replace(0, strlen("(image_save_png)"), "(image_save_png_rgba)");
        // Both writers get the same image and file, and each must return -1.
        EXPECT_EQ(image_save_png_rgba(&c.image, file), -1);
        fclose(file);
        EXPECT_TRUE(capture.contains(c.message)) << capture.text();
        EXPECT_TRUE(capture.contains(with_alpha)) << capture.text();
        object_retire(&c.image);
    }
    LogCapture capture;
    // Both writers refuse a null image with a null file and log an error.
    EXPECT_EQ(image_save_png(nullptr, nullptr), -1);
    EXPECT_EQ(image_save_png_rgba(nullptr, nullptr), -1);
    EXPECT_TRUE(capture.contains("ERROR   ")) << capture.text();
}

}  // namespace
