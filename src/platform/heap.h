// Heap behaviour of the process.
#pragma once

// Keeps freed heap memory in the process instead of handing it back to the system at once.
// The OpenGL driver allocates and frees large blocks on every draw call; returned each time,
// their pages are faulted in again on every frame.
void platform_keep_freed_memory();
