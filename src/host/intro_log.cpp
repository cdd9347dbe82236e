// The entry module's category and its info/error wrappers; their lines name the wrapper's
// full signature as the function.
#include "host/intro_log.h"

#include "core/log.h"

LOG_DEFINE_CATEGORY(MOBR_INTROS_SYSTEM);
LOG_DEFAULT_CATEGORY(MOBR_INTROS_SYSTEM);

void info(const char *text)
{
    LOG_AT(log_default_category, LOG_PRIORITY_INFO, __PRETTY_FUNCTION__, "%s", text);
}

void error(const char *text)
{
    LOG_AT(log_default_category, LOG_PRIORITY_ERROR, __PRETTY_FUNCTION__, "%s", text);
}

void error(const char *text, bool)
{
    LOG_AT(log_default_category, LOG_PRIORITY_ERROR, __PRETTY_FUNCTION__, "%s", text);
}
