// IntMap: an ordered map (balanced search tree) from pointer-sized unsigned keys to
// pointers, and its iterator. Keys compare as unsigned; values are never freed here.
#pragma once

#include "core/map_lookup.h"
#include "core/memory.h"

#include <cstdint>

struct IntMapTree;  // the tree itself, private to intmap.cpp
struct IntMapIterator;

// Owners call destroy and then retire the map; retiring alone would leak the tree.
struct IntMap : ObjectHeader {
    IntMapTree *tree;  // null once destroyed

    // Inserts or replaces. 1 when stored, 0 when memory ran out (map unchanged).
    int (*set)(IntMap *self, uintptr_t key, void *value);
    MapLookup (*get)(IntMap *self, uintptr_t key);
    int (*count)(IntMap *self);
    // Value of the n-th entry in key order (0 = smallest); walks n steps.
    MapLookup (*nth)(IntMap *self, unsigned n);
    // Number of entries removed, 0 or 1.
    int (*remove)(IntMap *self, uintptr_t key);
    // Stores value under the largest key + 1 (0 for an empty map). 1 when stored; 0 when
    // the largest key is already UINTPTR_MAX or memory ran out (map unchanged).
    int (*append)(IntMap *self, void *value);
    // Removes the largest key and hands its value to *out (if out is given): 1; for an
    // empty map 0, *out untouched.
    int (*pop_last)(IntMap *self, void **out);
    // Frees the tree; returns 1.
    int (*destroy)(IntMap *self);
    // An iterator on the smallest key.
    IntMapIterator *(*iterator)(IntMap *self, IntMapIterator *memory);
};

struct IntMapCursor;  // tree position, last key returned, running index

// Walks the keys in either direction. Removing the entry that intmap_iterator_next just
// returned is allowed; any other change to the map ends the walk's validity.
struct IntMapIterator : ObjectHeader {
    IntMap *map;
    IntMapCursor *cursor;
};

IntMap *IntMap_new(IntMap *memory);

// The value at the current position, then moves to the next larger key; found = false at
// the end.
MapLookup intmap_iterator_next(IntMapIterator *it);

// Moves to the next smaller key and returns its value; found = false at the smallest key.
MapLookup intmap_iterator_previous(IntMapIterator *it);

// Frees the cursor; the owner retires the iterator afterwards. Returns 1.
int intmap_iterator_destroy(IntMapIterator *it);

// Key of the entry returned last by next or previous (0 before the first).
uintptr_t intmap_iterator_key(const IntMapIterator *it);

// The cursor's place in key order: how many entries lie before it.
int intmap_iterator_index(const IntMapIterator *it);
