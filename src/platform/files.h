// Folders of the file system: making them, and making a rename into them last.
#pragma once

#include <string>

// Creates path and any missing parents (like mkdir -p); true when the folder exists
// afterwards. On failure *failed_part is the part of the path that could not be made and
// *error the reason (an errno value; ENOTDIR when something else has the name).
bool platform_make_directories(const char *path, std::string *failed_part, int *error);

// The folder that holds path: "." for a bare name, "/" for a name at the root.
std::string platform_folder_of(const std::string &path);

// Syncs the folder that holds path, so that a file just renamed into it keeps its new name
// through a crash; a rename alone only lasts once the folder's entry does. False with errno
// set when the folder cannot be opened or synced.
bool platform_sync_folder_of(const std::string &path);
