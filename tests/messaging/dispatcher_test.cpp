// Verb definitions and the dispatch: argument types prepared from signatures, the values
// handlers receive, missing and surplus arguments, bad signatures, redefinition, messages
// that no definition answers and shapes that the table of call shapes lacks. Built twice:
// with libffi, and with QX_NO_LIBFFI through the table of call shapes.
#include "messaging/dispatcher.h"

#include "messaging/receiver.h"
#include "scripting/compile.h"
#include "support/log_capture.h"

#include <gtest/gtest.h>

#include <string>

// Built a second time without libffi, where the cases carry names of their own.
#ifdef QX_NO_LIBFFI
#define DispatcherTest DispatcherTestWithoutLibffi
// Because the rename is textual, the fixture class below, every TEST_F that names it and the
// CallShapes TEST all land in suites named for the build without libffi.
#define CallShapes CallShapesWithoutLibffi
#endif

// Declared by the dispatcher's sources; the type-name case lowers its threshold to trace so
// per-argument lines are written, and TearDown puts it back to warning.
extern LogCategory MOBR_MESSAGING_LIBFFI_DEFINITIONS;

namespace {

// Each line names the operation that writes it.
#ifdef QX_NO_LIBFFI
const std::string defining = "(call_shape_definitions_set_callback) ";
// Prefix of the lines written while a message is dispatched, as opposed to while a verb is
// defined; the checks join it with the expected text.
const std::string dispatching = "(call_shape_dispatch) ";
#else
// The same expected prefixes under the libffi build, so each check below reads the same in both
// builds.
const std::string defining = "(libffi_definitions_set_callback) ";
const std::string dispatching = "(libffi_dispatch) ";
// The libffi type that carries each kind.
ffi_type *const ffi_type_of[] = {&ffi_type_pointer, &ffi_type_sint, &ffi_type_float, &ffi_type_double};
#endif

// The shapes these tests define verbs with beyond the framework's own.
const CallShape test_shapes[] = {
    call_shape<ARGUMENT_POINTER>(),
    call_shape<ARGUMENT_DOUBLE>(),
    call_shape<ARGUMENT_FLOAT, ARGUMENT_FLOAT>(),
    call_shape<ARGUMENT_INTEGER, ARGUMENT_POINTER>(),
    call_shape<ARGUMENT_POINTER, ARGUMENT_INTEGER, ARGUMENT_FLOAT, ARGUMENT_DOUBLE>(),
    call_shape<ARGUMENT_INTEGER, ARGUMENT_INTEGER, ARGUMENT_INTEGER, ARGUMENT_INTEGER, ARGUMENT_INTEGER,
               ARGUMENT_INTEGER, ARGUMENT_INTEGER, ARGUMENT_INTEGER, ARGUMENT_INTEGER, ARGUMENT_INTEGER>(),
};
// The count comes from the array, six shapes here. They cover signatures the cases define: "atom"
// and "string" as one pointer, "double", "float float", the pointer left from "integer float:2",
// "atom integer float double" and ten integers.
CallShapeList test_shape_list = {test_shapes, int(sizeof test_shapes / sizeof test_shapes[0]), nullptr};

// Cases compare the returned pointers with the ones handlers and descriptions hold, so asking
// twice for one name must give the same atom.
Atom *atom(const char *name)
{
    Dictionary *d = dictionary_instance();
    return d->new_atom(d, name);
}

// What the last handler call received.
struct Call {
    // Counts handler calls across a whole case, so a case can prove that a dropped message reached
    // no handler at all.
    int calls;
    void *target;
    MessageStamp *stamp;
    Atom *atom;
    int integer;
    float single;
    double wide;
    void *pointer;
    // Written only by on_ten, in parameter order, so a case can check that the first value arrived
    // first.
    int many[10];
};
// The handlers are plain functions that the dispatcher calls with no context of their own, so they
// report through this one global, which SetUp clears.
Call call;

// Target first, the signature's arguments next, the stamp last: the layout that gives
// totalArguments as the argument count plus two.
void on_integer(void *target, int value, MessageStamp *stamp)
{
    ++call.calls;
    call.target = target;
    call.integer = value;
    call.stamp = stamp;
}

// Parameter order matches the signature "atom integer float double", with the atom taken as an
// Atom pointer.
void on_mixed(void *target, Atom *a, int i, float f, double d, MessageStamp *stamp)
{
    ++call.calls;
    call.target = target;
    call.atom = a;
    call.integer = i;
    call.single = f;
    call.wide = d;
    call.stamp = stamp;
}

// Used for verbs whose signatures it does not match, such as "gain" and "odd": it only ever reads
// its first argument as a pointer.
void on_pointer(void *target, void *p, MessageStamp *stamp)
{
    ++call.calls;
    call.target = target;
    call.pointer = p;
    call.stamp = stamp;
}

// Handler for a verb defined with no signature, which is called with the target and the stamp
// alone.
void on_nothing(void *target, MessageStamp *stamp)
{
    ++call.calls;
    call.target = target;
    call.stamp = stamp;
}

// Copies its ten values in parameter order into call.many, so swapped values show up as a mismatch
// at that index.
void on_ten(void *target, int a, int b, int c, int d, int e, int f, int g, int h, int i, int j, MessageStamp *stamp)
{
    ++call.calls;
    call.target = target;
    const int values[10] = {a, b, c, d, e, f, g, h, i, j};
    for (int k = 0; k < 10; ++k)
        call.many[k] = values[k];
    call.stamp = stamp;
}

// Keeps only the sum, so 4 + 2 + 1 arrive as 7.0 whatever their order; only the call itself is
// being checked.
void on_three_doubles(void *target, double a, double b, double c, MessageStamp *stamp)
{
    ++call.calls;
    call.target = target;
    call.wide = a + b + c;
    call.stamp = stamp;
}

// Gives a handler's address in the void pointer form that set_callback takes, and that d->function
// is compared against.
template <class F>
void *function_of(F *f)
{
    return reinterpret_cast<void *>(f);
}

// Each case gets a new dispatcher and stamp, and both are retired again, so definitions never
// carry over from one case to the next.
class DispatcherTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        // Clears the handler record, so counts and values from an earlier case cannot satisfy this
        // one's checks.
        call = Call{};
        call_shapes_add(&test_shape_list);  // again for each case: a list is added once
        // The constructor returns the object it was given, so anything else stops the case before
        // any use of p.
        ASSERT_EQ(Dispatcher_new(&p), &p);
        ASSERT_EQ(MessageStamp_new(&stamp), &stamp);
        // Handlers receive this address as their target; the checks compare call.target against
        // &target.
        stamp.target = &target;
    }
    void TearDown() override
    {
        object_retire(&p);  // frees every description; the leak checker watches
        object_retire(&stamp);
        // Undoes the trace threshold set by the type-name case, so that later cases do not capture
        // trace lines.
        log_setThreshold(&MOBR_MESSAGING_LIBFFI_DEFINITIONS, LOG_PRIORITY_WARNING);
    }

    // Signature and message texts compile to streams the test keeps and retires.
    void define(const char *verb, const char *signature, void *function)
    {
        // A null signature yields a null stream, which defines a verb that takes no arguments, as
        // "ping" does.
        BytecodeStream *s = signature ? compile(signature, nullptr) : nullptr;
        // Calls through the table's own function pointer, so a case that swaps set_callback
        // changes how every later definition is made.
        p.definitions.set_callback(&p.definitions, atom(verb), s, function);
        // The signature stream is retired right after the definition, so later dispatches must not
        // depend on it.
        if (s)
            object_retire(s);
    }
    void dispatch(const char *text)
    {
        BytecodeStream *message = compile(text, nullptr);
        // On a failed compile the ASSERT returns from this helper only, and the calling case goes
        // on.
        ASSERT_NE(message, nullptr) << text;
        p.dispatch(&p, &stamp, message);
        object_retire(message);
    }
    // Yields null for a verb that was never defined, as the base table case also checks.
    VerbDescription *description(const char *verb) { return p.definitions.get(&p.definitions, atom(verb)); }

    Dispatcher p = {};
    MessageStamp stamp = {};
    int target = 0;
};

