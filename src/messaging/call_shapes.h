// Call shapes: one trampoline per sequence of argument kinds, which calls a verb's handler
// through a function pointer of exactly its type, and the table that finds it for a verb.
#pragma once

#include <cstddef>
#include <utility>

struct MessageStamp;

// What a signature entry makes of its argument: "atom" a pointer, "integer" a signed 32-bit
// int, "float" and "double" their own type. A bad entry is passed as a pointer.
enum ArgumentKind : unsigned char { ARGUMENT_POINTER, ARGUMENT_INTEGER, ARGUMENT_FLOAT, ARGUMENT_DOUBLE };

// One argument of a call in the C type of its kind; a call's cells are the target, the
// arguments and the stamp, in that order.
union ArgumentCell {
    void *pointer;
    int integer;
    float single;
    double wide;
};

// Calls function, a handler void handler(void *target, T1 a1, ..., Tn an, MessageStamp *stamp),
// with the n + 2 cells.
using CallTrampoline = void (*)(void *function, const ArgumentCell *cells);

// The most arguments a shape can have.
enum { CALL_SHAPE_MOST_ARGUMENTS = 12 };

struct CallShape {
    int count;
    ArgumentKind kinds[CALL_SHAPE_MOST_ARGUMENTS];
    CallTrampoline call;
};

template <ArgumentKind Kind>
struct ArgumentOfKind;
template <>
struct ArgumentOfKind<ARGUMENT_POINTER> {
    static void *of(const ArgumentCell &cell) { return cell.pointer; }
};
template <>
struct ArgumentOfKind<ARGUMENT_INTEGER> {
    static int of(const ArgumentCell &cell) { return cell.integer; }
};
template <>
struct ArgumentOfKind<ARGUMENT_FLOAT> {
    static float of(const ArgumentCell &cell) { return cell.single; }
};
template <>
struct ArgumentOfKind<ARGUMENT_DOUBLE> {
    static double of(const ArgumentCell &cell) { return cell.wide; }
};

// Handlers declare their atoms as Atom * and their targets as their own records: every
// pointer is one machine type, so a void * in the trampoline's type calls them alike.
template <ArgumentKind... Kinds, size_t... I>
void call_shaped(void *function, const ArgumentCell *cells, std::index_sequence<I...>)
{
    using Handler = void (*)(void *, decltype(ArgumentOfKind<Kinds>::of(cells[0]))..., MessageStamp *);
    reinterpret_cast<Handler>(function)(cells[0].pointer, ArgumentOfKind<Kinds>::of(cells[I + 1])...,
                                        static_cast<MessageStamp *>(cells[sizeof...(Kinds) + 1].pointer));
}

template <ArgumentKind... Kinds>
void call_trampoline(void *function, const ArgumentCell *cells)
{
    call_shaped<Kinds...>(function, cells, std::make_index_sequence<sizeof...(Kinds)>{});
}

// The table's entry for handlers taking Kinds: call_shape<ARGUMENT_INTEGER, ARGUMENT_FLOAT>().
template <ArgumentKind... Kinds>
constexpr CallShape call_shape()
{
    static_assert(sizeof...(Kinds) <= CALL_SHAPE_MOST_ARGUMENTS, "too many arguments for a call shape");
    return CallShape{int(sizeof...(Kinds)), {Kinds...}, call_trampoline<Kinds...>};
}

// Shapes a program adds to the framework's own, for verbs of its own. The list and its
// shapes stay the caller's and must outlive every definition made after the call; add them
// on the main thread before the verbs are defined.
struct CallShapeList {
    const CallShape *shapes;
    int count;
    CallShapeList *next;
};
void call_shapes_add(CallShapeList *list);

// The shape of these kinds from the framework's table or an added list; null when none has it.
const CallShape *call_shape_find(const ArgumentKind *kinds, int count);

// The shape's kinds as a signature names them ("integer float"; "" for no arguments), in
// text of size bytes; returns text.
char *call_shape_name(const ArgumentKind *kinds, int count, char *text, size_t size);
