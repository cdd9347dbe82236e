// The opener registry: up to 32 URL schemes, each with the function that opens a location
// of that scheme as a stream.
#pragma once

#include "core/memory.h"
#include "core/stream.h"

// Opens location ("host" immediately followed by "path") with an fopen-style mode; null
// when it cannot.
typedef Stream *(*Opener)(const char *location, const char *mode);

enum { RESOURCE_LOADERS_CAPACITY = 32 };

// Used from the main thread only; the process-wide instance is created thread-safely.
struct ResourceLoaders : ObjectHeader {
    // The opener of the first name equal to scheme without regard to case, or null.
    Opener (*find)(ResourceLoaders *r, const char *scheme);
    // The function res_set_fopen.
    void (*set_fopen)(ResourceLoaders *r, const char *scheme, Opener f);
    char *names[RESOURCE_LOADERS_CAPACITY];  // malloc'd copies
    Opener openers[RESOURCE_LOADERS_CAPACITY];
    int capacity;
    int count;
};

// An empty registry (allocated when memory is null); retiring it frees the names.
ResourceLoaders *ResourceLoaders_new(ResourceLoaders *memory);

// The process-wide registry. Its first use registers the built-in schemes "file" and
// "virtual", so nothing depends on static initialisers having run.
ResourceLoaders *resource_loaders_instance();

// Registers f for scheme; a scheme already there (in any case) keeps its place and takes
// the new opener and spelling. A full registry refuses with a warning.
void res_set_fopen(ResourceLoaders *r, const char *scheme, Opener f);
Opener resource_loaders_find(ResourceLoaders *r, const char *scheme);
