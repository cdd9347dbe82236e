// The "null" video driver: the bare driver with every default, which cannot be opened; a
// name that is always registered, for runs and tests that must show nothing.
#pragma once

#include "video/kgo.h"

// Nothing of its own: open fails, close succeeds, show ignores its frames.
struct NullKgoDriver : KgoDriver {};

NullKgoDriver *NullKgoDriver_new(NullKgoDriver *memory);
