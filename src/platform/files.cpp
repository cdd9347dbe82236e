// Folder creation, listing and syncing over POSIX mkdir, readdir, open and fsync.
#include "platform/files.h"

#ifdef __EMSCRIPTEN__
#include <emscripten.h>
#endif
#include <dirent.h>
#include <fcntl.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>

namespace {

// stat follows symbolic links, so a link to a folder counts as a folder.
bool is_directory(const std::string &path)
{
    struct stat info;
    return stat(path.c_str(), &info) == 0 && S_ISDIR(info.st_mode);
}

}  // namespace

// Creates each missing folder along the path, outermost first, and appends each one it made to
// created. For "/a/b/c", the search starts at index 1, so the parts are "/a", "/a/b" and then
// "/a/b/c".
bool platform_make_directories(const char *path, std::string *failed_part, int *error,
                               std::vector<std::string> *created)
{
    const std::string full = path ? path : "";
    // An empty or null path fails as ENOENT.
    if (full.empty()) {
        *failed_part = full;
        *error = ENOENT;
        return false;
    }
    // Each prefix ending before a '/', then the whole path.
    for (size_t end = full.find('/', 1);; end = full.find('/', end + 1)) {
        const std::string part = full.substr(0, end);
        // A part ending in '/' comes from a doubled slash, as "a/" in "a//b", and is skipped
        // because its folder was handled with the part before it.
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
    // Entries come in readdir's order, without "." and "..".
    names->clear();
    DIR *dir = opendir(folder);
    if (!dir) {
        *error = errno;
        return false;
    }
    // readdir returns null both at the end and on error, so errno is cleared before each call to
    // tell the two apart.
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

// For example, "a.txt" gives ".", "/x" gives "/" and "/a/b" gives "/a".
std::string platform_folder_of(const std::string &path)
{
    const size_t slash = path.rfind('/');
    if (slash == std::string::npos)
        return ".";
    return slash == 0 ? "/" : path.substr(0, slash);
}

// With the variable unset, HOME=/home/u and home_relative ".config", this returns
// "/home/u/.config". The passwd entry is used when HOME is empty or unset, and an empty string is
// returned when neither gives a folder.
std::string platform_user_folder(const char *variable, const char *home_relative)
{
    const char *folder = getenv(variable);
    // The base directory rules ignore a relative value.
    if (folder && folder[0] == '/')
        return folder;
    const char *home = getenv("HOME");
    if (!home || !*home) {
        const passwd *user = getpwuid(getuid());
        home = user ? user->pw_dir : nullptr;
    }
    if (!home || !*home)
        return {};
    return std::string(home) + "/" + home_relative;
}

#ifdef __EMSCRIPTEN__
// In a browser the files live in memory, and those under an IndexedDB mount reach the
// browser's storage only when asked, in the background; the page hears when they have
// (Module.onStored, with an error or null).
// clang-format off
EM_JS(void, store_in_browser, (), {
    FS.syncfs(false, function (err) {
        if (Module.onStored)
            Module.onStored(err || null);
    });
});
// clang-format on
#endif

bool platform_sync_folder_of(const std::string &path)
{
#ifdef __EMSCRIPTEN__
    store_in_browser();
#endif
    // fsync on the folder makes a rename inside it durable; the browser store, when started, does
    // not affect the result.
    const int fd = open(platform_folder_of(path).c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0)
        return false;
    const bool synced = fsync(fd) == 0;
    // errno is kept across close, so the caller sees fsync's error.
    const int failure = errno;
    close(fd);
    errno = failure;
    return synced;
}

// A missing file counts as success, with *missing true and bytes empty; other open errors return
// false.
bool platform_read_file(const std::string &path, std::string *bytes, bool *missing)
{
    bytes->clear();
    *missing = false;
    const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
        *missing = errno == ENOENT;
        return *missing;
    }
    char chunk[1 << 16];
    for (;;) {
        const ssize_t got = read(fd, chunk, sizeof chunk);
        if (got < 0 && errno == EINTR)
            continue;
        if (got < 0) {
            const int saved = errno;
            close(fd);
            errno = saved;
            return false;
        }
        if (got == 0)
            break;
        bytes->append(chunk, size_t(got));
    }
    close(fd);
    return true;
}

namespace {

// Loops over short writes; a write of 0 bytes counts as failure, so the loop cannot spin.
bool write_all(int fd, const std::string &bytes)
{
    size_t done = 0;
    while (done < bytes.size()) {
        const ssize_t wrote = write(fd, bytes.data() + done, bytes.size() - done);
        if (wrote < 0 && errno == EINTR)
            continue;
        if (wrote <= 0)
            return false;
        done += size_t(wrote);
    }
    return true;
}

}  // namespace

bool platform_replace_file(const std::string &path, const std::string &bytes, unsigned mode,
                           std::string *failed_path, int *error)
{
    const std::string folder = platform_folder_of(path);
    const size_t slash = path.rfind('/');
    // The temporary file sits in the target's folder, so the rename stays within one filesystem.
    // For example, "/d/conf.ini" gives "/d/.conf.ini.XXXXXX", and mkstemp fills in the X's.
    std::string temporary = folder + "/." + (slash == std::string::npos ? path : path.substr(slash + 1)) + ".XXXXXX";
    const int fd = mkstemp(temporary.data());
    if (fd < 0) {
        *failed_path = folder;
        *error = errno;
        return false;
    }
    const bool written = fchmod(fd, mode_t(mode)) == 0 && write_all(fd, bytes) && fsync(fd) == 0;
    // The error is read before close, which may change errno.
    const int write_error = errno;
    if (close(fd) != 0 || !written || rename(temporary.c_str(), path.c_str()) != 0) {
        // After a good write, the error comes from close or rename; otherwise it comes from the
        // write step, with EIO when no errno was set.
        const int failure = written ? errno : write_error;
        unlink(temporary.c_str());
        *failed_path = path;
        *error = failure ? failure : EIO;
        return false;
    }
    // The folder is synced so that the rename itself is stored; its result is not checked.
    platform_sync_folder_of(path);
    return true;
}
