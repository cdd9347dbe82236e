// Object instantiation and retirement, the per-thread allocator stacks and PointerStack.
#include "core/memory.h"

#include <pthread.h>

#include <atomic>
#include <cinttypes>
#include <cstdlib>
#include <cstring>

// The category starts uninitialised and links itself under the root on this file's first log
// statement.
LOG_DEFINE_CATEGORY(MOBR_LIBRARY_MEMORY);
LOG_DEFAULT_CATEGORY(MOBR_LIBRARY_MEMORY);

static void *malloc_allocate(Allocator *, unsigned size)
{
    return malloc(size);
}

static void malloc_free(Allocator *, void *block)
{
    free(block);
}

static void *noop_allocate(Allocator *, unsigned)
{
    // The call is refused with an error and a null block, so object_instantiate then reports the
    // failure as lack of memory.
    LOG_ERROR("You are not supposed to call this.");
    return nullptr;
}

static void noop_free(Allocator *, void *) {}

// Static allocators are live from the start and have a null allocator field, so object_retire on
// them never frees their memory.
Allocator malloc_allocator = {{OBJECT_MAGIC_LIVE, nullptr, nullptr, sizeof(Allocator)}, malloc_allocate, malloc_free};
Allocator noop_allocator = {{OBJECT_MAGIC_LIVE, nullptr, nullptr, sizeof(Allocator)}, noop_allocate, noop_free};

Allocator *NoopAllocator_new(Allocator *memory)
{
    // With null memory, the record comes from the calling thread's current allocator.
    Allocator *a = object_new(memory);
    if (!a)
        return nullptr;
    a->allocate = noop_allocate;
    a->free = noop_free;
    return a;
}

// The malloc allocator is live from static initialisation on; instantiating it again when a
// thread builds its stack changes nothing, so threads never write to it.
static void malloc_allocator_init()
{
    // The record is already live, so object_instantiate neither clears it nor sets its allocator.
    object_new(&malloc_allocator);
}

void *object_instantiate(void *memory, unsigned size)
{
    ObjectHeader *object = static_cast<ObjectHeader *>(memory);
    if (!object) {
        Allocator *allocator = current_allocator();
        // Fresh memory is marked retired, so the check below always clears it. Leftover bytes
        // could otherwise equal the live magic and skip the clearing.
        object = static_cast<ObjectHeader *>(allocator->allocate(allocator, size));
        if (!object) {
            LOG_WARNING("Not enough memory left!");
            return nullptr;
        }
        object->magic = OBJECT_MAGIC_RETIRED;
    }
    // A live object is returned unchanged, fields included; anything else is zeroed and stamped
    // with its size.
    if (object->magic != OBJECT_MAGIC_LIVE) {
        memset(static_cast<void *>(object), 0, size);
        object->magic = OBJECT_MAGIC_LIVE;
        object->size = size;
    }
    // Memory supplied by the caller keeps a null allocator after clearing, so retiring it never
    // frees it.
    if (memory)
        return object;
    object->allocator = current_allocator();
    return object;
}

void object_retire(void *memory)
{
    ObjectHeader *object = static_cast<ObjectHeader *>(memory);
    // Null is no object either: it gets the same refusal rather than a crash.
    if (!object || object->magic != OBJECT_MAGIC_LIVE) {
        LOG_ERROR("object '%" PRIxPTR "' hasn't been instantiated.", uintptr_t(object));
        return;
    }
    // The object is marked retired before the hook runs, so a second retire of the same object is
    // refused with an error.
    object->magic = OBJECT_MAGIC_RETIRED;
    if (object->release && !object->release(object))
        LOG_ERROR("object '%" PRIxPTR "' could not be released.", uintptr_t(object));
    if (Allocator *allocator = object->allocator) {
        // The allocator field is cleared before the free, while the header can still be written.
        object->allocator = nullptr;
        allocator->free(allocator, object);
    }
}

// ---------------------------------------------------------------------------------------
// Per-thread allocator stacks

static pthread_key_t stack_key;
// True until the key exists. It is read without the mutex on the fast path, so creation publishes
// it with a release store.
static std::atomic<bool> stack_key_uncreated{true};
static pthread_mutex_t stack_key_mutex = PTHREAD_MUTEX_INITIALIZER;

