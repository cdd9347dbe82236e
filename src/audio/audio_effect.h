// Audio effects: the effect that fills audio buffers, cutting each buffer at the times of its
// pending messages so that every message takes effect at its own sample, and its chained form.
#pragma once

#include "host/effect.h"

// A piece of an interleaved buffer: frames start .. start + count - 1.
struct AudioArea {
    float *buffer;  // the whole buffer; frame f, channel k at f * channels + k
    int start;
    int count;
};

struct AudioEffect : CoreEffect {
    void (*set_format)(AudioEffect *effect, int rate, int frames, int channels);
    // Fills part with the sound that starts at time_ms. Clients replace this one and never
    // see messages or cuts. The default writes silence.
    void (*compute_part)(AudioEffect *effect, AudioArea *part, double time_ms);
    int rate;      // Hz; set by configure before the first compute
    int frames;    // frames per buffer announced by the driver
    int channels;
};

// compute = audio_effect_computes_in_parts, frame type "audio_area", configure takes an
// AudioFormat.
AudioEffect *AudioEffect_new(AudioEffect *memory);

// The compute of an audio effect; area is an AudioArea. Delivers the messages due at each
// piece's start and calls compute_part once per piece.
void audio_effect_computes_in_parts(CoreEffect *effect, void *area, double time_ms);

// The muted_compute of an audio effect: the buffer is silent, but cut and delivered like the
// one above, so the messages keep their times and the one that switches the effect on again
// arrives (from the next buffer on, the effect sounds again). Without it, a driver that
// hands over the same buffer each time would play its last sound again and again.
void audio_effect_computes_muted(CoreEffect *effect, void *area, double time_ms);

// Silence over the piece only.
void audio_effect_compute_silence(AudioEffect *effect, AudioArea *part, double time_ms);

// An audio effect that computes the whole area with its own compute_part (no cutting), then
// hands the area to next.
struct ChainedAudioEffect : AudioEffect {
    void (*set_next)(ChainedAudioEffect *effect, AudioEffect *next);
    AudioEffect *next;
};

ChainedAudioEffect *ChainedAudioEffect_new(ChainedAudioEffect *memory);

// The frame type of audio effects, made on first use.
Atom *frame_type_audio_area();
