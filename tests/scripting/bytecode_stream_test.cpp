// Bytecode streams: order of appends and prepends, iteration both ways, pop, copy, the
// typed words, ownership of nodes and values, and behaviour when memory runs out.
#include "scripting/bytecode_stream.h"

#include "support/log_capture.h"

#include <gtest/gtest.h>

#include <climits>
#include <cmath>
#include <regex>
#include <string>
#include <vector>

namespace {

// One value as the tests compare it: its kind atom and the raw word it holds.
struct Item {
    Atom *kind;
    uintptr_t word;
    bool operator==(const Item &o) const { return kind == o.kind && word == o.word; }
};

// Lets gtest print Items in failure messages, with the word in hex.
std::ostream &operator<<(std::ostream &out, const Item &item)
{
    return out << atom_name(item.kind) << ":" << std::hex << item.word << std::dec;
}

using Items = std::vector<Item>;

// Tests compare atoms from separate calls with the same name, relying on the dictionary handing
// back the same atom for the same name.
Atom *atom(const char *name)
{
    Dictionary *d = dictionary_instance();
    return d->new_atom(d, name);
}

Item atom_item(const char *name)
{
    return {bytecode_kinds().atom, bytecode_word_of_atom(atom(name))};
}

// Everything an iterator hands out, in order, giving each detached value back.
Items drain(BytecodeIterator *it, BytecodeValue *(*step)(BytecodeIterator *))
{
    // step is either next or previous. Each value it returns is detached and belongs to the
    // caller, so it is freed here. A null ends the walk.
    Items items;
    while (BytecodeValue *v = step(it)) {
        items.push_back({v->kind, v->value});
        memory_free(v);
    }
    return items;
}

Items forwards(BytecodeStream *s)
{
    // The iterator lives on the stack here, so the stream fills it in and object_retire releases
    // what it holds.
    BytecodeIterator it{};
    s->iterator(s, &it);
    Items items = drain(&it, it.next);
    object_retire(&it);
    return items;
}

Items backwards(BytecodeStream *s)
{
    BytecodeIterator it{};
    s->reverse_iterator(s, &it);
    Items items = drain(&it, it.previous);
    object_retire(&it);
    return items;
}

// Counts the allocations and frees it serves; can be told to refuse after a number of them.
struct CountingAllocator : Allocator {
    int allocations;
    int frees;
    int refuse_after;  // -1: never refuse
};

// object_new sets up the Allocator base before its allocate and free hooks are replaced by
// counting ones.
CountingAllocator *counting_allocator(CountingAllocator *a, int refuse_after = -1)
{
    object_new<Allocator>(a);
    a->allocations = a->frees = 0;
    a->refuse_after = refuse_after;
    // Captureless lambdas convert to the plain function pointers the hooks take.
    a->allocate = [](Allocator *self, unsigned size) -> void * {
        auto me = static_cast<CountingAllocator *>(self);
        // Once refuse_after blocks have been served, every request returns null. A refused request
        // is not counted, so allocations must end equal to frees.
        if (me->refuse_after >= 0 && me->allocations >= me->refuse_after)
            return nullptr;
        ++me->allocations;
        return malloc(size);
    };
    a->free = [](Allocator *self, void *block) {
        ++static_cast<CountingAllocator *>(self)->frees;
        free(block);
    };
    return a;
}

class BytecodeStreamTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        // Given storage, BytecodeStream_new sets up that storage and returns its address; given
        // null, it allocates, as the memory test shows.
        ASSERT_EQ(BytecodeStream_new(&s), &s);
        ASSERT_EQ(BytecodeStream_new(&t), &t);
        P = atom_item("P"), Q = atom_item("Q"), R = atom_item("R");
    }
    void TearDown() override
    {
        object_retire(&s);
        object_retire(&t);
    }

    void append_atoms(BytecodeStream *stream, std::initializer_list<const char *> names)
    {
        for (const char *name : names)
            stream->append_atom(stream, atom(name));
    }

    BytecodeStream s{}, t{};
    Item P{}, Q{}, R{};
};

TEST_F(BytecodeStreamTest, IteratesForwardsAndBackwards)
{
    EXPECT_EQ(forwards(&s), Items{});
    EXPECT_EQ(backwards(&s), Items{});
    append_atoms(&s, {"P", "Q", "R"});
    EXPECT_EQ(forwards(&s), (Items{P, Q, R}));
    EXPECT_EQ(backwards(&s), (Items{R, Q, P}));
}

