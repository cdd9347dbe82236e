// StringMap: a chained hash table from NUL-terminated keys (compared by content) to
// pointers, and its iterator. The map stores key pointers and never frees keys or values.
#pragma once

#include "core/map_lookup.h"
#include "core/memory.h"

#include <cstdint>

struct StringMapNode {
    const char *key;
    void *value;
    uint32_t hash;  // full hash, so chains and rehashing skip most string compares
    StringMapNode *next;
};

struct StringMapIterator;

// Owners call destroy and then retire the map; retiring alone would leak the table.
struct StringMap : ObjectHeader {
    StringMapNode **buckets;  // null once destroyed
    uint32_t bucket_count;    // a prime
    uint32_t entry_count;
    uint32_t generation;      // changes whenever the table is replaced

    // New empty table (about 100 buckets); an existing table is freed first. Returns 1.
    int (*reset)(StringMap *self);
    // Frees every entry and the table; returns 1.
    int (*destroy)(StringMap *self);
    // Sets key's value, replacing an equal key's. 1 when stored; 0 for a null key or
    // when memory ran out (the map is then unchanged).
    int (*insert)(StringMap *self, const char *key, void *value);
    MapLookup (*lookup)(StringMap *self, const char *key);
    // Removes the key's entry if there is one; returns 1.
    int (*remove)(StringMap *self, const char *key);
    StringMapIterator *(*iterator)(StringMap *self, StringMapIterator *memory);
};

// Where an iteration stands: the entry next() hands out next, kept one step ahead so the
// caller may remove the entry it was just given. Inserting while iterating is not allowed.
struct StringMapCursor {
    StringMapNode *current;
    uint32_t generation;      // the map's table generation being walked
    uint32_t bucket;          // index of current's bucket
    const char *key;          // key of the entry next() returned last
};

// Visits every entry once, in table order (no defined order).
struct StringMapIterator : ObjectHeader {
    StringMap *map;
    StringMapCursor *cursor;

    // Frees the cursor; the owner retires the iterator afterwards. Returns 1.
    int (*destroy)(StringMapIterator *self);
    // The current entry's value, then advances; found = false once all were visited.
    MapLookup (*next)(StringMapIterator *self);
    // Key of the entry that next() returned last; null before the first.
    const char *(*current_key)(StringMapIterator *self);
};

StringMap *StringMap_new(StringMap *memory);

// The keys' hash: start at 0, then hash = 5 * hash + byte for each byte read as signed.
uint32_t stringmap_hash(const char *key);
