// Rope strings: chunk ring editing, character iterators and the separator tokenizer.
// Editing only rearranges windows onto the callers' texts; to_cstring is the one copy.
#include "core/strings.h"

#include "core/log.h"

#include <cstdlib>
#include <cstring>

LOG_DEFINE_CATEGORY(MOBR_LIBRARY_STRINGS);
LOG_DEFAULT_CATEGORY(MOBR_LIBRARY_STRINGS);

// ---------------------------------------------------------------------------------------
// Chunk ring

static StringChunk *chunk_new(const char *text, int offset, int length)
{
    // A chunk windows length characters from offset in text without copying them, so the text must
    // outlive every chunk over it. A new chunk is a ring of one, ready to be linked.
    StringChunk *chunk = static_cast<StringChunk *>(memory_allocate(sizeof(StringChunk)));
    if (!chunk)
        return nullptr;
    chunk->text = text;
    chunk->offset = offset;
    chunk->length = length;
    chunk->next = chunk;
    chunk->prev = chunk;
    return chunk;
}

// Links a lone chunk into a ring right after `at`; the caller decides whether `last` moves.
static void chunk_link_after(StringChunk *at, StringChunk *chunk)
{
    // The new chunk's own links are set before its neighbours are changed to point at it.
    chunk->prev = at;
    chunk->next = at->next;
    at->next->prev = chunk;
    at->next = chunk;
}

// On an empty string the chunk's ring of one becomes the string; otherwise it goes after the
// current last chunk. In both cases it becomes the new last.
static void string_push_back(String *s, StringChunk *chunk)
{
    if (s->last)
        chunk_link_after(s->last, chunk);
    s->last = chunk;
}

static void string_unlink_and_free(String *s, StringChunk *chunk)
{
    // A chunk alone in its ring leaves the string empty; removing the last chunk makes its
    // predecessor the last.
    if (chunk->next == chunk) {
        s->last = nullptr;
    } else {
        chunk->prev->next = chunk->next;
        chunk->next->prev = chunk->prev;
        if (s->last == chunk)
            s->last = chunk->prev;
    }
    memory_free(chunk);
}

static StringChunk *string_first(const String *s)
{
    // The ring is held only through last, so the first chunk is last->next.
    return s->last ? s->last->next : nullptr;
}

// Steps a position forward over one character and returns its address; null at the end,
// leaving the position alone. Empty chunks are stepped over (and reported when asked).
static const char *position_step_forward(const String *s, StringChunk **chunk, int *index,
                                         const char *report_as)
{
    // index counts the characters of the chunk already passed. The character at index is returned
    // and index becomes index + 1. Example: from ("ab", 2) over chunks "ab", "" and "c", the step
    // skips the empty chunk, returns 'c' and stops at ("c", 1). At (last, last->length) it returns
    // null.
    StringChunk *c = *chunk;
    if (!c || !s->last)
        return nullptr;
    int i = *index;
    while (i >= c->length) {
        if (c == s->last)
            return nullptr;
        c = c->next;
        i = 0;
        // report_as is the caller's name for the debug log; the tokenizer passes null and logs
        // nothing.
        if (c->length == 0 && report_as)
            LOG_AT(log_default_category, LOG_PRIORITY_DEBUG, report_as, "node length was zero.");
    }
    *chunk = c;
    *index = i + 1;
    return c->text + c->offset + i;
}

// ---------------------------------------------------------------------------------------
// String slots

static int string_clear(String *s)
{
    // Frees the chunks from the first through the last; the texts they window are not freed.
    if (StringChunk *last = s->last) {
        StringChunk *chunk = last->next;
        for (;;) {
            StringChunk *next = chunk->next;
            memory_free(chunk);
            if (chunk == last)
                break;
            chunk = next;
        }
    }
    s->last = nullptr;
    return 1;
}

static int string_release(void *object)
{
    return string_clear(static_cast<String *>(object));
}