TEST_F(DispatcherTest, EachTypeNameGivesItsArgumentType)
{
    struct Case {
        const char *type;
        const char *traced;
        ArgumentKind expected;
    };
    const Case cases[] = {
        {"integer", "set-mode#1 ffi_type_sint", ARGUMENT_INTEGER},
        {"float", "set-mode#1 ffi_type_float", ARGUMENT_FLOAT},
        {"double", "set-mode#1 ffi_type_double", ARGUMENT_DOUBLE},
        {"atom", "set-mode#1 ffi_type_pointer", ARGUMENT_POINTER},
    };
    // Trace is needed for the "set-mode#1 ffi_type_..." line, which names the argument index and
    // its type in both builds.
    log_setThreshold(&MOBR_MESSAGING_LIBFFI_DEFINITIONS, LOG_PRIORITY_TRACE);
    for (const Case &c : cases) {
        LogCapture capture;
        // The same verb is redefined on each pass, so each pass checks a fresh description.
        define("set-mode", c.type, function_of(on_integer));
        EXPECT_TRUE(capture.contains(defining + c.traced + "\n")) << capture.text();
        VerbDescription *d = description("set-mode");
        ASSERT_NE(d, nullptr);
        EXPECT_EQ(d->verb, atom("set-mode"));
        EXPECT_EQ(d->argumentCount, 1);
        // One argument plus the target and the stamp gives three.
        EXPECT_EQ(d->totalArguments, 3u);
        EXPECT_TRUE(d->callable);
        ASSERT_NE(d->argumentKinds, nullptr);
        EXPECT_EQ(d->argumentKinds[0], c.expected) << c.type;
#ifdef QX_NO_LIBFFI
        // Without libffi, the prepared call is the table's trampoline for the one-argument shape.
        EXPECT_EQ(d->trampoline, call_shape_find(&c.expected, 1)->call) << c.type;
#else
        // Under libffi, slots 0 and 2 hold the target and stamp pointers, and slot 1 holds the
        // argument's type.
        ASSERT_EQ(d->cif.nargs, 3u) << c.type;
        EXPECT_EQ(d->cif.arg_types[0], &ffi_type_pointer);
        EXPECT_EQ(d->cif.arg_types[1], ffi_type_of[c.expected]) << c.type;
        EXPECT_EQ(d->cif.arg_types[2], &ffi_type_pointer);
        EXPECT_EQ(d->cif.rtype, &ffi_type_void);
#endif
    }
}

