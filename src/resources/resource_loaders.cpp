// The opener registry: a small fixed table of scheme names and their openers. The
// process-wide instance, with the built-in schemes, is in builtin_openers.cpp.
#include "resources/resource_loaders.h"

#include "core/log.h"

#include <cstdlib>
#include <cstring>
#include <strings.h>

// Log lines from this file go to this category unless a call names another one.
LOG_DEFINE_CATEGORY(MOBR_DEMOS_LIB_RESOURCE_LOADERS);
LOG_DEFAULT_CATEGORY(MOBR_DEMOS_LIB_RESOURCE_LOADERS);

namespace {

// Scans only the first count slots, so the first name that matches without regard to case wins; -1
// for a null scheme or no match.
int index_of(const ResourceLoaders *r, const char *scheme)
{
    if (!scheme)
        return -1;
    for (int i = 0; i < r->count; ++i)
        if (strcasecmp(scheme, r->names[i]) == 0)
            return i;
    return -1;
}

// Release hook: frees every name copy and sets count to 0, so find misses every scheme afterwards;
// the opener pointers stay but lie past count.
int resource_loaders_release(void *object)
{
    auto r = static_cast<ResourceLoaders *>(object);
    for (int i = 0; i < r->count; ++i) {
        free(r->names[i]);
        r->names[i] = nullptr;
    }
    r->count = 0;
    return 1;
}

}  // namespace

Opener resource_loaders_find(ResourceLoaders *r, const char *scheme)
{
    const int index = index_of(r, scheme);
    return index < 0 ? nullptr : r->openers[index];
}

void res_set_fopen(ResourceLoaders *r, const char *scheme, Opener f)
{
    if (!scheme) {
        LOG_WARNING("no scheme given; opener not registered.");
        return;
    }
    const int found = index_of(r, scheme);
    // A scheme already present keeps its slot, and a new one takes slot count: with 32 schemes
    // registered, a new one gets 32 and is refused, while "FILE" still replaces slot 0.
    const int index = found < 0 ? r->count : found;
    if (index >= r->capacity) {
        LOG_WARNING("%s: reached static limit in set_fopen.", __FILE__);
        return;
    }
    // The name is copied before count grows, so a failed copy leaves the registry as it was.
    char *name = strdup(scheme);
    if (!name) {
        LOG_WARNING("Not enough memory left!");
        return;
    }
    if (index == r->count)
        ++r->count;
    free(r->names[index]);
    r->names[index] = name;
    r->openers[index] = f;
}

ResourceLoaders *ResourceLoaders_new(ResourceLoaders *memory)
{
    ResourceLoaders *r = object_new(memory);
    // A registry whose find slot is already set is handed back as it is, without its table reset.
    if (!r || r->find)
        return r;
    r->find = resource_loaders_find;
    r->set_fopen = res_set_fopen;
    r->capacity = RESOURCE_LOADERS_CAPACITY;
    r->count = 0;
    r->release = resource_loaders_release;
    return r;
}
