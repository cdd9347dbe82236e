// Byte streams: an object with a fixed table of fread/fwrite-style operations, and the
// refusing versions of the optional ones that a stream kind may leave out.
#pragma once

#include "core/memory.h"

#include <cstdint>

struct Stream : ObjectHeader {
    // The stream comes last, as with fread and fwrite; results count whole items.
    unsigned (*read)(void *buffer, unsigned size, unsigned count, Stream *s);
    unsigned (*write)(const void *buffer, unsigned size, unsigned count, Stream *s);
    // whence: 0 from the start, 1 from the current position, 2 from the end; 0 on success.
    int (*seek)(Stream *s, int64_t offset, int whence);
    int (*close)(Stream *s);
    int (*tell)(Stream *s);
    int (*has_error)(Stream *s);
    void (*clear_error)(Stream *s);
    // Optional operations; stream_init installs refusing versions.
    int64_t (*get_length)(Stream *s);
    // The whole content in one block, given back with free_memory_area.
    void *(*get_as_memory_area)(Stream *s, int64_t *length);
    void (*free_memory_area)(Stream *s, void *area);
    // A new, independent stream on the same source.
    Stream *(*fork)(Stream *s);
    int closed;
};

// Instantiates the base record (allocated when memory is null) with the refusing optional
// operations; the first seven slots are the concrete kind's to fill.
Stream *stream_init(Stream *memory);

// The refusing optional operations: each logs an error and gives a neutral result.
int64_t stream_get_length(Stream *s);
void *stream_get_as_memory_area(Stream *s, int64_t *length);  // null, *length = 0
void stream_free_memory_area(Stream *s, void *area);
Stream *stream_fork(Stream *s);
