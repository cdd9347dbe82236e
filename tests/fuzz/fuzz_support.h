// Helpers shared by the fuzz targets: a read-only stream over the fuzzer's bytes, quiet
// logging, the input as C text, and a stop that names the property that broke.
#pragma once

#include "core/log.h"
#include "core/stream.h"

#include <algorithm>
#include <climits>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

// A broken property is a finding like a crash: say which and stop where a debugger would.
#define FUZZ_CHECK(CONDITION)                                                                 \
    do {                                                                                      \
        if (!(CONDITION)) {                                                                   \
            fprintf(stderr, "%s:%d: fuzz property failed: %s\n", __FILE__, __LINE__, #CONDITION); \
            abort();                                                                          \
        }                                                                                     \
    } while (0)

// Bytes read the way fread reads a file: whole items only, seekable, never written.
struct FuzzMemoryStream : Stream {
    const uint8_t *data;
    size_t size;
    size_t position;
};

inline FuzzMemoryStream *fuzz_stream_of(Stream *s)
{
    return static_cast<FuzzMemoryStream *>(s);
}

inline unsigned fuzz_stream_read(void *buffer, unsigned size, unsigned count, Stream *s)
{
    FuzzMemoryStream *m = fuzz_stream_of(s);
    if (m->closed || size == 0 || m->position >= m->size)
        return 0;
    const size_t items = std::min(size_t(count), (m->size - m->position) / size);
    if (items)
        memcpy(buffer, m->data + m->position, items * size);
    m->position += items * size;
    return unsigned(items);
}

inline unsigned fuzz_stream_write(const void *, unsigned, unsigned, Stream *)
{
    return 0;
}

inline int fuzz_stream_seek(Stream *s, int64_t offset, int whence)
{
    FuzzMemoryStream *m = fuzz_stream_of(s);
    const int64_t origin = whence == 0 ? 0 : whence == 1 ? int64_t(m->position) : int64_t(m->size);
    if (m->closed || whence < 0 || whence > 2 || offset < -origin || offset > INT_MAX - origin)
        return -1;
    m->position = size_t(origin + offset);
    return 0;
}

inline int fuzz_stream_close(Stream *s)
{
    s->closed = 1;
    return 0;
}

inline int fuzz_stream_tell(Stream *s)
{
    FuzzMemoryStream *m = fuzz_stream_of(s);
    return m->closed || m->position > size_t(INT_MAX) ? -1 : int(m->position);
}

inline int fuzz_stream_has_error(Stream *)
{
    return 0;
}

inline void fuzz_stream_clear_error(Stream *) {}

// A stream over data (which must outlive it), in memory or allocated when memory is null;
// the owner closes it and retires it.
inline FuzzMemoryStream *fuzz_memory_stream(FuzzMemoryStream *memory, const uint8_t *data, size_t size)
{
    FuzzMemoryStream *m = object_new(memory);
    if (!m)
        return nullptr;
    stream_init(m);
    m->read = fuzz_stream_read;
    m->write = fuzz_stream_write;
    m->seek = fuzz_stream_seek;
    m->close = fuzz_stream_close;
    m->tell = fuzz_stream_tell;
    m->has_error = fuzz_stream_has_error;
    m->clear_error = fuzz_stream_clear_error;
    m->data = data;
    m->size = size;
    m->position = 0;
    return m;
}

// Log lines are still formatted (a bad argument is a finding) but go nowhere, so that the
// fuzzer's own output stays readable and fast.
inline void fuzz_quiet_logs()
{
    static FILE *const sink = [] {
        FILE *file = fopen("/dev/null", "w");
        if (file)
            log_defaultAppender.stream.store(file);
        return file;
    }();
    (void)sink;
}

// Lets every statement of every module through to the quiet sink, so that their arguments
// are formatted too. The control string is set once per process.
inline void fuzz_log_everything()
{
    static const bool once = [] {
        fuzz_quiet_logs();
        log_setControlString(".thresh=0");
        return true;
    }();
    (void)once;
}

// The input as a C string: cut at its first NUL, as any caller passing text would.
inline std::string fuzz_text(const uint8_t *data, size_t size)
{
    const void *nul = memchr(data, '\0', size);
    return std::string(reinterpret_cast<const char *>(data),
                       nul ? size_t(static_cast<const uint8_t *>(nul) - data) : size);
}

// The input's text split into lines at '\n' (at most `most` lines; the last one keeps the
// rest).
inline std::vector<std::string> fuzz_lines(const std::string &text, size_t most)
{
    std::vector<std::string> lines;
    size_t start = 0;
    while (lines.size() + 1 < most) {
        const size_t end = text.find('\n', start);
        if (end == std::string::npos)
            break;
        lines.push_back(text.substr(start, end - start));
        start = end + 1;
    }
    lines.push_back(text.substr(start));
    return lines;
}
