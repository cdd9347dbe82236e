// Logger: line format, thresholds, the control string rules and the category tree.
#include "core/log.h"

#include "support/log_capture.h"

#include <gtest/gtest.h>

#include <string>

LOG_DEFINE_CATEGORY(QXT_LOG_FORMAT);
LOG_DEFINE_CATEGORY(QXT_LOG_FRESH);
LOG_DEFINE_CATEGORY(QXT_LOG_PARENT);
LOG_DEFINE_SUBCATEGORY(QXT_LOG_CHILD, QXT_LOG_PARENT);
LOG_DEFINE_SUBCATEGORY(QXT_LOG_NAMED_CHILD, QXT_LOG_PARENT);

namespace {

// A category that is initialised at WARNING, outside the process-wide tree (whose root
// is initialised so that it writes lines).
struct LocalCategory {
    // The threshold the control-string cases assume as their starting value is the 5 in this
    // initialiser, and the category starts out inheriting its threshold; tests that need a fixed
    // threshold clear thresholdInherited themselves.
    explicit LocalCategory(const char *name) : cat{&log_root, nullptr, nullptr, name, 5, 1, nullptr, 1}
    {
        // A threshold of -1 marks a category not yet initialised, so the root is set to the lowest
        // priority here; without it a category whose parent is the root could find nothing
        // written.
        if (log_root.threshold.load() == -1)
            log_initCategory(LOG_PRIORITY_ZERO, &log_root);
    }
    LogCategory cat;
};

TEST(Log, LineFormatIsLabelFileLineFunctionMessage)
{
    LogCapture capture;
    // The expected text names the line of the LOG_AT statement, which must stay directly below
    // this one.
    const int line = __LINE__ + 1;
    LOG_AT(&QXT_LOG_FORMAT, LOG_PRIORITY_ERROR, "object_retire", "object '%x' could not be released.", 0xbeefu);
    // With %x, 0xbeef prints as "beef", and the label ERROR is padded to seven characters and
    // followed by one space.
    const std::string expected = "ERROR   tests/core/log_test.cpp:" + std::to_string(line) +
                                 ": (object_retire) object 'beef' could not be released.\n";
    EXPECT_EQ(capture.text(), expected);
}

TEST(Log, LabelsArePaddedToSevenAndNeverCut)
{
    struct Case { int priority; const char *label; };
    const Case cases[] = {
        {0, "Zero Priority "}, {1, "TRACE   "}, {2, "DEBUG   "}, {3, "INFO    "}, {4, "NOTICE  "},
        {5, "WARNING "}, {6, "ERROR   "}, {7, "CRITICAL ERROR "}, {8, "ALERT   "}, {9, "EMERGENCY "},
        {-3, "Negative Priority NOT ALLOWED!! "},
    };
    LocalCategory local("QXT_LABELS");
    // The category keeps its own threshold of -100, so every priority in the table passes, the
    // negative one as well.
    local.cat.threshold = -100;
    local.cat.thresholdInherited = 0;
    for (const Case &c : cases) {
        LogCapture capture;
        LOG_AT(&local.cat, c.priority, "f", "m");
        // Only the label prefix is checked: short labels are padded to seven, and longer ones such
        // as "CRITICAL ERROR" are written whole.
        EXPECT_EQ(capture.text().rfind(c.label, 0), 0u) << c.priority << ": " << capture.text();
    }
}

TEST(Log, DefaultThresholdIsWarningAndQuietStatementsStillInitialise)
{
    LogCapture capture;
    int evaluated = 0;
    // The first statement on a category initialises it, moving its threshold off -1 even though a
    // TRACE line is below the default.
    LOG_AT(&QXT_LOG_FRESH, LOG_PRIORITY_TRACE, "f", "trace %d", ++evaluated);
    EXPECT_NE(QXT_LOG_FRESH.threshold.load(), -1);
    EXPECT_EQ(QXT_LOG_FRESH.threshold.load(), LOG_PRIORITY_WARNING);
    LOG_AT(&QXT_LOG_FRESH, LOG_PRIORITY_DEBUG, "f", "debug %d", ++evaluated);
    LOG_AT(&QXT_LOG_FRESH, LOG_PRIORITY_INFO, "f", "info %d", ++evaluated);
    EXPECT_EQ(capture.text(), "");
    // Arguments of a statement below the threshold are not evaluated.
    EXPECT_EQ(evaluated, 0);
    // WARNING equals the default threshold, so this one is written and its argument is evaluated
    // once.
    LOG_AT(&QXT_LOG_FRESH, LOG_PRIORITY_WARNING, "f", "warning %d", ++evaluated);
    EXPECT_EQ(evaluated, 1);
    EXPECT_TRUE(capture.contains("WARNING ")) << capture.text();
    EXPECT_TRUE(capture.contains("warning 1\n"));
}

TEST(Log, ControlStringEntries)
{
    struct Case {
        const char *control;
        const char *category;
        const char *result;
        int threshold;  // of the category afterwards; it starts at 5
    };
    // From these cases: the word after the dot is taken as a prefix of "thresh", so "t", "thr" and
    // "" work while "threshold" and "level" are ignored. The name is matched as a prefix of the
    // category, and an empty name matches any category. The value takes its leading digits, so
    // "3x" gives 3 and "x" gives 0. A malformed entry reports "Invalid control string" only after
    // earlier entries were applied, and later entries override earlier ones.
    const Case cases[] = {
        {"MOBR_INTROS_SYSTEM.thresh=2", "MOBR_INTROS_SYSTEM", "", 2},
        {"MOBR_INTROS_SYSTEM.thresh=2", "MOBR_DEMOS_SYSTEM", "", 5},
        {"A.t=1", "A", "", 1},
        {"A.thr=1", "A", "", 1},
        {"A.=1", "A", "", 1},
        {"A.threshold=1", "A", "", 5},
        {"A.level=1", "A", "", 5},
        {"A=1", "A", "Invalid control string", 5},
        {"A.thresh 1", "A", "Invalid control string", 5},
        {"X.thresh=3 ", "X", "Invalid control string", 3},
        {"X.thresh=3 Y.thresh", "X", "Invalid control string", 3},
        {"  X.thresh=3", "X", "", 3},
        {"X.thresh=3  Y.thresh=4", "Y", "", 4},
        {"MOBR_DEMOS_SYSTEM.thresh=1", "MOBR_DEMOS_SYSTEM_KGO", "", 1},
        {"MOBR_DEMOS_SYSTEM_KGO.thresh=1", "MOBR_DEMOS_SYSTEM", "", 5},
        {".thresh=7", "ANYTHING", "", 7},
        {"A.thresh=-2", "A", "", -2},
        {"A.thresh=3x", "A", "", 3},
        {"A.thresh=x", "A", "", 0},
        {"A.thresh=", "A", "", 0},
        {"A.thresh=1 A.thresh=8", "A", "", 8},
        {"", "A", "", 5},
    };
    for (const Case &c : cases) {
        LocalCategory local(c.category);
        const char *result = log_applyControl(c.control, &local.cat);
        ASSERT_NE(result, nullptr);
        EXPECT_STREQ(result, c.result) << "'" << c.control << "'";
        EXPECT_EQ(local.cat.threshold.load(), c.threshold) << "'" << c.control << "' on " << c.category;
    }
    LocalCategory none("A");
    EXPECT_EQ(log_applyControl(nullptr, &none.cat), nullptr);
}

TEST(Log, OwnThresholdStopsPropagation)
{
    // Parent has child and own as children and child has grandchild; own keeps a threshold of its
    // own, so setting the parent reaches only child and grandchild.
    LocalCategory parent("P"), child("PC"), grandchild("PCG"), own("PO");
    child.cat.parent = &parent.cat;
    grandchild.cat.parent = &child.cat;
    own.cat.parent = &parent.cat;
    parent.cat.firstChild = &child.cat;
    child.cat.nextSibling = &own.cat;
    child.cat.firstChild = &grandchild.cat;
    own.cat.thresholdInherited = 0;
    log_setThreshold(&parent.cat, 2);
    EXPECT_EQ(child.cat.threshold.load(), 2);
    EXPECT_EQ(grandchild.cat.threshold.load(), 2);
    EXPECT_EQ(own.cat.threshold.load(), 5);
}

// The process-wide string: set once, applied to categories as they initialise.
TEST(Log, ProcessControlStringIsSetOnceAndReachesSubcategories)
{
    // The string can be set once per process, so this test expects no other test in the process to
    // have set it; the second call is refused and the parent keeps 2.
    EXPECT_STREQ(log_setControlString("QXT_LOG_PARENT.thresh=2 QXT_LOG_NAMED_CHILD.thresh=6"), "");
    EXPECT_STREQ(log_setControlString("QXT_LOG_PARENT.thresh=9"), "log_setControlString should not be invoked twice.");

    LogCapture capture;
    // DEBUG is at the parent's threshold of 2, so the line is written.
    LOG_AT(&QXT_LOG_PARENT, LOG_PRIORITY_DEBUG, "f", "parent debug");
    EXPECT_TRUE(capture.contains("parent debug"));
    // Initialised after its parent took a threshold from the string: inherits it.
    LOG_AT(&QXT_LOG_CHILD, LOG_PRIORITY_DEBUG, "f", "child debug");
    EXPECT_TRUE(capture.contains("child debug"));
    EXPECT_EQ(QXT_LOG_CHILD.thresholdInherited, 1);
    // Named by an entry of its own: keeps that.
    LOG_AT(&QXT_LOG_NAMED_CHILD, LOG_PRIORITY_WARNING, "f", "named warning");
    EXPECT_FALSE(capture.contains("named warning"));
    EXPECT_EQ(QXT_LOG_NAMED_CHILD.threshold.load(), 6);

    // Both subcategories joined the parent's child list.
    int children = 0;
    // Each subcategory joined the list when its first statement initialised it.
    for (LogCategory *c = QXT_LOG_PARENT.firstChild; c; c = c->nextSibling)
        children++;
    EXPECT_EQ(children, 2);
    // The inheriting child follows to 4, while the child named by its own entry keeps 6.
    log_setThreshold(&QXT_LOG_PARENT, 4);
    EXPECT_EQ(QXT_LOG_CHILD.threshold.load(), 4);
    EXPECT_EQ(QXT_LOG_NAMED_CHILD.threshold.load(), 6);
}

TEST(Log, SetParentMovesCategoryAndInheritsThreshold)
{
    LocalCategory a("QA"), b("QB"), moved("QM");
    moved.cat.parent = &a.cat;
    a.cat.firstChild = &moved.cat;
    b.cat.threshold = 1;
    // The moved category leaves a's child list, joins b's and, still inheriting, takes b's
    // threshold of 1.
    log_setParent(&moved.cat, &b.cat);
    EXPECT_EQ(a.cat.firstChild, nullptr);
    EXPECT_EQ(b.cat.firstChild, &moved.cat);
    EXPECT_EQ(moved.cat.threshold.load(), 1);
}

TEST(Log, AppenderChainStopsWhereParentIsNotWanted)
{
    LocalCategory top("QTOP"), leaf("QLEAF");
    leaf.cat.parent = &top.cat;
    top.cat.parent = nullptr;
    top.cat.willLogToParent = 0;
    // A lambda without captures can be stored as the appender's function, so the count lives in a
    // static it can reach without capturing.
    static int appended;
    appended = 0;
    LogAppender counter = {[](LogAppender *, LogEvent *) { appended++; }, nullptr};
    log_setAppender(&top.cat, &counter);
    log_setAppender(&leaf.cat, &counter);
    LogCapture capture;
    // The event reaches leaf's appender, then top's; top does not pass it on and has no parent, so
    // nothing reaches the capture.
    LOG_AT(&leaf.cat, LOG_PRIORITY_ERROR, "f", "twice");
    EXPECT_EQ(appended, 2);
    EXPECT_EQ(capture.text(), "");
}

}  // namespace
