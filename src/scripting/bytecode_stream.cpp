// Bytecode streams: a circular doubly linked ring of nodes, the detached values handed
// out by pop and the iterators, and the deprecated destroy that names its callers.
#include "scripting/bytecode_stream.h"

#ifndef __EMSCRIPTEN__
#include <execinfo.h>
#endif

#include <cinttypes>

LOG_DEFINE_CATEGORY(MOBR_SCRIPTING_BYTECODE_STREAM);
LOG_DEFAULT_CATEGORY(MOBR_SCRIPTING_BYTECODE_STREAM);

const BytecodeKinds &bytecode_kinds()
{
    // The standard kinds exist from the dictionary's birth and never change.
    static const BytecodeKinds kinds = [] {
        // The lambda runs only on the first call. C++ initialises a function-local static once
        // even when threads race to it, so every later call returns the same three atoms.
        Dictionary *d = dictionary_instance();
        return BytecodeKinds{d->get_atom(d, "atom"), d->get_atom(d, "integer"), d->get_atom(d, "float")};
    }();
    return kinds;
}

namespace {

// Retires the ring's nodes from the first (tail->next) through the tail, then marks the stream
// empty.
void retire_nodes(BytecodeStream *s)
{
    if (BytecodeNode *tail = s->tail) {
        BytecodeNode *node = tail->next;
        for (;;) {
            // Both the successor and whether this node is the tail are read before object_retire,
            // because the node may not be touched once retired.
            BytecodeNode *next = node->next;
            const bool last = node == tail;
            object_retire(node);
            if (last)
                break;
            node = next;
        }
    }
    s->tail = nullptr;
}

// This is the default release hook that BytecodeStream_new installs and copy falls back on.
// Returning 1 reports success.
int bytecode_stream_release(void *object)
{
    retire_nodes(static_cast<BytecodeStream *>(object));
    return 1;
}

// A node for a word of the given kind; null (already reported) when memory ran out.
BytecodeNode *node_new(uintptr_t value, Atom *kind)
{
    BytecodeNode *node = object_new<BytecodeNode>(nullptr);
    if (node) {
        node->value = value;
        node->kind = kind;
    }
    return node;
}

BytecodeValue *value_new(const BytecodeNode *node)
{
    // Copies the node's word and kind into fresh raw memory, so the value outlives the node. The
    // result is null when the allocation fails.
    auto v = static_cast<BytecodeValue *>(memory_allocate(sizeof(BytecodeValue)));
    if (v)
        *v = BytecodeValue{node->value, node->kind};
    return v;
}

int bytecode_stream_reset(BytecodeStream *s)
{
    s->tail = nullptr;
    return 1;
}

int bytecode_stream_count(BytecodeStream *s)
{
    if (!s->tail)
        return 0;
    int count = 0;
    const BytecodeNode *node = s->tail;
    // Starts at the tail and follows next until it is back at the tail, so each node counts once:
    // a ring A, B, C gives 3.
    do {
        ++count;
        node = node->next;
    } while (node != s->tail);
    return count;
}

BytecodeStream *bytecode_stream_append_atom(BytecodeStream *s, Atom *atom)
{
    // node_new may return null. append_node then warns and leaves the stream as it was.
    return s->append_node(s, node_new(bytecode_word_of_atom(atom), bytecode_kinds().atom));
}

BytecodeStream *bytecode_stream_append_integer(BytecodeStream *s, int number)
{
    return s->append_node(s, node_new(bytecode_word_of_integer(number), bytecode_kinds().integer));
}

BytecodeStream *bytecode_stream_append_float(BytecodeStream *s, float number)
{
    return s->append_node(s, node_new(bytecode_word_of_float(number), bytecode_kinds().floating));
}

BytecodeStream *bytecode_stream_prepend_atom(BytecodeStream *s, Atom *atom)
{
    return s->prepend_node(s, node_new(bytecode_word_of_atom(atom), bytecode_kinds().atom));
}

BytecodeStream *bytecode_stream_prepend_integer(BytecodeStream *s, int number)
{
    return s->prepend_node(s, node_new(bytecode_word_of_integer(number), bytecode_kinds().integer));
}

BytecodeStream *bytecode_stream_prepend_float(BytecodeStream *s, float number)
{
    return s->prepend_node(s, node_new(bytecode_word_of_float(number), bytecode_kinds().floating));
}

BytecodeValue *bytecode_stream_pop(BytecodeStream *s)
{
    BytecodeNode *last = s->tail;
    if (!last)
        return nullptr;
    // The value is made before anything is unlinked, so a failed allocation leaves the stream with
    // its last node.
    BytecodeValue *v = value_new(last);
    if (!v)
        return nullptr;
    // A lone node points to itself, so removing it empties the stream.
    if (last->next == last) {
        s->tail = nullptr;
    } else {
        // Otherwise the first node and the tail's predecessor are joined. For example, ring A, B,
        // C with tail C becomes A, B with tail B.
        BytecodeNode *first = last->next;
        first->prev = last->prev;
        last->prev->next = first;
        s->tail = last->prev;
    }
    object_retire(last);
    return v;
}

BytecodeStream *bytecode_stream_append_value(BytecodeStream *s, BytecodeValue *v)
{
    BytecodeNode *node = nullptr;
    if (v) {
        // v is freed even when node_new fails. The null node then reaches append_node, which warns
        // and appends nothing.
        node = node_new(v->value, v->kind);
        memory_free(v);
    }
    return s->append_node(s, node);
}

BytecodeValue *bytecode_iterator_next(BytecodeIterator *it)
{
    BytecodeNode *node = it->current;
    if (!node)
        return nullptr;
    BytecodeValue *v = value_new(node);
    if (!v)
        return nullptr;
    // Stepping forward ends after the tail, the last node, instead of wrapping round to the first.
    it->current = node == it->stream->tail ? nullptr : node->next;
    return v;
}

BytecodeValue *bytecode_iterator_previous(BytecodeIterator *it)
{
    BytecodeNode *node = it->current;
    if (!node)
        return nullptr;
    BytecodeValue *v = value_new(node);
    if (!v)
        return nullptr;
    // Stepping backward ends after the first node, tail->next. The stream cannot be empty here,
    // because current held a node.
    it->current = node == it->stream->tail->next ? nullptr : node->prev;
    return v;
}

BytecodeIterator *iterator_at(BytecodeStream *s, BytecodeIterator *memory, BytecodeNode *start)
{
    BytecodeIterator *it = object_new(memory);
    if (!it)
        return nullptr;
    it->next = bytecode_iterator_next;
    it->previous = bytecode_iterator_previous;
    it->stream = s;
    it->current = start;
    return it;
}

BytecodeIterator *bytecode_stream_iterator(BytecodeStream *s, BytecodeIterator *memory)
{
    // An empty stream yields an iterator that is already finished.
    return iterator_at(s, memory, s->tail ? s->tail->next : nullptr);
}

BytecodeIterator *bytecode_stream_reverse_iterator(BytecodeStream *s, BytecodeIterator *memory)
{
    return iterator_at(s, memory, s->tail);
}

BytecodeStream *bytecode_stream_copy(BytecodeStream *dest, BytecodeStream *src)
{
    // Emptying dest first would leave nothing to copy.
    if (dest == src)
        return dest;
    // dest is emptied by its own release hook when it has one, else by the default, which retires
    // its nodes.
    int (*release)(void *) = dest->release ? dest->release : bytecode_stream_release;
    if (!release(dest))
        return nullptr;
    // The iterator lives on this call's stack, and src->iterator fills it in place.
    BytecodeIterator it{};
    src->iterator(src, &it);
    bool complete = true;
    while (BytecodeValue *v = it.next(&it)) {
        const BytecodeNode *before = dest->tail;
        dest->append_value(dest, v);
        // append_value reports nothing, so an unchanged tail is the only sign that a node could
        // not be allocated.
        if (dest->tail == before) {
            complete = false;
            break;
        }
    }
    complete = complete && !it.current;  // a value that could not be detached stops early
    object_retire(&it);
    return complete ? dest : nullptr;
}

}  // namespace

