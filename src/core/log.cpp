// Category tree, control string and the default line writer of the logger.
#include "core/log.h"

#include <cstdlib>
#include <cstring>
#include <mutex>

static void log_defaultAppend(LogAppender *self, LogEvent *event);

// The root category's appender, installed by log_initRoot and log_setControlString; its stream
// starts null, so it writes to standard error until a stream is stored.
LogAppender log_defaultAppender = {log_defaultAppend, nullptr};
// The root starts uninitialised (-1) and has no parent, which is how log_initCategoryLocked
// recognises it; its willLogToParent of 0 ends every dispatch chain here.
LogCategory log_root = {nullptr, nullptr, nullptr, "root", -1, 0, nullptr, 0};

// Set by log_setControlString and applied again to each category as it initialises, so categories
// that first log later still receive their entries.
static const char *log_controlString = nullptr;

// Guards the tree links, the inheritance flags and the control string; taken only when a
// category is first initialised or reconfigured, never by a statement that passes.
static std::recursive_mutex &log_lock()
{
    // A function-local static is built on first use, so categories can log during static
    // initialisation. It is recursive because log_initCategoryLocked calls log_applyControl, which
    // takes the lock again on the same thread.
    static std::recursive_mutex lock;
    return lock;
}

static const char *const log_labels[] = {
    "Zero Priority", "TRACE", "DEBUG", "INFO", "NOTICE",
    "WARNING", "ERROR", "CRITICAL ERROR", "ALERT", "EMERGENCY",
};

const char *log_priorityLabel(int priority)
{
    // The labels are indexed directly, so out-of-range priorities are answered before the lookup:
    // 5 gives "WARNING", 12 gives "Unknown Priority".
    if (priority < 0)
        return "Negative Priority NOT ALLOWED!!";
    if (priority > LOG_PRIORITY_EMERGENCY)
        return "Unknown Priority";
    return log_labels[priority];
}

// The LOG macros reference this only under if (0), so the empty body never runs.
void log_checkFormat(const char *, ...) {}

static void log_propagate(LogCategory *cat)
{
    // Copies cat's threshold down the tree, but only into children that still inherit. A child
    // with its own threshold stops the walk, and so shields its whole subtree. The caller holds
    // the lock.
    const int threshold = cat->threshold.load(std::memory_order_relaxed);
    for (LogCategory *child = cat->firstChild; child; child = child->nextSibling) {
        if (child->thresholdInherited) {
            child->threshold.store(threshold, std::memory_order_relaxed);
            log_propagate(child);
        }
    }
}

// Entries have the form name.attribute=value and are separated by spaces. For example, with
// "root.thresh=2 net.t=6" and the category net, the first entry does not concern it and the second
// sets its threshold to 6.
const char *log_applyControl(const char *control, LogCategory *cat)
{
    std::lock_guard<std::recursive_mutex> guard(log_lock());
    const char *p = control;
    if (!p)
        return nullptr;
    if (!*p)
        return "";
    for (;;) {
        while (*p == ' ')
            p++;
        const char *name = p;
        // The name ends at the first '.', ' ' or '=', or at the end. Only '.' is valid there, so
        // "net=3" and "net thresh=3" are both rejected.
        const char *nameEnd = name + strcspn(name, ". =");
        if (*nameEnd != '.')
            return "Invalid control string";
        const char *attribute = nameEnd + 1;
        // The scan starts on the '.' itself, which is in neither set, and stops at the '=' or at a
        // space or the end. The latter two make the entry malformed.
        const char *attributeEnd = nameEnd + strcspn(nameEnd, "= ");
        if (*attributeEnd != '=')
            return "Invalid control string";
        const char *value = attributeEnd + 1;
        // The value runs to the next space or the end. atoi reads only its leading digits: "6x"
        // gives 6, and a non-numeric value gives 0.
        const char *valueEnd = value + strcspn(value, " ");

        const size_t nameLength = size_t(nameEnd - name);
        const size_t attributeLength = size_t(attributeEnd - attribute);
        const bool concerns = strncmp(cat->name, name, nameLength) == 0;
        // "thresh" or any shorter prefix of it, the empty one included.
        const bool isThreshold = attributeLength <= 6 && strncmp(attribute, "thresh", attributeLength) == 0;
        if (concerns && isThreshold) {
            cat->threshold.store(atoi(value), std::memory_order_relaxed);
            // An explicit threshold no longer follows the parent's, and log_propagate hands it on
            // to children that do inherit.
            cat->thresholdInherited = 0;
            log_propagate(cat);
        }
        // A value ending the string finishes parsing. Otherwise p sits on the separating space,
        // which the loop's first step skips.
        if (!*valueEnd)
            return "";
        p = valueEnd;
    }
}

static void log_initRoot()
{
    // The default is set before the control string, so a root entry can override it.
    log_root.threshold.store(LOG_PRIORITY_WARNING, std::memory_order_relaxed);
    log_root.appender = &log_defaultAppender;
    log_applyControl(log_controlString, &log_root);
}

static void log_unlinkFromParent(LogCategory *cat)
{
    // Walks the links rather than the nodes, so removing the head and removing an inner child take
    // the same path.
    LogCategory **link = &cat->parent->firstChild;
    while (*link && *link != cat)
        link = &(*link)->nextSibling;
    if (*link)
        *link = cat->nextSibling;
    cat->nextSibling = nullptr;
}

