// Virtual hosts and the "virtual" opener: a host name maps to one base URL or to a list of
// search paths, and a virtual location is opened below the first base that has it.
#include "resources/virtual_loader.h"

#include "core/log.h"
#include "resources/url_open.h"

#include <cstdlib>
#include <cstring>

LOG_DEFINE_CATEGORY(MOBR_DEMOS_LIB_VIRTUAL_LOADER);
LOG_DEFAULT_CATEGORY(MOBR_DEMOS_LIB_VIRTUAL_LOADER);

namespace {

// A host whose base is itself virtual opens through this file again; a host that leads
// back to itself would otherwise recurse until the stack runs out.
constexpr int max_virtual_nesting = 16;
// Depth of virtual_url_open calls now in progress on this thread; raised before the bases are
// tried and lowered after, on every path past the checks.
thread_local int virtual_nesting = 0;

const char *text_or_null(const char *text)
{
    return text ? text : "(null)";
}

// Clears the strings before retiring, as Url owners must; a null Url is ignored.
void url_retire(Url *url)
{
    if (url) {
        url->clear(url);
        object_retire(url);
    }
}

// Drops the Url or the list the entry holds; the entry itself stays.
void entry_empty(VirtualHostEntry *entry)
{
    // A single host owns one Url; a search-path host owns an IntMap whose Urls are popped from the
    // end until pop_last reports it empty, then the map itself is destroyed.
    if (entry->kind == VIRTUAL_HOST_SINGLE) {
        url_retire(entry->target.url);
    } else if (IntMap *urls = entry->target.urls) {
        for (void *url; urls->pop_last(urls, &url);)
            url_retire(static_cast<Url *>(url));
        urls->destroy(urls);
        object_retire(urls);
    }
    // Resetting to single with no URL leaves the entry ready for set or add_search_path to fill
    // again.
    entry->kind = VIRTUAL_HOST_SINGLE;
    entry->target.url = nullptr;
}

// entry->host is the same string the host map uses as its key, so an entry is freed only once the
// map no longer needs that key.
void entry_free(VirtualHostEntry *entry)
{
    entry_empty(entry);
    free(entry->host);
    free(entry);
}

VirtualHostEntry *entry_of(VirtualLoader *v, const char *host)
{
    if (!host)
        return nullptr;
    // Hosts are looked up by their exact key text in the hosts map.
    MapLookup found = v->hosts.lookup(&v->hosts, host);
    return found.found ? static_cast<VirtualHostEntry *>(found.value) : nullptr;
}

// The host's entry, made empty (kind single, no URL) when the host had none.
VirtualHostEntry *entry_for(VirtualLoader *v, const char *host)
{
    if (VirtualHostEntry *entry = entry_of(v, host))
        return entry;
    auto entry = static_cast<VirtualHostEntry *>(calloc(1, sizeof(VirtualHostEntry)));
    // This one copy serves both as the map key and as entry->host; when either allocation or the
    // insert fails, both are freed and the map is left unchanged.
    char *key = strdup(host);
    if (!entry || !key || !v->hosts.insert(&v->hosts, key, entry)) {
        LOG_WARNING("Not enough memory left!");
        free(entry);
        free(key);
        return nullptr;
    }
    entry->host = key;
    return entry;
}

// A path that could lead out of its base folder: absolute, or with a ".." segment.
bool leaves_base(const char *path)
{
    // A leading separator of either kind counts as absolute.
    if (path[0] == '/' || path[0] == '\\')
        return true;
    // Walks segments split at '/' or '\': for "a/../b" the second segment ".." (length 2) refuses
    // it, while "a/..b" passes, its segment "..b" having length 3, and "x/" ends on an empty
    // segment and passes.
    for (const char *segment = path;;) {
        const size_t length = strcspn(segment, "/\\");
        if (length == 2 && segment[0] == '.' && segment[1] == '.')
            return true;
        if (segment[length] == '\0')
            return false;
        segment += length + 1;
    }
}

// Each call retires the copy it handed out last time, so a returned Url stays valid only until the
// next call or the release; the stored Urls themselves are never handed out.
Url *url_list_iterator_next(UrlListIterator *it)
{
    url_retire(it->last);
    it->last = nullptr;
    if (!it->inner)
        return nullptr;
    MapLookup entry = intmap_iterator_next(it->inner);
    if (!entry.found)
        return nullptr;
    it->last = url_copy(nullptr, static_cast<const Url *>(entry.value));
    return it->last;
}

// Release hook: drops the last copy handed out and the inner iterator, so retiring the iterator
// partway through a walk leaves nothing behind.
int url_list_iterator_release(void *object)
{
    auto it = static_cast<UrlListIterator *>(object);
    url_retire(it->last);
    it->last = nullptr;
    if (it->inner) {
        intmap_iterator_destroy(it->inner);
        object_retire(it->inner);
        it->inner = nullptr;
    }
    return 1;
}

// The hosts map may have no buckets; then there is nothing to walk, and only the map is destroyed.
int virtual_loader_release(void *object)
{
    auto v = static_cast<VirtualLoader *>(object);
    StringMapIterator entries = {};
    if (v->hosts.buckets && v->hosts.iterator(&v->hosts, &entries)) {
        // The walk reads no keys, so freeing each entry (and with it its key) is safe.
        for (MapLookup e = entries.next(&entries); e.found; e = entries.next(&entries))
            entry_free(static_cast<VirtualHostEntry *>(e.value));
        entries.destroy(&entries);
        object_retire(&entries);
    }
    v->hosts.destroy(&v->hosts);
    object_retire(&v->hosts);
    return 1;
}

}  // namespace

