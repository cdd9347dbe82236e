// Streams: the base refusals, and file streams on real files in a temporary folder
// (opening, byte operations, whole-file blocks, forks, closing and failures).
#include "core/stdio_stream.h"

#include "support/log_capture.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>

namespace {

// Each test gets a fresh temporary folder from mkdtemp, removed afterwards together with
// everything in it, so file names never collide between tests.
class FileStreams : public ::testing::Test {
protected:
    void SetUp() override
    {
        // mkdtemp replaces the X's in place, so the pattern must be a writable array rather than a
        // string literal.
        char pattern[] = "/tmp/qx-stream-XXXXXX";
        ASSERT_NE(mkdtemp(pattern), nullptr) << strerror(errno);
        folder_ = pattern;
    }
    void TearDown() override { std::filesystem::remove_all(folder_); }

    std::string path(const char *name) const { return folder_ + "/" + name; }

    // Writes the content in binary mode so embedded NUL bytes survive; the path is returned even
    // if opening failed, since EXPECT has already recorded that failure.
    std::string file_with(const char *name, const std::string &content) const
    {
        const std::string p = path(name);
        FILE *f = fopen(p.c_str(), "wb");
        EXPECT_NE(f, nullptr);
        if (f) {
            fwrite(content.data(), 1, content.size(), f);
            fclose(f);
        }
        return p;
    }

    // Reads items of one byte, then shrinks the result to the count actually read, so a short read
    // gives a shorter string.
    static std::string read_text(Stream *s, unsigned n)
    {
        std::string out(n, '\0');
        out.resize(s->read(&out[0], 1, n, s));
        return out;
    }

    // Closes and retires a stream the way its owner does.
    static void finish(Stream *s)
    {
        // close releases the file first; retire then ends the object and gives allocated memory
        // back to its allocator.
        s->close(s);
        object_retire(s);
    }

