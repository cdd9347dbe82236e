// Rope strings: building and flattening, iterator walks and edits across chunk borders,
// splitting, and the separator tokenizer's rules.
#include "core/strings.h"

#include "support/log_capture.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <vector>

extern LogCategory MOBR_LIBRARY_STRINGS;

namespace {

// Owns a heap string built from chunk texts (each appended as its own chunk).
struct Rope {
    explicit Rope(const std::vector<const char *> &chunks = {}) : s(String_new(nullptr))
    {
        for (const char *text : chunks)
            s->append(s, text);
    }
    ~Rope() { object_retire(s); }
    Rope(const Rope &) = delete;
    Rope &operator=(const Rope &) = delete;
    String *s;
};

std::string text_of(String *s)
{
    char *c = s->to_cstring(s);
    std::string out = c;
    free(c);
    return out;
}

int chunk_count(const String *s)
{
    int n = 0;
    if (const StringChunk *last = s->last) {
        const StringChunk *c = last;
        do {
            ++n;
            EXPECT_EQ(c->next->prev, c) << "ring links disagree";
            c = c->next;
        } while (c != last);
    }
    return n;
}

// An iterator on s whose position is after the first `steps` characters.
StringIterator iterator_at(String *s, int steps)
{
    StringIterator it;
    EXPECT_EQ(s->iterator(s, &it), &it);
    for (int i = 0; i < steps; ++i)
        EXPECT_NE(it.next_character(&it), nullptr);
    return it;
}

// Reads what lies after the iterator's position, leaving the iterator at the end.
std::string rest_of(StringIterator &it)
{
    std::string out;
    while (const char *c = it.next_character(&it))
        out += *c;
    return out;
}

// Lowers the strings category to TRACE while a test needs its quiet messages.
class StringsLog : public ::testing::Test {
protected:
    void SetUp() override { log_setThreshold(&MOBR_LIBRARY_STRINGS, LOG_PRIORITY_TRACE); }
    void TearDown() override { log_setThreshold(&MOBR_LIBRARY_STRINGS, LOG_PRIORITY_WARNING); }
};

TEST(Strings, SetAppendPrependFlattenInOrder)
{
    Rope r;
    ASSERT_EQ(r.s->set(r.s, "hello"), 1);
    r.s->append(r.s, " world");
    EXPECT_EQ(r.s->length(r.s), 11);
    EXPECT_EQ(text_of(r.s), "hello world");
    r.s->prepend(r.s, ">");
    EXPECT_EQ(text_of(r.s), ">hello world");
    EXPECT_EQ(chunk_count(r.s), 3);

    // set replaces everything; a null text changes nothing.
    ASSERT_EQ(r.s->set(r.s, "abc"), 1);
    EXPECT_EQ(text_of(r.s), "abc");
    EXPECT_EQ(r.s->set(r.s, nullptr), 0);
    EXPECT_EQ(r.s->append(r.s, nullptr), 0);
    EXPECT_EQ(r.s->prepend(r.s, nullptr), 0);
    EXPECT_EQ(text_of(r.s), "abc");

    EXPECT_EQ(r.s->clear(r.s), 1);
    EXPECT_EQ(r.s->last, nullptr);
    EXPECT_EQ(r.s->length(r.s), 0);
    EXPECT_EQ(text_of(r.s), "");
    r.s->prepend(r.s, "x");  // prepend onto an empty string
    EXPECT_EQ(text_of(r.s), "x");
}

TEST(Strings, EditingSharesTheCallersText)
{
    char text[] = "abc";
    Rope r({text});
    text[1] = 'Z';
    EXPECT_EQ(text_of(r.s), "aZc");
}

TEST(Strings, CopyIsIndependentAndCanLiveInCallerMemory)
{
    Rope r({"ab", "cd"});
    String *copy = r.s->copy(r.s, nullptr);
    ASSERT_NE(copy, nullptr);
    StringIterator it = iterator_at(r.s, 1);
    it.truncate(&it);
    EXPECT_EQ(text_of(r.s), "a");
    EXPECT_EQ(text_of(copy), "abcd");
    object_retire(copy);

    // A live string given as memory drops its old chunks for the copy's.
    String local{};
    String_new(&local);
    local.set(&local, "old");
    ASSERT_EQ(r.s->copy(r.s, &local), &local);
    EXPECT_EQ(text_of(&local), "a");
    object_retire(&local);
    EXPECT_EQ(local.last, nullptr);
}

TEST(Strings, EmptyStringsHaveNoIteratorNorTokenizer)
{
    Rope none;
    Rope blank({""});
    for (String *s : {none.s, blank.s}) {
        StringIterator it;
        Tokenizer tok;
        EXPECT_EQ(s->iterator(s, &it), nullptr);
        EXPECT_EQ(s->iterator(s, nullptr), nullptr);
        EXPECT_EQ(s->tokenizer(s, ' ', &tok), nullptr);
        EXPECT_EQ(s->tokenizer(s, ' ', nullptr), nullptr);
    }
}

TEST_F(StringsLog, IteratorWalksBothWaysAcrossChunksAndSkipsEmptyOnes)
{
    Rope r({"ab", "", "cd"});
    StringIterator *it = r.s->iterator(r.s, nullptr);
    ASSERT_NE(it, nullptr);
    EXPECT_EQ(it->previous_character(it), nullptr);  // nothing before the start

    LogCapture capture;
    EXPECT_EQ(rest_of(*it), "abcd");
    EXPECT_TRUE(capture.contains("(iterator_next_character) node length was zero.\n")) << capture.text();
    EXPECT_EQ(it->next_character(it), nullptr);  // stays at the end

    std::string backwards;
    while (const char *c = it->previous_character(it))
        backwards += *c;
    EXPECT_EQ(backwards, "dcba");
    EXPECT_TRUE(capture.contains("(iterator_previous_character) node length was zero.\n")) << capture.text();

    // The returned addresses are inside the callers' texts.
    const char *first = it->next_character(it);
    ASSERT_NE(first, nullptr);
    EXPECT_EQ(first, r.s->last->next->text);
    free(it);
}

TEST_F(StringsLog, SplitCutsAtThePositionAndTracesMovedChunks)
{
    struct Case {
        std::vector<const char *> chunks;
        int position;
        const char *kept;
        const char *moved;
    };
    const Case cases[] = {
        {{"hello"}, 2, "he", "llo"},           // inside a chunk
        {{"hello"}, 0, "", "hello"},           // start of the string
        {{"hello"}, 5, "hello", ""},           // end of the string
        {{"ab", "cd", "ef"}, 2, "ab", "cdef"}, // end of a chunk
        {{"ab", "cd", "ef"}, 3, "abc", "def"},
        {{"ab", "cd", "ef"}, 6, "abcdef", ""},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.position);
        Rope r(c.chunks);
        StringIterator it = iterator_at(r.s, c.position);
        LogCapture capture;
        String *moved = it.split(&it, nullptr);
        ASSERT_NE(moved, nullptr);
        EXPECT_EQ(text_of(r.s), c.kept);
        EXPECT_EQ(text_of(moved), c.moved);
        chunk_count(r.s);
        chunk_count(moved);
        if (*c.moved) {
            EXPECT_TRUE(capture.contains("(iterator_split) appending: ")) << capture.text();
        }
        // The iterator stands at the end of what was kept.
        EXPECT_EQ(it.next_character(&it), nullptr);
        object_retire(moved);
    }
}

