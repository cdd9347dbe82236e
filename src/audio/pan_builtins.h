// The audio drivers a build registers by itself, when the registry is first used. The list is a
// file of its own, so that a build for a platform without some of their libraries (a browser's)
// compiles a list of its own instead (pan_builtins_web.cpp).
#pragma once

#include "core/driver_registry.h"

#include <cstddef>

extern const BuiltinDriver pan_builtin_drivers[];
extern const size_t pan_builtin_driver_count;