TEST_F(DispatcherTest, HandlerReceivesTargetArgumentsAndStamp)
{
    define("set-mode", "integer", function_of(on_integer));
    dispatch("integer:7 set-mode");
    EXPECT_EQ(call.calls, 1);
    EXPECT_EQ(call.target, &target);
    EXPECT_EQ(call.integer, 7);
    EXPECT_EQ(call.stamp, &stamp);

    // Read from the end: the value next to the verb is the first argument.
    define("mixed", "atom integer float double", function_of(on_mixed));
    // Taken from the verb outward: foo is the atom, -7 the integer, -1.5 the float, and 0.25 the
    // double.
    dispatch("float:0.25 float:-1.5 integer:-7 foo mixed");
    EXPECT_EQ(call.calls, 2);
    EXPECT_EQ(call.atom, atom("foo"));
    EXPECT_EQ(call.integer, -7);
    EXPECT_EQ(call.single, -1.5f);
    EXPECT_EQ(call.wide, 0.25);
    EXPECT_EQ(call.target, &target);
    EXPECT_EQ(call.stamp, &stamp);
}

TEST_F(DispatcherTest, MissingArgumentsAreZeroOfTheirTypeAndReported)
{
    define("set-mode", "integer", function_of(on_integer));
    // Set to a nonzero value first, so reading 0 afterwards shows that the dispatcher wrote a zero
    // and did not leave the old value.
    call.integer = 99;
    {
        LogCapture capture;
        dispatch("set-mode");
        EXPECT_TRUE(capture.contains(dispatching + "selector: 'set-mode', not enough arguments. (found 0 / 1) "
                                                   "Calling anyway.\n"))
            << capture.text();
    }
    EXPECT_EQ(call.calls, 1);
    EXPECT_EQ(call.integer, 0);
    EXPECT_EQ(call.stamp, &stamp);

    define("mixed", "atom integer float double", function_of(on_mixed));
    call.integer = 99;
    call.single = 9.0f;
    call.wide = 9.0;
    {
        LogCapture capture;
        // One value of four is found: foo fills the atom, and the integer, float and double come
        // in as zero.
        dispatch("foo mixed");
        EXPECT_TRUE(capture.contains("selector: 'mixed', not enough arguments. (found 1 / 4) Calling anyway."))
            << capture.text();
    }
    EXPECT_EQ(call.atom, atom("foo"));
    EXPECT_EQ(call.integer, 0);
    EXPECT_EQ(call.single, 0.0f);
    EXPECT_EQ(call.wide, 0.0);
    EXPECT_EQ(call.stamp, &stamp);
}

