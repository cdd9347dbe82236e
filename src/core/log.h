// Category logger: one category per module, a priority per statement, lines on stderr.
// A statement below its category's threshold costs one integer comparison.
#pragma once

#include <atomic>
#include <cstdarg>
#include <cstdio>

enum LogPriority {
    LOG_PRIORITY_ZERO = 0,
    LOG_PRIORITY_TRACE = 1,
    LOG_PRIORITY_DEBUG = 2,
    LOG_PRIORITY_INFO = 3,
    LOG_PRIORITY_NOTICE = 4,
    LOG_PRIORITY_WARNING = 5,
    LOG_PRIORITY_ERROR = 6,
    LOG_PRIORITY_CRITICAL = 7,
    LOG_PRIORITY_ALERT = 8,
    LOG_PRIORITY_EMERGENCY = 9,
};

struct LogEvent;

struct LogAppender {
    void (*doAppend)(LogAppender *self, LogEvent *event);
    std::atomic<FILE *> stream;  // null: standard error, resolved on the first write
};

// Statically initialised, never freed. The threshold is read by every statement on any
// thread, so it is atomic; the tree links change only under the logger's lock.
struct LogCategory {
    LogCategory *parent;
    LogCategory *firstChild;
    LogCategory *nextSibling;
    const char *name;
    std::atomic<int> threshold;  // -1: not yet initialised
    int thresholdInherited;
    LogAppender *appender;
    int willLogToParent;
};

// The call-site record a statement builds on its stack.
struct LogEvent {
    LogCategory *category;
    int priority;
    const char *fileName;
    const char *functionName;
    int lineNum;
    const char *format;
    va_list args;
};

extern LogCategory log_root;
extern LogAppender log_defaultAppender;

// Initialises cat (joining its parent, applying the control string); 1 when priority passes.
int log_initCategory(int priority, LogCategory *cat);

// Stores the arguments in the event and offers it along the category chain.
void log_dispatch(LogCategory *cat, LogEvent *event, ...);

// Sets the process-wide control string (once); "" on success, else the reason.
const char *log_setControlString(const char *control);

// Applies the entries of control that concern cat. Null without a string, "" when every
// entry was read, "Invalid control string" at the first malformed one (earlier ones stay).
const char *log_applyControl(const char *control, LogCategory *cat);

// Sets cat's own threshold and hands it down to inheriting descendants.
void log_setThreshold(LogCategory *cat, int threshold);

// Stores the appender that writes cat's events.
void log_setAppender(LogCategory *cat, LogAppender *appender);

// Moves cat under parent, taking over the parent's threshold.
void log_setParent(LogCategory *cat, LogCategory *parent);

// Label printed for a priority ("WARNING", ...).
const char *log_priorityLabel(int priority);

// Never called; gives the compiler a printf signature to check log formats against.
void log_checkFormat(const char *format, ...) __attribute__((format(printf, 1, 2)));

// Defines a module category under the root, or under another category.
#define LOG_DEFINE_CATEGORY(NAME) \
    LogCategory NAME = {&log_root, nullptr, nullptr, #NAME, -1, 1, nullptr, 1}
#define LOG_DEFINE_SUBCATEGORY(NAME, PARENT) \
    LogCategory NAME = {&PARENT, nullptr, nullptr, #NAME, -1, 1, nullptr, 1}

// Names the category that this file's LOG statements write to; a file that names it and
// never logs is fine.
#define LOG_DEFAULT_CATEGORY(NAME) \
    extern LogCategory NAME;       \
    [[maybe_unused]] static LogCategory *const log_default_category = &NAME

// A log statement on an explicit category with an explicit function name.
#define LOG_AT(CAT, PRIO, FUNC, ...)                                                      \
    do {                                                                                  \
        LogCategory *log_cat_ = (CAT);                                                    \
        const int log_prio_ = (PRIO);                                                     \
        if (__builtin_expect(log_cat_->threshold.load(std::memory_order_relaxed) <= log_prio_, 0) && \
            (log_cat_->threshold.load(std::memory_order_relaxed) != -1 ||                 \
             log_initCategory(log_prio_, log_cat_))) {                                    \
            LogEvent log_event_ = {log_cat_, log_prio_, __FILE__, (FUNC), __LINE__, nullptr, {}}; \
            log_dispatch_format(log_cat_, &log_event_, __VA_ARGS__);                      \
        }                                                                                 \
        if (0) log_checkFormat(__VA_ARGS__);                                              \
    } while (0)

#define log_dispatch_format(CAT, EVENT, FORMAT, ...) \
    ((EVENT)->format = (FORMAT), log_dispatch((CAT), (EVENT), ##__VA_ARGS__))

// Statements on the file's default category.
#define LOG(PRIO, ...) LOG_AT(log_default_category, (PRIO), __func__, __VA_ARGS__)
#define LOG_TRACE(...) LOG(LOG_PRIORITY_TRACE, __VA_ARGS__)
#define LOG_DEBUG(...) LOG(LOG_PRIORITY_DEBUG, __VA_ARGS__)
#define LOG_INFO(...) LOG(LOG_PRIORITY_INFO, __VA_ARGS__)
#define LOG_NOTICE(...) LOG(LOG_PRIORITY_NOTICE, __VA_ARGS__)
#define LOG_WARNING(...) LOG(LOG_PRIORITY_WARNING, __VA_ARGS__)
#define LOG_ERROR(...) LOG(LOG_PRIORITY_ERROR, __VA_ARGS__)
