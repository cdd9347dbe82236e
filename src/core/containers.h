// The game's generic containers and producer interfaces: circular list nodes, promises
// that fill a caller's value, visitors, and a stable least-significant-digit radix sort.
#pragma once

#include "core/buffer.h"

#include <cstdint>
#include <cstdlib>

// A node of a singly linked circular list; a lone node points at itself.
template <class T>
class List {
public:
    List() : value(), next(this) {}
    explicit List(const T &v) : value(v), next(this) {}
    virtual ~List() = default;

    List(const List &) = delete;
    List &operator=(const List &) = delete;

    T value;
    List *next;
};

// Produces a T into storage the caller owns.
template <class T>
class Promise {
public:
    virtual ~Promise() = default;
    virtual void fulfil(T &out) = 0;
};

// Visits the elements of a container one by one.
template <class T>
class Iteratee {
public:
    virtual ~Iteratee() = default;
    virtual void visit(T element) = 0;
};

// The key function a radix sort orders by; specialised for each element type sorted.
template <class T>
struct radix;

template <class T>
class Sort {
public:
    virtual ~Sort() = default;
};

// Sorts count elements ascending by Key()(element), stably, two bits per pass over all 32
// key bits. The scratch array is allocated once with the sort; when that fails ("Out of
// memory" on the standard output) sort leaves the array as it was.
template <class T, class Key = radix<T>>
class RadixSort : public Sort<T> {
public:
    enum { BUCKETS = 4, BITS_PER_PASS = 2, PASSES = 32 / BITS_PER_PASS };

    struct Bucket {
        T *start;
        uint32_t write;
        uint32_t count;
    };

    explicit RadixSort(uint32_t count)
        : temp(static_cast<T *>(malloc((count ? count : 1) * sizeof(T)))), count(count), bucketCount(BUCKETS), pass(0), buckets()
    {
        if (!temp)
            buffer_print_out_of_memory();
    }
    ~RadixSort() override { free(temp); }

    RadixSort(const RadixSort &) = delete;
    RadixSort &operator=(const RadixSort &) = delete;

    void sort(T *array)
    {
        if (!temp)
            return;
        Key key;
        for (pass = 0; pass < PASSES; ++pass) {
            const uint32_t shift = BITS_PER_PASS * pass;
            for (uint32_t b = 0; b < bucketCount; ++b)
                buckets[b] = Bucket{temp, 0, 0};
            for (uint32_t i = 0; i < count; ++i)
                ++buckets[(uint32_t(key(array[i])) >> shift) & (BUCKETS - 1)].count;
            for (uint32_t b = 0; b + 1 < bucketCount; ++b)
                buckets[b + 1].start = buckets[b].start + buckets[b].count;
            for (uint32_t i = 0; i < count; ++i) {
                Bucket &bucket = buckets[(uint32_t(key(array[i])) >> shift) & (BUCKETS - 1)];
                bucket.start[bucket.write++] = array[i];
            }
            for (uint32_t i = 0; i < count; ++i)
                array[i] = temp[i];
        }
    }

    T *temp;
    uint32_t count;
    uint32_t bucketCount;
    uint32_t pass;
    Bucket buckets[BUCKETS];
};