// The caller holds the lock. An uninitialised parent is initialised first, recursively up to the
// root, so the child copies a real threshold rather than -1.
static void log_initCategoryLocked(LogCategory *cat)
{
    if (!cat->parent) {
        log_initRoot();
        return;
    }
    LogCategory *parent = cat->parent;
    // A threshold of -1 can also come from the control string, so it does not prove that
    // the category is unlinked; unlinking one that is not in the list changes nothing.
    log_unlinkFromParent(cat);
    // The category is pushed at the head of the parent's child list, which makes it reachable by
    // log_propagate.
    cat->nextSibling = parent->firstChild;
    parent->firstChild = cat;
    if (parent->threshold.load(std::memory_order_relaxed) == -1)
        log_initCategoryLocked(parent);
    cat->threshold.store(parent->threshold.load(std::memory_order_relaxed), std::memory_order_relaxed);
    cat->thresholdInherited = 1;
    // The control string is applied after inheriting, so an entry naming this category wins over
    // the parent's value.
    log_applyControl(log_controlString, cat);
}

// A threshold of -1 sorts below every valid priority, so the fast test in LOG_AT always lets an
// uninitialised category through to here. The answer then uses its real threshold.
int log_initCategory(int priority, LogCategory *cat)
{
    std::lock_guard<std::recursive_mutex> guard(log_lock());
    // Another thread may have initialised it while this one waited.
    if (cat->threshold.load(std::memory_order_relaxed) == -1)
        log_initCategoryLocked(cat);
    return cat->threshold.load(std::memory_order_relaxed) <= priority;
}

void log_dispatch(LogCategory *cat, LogEvent *event, ...)
{
    // The arguments after event are captured here. The list is ended only after every appender on
    // the chain has had its own copy.
    va_start(event->args, event);
    for (LogCategory *c = cat; c; c = c->parent) {
        if (c->appender) {
            LogEvent copy = *event;
            // vfprintf consumes a va_list, so each appender gets a fresh copy. A category with its
            // own appender and willLogToParent 1 is written once there and once again by its
            // ancestors.
            va_copy(copy.args, event->args);
            c->appender->doAppend(c->appender, &copy);
            va_end(copy.args);
        }
        if (!c->willLogToParent)
            break;
    }
    va_end(event->args);
}

const char *log_setControlString(const char *control)
{
    std::lock_guard<std::recursive_mutex> guard(log_lock());
    // A null control leaves the string unset, so a later call is still accepted.
    if (log_controlString)
        return "log_setControlString should not be invoked twice.";
    log_controlString = control;
    // As in log_initRoot, the root's default threshold and appender are restored first, so the
    // string's root entries land on a known base.
    log_root.threshold.store(LOG_PRIORITY_WARNING, std::memory_order_relaxed);
    log_root.appender = &log_defaultAppender;
    return log_applyControl(log_controlString, &log_root);
}

void log_setThreshold(LogCategory *cat, int threshold)
{
    std::lock_guard<std::recursive_mutex> guard(log_lock());
    // The category is initialised first, so a later first use cannot overwrite the new threshold
    // with the parent's.
    if (cat->threshold.load(std::memory_order_relaxed) == -1)
        log_initCategoryLocked(cat);
    cat->threshold.store(threshold, std::memory_order_relaxed);
    cat->thresholdInherited = 0;
    log_propagate(cat);
}

void log_setAppender(LogCategory *cat, LogAppender *appender)
{
    std::lock_guard<std::recursive_mutex> guard(log_lock());
    cat->appender = appender;
}

void log_setParent(LogCategory *cat, LogCategory *parent)
{
    std::lock_guard<std::recursive_mutex> guard(log_lock());
    // An unparented category has no list to leave, so the unlink is skipped for it.
    if (cat->parent)
        log_unlinkFromParent(cat);
    cat->parent = parent;
    cat->nextSibling = parent->firstChild;
    parent->firstChild = cat;
    // As in log_initCategoryLocked, the parent must hold a real threshold before the child copies
    // it. Propagating then refreshes any descendants that still inherit.
    if (parent->threshold.load(std::memory_order_relaxed) == -1)
        log_initCategoryLocked(parent);
    cat->threshold.store(parent->threshold.load(std::memory_order_relaxed), std::memory_order_relaxed);
    cat->thresholdInherited = 1;
    log_propagate(cat);
}

static void log_defaultAppend(LogAppender *self, LogEvent *event)
{
    FILE *stream = self->stream.load(std::memory_order_relaxed);
    // A null stream is resolved to stderr once and stored, so later writes skip this test.
    if (!stream) {
        stream = stderr;
        self->stream.store(stream, std::memory_order_relaxed);
    }
    // One line at a time, even when both threads log.
    flockfile(stream);
    // %-7s pads the label to seven columns, so short labels such as "INFO" line up with "WARNING".
    fprintf(stream, "%-7s ", log_priorityLabel(event->priority));
    fprintf(stream, "%s:%d: (%s) ", event->fileName, event->lineNum, event->functionName);
    vfprintf(stream, event->format, event->args);
    fputc('\n', stream);
    funlockfile(stream);
}
