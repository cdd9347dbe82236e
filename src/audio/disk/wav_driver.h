// The "disk" audio driver: writes every buffer of a disk run into '<demo name>.wav' (16-bit PCM
// stereo) and counts the frames written as its clock.
#pragma once

#include "audio/pan.h"
#include "core/stdio_stream.h"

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
};

DiskPanDriver *DiskPanDriver_new(DiskPanDriver *memory);

// The open operation: creates the WAV file in the output folder (the current directory
// unless set), named after the demo record ('default.wav' for a demo without a name). 1 on
// success; 0 leaves no stream open.
int pan_disk_new(PanDriver *drv, const char *device, int rate);

// Whether file (a name in the output folder) is the WAV file the driver writes for a demo
// called name.
bool disk_pan_is_output_name(const char *file, const char *name);

// The frames of every buffer of later opens; 0 (the default) chooses half of the demo's frame
// period (at most 4096), so that a disk run draws each frame before the sound of its time.
void disk_pan_set_buffer_frames(int frames);
// The folder later opens write into; null or "" for the current directory. It must exist.
void disk_pan_set_folder(const char *folder);
// The path of the WAV file the latest open created or tried to create ("" before any).
const char *disk_pan_file_name();
// Whether that file was closed with every buffer and its header written; false until it is
// closed, or when it could not be created.
bool disk_pan_file_whole();
