// The "disk" audio driver: writes every buffer of a disk run into '<demo name>.wav' (16-bit PCM
// stereo) and counts the frames written as its clock.
#pragma once

#include "audio/pan.h"
#include "core/stdio_stream.h"

#include <climits>

#include <sndfile.h>

// The driver's own state, named apart from the slots it answers through (buffer_frames
// behind frames_per_buffer).
struct DiskPanDriver : PanDriver {
    FileStream *file;     // null when closed
    SF_INFO info;         // rate given to open, 2 channels, WAV with 16-bit PCM
    SNDFILE *sound_file;  // null when closed
    int frames_written;   // since the last start
    int buffer_frames;    // frames of every buffer written
    int opened;
    int writing;          // buffers are written only while set
    int write_failed;     // a buffer could not be written since open (reported once)
    // The path the latest open created or tried to create, for its messages ("" before).
    char file_name[PATH_MAX];
};

DiskPanDriver *DiskPanDriver_new(DiskPanDriver *memory);

// The open operation: creates the WAV file in the setup's folder (the current directory when
// none), named after the demo record ('default.wav' for a demo without a name), and names it
// in the setup's result. 1 on success; 0 leaves no stream open. Closing tells the result
// whether the file is whole.
int pan_disk_new(PanDriver *drv, const char *device, int rate);

// Whether file (a name in the output folder) is the WAV file the driver writes for a demo
// called name.
bool disk_pan_is_output_name(const char *file, const char *name);
