// Virtual hosts: names that stand for one base URL or for a list of search paths, and the
// "virtual" opener that tries them ("virtual://fonts/arial.ttf").
#pragma once

#include "core/intmap.h"
#include "core/memory.h"
#include "core/stream.h"
#include "core/stringmap.h"
#include "resources/url.h"

enum VirtualHostKind {
    VIRTUAL_HOST_SINGLE = 0,        // target.url: one base URL
    VIRTUAL_HOST_SEARCH_PATHS = 1,  // target.urls: Urls keyed by insertion index from 0
};

// Owns its host name (the map's key) and every Url it holds.
struct VirtualHostEntry {
    int kind;
    union {
        Url *url;
        IntMap *urls;
    } target;
    char *host;
};

// Hands out a fresh copy of each URL of a search-path list in order. Each next retires the
// copy it returned before; retiring the iterator retires the last copy.
struct UrlListIterator : ObjectHeader {
    Url *(*next)(UrlListIterator *it);  // null at the end
    IntMapIterator *inner;
    Url *last;
};

// Over list, which must not change while the iterator is used; allocated when memory is
// null. Null when list is null.
UrlListIterator *UrlListIterator_new(UrlListIterator *memory, IntMap *list);

// Used from the main thread only; the process-wide instance is created thread-safely.
struct VirtualLoader : ObjectHeader {
    // A fresh copy of the host's single base URL (the caller clears and retires it); null
    // when the host has none or has search paths instead.
    Url *(*get)(VirtualLoader *v, const char *host);
    // Makes url (copied) the host's single base, dropping what it had; null forgets the host.
    void (*set)(VirtualLoader *v, const char *host, const Url *url);
    // A new iterator (the caller retires it) over the host's search paths, or null.
    UrlListIterator *(*search_paths)(VirtualLoader *v, const char *host);
    // The function virtual_loader_add_search_path.
    void (*add_search_path)(VirtualLoader *v, const char *host, const Url *url);
    StringMap hosts;  // host name -> VirtualHostEntry *
};

// A loader without hosts (allocated when memory is null); retiring it frees every entry.
VirtualLoader *VirtualLoader_new(VirtualLoader *memory);

// The process-wide loader. Its creation adds the search path "resources" -> "file://./",
// so the host exists without any static initialiser.
VirtualLoader *virtual_loader_instance();

// Appends a copy of url to the host's search paths; a single base URL the host had is
// dropped first. A null url changes nothing.
void virtual_loader_add_search_path(VirtualLoader *v, const char *host, const Url *url);

Url *virtual_loader_get(VirtualLoader *v, const char *host);
void virtual_loader_set(VirtualLoader *v, const char *host, const Url *url);
UrlListIterator *virtual_loader_search_paths(VirtualLoader *v, const char *host);

// The "virtual" opener: location is "host/path", opened against the host's base URL or
// the first of its search paths that has the file.
Stream *virtual_url_open(const char *location, const char *mode);

// Opens path below base (base path and path joined as they stand, so the base path ends
// with a separator). An absolute path or one with a ".." segment is refused.
Stream *indirect_open(const Url *base, const char *path, const char *mode);
