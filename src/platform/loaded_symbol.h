// Symbols of optional libraries: a library that may or may not be in the process is looked up
// among the loaded ones instead of being linked.
#pragma once

#include <cstring>

// The address of name in a library already loaded into the process; null when none has it.
void *platform_loaded_symbol(const char *name);

// The same, as a function pointer of type Function (a data pointer cannot be cast to one).
template <class Function>
Function platform_loaded_function(const char *name)
{
    void *symbol = platform_loaded_symbol(name);
    Function function = nullptr;
    if (symbol)
        memcpy(&function, &symbol, sizeof function);
    return function;
}
