// Rope strings: editable character sequences made of windows onto texts they do not own,
// with bidirectional character iterators and a separator tokenizer.
#pragma once

#include "core/memory.h"

struct String;
struct StringIterator;
struct Tokenizer;

// One window (offset, length) onto a text; chunks form a circular doubly linked ring.
struct StringChunk {
    const char *text;  // not owned
    int offset;
    int length;
    StringChunk *next;
    StringChunk *prev;
};

// Texts handed to set, append, prepend and insert must outlive the string and every piece
// made from it (copies, splits, tokens): no character is ever copied except by to_cstring.
struct String : ObjectHeader {
    StringChunk *last;  // null for a string without chunks; last->next is the first chunk

    // Replaces the content by one chunk over the whole of text; 0 (string unchanged) for null.
    int (*set)(String *s, const char *text);
    // Frees every chunk (never the texts); returns 1.
    int (*clear)(String *s);
    // A new string (in memory, or allocated when null) with its own chunks over the same texts.
    String *(*copy)(String *s, String *memory);
    // An iterator before the first character (in memory, or malloc'd when null: give it back
    // with free). Null for a string without characters.
    StringIterator *(*iterator)(String *s, StringIterator *memory);
    int (*length)(String *s);
    // A malloc'd zero-terminated copy of all characters; the caller frees it with free.
    char *(*to_cstring)(String *s);
    // A tokenizer over s (in memory, or malloc'd when null: give it back with free). Null
    // for a string without characters. s must outlive it and stay unchanged meanwhile.
    Tokenizer *(*tokenizer)(String *s, char separator, Tokenizer *memory);
    // Add one chunk over the whole of text at the end / the beginning; 0 for null text.
    int (*append)(String *s, const char *text);
    int (*prepend)(String *s, const char *text);
};

// A position between two characters of a string: `index` characters of `chunk` lie before it.
// Plain record, not an object. Pieces it returns are String objects: retire them.
struct StringIterator {
    // The character after the position (then steps over it); null at the end.
    const char *(*next_character)(StringIterator *it);
    // The character before the position (then steps back over it); null at the start.
    const char *(*previous_character)(StringIterator *it);
    // iterator_delete; named delete_ because delete is a C++ keyword.
    void (*delete_)(StringIterator *it, unsigned n);
    String *(*split)(StringIterator *it, String *memory);
    // Removes everything from the position to the end.
    void (*truncate)(StringIterator *it);
    int (*insert)(StringIterator *it, const char *text);
    // A new string over the characters from the position to the end; s is unchanged.
    String *(*copy_from)(StringIterator *it, String *memory);
    String *string;
    StringChunk *chunk;  // null only once every character has been deleted
    int index;
};

// Splits a string at a separator; see tokenizer_next_token for the rules.
struct Tokenizer {
    // The next token as a new String (retire it), or null once the tokenizer is finished.
    String *(*next_token)(Tokenizer *tok);
    String *string;
    StringChunk *chunk;  // null once finished
    int index;
    char separator;
};

// An empty string (allocated when memory is null). Retiring it frees its chunks.
String *String_new(String *memory);

const char *iterator_next_character(StringIterator *it);
const char *iterator_previous_character(StringIterator *it);

// Removes up to n characters after the position; the position stays before the character
// that followed the deleted ones. n = 0 is refused with a warning.
void iterator_delete(StringIterator *it, unsigned n);

// Cuts the string at the position: it keeps the characters before, the returned string (in
// memory, or allocated) holds the rest. The iterator is left at the end of its string.
String *iterator_split(StringIterator *it, String *memory);

void iterator_truncate(StringIterator *it);

// Inserts a chunk over the whole of text at the position, which stays before the character
// it was before; 1 on success. Not supported at the end of a chunk (returns 0).
int iterator_insert(StringIterator *it, const char *text);

String *iterator_copy_from(StringIterator *it, String *memory);

// One token: a separator as the very first character is skipped, the next separator ends the
// token and is consumed; the end of the string ends the last token. So "a b" gives "a" and "b",
// two separators in a row are absorbed, three or more give empty tokens (strings without
// characters, which have no iterator).
String *tokenizer_next_token(Tokenizer *tok);
