// PNG loading: every colour type and bit depth to 0xAARRGGBB pixels, caller storage, and
// short, foreign, truncated, corrupt and oversized files. Fixtures are encoded with libpng
// here and read back through an in-memory stream (and once through a file stream).
#include "image/image_load_png.h"

#include "core/stdio_stream.h"

#include "support/log_capture.h"

#include <gtest/gtest.h>

#include <png.h>
#include <zlib.h>

#include <cerrno>
#include <csetjmp>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

// Each test builds a Fixture, turns it into file bytes with encode, which fills a PngLayout for
// encode_png, then decodes those bytes with load and compares the pixels and the captured log
// against the fixture. load wraps the bytes in a stack MemoryStream for the one call to
// image_load_png and retires it afterwards, so every returned image belongs to the test and goes
// back through discard. The failure tests patch encoded bytes with find_chunk and put_be32, then
// restore checksums with fix_crc. The extern log category lets one test raise its threshold to
// trace and set it back.
extern LogCategory MOBR_DEMOS_PUMO_IMAGE_LOAD_PNG;

namespace {

using Bytes = std::vector<uint8_t>;

// ---- fixtures -------------------------------------------------------------------------

struct PngLayout {
    // Only the fields encode_png passes to libpng; a palette_size of zero writes no PLTE chunk.
    png_uint_32 width, height;
    int color_type, bit_depth, interlace;
    const png_color *palette;
    int palette_size;
    const png_byte *trans_alpha;  // palette transparency
    // Entries in trans_alpha; a tRNS chunk is written when this is non-zero or trans_grey is not
    // negative.
    int trans_count;
    int trans_grey;               // grey transparency, -1 for none
    const char *comment;          // a tEXt chunk, or null
};

void append_bytes(png_structp png, png_bytep data, png_size_t length)
{
    // The io pointer is the Bytes vector registered by png_set_write_fn, so the encoded file grows
    // by appending.
    Bytes *out = static_cast<Bytes *>(png_get_io_ptr(png));
    out->insert(out->end(), data, data + length);
}

void encoder_error(png_structp png, png_const_charp message)
{
    // Records a test failure and then longjmps back to the setjmp in encode_png, which frees the
    // write structs and returns false.
    ADD_FAILURE() << "fixture encoding: " << message;
    png_longjmp(png, 1);
}

// Encoder warnings are ignored; only errors fail a fixture.
void encoder_warning(png_structp, png_const_charp) {}

// Only raw pointers live in this frame, so unwinding to its setjmp skips no destructor.
bool encode_png(const PngLayout *layout, png_bytepp rows, Bytes *out)
{
    png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, encoder_error, encoder_warning);
    png_infop info = png ? png_create_info_struct(png) : nullptr;
    if (!info) {
        png_destroy_write_struct(&png, nullptr);
        return false;
    }
    // A non-zero return means encoder_error jumped here from some libpng call further down.
    if (setjmp(png_jmpbuf(png))) {
        png_destroy_write_struct(&png, &info);
        return false;
    }
    // The flush callback is null because the output is a vector in memory.
    png_set_write_fn(png, out, append_bytes, nullptr);
    png_set_IHDR(png, info, layout->width, layout->height, layout->bit_depth, layout->color_type, layout->interlace,
                 PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
    if (layout->palette_size)
        png_set_PLTE(png, info, layout->palette, layout->palette_size);
    // grey is declared outside the if block so the pointer handed to png_set_tRNS stays valid for
    // the rest of the function.
    png_color_16 grey = {};
    if (layout->trans_count || layout->trans_grey >= 0) {
        grey.gray = png_uint_16(layout->trans_grey);
        png_set_tRNS(png, info, layout->trans_alpha, layout->trans_count,
                     layout->trans_grey >= 0 ? &grey : nullptr);
    }
    png_text text = {};
    if (layout->comment) {
        text.compression = PNG_TEXT_COMPRESSION_NONE;
        text.key = const_cast<char *>("Comment");
        text.text = const_cast<char *>(layout->comment);
        png_set_text(png, info, &text, 1);
    }
    png_write_info(png, info);
    png_write_image(png, rows);
    png_write_end(png, info);
    png_destroy_write_struct(&png, &info);
    return true;
}

// A picture and the pixels it must decode to.
struct Fixture {
    const char *name;
    png_uint_32 width, height;
    int color_type, bit_depth;
    // For bit depths below 8, several samples share a byte, high bits first; e.g. 2-bit grey 0x1B
    // packs the values 0, 1, 2, 3.
    std::vector<Bytes> rows;         // as stored in the file, packed at the bit depth
    std::vector<uint32_t> expected;  // top row first
    // The defaulted members let the case tables omit trailing fields; trans_grey -1 and an empty
    // trans_alpha mean no tRNS chunk.
    std::vector<png_color> palette = {};
    Bytes trans_alpha = {};
    int trans_grey = -1;
    int interlace = PNG_INTERLACE_NONE;
    const char *comment = nullptr;
};

// fixture is taken by value because libpng wants non-const row pointers, and rows points into this
// copy, which lives until encode_png returns.
Bytes encode(Fixture fixture)
{
    PngLayout layout = {fixture.width,
                        fixture.height,
                        fixture.color_type,
                        fixture.bit_depth,
                        fixture.interlace,
                        fixture.palette.data(),
                        int(fixture.palette.size()),
                        fixture.trans_alpha.data(),
                        int(fixture.trans_alpha.size()),
                        fixture.trans_grey,
                        fixture.comment};
    std::vector<png_bytep> rows;
    for (Bytes &row : fixture.rows)
        rows.push_back(row.data());
    Bytes out;
    EXPECT_TRUE(encode_png(&layout, rows.data(), &out)) << fixture.name;
    return out;
}

// Each 8-bit RGB triple becomes one opaque pixel; e.g. bytes 0xFF, 0x00, 0x80 give 0xFFFF0080.
Fixture rgb_2x2()
{
    return {"rgb 8-bit, two rows", 2, 2, PNG_COLOR_TYPE_RGB, 8,
            {{0x10, 0x20, 0x30, 0xFF, 0x00, 0x80}, {0x01, 0x02, 0x03, 0xA0, 0xB0, 0xC0}},
            {0xFF102030, 0xFFFF0080, 0xFF010203, 0xFFA0B0C0}};
}

// Offset of the length field of the first chunk of the given type, or npos.
size_t find_chunk(const Bytes &png, const char *type)
{
    // The search begins after the 8-byte signature and steps over whole chunks of 4 length bytes,
    // 4 type bytes, the data and a 4-byte CRC, i.e. 12 + length bytes.
    for (size_t at = 8; at + 12 <= png.size();) {
        const size_t length = size_t(png[at]) << 24 | size_t(png[at + 1]) << 16 | size_t(png[at + 2]) << 8 | png[at + 3];
        if (memcmp(&png[at + 4], type, 4) == 0)
            return at;
        at += 12 + length;
    }
    return std::string::npos;
}

void put_be32(uint8_t *at, uint32_t value)
{
    at[0] = uint8_t(value >> 24);
    at[1] = uint8_t(value >> 16);
    at[2] = uint8_t(value >> 8);
    at[3] = uint8_t(value);
}

// Makes a hand-edited chunk pass its CRC check again.
void fix_crc(Bytes &png, size_t chunk)
{
    const size_t length = size_t(png[chunk]) << 24 | size_t(png[chunk + 1]) << 16 | size_t(png[chunk + 2]) << 8 |
                          png[chunk + 3];
    // The CRC covers the type and the data (4 + length bytes from chunk + 4) and is stored right
    // after the data, at chunk + 8 + length.
    const uLong crc = crc32(crc32(0, nullptr, 0), &png[chunk + 4], uInt(4 + length));
    put_be32(&png[chunk + 8 + length], uint32_t(crc));
}

// ---- an in-memory stream, read the way fread reads ------------------------------------

struct MemoryStream : Stream {
    const uint8_t *data;
    size_t size;
    size_t position;
};

unsigned memory_read(void *buffer, unsigned size, unsigned count, Stream *s)
{
    MemoryStream *m = static_cast<MemoryStream *>(s);
    // The multiplication is done in size_t, and a short final item is still consumed; e.g. size 4,
    // count 2 with 5 bytes left copies 5 and returns 1.
    const size_t n = std::min(m->size - m->position, size_t(size) * count);
    if (n) {
        memcpy(buffer, m->data + m->position, n);
        m->position += n;
    }
    // Like fread, it reports whole items, and a zero item size reports zero.
    return size ? unsigned(n / size) : 0;
}

// Decodes bytes; the result (null or an image, possibly in storage) is the caller's.
PixelImage *load(const Bytes &bytes, PixelImage *storage = nullptr)
{
    // Zero-initialising sets position to 0, so decoding starts at the first byte.
    MemoryStream stream = {};
    object_new(&stream);
    stream_init(&stream);
    // The read callback is assigned after stream_init, so this reader is the one image_load_png
    // calls.
    stream.read = memory_read;
    stream.data = bytes.data();
    stream.size = bytes.size();
    PixelImage *image = image_load_png(storage, &stream);
    // The stream lives on this stack frame and must be retired before it goes out of scope; the
    // image does not reference it afterwards.
    object_retire(&stream);
    return image;
}

void discard(PixelImage *image)
{
    if (!image)
        return;
    // The pixels are freed before the object is retired; a null image, the result of a failed
    // load, is skipped.
    pixel_image_free(image);
    object_retire(image);
}

std::vector<uint32_t> pixels_of(const PixelImage *image)
{
    std::vector<uint32_t> out;
    for (int r = 0; r < image->height; r++)
        out.insert(out.end(), image->pixels + r * image->stride, image->pixels + r * image->stride + image->width);
    return out;
}

// ---- decoding -------------------------------------------------------------------------

TEST(ImageLoadPng, EveryColourTypeAndDepthDecodesToArgb)
{
    std::vector<uint32_t> interlaced_expected;
    std::vector<Bytes> interlaced_rows;
    for (int y = 0; y < 9; y++) {
        Bytes row;
        for (int x = 0; x < 9; x++) {
            // red peaks at 8 * 16 + 8 = 136, so no channel wraps, and every pixel of the 9 x 9
            // image differs from its neighbours, so a misplaced Adam7 pass would show.
            const uint8_t red = uint8_t(x * 16 + y), green = uint8_t(0xF0 - y), blue = uint8_t(x ^ y);
            row.insert(row.end(), {red, green, blue});
            interlaced_expected.push_back(0xFF000000u | red << 16 | green << 8 | blue);
        }
        interlaced_rows.push_back(row);
    }

    // The expected values show the scaling rules: 16-bit samples keep their high byte (0x1234
    // gives 0x12), low grey depths spread to 0-255 (2-bit 1 gives 0x55, 4-bit 3 gives 0x33), and a
    // tRNS entry of 0 or a matching grey value gives alpha 0.
    const Fixture cases[] = {
        {"grey 8-bit", 3, 1, PNG_COLOR_TYPE_GRAY, 8, {{0x00, 0x7F, 0xFF}}, {0xFF000000, 0xFF7F7F7F, 0xFFFFFFFF}},
        rgb_2x2(),
        {"palette 8-bit", 3, 1, PNG_COLOR_TYPE_PALETTE, 8, {{2, 0, 1}}, {0xFF123456, 0xFFFF0000, 0xFF00FF00},
         {{0xFF, 0, 0}, {0, 0xFF, 0}, {0x12, 0x34, 0x56}}},
        {"rgba 8-bit keeps alpha", 2, 1, PNG_COLOR_TYPE_RGB_ALPHA, 8, {{0x10, 0x20, 0x30, 0x00, 0x40, 0x50, 0x60, 0x80}},
         {0x00102030, 0x80405060}},
        {"grey with alpha", 2, 1, PNG_COLOR_TYPE_GRAY_ALPHA, 8, {{0x40, 0x80, 0xFF, 0x00}}, {0x80404040, 0x00FFFFFF}},
        {"rgb 16-bit", 1, 1, PNG_COLOR_TYPE_RGB, 16, {{0x12, 0x34, 0x56, 0x78, 0x9A, 0xBC}}, {0xFF12569A}},
        {"rgba 16-bit", 1, 1, PNG_COLOR_TYPE_RGB_ALPHA, 16, {{0x12, 0x34, 0x56, 0x78, 0x9A, 0xBC, 0x80, 0x00}},
         {0x8012569A}},
        {"grey 16-bit", 1, 1, PNG_COLOR_TYPE_GRAY, 16, {{0xAB, 0xCD}}, {0xFFABABAB}},
        {"grey 1-bit", 3, 1, PNG_COLOR_TYPE_GRAY, 1, {{0xA0}}, {0xFFFFFFFF, 0xFF000000, 0xFFFFFFFF}},
        {"grey 2-bit", 4, 1, PNG_COLOR_TYPE_GRAY, 2, {{0x1B}}, {0xFF000000, 0xFF555555, 0xFFAAAAAA, 0xFFFFFFFF}},
        {"grey 4-bit", 2, 1, PNG_COLOR_TYPE_GRAY, 4, {{0x3C}}, {0xFF333333, 0xFFCCCCCC}},
        {"grey with a transparent value", 2, 1, PNG_COLOR_TYPE_GRAY, 8, {{0x20, 0x40}}, {0x00202020, 0xFF404040},
         {}, {}, 0x20},
        {"palette 1-bit", 2, 1, PNG_COLOR_TYPE_PALETTE, 1, {{0x80}}, {0xFF112233, 0xFFAABBCC},
         {{0xAA, 0xBB, 0xCC}, {0x11, 0x22, 0x33}}},
        {"palette 4-bit with transparency", 3, 1, PNG_COLOR_TYPE_PALETTE, 4, {{0x01, 0x00}},
         {0x00010203, 0xFF040506, 0x00010203}, {{1, 2, 3}, {4, 5, 6}}, {0x00}},
        {"rgb interlaced", 9, 9, PNG_COLOR_TYPE_RGB, 8, interlaced_rows, interlaced_expected, {}, {}, -1,
         PNG_INTERLACE_ADAM7},
    };
    for (const Fixture &fixture : cases) {
        SCOPED_TRACE(fixture.name);
        const Bytes png = encode(fixture);
        LogCapture capture;
        PixelImage *image = load(png);
        ASSERT_NE(image, nullptr) << capture.text();
        EXPECT_EQ(image->width, int(fixture.width));
        EXPECT_EQ(image->height, int(fixture.height));
        // Images decoded into fresh storage have a stride equal to the width, with no row padding.
        EXPECT_EQ(image->stride, int(fixture.width));
        EXPECT_EQ(pixels_of(image), fixture.expected);
        // A clean decode must log nothing at the default threshold.
        EXPECT_EQ(capture.text(), "");
        discard(image);
    }
}

TEST(ImageLoadPng, TracesSizeChannelsAndColourType)
{
    const Bytes png = encode(rgb_2x2());
    // Trace is enabled only around the load and lowered to WARNING straight after, so later tests
    // see the default threshold; the expected channel count is 4 even though the file is RGB.
    log_setThreshold(&MOBR_DEMOS_PUMO_IMAGE_LOAD_PNG, LOG_PRIORITY_TRACE);
    LogCapture capture;
    PixelImage *image = load(png);
    log_setThreshold(&MOBR_DEMOS_PUMO_IMAGE_LOAD_PNG, LOG_PRIORITY_WARNING);
    discard(image);
    const char *const lines[] = {"(image_load_png) image width: 2, height: 2\n", "(image_load_png) channels: 4\n",
                                 "(image_load_png) color type: RGB\n"};
    for (const char *line : lines)
        EXPECT_TRUE(capture.contains(line)) << line << capture.text();
}

TEST(ImageLoadPng, BuildsInCallerStorageAndLeavesItLiveOnFailure)
{
    PixelImage storage = {};
    pixel_image_init(&storage);
    // The stale 77s have no pixels behind them, so a loader that trusted them would misreport the
    // size.
    storage.width = storage.height = storage.stride = 77;  // stale sizes, no pixels

    EXPECT_EQ(load(encode(rgb_2x2()), &storage), &storage);
    EXPECT_EQ(storage.magic, OBJECT_MAGIC_LIVE);
    // A null allocator with a live magic shows the result is the caller's storage, not a new
    // allocation.
    EXPECT_EQ(storage.allocator, nullptr);
    EXPECT_EQ(storage.width, 2);
    EXPECT_EQ(storage.stride, 2);
    EXPECT_EQ(pixels_of(&storage), rgb_2x2().expected);
    // Only the pixels are freed, so the same live storage can be passed to the second, failing
    // load.
    pixel_image_free(&storage);

    Bytes truncated = encode(rgb_2x2());
    // IEND is 12 bytes, so cutting 20 bytes also removes the end of the IDAT chunk.
    truncated.resize(truncated.size() - 20);
    LogCapture capture;
    EXPECT_EQ(load(truncated, &storage), nullptr);
    EXPECT_EQ(storage.magic, OBJECT_MAGIC_LIVE) << "caller storage is not retired";
    EXPECT_EQ(storage.pixels, nullptr);
    EXPECT_EQ(storage.width, 0);
    // After a failed load the storage is still live, so the caller retires it.
    object_retire(&storage);
}

TEST(ImageLoadPng, ReadsThroughAFileStream)
{
    char folder[] = "/tmp/qx-png-XXXXXX";
    // mkdtemp overwrites the XXXXXX in folder with a unique name, which path and remove_all then
    // use.
    ASSERT_NE(mkdtemp(folder), nullptr) << strerror(errno);
    const std::string path = std::string(folder) + "/map.png";
    const Bytes png = encode(rgb_2x2());
    FILE *out = fopen(path.c_str(), "wb");
    ASSERT_NE(out, nullptr);
    fwrite(png.data(), 1, png.size(), out);
    fclose(out);

    FileStream *stream = stdio_open(nullptr, path.c_str(), "rb");
    ASSERT_NE(stream, nullptr);
    PixelImage *image = image_load_png(nullptr, stream);
    // The stream is closed and retired and the folder removed before the first assertion on image,
    // so a failing ASSERT neither leaks the stream nor leaves the folder behind.
    stream->close(stream);
    object_retire(stream);
    std::filesystem::remove_all(folder);
    ASSERT_NE(image, nullptr);
    EXPECT_EQ(pixels_of(image), rgb_2x2().expected);
    discard(image);
}

TEST(ImageLoadPng, WarningsGoToTheLogAndDecodingGoesOn)
{
    Fixture fixture = rgb_2x2();
    fixture.comment = "hello";
    Bytes png = encode(fixture);
    const size_t text = find_chunk(png, "tEXt");
    ASSERT_NE(text, std::string::npos);
    // The byte at text + 8 is the first data byte of tEXt, and its CRC is left stale.
    png[text + 8] ^= 0x20;  // an ancillary chunk with a bad CRC is dropped with a warning

    LogCapture capture;
    testing::internal::CaptureStderr();
    PixelImage *image = load(png);
    // Capturing stderr around the load checks that libpng's warning goes only to the log.
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "") << "libpng's own messages go to the log";
    ASSERT_NE(image, nullptr) << capture.text();
    EXPECT_EQ(pixels_of(image), fixture.expected);
    discard(image);
    EXPECT_TRUE(capture.contains("WARNING")) << capture.text();
    EXPECT_TRUE(capture.contains("(image_load_png) png warning: tEXt: CRC error\n")) << capture.text();
}

