// The registry of one family of drivers (video, audio) by name: its built-ins from a table,
// the names copied, and one set of messages for every family.
#pragma once

#include "core/log.h"
#include "core/stringmap.h"

#include <cstddef>

// A driver the registry holds from its start. make constructs it in static storage, so a
// driver registered over it later leaves nothing to free.
struct BuiltinDriver {
    const char *name;
    void *(*make)();
};

// The make function of a built-in: constructs Driver in static storage (built-ins are
// registered once and never retired) and hands it over as the family's record, Base.
template <class Base, class Driver, Driver *(*construct)(Driver *)>
void *builtin_driver()
{
    static Driver storage;
    return static_cast<Base *>(construct(&storage));
}

// One family's registry. The family's module keeps it in a function-local static made with
// driver_registry_init, so that it exists before its first use whatever the order of static
// initialisers, and so that the built-ins are registered without a static initialiser in an
// archive member nobody references (which would never run).
struct DriverRegistry {
    const char *family;        // "kgo", "pan": the word its messages use
    LogCategory *category;     // where its messages go
    const char *put_function;  // the family's registering function, named in its log lines
    StringMap drivers;         // keyed by the registry's own copies of the names
    bool usable;               // false when the map could not be made
};

// Sets up the registry and registers the built-ins in table order. The texts given are
// kept, not copied: string literals.
void driver_registry_init(DriverRegistry *registry, const char *family, LogCategory *category,
                          const char *put_function, const BuiltinDriver *builtins, size_t builtin_count);

// Registers driver under a copy of name (the caller's text may live in a buffer that goes
// away). Redefining a name warns ("Redefining <family> driver '<name>'") and the new driver
// wins. A null name or driver, or no memory for the copy, is refused with an ERROR line
// "cannot register <family> driver '<name>': <why>." and changes nothing.
void driver_registry_put(DriverRegistry *registry, const char *name, void *driver);

// The driver registered under name; null for a null name or one never registered.
void *driver_registry_find(DriverRegistry *registry, const char *name);
