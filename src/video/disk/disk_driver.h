// The "disk" video driver: hands out "argb32[]" frames and, between begin and end, writes
// each shown frame into an output folder: a numbered TGA or PNG sequence, or one mp4 movie
// encoded by ffmpeg, on a writer thread of its own. OpenGL effects are drawn offscreen and
// read back into the frames.
#pragma once

#include <cstdio>

#include "image/pixel_image.h"
#include "video/kgo.h"

struct OffscreenGLAdapter;
class FrameSink;
class FrameWriter;
class ChildProcess;

enum DiskFormat { DISK_FORMAT_TGA, DISK_FORMAT_PNG, DISK_FORMAT_MP4 };

// The output of "disk" drivers opened from now on: the folder (created by open when missing,
// with its parents; null or "" is the working directory ".") and the format. Defaults: "."
// and TGA. A format that does not exist is refused with an error; nothing changes then.
void disk_kgo_set_output(const char *folder, DiskFormat format);

// Frames are stored by a writer thread after show returns; end and close wait for it. This
// waits until every frame the latest driver opened has shown so far is stored, or has failed
// with its error logged. The report functions below wait the same way first.
void disk_kgo_wait_for_writes();

// Whether file (a name in the output folder) is one the driver writes for a demo called name:
// a numbered TGA or PNG frame, or the movie.
bool disk_kgo_is_output_name(const char *file, const char *name);

// For the end-of-run report, about the latest disk driver opened: the folder and format it
// wrote to, the frames that reached the output, the first and last image files written (""
// when none) and the finished movie ("" before disk_kgo_finish_movie made it, or when it
// failed).
// The texts live until the next open.
const char *disk_kgo_output_folder();
DiskFormat disk_kgo_output_format();
int disk_kgo_frames_written();
const char *disk_kgo_first_file();
const char *disk_kgo_last_file();
const char *disk_kgo_movie_file();

// The last step of an mp4 disk run, once both drivers have closed: the movie the latest disk
// driver encoded gets its final name (disk_kgo_movie_file), with the sound of sound_path when
// given and whole (the audio driver's own answer), else without sound: a sound file that is
// not whole is named in a WARNING. Does nothing when no encoded movie waits. A movie still
// waiting when a disk driver opens again or is retired is kept without sound.
void disk_kgo_finish_movie(const char *sound_path, bool sound_whole);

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
    char *name_pattern;   // "%s-%010d.tga" ("%s-%010d.png" for PNG)
    int writing;          // files are written only while set (begin .. end)
    // The writer thread and what it does with each frame, from open to close. Shown frames
    // are copied into its queue, which holds a few frames: when they are all waiting, show
    // waits for the writer.
    FrameSink *sink;
    FrameWriter *writer;
    // The listener input_listener hands out: made on the first call and kept for the
    // driver's life, because the demo record keeps pointing at the one it attached.
    EventListener *listener;

    // Output, taken from disk_kgo_set_output at open.
    DiskFormat format;
    char *folder;         // no trailing slash
    char *path_base;      // folder/base_name: what the pattern numbers ("." adds no folder)

    // An OpenGL effect drawn through an offscreen adapter: configure_demo made the adapter
    // the demo's video effect; close puts the demo's own effect back and retires it.
    OffscreenGLAdapter *adapter;
    Demo *adapted_demo;
    CoreEffect *adapted_effect;

    // The mp4 output: ffmpeg encodes the frames it reads from a pipe into video_path; close
    // waits for it, and disk_kgo_finish_movie makes movie_path once the sound is finished.
    char *ffmpeg;          // the program found on PATH at open
    char *video_path;      // folder/name.video.mp4
    char *movie_path;      // folder/name.mp4
    // The running encoder (null when none runs) and whether a frame did not reach it (the
    // movie is then not kept). While frames are queued only the writer thread touches them.
    ChildProcess *encoder;
    int encoder_failed;
    int encoder_tried;     // the encoder was started, or failed to start, for this open
    // What ffmpeg says goes to this file, so that a failure is said once, by us, with its
    // reason; and a frame that could not reach ffmpeg (its errno) is told when ffmpeg has
    // ended, with what ffmpeg said of it, when this driver is the first of the run to fail.
    FILE *encoder_errors;
    int encoder_send_error;
    int encoder_report_owed;
};

// open allocates the image and the names, close frees them; retiring the driver also
// frees its listener. Frames from new_frame belong to the caller (free them with free()).
DiskKgoDriver *DiskKgoDriver_new(DiskKgoDriver *memory);

// The driver's configure step: an "opengl_frame" effect is plugged (not owned: the demo
// record keeps it) into an offscreen adapter configured for the driver's frames, and the
// adapter becomes demo->video_effect until close; any other effect goes through
// video_effect_kgo_driver_configure_demo. Needs an open driver for OpenGL effects.
int disk_kgo_driver_configure_demo(KgoDriver *drv, Demo *demo);