// ---- refusals and failures ------------------------------------------------------------

TEST(ImageLoadPng, FewerThanEightBytesGiveNullSilently)
{
    const Bytes png = encode(rgb_2x2());
    // The PNG signature is 8 bytes, so each of these sizes is too short to test and must fail
    // without any log line.
    for (size_t size : {0, 1, 7}) {
        SCOPED_TRACE(size);
        LogCapture capture;
        EXPECT_EQ(load(Bytes(png.begin(), png.begin() + size)), nullptr);
        EXPECT_EQ(capture.text(), "");
    }
}

TEST(ImageLoadPng, ForeignDataIsNotAValidPng)
{
    // The text is longer than 8 bytes, so the signature check runs and rejects it, logged as a
    // warning rather than an error.
    const std::string gif = "GIF89a: pictures of another kind";
    LogCapture capture;
    EXPECT_EQ(load(Bytes(gif.begin(), gif.end())), nullptr);
    EXPECT_TRUE(capture.contains("WARNING ")) << capture.text();
    EXPECT_TRUE(capture.contains("(image_load_png) not a valid png file.\n")) << capture.text();
}

TEST(ImageLoadPng, NoStreamIsAnError)
{
    LogCapture capture;
    // A null stream is refused before any decoding, with an error-level log line.
    EXPECT_EQ(image_load_png(nullptr, nullptr), nullptr);
    EXPECT_TRUE(capture.contains("ERROR   ")) << capture.text();
}