static pthread_key_t override_key;
static std::atomic<bool> override_key_uncreated{true};
static pthread_mutex_t override_key_mutex = PTHREAD_MUTEX_INITIALIZER;

// Thread exit: give back the chunks too, then the stack record (it came from malloc).
static void allocator_stack_release_at_thread_exit(void *value)
{
    PointerStack *stack = static_cast<PointerStack *>(value);
    // This destroys the chunks, whose headers record malloc_allocator. The record is released with
    // free, matching the malloc call that created it.
    stack->destroy(stack);
    free(stack);
}

static void create_key_once(pthread_key_t *key, std::atomic<bool> *uncreated, pthread_mutex_t *mutex,
                            void (*destructor)(void *), const char *function)
{
    // This is the double-checked fast path: once the flag is false, the key exists and no lock is
    // needed.
    if (!uncreated->load(std::memory_order_acquire))
        return;
    if (pthread_mutex_lock(mutex) != 0)
        LOG_AT(log_default_category, LOG_PRIORITY_ERROR, function, "error, lock stack key mutex");
    // The flag is checked again under the mutex, because another thread may have created the key
    // while this one waited.
    if (uncreated->load(std::memory_order_relaxed)) {
        if (pthread_key_create(key, destructor) != 0)
            LOG_AT(log_default_category, LOG_PRIORITY_ERROR, function, "error, stack key create");
        else
            uncreated->store(false, std::memory_order_release);
    }
    if (pthread_mutex_unlock(mutex) != 0)
        LOG_AT(log_default_category, LOG_PRIORITY_ERROR, function, "error, unlock stack key mutex");
}

void init_allocator_override_key()
{
    // The override only ever points at a static allocator, so nothing is freed at thread exit.
    create_key_once(&override_key, &override_key_uncreated, &override_key_mutex, nullptr,
                    "init_allocator_override_key");
}

PointerStack *get_allocator_stack()
{
    // Each thread's stack is stored under the key, and the destructor runs at thread exit for any
    // thread whose value is non-null.
    create_key_once(&stack_key, &stack_key_uncreated, &stack_key_mutex,
                    allocator_stack_release_at_thread_exit, "get_allocator_stack");
    PointerStack *stack = static_cast<PointerStack *>(pthread_getspecific(stack_key));
    if (!stack) {
        malloc_allocator_init();
        init_allocator_override_key();
        // The stack record itself must come from malloc, not from the stack being built.
        pthread_setspecific(override_key, &malloc_allocator);
        stack = PointerStack_new(nullptr);
        // The bottom entry is malloc_allocator, which pop_allocator refuses to remove, so
        // current_allocator always finds a top.
        stack->push(stack, &malloc_allocator);
        pthread_setspecific(stack_key, stack);
        // The override is cleared so that later allocations follow the stack.
        pthread_setspecific(override_key, nullptr);
    }
    return stack;
}

Allocator *current_allocator()
{
    // The override key is read only after it exists, since pthread_getspecific on a key that was
    // never created is not defined.
    if (!override_key_uncreated.load(std::memory_order_acquire)) {
        if (void *override_allocator = pthread_getspecific(override_key))
            return static_cast<Allocator *>(override_allocator);
    }
    PointerStack *stack = get_allocator_stack();
    return static_cast<Allocator *>(stack->top(stack));
}

void push_allocator(Allocator *a)
{
    PointerStack *stack = get_allocator_stack();
    stack->push(stack, a);
}

Allocator *pop_allocator()
{
    PointerStack *stack = get_allocator_stack();
    // While an override is set, the override is returned and the stack is left unchanged.
    if (!override_key_uncreated.load(std::memory_order_acquire)) {
        if (void *override_allocator = pthread_getspecific(override_key))
            return static_cast<Allocator *>(override_allocator);
    }
    // With one entry left, the bottom allocator stays in place; it is returned with an error
    // instead of being removed.
    if (stack->count(stack) <= 1) {
        LOG_ERROR("tried to pop top allocator.");
        return static_cast<Allocator *>(stack->top(stack));
    }
    return static_cast<Allocator *>(stack->pop(stack));
}

