// Entry point of qx5151: everything happens in the program's own module.
#include "app/program.h"

int main(int argc, char *argv[])
{
    return program_main(argc, argv);
}
