// Object header life cycle, allocator stacks and the chunked pointer stack.
#include "core/memory.h"

#include "support/log_capture.h"

#include <gtest/gtest.h>

#include <cinttypes>
#include <cstring>
#include <regex>
#include <thread>

namespace {

// Test object whose header comes first, so the object functions can act on it; the body fields
// after the header show whether instantiation zeroes everything past the header.
struct Widget : ObjectHeader {
    int value;
    char bytes[20];
};

// Counts calls to the release hooks below; each test that uses it resets it before setting a hook.
int releases;
// A release hook reports success by returning 1 and failure by returning 0; the comma operator
// counts the call first, then gives the result.
int release_ok(void *) { return ++releases, 1; }
int release_fails(void *) { return ++releases, 0; }

// Formats an address as bare lowercase hex, matching how the log messages print object addresses.
std::string hex(const void *p)
{
    char text[32];
    snprintf(text, sizeof text, "%" PRIxPTR, uintptr_t(p));
    return text;
}

TEST(Memory, InstantiateCallerMemoryClearsGarbageAndRetireFreesNothing)
{
    Widget w;
    // Fills the object with 0xAB so that any field instantiation forgets to set would show up as
    // nonzero.
    memset(&w, 0xAB, sizeof w);
    ASSERT_EQ(object_new(&w), &w);
    EXPECT_EQ(w.magic, OBJECT_MAGIC_LIVE);
    // Caller memory gets a null allocator, which is why retiring it later frees nothing.
    EXPECT_EQ(w.allocator, nullptr);
    EXPECT_EQ(w.size, sizeof(Widget));
    EXPECT_EQ(w.value, 0);
    for (char b : w.bytes)
        EXPECT_EQ(b, 0);

    releases = 0;
    w.release = release_ok;
    // Retiring runs the release hook once and marks the header retired; the memory itself stays
    // usable because it belongs to the stack frame.
    object_retire(&w);
    EXPECT_EQ(releases, 1);
    EXPECT_EQ(w.magic, OBJECT_MAGIC_RETIRED);
}

TEST(Memory, InstantiatingALiveObjectChangesNothing)
{
    Widget w = {};
    object_new(&w);
    w.value = 42;
    // The header is already live, so instantiating again keeps both the body and the recorded
    // size; the 8 passed here is not applied.
    object_instantiate(&w, 8);
    EXPECT_EQ(w.value, 42);
    EXPECT_EQ(w.size, sizeof(Widget));
}

TEST(Memory, SecondRetireOfCallerMemoryIsRefusedWithAddress)
{
    Widget w = {};
    object_new(&w);
    releases = 0;
    w.release = release_ok;
    object_retire(&w);
    LogCapture capture;
    // The header now carries the retired magic, so the second retire logs a refusal and does not
    // call the hook again.
    object_retire(&w);
    EXPECT_EQ(releases, 1);
    EXPECT_TRUE(capture.contains("(object_retire) object '" + hex(&w) + "' hasn't been instantiated.\n"))
        << capture.text();
}

TEST(Memory, RetiringNullIsRefusedLikeAnyOtherNonObject)
{
    LogCapture capture;
    object_retire(nullptr);
    EXPECT_TRUE(capture.contains("(object_retire) object '0' hasn't been instantiated.\n")) << capture.text();
}

TEST(Memory, FailingReleaseHookIsReportedAndMemoryStillFreed)
{
    // A null target makes object_new allocate the Widget from the calling thread's current
    // allocator.
    Widget *w = object_new<Widget>(nullptr);
    ASSERT_NE(w, nullptr);
    EXPECT_EQ(w->allocator, current_allocator());
    releases = 0;
    w->release = release_fails;
    const std::string address = hex(w);
    LogCapture capture;
    object_retire(w);  // AddressSanitizer reports a leak if the block stays
    EXPECT_EQ(releases, 1);
    // regex_match must match the whole capture, so exactly one line may be logged; the source line
    // number varies, hence the digit pattern.
    const std::regex line("ERROR   src/core/memory\\.cpp:[0-9]+: \\(object_retire\\) object '" + address +
                          "' could not be released\\.\n");
    EXPECT_TRUE(std::regex_match(capture.text(), line)) << capture.text();
}

TEST(Memory, AllocatorStackStartsWithMallocAndKeepsIt)
{
    // The allocator stack starts with malloc_allocator at the bottom, and popping that last entry
    // is refused: it returns the allocator but leaves it in place.
    EXPECT_EQ(current_allocator(), &malloc_allocator);
    PointerStack *stack = get_allocator_stack();
    EXPECT_EQ(stack->count(stack), 1);
    LogCapture capture;
    EXPECT_EQ(pop_allocator(), &malloc_allocator);
    EXPECT_TRUE(capture.contains("tried to pop top allocator.\n"));
    EXPECT_EQ(stack->count(stack), 1);
    Widget *w = object_new<Widget>(nullptr);
    ASSERT_NE(w, nullptr);
    object_retire(w);
}

TEST(Memory, PushedAllocatorServesLaterAllocations)
{
    // Static because the lambdas below must capture nothing so they can convert to plain function
    // pointers for the allocator fields.
    static int allocations, frees;
    allocations = frees = 0;
    Allocator counting = {};
    // An Allocator is itself an object, so it is instantiated in caller memory before its hooks
    // are set.
    object_new(&counting);
    counting.allocate = [](Allocator *, unsigned size) { return allocations++, malloc(size); };
    counting.free = [](Allocator *, void *block) { frees++, free(block); };
    push_allocator(&counting);
    Widget *w = object_new<Widget>(nullptr);
    EXPECT_EQ(w->allocator, &counting);
    // The allocator is popped before the retire, which shows retire uses the allocator recorded in
    // the object, not the current one.
    EXPECT_EQ(pop_allocator(), &counting);
    object_retire(w);  // goes back to the allocator that supplied it
    EXPECT_EQ(allocations, 1);
    EXPECT_EQ(frees, 1);
}

TEST(Memory, NoopAllocatorRefuses)
{
    LogCapture capture;
    EXPECT_EQ(noop_allocator.allocate(&noop_allocator, 16), nullptr);
    EXPECT_TRUE(capture.contains("(noop_allocate) You are not supposed to call this.")) << capture.text();
    // With the noop allocator on top, allocation fails and object_new returns null after logging;
    // the pop afterwards puts this thread back on malloc for the tests that follow.
    push_allocator(&noop_allocator);
    EXPECT_EQ(object_new<Widget>(nullptr), nullptr);
    EXPECT_TRUE(capture.contains("Not enough memory left!"));
    pop_allocator();
}

TEST(Memory, EachThreadBuildsItsOwnStack)
{
    PointerStack *mine = get_allocator_stack();
    PointerStack *theirs = nullptr;
    // The new thread builds its own allocator stack on first use, so its stack differs from this
    // thread's.
    std::thread([&] {
        theirs = get_allocator_stack();
        Widget *w = object_new<Widget>(nullptr);
        object_retire(w);
    }).join();
    EXPECT_NE(theirs, nullptr);
    EXPECT_NE(theirs, mine);
}

TEST(PointerStack, ChunksGrowAndShrinkAtTheBoundary)
{
    // Zeroed caller memory instantiated as a stack; it has no chunks yet, so count is 0 and top is
    // null.
    PointerStack s = {};
    PointerStack_new(&s);
    EXPECT_EQ(s.count(&s), 0);
    EXPECT_EQ(s.top(&s), nullptr);
    // Values 1 to 1025 stand in as pointers and are never dereferenced; starting at 1 keeps them
    // apart from the null an empty pop returns, and 1025 is enough to open a second chunk.
    for (uintptr_t i = 1; i <= 1025; i++)
        s.push(&s, reinterpret_cast<void *>(i));
    EXPECT_EQ(s.count(&s), 1025);
    StackChunk *second = s.tail;
    EXPECT_NE(second->next, second);
    StackChunk *first = second->next;

    // Popping the only item in the newest chunk drops that chunk; tail falls back to the first,
    // whose ring now links only to itself.
    EXPECT_EQ(s.pop(&s), reinterpret_cast<void *>(1025));
    EXPECT_EQ(s.tail, first);
    EXPECT_EQ(first->next, first);
    EXPECT_EQ(s.count(&s), 1024);
    for (uintptr_t i = 1024; i >= 1; i--) {
        ASSERT_EQ(s.pop(&s), reinterpret_cast<void *>(i));
        ASSERT_EQ(s.count(&s), int(i - 1));
    }
    // Emptying the last chunk drops it too, so later pops and tops on the empty stack give null.
    EXPECT_EQ(s.tail, nullptr);
    EXPECT_EQ(s.pop(&s), nullptr);
    EXPECT_EQ(s.top(&s), nullptr);
    // Pushing onto the empty stack builds a chunk again.
    s.push(&s, &s);
    EXPECT_EQ(s.top(&s), &s);
    // destroy releases the chunks but leaves the object live, so it still has to be retired.
    s.destroy(&s);
    EXPECT_EQ(s.tail, nullptr);
    object_retire(&s);
}

TEST(PointerStack, DupSwapAndInit)
{
    PointerStack s = {};
    PointerStack_new(&s);
    // init gives a stack with no chunks one empty chunk whose ring points to itself.
    EXPECT_EQ(s.init(&s), 1);
    ASSERT_NE(s.tail, nullptr);
    EXPECT_EQ(s.tail->next, s.tail);
    int a, b;
    s.push(&s, &a);
    s.push(&s, &b);
    // swap exchanges the top two entries and dup pushes another copy of the top, giving a, a, b
    // from the top down.
    s.swap(&s);
    EXPECT_EQ(s.top(&s), &a);
    s.dup(&s);
    EXPECT_EQ(s.count(&s), 3);
    EXPECT_EQ(s.pop(&s), &a);
    EXPECT_EQ(s.pop(&s), &a);
    EXPECT_EQ(s.pop(&s), &b);
    EXPECT_EQ(s.count(&s), 0);
    s.destroy(&s);
}

}  // namespace
