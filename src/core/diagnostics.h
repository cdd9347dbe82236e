// Diagnostics: what is wrong in the user's own files (a shader, a timeline, a demo's manifest),
// in the form compilers and editors use, "FILE:LINE: error: text", so that an editor's list of
// errors jumps into the user's file. They go where the log goes (stderr unless redirected) but
// without its prefix, which names the framework's source, and whatever the log's thresholds.
#pragma once

enum DiagnosticKind {
    DIAGNOSTIC_ERROR,
    DIAGNOSTIC_WARNING,
    DIAGNOSTIC_NOTE,
    DIAGNOSTIC_PLAIN,  // "FILE: text", as in "tunnel.frag: reloaded"
};

// One line about file; line 0 leaves the line out ("FILE: error: text").
void diagnostic(const char *file, int line, DiagnosticKind kind, const char *format, ...)
    __attribute__((format(printf, 4, 5)));

// "error: ", "warning: ", "note: " or "": what stands between the place and the text.
const char *diagnostic_kind_label(DiagnosticKind kind);
