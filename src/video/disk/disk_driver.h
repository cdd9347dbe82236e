// The "disk" video driver: hands out "argb32[]" frames and, between begin and end, writes
// each shown frame into the output folder of its setup (KgoSetup): a numbered TGA or PNG
// sequence (image_sequence.h), or one mp4 movie encoded by ffmpeg (movie_writer.h), on a
// writer thread of its own, and tells the setup's result what it stored. OpenGL effects are
// drawn offscreen and read back into the frames.
#pragma once

#include <cstdio>

#include "image/pixel_image.h"
#include "video/disk/image_sequence.h"
#include "video/disk/movie_writer.h"
#include "video/kgo.h"

struct OffscreenGLAdapter;
class FrameSink;
class FrameWriter;

// Frames are stored by a writer thread after show returns; end and close wait for it. This
// waits until every frame the latest driver opened has shown so far is stored, or has failed
// with its error logged; what it stored is then in its setup's result.
void disk_kgo_wait_for_writes();

// Whether file (a name in the output folder) is one the driver writes for a demo called name:
// a numbered TGA or PNG frame, or the movie.
bool disk_kgo_is_output_name(const char *file, const char *name);

// The last step of an mp4 disk run, once both drivers have closed: the movie the latest disk
// driver encoded gets its final name (result->movie_file), with the sound of
// result->sound_file when there is one and result->sound_whole (the audio driver's own
// answer), else without sound: a sound file that is not whole is named in a WARNING. Does
// nothing when no encoded movie waits. A movie still waiting when a disk driver opens again
// or is retired is kept without sound.
void disk_kgo_finish_movie(RenderResult *result);

struct DiskKgoDriver : KgoDriver {
    // The frame size (stride == width). Its pixels are allocated by open, which fails
    // without them, but frames are written straight from the caller's frame, whose layout
    // is the same, rather than copied here first.
    PixelImage image;
    int frame_number;     // number of the next file; never reset, so it counts across runs
    char *base_name;      // copy of open's name ("" for none)
    int writing;          // files are written only while set (begin .. end)
    // The output, taken from the setup at open: the folder (no trailing slash) and format,
    // and the names of the image files or the movie.
    DiskFormat format;
    char *folder;
    ImageSequence images;
    MovieWriter movie;
    // The writer thread and what it does with each frame, from open to close. Shown frames
    // are copied into its queue, which holds a few frames: when they are all waiting, show
    // waits for the writer.
    FrameSink *sink;
    FrameWriter *writer;
    // The listener input_listener hands out: made on the first call and kept for the
    // driver's life, because the demo record keeps pointing at the one it attached.
    EventListener *listener;

    // An OpenGL effect drawn through an offscreen adapter: configure_demo made the adapter
    // the demo's video effect; close puts the demo's own effect back and retires it.
    OffscreenGLAdapter *adapter;
    Demo *adapted_demo;
    CoreEffect *adapted_effect;
};

// open allocates the image and the names, close frees them; retiring the driver also
// frees its listener. Frames from new_frame belong to the caller (free them with free()).
DiskKgoDriver *DiskKgoDriver_new(DiskKgoDriver *memory);

// The driver's configure step: an "opengl_frame" effect is plugged (not owned: the demo
// record keeps it) into an offscreen adapter configured for the driver's frames, and the
// adapter becomes demo->video_effect until close; any other effect goes through
// video_effect_kgo_driver_configure_demo. Needs an open driver for OpenGL effects.
int disk_kgo_driver_configure_demo(KgoDriver *drv, Demo *demo);
