// Bytecode streams: ordered rings of typed words, the framework's message bodies, with
// their detached values and iterators.
#pragma once

#include "core/memory.h"
#include "scripting/dictionary.h"

#include <cstdint>
#include <cstring>

// A value's word holds an Atom *, a signed 32-bit integer or the 32 bits of a float,
// as its kind atom ("atom", "integer", "float") says. Consumers compare kinds by pointer.
struct BytecodeNode : ObjectHeader {
    uintptr_t value;
    Atom *kind;
    BytecodeNode *next;
    BytecodeNode *prev;
};

// A value detached from its stream: raw memory from memory_allocate, owned by whoever
// received it and given back with memory_free (or to append_value, which does).
struct BytecodeValue {
    uintptr_t value;
    Atom *kind;
};

struct BytecodeStream;

// Usually lives on its user's call stack; it owns no allocation of its own.
struct BytecodeIterator : ObjectHeader {
    // The value at the position, then a step towards the end; null when done.
    BytecodeValue *(*next)(BytecodeIterator *self);
    // The value at the position, then a step towards the beginning; null when done.
    BytecodeValue *(*previous)(BytecodeIterator *self);
    BytecodeStream *stream;
    BytecodeNode *current;  // null once finished
};

// Owns its nodes: retiring the stream retires them.
struct BytecodeStream : ObjectHeader {
    BytecodeNode *tail;  // last node, null when empty; tail->next is the first

    // Forgets the nodes without retiring them (their owner must be elsewhere); returns 1.
    int (*reset)(BytecodeStream *self);
    // Deprecated (the function bytecode_stream_destroy): complains, then retires the nodes.
    int (*destroy)(BytecodeStream *self);
    // Makes dest a value-for-value copy of src; dest, or null when dest could not be
    // emptied or a value could not be copied.
    BytecodeStream *(*copy)(BytecodeStream *dest, BytecodeStream *src);
    int (*count)(BytecodeStream *self);
    // Takes ownership of node and makes it the last one; a null node is refused.
    BytecodeStream *(*append_node)(BytecodeStream *self, BytecodeNode *node);
    BytecodeStream *(*append_atom)(BytecodeStream *self, Atom *atom);
    BytecodeStream *(*append_integer)(BytecodeStream *self, int number);
    BytecodeStream *(*append_float)(BytecodeStream *self, float number);
    // Takes ownership of node and makes it the first one; a null node is refused.
    BytecodeStream *(*prepend_node)(BytecodeStream *self, BytecodeNode *node);
    BytecodeStream *(*prepend_atom)(BytecodeStream *self, Atom *atom);
    BytecodeStream *(*prepend_integer)(BytecodeStream *self, int number);
    BytecodeStream *(*prepend_float)(BytecodeStream *self, float number);
    // Removes the last node and hands its value to the caller; null when empty.
    BytecodeValue *(*pop)(BytecodeStream *self);
    // Appends a node with v's value and kind and frees v.
    BytecodeStream *(*append_value)(BytecodeStream *self, BytecodeValue *v);
    // Iterators on the first and on the last node (in place when memory is given).
    BytecodeIterator *(*iterator)(BytecodeStream *self, BytecodeIterator *memory);
    BytecodeIterator *(*reverse_iterator)(BytecodeStream *self, BytecodeIterator *memory);
};

BytecodeStream *BytecodeStream_new(BytecodeStream *memory);

BytecodeStream *bytecode_stream_append_node(BytecodeStream *s, BytecodeNode *node);
BytecodeStream *bytecode_stream_prepend_node(BytecodeStream *s, BytecodeNode *node);
int bytecode_stream_destroy(BytecodeStream *s);

// The three standard kind atoms of the process-wide dictionary, fetched once.
struct BytecodeKinds {
    Atom *atom;
    Atom *integer;
    Atom *floating;  // the atom "float"
};
const BytecodeKinds &bytecode_kinds();

// Words to and from their typed readings.
inline uintptr_t bytecode_word_of_atom(const Atom *atom)
{
    return uintptr_t(atom);
}

inline uintptr_t bytecode_word_of_integer(int number)
{
    return uintptr_t(uint32_t(number));
}

inline int bytecode_integer_of_word(uintptr_t word)
{
    return int(uint32_t(word));
}

inline uintptr_t bytecode_word_of_float(float number)
{
    uint32_t bits;
    memcpy(&bits, &number, sizeof bits);
    return uintptr_t(bits);
}

inline Atom *bytecode_word_atom(uintptr_t word)
{
    return reinterpret_cast<Atom *>(word);
}

inline int bytecode_word_integer(uintptr_t word)
{
    return int(uint32_t(word));
}

inline float bytecode_word_float(uintptr_t word)
{
    const uint32_t bits = uint32_t(word);
    float number;
    memcpy(&number, &bits, sizeof number);
    return number;
}

inline Atom *bytecode_value_atom(const BytecodeValue *v)
{
    return bytecode_word_atom(v->value);
}

inline int bytecode_value_integer(const BytecodeValue *v)
{
    return bytecode_word_integer(v->value);
}

inline float bytecode_value_float(const BytecodeValue *v)
{
    return bytecode_word_float(v->value);
}
