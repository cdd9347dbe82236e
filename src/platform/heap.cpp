// glibc's heap trimming threshold, raised for a program that draws every frame.
#include "platform/heap.h"

#include <malloc.h>

void platform_keep_freed_memory()
{
    // 256 MiB: far above what a frame frees, far below what a machine that runs us has.
    mallopt(M_TRIM_THRESHOLD, 256 * 1024 * 1024);
}
