// memory_allocate: a headerless block whose failure is reported on the category of the
// module that asks for it, so it expands in the caller's file.
#pragma once

#include "core/log.h"

inline void *memory_allocate_on(LogCategory *category, unsigned size)
{
    Allocator *allocator = current_allocator();
    void *block = allocator->allocate(allocator, size);
    if (!block)
        LOG_AT(category, LOG_PRIORITY_WARNING, "memory_allocate", "Not enough memory left!");
    return block;
}

// Raw allocation from the calling thread's current allocator (needs a LOG_DEFAULT_CATEGORY).
#define memory_allocate(SIZE) memory_allocate_on(log_default_category, (SIZE))
