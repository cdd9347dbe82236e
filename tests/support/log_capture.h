// Test helper: sends the default appender's lines to a temporary file for the lifetime of
// the object and reads them back.
#pragma once

#include "core/log.h"

#include <cstdio>
#include <string>

class LogCapture {
public:
    LogCapture() : file_(tmpfile()), previous_(log_defaultAppender.stream.exchange(file_)) {}
    ~LogCapture()
    {
        log_defaultAppender.stream.store(previous_);
        fclose(file_);
    }
    LogCapture(const LogCapture &) = delete;
    LogCapture &operator=(const LogCapture &) = delete;

    // Everything written since the capture began.
    std::string text() const
    {
        fflush(file_);
        std::string out;
        rewind(file_);
        char buffer[4096];
        size_t n;
        while ((n = fread(buffer, 1, sizeof buffer, file_)) > 0)
            out.append(buffer, n);
        fseek(file_, 0, SEEK_END);
        return out;
    }

    bool contains(const std::string &needle) const { return text().find(needle) != std::string::npos; }

    // How many times needle stands in what was written.
    int count(const std::string &needle) const
    {
        const std::string all = text();
        int n = 0;
        for (size_t at = all.find(needle); !needle.empty() && at != std::string::npos; at = all.find(needle, at + 1))
            ++n;
        return n;
    }

private:
    FILE *file_;
    FILE *previous_;
};
