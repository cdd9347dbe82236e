// A browser plays the game only: folder demos are for the installed program.
#include "app/demo_program.h"

#include <cstdio>

int demo_program_new(const CommandLine &)
{
    fprintf(stderr, "qx5151: a browser has no folders; --new-demo is for the installed program\n");
    return 2;
}

int demo_program_run(const CommandLine &)
{
    fprintf(stderr, "qx5151: a browser has no folders; --demo is for the installed program\n");
    return 2;
}
