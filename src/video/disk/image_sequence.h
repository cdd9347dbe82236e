// The numbered image files of a disk run ("intro-0000000000.tga", "intro-0000000001.tga",
// ...): their names, and one frame encoded in memory and written into its file in one step.
#pragma once

#include "video/kgo.h"

#include <cstdint>

struct ImageSequence {
    DiskFormat format;   // TGA or PNG
    int digits;          // of a file number: those of the largest 32-bit unsigned
    char *path_base;     // folder/base name: what the pattern numbers ("." adds no folder)
    char *name_pattern;  // "%s-%010d.tga" ("%s-%010d.png" for PNG)
    int name_size;       // bytes of file_name
    char *file_name;
};

// Makes the names of the frames of a demo called base_name in folder ("." for the working
// directory), in format (TGA for anything but PNG). False when memory ran out; what was made
// is freed by image_sequence_release either way.
bool image_sequence_make_names(ImageSequence *images, const char *folder, const char *base_name, DiskFormat format);
void image_sequence_release(ImageSequence *images);

// The file of frame number, in images->file_name until the next call.
const char *image_sequence_file_name(ImageSequence *images, int number);

// Whether file (a name in the output folder) is a frame file of a demo called name.
bool image_sequence_is_name(const char *file, const char *name);

enum ImageFileOutcome { IMAGE_FILE_WRITTEN, IMAGE_FILE_NOT_ENCODED, IMAGE_FILE_NOT_CREATED, IMAGE_FILE_NOT_WRITTEN };

// On the writer thread: a width x height frame (stride == width) encoded in format and written
// into a new file_name. A file that cannot be made or filled is removed, so that every file
// left behind holds a whole frame; *error then holds errno's value. The encoders log their
// own failures; the caller says which file failed.
ImageFileOutcome image_sequence_write(DiskFormat format, const char *file_name, const uint32_t *pixels, int width,
                                      int height, int *error);

// Removes path; a failure other than its absence is logged.
void remove_output_file(const char *path);
