// The qx5151 program's folder demos: --demo DIR plays or renders one, --new-demo DIR writes a
// starter. A browser has neither (demo_program_web.cpp).
#pragma once

#include "app/command_line.h"

// Writes the starter demo into options.new_demo_folder; the program's exit status.
int demo_program_new(const CommandLine &options);

// Plays options.demo_folder live, or renders it with --render; the program's exit status.
int demo_program_run(const CommandLine &options);