TEST_F(BytecodeStreamTest, IteratorStaysFinished)
{
    append_atoms(&s, {"P"});
    // With nullptr, iterator allocates the iterator itself, and object_retire still releases it.
    BytecodeIterator *it = s.iterator(&s, nullptr);  // allocated this time
    ASSERT_NE(it, nullptr);
    BytecodeValue *v = it->next(it);
    ASSERT_NE(v, nullptr);
    memory_free(v);
    // After the last value, next gives null, current is cleared and previous gives null too: the
    // iterator does not wrap round the ring.
    EXPECT_EQ(it->next(it), nullptr);
    EXPECT_EQ(it->current, nullptr);
    EXPECT_EQ(it->previous(it), nullptr);
    object_retire(it);
}

TEST_F(BytecodeStreamTest, PrependPutsTheNodeFirst)
{
    s.prepend_atom(&s, atom("X"));
    ASSERT_NE(s.tail, nullptr);
    EXPECT_EQ(bytecode_word_atom(s.tail->value), atom("X"));
    // A single node forms a ring with itself; tail is the last node, and tail->next is the first.
    EXPECT_EQ(s.tail->next, s.tail);
    EXPECT_EQ(s.tail->prev, s.tail);

    append_atoms(&t, {"A", "B"});
    t.prepend_atom(&t, atom("X"));
    EXPECT_EQ(forwards(&t), (Items{atom_item("X"), atom_item("A"), atom_item("B")}));
    EXPECT_EQ(backwards(&t), (Items{atom_item("B"), atom_item("A"), atom_item("X")}));
}

TEST_F(BytecodeStreamTest, PopTakesTheLastValue)
{
    // Popping an empty stream returns null instead of failing.
    EXPECT_EQ(s.pop(&s), nullptr);
    append_atoms(&s, {"A", "B"});
    // pop hands back a detached value the caller must free, and the node it came from is gone from
    // the stream.
    BytecodeValue *b = s.pop(&s);
    ASSERT_NE(b, nullptr);
    EXPECT_EQ(b->kind, bytecode_kinds().atom);
    EXPECT_EQ(bytecode_value_atom(b), atom("B"));
    memory_free(b);
    EXPECT_EQ(forwards(&s), Items{atom_item("A")});
    EXPECT_EQ(backwards(&s), Items{atom_item("A")});
    BytecodeValue *a = s.pop(&s);
    ASSERT_NE(a, nullptr);
    EXPECT_EQ(bytecode_value_atom(a), atom("A"));
    memory_free(a);
    EXPECT_EQ(s.tail, nullptr);
    EXPECT_EQ(s.count(&s), 0);
    EXPECT_EQ(s.pop(&s), nullptr);
}

TEST_F(BytecodeStreamTest, AppendValueMovesAValueAcross)
{
    append_atoms(&s, {"A"});
    append_atoms(&t, {"B", "C"});
    s.append_value(&s, t.pop(&t));  // the detached value is freed by append_value
    EXPECT_EQ(forwards(&s), (Items{atom_item("A"), atom_item("C")}));
    EXPECT_EQ(forwards(&t), Items{atom_item("B")});
}

TEST_F(BytecodeStreamTest, CountFollowsAppendsAndPops)
{
    EXPECT_EQ(s.count(&s), 0);
    append_atoms(&s, {"A", "B", "C"});
    EXPECT_EQ(s.count(&s), 3);
    memory_free(s.pop(&s));
    EXPECT_EQ(s.count(&s), 2);
}

TEST_F(BytecodeStreamTest, TypedWordsReadBack)
{
    // The extremes of int and a float that is negative zero, tiny, large or infinite check that
    // each type survives being stored in a word.
    const int integers[] = {0, -7, 1, INT_MAX, INT_MIN};
    const float floats[] = {2.5f, -0.0f, 1e-30f, -3.75e10f, INFINITY};
    for (int n : integers)
        s.append_integer(&s, n);
    for (float f : floats)
        s.append_float(&s, f);
    BytecodeIterator it{};
    s.iterator(&s, &it);
    for (int n : integers) {
        BytecodeValue *v = it.next(&it);
        ASSERT_NE(v, nullptr);
        EXPECT_EQ(v->kind, bytecode_kinds().integer);
        // The integer kind's atom is named "integer", and the float kind, called floating in
        // bytecode_kinds, is named "float".
        EXPECT_STREQ(atom_name(v->kind), "integer");
        EXPECT_EQ(bytecode_value_integer(v), n);
        memory_free(v);
    }
    for (float f : floats) {
        BytecodeValue *v = it.next(&it);
        ASSERT_NE(v, nullptr);
        EXPECT_STREQ(atom_name(v->kind), "float");
        const float got = bytecode_value_float(v);
        EXPECT_EQ(memcmp(&got, &f, sizeof f), 0) << f;  // bit for bit, sign of zero included
        memory_free(v);
    }
    EXPECT_EQ(it.next(&it), nullptr);
    object_retire(&it);

    // NaN never equals itself, so only its being NaN is checked.
    const float nan_in = std::nanf("");
    EXPECT_TRUE(std::isnan(bytecode_word_float(bytecode_word_of_float(nan_in))));
}

