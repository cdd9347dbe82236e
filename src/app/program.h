// The qx5151 program: reads the command line, sets up the demo record with the game and runs
// it live or renders it to disk.
#pragma once

// The whole program; returns the process's exit status: 0 success, 1 failure, 2 bad options.
int program_main(int argc, char *argv[]);
