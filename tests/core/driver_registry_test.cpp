// The driver registry on its own: built-ins from the table in its first state, names copied
// out of the caller's buffer, redefinition warned once with the new driver winning, and the
// one refusal (ERROR) for a missing name or driver.
#include "core/driver_registry.h"

#include "support/log_capture.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

LOG_DEFINE_CATEGORY(TEST_DRIVER_REGISTRY);

namespace {

int first_builtin, second_builtin, replacement;

void *make_first()
{
    return &first_builtin;
}

void *make_second()
{
    return &second_builtin;
}

const BuiltinDriver builtins[] = {{"first", make_first}, {"second", make_second}};

// A fresh registry for each test. Registries live as long as the process, as the families'
// do: the names they copied stay reachable, and a repeated run gets the next one.
class DriverRegistryTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        static DriverRegistry registries[64];
        static size_t used;
        ASSERT_LT(used, sizeof registries / sizeof registries[0]);
        registry_ = &registries[used++];
        log_setThreshold(&TEST_DRIVER_REGISTRY, LOG_PRIORITY_WARNING);
        driver_registry_init(registry_, "test", &TEST_DRIVER_REGISTRY, "put_test_driver", builtins, 2);
    }

    DriverRegistry *registry_ = nullptr;
};

TEST_F(DriverRegistryTest, BuiltinsAreThereFromTheStartAndUnknownNamesAreNot)
{
    EXPECT_EQ(driver_registry_find(registry_, "first"), &first_builtin);
    EXPECT_EQ(driver_registry_find(registry_, "second"), &second_builtin);
    EXPECT_EQ(driver_registry_find(registry_, "third"), nullptr);
    EXPECT_EQ(driver_registry_find(registry_, "firs"), nullptr);
    EXPECT_EQ(driver_registry_find(registry_, nullptr), nullptr);
}

TEST_F(DriverRegistryTest, TheNameIsCopiedOutOfTheCallersBuffer)
{
    std::vector<char> buffer = {'b', 'u', 'f', 'f', 'e', 'r', 'e', 'd', '\0'};
    driver_registry_put(registry_, buffer.data(), &replacement);
    // The caller reuses its buffer.
    std::fill(buffer.begin(), buffer.end() - 1, 'x');
    EXPECT_EQ(driver_registry_find(registry_, "buffered"), &replacement);
    EXPECT_EQ(driver_registry_find(registry_, "xxxxxxxx"), nullptr);
}

TEST_F(DriverRegistryTest, RedefiningWarnsOnceAndTheNewDriverWins)
{
    LogCapture capture;
    driver_registry_put(registry_, "first", &replacement);
    EXPECT_EQ(driver_registry_find(registry_, "first"), &replacement);
    const std::string text = capture.text();
    EXPECT_NE(text.find("WARNING"), std::string::npos) << text;
    EXPECT_NE(text.find("(put_test_driver) Redefining test driver 'first'"), std::string::npos) << text;
    EXPECT_EQ(text.find("Redefining", text.find("Redefining") + 1), std::string::npos) << text;
    // A name registered for the first time says nothing.
    LogCapture quiet;
    driver_registry_put(registry_, "third", &replacement);
    EXPECT_EQ(quiet.text(), "");
}

TEST_F(DriverRegistryTest, AMissingNameOrDriverIsRefusedWithOneErrorAndChangesNothing)
{
    struct Case {
        const char *name;
        void *driver;
        const char *line;
    };
    const Case cases[] = {
        {nullptr, &replacement, "(put_test_driver) cannot register test driver '(null)': no name."},
        {"first", nullptr, "(put_test_driver) cannot register test driver 'first': no driver."},
        {"fourth", nullptr, "(put_test_driver) cannot register test driver 'fourth': no driver."},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.line);
        LogCapture capture;
        driver_registry_put(registry_, c.name, c.driver);
        const std::string text = capture.text();
        EXPECT_EQ(text.rfind("ERROR", 0), 0u) << text;
        EXPECT_NE(text.find(c.line), std::string::npos) << text;
        EXPECT_EQ(std::count(text.begin(), text.end(), '\n'), 1) << text;
    }
    EXPECT_EQ(driver_registry_find(registry_, "first"), &first_builtin);
    EXPECT_EQ(driver_registry_find(registry_, "fourth"), nullptr);
}

}  // namespace
