// Folders of the file system: making them, listing them, and making a rename into them last;
// whole files read, and replaced atomically.
#pragma once

#include <string>
#include <vector>

// Creates path and any missing parents (like mkdir -p); true when the folder exists
// afterwards. On failure *failed_part is the part of the path that could not be made and
// *error the reason (an errno value; ENOTDIR when something else has the name).
// When created is given, the folders this call made are appended to it, outermost first.
bool platform_make_directories(const char *path, std::string *failed_part, int *error,
                               std::vector<std::string> *created = nullptr);

// The names in folder, but . and .., in the order the system gives them; false with *error
// (an errno value) when it cannot be read.
bool platform_folder_entries(const char *folder, std::vector<std::string> *names, int *error);

// The folder that holds path: "." for a bare name, "/" for a name at the root.
std::string platform_folder_of(const std::string &path);

// Syncs the folder that holds path, so that a file just renamed into it keeps its new name
// through a crash; a rename alone only lasts once the folder's entry does. False with errno
// set when the folder cannot be opened or synced.
bool platform_sync_folder_of(const std::string &path);

// A folder of the user's by the XDG base directory rules: $variable when it is absolute, else
// home_relative under the home folder ($HOME, else the password database's). "" when neither
// gives one.
std::string platform_user_folder(const char *variable, const char *home_relative);

// The whole file at path into *bytes; a missing file reads as empty with *missing set. False
// with errno set when it cannot be read.
bool platform_read_file(const std::string &path, std::string *bytes, bool *missing);

// Replaces the file at path by bytes (made with mode when new): written to a temporary file
// beside it, synced, and renamed over it, so that a reader sees the old file or the new one,
// never a part, and a failure leaves the old one. False with *failed_path (the folder when
// the temporary file could not be made, else path) and *error (an errno value).
bool platform_replace_file(const std::string &path, const std::string &bytes, unsigned mode,
                           std::string *failed_path, int *error);
