// Keeping the OpenGL libraries loaded for the leak checker.
#pragma once

// Under AddressSanitizer only: pins every loaded library, so that the OpenGL libraries SDL
// unloads when its video quits keep their globals reachable instead of looking leaked.
// Does nothing in other builds.
void video_keep_gl_libraries_loaded();
