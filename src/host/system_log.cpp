// The demo system's log category, which the live run and the one shutdown write to. It is
// defined here, below the driver families, because the audio registry's category hangs under it.
#include "core/log.h"

LOG_DEFINE_CATEGORY(MOBR_DEMOS_SYSTEM);
