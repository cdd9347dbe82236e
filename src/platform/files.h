// Folders of the file system.
#pragma once

#include <string>

// Creates path and any missing parents (like mkdir -p); true when the folder exists
// afterwards. On failure *reason names the part that failed and why.
bool platform_make_directories(const char *path, std::string *reason);
