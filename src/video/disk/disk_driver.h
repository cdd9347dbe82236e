// The "disk" video driver: hands out "argb32[]" frames and, between begin and end, writes
// each shown frame to the next file of a numbered TGA sequence in the current directory.
#pragma once

#include "image/pixel_image.h"
#include "video/kgo.h"

struct DiskKgoDriver : KgoDriver {
    // The frame size (stride == width). Its pixels are allocated by open, which fails
    // without them, but frames are written straight from the caller's frame, whose layout
    // is the same, rather than copied here first.
    PixelImage image;
    int frame_number;     // number of the next file; never reset, so it counts across runs
    char *base_name;      // copy of open's name ("" for none)
    int name_size;        // bytes of file_name
    int digits;           // digits of a file number: those of the largest 32-bit unsigned
    char *file_name;
    char *name_pattern;   // "%s-%010d.tga"
    int writing;          // files are written only while set (begin .. end)
    // The stdio buffer of every frame file, kept from open to close: with it a frame's
    // rows reach the disk in a few large writes, and no frame pays for a fresh buffer.
    char *file_buffer;
    // The listener input_listener hands out: made on the first call and kept for the
    // driver's life, because the demo record keeps pointing at the one it attached.
    EventListener *listener;
};

// open allocates the image and the names, close frees them; retiring the driver also
// frees its listener. Frames from new_frame belong to the caller (free them with free()).
DiskKgoDriver *DiskKgoDriver_new(DiskKgoDriver *memory);
