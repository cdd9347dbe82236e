// Entry point of qx5151.
#include "core/log.h"

#include <cstdio>

int main()
{
    log_setControlString("MOBR_INTROS_SYSTEM.thresh=2");
    puts("qx5151: the framework is being built; the game is not playable yet.");
    return 0;
}
