// An operation slot that one thread may replace while another calls it: a function pointer
// held in a std::atomic, called and assigned like a plain slot.
#pragma once

#include <atomic>

template <class Function>
struct AtomicSlot {
    std::atomic<Function> function;

    AtomicSlot &operator=(Function f)
    {
        function.store(f, std::memory_order_release);
        return *this;
    }

    operator Function() const { return function.load(std::memory_order_acquire); }

    template <class... Args>
    auto operator()(Args &&...args) const
    {
        return function.load(std::memory_order_acquire)(static_cast<Args &&>(args)...);
    }
};