TEST(ImageLoadPng, TruncatedFilesFailWithoutCrashing)
{
    const Bytes whole = encode(rgb_2x2());
    // After the signature, inside the header, after the header, inside the data, before
    // the end chunk and one byte short of the end.
    const size_t idat = find_chunk(whole, "IDAT");
    ASSERT_NE(idat, std::string::npos);
    // IHDR takes bytes 8 to 32, so 20 cuts into it and 33 ends just after it; whole.size() - 12
    // removes exactly the 12-byte empty IEND chunk.
    for (size_t size : {size_t(8), size_t(20), size_t(33), idat + 10, whole.size() - 12, whole.size() - 1}) {
        SCOPED_TRACE(size);
        LogCapture capture;
        testing::internal::CaptureStderr();
        EXPECT_EQ(load(Bytes(whole.begin(), whole.begin() + size)), nullptr);
        EXPECT_EQ(testing::internal::GetCapturedStderr(), "") << "libpng's own messages go to the log";
        EXPECT_TRUE(capture.contains("ERROR   ")) << capture.text();
        EXPECT_TRUE(capture.contains("(image_load_png) png decoding failed: couldn't read further\n"))
            << capture.text();
    }
}

TEST(ImageLoadPng, CorruptDataFails)
{
    const Bytes whole = encode(rgb_2x2());
    const size_t idat = find_chunk(whole, "IDAT");
    ASSERT_NE(idat, std::string::npos);

    Bytes bad_crc = whole;
    // idat + 9 is the second data byte of IDAT, so the CRC no longer matches a critical chunk.
    bad_crc[idat + 9] ^= 0xFF;
    Bytes bad_stream = whole;
    // fix_crc brings the checksum back in line, so only the broken zlib stream can cause the
    // failure.
    bad_stream[idat + 8] = 0x00;  // the zlib header
    fix_crc(bad_stream, idat);

    for (const Bytes *png : {&bad_crc, &bad_stream}) {
        LogCapture capture;
        EXPECT_EQ(load(*png), nullptr);
        EXPECT_TRUE(capture.contains("ERROR   ")) << capture.text();
        EXPECT_TRUE(capture.contains("(image_load_png) png decoding failed: ")) << capture.text();
    }
}

