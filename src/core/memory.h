// Object model and allocators: the header every framework object starts with, the
// per-thread allocator stack, and the chunked pointer stack.
#pragma once

#include <cstdint>

struct Allocator;

enum : uint16_t {
    OBJECT_MAGIC_LIVE = 0x3D21,
    OBJECT_MAGIC_RETIRED = 0xC2DE,  // allocated but not initialised, or retired
};

// First member of every framework object. Records derive from it (single inheritance,
// no virtuals), so an object pointer is also a pointer to its header.
struct ObjectHeader {
    uint16_t magic;
    Allocator *allocator;           // null: memory provided by the owner, never freed here
    int (*release)(void *object);   // non-zero when released; optional
    uint32_t size;
};

struct Allocator : ObjectHeader {
    void *(*allocate)(Allocator *self, unsigned size);
    void (*free)(Allocator *self, void *block);
};

enum { STACK_CHUNK_VALUES = 1024 };

struct StackChunk : ObjectHeader {
    void *values[STACK_CHUNK_VALUES];
    unsigned used;
    StackChunk *next;  // ring: tail->next is the oldest chunk
};

struct PointerStack : ObjectHeader {
    StackChunk *tail;
    int (*init)(PointerStack *self);
    int (*destroy)(PointerStack *self);
    void (*push)(PointerStack *self, void *value);
    void *(*pop)(PointerStack *self);
    void *(*top)(PointerStack *self);
    void (*dup)(PointerStack *self);
    void (*swap)(PointerStack *self);
    int (*count)(PointerStack *self);
};

// Allocates (memory null) or initialises in place; clears the object unless it is live.
void *object_instantiate(void *memory, unsigned size);

// Runs the release hook and frees the memory when an allocator supplied it. Anything that is
// not a live object, null included, is refused with an error line.
void object_retire(void *object);

// Typed form of object_instantiate for a record type.
template <class T>
T *object_new(T *memory)
{
    return static_cast<T *>(object_instantiate(memory, sizeof(T)));
}

// The calling thread's override allocator if set, else the top of its stack.
Allocator *current_allocator();

// The calling thread's allocator stack, built on first use.
PointerStack *get_allocator_stack();

// Makes a later allocation of this thread use a.
void push_allocator(Allocator *a);

// Removes the top allocator (never the last one) and returns it.
Allocator *pop_allocator();

// Creates the thread-local override key once per process.
void init_allocator_override_key();

// Headerless block from / back to the calling thread's current allocator.
void memory_free(void *block);

// The process-wide malloc allocator and the refusing noop allocator.
extern Allocator malloc_allocator;
extern Allocator noop_allocator;
Allocator *NoopAllocator_new(Allocator *memory);

PointerStack *PointerStack_new(PointerStack *memory);

#include "core/memory_impl.h"
