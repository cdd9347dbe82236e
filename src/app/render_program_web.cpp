// A browser has no render run: the page never asks for one, and a --render given in its
// address is refused with the same status as a bad option.
#include "app/render_program.h"

#include <cstdio>

bool render_outputs_are_free(const CommandLine &, const char *)
{
    fprintf(stderr, "qx5151: a browser cannot render to files; --render is for the installed program\n");
    return false;
}

bool render_prepare_folder(const CommandLine &, const char *)
{
    return false;
}

void render_forget_failed_run() {}

int render_run(Demo *, const CommandLine &)
{
    return 2;
}