static int string_set(String *s, const char *text)
{
    if (!text)
        return 0;
    // The chunk is made before the old content is cleared, so a failed allocation leaves the
    // string as it was.
    StringChunk *chunk = chunk_new(text, 0, int(strlen(text)));
    if (!chunk)
        return 0;
    string_clear(s);
    string_push_back(s, chunk);
    return 1;
}

static int string_append(String *s, const char *text)
{
    if (!text)
        return 0;
    StringChunk *chunk = chunk_new(text, 0, int(strlen(text)));
    if (!chunk)
        return 0;
    string_push_back(s, chunk);
    return 1;
}

static int string_prepend(String *s, const char *text)
{
    if (!text)
        return 0;
    // Linking after last without moving last puts the new chunk between last and first, which
    // makes it the new first chunk.
    StringChunk *chunk = chunk_new(text, 0, int(strlen(text)));
    if (!chunk)
        return 0;
    if (s->last)
        chunk_link_after(s->last, chunk);  // after the last is before the first
    else
        s->last = chunk;
    return 1;
}

// Walks the whole ring and sums the window lengths, so the cost grows with the number of chunks.
static int string_length(String *s)
{
    int length = 0;
    if (StringChunk *last = s->last) {
        StringChunk *chunk = last;
        do {
            chunk = chunk->next;
            length += chunk->length;
        } while (chunk != last);
    }
    return length;
}

// Copies every window, in ring order, into one malloc'd buffer that the caller owns and frees. An
// empty string gives a buffer that holds only the terminator.
static char *string_to_cstring(String *s)
{
    const int length = string_length(s);
    char *text = static_cast<char *>(malloc(size_t(length) + 1));
    if (!text) {
        LOG_WARNING("Not enough memory left!");
        return nullptr;
    }
    char *out = text;
    if (StringChunk *last = s->last) {
        StringChunk *chunk = last;
        do {
            chunk = chunk->next;
            memcpy(out, chunk->text + chunk->offset, size_t(chunk->length));
            out += chunk->length;
        } while (chunk != last);
    }
    *out = '\0';
    return text;
}

// A string ready to receive pieces: a live string given as memory drops its old chunks.
static String *string_fresh(String *memory)
{
    String *s = String_new(memory);
    if (s)
        string_clear(s);
    return s;
}

// Undoes string_fresh after a failure: an allocated piece is retired, caller memory is
// left as a valid empty string.
static void string_discard(String *piece, String *memory)
{
    if (memory)
        string_clear(piece);
    else
        object_retire(piece);
}

// A new string with its own chunks over the characters from (chunk, index) to the end.
static String *string_copy_range(String *s, StringChunk *from, int index, String *memory)
{
    String *out = string_fresh(memory);
    if (!out)
        return nullptr;
    // An empty source or a null start gives an empty string, not null.
    if (!from || !s->last)
        return out;
    for (StringChunk *chunk = from;; chunk = chunk->next) {
        // Only the starting chunk skips index characters. Windows that would be empty are not
        // made, and the new chunks window the same texts.
        const int skip = chunk == from ? index : 0;
        if (chunk->length > skip) {
            StringChunk *piece = chunk_new(chunk->text, chunk->offset + skip, chunk->length - skip);
            if (!piece) {
                // A partial copy is undone, so the caller gets null and no half-built string.
                string_discard(out, memory);
                return nullptr;
            }
            string_push_back(out, piece);
        }
        if (chunk == s->last)
            break;
    }
    return out;
}

static String *string_copy(String *s, String *memory)
{
    return string_copy_range(s, string_first(s), 0, memory);
}

static void iterator_init(StringIterator *it, String *s)
{
    it->next_character = iterator_next_character;
    it->previous_character = iterator_previous_character;
    it->delete_ = iterator_delete;
    it->split = iterator_split;
    it->truncate = iterator_truncate;
    it->insert = iterator_insert;
    it->copy_from = iterator_copy_from;
    it->string = s;
    // The position starts before the first character: the first chunk, at index 0.
    it->chunk = string_first(s);
    it->index = 0;
}

