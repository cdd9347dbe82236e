// The inotify side of FileWatch: one descriptor per watched file, read without blocking.
#include "platform/file_watch.h"

#include <sys/inotify.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstring>

FileWatch::FileWatch(const std::string &path)
{
    const size_t slash = path.rfind('/');
    folder_ = slash == std::string::npos ? "." : slash == 0 ? "/" : path.substr(0, slash);
    name_ = slash == std::string::npos ? path : path.substr(slash + 1);
    descriptor_ = inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
    if (descriptor_ < 0) {
        error_ = strerror(errno);
        return;
    }
    // A writer that closes the file, or a rename onto its name, completes new contents; a
    // bare modification may be half a save.
    watch_ = inotify_add_watch(descriptor_, folder_.c_str(), IN_CLOSE_WRITE | IN_MOVED_TO);
    if (watch_ < 0)
        error_ = folder_ + ": " + strerror(errno);
}

FileWatch::~FileWatch()
{
    if (descriptor_ >= 0)
        close(descriptor_);
}

bool FileWatch::changed()
{
    if (!watching())
        return false;
    bool seen = false;
    alignas(inotify_event) char buffer[16 * (sizeof(inotify_event) + NAME_MAX + 1)];
    for (;;) {
        const ssize_t got = read(descriptor_, buffer, sizeof buffer);
        if (got <= 0)
            return seen;  // EAGAIN: nothing more queued
        for (ssize_t at = 0; at < got;) {
            const inotify_event *event = reinterpret_cast<const inotify_event *>(buffer + at);
            if (event->len > 0 && name_ == event->name)
                seen = true;
            at += ssize_t(sizeof(inotify_event) + event->len);
        }
    }
}
