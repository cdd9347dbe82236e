// File streams: the Stream kind that wraps a standard buffered FILE.
#pragma once

#include "core/stream.h"

#include <cstdio>

// Closing does not retire the object, and retiring does not close the file: the owner
// calls close, then retires. A stream whose file is gone (closed, or never given one)
// refuses every operation with a failure result instead of touching a null FILE.
struct FileStream : Stream {
    FILE *file;  // null after closing
    char *path;  // malloc'd copies, freed by close
    char *mode;
};

// A file stream with every slot set and no file (allocated when memory is null). A caller
// that supplies `file` may also supply malloc'd `path` and `mode`, which close frees.
FileStream *stdio_stream_new(FileStream *memory);

// Opens path with the fopen mode; null (and a warning naming the path) when it cannot be
// opened, with errno left as fopen set it. A stream allocated here is released on failure.
FileStream *stdio_open(FileStream *memory, const char *path, const char *mode);
