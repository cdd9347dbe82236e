// The process-wide opener registry with the built-in schemes, "file" and "virtual". Kept apart
// from the registry itself, which the openers use in turn.
#include "resources/resource_loaders.h"
#include "resources/url_open.h"
#include "resources/virtual_loader.h"

namespace {

// The libraries are static archives, so a registration in a static initialiser of an
// unreferenced object file would never run; the built-ins are listed here instead.
struct BuiltinOpener {
    const char *scheme;
    Opener opener;
};

const BuiltinOpener builtin_openers[] = {
    {"file", file_url_open},
    {"virtual", virtual_url_open},
};

ResourceLoaders *resource_loaders_create()
{
    static ResourceLoaders storage;
    ResourceLoaders *r = ResourceLoaders_new(&storage);
    for (const BuiltinOpener &builtin : builtin_openers)
        r->set_fopen(r, builtin.scheme, builtin.opener);
    return r;
}

}  // namespace

ResourceLoaders *resource_loaders_instance()
{
    static ResourceLoaders *const instance = resource_loaders_create();
    return instance;
}
