// The standard-output lines of Buffer<T>. They bypass the logger: they are the lowest
// level of the game's own memory handling.
#include "core/buffer.h"

#include <cstdio>

void buffer_print_allocating(uint32_t capacity, uint32_t elementSize)
{
    printf("Allocating buffer for %d * %d\n", int(capacity), int(elementSize));
}

void buffer_print_out_of_memory()
{
    printf("Out of memory\n");
}

void buffer_print_freeing(uint32_t capacity)
{
    printf("Freeing %d\n", int(capacity));
}

void buffer_print_overflow(uint32_t used, uint32_t requested, uint32_t capacity)
{
    printf("buffer overflow! (%d + %d/ %d)\n", int(used), int(requested), int(capacity));
}