static StringIterator *string_iterator(String *s, StringIterator *memory)
{
    // An empty string gets no iterator (null is returned), so nothing can be inserted into an
    // empty string through an iterator.
    if (string_length(s) == 0)
        return nullptr;
    // When memory is null the iterator comes from malloc rather than object_new.
    StringIterator *it = memory ? memory : static_cast<StringIterator *>(malloc(sizeof(StringIterator)));
    if (!it) {
        LOG_WARNING("Not enough memory left!");
        return nullptr;
    }
    iterator_init(it, s);
    return it;
}

static Tokenizer *string_tokenizer(String *s, char separator, Tokenizer *memory)
{
    // As with iterators, an empty string gives null, and the tokenizer comes from malloc when
    // memory is null.
    if (string_length(s) == 0)
        return nullptr;
    Tokenizer *tok = memory ? memory : static_cast<Tokenizer *>(malloc(sizeof(Tokenizer)));
    if (!tok) {
        LOG_WARNING("Not enough memory left!");
        return nullptr;
    }
    tok->next_token = tokenizer_next_token;
    tok->string = s;
    tok->chunk = string_first(s);
    tok->index = 0;
    tok->separator = separator;
    return tok;
}

String *String_new(String *memory)
{
    String *s = object_new(memory);
    if (!s)
        return nullptr;
    // Releasing a string frees its chunks through string_clear.
    s->release = string_release;
    s->set = string_set;
    s->clear = string_clear;
    s->copy = string_copy;
    s->iterator = string_iterator;
    s->length = string_length;
    s->to_cstring = string_to_cstring;
    s->tokenizer = string_tokenizer;
    s->append = string_append;
    s->prepend = string_prepend;
    return s;
}

// ---------------------------------------------------------------------------------------
// Iterator operations

const char *iterator_next_character(StringIterator *it)
{
    return position_step_forward(it->string, &it->chunk, &it->index, __func__);
}

// Moves back over one character and returns it; at index 0 of the first chunk it returns null and
// leaves the position as it was. Example: at ("c", 0) after "ab" it returns 'b' and stands at
// ("ab", 1), so a following next_character returns 'b' again.
const char *iterator_previous_character(StringIterator *it)
{
    const String *s = it->string;
    StringChunk *chunk = it->chunk;
    if (!chunk || !s->last)
        return nullptr;
    int index = it->index;
    while (index <= 0) {
        if (chunk == s->last->next)
            return nullptr;
        chunk = chunk->prev;
        index = chunk->length;
        if (index == 0)
            LOG_DEBUG("node length was zero.");
    }
    it->chunk = chunk;
    it->index = index - 1;
    return chunk->text + chunk->offset + index - 1;
}

void iterator_delete(StringIterator *it, unsigned n)
{
    // A count of 0 is refused with a warning.
    if (n == 0) {
        LOG_WARNING("tried to delete 0 char.");
        return;
    }
    String *s = it->string;
    StringChunk *chunk = it->chunk;
    if (!chunk || !s->last)
        return;
    const int index = it->index;
    // after_position is the number of characters from the position to the end of the current
    // chunk.
    const unsigned after_position = unsigned(chunk->length - index);

    // Example: "hello" at index 1 with n = 2 keeps the window "h", makes a new window "lo" and
    // moves the iterator to its start. At index 0 the window's front is trimmed in place instead.
    if (n < after_position) {
        if (index == 0) {
            chunk->offset += int(n);
            chunk->length -= int(n);
            return;
        }
        // Both ends inside the chunk: keep two windows around the hole.
        StringChunk *rest = chunk_new(chunk->text, chunk->offset + index + int(n), int(after_position - n));
        // If the second window cannot be made, nothing is deleted.
        if (!rest)
            return;
        chunk->length = index;
        chunk_link_after(chunk, rest);
        if (s->last == chunk)
            s->last = rest;
        it->chunk = rest;
        it->index = 0;
        return;
    }

    // The deletion runs to the end of the current chunk and on into the following ones.
    unsigned remaining = n - after_position;
    // The current chunk keeps only what lies before the position; at index 0 it keeps nothing and
    // is freed. following is read first because freeing can move last.
    chunk->length = index;
    StringChunk *following = chunk == s->last ? nullptr : chunk->next;
    if (index == 0)
        string_unlink_and_free(s, chunk);
    // Whole chunks covered by the count are freed, and the chunk where it ends is trimmed from the
    // front. A count that runs past the end of the string deletes to the end and the rest of the
    // count is dropped.
    while (following && remaining > 0) {
        StringChunk *next = following == s->last ? nullptr : following->next;
        if (remaining >= unsigned(following->length)) {
            remaining -= unsigned(following->length);
            string_unlink_and_free(s, following);
            following = next;
        } else {
            following->offset += int(remaining);
            following->length -= int(remaining);
            remaining = 0;
        }
    }

    // The position lands on the first remaining character after the hole, or at the end of the
    // string when nothing follows.
    if (following) {
        it->chunk = following;
        it->index = 0;
    } else if (index > 0) {
        it->chunk = chunk;  // now the last chunk; the position is the end of the string
        it->index = index;
    } else {
        it->chunk = s->last;
        it->index = s->last ? s->last->length : 0;
    }
}