TEST_F(BytecodeStreamTest, PrependedTypedValuesComeFirst)
{
    // Each prepend goes in front, so the last one prepended comes first.
    s.prepend_integer(&s, 3);
    s.prepend_float(&s, 0.5f);
    s.prepend_atom(&s, atom("head"));
    const Items expected = {atom_item("head"),
                            {bytecode_kinds().floating, bytecode_word_of_float(0.5f)},
                            {bytecode_kinds().integer, bytecode_word_of_integer(3)}};
    EXPECT_EQ(forwards(&s), expected);
}

TEST_F(BytecodeStreamTest, CopyReplacesTheDestinationAndLeavesTheSource)
{
    append_atoms(&s, {"old", "stuff", "here"});
    append_atoms(&t, {"P"});
    t.append_integer(&t, -1);
    t.append_float(&t, 4.0f);
    const Items source = forwards(&t);
    // copy returns the destination, drops the old contents and leaves the source intact; copying
    // an empty stream empties the destination.
    EXPECT_EQ(s.copy(&s, &t), &s);
    EXPECT_EQ(forwards(&s), source);
    EXPECT_EQ(forwards(&t), source);
    EXPECT_EQ(backwards(&s), (Items(source.rbegin(), source.rend())));

    BytecodeStream empty{};
    BytecodeStream_new(&empty);
    EXPECT_EQ(s.copy(&s, &empty), &s);
    EXPECT_EQ(s.count(&s), 0);
    object_retire(&empty);
}

TEST_F(BytecodeStreamTest, CopyOntoItselfKeepsTheValues)
{
    append_atoms(&s, {"P", "Q", "R"});
    // Copying a stream onto itself must not clear the values it is about to copy.
    EXPECT_EQ(s.copy(&s, &s), &s);
    EXPECT_EQ(forwards(&s), (Items{P, Q, R}));
}

TEST_F(BytecodeStreamTest, NullNodesAreRefusedWithAWarning)
{
    struct Case {
        const char *function;
        BytecodeStream *(*call)(BytecodeStream *);
    };
    const Case cases[] = {
        {"bytecode_stream_append_node", [](BytecodeStream *x) { return x->append_node(x, nullptr); }},
        {"bytecode_stream_prepend_node", [](BytecodeStream *x) { return x->prepend_node(x, nullptr); }},
        {"bytecode_stream_append_node", [](BytecodeStream *x) { return x->append_value(x, nullptr); }},
    };
    append_atoms(&s, {"P"});
    for (const Case &c : cases) {
        LogCapture capture;
        // Each call returns the stream unchanged and logs a warning naming the function.
        EXPECT_EQ(c.call(&s), &s);
        EXPECT_TRUE(capture.contains("WARNING ")) << capture.text();
        EXPECT_TRUE(capture.contains(std::string("(") + c.function + ") tried to append null node.\n"))
            << capture.text();
        EXPECT_EQ(forwards(&s), Items{P});
    }
}

TEST_F(BytecodeStreamTest, ResetForgetsNodesWithoutRetiringThem)
{
    append_atoms(&s, {"P", "Q"});
    // tail->next is the first node, since the nodes form a ring that ends at tail.
    BytecodeNode *first = s.tail->next;
    BytecodeNode *second = s.tail;
    // reset returns 1 and empties the stream, but the nodes stay live, so they can be handed to
    // another stream.
    EXPECT_EQ(s.reset(&s), 1);
    EXPECT_EQ(s.count(&s), 0);
    // The nodes are still live and can be handed to another stream.
    EXPECT_EQ(first->magic, OBJECT_MAGIC_LIVE);
    // second is appended first, so t reads Q then P.
    t.append_node(&t, second);
    t.append_node(&t, first);
    EXPECT_EQ(forwards(&t), (Items{Q, P}));
}

// Call sites are found by the code addresses around these two calls.
__attribute__((noinline)) void call_destroy(BytecodeStream *s)
{
    // noinline keeps a real call here whose return address lies inside this function's code.
    s->destroy(s);
    asm volatile("");  // keeps the call from becoming a jump
}

__attribute__((noinline)) void call_destroy_from_outer(BytecodeStream *s)
{
    call_destroy(s);
    asm volatile("");
}