TEST_F(DispatcherTest, SurplusValuesBeyondTheSignatureAreIgnored)
{
    define("set-mode", "integer", function_of(on_integer));
    LogCapture capture;
    // 7 sits next to the verb, so it fills the one argument; 9 is surplus and is skipped without
    // any log line.
    dispatch("integer:9 integer:7 set-mode");
    EXPECT_EQ(call.integer, 7);
    EXPECT_EQ(capture.text(), "");
}

// A word of another kind than the verb takes would be read as a number of another type (an
// atom's address as a float): the message is dropped and named instead.
TEST_F(DispatcherTest, AnArgumentOfAnotherKindDropsTheMessage)
{
    // Every case in the table below is dropped, so on_pointer never runs despite its mismatched
    // parameters.
    define("gain", "float", function_of(on_pointer));
    define("mixed", "atom integer float double", function_of(on_mixed));
    struct Case {
        const char *message;
        const char *warning;
    };
    // For "integer:1 float:1 integer:2 foo mixed", reading back from the verb gives foo, then 2,
    // then 1.0, all of which fit; 1, as argument 4, then meets the double, which is named a float.
    const Case cases[] = {
        {"foo gain", "selector: 'gain', argument 1 is an atom, not a float: message dropped."},
        {"integer:1 gain", "selector: 'gain', argument 1 is an integer, not a float: message dropped."},
        {"integer:1 float:1 integer:2 foo mixed", "selector: 'mixed', argument 4 is an integer, not a float"},
        {"float:1 integer:2 integer:3 mixed", "selector: 'mixed', argument 1 is an integer, not an atom"},
        {"float:1 float:2 foo mixed", "selector: 'mixed', argument 2 is a float, not an integer"},
    };
    for (const Case &c : cases) {
        LogCapture capture;
        dispatch(c.message);
        EXPECT_TRUE(capture.contains(c.warning)) << c.message << "\n" << capture.text();
    }
    EXPECT_EQ(call.calls, 0);

    const VerbDescription *d = description("mixed");
    Dictionary *dictionary = dictionary_instance();
    // verb_argument_kind names kinds by dictionary atoms; the double argument is reported as
    // "float", and an index past the last argument yields null.
    EXPECT_EQ(verb_argument_kind(d, 0), dictionary->get_atom(dictionary, "atom"));
    EXPECT_EQ(verb_argument_kind(d, 1), dictionary->get_atom(dictionary, "integer"));
    EXPECT_EQ(verb_argument_kind(d, 2), dictionary->get_atom(dictionary, "float"));
    EXPECT_EQ(verb_argument_kind(d, 3), dictionary->get_atom(dictionary, "float"));
    EXPECT_EQ(verb_argument_kind(d, 4), nullptr);
}

TEST_F(DispatcherTest, ManyArgumentsArriveInOrder)
{
    define("ten", "integer integer integer integer integer integer integer integer integer integer",
           function_of(on_ten));
    // 1 is next to the verb, so it is the first argument; call.many[k] should hold k + 1.
    dispatch("integer:10 integer:9 integer:8 integer:7 integer:6 integer:5 integer:4 integer:3 integer:2 "
             "integer:1 ten");
    ASSERT_EQ(call.calls, 1);
    for (int k = 0; k < 10; ++k)
        EXPECT_EQ(call.many[k], k + 1) << k;
    EXPECT_EQ(call.stamp, &stamp);
}

