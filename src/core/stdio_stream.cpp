// File streams over standard buffered FILEs: opening, every byte operation, the whole-file
// block and forks that reopen the same path.
#include "core/stdio_stream.h"

#include "core/log.h"

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>

LOG_DEFINE_CATEGORY(MOBR_LIBRARY_STDIO_STREAM);
LOG_DEFAULT_CATEGORY(MOBR_LIBRARY_STDIO_STREAM);

static FILE *file_of(Stream *s)
{
    return static_cast<FileStream *>(s)->file;
}

// Returns fread's count of whole items, so a short final item is not counted; a stream without a
// file reads nothing and reports 0.
static unsigned stdio_read(void *buffer, unsigned size, unsigned count, Stream *s)
{
    FILE *file = file_of(s);
    return file ? unsigned(fread(buffer, size, count, file)) : 0;
}

static unsigned stdio_write(const void *buffer, unsigned size, unsigned count, Stream *s)
{
    FILE *file = file_of(s);
    return file ? unsigned(fwrite(buffer, size, count, file)) : 0;
}

// Stream whence values are handed to fseek unchanged.
static_assert(SEEK_SET == 0 && SEEK_CUR == 1 && SEEK_END == 2, "whence values differ from the C library's");

static int stdio_seek(Stream *s, int64_t offset, int whence)
{
    FILE *file = file_of(s);
    // Gives fseek's result, 0 on success and -1 on failure, or -1 at once when there is no file.
    return file ? fseek(file, long(offset), whence) : -1;
}

static int stdio_tell(Stream *s)
{
    FILE *file = file_of(s);
    if (!file)
        return -1;
    const long position = ftell(file);
    // A position past INT_MAX cannot be told as an int; failing beats a wrapped value.
    if (position > INT_MAX) {
        errno = EOVERFLOW;
        return -1;
    }
    return int(position);
}

// A stream without a file reports an error (1), so a caller that checks has_error after a read of
// 0 items sees the failure.
static int stdio_has_error(Stream *s)
{
    FILE *file = file_of(s);
    return file ? ferror(file) : 1;
}

static void stdio_clear_error(Stream *s)
{
    if (FILE *file = file_of(s))
        clearerr(file);
}

// A second close returns 0 through the closed flag and does not free path and mode again; the
// first gives fclose's result.
static int stdio_close(Stream *s)
{
    FileStream *fs = static_cast<FileStream *>(s);
    if (fs->closed)
        return 0;
    fs->closed = 1;
    const int result = fs->file ? fclose(fs->file) : 0;
    // With file null, every later operation takes its no-file branch.
    fs->file = nullptr;
    free(fs->path);
    free(fs->mode);
    fs->path = nullptr;
    fs->mode = nullptr;
    return result;
}

// Measured with the 64-bit position calls, so lengths are not bounded by tell's int.
static int64_t stdio_get_length(Stream *s)
{
    FILE *file = file_of(s);
    if (!file)
        return -1;
    // The position is saved and then restored after seeking to the end, so measuring does not move
    // the stream; a failed save or seek gives -1.
    const off_t position = ftello(file);
    if (position < 0 || fseeko(file, 0, SEEK_END) != 0)
        return -1;
    const off_t length = ftello(file);
    fseeko(file, position, SEEK_SET);
    return length;
}

// Reads the whole file from its start into one calloc'd block, given back through
// free_memory_area. The file position is left where the read stopped and is not restored. An empty
// file gives null with *length = 0.
static void *stdio_get_as_memory_area(Stream *s, int64_t *length)
{
    FILE *file = file_of(s);
    off_t n = -1;
    if (file && fseeko(file, 0, SEEK_END) == 0)
        n = ftello(file);
    if (n < 0) {
        if (length)
            *length = 0;
        return nullptr;
    }
    void *block = nullptr;
    if (n != 0 && fseeko(file, 0, SEEK_SET) == 0) {
        block = calloc(size_t(n), 1);
        if (!block)
            LOG_WARNING("Not enough memory left!");
        else if (fread(block, size_t(n), 1, file) != 1) {
            free(block);
            block = nullptr;
        }
    }
    if (length)
        *length = n;
    return block;
}

static void stdio_free_memory_area(Stream *, void *area)
{
    free(area);
}

// Reopens the saved path with the saved mode, giving a separate FILE with its own position; a
// writing mode such as "w" truncates the file again. After close the path is null and the fork
// returns null.
static Stream *stdio_fork(Stream *s)
{
    FileStream *fs = static_cast<FileStream *>(s);
    return stdio_open(nullptr, fs->path, fs->mode);
}

// stream_init installs the refusing optional slots first; every slot, the optional ones included,
// is then replaced by the stdio version.
FileStream *stdio_stream_new(FileStream *memory)
{
    FileStream *fs = object_new(memory);
    if (!fs)
        return nullptr;
    stream_init(fs);
    fs->read = stdio_read;
    fs->write = stdio_write;
    fs->seek = stdio_seek;
    fs->close = stdio_close;
    fs->tell = stdio_tell;
    fs->has_error = stdio_has_error;
    fs->clear_error = stdio_clear_error;
    fs->get_length = stdio_get_length;
    fs->get_as_memory_area = stdio_get_as_memory_area;
    fs->free_memory_area = stdio_free_memory_area;
    fs->fork = stdio_fork;
    return fs;
}

FileStream *stdio_open(FileStream *memory, const char *path, const char *mode)
{
    FileStream *fs = stdio_stream_new(memory);
    if (!fs)
        return nullptr;
    // errno is cleared so that a zero afterwards shows fopen was never called because path or mode
    // was null.
    errno = 0;
    FILE *file = path && mode ? fopen(path, mode) : nullptr;
    char *path_copy = file ? strdup(path) : nullptr;
    char *mode_copy = file ? strdup(mode) : nullptr;
    if (!file || !path_copy || !mode_copy) {
        // Callers report errno's text, so neither the clean-up nor the log may change it.
        const int saved_errno = file ? ENOMEM : errno ? errno : EINVAL;
        if (file)
            fclose(file);
        free(path_copy);
        free(mode_copy);
        // Only a stream allocated here is retired; memory supplied by the caller stays with its
        // owner.
        if (!memory)
            object_retire(fs);
        if (file)
            LOG_WARNING("Not enough memory left!");
        else if (saved_errno == ENOENT || !path)
            LOG_WARNING("file '%s' not found", path ? path : "(null)");
        else
            LOG_WARNING("couldn't open '%s': %s", path, strerror(saved_errno));
        errno = saved_errno;
        return nullptr;
    }
    fs->file = file;
    fs->path = path_copy;
    fs->mode = mode_copy;
    fs->closed = 0;
    return fs;
}
