// IntMap over std::map: the balanced tree gives ordered iteration and logarithmic
// set/get/remove; the record only owns the tree through a pointer.
#include "core/intmap.h"

#include <iterator>
#include <map>
#include <new>

LOG_DEFAULT_CATEGORY(MOBR_LIBRARY_MEMORY);

// The std::map keeps its entries in ascending key order, which gives nth, the iterators and the
// largest key used by append their order.
struct IntMapTree {
    std::map<uintptr_t, void *> entries;
};

// position is the entry that next returns; key is that of the entry last returned, and index
// counts the steps taken.
struct IntMapCursor {
    std::map<uintptr_t, void *>::iterator position;
    uintptr_t key;
    int index;
};

namespace {

// The tree is made on first need, so a destroyed map can be used again; this returns null when no
// memory is left.
IntMapTree *tree_of(IntMap *m)
{
    if (!m->tree)
        m->tree = new (std::nothrow) IntMapTree;  // a destroyed map takes entries again
    return m->tree;
}

// Tree nodes come from operator new; running out of memory leaves the map as it was.
int intmap_store(IntMap *m, uintptr_t key, void *value)
{
    IntMapTree *tree = tree_of(m);
    if (tree) {
        try {
            // operator[] replaces the value of a key already present, so a second set with the
            // same key keeps a single entry.
            tree->entries[key] = value;
            return 1;
        } catch (const std::bad_alloc &) {
        }
    }
    LOG_WARNING("Not enough memory left!");
    return 0;
}

int intmap_set(IntMap *m, uintptr_t key, void *value)
{
    return intmap_store(m, key, value);
}

MapLookup intmap_get(IntMap *m, uintptr_t key)
{
    if (!m->tree)
        return {false, nullptr};
    auto found = m->tree->entries.find(key);
    if (found == m->tree->entries.end())
        return {false, nullptr};
    return {true, found->second};
}

int intmap_count(IntMap *m)
{
    return m->tree ? int(m->tree->entries.size()) : 0;
}

// std::next walks n nodes, so the cost grows with n; entries are counted in ascending key order.
MapLookup intmap_nth(IntMap *m, unsigned n)
{
    if (!m->tree || n >= m->tree->entries.size())
        return {false, nullptr};
    return {true, std::next(m->tree->entries.begin(), n)->second};
}

int intmap_remove(IntMap *m, uintptr_t key)
{
    return m->tree ? int(m->tree->entries.erase(key)) : 0;
}

// Keys continue past the largest one and never fill gaps: keys {3, 7} give 8, and an empty map
// gives 0.
int intmap_append(IntMap *m, void *value)
{
    uintptr_t key = 0;
    if (m->tree && !m->tree->entries.empty()) {
        const uintptr_t largest = m->tree->entries.rbegin()->first;
        // Wrapping round to 0 would overwrite the first entry.
        if (largest == UINTPTR_MAX)
            return 0;
        key = largest + 1;
    }
    return intmap_store(m, key, value);
}

// The entry with the largest key is removed; out may be null when its value is not wanted.
int intmap_pop_last(IntMap *m, void **out)
{
    if (!m->tree || m->tree->entries.empty())
        return 0;
    auto last = std::prev(m->tree->entries.end());
    if (out)
        *out = last->second;
    m->tree->entries.erase(last);
    return 1;
}

// Only the tree is freed: the values are plain pointers and stay the caller's to free.
int intmap_destroy(IntMap *m)
{
    delete m->tree;
    m->tree = nullptr;
    return 1;
}

// A new iterator starts before the first entry. On failure it is retired only when this call
// allocated it, never when the caller supplied memory.
IntMapIterator *intmap_iterator(IntMap *m, IntMapIterator *memory)
{
    IntMapIterator *it = object_new(memory);
    if (!it)
        return nullptr;
    it->map = m;
    IntMapTree *tree = tree_of(m);
    it->cursor = tree ? new (std::nothrow) IntMapCursor{tree->entries.begin(), 0, 0} : nullptr;
    if (!it->cursor) {
        LOG_WARNING("Not enough memory left!");
        if (!memory)
            object_retire(it);
        return nullptr;
    }
    return it;
}

}  // namespace

IntMap *IntMap_new(IntMap *memory)
{
    IntMap *m = object_new(memory);
    if (!m)
        return nullptr;
    // A map constructed again in place is emptied, not leaked.
    if (m->tree)
        m->tree->entries.clear();
    else
        m->tree = new (std::nothrow) IntMapTree;
    m->set = intmap_set;
    m->get = intmap_get;
    m->count = intmap_count;
    m->nth = intmap_nth;
    m->remove = intmap_remove;
    m->append = intmap_append;
    m->pop_last = intmap_pop_last;
    m->destroy = intmap_destroy;
    m->iterator = intmap_iterator;
    return m;
}

MapLookup intmap_iterator_next(IntMapIterator *it)
{
    IntMapCursor *c = it->cursor;
    if (!c || !it->map->tree || c->position == it->map->tree->entries.end())
        return {false, nullptr};
    c->key = c->position->first;
    void *value = c->position->second;
    ++c->position;
    ++c->index;
    return {true, value};
}

// This steps back before reading, so right after next it returns the same entry again: over {1: a,
// 2: b}, next gives a, then previous gives a.
MapLookup intmap_iterator_previous(IntMapIterator *it)
{
    IntMapCursor *c = it->cursor;
    if (!c || !it->map->tree || c->position == it->map->tree->entries.begin())
        return {false, nullptr};
    --c->position;
    --c->index;
    c->key = c->position->first;
    return {true, c->position->second};
}

int intmap_iterator_destroy(IntMapIterator *it)
{
    delete it->cursor;
    it->cursor = nullptr;
    return 1;
}

uintptr_t intmap_iterator_key(const IntMapIterator *it)
{
    // Without a cursor, both the key and the index read 0.
    return it->cursor ? it->cursor->key : 0;
}

int intmap_iterator_index(const IntMapIterator *it)
{
    return it->cursor ? it->cursor->index : 0;
}
