// The inotify side of FileWatch: one descriptor per watched file, read without blocking.
#include "platform/file_watch.h"

#include <sys/inotify.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstring>

namespace {

// A writer that closes the file, or a rename onto its name, completes new contents; a bare
// modification may be half a save. The folder moved away or deleted ends what the watch sees.
const uint32_t WATCHED = IN_CLOSE_WRITE | IN_MOVED_TO | IN_MOVE_SELF | IN_DELETE_SELF;

}  // namespace

FileWatch::FileWatch(const std::string &path) : path_(path)
{
    const size_t slash = path.rfind('/');
    folder_ = slash == std::string::npos ? "." : slash == 0 ? "/" : path.substr(0, slash);
    name_ = slash == std::string::npos ? path : path.substr(slash + 1);
    descriptor_ = inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
    if (descriptor_ < 0) {
        error_ = strerror(errno);
        return;
    }
    watch_ = inotify_add_watch(descriptor_, folder_.c_str(), WATCHED);
    if (watch_ < 0)
        error_ = folder_ + ": " + strerror(errno);
}

FileWatch::~FileWatch()
{
    if (descriptor_ >= 0)
        close(descriptor_);
}

// The folder the watch was on is no longer the one at its path.
void FileWatch::lose()
{
    if (watch_ >= 0)
        inotify_rm_watch(descriptor_, watch_);  // still there when the folder was moved away
    watch_ = -1;
    renewing_ = true;
}

// Watches the folder now at the path; true when that worked.
bool FileWatch::renew()
{
    watch_ = inotify_add_watch(descriptor_, folder_.c_str(), WATCHED);
    if (watch_ >= 0) {
        renewing_ = false;
        stop_reported_ = false;
        error_.clear();
        return true;
    }
    const int error = errno;
    error_ = folder_ + ": " + strerror(error);
    // A folder being replaced is missing for a moment; anything else will not mend itself.
    if (error != ENOENT && error != ENOTDIR)
        renewing_ = false;
    if (!stop_reported_) {
        stop_pending_ = true;
        stop_reported_ = true;
    }
    return false;
}

bool FileWatch::changed()
{
    if (descriptor_ < 0 || (watch_ < 0 && !renewing_))
        return false;
    bool seen = false;
    alignas(inotify_event) char buffer[16 * (sizeof(inotify_event) + NAME_MAX + 1)];
    for (;;) {
        const ssize_t got = read(descriptor_, buffer, sizeof buffer);
        if (got <= 0)
            break;  // EAGAIN: nothing more queued
        for (ssize_t at = 0; at < got;) {
            const inotify_event *event = reinterpret_cast<const inotify_event *>(buffer + at);
            at += ssize_t(sizeof(inotify_event) + event->len);
            if (event->mask & IN_Q_OVERFLOW)
                seen = true;  // events were dropped; a save may have been among them
            else if (event->wd != watch_ || watch_ < 0)
                continue;  // the last words of a watch given up
            else if (event->mask & (IN_IGNORED | IN_MOVE_SELF | IN_DELETE_SELF))
                lose();
            else if (event->len > 0 && name_ == event->name)
                seen = true;
        }
    }
    // A new folder at the path may already hold a new file: it counts as saved.
    if (renewing_ && renew() && access(path_.c_str(), F_OK) == 0)
        seen = true;
    return seen;
}

bool FileWatch::stopped()
{
    const bool pending = stop_pending_;
    stop_pending_ = false;
    return pending;
}
