// Lookup of the game's data files: beside the installed program, QX5151_DATA, the working
// directory, then the source tree for a program still in its build folder.
#include "game/data_files.h"

#include <limits.h>
#include <stdlib.h>
#include <unistd.h>

#include <cstring>

namespace {

bool readable(const std::string &path)
{
    return access(path.c_str(), R_OK) == 0;
}

std::string folder_of(const std::string &file)
{
    const size_t slash = file.rfind('/');
    return slash == std::string::npos ? std::string() : file.substr(0, slash);
}

// Without /proc (a chroot, a restricted container) the program simply has no known location.
std::string running_executable()
{
    char target[PATH_MAX];
    const ssize_t length = readlink("/proc/self/exe", target, sizeof target - 1);
    if (length <= 0)
        return std::string();
    std::string path(target, size_t(length));
    // A program replaced while it runs (a package upgrade) still names its old folder.
    static const char deleted[] = " (deleted)";
    const size_t mark = sizeof deleted - 1;
    if (path.size() > mark && path.compare(path.size() - mark, mark, deleted) == 0)
        path.resize(path.size() - mark);
    return path;
}

std::string real_path(const char *path)
{
    char resolved[PATH_MAX];
    return realpath(path, resolved) ? std::string(resolved) : std::string();
}

bool lies_within(const std::string &path, const std::string &folder)
{
    return !folder.empty() && path.size() > folder.size() && path.compare(0, folder.size(), folder) == 0 &&
           path[folder.size()] == '/';
}

}  // namespace

DataPlaces data_places_of_this_program()
{
    DataPlaces places;
    places.executable = running_executable();
    places.data_folder = getenv("QX5151_DATA");
    places.installed_data = QX_INSTALLED_DATA_DIR;
    // The build folder may be reached through a symbolic link, the executable's path never is.
    places.build_folder = real_path(QX_BUILD_DIR);
    places.source_data = QX_DATA_DIR;
    return places;
}

std::string game_data_file_in(const char *path, const DataPlaces &places)
{
    if (!path)
        return std::string();
    static const char prefix[] = "data/";
    if (strncmp(path, prefix, sizeof prefix - 1) != 0)
        return path;
    const std::string rest = path + sizeof prefix - 1;

    const std::string program_folder = folder_of(places.executable);
    if (!program_folder.empty() && !places.installed_data.empty()) {
        const std::string installed = program_folder + "/" + places.installed_data + "/" + rest;
        if (readable(installed))
            return installed;
    }
    const bool folder_named = places.data_folder && *places.data_folder;
    if (folder_named) {
        const std::string candidate = std::string(places.data_folder) + "/" + rest;
        if (readable(candidate))
            return candidate;
    }
    if (readable(path))
        return path;
    // A folder the user names replaces the developer's fallback, so a test or a player can
    // run the game without the source tree's files leaking in.
    if (!folder_named && lies_within(places.executable, places.build_folder) && !places.source_data.empty()) {
        const std::string built = places.source_data + "/" + rest;
        if (readable(built))
            return built;
    }
    return path;
}

std::string game_data_file(const char *path)
{
    return game_data_file_in(path, data_places_of_this_program());
}

std::string game_icon_file_in(const DataPlaces &places)
{
    const std::string program_folder = folder_of(places.executable);
    if (!program_folder.empty() && !places.installed_data.empty()) {
        const std::string installed = program_folder + "/" + places.installed_data + "/" + QX_ICON_FROM_DATA;
        if (readable(installed))
            return installed;
    }
    if (lies_within(places.executable, places.build_folder) && !places.source_data.empty()) {
        const std::string built = places.source_data + "/../dist/icons/hicolor/64x64/apps/qx5151.png";
        if (readable(built))
            return built;
    }
    return std::string();
}

std::string game_icon_file()
{
    return game_icon_file_in(data_places_of_this_program());
}
