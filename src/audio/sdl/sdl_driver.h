// The "sdl" audio driver: stereo float output through SDL's audio callback, which pulls every
// buffer from the demo's audio effect, and a clock counted from the frames handed to SDL.
#pragma once

#include "audio/pan.h"

#include <atomic>
#include <cstdint>

struct AudioEffect;

// Fields marked "shared" are read and written by both SDL's audio thread (in a browser, the
// page's own thread) and the main thread.
struct SdlPanDriver : PanDriver {
    int initialised;     // SDL's audio subsystem is up; a SDL_QuitSubSystem is owed
    int opened;          // the device is open and running
    int requested_rate;  // Hz, as given to open
    int sample_rate;     // Hz the device plays: the requested rate, or the device's own
    int channels;        // 2
    int device_frames;   // frames SDL asks for in one callback, as it opened the device
    char device_name[256];  // "" for the system's default device
    uint32_t device;        // SDL_AudioDeviceID, 0 when closed
    // Set before the device runs and cleared after it is closed, so the callback reads it
    // without a lock.
    AudioEffect *effect;
    int (*base_configure_demo)(PanDriver *drv, Demo *demo);

    std::atomic<int> started;                 // shared; the callback computes only once set
    std::atomic<unsigned> configured_frames;  // shared; the buffer size the effect was last told
    // The frame clock. The callback stores the anchor (the monotonic ms at which the first
    // computed frame would have begun had every buffer been handed over back to back since)
    // before frames_produced, and readers load them in the opposite order.
    std::atomic<uint64_t> frames_produced;  // shared; frames the effect computed since start
    std::atomic<double> clock_anchor_ms;    // shared; monotonic ms
    std::atomic<uint64_t> buffers_handed;   // shared; callbacks answered, silent ones too
    double last_time;                       // main thread: the clock never runs back
};

SdlPanDriver *SdlPanDriver_new(SdlPanDriver *memory);

// The frames SDL is asked for in one callback: the power of two nearest to two video frames
// of sound, from 256 to 16384 (the sizes a browser's audio processor takes).
int sdl_audio_buffer_frames(int rate, double frame_period_ms);