BytecodeStream *bytecode_stream_append_node(BytecodeStream *s, BytecodeNode *node)
{
    if (!node) {
        LOG_WARNING("tried to append null node.");
        return s;
    }
    if (!s->tail) {
        // An empty ring takes the node as its only element, linked to itself in both directions.
        node->next = node->prev = node;
    } else {
        // The node is spliced between the tail and the first node, and then becomes the tail,
        // which makes it last. For example, A, B (tail B) plus C gives A, B, C.
        BytecodeNode *first = s->tail->next;
        node->prev = s->tail;
        node->next = first;
        first->prev = node;
        s->tail->next = node;
    }
    s->tail = node;
    return s;
}

BytecodeStream *bytecode_stream_prepend_node(BytecodeStream *s, BytecodeNode *node)
{
    if (!node) {
        LOG_WARNING("tried to append null node.");
        return s;
    }
    if (!s->tail) {
        node->next = node->prev = node;
        s->tail = node;
    } else {
        // This is the same splice as append, but tail stays put, so the new node becomes the one
        // after the tail, the first. For example, A, B plus C gives C, A, B.
        BytecodeNode *first = s->tail->next;
        node->prev = s->tail;
        node->next = first;
        first->prev = node;
        s->tail->next = node;
    }
    return s;
}

