// The soundtrack: an audio effect that plays a sound file (anything libsndfile reads) at the
// demo time, resampled to the stream's rate when the file has another.
#pragma once

#include "audio/audio_effect.h"

#include <atomic>
#include <cstdint>

// The file's frames as read, and as played: converted to the stream's rate.
struct SoundtrackSamples {
    int file_rate;          // Hz of the file
    int64_t file_frames;    // frames of the file at its own rate
    float *file_samples;    // stereo frames as read (mono doubled, channels past 2 dropped)
    int samples_rate;       // the rate samples holds; 0 before the stream's rate is known
    int64_t stream_frames;  // stereo frames in samples
    float *samples;         // what compute_part plays: the file at the stream's rate
};

struct SoundtrackAudioEffect : AudioEffect {
    char *path;             // the file, as given to the constructor
    int silent_on_error;    // a file that can't be read plays silence instead of failing open
    // What plays, null before open: replaced whole (by configure and reload) while the audio
    // thread may be playing it, and freed once that thread is out of compute_part.
    std::atomic<SoundtrackSamples *> played;
    std::atomic<int> computing;  // the audio thread is inside compute_part
    int64_t next_frame;     // where the previous piece ended; playing on from here avoids clicks
    float gain;             // 1 by default; "gain float:G" changes it
    int reloads;            // files read again by soundtrack_reload
};

// An effect that will play path (copied). The file is read at open and converted to the
// stream's rate (the current audio driver's, libsamplerate) when the rates differ: a file
// that is missing, that libsndfile cannot read or that cannot be converted (a ratio beyond
// 256) makes open fail with an error naming it, unless silent_on_error is set, in which case
// the error is logged and the effect plays silence. configure converts again when the
// stream's rate changes.
SoundtrackAudioEffect *SoundtrackAudioEffect_new(SoundtrackAudioEffect *memory, const char *path,
                                                 int silent_on_error);

// The file's length in milliseconds (0 before open, or when it couldn't be read); also the
// effect's duration slot.
double soundtrack_duration(CoreEffect *effect);

// Reads the file again (a live demo's song saved anew) and plays it from the next buffer on,
// at the same demo time. A file that can't be read or converted is reported and the old one
// plays on. Main thread, after open; 1 when the new file plays.
int soundtrack_reload(SoundtrackAudioEffect *effect);
