// Atom dictionary: interning, lookups that create nothing, integer atoms, the accessors
// for null atoms, the process-wide instance and use from several threads.
#include "scripting/dictionary.h"

#include "support/log_capture.h"

#include <gtest/gtest.h>

#include <cinttypes>
#include <regex>
#include <set>
#include <string>
#include <thread>
#include <vector>

// Tests the atom dictionary: new_atom interns a name, get_atom only looks one up, and integer_atom
// interns a number's decimal name. Most tests work on a fresh Dictionary from the fixture, with
// TRACE logging on. A LogCapture then checks which creation and lookup lines were written and how
// often. Other tests cover the null-tolerant accessors and the shared dictionary_instance,
// including calls from several threads at once.
LOG_DEFAULT_CATEGORY(MOBR_SCRIPTING_DICTIONARY);

namespace {

// Prints the pointer in lowercase hex without a "0x" prefix, to match the atom address inside
// "<...>" in a TRACE line.
std::string hex(const void *p)
{
    char text[32];
    snprintf(text, sizeof text, "%" PRIxPTR, uintptr_t(p));
    return text;
}

// The search restarts one character past each hit, so overlapping matches are counted too.
int count_of(const std::string &text, const std::string &needle)
{
    int n = 0;
    for (size_t at = text.find(needle); at != std::string::npos; at = text.find(needle, at + 1))
        ++n;
    return n;
}

// A fresh dictionary with the dictionary's TRACE lines switched on.
class DictionaryTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        log_setThreshold(&MOBR_SCRIPTING_DICTIONARY, LOG_PRIORITY_TRACE);
        // With nullptr, Dictionary_new allocates a new dictionary; given storage, it initialises
        // that storage and returns it.
        d = Dictionary_new(nullptr);
        ASSERT_NE(d, nullptr);
    }
    void TearDown() override
    {
        object_retire(d);  // retires its atoms too; the leak checker watches
        log_setThreshold(&MOBR_SCRIPTING_DICTIONARY, LOG_PRIORITY_WARNING);
    }

    Dictionary *d = nullptr;
};

// regex_match must match the whole capture, so construction writes exactly these four lines, in
// this order, and nothing else.
TEST_F(DictionaryTest, StartsWithTheFourKindAtomsAnnouncedInOrder)
{
    Dictionary local{};
    LogCapture capture;
    ASSERT_EQ(Dictionary_new(&local), &local);
    std::string expected;
    for (const char *name : {"atom", "atomheart", "integer", "float"}) {
        Atom *a = local.get_atom(&local, name);
        ASSERT_NE(a, nullptr) << name;
        EXPECT_STREQ(atom_name(a), name);
        expected += "TRACE   src/scripting/dictionary\\.cpp:[0-9]+: \\(dictionary_new_atom\\) new atom: '" +
                    std::string(name) + "' \\(<" + hex(a) + ">\\)\n";
    }
    EXPECT_TRUE(std::regex_match(capture.text(), std::regex(expected))) << capture.text();
    object_retire(&local);
}

TEST_F(DictionaryTest, AskingTwiceForANameGivesTheSameAtomOnce)
{
    LogCapture capture;
    Atom *first = d->new_atom(d, "foo");
    ASSERT_NE(first, nullptr);
    const std::string same = "foo";  // another pointer, same content
    // A different pointer with the same content finds the same atom, and only the first request
    // logs "new atom".
    EXPECT_EQ(d->new_atom(d, same.c_str()), first);
    EXPECT_EQ(d->get_atom(d, same.c_str()), first);
    EXPECT_EQ(count_of(capture.text(), "new atom: 'foo'"), 1) << capture.text();
    // An atom's heart is the atom itself.
    EXPECT_EQ(atom_heart(first), first);
}

TEST_F(DictionaryTest, NamesAreKeptByPointer)
{
    static const char name[] = "kept-name";
    Atom *a = d->new_atom(d, name);
    ASSERT_NE(a, nullptr);
    // The atom keeps the caller's pointer rather than a copy, so the name has to stay valid as
    // long as the atom does.
    EXPECT_EQ(a->name, name);
}

TEST_F(DictionaryTest, GetAtomCreatesNothing)
{
    LogCapture capture;
    // A failed lookup logs "unknown atom" and returns null without creating anything, so a second
    // lookup also returns null.
    EXPECT_EQ(d->get_atom(d, "nosuch"), nullptr);
    EXPECT_TRUE(capture.contains("(dictionary_get_atom) unknown atom: 'nosuch'\n")) << capture.text();
    EXPECT_EQ(d->get_atom(d, "nosuch"), nullptr);
    Atom *made = d->new_atom(d, "nosuch");
    ASSERT_NE(made, nullptr);
    EXPECT_EQ(d->get_atom(d, "nosuch"), made);
}

