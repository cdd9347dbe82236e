// Fuzz target: the log control string. The input is the process's control string (the one
// stored text is rewritten for each input, since it can be set only once); a small tree of
// categories is initialised under it, logged through at every priority and moved about,
// and everything is put back afterwards.
#include "fuzz_support.h"

#include <cstring>

namespace {

// Longer inputs are cut here; libFuzzer is told a smaller maximum anyway.
constexpr size_t CONTROL_CAPACITY = 4096;
char control_text[CONTROL_CAPACITY + 1];

// Names that share prefixes, as the system's do, and one subcategory.
struct CategoryPlan {
    const char *name;
    int parent;  // index into the plan, or -1 for the holder
};
const CategoryPlan plan[] = {
    {"MOBR_DEMOS_SYSTEM", -1},
    {"MOBR_DEMOS_SYSTEM_KGO", -1},
    {"MOBR_MESSAGING_RECEIVER", -1},
    {"ROUTER", 2},
    {"EVENTS", 3},
    {"", -1},
};
constexpr int CATEGORY_COUNT = int(sizeof plan / sizeof plan[0]);

// Every category of this target lives under the holder, which lives under the root: a
// fresh tree per input only needs the holder's child list cleared.
LogCategory holder = {&log_root, nullptr, nullptr, "FUZZ_LOG_HOLDER", -1, 1, nullptr, 1};
LogCategory categories[CATEGORY_COUNT];

void plant_categories()
{
    holder.firstChild = nullptr;
    for (int i = 0; i < CATEGORY_COUNT; ++i) {
        LogCategory &c = categories[i];
        c.parent = plan[i].parent < 0 ? &holder : &categories[plan[i].parent];
        c.firstChild = nullptr;
        c.nextSibling = nullptr;
        c.name = plan[i].name;
        c.threshold.store(-1);
        c.thresholdInherited = 1;
        c.appender = nullptr;
        c.willLogToParent = 1;
    }
}

int lines_written;
void count_line(LogAppender *, LogEvent *)
{
    lines_written++;
}
LogAppender counter = {count_line, nullptr};

bool is_child_of(const LogCategory *child, const LogCategory *parent)
{
    int steps = 0;
    for (const LogCategory *c = parent->firstChild; c; c = c->nextSibling) {
        FUZZ_CHECK(++steps <= CATEGORY_COUNT + 1);  // a cycle in the child list
        if (c == child)
            return true;
    }
    return false;
}

void log_at_every_priority(LogCategory *cat)
{
    for (int priority = -1; priority <= LOG_PRIORITY_EMERGENCY + 1; ++priority) {
        const int before = lines_written;
        LOG_AT(cat, priority, "fuzz_log_control", "line at %d in %s: %s", priority, cat->name, control_text);
        // A threshold of -1 is allowed: it lets every statement of at least -1 through.
        FUZZ_CHECK((lines_written > before) == (priority >= cat->threshold.load()));
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    fuzz_quiet_logs();
    const size_t length = std::min(size, CONTROL_CAPACITY);
    memcpy(control_text, data, length);
    control_text[length] = '\0';

    // The first input stores the text; later ones rewrite it in place.
    static const char *const first_result = log_setControlString(control_text);
    FUZZ_CHECK(first_result != nullptr);
    FUZZ_CHECK(strcmp(log_setControlString("X.thresh=1"), "log_setControlString should not be invoked twice.") == 0);

    // Root initialisation again, as setting the string does: WARNING, then the string.
    log_setThreshold(&log_root, LOG_PRIORITY_WARNING);
    const char *result = log_applyControl(control_text, &log_root);
    FUZZ_CHECK(result != nullptr);
    FUZZ_CHECK(strcmp(result, "") == 0 || strcmp(result, "Invalid control string") == 0);

    log_setAppender(&holder, &counter);
    holder.willLogToParent = 0;
    log_setParent(&holder, &log_root);
    log_applyControl(control_text, &holder);
    plant_categories();
    lines_written = 0;
    for (LogCategory &cat : categories) {
        log_at_every_priority(&cat);
        FUZZ_CHECK(is_child_of(&cat, cat.parent));
    }

    // Moved and re-thresholded, the tree still hands thresholds down and logs by them.
    log_setParent(&categories[4], &categories[0]);
    FUZZ_CHECK(is_child_of(&categories[4], &categories[0]) && !is_child_of(&categories[4], &categories[3]));
    log_setThreshold(&categories[0], int(size % 11));
    FUZZ_CHECK(categories[4].threshold.load() == categories[0].threshold.load());
    for (LogCategory &cat : categories)
        log_at_every_priority(&cat);

    // A category that writes its own lines and stops there.
    log_setAppender(&categories[5], &counter);
    categories[5].willLogToParent = 0;
    log_at_every_priority(&categories[5]);

    // Put back: no string in effect, the root at WARNING, this target's tree gone.
    control_text[0] = '\0';
    log_setThreshold(&log_root, LOG_PRIORITY_WARNING);
    holder.firstChild = nullptr;
    return 0;
}