TEST_F(DispatcherTest, VerbWithoutSignatureGetsTargetAndStampOnly)
{
    define("ping", nullptr, function_of(on_nothing));
    // Only the target and the stamp.
    EXPECT_EQ(description("ping")->totalArguments, 2u);
    dispatch("ping");
    EXPECT_EQ(call.calls, 1);
    EXPECT_EQ(call.target, &target);
    EXPECT_EQ(call.stamp, &stamp);
}

TEST_F(DispatcherTest, BadSignatureEntriesBecomePointersWithAnError)
{
    struct Case {
        const char *signature;
        const char *error;
        unsigned position;  // of the bad entry, among the call's arguments
    };
    // position counts from 1 among the signature's entries: "integer float:2" fails at its second
    // entry, which bytecode #1 names.
    const Case cases[] = {
        {"string", "Argument type: 'string' unknown for selector: 'odd'\n", 1},
        {"integer:3", "Argument bytecode #0 not an atom for selector: 'odd'\n", 1},
        {"integer float:2", "Argument bytecode #1 not an atom for selector: 'odd'\n", 2},
    };
    for (const Case &c : cases) {
        LogCapture capture;
        define("odd", c.signature, function_of(on_pointer));
        // The padded level tag shows that the line was logged as an error, not just that it was
        // written.
        EXPECT_TRUE(capture.contains("ERROR   ")) << capture.text();
        EXPECT_TRUE(capture.contains(defining + c.error)) << capture.text();
        VerbDescription *d = description("odd");
        ASSERT_NE(d, nullptr);
        EXPECT_TRUE(d->callable);
        // argumentKinds is indexed from the first signature entry, but cif.arg_types is one slot
        // further along because slot 0 is the target.
        EXPECT_EQ(d->argumentKinds[c.position - 1], ARGUMENT_POINTER) << c.signature;
#ifndef QX_NO_LIBFFI
        EXPECT_EQ(d->cif.arg_types[c.position], &ffi_type_pointer) << c.signature;
#endif
    }

    // Passed as a pointer, the argument is the whole word: here the atom itself.
    define("odd", "string", function_of(on_pointer));
    // The signature's unknown "string" became a pointer, so foo's atom pointer is delivered as it
    // stands.
    dispatch("foo odd");
    EXPECT_EQ(call.calls, 1);
    EXPECT_EQ(call.pointer, atom("foo"));
}

// Without libffi a verb can only be called through a trampoline of its handler's exact type:
// a shape that no table has is refused when the verb is defined, and libffi, which calls it
// anyway, says so at the definition, before a build without libffi meets it.
TEST_F(DispatcherTest, AShapeNoTableHasIsNamedAtItsDefinition)
{
    struct Case {
        const char *signature;
        const char *shape;
    };
    // Only the start of each shape name is checked, so the thirteen-integer case expects text that
    // stops after twelve.
    const Case cases[] = {
        {"double double double", "double double double"},
        {"atom atom", "atom atom"},
        // Past the most arguments a shape can have.
        {"integer integer integer integer integer integer integer integer integer integer integer integer integer",
         "integer integer integer integer integer integer integer integer integer integer integer integer"},
    };
    for (const Case &c : cases) {
        LogCapture capture;
        define("odd", c.signature, function_of(on_nothing));
        const std::string line = "Call shape '" + std::string(c.shape);
        // Exactly one such line per definition.
        EXPECT_EQ(capture.count(line), 1) << capture.text();
        EXPECT_TRUE(capture.contains("unknown for selector: 'odd'")) << capture.text();
#ifdef QX_NO_LIBFFI
        EXPECT_TRUE(capture.contains("ERROR   ")) << capture.text();
        EXPECT_TRUE(capture.contains(defining + line)) << capture.text();
        EXPECT_FALSE(description("odd")->callable) << c.signature;
#else
        EXPECT_TRUE(capture.contains("WARNING ")) << capture.text();
        EXPECT_TRUE(capture.contains("which a build without libffi cannot call")) << capture.text();
        EXPECT_TRUE(description("odd")->callable) << c.signature;
#endif
    }

    define("sum", "double double double", function_of(on_three_doubles));
    LogCapture capture;
    // The float words fill the double arguments, as 0.25 did for mixed's double earlier.
    dispatch("float:4 float:2 float:1 sum");
#ifdef QX_NO_LIBFFI
    EXPECT_EQ(call.calls, 0);
    EXPECT_TRUE(capture.contains(dispatching + "selector: 'sum' has no prepared call, message dropped.\n"))
        << capture.text();
#else
    EXPECT_EQ(call.calls, 1);
    EXPECT_EQ(call.wide, 7.0);
#endif
}

