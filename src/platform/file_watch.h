// Watching one file for new contents (inotify): saved in place, or replaced by a rename as
// many editors save.
#pragma once

#include <string>

// Watches the file's folder, so that a file replaced by a rename, deleted and made again, or
// missing at first is still seen when it is written. A folder that is itself replaced (moved
// away or deleted, and made again) is watched anew at its path. Not copyable; closes its
// descriptor.
class FileWatch {
public:
    explicit FileWatch(const std::string &path);
    ~FileWatch();
    FileWatch(const FileWatch &) = delete;
    FileWatch &operator=(const FileWatch &) = delete;

    // Whether the watch could be set up and still holds; error() says why not.
    bool watching() const { return descriptor_ >= 0 && watch_ >= 0; }
    const std::string &error() const { return error_; }

    // Whether the file was written (and closed) or renamed into place since the last call;
    // also when the kernel dropped events (any of them may have been a save), and when the
    // folder was replaced and the new one holds the file. Never blocks.
    bool changed();

    // Whether the watch was lost since the last call and could not be set up again (error()
    // says why): true once, so that the caller says once that reloading stopped. A folder
    // that is missing is looked for again at each changed(), which reports the file once the
    // folder is back.
    bool stopped();

private:
    void lose();
    bool renew();

    std::string folder_;
    std::string name_;
    std::string path_;
    std::string error_;
    int descriptor_ = -1;
    int watch_ = -1;
    bool renewing_ = false;      // the watch was lost; changed() tries to set it up again
    bool stop_reported_ = false; // stopped() has said so for the present loss
    bool stop_pending_ = false;  // to be said by stopped()
};