// Null for a null list, and also when the inner iterator cannot be made, in which case the
// half-built iterator is retired first.
UrlListIterator *UrlListIterator_new(UrlListIterator *memory, IntMap *list)
{
    if (!list)
        return nullptr;
    UrlListIterator *it = object_new(memory);
    if (!it)
        return nullptr;
    it->next = url_list_iterator_next;
    it->release = url_list_iterator_release;
    it->last = nullptr;
    it->inner = list->iterator(list, nullptr);
    if (!it->inner) {
        object_retire(it);
        return nullptr;
    }
    return it;
}

// A copy the caller retires, as virtual_url_open does; null for an unknown host or one that holds
// search paths.
Url *virtual_loader_get(VirtualLoader *v, const char *host)
{
    VirtualHostEntry *entry = entry_of(v, host);
    if (!entry || entry->kind != VIRTUAL_HOST_SINGLE || !entry->target.url)
        return nullptr;
    return url_copy(nullptr, entry->target.url);
}

void virtual_loader_set(VirtualLoader *v, const char *host, const Url *url)
{
    if (!host) {
        LOG_WARNING("no host name given.");
        return;
    }
    if (!url) {
        if (VirtualHostEntry *entry = entry_of(v, host)) {
            // The entry leaves the map before entry_free releases the host string that serves as
            // its key.
            v->hosts.remove(&v->hosts, host);
            entry_free(entry);
        }
        return;
    }
    // The copy is made before the entry, so a failed copy never leaves an empty entry behind for
    // the host.
    Url *copy = url_copy(nullptr, url);
    VirtualHostEntry *entry = copy ? entry_for(v, host) : nullptr;
    if (!entry) {
        url_retire(copy);
        return;
    }
    // Any search paths the host had are dropped in favour of this single URL.
    entry_empty(entry);
    entry->kind = VIRTUAL_HOST_SINGLE;
    entry->target.url = copy;
}

UrlListIterator *virtual_loader_search_paths(VirtualLoader *v, const char *host)
{
    VirtualHostEntry *entry = entry_of(v, host);
    if (!entry || entry->kind != VIRTUAL_HOST_SEARCH_PATHS)
        return nullptr;
    // The caller retires the iterator, which walks the paths in the order they were added.
    return UrlListIterator_new(nullptr, entry->target.urls);
}

void virtual_loader_add_search_path(VirtualLoader *v, const char *host, const Url *url)
{
    if (!url)
        return;
    if (!host) {
        LOG_WARNING("no host name given.");
        return;
    }
    VirtualHostEntry *entry = entry_for(v, host);
    if (!entry)
        return;
    // A host holding a single URL becomes a search-path host; that URL is dropped and the list
    // starts empty.
    if (entry->kind != VIRTUAL_HOST_SEARCH_PATHS || !entry->target.urls) {
        IntMap *urls = IntMap_new(nullptr);
        if (!urls)
            return;
        entry_empty(entry);
        entry->kind = VIRTUAL_HOST_SEARCH_PATHS;
        entry->target.urls = urls;
    }
    LOG_TRACE("vhost: %s now points to: %s %s %s", host, text_or_null(url->scheme),
              text_or_null(url->host), text_or_null(url->path));
    Url *copy = url_copy(nullptr, url);
    IntMap *urls = entry->target.urls;
    // A copy the list could not take is retired here, so on failure the list is unchanged.
    if (!copy || !urls->append(urls, copy))
        url_retire(copy);
}

