// The "portaudio" audio driver: stereo float output through PortAudio's callback, which pulls
// every buffer from the demo's audio effect, and the live run's clock.
#pragma once

#include "audio/pan.h"

#include <portaudio.h>

#include <atomic>
#include <cstdint>

struct AudioEffect;

// Where the demo clock comes from. Some stacks (ALSA plugins such as PulseAudio's) report a
// stream time that never moves; the clock then counts the frames the callback produced.
enum PortAudioClockSource {
    PORTAUDIO_CLOCK_UNDECIDED = 0,  // the stream time, until it has been watched long enough
    PORTAUDIO_CLOCK_STREAM = 1,
    PORTAUDIO_CLOCK_FRAMES = 2,
};

// The driver's own state, named apart from the slots it answers through (sample_rate behind
// rate, callback_frames behind frames_per_buffer). Fields marked "shared" are read and
// written by both the callback thread and the main thread.
struct PortAudioPanDriver : PanDriver {
    int opened;       // the stream is open
    int sample_rate;  // Hz: as given to open, or the rate the device plays instead
    int channels;
    std::atomic<unsigned> callback_frames;    // shared; learned from the callback, 0 until then
    int buffer_count;                         // buffers of latency asked of PortAudio
    std::atomic<double> first_time;           // shared; ms of stream time: the clock's origin
    std::atomic<int> started;                 // shared; the callback computes only once set
    std::atomic<int> time_base_set;           // shared; the first buffer has been computed
    PaStream *stream;
    AudioEffect *effect;
    PaDeviceIndex device;
    int (*base_configure_demo)(PanDriver *drv, Demo *demo);

    int initialised;           // Pa_Initialize succeeded; Pa_Terminate is owed
    double output_latency_ms;  // what PortAudio reports for the open stream

    // The frame clock. The callback stores the anchor (the monotonic ms at which the first
    // computed frame would have sounded had every buffer played back to back since) before
    // frames_produced, and readers load them in the opposite order.
    std::atomic<int> clock_source;            // shared; a PortAudioClockSource
    std::atomic<uint64_t> frames_produced;    // shared; frames computed since the first buffer
    std::atomic<unsigned> configured_frames;  // shared; the buffer size the effect was last told
    std::atomic<double> clock_anchor_ms;      // shared; monotonic ms

    // Main thread only: the watch that decides the clock source, and the last time returned.
    int watch_armed;
    double watch_stream_ms;
    double watch_now_ms;
    uint64_t watch_frames;
    double last_time;
};

PortAudioPanDriver *PortAudioPanDriver_new(PortAudioPanDriver *memory);

// The stream callback (PortAudio v19). Writes silence until the driver is started, then asks
// the effect for each buffer. Always continues.
int portaudio_callback(const void *input, void *output, unsigned long frames,
                       const PaStreamCallbackTimeInfo *time_info, PaStreamCallbackFlags status, void *user_data);

// The callback's bookkeeping for one buffer about to be computed, split out so that it can be
// driven without a device: sets the time base on the first buffer, counts the frames, and
// returns the time (ms) the buffer is computed for. dac_ms is the buffer's output time in ms
// of stream time, now_ms the monotonic clock.
double portaudio_buffer_time(PortAudioPanDriver *drv, double dac_ms, unsigned long frames, double now_ms);

// The demo clock (ms) from one reading of the stream time (ms, negatives counted as 0) and of
// the monotonic clock, once the driver is started. Decides the clock source on the way and
// never returns less than it returned before. Main thread only.
double portaudio_clock(PortAudioPanDriver *drv, double stream_ms, double now_ms);
