// StringMap: separate chaining over a prime number of buckets, grown (about doubled) as
// soon as the entries would outnumber the buckets.
#include "core/stringmap.h"

#include <cstring>

LOG_DEFAULT_CATEGORY(MOBR_LIBRARY_MEMORY);

namespace {

// Rounded up to a prime by prime_at_least, this gives 101 buckets.
const uint32_t initial_bucket_hint = 100;

bool is_prime(uint32_t n)
{
    if (n < 2)
        return false;
    // d <= n / d tests d * d <= n without the product overflowing when n is near UINT32_MAX.
    for (uint32_t d = 2; d <= n / d; ++d)
        if (n % d == 0)
            return false;
    return true;
}

// Counts upward until a prime is found: 203 = 7 * 29 is passed over, and so are the numbers up to
// 210, giving 211.
uint32_t prime_at_least(uint32_t n)
{
    while (!is_prime(n))
        ++n;
    return n;
}

StringMapNode **buckets_new(uint32_t count)
{
    // The table starts zeroed, so every chain is empty; growth stays below largest_sensible, which
    // keeps this byte count from overflowing.
    const unsigned bytes = unsigned(count * sizeof(StringMapNode *));
    auto buckets = static_cast<StringMapNode **>(memory_allocate(bytes));
    if (buckets)
        memset(static_cast<void *>(buckets), 0, bytes);
    return buckets;
}

// Frees only the nodes and the table; the keys and values the nodes point at remain the caller's.
// The generation bump ends any iteration over the freed table.
void free_entries_and_table(StringMap *m)
{
    if (!m->buckets)
        return;
    for (uint32_t b = 0; b < m->bucket_count; ++b) {
        StringMapNode *node = m->buckets[b];
        while (node) {
            StringMapNode *next = node->next;
            memory_free(node);
            node = next;
        }
    }
    memory_free(m->buckets);
    m->buckets = nullptr;
    m->bucket_count = 0;
    m->entry_count = 0;
    ++m->generation;
}

// Rehashes into a larger table; when that cannot be had the map keeps its longer chains.
void grow(StringMap *m)
{
    // Above this count, a table of about twice as many pointers would no longer fit a 32-bit byte
    // count, so growth stops and the chains get longer.
    const uint32_t largest_sensible = (UINT32_MAX / sizeof(StringMapNode *)) / 2;
    if (m->bucket_count > largest_sensible)
        return;
    // Example: 101 buckets grow to prime_at_least(203) = 211.
    const uint32_t count = prime_at_least(2 * m->bucket_count + 1);
    StringMapNode **buckets = buckets_new(count);
    if (!buckets)
        return;
    for (uint32_t b = 0; b < m->bucket_count; ++b) {
        StringMapNode *node = m->buckets[b];
        while (node) {
            StringMapNode *next = node->next;
            // Nodes are placed by their stored hash, so no key is hashed again, and each is pushed
            // on a chain head, so chain order is not kept.
            StringMapNode **chain = &buckets[node->hash % count];
            node->next = *chain;
            *chain = node;
            node = next;
        }
    }
    // The old table is freed only after every node has moved, so a failed allocation above leaves
    // the map as it was.
    memory_free(m->buckets);
    m->buckets = buckets;
    m->bucket_count = count;
    ++m->generation;
}

StringMapNode **find_link(StringMap *m, const char *key, uint32_t hash)
{
    // Callers make sure buckets exist first; the returned link points at the matching node or at
    // the null end of the chain, so callers can read, splice in or unlink there.
    StringMapNode **link = &m->buckets[hash % m->bucket_count];
    while (*link && ((*link)->hash != hash || strcmp((*link)->key, key) != 0))
        link = &(*link)->next;
    return link;
}

// When the new table cannot be allocated, buckets stays null and bucket_count 0, yet the result is
// still 1; insert then tries reset again.
int stringmap_reset(StringMap *m)
{
    free_entries_and_table(m);
    const uint32_t count = prime_at_least(initial_bucket_hint);
    m->buckets = buckets_new(count);
    m->bucket_count = m->buckets ? count : 0;
    ++m->generation;
    return 1;
}

int stringmap_destroy(StringMap *m)
{
    free_entries_and_table(m);
    return 1;
}

int stringmap_insert(StringMap *m, const char *key, void *value)
{
    if (!key)
        return 0;
    if (!m->buckets) {
        m->reset(m);  // a destroyed map takes entries again
        if (!m->buckets)
            return 0;
    }
    const uint32_t hash = stringmap_hash(key);
    StringMapNode **link = find_link(m, key, hash);
    // An equal key keeps the key pointer it was first stored with; only its value is replaced.
    if (*link) {
        (*link)->value = value;
        return 1;
    }
    // The node is allocated before any growth, so running out of memory returns 0 with the map
    // unchanged.
    auto node = static_cast<StringMapNode *>(memory_allocate(sizeof(StringMapNode)));
    if (!node)
        return 0;
    // Grows when the new entry would make the entries outnumber the buckets: with 101 buckets the
    // 102nd distinct key moves the map to 211.
    if (m->entry_count + 1 > m->bucket_count) {
        const uint32_t before = m->bucket_count;
        grow(m);
        // Growing rehashes every node, so the earlier link points into the freed table and is
        // replaced by the head of the new chain.
        if (m->bucket_count != before)
            link = &m->buckets[hash % m->bucket_count];
    }
    // New entries go to the end of their chain (link points at its null end, or at a
    // fresh chain head after growing).
    while (*link)
        link = &(*link)->next;
    *node = StringMapNode{key, value, hash, nullptr};
    *link = node;
    ++m->entry_count;
    return 1;
}

// found tells a missing key apart from one stored with a null value.
MapLookup stringmap_lookup(StringMap *m, const char *key)
{
    if (!key || !m->buckets)
        return {false, nullptr};
    const StringMapNode *node = *find_link(m, key, stringmap_hash(key));
    if (!node)
        return {false, nullptr};
    return {true, node->value};
}

// Returns 1 whether or not the key was present.
int stringmap_remove(StringMap *m, const char *key)
{
    if (!key || !m->buckets)
        return 1;
    StringMapNode **link = find_link(m, key, stringmap_hash(key));
    if (StringMapNode *node = *link) {
        *link = node->next;
        memory_free(node);
        --m->entry_count;
    }
    return 1;
}

// Moves the cursor to the first entry at or after bucket `from`.
void cursor_settle(StringMap *m, StringMapCursor *c, uint32_t from)
{
    // When no bucket from `from` on holds an entry, current stays null, and next() reports the
    // end.
    c->current = nullptr;
    for (uint32_t b = from; b < m->bucket_count; ++b) {
        if (m->buckets[b]) {
            c->current = m->buckets[b];
            c->bucket = b;
            return;
        }
    }
}

int stringmap_iterator_destroy(StringMapIterator *it)
{
    memory_free(it->cursor);
    it->cursor = nullptr;
    return 1;
}

MapLookup stringmap_iterator_next(StringMapIterator *it)
{
    StringMapCursor *c = it->cursor;
    // A table that was replaced (destroyed, reset or grown) no longer holds the cursor.
    if (!c || !c->current || c->generation != it->map->generation)
        return {false, nullptr};
    // The cursor moves on before the value is returned, so the caller may remove the entry it was
    // just given without breaking the walk.
    StringMapNode *node = c->current;
    c->key = node->key;
    // The following entry is the next one in the same chain, or else the head of the first
    // non-empty bucket after this one.
    if (node->next)
        c->current = node->next;
    else
        cursor_settle(it->map, c, c->bucket + 1);
    return {true, node->value};
}

const char *stringmap_iterator_current_key(StringMapIterator *it)
{
    return it->cursor ? it->cursor->key : nullptr;
}

// The cursor records the map's current generation, so any later reset, destroy or growth makes
// next() report the end. A map without a table gives an iterator that ends at once.
StringMapIterator *stringmap_iterator(StringMap *m, StringMapIterator *memory)
{
    StringMapIterator *it = object_new(memory);
    if (!it)
        return nullptr;
    it->map = m;
    it->destroy = stringmap_iterator_destroy;
    it->next = stringmap_iterator_next;
    it->current_key = stringmap_iterator_current_key;
    it->cursor = static_cast<StringMapCursor *>(memory_allocate(sizeof(StringMapCursor)));
    // An iterator allocated here is retired when its cursor cannot be had; memory from the caller
    // is left alone.
    if (!it->cursor) {
        if (!memory)
            object_retire(it);
        return nullptr;
    }
    *it->cursor = StringMapCursor{nullptr, m->generation, 0, nullptr};
    if (m->buckets)
        cursor_settle(m, it->cursor, 0);
    return it;
}

}  // namespace

// Example: "ab" gives 5 * 97 + 98 = 583. A byte of 0xE9 is read as signed and adds -23, with the
// sum wrapping modulo 2^32.
uint32_t stringmap_hash(const char *key)
{
    uint32_t hash = 0;
    for (const char *p = key; *p; ++p)
        hash = 5 * hash + uint32_t(int32_t(static_cast<signed char>(*p)));
    return hash;
}

StringMap *StringMap_new(StringMap *memory)
{
    StringMap *m = object_new(memory);
    if (!m)
        return nullptr;
    m->reset = stringmap_reset;
    m->destroy = stringmap_destroy;
    m->insert = stringmap_insert;
    m->lookup = stringmap_lookup;
    m->remove = stringmap_remove;
    m->iterator = stringmap_iterator;
    // The first table is made here. If that allocation fails the map is still returned, with null
    // buckets, and the first insert tries again.
    m->reset(m);
    return m;
}
