// Definition compiler: token rules, kinds, and the slash-addressed form.
#include "scripting/compile.h"

#include "support/log_capture.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

// Tests compile, which turns a line of text into a BytecodeStream, and compile_osc_string, which
// does the same for slash-addressed text held in a String. Each test compiles text, renders the
// stream with values_of and compares the result with the strings expected. In plain text, words
// keep their order and a "kind:value" prefix chooses the kind. An unknown prefix drops its token
// and logs it, empty text gives null, and a stream passed in is appended to. In the address form,
// the values read from the last token back, and each address segment is followed by "route".
LOG_DEFAULT_CATEGORY(MOBR_SCRIPTING_COMPILE);

namespace {

// Interns name in the process-wide dictionary, where new_atom returns the existing atom for a name
// it already holds.
Atom *atom(const char *name)
{
    Dictionary *d = dictionary_instance();
    return d->new_atom(d, name);
}

// A readable rendering of a stream, first value first: "a", "i:3", "f:1.5", "k<kind>:word".
std::vector<std::string> values_of(BytecodeStream *s)
{
    std::vector<std::string> out;
    BytecodeIterator it = {};
    s->iterator(s, &it);
    // Kind atoms are interned, so each value's kind is identified by comparing pointers.
    const BytecodeKinds &kinds = bytecode_kinds();
    while (BytecodeValue *v = it.next(&it)) {
        if (v->kind == kinds.atom)
            out.push_back(atom_name(bytecode_value_atom(v)));
        else if (v->kind == kinds.integer)
            out.push_back("i:" + std::to_string(bytecode_value_integer(v)));
        else if (v->kind == kinds.floating)
            out.push_back("f:" + std::to_string(bytecode_value_float(v)));
        else
            out.push_back(std::string("k") + atom_name(v->kind));
        // Each value the iterator yields is freed here once it has been rendered.
        memory_free(v);
    }
    return out;
}

using Values = std::vector<std::string>;

TEST(Compile, TokensAndKinds)
{
    struct Case {
        const char *text;
        Values expected;
    };
    // A word without a colon stays an atom, even "integer". Only the first colon splits, so
    // "atom:a:b" names "a:b". A number that doesn't parse, such as "abc", reads as 0. A token with
    // an unknown prefix like "volume:" vanishes and the word after it is kept.
    const Case cases[] = {
        {"integer", {"integer"}},
        {"  a   atom:b  ", {"a", "b"}},
        {"integer:3 integer:-2 x", {"i:3", "i:-2", "x"}},
        {"float:1.5", {"f:" + std::to_string(1.5f)}},
        {"integer:abc", {"i:0"}},
        {"atom:a:b", {"a:b"}},
        {"integer:1 set-mode", {"i:1", "set-mode"}},
        {"a    b", {"a", "b"}},
        {"volume:5 x", {"x"}},
        // An empty number reads as 0, as any other non-number does; an atom needs a name.
        {"integer: y", {"i:0", "y"}},
        {"float: y", {"f:" + std::to_string(0.0f), "y"}},
        {"atom: y", {"y"}},
    };
    for (const Case &c : cases) {
        // With nullptr for the output stream, compile makes a new stream, which each case retires.
        BytecodeStream *s = compile(c.text, nullptr);
        ASSERT_NE(s, nullptr) << c.text;
        EXPECT_EQ(values_of(s), c.expected) << "'" << c.text << "'";
        object_retire(s);
    }
}

TEST(Compile, FloatWordReadsBack)
{
    // The single value is the tail, and its raw word reads back as exactly 1.5.
    BytecodeStream *s = compile("float:1.5", nullptr);
    ASSERT_EQ(s->count(s), 1);
    EXPECT_EQ(s->tail->kind, bytecode_kinds().floating);
    EXPECT_EQ(bytecode_word_float(s->tail->value), 1.5f);
    object_retire(s);
}

TEST(Compile, UnknownAdverbIsDroppedButNamed)
{
    // Raised to DEBUG so the drop message reaches the capture; the last line puts it back to
    // WARNING.
    log_setThreshold(&MOBR_SCRIPTING_COMPILE, LOG_PRIORITY_DEBUG);
    LogCapture capture;
    BytecodeStream *s = compile("volume:5", nullptr);
    ASSERT_NE(s, nullptr);
    EXPECT_EQ(s->count(s), 0);
    EXPECT_TRUE(capture.contains("undefined adverb for '5'")) << capture.text();
    Dictionary *d = dictionary_instance();
    // Dropping the token still interns its prefix name.
    EXPECT_NE(d->get_atom(d, "volume"), nullptr);
    object_retire(s);

    // With no value the token is dropped all the same, and says so.
    s = compile("volume: x", nullptr);
    ASSERT_NE(s, nullptr);
    EXPECT_EQ(values_of(s), Values{"x"});
    // An empty value appears in the message as ''.
    EXPECT_TRUE(capture.contains("(parse_definition) undefined adverb for ''\n")) << capture.text();
    object_retire(s);
    log_setThreshold(&MOBR_SCRIPTING_COMPILE, LOG_PRIORITY_WARNING);
}

TEST(Compile, EmptyTextGivesNullAndOutIsAppendedTo)
{
    // Empty text yields null, not an empty stream.
    EXPECT_EQ(compile("", nullptr), nullptr);
    BytecodeStream out = {};
    // The stack stream is initialised in place; compile returns that same stream and appends
    // "second" after "first".
    BytecodeStream_new(&out);
    out.append_atom(&out, atom("first"));
    EXPECT_EQ(compile("second", &out), &out);
    EXPECT_EQ(values_of(&out), (Values{"first", "second"}));
    object_retire(&out);
}

TEST(Compile, AddressFormReadsRouteByRouteFromTheEnd)
{
    struct Case {
        const char *text;
        Values expected;  // first value first
    };
    const Case cases[] = {
        {"/effect/0 set-mode integer:1", {"i:1", "set-mode", "0", "route", "effect", "route"}},
        {"/effect/* set-mode integer:0", {"i:0", "set-mode", "*", "route", "effect", "route"}},
        {"/demo", {"demo", "route"}},
    };
    for (const Case &c : cases) {
        String text = {};
        String_new(&text);
        text.set(&text, c.text);
        BytecodeStream *s = compile_osc_string(&text, nullptr);
        ASSERT_NE(s, nullptr) << c.text;
        EXPECT_EQ(values_of(s), c.expected) << "'" << c.text << "'";
        object_retire(s);
        object_retire(&text);
    }
}

}  // namespace