String *iterator_split(StringIterator *it, String *memory)
{
    String *s = it->string;
    StringChunk *chunk = it->chunk;
    const int index = it->index;

    // The first chunk that moves to the new string, or null when nothing moves.
    StringChunk *moving = nullptr;
    StringChunk *cut_tail = nullptr;
    if (chunk && s->last) {
        // At a chunk's start the whole chunk moves; inside it, a new window over its tail moves;
        // at its end, the following chunks move, and nothing moves when it is the last chunk.
        if (index == 0) {
            // A ring whose previous link does not point back at this chunk is refused with null
            // before anything changes.
            if (chunk != string_first(s) && (!chunk->prev || chunk->prev->next != chunk)) {
                LOG_WARNING("couldn't find previous node. data structure broken?");
                return nullptr;
            }
            moving = chunk;
        } else if (index < chunk->length) {
            // The tail window is made before the new string, and it is linked in only once out
            // exists, so a failure leaves s untouched.
            cut_tail = chunk_new(chunk->text, chunk->offset + index, chunk->length - index);
            if (!cut_tail)
                return nullptr;
            moving = cut_tail;
        } else if (chunk != s->last) {
            moving = chunk->next;
        }
    }

    // out starts empty; when caller memory is given, its old chunks are dropped.
    String *out = string_fresh(memory);
    if (!out) {
        if (cut_tail)
            memory_free(cut_tail);
        return nullptr;
    }
    if (cut_tail) {
        chunk->length = index;
        chunk_link_after(chunk, cut_tail);
        if (s->last == chunk)
            s->last = cut_tail;
    }

    if (moving) {
        StringChunk *first = string_first(s);
        StringChunk *moved_last = s->last;
        // The moved chunks, from moving through the old last, become out's ring, and s's ring is
        // closed from its first chunk to moving's predecessor. When moving was the first chunk, s
        // becomes empty.
        if (moving == first) {
            s->last = nullptr;
        } else {
            StringChunk *kept_last = moving->prev;
            kept_last->next = first;
            first->prev = kept_last;
            s->last = kept_last;
        }
        moved_last->next = moving;
        moving->prev = moved_last;
        out->last = moved_last;
        StringChunk *traced = moving;
        do {
            LOG_TRACE("appending: %s, [%d]", traced->text, traced->length);
            traced = traced->next;
        } while (traced != moving);
    }

    // What was after the position is gone: the iterator now stands at the end.
    it->chunk = s->last;
    it->index = s->last ? s->last->length : 0;
    return out;
}

void iterator_truncate(StringIterator *it)
{
    // Discards everything after the position by splitting it off into a fresh string and retiring
    // that string.
    if (String *rest = iterator_split(it, nullptr))
        object_retire(rest);
}

