// Symbols of optional libraries, through the dynamic loader's global scope.
#include "platform/loaded_symbol.h"

#include <dlfcn.h>

void *platform_loaded_symbol(const char *name)
{
    return name && *name ? dlsym(RTLD_DEFAULT, name) : nullptr;
}