TEST(Strings, SplitAtAChunkStartAfterANormalisedStep)
{
    // Two chunks with the iterator on the second one's first character (index 0 there).
    Rope r({"ab", "cd"});
    StringIterator it = iterator_at(r.s, 3);
    it.previous_character(&it);  // back to (second chunk, 0)
    ASSERT_EQ(it.index, 0);
    ASSERT_EQ(it.chunk, r.s->last);
    String *moved = it.split(&it, nullptr);
    EXPECT_EQ(text_of(r.s), "ab");
    EXPECT_EQ(text_of(moved), "cd");
    // The iterator's chunk went away with the piece; it now walks what was kept.
    EXPECT_EQ(it.next_character(&it), nullptr);
    const char *before = it.previous_character(&it);
    ASSERT_NE(before, nullptr);
    EXPECT_EQ(*before, 'b');
    object_retire(moved);
}

TEST(Strings, SplitOfABrokenRingIsRefused)
{
    Rope r({"ab", "cd"});
    StringIterator it = iterator_at(r.s, 3);
    it.previous_character(&it);
    StringChunk *second = r.s->last;
    StringChunk *first = second->prev;
    second->prev = second;  // corrupt the back link
    LogCapture capture;
    EXPECT_EQ(it.split(&it, nullptr), nullptr);
    EXPECT_TRUE(capture.contains("(iterator_split) couldn't find previous node. data structure broken?\n"))
        << capture.text();
    second->prev = first;
    EXPECT_EQ(text_of(r.s), "abcd");
}