TEST(ImageLoadPng, OversizedHeadersAreRefused)
{
    struct Case {
        uint32_t width, height;
        const char *expected;
    };
    // Each case needs width x height x 4 bytes; 8193 x 8192 x 4 = 268468224 is one column over the
    // 268435456 limit, which 8192 x 8192 would meet exactly.
    const Case cases[] = {
        {100000, 100000, "WARNING "},
        {100000, 100000, "image of 100000 x 100000 pixels needs 40000000000 bytes, more than the 268435456 allowed."},
        {8193, 8192, "image of 8193 x 8192 pixels needs 268468224 bytes"},
        {2000000, 1, "(image_load_png) png decoding failed: "},  // beyond libpng's own limit
    };
    const Bytes small = encode({"1 x 1", 1, 1, PNG_COLOR_TYPE_RGB, 8, {{1, 2, 3}}, {0xFF010203}});
    for (const Case &c : cases) {
        SCOPED_TRACE(c.expected);
        Bytes png = small;
        // IHDR starts at offset 8, so its width and height fields sit at 16 and 20, after the
        // 4-byte length and 4-byte type.
        put_be32(&png[16], c.width);
        put_be32(&png[20], c.height);
        // Restoring the IHDR CRC means that only the edited sizes can cause the refusal.
        fix_crc(png, 8);
        LogCapture capture;
        EXPECT_EQ(load(png), nullptr);
        EXPECT_TRUE(capture.contains(c.expected)) << capture.text();
    }
}

}  // namespace