int iterator_insert(StringIterator *it, const char *text)
{
    if (!text || !*text) {
        LOG_WARNING("tried to insert null or empty string.");
        return 0;
    }
    String *s = it->string;
    StringChunk *chunk = it->chunk;
    const int index = it->index;
    // At a chunk's start the text is linked before that chunk and the iterator stays where it is,
    // so the inserted text lies before the position.
    if (chunk && s->last && index == 0) {
        StringChunk *inserted = chunk_new(text, 0, int(strlen(text)));
        if (!inserted)
            return 0;
        // Linked after the predecessor: before the first chunk means after the last one,
        // and the ring's first chunk is always last->next.
        chunk_link_after(chunk->prev, inserted);
        return 1;
    }
    // A position at the end of a chunk, with index equal to its length, is refused with 0.
    if (!chunk || !s->last || index >= chunk->length) {
        LOG_DEBUG("self->index == self->node->n");
        return 0;
    }
    // Inside a chunk, the chunk is cut into head, inserted text and tail, and the iterator moves
    // to the start of the tail. Example: "hello" at index 2 with "XY" gives "he", "XY" and "llo".
    StringChunk *inserted = chunk_new(text, 0, int(strlen(text)));
    StringChunk *rest = chunk_new(chunk->text, chunk->offset + index, chunk->length - index);
    // Both windows are made before any relinking, so a failure leaves the string unchanged.
    if (!inserted || !rest) {
        memory_free(inserted);
        memory_free(rest);
        return 0;
    }
    chunk->length = index;
    chunk_link_after(chunk, inserted);
    chunk_link_after(inserted, rest);
    if (s->last == chunk)
        s->last = rest;
    it->chunk = rest;
    it->index = 0;
    return 1;
}

String *iterator_copy_from(StringIterator *it, String *memory)
{
    // Copies from the position to the end into new windows over the same texts; the iterator does
    // not move.
    return string_copy_range(it->string, it->chunk, it->index, memory);
}

// ---------------------------------------------------------------------------------------
// Tokenizer

String *tokenizer_next_token(Tokenizer *tok)
{
    // A null chunk marks a finished tokenizer, so every later call returns null.
    if (!tok->chunk)
        return nullptr;
    const String *s = tok->string;
    if (!s->last) {
        tok->chunk = nullptr;
        return nullptr;
    }

    StringChunk *chunk = tok->chunk;
    int index = tok->index;
    StringChunk *start_chunk = chunk;
    int start_index = index;
    StringChunk *end_chunk;
    int end_index;
    bool first_character = true;
    bool finished = false;
    // A separator that is the very first character is skipped, and the token starts after it. Any
    // later separator ends the token just before itself and leaves the position past it. Example
    // with ',': "a,b" gives "a", then "b", then null.
    for (;;) {
        StringChunk *before_chunk = chunk;
        const int before_index = index;
        const char *c = position_step_forward(s, &chunk, &index, nullptr);
        // At the end of the string the token runs to the end and the tokenizer finishes, so text
        // that ends in a separator yields a last, empty token.
        if (!c) {
            end_chunk = chunk;
            end_index = index;
            finished = true;
            break;
        }
        if (*c == tok->separator) {
            if (first_character) {
                first_character = false;
                start_chunk = chunk;
                start_index = index;
                continue;
            }
            end_chunk = before_chunk;
            end_index = before_index;
            break;
        }
        first_character = false;
    }

    // If this or a later allocation fails, the position is not advanced, so a retry reads the same
    // token.
    String *token = String_new(nullptr);
    if (!token)
        return nullptr;
    // The token's windows run from the start to the end position over the same texts, stopping at
    // end_chunk or at the ring's last chunk.
    for (StringChunk *piece = start_chunk;; piece = piece->next) {
        const int from = piece == start_chunk ? start_index : 0;
        const int to = piece == end_chunk ? end_index : piece->length;
        if (to > from) {
            StringChunk *window = chunk_new(piece->text, piece->offset + from, to - from);
            if (!window) {
                object_retire(token);
                return nullptr;
            }
            string_push_back(token, window);
        }
        if (piece == end_chunk || piece == s->last)
            break;
    }

    if (finished) {
        tok->chunk = nullptr;
    } else {
        tok->chunk = chunk;
        tok->index = index;
    }
    return token;
}