TEST(Strings, TruncateAndCopyFrom)
{
    Rope r({"hel", "lo"});
    StringIterator it = iterator_at(r.s, 2);
    String *tail = it.copy_from(&it, nullptr);
    EXPECT_EQ(text_of(tail), "llo");
    EXPECT_EQ(text_of(r.s), "hello");
    object_retire(tail);

    it.truncate(&it);
    EXPECT_EQ(text_of(r.s), "he");
    StringIterator start = iterator_at(r.s, 0);
    start.truncate(&start);
    EXPECT_EQ(r.s->last, nullptr);
    EXPECT_EQ(start.next_character(&start), nullptr);
}

TEST(Strings, DeleteRemovesCharactersAfterThePosition)
{
    struct Case {
        std::vector<const char *> chunks;
        int position;
        unsigned n;
        const char *result;
        const char *after;  // what the iterator reads next
        int chunks_left;
    };
    const Case cases[] = {
        {{"hello"}, 0, 2, "llo", "llo", 1},
        {{"hello"}, 1, 2, "hlo", "lo", 2},          // hole inside one chunk
        {{"hello"}, 2, 3, "he", "", 1},             // exactly to the end
        {{"hello"}, 2, 99, "he", "", 1},            // more than there is
        {{"hello"}, 0, 5, "", "", 0},               // everything
        {{"ab", "cd", "ef"}, 1, 4, "af", "f", 2},   // across a whole middle chunk
        {{"ab", "cd", "ef"}, 0, 3, "def", "def", 2},
        {{"ab", "cd", "ef"}, 2, 2, "abef", "ef", 2}, // at a chunk's end
        {{"ab", "cd", "ef"}, 2, 3, "abf", "f", 2},
        {{"ab", "cd", "ef"}, 4, 9, "abcd", "", 2},
        {{"ab", "", "cd"}, 1, 2, "ad", "d", 2},     // an empty chunk on the way goes too
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(std::to_string(c.position) + "+" + std::to_string(c.n) + " -> " + c.result);
        Rope r(c.chunks);
        StringIterator it = iterator_at(r.s, c.position);
        it.delete_(&it, c.n);
        EXPECT_EQ(text_of(r.s), c.result);
        EXPECT_EQ(chunk_count(r.s), c.chunks_left);
        EXPECT_EQ(rest_of(it), c.after);
    }
}

TEST(Strings, DeleteThenInsertReplacesCharacters)
{
    Rope r({"hello"});
    StringIterator it = iterator_at(r.s, 1);
    it.delete_(&it, 3);
    EXPECT_EQ(it.insert(&it, "ipp"), 1);
    EXPECT_EQ(text_of(r.s), "hippo");
}

TEST(Strings, DeleteOfNothingIsRefused)
{
    Rope r({"hello"});
    StringIterator it = iterator_at(r.s, 1);
    LogCapture capture;
    it.delete_(&it, 0);
    EXPECT_TRUE(capture.contains("(iterator_delete) tried to delete 0 char.\n")) << capture.text();
    EXPECT_EQ(text_of(r.s), "hello");

    // After the whole string is gone the iterator still works, on nothing.
    StringIterator all = iterator_at(r.s, 0);
    all.delete_(&all, 5);
    all.delete_(&all, 1);
    EXPECT_EQ(all.next_character(&all), nullptr);
    EXPECT_EQ(all.previous_character(&all), nullptr);
    EXPECT_EQ(r.s->last, nullptr);
}