TEST_F(DictionaryTest, IntegerAtomsAreNamedInDecimal)
{
    struct Case { unsigned number; const char *name; };
    // The cases run up to the largest 32-bit unsigned value, which is written in decimal with no
    // sign.
    const Case cases[] = {{0u, "0"}, {7u, "7"}, {1000u, "1000"}, {4294967295u, "4294967295"}};
    for (const Case &c : cases) {
        LogCapture capture;
        Atom *a = d->integer_atom(d, c.number);
        ASSERT_NE(a, nullptr) << c.number;
        EXPECT_STREQ(atom_name(a), c.name);
        EXPECT_EQ(d->get_atom(d, c.name), a);
        EXPECT_EQ(d->integer_atom(d, c.number), a);
        // the first request looks the number up before making it
        const std::string text = capture.text();
        // The first request logs a failed lookup before the creation, so "unknown" must come
        // before "new atom" in the text.
        const size_t unknown = text.find("unknown atom: '" + std::string(c.name) + "'");
        const size_t made = text.find("new atom: '" + std::string(c.name) + "'");
        EXPECT_LT(unknown, made) << text;
        EXPECT_EQ(count_of(text, "new atom: '" + std::string(c.name) + "'"), 1) << text;
    }
}

TEST_F(DictionaryTest, IntegerAtomReusesANameMadeElsewhere)
{
    // integer_atom finds an atom that new_atom already made under the same decimal name.
    Atom *named = d->new_atom(d, "42");
    EXPECT_EQ(d->integer_atom(d, 42), named);
}

TEST_F(DictionaryTest, MissingNameIsRefusedWithAWarning)
{
    LogCapture capture;
    // Without a name, new_atom logs a warning and returns null, and get_atom returns null as well.
    EXPECT_EQ(d->new_atom(d, nullptr), nullptr);
    EXPECT_TRUE(capture.contains("(dictionary_new_atom) tried to make an atom without a name.\n")) << capture.text();
    EXPECT_EQ(d->get_atom(d, nullptr), nullptr);
}

TEST(Atom, AccessorsTolerateNull)
{
    // A null atom reads as "#undefined" and has a null heart.
    EXPECT_STREQ(atom_name(nullptr), "#undefined");
    EXPECT_EQ(atom_heart(nullptr), nullptr);
    Dictionary *d = dictionary_instance();
    Atom *a = d->get_atom(d, "integer");
    ASSERT_NE(a, nullptr);
    EXPECT_EQ(atom_heart(a), a);
    EXPECT_STREQ(atom_name(a), "integer");
}

TEST(DictionaryInstance, ConcurrentFirstCallsShareOneDictionary)
{
    // Eight threads make their first calls at the same time, and each must get the same instance
    // as a later call.
    std::vector<Dictionary *> seen(8, nullptr);
    std::vector<std::thread> threads;
    for (size_t i = 0; i < seen.size(); ++i)
        threads.emplace_back([&seen, i] { seen[i] = dictionary_instance(); });
    for (std::thread &t : threads)
        t.join();
    for (Dictionary *d : seen)
        EXPECT_EQ(d, dictionary_instance());
    Dictionary *d = dictionary_instance();
    for (const char *name : {"atom", "atomheart", "integer", "float"})
        EXPECT_NE(d->get_atom(d, name), nullptr) << name;
}

TEST_F(DictionaryTest, ThreadsMakingAndLookingUpAtomsAgree)
{
    // Each thread makes the same numbers and some names of its own, while looking up the
    // kind atoms; every name must end up with exactly one atom.
    log_setThreshold(&MOBR_SCRIPTING_DICTIONARY, LOG_PRIORITY_WARNING);
    const int thread_count = 4;
    const unsigned numbers = 500;
    // Static, like the constant numbers, so the thread lambda can use it without capturing it.
    static std::vector<std::string> own_names;
    own_names.clear();
    for (int t = 0; t < thread_count; ++t)
        for (unsigned i = 0; i < numbers; ++i)
            own_names.push_back("thread-" + std::to_string(t) + "-" + std::to_string(i));
    // Read before the threads start. A thread that later gets a different pointer pushes an extra
    // null, which breaks the size check.
    Atom *integer = d->get_atom(d, "integer");
    std::vector<std::vector<Atom *>> made(thread_count);
    std::vector<std::thread> threads;
    for (int t = 0; t < thread_count; ++t) {
        threads.emplace_back([this, t, integer, &made] {
            for (unsigned i = 0; i < numbers; ++i) {
                made[t].push_back(d->integer_atom(d, i));
                d->new_atom(d, own_names[t * numbers + i].c_str());
                if (d->get_atom(d, "integer") != integer)
                    made[t].push_back(nullptr);
            }
        });
    }
    for (std::thread &t : threads)
        t.join();
    for (int t = 0; t < thread_count; ++t) {
        // The size must be exactly numbers; any extra null from a mismatched lookup fails here.
        ASSERT_EQ(made[t].size(), numbers);
        for (unsigned i = 0; i < numbers; ++i) {
            ASSERT_NE(made[t][i], nullptr);
            // Every thread got the same atom for each number, named in decimal.
            ASSERT_EQ(made[t][i], made[0][i]) << i;
            ASSERT_EQ(std::string(atom_name(made[t][i])), std::to_string(i));
        }
    }
    for (const std::string &name : own_names)
        ASSERT_NE(d->get_atom(d, name.c_str()), nullptr) << name;
}

}  // namespace
