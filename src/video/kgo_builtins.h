// The video drivers a build registers by itself, when the registry is first used. The list is a
// file of its own, so that a build for a platform without some of them (a browser's, which has
// no disk runs and no pixel window) compiles a list of its own instead (kgo_builtins_web.cpp).
#pragma once

#include "core/driver_registry.h"

#include <cstddef>

extern const BuiltinDriver kgo_builtin_drivers[];
extern const size_t kgo_builtin_driver_count;