    std::string folder_;
};

TEST(Stream, BaseRefusesTheOptionalOperations)
{
    // The base stream leaves the data operations null for a concrete kind to fill in; the optional
    // operations it does fill in log an error and return a failure value.
    Stream base{};
    ASSERT_EQ(stream_init(&base), &base);
    EXPECT_EQ(base.read, nullptr);  // left for the concrete kind
    EXPECT_EQ(base.closed, 0);

    LogCapture capture;
    EXPECT_EQ(base.get_length(&base), -1);
    int64_t length = 99;
    EXPECT_EQ(base.get_as_memory_area(&base, &length), nullptr);
    // A failed memory-area request also sets the length it reports to 0.
    EXPECT_EQ(length, 0);
    int dummy;
    base.free_memory_area(&base, &dummy);
    EXPECT_EQ(base.fork(&base), nullptr);

    const char *const lines[] = {
        "ERROR   ", "(stream_get_length) get_length not supported.\n",
        "(stream_get_as_memory_area) get_as_memory_area unsupported.\n",
        "(stream_free_memory_area) free_memory_area unsupported.\n",
        "(stream_fork) fork not supported.\n",
    };
    for (const char *line : lines)
        EXPECT_TRUE(capture.contains(line)) << line << "\n" << capture.text();
    object_retire(&base);

    // A null target makes stream_init allocate the stream, which is why it records an allocator.
    Stream *allocated = stream_init(nullptr);
    ASSERT_NE(allocated, nullptr);
    EXPECT_NE(allocated->allocator, nullptr);
    object_retire(allocated);
}

TEST_F(FileStreams, WriteThenReadSeekAndTell)
{
    const std::string p = path("data.bin");
    Stream *out = stdio_open(nullptr, p.c_str(), "wb");
    ASSERT_NE(out, nullptr);
    // Writes two 5-byte items; the result counts items, not bytes, while tell reports the 10 bytes
    // written.
    EXPECT_EQ(out->write("0123456789", 5, 2, out), 2u);
    EXPECT_EQ(out->tell(out), 10);
    EXPECT_EQ(out->close(out), 0);
    object_retire(out);

    Stream *in = stdio_open(nullptr, p.c_str(), "rb");
    ASSERT_NE(in, nullptr);
    EXPECT_EQ(read_text(in, 4), "0123");
    EXPECT_EQ(in->tell(in), 4);
    // The whence values behave as set, current and end: 2 from the start reads "23", 3 more from
    // position 4 reaches "7", and -1 from the end reaches "9". A negative absolute offset fails.
    EXPECT_EQ(in->seek(in, 2, 0), 0);
    EXPECT_EQ(read_text(in, 2), "23");
    EXPECT_EQ(in->seek(in, 3, 1), 0);
    EXPECT_EQ(read_text(in, 1), "7");
    EXPECT_EQ(in->seek(in, -1, 2), 0);
    EXPECT_EQ(read_text(in, 5), "9");  // short read
    EXPECT_EQ(in->seek(in, -1, 0), -1);
    char triples[12];
    in->seek(in, 0, 0);
    // Ten bytes hold three whole 3-byte items; the leftover byte is not counted, and reaching end
    // of file does not set the error indicator.
    EXPECT_EQ(in->read(triples, 3, 4, in), 3u) << "only whole items count";
    EXPECT_EQ(in->has_error(in), 0);
    finish(in);
}

TEST_F(FileStreams, ErrorIndicatorSetsAndClears)
{
    Stream *s = stdio_open(nullptr, path("w.bin").c_str(), "wb");
    ASSERT_NE(s, nullptr);
    char c;
    // Reading a file opened "wb" fails and sets the error indicator, which clear_error then
    // resets.
    EXPECT_EQ(s->read(&c, 1, 1, s), 0u);  // reading a write-only file fails
    EXPECT_NE(s->has_error(s), 0);
    s->clear_error(s);
    EXPECT_EQ(s->has_error(s), 0);
    finish(s);
}

TEST_F(FileStreams, SeekOffsetsAreNotNarrowed)
{
    const std::string p = file_with("small.bin", "abc");
    Stream *s = stdio_open(nullptr, p.c_str(), "rb");
    ASSERT_NE(s, nullptr);
    // 5 << 30 is 5368709120, which does not fit in 32 bits; seeking there on a read-only file
    // succeeds without writing anything, but tell returns an int and so fails with EOVERFLOW.
    const int64_t far = int64_t(5) << 30;  // past 32 bits; nothing is written there
    EXPECT_EQ(s->seek(s, far, 0), 0);
    errno = 0;
    EXPECT_EQ(s->tell(s), -1) << "a position past INT_MAX cannot be told as an int";
    EXPECT_EQ(errno, EOVERFLOW);
    EXPECT_EQ(s->get_length(s), 3);
    EXPECT_EQ(s->seek(s, 1, 0), 0);
    EXPECT_EQ(read_text(s, 2), "bc");
    finish(s);
}

TEST_F(FileStreams, GetLengthKeepsThePosition)
{
    Stream *s = stdio_open(nullptr, file_with("len.bin", "0123456789").c_str(), "rb");
    ASSERT_NE(s, nullptr);
    EXPECT_EQ(read_text(s, 3), "012");
    // get_length returns the size and puts the position back where it was, here 3.
    EXPECT_EQ(s->get_length(s), 10);
    EXPECT_EQ(s->tell(s), 3);
    EXPECT_EQ(read_text(s, 1), "3");
    finish(s);
}

TEST_F(FileStreams, WholeFileAsMemoryArea)
{
    // An empty file gives no area, and its length is reported as 0.
    Stream *empty = stdio_open(nullptr, file_with("empty.bin", "").c_str(), "rb");
    ASSERT_NE(empty, nullptr);
    int64_t length = 99;
    EXPECT_EQ(empty->get_as_memory_area(empty, &length), nullptr);
    EXPECT_EQ(length, 0);
    finish(empty);

    // The literal is split after \0 so the following 5 is not read as part of an octal escape; the
    // embedded NUL checks that the whole 10 bytes are copied.
    Stream *ten = stdio_open(nullptr, file_with("ten.bin", std::string("0123\0" "56789", 10)).c_str(), "rb");
    ASSERT_NE(ten, nullptr);
    // Seeking to 4 first shows the area still starts at byte 0, and the read leaves the position
    // at the end, 10.
    ten->seek(ten, 4, 0);
    void *area = ten->get_as_memory_area(ten, &length);
    ASSERT_NE(area, nullptr);
    EXPECT_EQ(length, 10);
    EXPECT_EQ(std::string(static_cast<char *>(area), 10), std::string("0123\0" "56789", 10));
    EXPECT_EQ(ten->tell(ten), 10);
    ten->free_memory_area(ten, area);

    // A read that comes back short is a failure, and the length is still reported.
    Stream *writer = stdio_open(nullptr, path("wo.bin").c_str(), "wb");
    ASSERT_NE(writer, nullptr);
    writer->write("abc", 1, 3, writer);
    EXPECT_EQ(writer->get_as_memory_area(writer, &length), nullptr);
    EXPECT_EQ(length, 3);
    finish(writer);
    finish(ten);
}

TEST_F(FileStreams, ForkReadsFromTheStartWhileTheOriginalKeepsItsPlace)
{
    Stream *s = stdio_open(nullptr, file_with("fork.bin", "abcdef").c_str(), "rb");
    ASSERT_NE(s, nullptr);
    EXPECT_EQ(read_text(s, 2), "ab");
    // The fork reopens the stream's path at the start, and each stream keeps its own position.
    Stream *forked = s->fork(s);
    ASSERT_NE(forked, nullptr);
    ASSERT_NE(forked, s);
    EXPECT_EQ(read_text(forked, 3), "abc");
    EXPECT_EQ(read_text(s, 2), "cd");
    EXPECT_EQ(read_text(forked, 3), "def");
    finish(forked);
    EXPECT_EQ(read_text(s, 9), "ef");
    finish(s);
}

TEST_F(FileStreams, CloseOnceThenEverythingRefusesWithoutTouchingAFile)
{
    FileStream *fs = stdio_open(nullptr, file_with("c.bin", "xyz").c_str(), "rb");
    ASSERT_NE(fs, nullptr);
    Stream *s = fs;
    // close takes back the file, path and mode; a second close also returns 0.
    EXPECT_EQ(s->close(s), 0);
    EXPECT_EQ(s->closed, 1);
    EXPECT_EQ(fs->file, nullptr);
    EXPECT_EQ(fs->path, nullptr);
    EXPECT_EQ(fs->mode, nullptr);
    EXPECT_EQ(s->close(s), 0);

    char c;
    int64_t length = 99;
    // After close every operation returns its failure value, and has_error reports an error.
    EXPECT_EQ(s->read(&c, 1, 1, s), 0u);
    EXPECT_EQ(s->write("a", 1, 1, s), 0u);
    EXPECT_EQ(s->seek(s, 0, 0), -1);
    EXPECT_EQ(s->tell(s), -1);
    EXPECT_NE(s->has_error(s), 0);
    s->clear_error(s);
    EXPECT_EQ(s->get_length(s), -1);
    EXPECT_EQ(s->get_as_memory_area(s, &length), nullptr);
    EXPECT_EQ(length, 0);
    LogCapture capture;
    EXPECT_EQ(s->fork(s), nullptr);
    // fork goes through stdio_open with the cleared path, which is why the log shows '(null)'.
    EXPECT_TRUE(capture.contains("(stdio_open) file '(null)' not found\n")) << capture.text();
    object_retire(s);
}

TEST_F(FileStreams, OpeningAMissingFileFailsCleanly)
{
    const std::string missing = path("nowhere/missing.bin");
    LogCapture capture;
    errno = 0;
    // errno still holds fopen's ENOENT after the warning is logged.
    EXPECT_EQ(stdio_open(nullptr, missing.c_str(), "rb"), nullptr);
    EXPECT_EQ(errno, ENOENT) << "callers report errno's text";
    EXPECT_TRUE(capture.contains("WARNING ")) << capture.text();
    EXPECT_TRUE(capture.contains("(stdio_open) file '" + missing + "' not found\n")) << capture.text();

    EXPECT_EQ(stdio_open(nullptr, nullptr, "rb"), nullptr);
    EXPECT_EQ(stdio_open(nullptr, missing.c_str(), nullptr), nullptr);

    // Caller memory is left instantiated and fileless; its owner retires it.
    FileStream local{};
    // Open failure in caller memory leaves the object live with no file, so the owner must still
    // retire it.
    EXPECT_EQ(stdio_open(&local, missing.c_str(), "rb"), nullptr);
    EXPECT_EQ(local.magic, OBJECT_MAGIC_LIVE);
    EXPECT_EQ(local.file, nullptr);
    object_retire(&local);
}

TEST_F(FileStreams, OpenInCallerMemoryAndReopenAfterClose)
{
    // The allocator is null for caller memory, so finish closes and retires it without freeing it.
    FileStream local{};
    ASSERT_EQ(stdio_open(&local, file_with("a.txt", "first").c_str(), "rb"), &local);
    EXPECT_EQ(local.allocator, nullptr);
    EXPECT_EQ(read_text(&local, 9), "first");
    local.close(&local);
    // Reopening closed caller memory clears the closed flag and records the new mode.
    ASSERT_EQ(stdio_open(&local, file_with("b.txt", "second").c_str(), "rb"), &local);
    EXPECT_EQ(local.closed, 0);
    EXPECT_EQ(read_text(&local, 9), "second");
    EXPECT_STREQ(local.mode, "rb");
    finish(&local);
}

TEST_F(FileStreams, NewStreamHasNoFileUntilTheCallerGivesOne)
{
    // The new stream has no file, so read fails and tell gives -1 until the fields are set by
    // hand.
    FileStream *fs = stdio_stream_new(nullptr);
    ASSERT_NE(fs, nullptr);
    Stream *s = fs;
    char c;
    EXPECT_EQ(s->read(&c, 1, 1, s), 0u);
    EXPECT_EQ(s->tell(s), -1);

    fs->file = fopen(path("given.bin").c_str(), "w+b");
    ASSERT_NE(fs->file, nullptr);
    // path and mode are given as strdup copies because the stream holds these pointers until close
    // clears them.
    fs->path = strdup(path("given.bin").c_str());
    fs->mode = strdup("w+b");
    EXPECT_EQ(s->write("hey", 1, 3, s), 3u);
    EXPECT_EQ(s->get_length(s), 3);
    s->seek(s, 0, 0);
    EXPECT_EQ(read_text(s, 3), "hey");
    finish(s);
}

}  // namespace
