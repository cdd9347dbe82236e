// Url: a resource name split into scheme, host, port, path and query, resolved against a
// base, copied, compared and printed back.
#pragma once

#include "core/memory.h"

// All strings are malloc'd and owned by the Url. Owners call clear, then object_retire;
// the release hook is left unset. Filling a Url that already holds values frees them.
struct Url : ObjectHeader {
    // "scheme://rest", or a bare text with the scheme "file". 0 for null text.
    int (*parse)(Url *u, const char *text);
    // text read relative to base (the function url_new2); 0 when it cannot be placed.
    int (*resolve)(Url *u, const Url *base, const char *text);
    // Copies of each argument (null stays null). Returns 1.
    int (*set_parts)(Url *u, const char *scheme, const char *host, int port, const char *path,
                     const char *query);
    // Only "http" (case-sensitive) has a host, port and query; any other scheme keeps the
    // whole rest as its path. Returns 1.
    int (*set)(Url *u, const char *scheme, const char *rest);
    // The function url_copy: dest, or a new Url when dest is null; null when src is null.
    Url *(*copy)(Url *dest, const Url *src);
    // Frees the strings. Returns 1.
    int (*clear)(Url *u);
    // 1 when scheme, host, path and query match without regard to case and the ports agree.
    int (*equals)(const Url *u, const Url *other);
    int (*contains)(const Url *u, const Url *other);
    // "scheme://host[:port]path[?query]" as a malloc'd string the caller frees.
    char *(*to_string)(const Url *u);

    char *scheme;  // null when never filled
    char *host;
    int port;  // 80 for "http" without one, 0 otherwise
    char *path;
    char *query;  // the text after '?', without it
};

// An empty Url (every field null or 0) with its slots; allocated when memory is null.
Url *Url_new(Url *memory);

// The slots, callable directly.
int url_parse(Url *u, const char *text);
int url_new2(Url *u, const Url *base, const char *text);
int url_set_parts(Url *u, const char *scheme, const char *host, int port, const char *path,
                  const char *query);
int url_set(Url *u, const char *scheme, const char *rest);
Url *url_copy(Url *dest, const Url *src);
int url_clear(Url *u);
int url_equals(const Url *u, const Url *other);
int url_contains(const Url *u, const Url *other);
char *url_to_string(const Url *u);