TEST_F(BytecodeStreamTest, DeprecatedDestroyNamesItsCallersAndEmptiesTheStream)
{
    append_atoms(&s, {"P", "Q"});
    LogCapture capture;
    call_destroy_from_outer(&s);
    EXPECT_EQ(s.tail, nullptr);
    std::smatch m;
    const std::string text = capture.text();
    ASSERT_TRUE(std::regex_match(text, m,
                                 std::regex("ERROR   src/scripting/bytecode_stream\\.cpp:[0-9]+: "
                                            "\\(bytecode_stream_destroy\\) DEPRECATED, don't call this "
                                            "method anymore\\. caller is: ([0-9a-f]+) - ([0-9a-f]+)\n")))
        << text;
    // Each of the two logged hex addresses must lie within 512 bytes after the start of the
    // function that made the call.
    const uintptr_t call_site = std::stoull(m[1], nullptr, 16);
    const uintptr_t callers_call_site = std::stoull(m[2], nullptr, 16);
    const uintptr_t inner = reinterpret_cast<uintptr_t>(&call_destroy);
    const uintptr_t outer = reinterpret_cast<uintptr_t>(&call_destroy_from_outer);
    EXPECT_GT(call_site, inner);
    EXPECT_LT(call_site, inner + 512);
    EXPECT_GT(callers_call_site, outer);
    EXPECT_LT(callers_call_site, outer + 512);
}

TEST(BytecodeStreamMemory, EveryNodeAndValueIsGivenBackOnce)
{
    bytecode_kinds();  // the dictionary is made for good, not counted here
    CountingAllocator counting{};
    counting_allocator(&counting);
    // Every allocation and free goes through counting until it is popped.
    push_allocator(&counting);
    BytecodeStream *s = BytecodeStream_new(nullptr);
    ASSERT_NE(s, nullptr);
    for (int i = 0; i < 10; ++i)
        s->append_integer(s, i);
    memory_free(s->pop(s));
    BytecodeIterator it{};
    s->iterator(s, &it);
    while (BytecodeValue *v = it.next(&it))
        memory_free(v);
    object_retire(&it);
    // Retiring the stream gives back the stream and the 9 nodes left after the pop.
    object_retire(s);
    EXPECT_EQ(pop_allocator(), &counting);
    // the stream, 10 nodes, 1 popped value, 9 iterated values
    EXPECT_EQ(counting.allocations, 21);
    EXPECT_EQ(counting.frees, 21);
}

class BytecodeStreamOutOfMemory : public BytecodeStreamTest {
protected:
    // Runs body with an allocator that refuses everything after `allowed` allocations.
    template <class Body>
    void starved(int allowed, Body body)
    {
        // The refusing allocator serves `allowed` blocks; body runs with it in place and must give
        // back every block it got.
        CountingAllocator refusing{};
        counting_allocator(&refusing, allowed);
        push_allocator(&refusing);
        body();
        EXPECT_EQ(pop_allocator(), &refusing);
        EXPECT_EQ(refusing.allocations, refusing.frees) << "a block was kept";
    }
};

TEST_F(BytecodeStreamOutOfMemory, PopAndIterationLeaveEverythingAsItWas)
{
    append_atoms(&s, {"P", "Q"});
    BytecodeIterator it{};
    s.iterator(&s, &it);
    // The iterator's position is saved to show a failed step does not move it.
    BytecodeNode *position = it.current;
    // With 0 allowed, every allocation is refused, so pop and both steps fail before anything is
    // detached.
    starved(0, [&] {
        LogCapture capture;
        EXPECT_EQ(s.pop(&s), nullptr);
        EXPECT_EQ(it.next(&it), nullptr);
        EXPECT_EQ(it.previous(&it), nullptr);
        EXPECT_TRUE(capture.contains("(memory_allocate) Not enough memory left!\n")) << capture.text();
    });
    EXPECT_EQ(it.current, position);
    object_retire(&it);
    EXPECT_EQ(forwards(&s), (Items{P, Q}));
}

TEST_F(BytecodeStreamOutOfMemory, AppendWithoutANodeChangesNothing)
{
    append_atoms(&s, {"P"});
    starved(0, [&] {
        LogCapture capture;
        // The failed node allocation reaches append_node as a null node, which is refused with a
        // warning, so the stream stays as it was.
        EXPECT_EQ(s.append_integer(&s, 1), &s);
        EXPECT_EQ(s.prepend_float(&s, 1.0f), &s);
        EXPECT_TRUE(capture.contains("Not enough memory left!")) << capture.text();
        EXPECT_TRUE(capture.contains("tried to append null node.")) << capture.text();
    });
    EXPECT_EQ(forwards(&s), Items{P});
}

TEST_F(BytecodeStreamOutOfMemory, CopyThatCannotFinishReportsFailure)
{
    append_atoms(&t, {"P", "Q", "R"});
    // Each copied value costs a detached value and a node: room for one and a half values.
    starved(3, [&] {
        LogCapture capture;
        EXPECT_EQ(s.copy(&s, &t), nullptr);
        // Retiring while the refusing allocator is still in place lets its count include the nodes
        // copied so far. The stream is made again so TearDown has a live stream to retire.
        object_retire(&s);  // hands the nodes made so far back while the allocator counts
        BytecodeStream_new(&s);
    });
    EXPECT_EQ(forwards(&t), (Items{P, Q, R}));
}

}  // namespace