// The shapes of the framework's table are there for every program, and added lists after it.
TEST(CallShapes, TheTableFindsItsShapesAndAddedOnes)
{
    const ArgumentKind integer[] = {ARGUMENT_INTEGER};
    const ArgumentKind single[] = {ARGUMENT_FLOAT};
    const ArgumentKind pair[] = {ARGUMENT_DOUBLE, ARGUMENT_POINTER};
    // Present before any list is added, so the framework's table has it.
    ASSERT_NE(call_shape_find(integer, 1), nullptr);
    EXPECT_EQ(call_shape_find(integer, 1)->call, (call_trampoline<ARGUMENT_INTEGER>));
    ASSERT_NE(call_shape_find(single, 1), nullptr);
    EXPECT_EQ(call_shape_find(single, 1)->call, (call_trampoline<ARGUMENT_FLOAT>));
    // The zero-argument shape is in the table too; verbs without a signature are called through
    // it.
    ASSERT_NE(call_shape_find(nullptr, 0), nullptr);
    // Still missing even if fixture cases ran first, since test_shape_list has no double-then-atom
    // shape.
    EXPECT_EQ(call_shape_find(pair, 2), nullptr);
    // A negative count finds nothing.
    EXPECT_EQ(call_shape_find(pair, -1), nullptr);

    // Kept static, so the list and its shape outlive this case for any later lookup.
    static const CallShape more[] = {call_shape<ARGUMENT_DOUBLE, ARGUMENT_POINTER>()};
    static CallShapeList list = {more, 1, nullptr};
    call_shapes_add(&list);
    call_shapes_add(&list);  // once is enough; twice must not make the list a ring
    ASSERT_NE(call_shape_find(pair, 2), nullptr);
    EXPECT_EQ(call_shape_find(pair, 2)->call, (call_trampoline<ARGUMENT_DOUBLE, ARGUMENT_POINTER>));
    const ArgumentKind missing[] = {ARGUMENT_DOUBLE, ARGUMENT_DOUBLE, ARGUMENT_INTEGER};
    EXPECT_EQ(call_shape_find(missing, 3), nullptr);

    char text[16];
    // A pointer argument is named "atom".
    EXPECT_STREQ(call_shape_name(pair, 2, text, sizeof text), "double atom");
    // A buffer of 10 holds nine characters plus the terminator, so "double double" is cut to
    // "double do".
    EXPECT_STREQ(call_shape_name(missing, 3, text, 10), "double do");
    EXPECT_STREQ(call_shape_name(nullptr, 0, text, sizeof text), "");
}

TEST_F(DispatcherTest, RedefiningAVerbReplacesItsDescription)
{
    define("set-mode", "integer", function_of(on_integer));
    define("set-mode", "float float", function_of(on_pointer));
    // Redefining leaves a single description, not two.
    EXPECT_EQ(p.definitions.descriptions.count(&p.definitions.descriptions), 1);
    VerbDescription *d = description("set-mode");
    ASSERT_NE(d, nullptr);
    EXPECT_EQ(d->argumentCount, 2);
    // Two floats plus target and stamp give four.
    EXPECT_EQ(d->totalArguments, 4u);
    EXPECT_EQ(d->function, function_of(on_pointer));
    EXPECT_EQ(d->argumentKinds[0], ARGUMENT_FLOAT);
    EXPECT_EQ(d->argumentKinds[1], ARGUMENT_FLOAT);
#ifndef QX_NO_LIBFFI
    ASSERT_EQ(d->cif.nargs, 4u);
    EXPECT_EQ(d->cif.arg_types[1], &ffi_type_float);
    EXPECT_EQ(d->cif.arg_types[2], &ffi_type_float);
#endif
}

