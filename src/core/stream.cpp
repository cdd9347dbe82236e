// Stream base: instantiation and the refusals of the optional operations.
#include "core/stream.h"

#include "core/log.h"

LOG_DEFINE_CATEGORY(MOBR_LIBRARY_STREAM);
LOG_DEFAULT_CATEGORY(MOBR_LIBRARY_STREAM);

// -1 marks the refusal, since no real length is negative.
int64_t stream_get_length(Stream *)
{
    LOG_ERROR("get_length not supported.");
    return -1;
}

// *length is cleared as well, so a caller that reads only the length sees an empty area.
void *stream_get_as_memory_area(Stream *, int64_t *length)
{
    LOG_ERROR("get_as_memory_area unsupported.");
    if (length)
        *length = 0;
    return nullptr;
}

void stream_free_memory_area(Stream *, void *)
{
    LOG_ERROR("free_memory_area unsupported.");
}

Stream *stream_fork(Stream *)
{
    LOG_ERROR("fork not supported.");
    return nullptr;
}

// Sets only the four optional slots; the concrete kind must fill read, write, seek, close, tell,
// has_error and clear_error itself.
Stream *stream_init(Stream *memory)
{
    Stream *s = object_new(memory);
    if (!s)
        return nullptr;
    s->get_length = stream_get_length;
    s->get_as_memory_area = stream_get_as_memory_area;
    s->free_memory_area = stream_free_memory_area;
    s->fork = stream_fork;
    return s;
}
