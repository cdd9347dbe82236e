// Buffer<T>: a fixed-capacity array that hands out its elements in order and reports its
// allocation, release and overflow on the standard output.
#pragma once

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <new>
#include <type_traits>

// The lines every buffer prints; out of line so that all instantiations share them.
void buffer_print_allocating(uint32_t capacity, uint32_t elementSize);
void buffer_print_out_of_memory();
void buffer_print_freeing(uint32_t capacity);
void buffer_print_overflow(uint32_t used, uint32_t requested, uint32_t capacity);

// Storage for capacity elements from malloc; class elements are constructed and destroyed
// with it. A failed allocation leaves an empty buffer (no data, capacity 0) behind.
template <class T>
class Buffer {
public:
    // No storage yet: grow gives it some.
    Buffer() = default;

    explicit Buffer(uint32_t capacity)
    {
        buffer_print_allocating(capacity, uint32_t(sizeof(T)));
        data = allocate_elements(capacity);
        if (!data) {
            buffer_print_out_of_memory();
            return;
        }
        this->capacity = capacity;
    }

    ~Buffer()
    {
        if (!data)
            return;
        buffer_print_freeing(capacity);
        destroy_elements();
    }

    Buffer(const Buffer &) = delete;
    Buffer &operator=(const Buffer &) = delete;

    // Hands out n more elements: false (with the overflow line, used unchanged) when they
    // do not fit.
    bool advance(uint32_t n)
    {
        if (uint64_t(used) + n > capacity) {
            buffer_print_overflow(used, n, capacity);
            return false;
        }
        used += n;
        return true;
    }

    // Makes room for exactly newCapacity elements when the buffer holds fewer; it never
    // shrinks. New elements are zero. False (with "Out of memory", buffer unchanged) when
    // the allocation fails.
    bool grow(uint32_t newCapacity)
    {
        static_assert(std::is_trivially_copyable<T>::value, "only plain elements can be moved");
        if (data && newCapacity <= capacity)
            return true;
        const size_t bytes = size_t(newCapacity) * sizeof(T);
        T *grown = static_cast<T *>(data ? realloc(data, bytes ? bytes : 1) : calloc(newCapacity ? newCapacity : 1, sizeof(T)));
        if (!grown) {
            buffer_print_out_of_memory();
            return false;
        }
        if (data && newCapacity > capacity)
            memset(static_cast<void *>(grown + capacity), 0, (newCapacity - capacity) * sizeof(T));
        data = grown;
        capacity = newCapacity;
        return true;
    }

    T *data = nullptr;
    uint32_t capacity = 0;
    uint32_t used = 0;

private:
    static T *allocate_elements(uint32_t count)
    {
        // calloc also checks count * sizeof(T) for overflow; an empty buffer still gets one
        // element so that null always means a failed allocation.
        T *elements = static_cast<T *>(calloc(count ? count : 1, sizeof(T)));
        if constexpr (!std::is_trivially_default_constructible<T>::value)
            if (elements)
                for (uint32_t i = 0; i < count; ++i)
                    new (elements + i) T();
        return elements;
    }

    void destroy_elements()
    {
        if constexpr (!std::is_trivially_destructible<T>::value)
            for (uint32_t i = 0; i < capacity; ++i)
                data[i].~T();
        free(data);
        data = nullptr;
        capacity = 0;
        used = 0;
    }
};
