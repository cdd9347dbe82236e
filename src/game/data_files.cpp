// Lookup of the game's data files: working directory, QX5151_DATA, then the source tree.
#include "game/data_files.h"

#include <unistd.h>

#include <cstdlib>
#include <cstring>

namespace {

bool readable(const std::string &path)
{
    return access(path.c_str(), R_OK) == 0;
}

}  // namespace

std::string game_data_file(const char *path)
{
    if (!path)
        return std::string();
    if (readable(path))
        return path;
    static const char prefix[] = "data/";
    if (strncmp(path, prefix, sizeof prefix - 1) != 0)
        return path;
    const std::string rest = path + sizeof prefix - 1;
    // A folder the user names is the only place looked in besides the working directory.
    if (const char *folder = getenv("QX5151_DATA"); folder && *folder) {
        const std::string candidate = std::string(folder) + "/" + rest;
        return readable(candidate) ? candidate : path;
    }
    const std::string built = std::string(QX_DATA_DIR) + "/" + rest;
    if (readable(built))
        return built;
    return path;
}
