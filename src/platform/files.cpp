// Folder creation, listing and syncing over POSIX mkdir, readdir, open and fsync.
#include "platform/files.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

namespace {

bool is_directory(const std::string &path)
{
    struct stat info;
    return stat(path.c_str(), &info) == 0 && S_ISDIR(info.st_mode);
}

}  // namespace

bool platform_make_directories(const char *path, std::string *failed_part, int *error,
                               std::vector<std::string> *created)
{
    const std::string full = path ? path : "";
    if (full.empty()) {
        *failed_part = full;
        *error = ENOENT;
        return false;
    }
    // Each prefix ending before a '/', then the whole path.
    for (size_t end = full.find('/', 1);; end = full.find('/', end + 1)) {
        const std::string part = full.substr(0, end);
        if (!part.empty() && part.back() != '/' && !is_directory(part)) {
            if (mkdir(part.c_str(), 0777) == 0) {
                if (created)
                    created->push_back(part);
            } else if (!(errno == EEXIST && is_directory(part))) {
                // Something that is not a folder already has the name.
                *error = errno == EEXIST ? ENOTDIR : errno;
                *failed_part = part;
                return false;
            }
        }
        if (end == std::string::npos)
            break;
    }
    return true;
}

bool platform_folder_entries(const char *folder, std::vector<std::string> *names, int *error)
{
    names->clear();
    DIR *dir = opendir(folder);
    if (!dir) {
        *error = errno;
        return false;
    }
    errno = 0;
    while (const dirent *entry = readdir(dir)) {
        const std::string name = entry->d_name;
        if (name != "." && name != "..")
            names->push_back(name);
        errno = 0;
    }
    const int read_error = errno;
    closedir(dir);
    if (read_error) {
        *error = read_error;
        return false;
    }
    return true;
}

std::string platform_folder_of(const std::string &path)
{
    const size_t slash = path.rfind('/');
    if (slash == std::string::npos)
        return ".";
    return slash == 0 ? "/" : path.substr(0, slash);
}

bool platform_sync_folder_of(const std::string &path)
{
    const int fd = open(platform_folder_of(path).c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0)
        return false;
    const bool synced = fsync(fd) == 0;
    const int failure = errno;
    close(fd);
    errno = failure;
    return synced;
}
