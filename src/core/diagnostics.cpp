// Diagnostics: one line each, written in one piece on the log's stream.
#include "core/diagnostics.h"

#include "core/log.h"

#include <cstdarg>
#include <cstdio>

// Each kind has its label; DIAGNOSTIC_PLAIN, and any value outside the four listed kinds, falls
// through to the empty label.
const char *diagnostic_kind_label(DiagnosticKind kind)
{
    switch (kind) {
    case DIAGNOSTIC_ERROR:
        return "error: ";
    case DIAGNOSTIC_WARNING:
        return "warning: ";
    case DIAGNOSTIC_NOTE:
        return "note: ";
    case DIAGNOSTIC_PLAIN:
        break;
    }
    return "";
}

void diagnostic(const char *file, int line, DiagnosticKind kind, const char *format, ...)
{
    // vsnprintf cuts a longer message to 1023 characters and still ends it with a terminator, so
    // one line never overruns this buffer.
    char text[1024];
    va_list args;
    va_start(args, format);
    vsnprintf(text, sizeof text, format, args);
    va_end(args);
    // When the log appender has no stream set, the line goes to stderr.
    FILE *stream = log_defaultAppender.stream.load(std::memory_order_relaxed);
    if (!stream)
        stream = stderr;
    // The stream's lock is held across the write and the flush, so a line from another thread
    // cannot land inside this one.
    flockfile(stream);
    if (line > 0)
        fprintf(stream, "%s:%d: %s%s\n", file, line, diagnostic_kind_label(kind), text);
    else
        fprintf(stream, "%s: %s%s\n", file, diagnostic_kind_label(kind), text);
    fflush(stream);
    funlockfile(stream);
}