TEST_F(DispatcherTest, MessagesWithoutDescriptionAreDroppedWithTheirVerb)
{
    define("set-mode", "integer", function_of(on_integer));
    struct Case {
        const char *message;
        const char *warning;
    };
    // When the last word is not an atom, its value is shown in hex: 255 as ff, -1 as its 32-bit
    // form ffffffff, and float 1 as its IEEE-754 bits 3f800000.
    const Case cases[] = {
        {"integer:1 nope", "description not found for verb 'nope'\n"},
        {"integer:5", "description not found for bytecode '5'\n"},
        {"integer:255", "description not found for bytecode 'ff'\n"},
        {"integer:-1", "description not found for bytecode 'ffffffff'\n"},
        {"float:1", "description not found for bytecode '3f800000'\n"},
    };
    for (const Case &c : cases) {
        LogCapture capture;
        dispatch(c.message);
        EXPECT_TRUE(capture.contains(c.warning)) << c.message << "\n" << capture.text();
        EXPECT_TRUE(capture.contains(dispatching + "description not found for ")) << capture.text();
    }
    EXPECT_EQ(call.calls, 0);
}

TEST_F(DispatcherTest, EmptyOrNullMessageIsReported)
{
    define("set-mode", "integer", function_of(on_integer));
    BytecodeStream empty = {};
    // Built in place and empty, then retired below once both passes are done.
    BytecodeStream_new(&empty);
    // An empty stream and a null pointer give the same report.
    for (BytecodeStream *message : {&empty, static_cast<BytecodeStream *>(nullptr)}) {
        LogCapture capture;
        p.dispatch(&p, &stamp, message);
        EXPECT_TRUE(capture.contains(dispatching + "message === null\n")) << capture.text();
    }
    object_retire(&empty);
    EXPECT_EQ(call.calls, 0);
}

TEST_F(DispatcherTest, NullStampGivesNullTargetAndStamp)
{
    define("set-mode", "integer", function_of(on_integer));
    BytecodeStream *message = compile("integer:3 set-mode", nullptr);
    // Pre-filled with non-null values, so the nulls seen afterwards can only come from this
    // dispatch.
    call.target = &call;
    call.stamp = &stamp;
    p.dispatch(&p, nullptr, message);
    object_retire(message);
    EXPECT_EQ(call.calls, 1);
    EXPECT_EQ(call.target, nullptr);
    EXPECT_EQ(call.integer, 3);
    EXPECT_EQ(call.stamp, nullptr);
}

TEST_F(DispatcherTest, BaseTableRecordsVerbsButPreparesNoCall)
{
    VerbDefinitions base = {};
    // A plain definitions table, not the dispatcher's: it records verbs but prepares no call for
    // them.
    ASSERT_EQ(VerbDefinitions_new(&base), &base);
    BytecodeStream *signature = compile("integer float", nullptr);
    base.set_callback(&base, atom("set-mode"), signature, function_of(on_integer));
    VerbDescription *d = base.get(&base, atom("set-mode"));
    ASSERT_NE(d, nullptr);
    EXPECT_EQ(d->verb, atom("set-mode"));
    EXPECT_EQ(d->argumentCount, 2);
    EXPECT_EQ(d->function, function_of(on_integer));
    EXPECT_FALSE(d->callable);
    EXPECT_EQ(base.get(&base, atom("unknown")), nullptr);
    object_retire(&base);

    // A dispatcher never calls through a description without a prepared call.
    p.definitions.set_callback = verb_definitions_set_callback;
    p.definitions.set_callback(&p.definitions, atom("set-mode"), signature, function_of(on_integer));
    // Retired only after both tables have used it.
    object_retire(signature);
    LogCapture capture;
    dispatch("integer:1 set-mode");
    EXPECT_EQ(call.calls, 0);
    EXPECT_TRUE(capture.contains(dispatching + "selector: 'set-mode' has no prepared call, message dropped.\n"))
        << capture.text();
}

}  // namespace