VirtualLoader *VirtualLoader_new(VirtualLoader *memory)
{
    VirtualLoader *v = object_new(memory);
    // As with the registry, memory whose get slot is already set is returned untouched.
    if (!v || v->get)
        return v;
    v->get = virtual_loader_get;
    v->set = virtual_loader_set;
    v->search_paths = virtual_loader_search_paths;
    v->add_search_path = virtual_loader_add_search_path;
    StringMap_new(&v->hosts);
    v->release = virtual_loader_release;
    return v;
}

namespace {

VirtualLoader *virtual_loader_create()
{
    VirtualLoader *v = VirtualLoader_new(nullptr);
    if (!v)
        return nullptr;
    // The host every program has: resources relative to the working directory. Made here
    // rather than in a static initialiser, which a static library would never run.
    Url resources = {};
    Url_new(&resources);
    resources.set_parts(&resources, "file", nullptr, 0, "./", nullptr);
    v->add_search_path(v, "resources", &resources);
    resources.clear(&resources);
    object_retire(&resources);
    return v;
}

}  // namespace

VirtualLoader *virtual_loader_instance()
{
    // A function-local static: built on the first call, and its C++ initialisation is thread-safe.
    static VirtualLoader *const instance = virtual_loader_create();
    return instance;
}

Stream *indirect_open(const Url *base, const char *path, const char *mode)
{
    if (!base) {
        LOG_ERROR("no base url for path '%s'.", text_or_null(path));
        return nullptr;
    }
    if (!path)
        path = "";
    // Only the appended part is checked; the base's own path may be absolute.
    if (leaves_base(path)) {
        LOG_ERROR("path '%s' leaves its base folder; refused.", path);
        return nullptr;
    }
    Url url = {};
    Url_new(&url);
    url_copy(&url, base);
    const char *base_path = url.path ? url.path : "";
    const size_t base_length = strlen(base_path);
    const size_t path_length = strlen(path);
    char *joined = static_cast<char *>(malloc(base_length + path_length + 1));
    if (!joined) {
        LOG_WARNING("Not enough memory left!");
        url_retire(&url);
        return nullptr;
    }
    // The join is plain concatenation with no separator added: a base path "data" with "a.png"
    // gives "dataa.png", so a base meant as a folder ends in '/', like "./".
    memcpy(joined, base_path, base_length);
    memcpy(joined + base_length, path, path_length + 1);
    free(url.path);
    url.path = joined;
    if (url.host && url.host[0])
        LOG_TRACE("url got: '%s://%s:%d%s' for path '%s'", text_or_null(url.scheme), url.host,
                  url.port, url.path, path);
    else
        LOG_TRACE("url got: '%s://%s' for path '%s'", text_or_null(url.scheme), url.path, path);
    // Opening goes back through the registry, so a base of scheme "virtual" re-enters
    // virtual_url_open one level deeper.
    Stream *stream = mobr_demos_lib_url_open2(&url, mode);
    url_retire(&url);
    return stream;
}

Stream *virtual_url_open(const char *location, const char *mode)
{
    if (!location)
        location = "";
    // The location is split at its first '/': "resources" alone has no path, and "/a.png" has no
    // host.
    const char *slash = strchr(location, '/');
    if (!slash) {
        LOG_ERROR("no path specified for virtual host '%s'", location);
        return nullptr;
    }
    if (slash == location) {
        LOG_ERROR("virtual host not specified.");
        return nullptr;
    }
    // Checked before anything is allocated, so a refusal has nothing to free.
    if (virtual_nesting >= max_virtual_nesting) {
        LOG_ERROR("virtual hosts nest deeper than %d at '%s'; refused.", max_virtual_nesting,
                  location);
        return nullptr;
    }
    char *host = strndup(location, size_t(slash - location));
    if (!host) {
        LOG_WARNING("Not enough memory left!");
        return nullptr;
    }
    const char *path = slash + 1;
    ++virtual_nesting;
    VirtualLoader *v = virtual_loader_instance();
    Stream *stream = nullptr;
    // Search paths are tried first, in order, until one of them opens, so a file missing below one
    // base is looked for below the next; a single-URL host gets one try.
    if (UrlListIterator *bases = v->search_paths(v, host)) {
        Url *base;
        while (!stream && (base = bases->next(bases)))
            stream = indirect_open(base, path, mode);
        object_retire(bases);
    } else if (Url *base = v->get(v, host)) {
        stream = indirect_open(base, path, mode);
        url_retire(base);
    } else {
        LOG_WARNING("didn't find local url '%s' for host: '%s'", path, host);
    }
    --virtual_nesting;
    free(host);
    return stream;
}
