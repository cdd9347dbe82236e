// Audio output drivers of the "pan" family: the driver record, the registry of drivers by
// name, and the front end that forwards to the current driver.
#pragma once

#include "core/memory.h"

struct Demo;
struct RenderResult;

// What a run hands the audio driver it opens, beside the device and the rate: pan_open copies
// it into the driver before open, and each driver takes what concerns it. The folder is read
// by open.
struct PanSetup {
    // "disk": the folder the sound file goes into (null or "" for the working directory; it
    // must exist), the frames of every buffer (0: half of the demo's frame period, at most
    // 4096), and where it tells what it stored (null: nowhere).
    const char *folder = nullptr;
    int buffer_frames = 0;
    RenderResult *result = nullptr;
};

// Interleaved stereo buffers of 32-bit floats: frame f, channel k at index f * 2 + k.
struct PanDriver : ObjectHeader {
    // Prepares the device: "portaudio" plays on the device so named ("default" or empty for
    // the system's default; --audio-device), "disk" and "null" ignore the name. 1 on success.
    int (*open)(PanDriver *drv, const char *device, int rate);
    int (*close)(PanDriver *drv);
    void (*start)(PanDriver *drv);
    void (*stop)(PanDriver *drv);
    int (*frames_per_buffer)(PanDriver *drv);
    int (*rate)(PanDriver *drv);  // the rate actually used, Hz
    // Three queries that nothing in the framework or the game calls; each driver answers a
    // fixed value (the disk driver's second, its file position). Kept so that demos written
    // against the record still compile.
    int (*query_first)(PanDriver *drv);
    int (*query_second)(PanDriver *drv);
    int (*query_third)(PanDriver *drv);
    // Consumes one buffer produced by the loop (frames_per_buffer frames).
    void (*write)(PanDriver *drv, float *buffer);
    double (*time)(PanDriver *drv);  // ms since the driver started
    int (*configure_demo)(PanDriver *drv, Demo *demo);
    // What the latest pan_open handed over (the defaults before any).
    PanSetup setup;
};

// Sets configure_demo and the default setup; a concrete driver fills the other slots.
PanDriver *PanDriver_new(PanDriver *memory);

// Slot functions drivers share: the fixed answers of the unused queries (0, and -1 for
// "none"), and the write of a driver whose device callback pulls its samples itself.
int pan_driver_query_zero(PanDriver *drv);
int pan_driver_query_none(PanDriver *drv);
void pan_driver_write_nothing(PanDriver *drv, float *buffer);

// What an audio effect's configure receives. Made on the caller's stack for the call.
struct AudioFormat : ObjectHeader {
    int rate;      // Hz
    int frames;    // frames per buffer
    int channels;  // always 2
};

AudioFormat *AudioFormat_new(AudioFormat *memory, int rate, int frames, int channels);

// Registers drv under a copy of name in the family's registry (core/driver_registry.h); a
// driver already registered under it is replaced (with a warning), a null name or driver is
// refused with an error.
void put_pan_driver(const char *name, PanDriver *drv);

// The driver registered under name, or null.
PanDriver *pan_find_driver(const char *name);

// A "null" driver (audio/dummy/) registered nowhere, made on the first call: the front end's
// current driver before any pan_open.
PanDriver *pan_unregistered_null_driver();

// Makes the driver registered under driver_name current, hands it setup (the defaults when
// null) and returns its open result; a driver that opens is named in an INFO line ("audio:
// portaudio on default"). 0 and the current driver unchanged when there is no such driver.
int pan_open(const char *driver_name, const char *device, int rate, const PanSetup *setup = nullptr);

// The front end: each forwards to the current driver. Before any pan_open the current driver
// is a fresh "null" driver of its own, registered nowhere.
int pan_close();
void pan_start();
void pan_stop();
int pan_frames_per_buffer();
int pan_rate();
void pan_write(float *buffer);
double pan_time();
int pan_configure_demo(Demo *demo);

// The default configuration step: checks the demo's audio effect, opens it, stores the
// driver's rate and buffer size in the demo and configures the effect. 1 on success.
int pan_driver_configure_demo(PanDriver *drv, Demo *demo);