// The caller's own call site is the frame after this function's return address; searching
// for it keeps the answer right when a wrapper (a sanitizer's) adds frames of its own.
static uintptr_t call_site_before(void *return_address)
{
#ifdef __EMSCRIPTEN__
    // WebAssembly keeps its call stack to itself.
    (void)return_address;
    return 0;
#else
    void *frames[16];
    const int depth = backtrace(frames, 16);
    // Looks for the return address among at most 16 captured frames and returns the frame just
    // outward of it. The result is 0 when the address is absent or is the outermost frame
    // captured.
    for (int i = 0; i + 1 < depth; ++i)
        if (frames[i] == return_address)
            return uintptr_t(frames[i + 1]);
    return 0;
#endif
}

// noinline keeps a real frame for this function, so __builtin_return_address(0) is an address
// inside whoever called it.
__attribute__((noinline)) int bytecode_stream_destroy(BytecodeStream *s)
{
#ifdef __EMSCRIPTEN__
    void *call_site = nullptr;
#else
    void *call_site = __builtin_return_address(0);
#endif
    // Logs the caller's address and the next frame outward, both in hexadecimal. Under Emscripten
    // both are 0.
    LOG_ERROR("DEPRECATED, don't call this method anymore. caller is: %" PRIxPTR " - %" PRIxPTR,
              uintptr_t(call_site), call_site_before(call_site));
    // Despite the complaint, the stream is still emptied the same way release empties it.
    retire_nodes(s);
    return 1;
}

BytecodeStream *BytecodeStream_new(BytecodeStream *memory)
{
    // object_new uses memory in place when it is given, else allocates. Null here means the stream
    // could not be made.
    BytecodeStream *s = object_new(memory);
    if (!s)
        return nullptr;
    // Every stream operation is wired to this file's functions. Iterators get their next and
    // previous slots from iterator_at instead.
    s->release = bytecode_stream_release;
    s->reset = bytecode_stream_reset;
    s->destroy = bytecode_stream_destroy;
    s->copy = bytecode_stream_copy;
    s->count = bytecode_stream_count;
    s->append_node = bytecode_stream_append_node;
    s->append_atom = bytecode_stream_append_atom;
    s->append_integer = bytecode_stream_append_integer;
    s->append_float = bytecode_stream_append_float;
    s->prepend_node = bytecode_stream_prepend_node;
    s->prepend_atom = bytecode_stream_prepend_atom;
    s->prepend_integer = bytecode_stream_prepend_integer;
    s->prepend_float = bytecode_stream_prepend_float;
    s->pop = bytecode_stream_pop;
    s->append_value = bytecode_stream_append_value;
    s->iterator = bytecode_stream_iterator;
    s->reverse_iterator = bytecode_stream_reverse_iterator;
    return s;
}
