// Writes the shader example's music: the starter song's eight-second loop (kick, bass line,
// arpeggio) at 120 beats a minute.
// Usage: make_loop <output.wav|.flac|.ogg>
#include "folder_demo/starter_song.h"

#include <cstdio>
#include <string>

int main(int argc, char **argv)
{
    if (argc != 2) {
        fprintf(stderr, "usage: make_loop <output.wav|.flac|.ogg>\n");
        return 2;
    }
    std::string error;
    if (!starter_song_write(argv[1], 16, &error)) {
        fprintf(stderr, "make_loop: %s\n", error.c_str());
        return 1;
    }
    return 0;
}
