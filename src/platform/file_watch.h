// Watching one file for new contents (inotify): saved in place, or replaced by a rename as
// many editors save.
#pragma once

#include <string>

// Watches the file's folder, so that a file replaced by a rename, deleted and made again, or
// missing at first is still seen when it is written. Not copyable; closes its descriptor.
class FileWatch {
public:
    explicit FileWatch(const std::string &path);
    ~FileWatch();
    FileWatch(const FileWatch &) = delete;
    FileWatch &operator=(const FileWatch &) = delete;

    // Whether the watch could be set up; error() says why not.
    bool watching() const { return descriptor_ >= 0 && watch_ >= 0; }
    const std::string &error() const { return error_; }

    // Whether the file was written (and closed) or renamed into place since the last call.
    // Never blocks.
    bool changed();

private:
    std::string folder_;
    std::string name_;
    std::string error_;
    int descriptor_ = -1;
    int watch_ = -1;
};