TEST(Strings, InsertAtChunkStartsAndInsideChunks)
{
    struct Case {
        std::vector<const char *> chunks;
        int position;
        const char *result;
    };
    const Case cases[] = {
        {{"abc"}, 0, "XYabc"},
        {{"abc"}, 1, "aXYbc"},
        {{"ab", "cd"}, 3, "abcXYd"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.result);
        Rope r(c.chunks);
        StringIterator it = iterator_at(r.s, c.position);
        EXPECT_EQ(it.insert(&it, "XY"), 1);
        EXPECT_EQ(text_of(r.s), c.result);
        chunk_count(r.s);
        // The position stays before the character it was before.
        EXPECT_EQ(rest_of(it), std::string(c.result).substr(size_t(c.position) + 2));
    }

    // Before the second chunk's first character: the inserted text joins the middle.
    Rope r({"ab", "cd"});
    StringIterator it = iterator_at(r.s, 3);
    it.previous_character(&it);
    EXPECT_EQ(it.insert(&it, "-"), 1);
    EXPECT_EQ(text_of(r.s), "ab-cd");
}

TEST_F(StringsLog, InsertRefusesEmptyTextsAndChunkEnds)
{
    Rope r({"ab", "cd"});
    StringIterator it = iterator_at(r.s, 2);  // end of the first chunk
    LogCapture capture;
    EXPECT_EQ(it.insert(&it, nullptr), 0);
    EXPECT_EQ(it.insert(&it, ""), 0);
    EXPECT_TRUE(capture.contains("(iterator_insert) tried to insert null or empty string.\n")) << capture.text();
    EXPECT_EQ(it.insert(&it, "XY"), 0);
    EXPECT_TRUE(capture.contains("(iterator_insert) self->index == self->node->n\n")) << capture.text();
    EXPECT_EQ(text_of(r.s), "abcd");
}

std::vector<std::string> tokens_of(const std::vector<const char *> &chunks, char separator)
{
    Rope r(chunks);
    std::vector<std::string> out;
    Tokenizer *tok = r.s->tokenizer(r.s, separator, nullptr);
    if (!tok)
        return out;
    while (String *token = tok->next_token(tok)) {
        out.push_back(text_of(token));
        // An empty token has no chunk, so consumers can tell it by its missing iterator.
        if (out.back().empty()) {
            EXPECT_EQ(token->last, nullptr);
        }
        object_retire(token);
    }
    EXPECT_EQ(tok->next_token(tok), nullptr);  // finished stays finished
    free(tok);
    return out;
}

TEST(Strings, TokenizerRules)
{
    using Tokens = std::vector<std::string>;
    struct Case {
        std::vector<const char *> chunks;
        char separator;
        Tokens tokens;
    };
    const Case cases[] = {
        {{"a b"}, ' ', {"a", "b"}},
        {{"set-mode integer:1"}, ' ', {"set-mode", "integer:1"}},
        {{"/effect/0"}, '/', {"effect", "0"}},
        {{"word"}, ' ', {"word"}},
        {{" a"}, ' ', {"a"}},                      // one leading separator is skipped
        {{"a  b"}, ' ', {"a", "b"}},               // two are absorbed
        {{"a   b"}, ' ', {"a", "", "b"}},          // three or more give empty tokens
        {{"a     b"}, ' ', {"a", "", "", "b"}},
        {{"a "}, ' ', {"a", ""}},
        {{" "}, ' ', {""}},
        {{"  a   atom:b  "}, ' ', {"", "a", "", "atom:b", ""}},
        {{"se", "t-mo", "de int", "eger:1"}, ' ', {"set-mode", "integer:1"}},  // across chunks
        {{"a", " ", "b"}, ' ', {"a", "b"}},
        {{"a", "", " b"}, ' ', {"a", "b"}},
    };
    for (const Case &c : cases) {
        std::string whole;
        for (const char *t : c.chunks)
            whole += std::string("[") + t + "]";
        SCOPED_TRACE(whole);
        EXPECT_EQ(tokens_of(c.chunks, c.separator), c.tokens);
    }
}

TEST(Strings, TokensAreIndependentOfTheTokenizedString)
{
    Rope r({"one two"});
    Tokenizer tok;
    ASSERT_EQ(r.s->tokenizer(r.s, ' ', &tok), &tok);
    String *one = tok.next_token(&tok);
    String *two = tok.next_token(&tok);
    EXPECT_EQ(tok.next_token(&tok), nullptr);
    object_retire(one);
    EXPECT_EQ(text_of(r.s), "one two");
    EXPECT_EQ(text_of(two), "two");
    object_retire(two);
}

}  // namespace
