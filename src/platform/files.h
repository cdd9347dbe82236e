// Folders of the file system.
#pragma once

#include <string>

// Creates path and any missing parents (like mkdir -p); true when the folder exists
// afterwards. On failure *failed_part is the part of the path that could not be made and
// *error the reason (an errno value; ENOTDIR when something else has the name).
bool platform_make_directories(const char *path, std::string *failed_part, int *error);
