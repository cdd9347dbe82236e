// One registry of drivers by name, shared by the video and the audio family, so that both
// copy names, refuse alike and say so in the same words.
#include "core/driver_registry.h"

#include <cstdlib>
#include <cstring>

static void refuse(DriverRegistry *registry, const char *name, const char *why)
{
    LOG_AT(registry->category, LOG_PRIORITY_ERROR, registry->put_function, "cannot register %s driver '%s': %s.",
           registry->family, name ? name : "(null)", why);
}

void driver_registry_init(DriverRegistry *registry, const char *family, LogCategory *category,
                          const char *put_function, const BuiltinDriver *builtins, size_t builtin_count)
{
    registry->family = family;
    registry->category = category;
    registry->put_function = put_function;
    registry->usable = StringMap_new(&registry->drivers) && registry->drivers.buckets;
    for (size_t i = 0; i < builtin_count; i++)
        driver_registry_put(registry, builtins[i].name, builtins[i].make());
}

void driver_registry_put(DriverRegistry *registry, const char *name, void *driver)
{
    if (!name || !driver) {
        refuse(registry, name, name ? "no driver" : "no name");
        return;
    }
    if (!registry->usable) {
        refuse(registry, name, "the registry could not be made");
        return;
    }
    StringMap *drivers = &registry->drivers;
    if (drivers->lookup(drivers, name).found) {
        LOG_AT(registry->category, LOG_PRIORITY_WARNING, registry->put_function, "Redefining %s driver '%s'\n",
               registry->family, name);
        // The key already stored is the registry's own copy; only the driver changes.
        drivers->insert(drivers, name, driver);
        return;
    }
    // Registered names live as long as the process: the copy is never freed.
    char *copy = strdup(name);
    if (!copy || !drivers->insert(drivers, copy, driver)) {
        free(copy);
        refuse(registry, name, "out of memory");
    }
}

void *driver_registry_find(DriverRegistry *registry, const char *name)
{
    if (!name || !registry->usable)
        return nullptr;
    const MapLookup found = registry->drivers.lookup(&registry->drivers, name);
    return found.found ? found.value : nullptr;
}