void memory_free(void *block)
{
    // The block must come from whichever allocator is current now, so pushes and pops between
    // allocation and free have to balance.
    Allocator *allocator = current_allocator();
    allocator->free(allocator, block);
}

// ---------------------------------------------------------------------------------------
// PointerStack

static StackChunk *stack_chunk_new()
{
    StackChunk *chunk = object_new<StackChunk>(nullptr);
    if (chunk)
        chunk->next = chunk;
    return chunk;
}

static int pointer_stack_init(PointerStack *s)
{
    // PointerStack_new does not call init; without it, tail starts null and push creates the first
    // chunk.
    s->tail = stack_chunk_new();
    return 1;
}

static int pointer_stack_destroy(PointerStack *s)
{
    if (StackChunk *tail = s->tail) {
        // The walk starts at the oldest chunk and reads next before retiring, because retiring
        // frees the chunk.
        StackChunk *chunk = tail->next;
        for (;;) {
            StackChunk *next = chunk->next;
            const bool last = chunk == tail;
            object_retire(chunk);
            if (last)
                break;
            chunk = next;
        }
    }
    s->tail = nullptr;
    return 1;
}

static void pointer_stack_push(PointerStack *s, void *value)
{
    if (!s->tail) {
        StackChunk *chunk = stack_chunk_new();
        // If no chunk can be made, the value is dropped and nothing reports it.
        if (!chunk)
            return;
        s->tail = chunk;
    }
    if (s->tail->used == STACK_CHUNK_VALUES) {
        StackChunk *chunk = stack_chunk_new();
        if (!chunk)
            return;
        // A full tail gets a new chunk spliced in after it, ahead of the oldest, and the new chunk
        // becomes the tail. The 1025th push, for example, starts a second chunk.
        chunk->next = s->tail->next;
        s->tail->next = chunk;
        s->tail = chunk;
    }
    s->tail->values[s->tail->used++] = value;
}

static void *pointer_stack_pop(PointerStack *s)
{
    StackChunk *current = s->tail;
    if (!current)
        return nullptr;
    void *result = nullptr;
    if (current->used > 0)
        result = current->values[--current->used];
    // An emptied chunk is retired at once, so popping from 1025 entries back to 1024 frees the
    // second chunk. The ring is singly linked, so finding the new tail walks every chunk.
    if (current->used == 0) {
        if (current->next == current) {
            s->tail = nullptr;
        } else {
            StackChunk *previous = current->next;
            while (previous->next != current)
                previous = previous->next;
            previous->next = current->next;
            s->tail = previous;
        }
        object_retire(current);
    }
    return result;
}

static void *pointer_stack_top(PointerStack *s)
{
    if (!s->tail || s->tail->used == 0)
        return nullptr;
    return s->tail->values[s->tail->used - 1];
}

static void pointer_stack_dup(PointerStack *s)
{
    // An empty stack has a null top, so dup then pushes null.
    s->push(s, s->top(s));
}

static void pointer_stack_swap(PointerStack *s)
{
    // With [A, B] and B on top, this pushes B and then A, leaving A on top. With a single entry
    // [A], it leaves [A, null].
    void *first = s->pop(s);
    void *second = s->pop(s);
    s->push(s, first);
    s->push(s, second);
}

static int pointer_stack_count(PointerStack *s)
{
    if (!s->tail)
        return 0;
    int count = 0;
    StackChunk *chunk = s->tail;
    do {
        // This sums the used counts once around the ring, starting and ending at the tail.
        count += int(chunk->used);
        chunk = chunk->next;
    } while (chunk != s->tail);
    return count;
}

PointerStack *PointerStack_new(PointerStack *memory)
{
    PointerStack *s = object_new(memory);
    if (!s)
        return nullptr;
    s->init = pointer_stack_init;
    s->destroy = pointer_stack_destroy;
    s->push = pointer_stack_push;
    s->pop = pointer_stack_pop;
    s->top = pointer_stack_top;
    s->dup = pointer_stack_dup;
    s->swap = pointer_stack_swap;
    s->count = pointer_stack_count;
    return s;
}
