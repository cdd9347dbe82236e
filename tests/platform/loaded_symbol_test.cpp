// Symbols of optional libraries: found among the loaded libraries when there, null when not.
#include "platform/loaded_symbol.h"

#include <gtest/gtest.h>

namespace {

TEST(LoadedSymbol, FindsLoadedFunctionsAndNothingElse)
{
    // The C library is always loaded.
    typedef int (*ParseInt)(const char *);
    const ParseInt parse = platform_loaded_function<ParseInt>("atoi");
    ASSERT_NE(parse, nullptr);
    EXPECT_EQ(parse("42"), 42);
    EXPECT_NE(platform_loaded_symbol("malloc"), nullptr);

    EXPECT_EQ(platform_loaded_symbol("qx_no_such_symbol"), nullptr);
    EXPECT_EQ(platform_loaded_function<ParseInt>("qx_no_such_symbol"), nullptr);
    EXPECT_EQ(platform_loaded_symbol(""), nullptr);
    EXPECT_EQ(platform_loaded_symbol(nullptr), nullptr);
}

}  // namespace
