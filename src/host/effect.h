// Effects: the units of content the drivers drive, each also a router of the message
// class "effect" that answers "set-mode"; and the two pixel effects of the framework.
#pragma once

#include "core/atomic_slot.h"
#include "messaging/class.h"
#include "messaging/router.h"

// Carries a picture format to a pixel effect's configure.
struct FrameFormat : ObjectHeader {
    int width;
    int height;
    int stride;  // pixels between the starts of two rows
};

FrameFormat *FrameFormat_new(FrameFormat *memory, int width, int height, int stride);

typedef void (*EffectCompute)(struct CoreEffect *effect, void *frame, double time_ms);

// "set-mode" may arrive on the main thread while the audio thread computes, so the compute
// slot and the mode words are atomic.
struct CoreEffect : Router {
    MessageClass *effect_class;
    Atom *instance;
    std::atomic<int> muted;
    int (*open)(CoreEffect *effect);
    int (*close)(CoreEffect *effect);
    // Produces the content for time_ms into frame (pixels, null for OpenGL, an audio area).
    AtomicSlot<EffectCompute> compute;
    void (*set_mode)(CoreEffect *effect, int mode);
    void (*send)(CoreEffect *effect, const char *text);
    void (*deliver)(CoreEffect *effect, BytecodeStream *message, MessageStamp *stamp);
    double (*duration)(CoreEffect *effect);
    Atom *(*frame_type)(CoreEffect *effect);
    // format is a FrameFormat for pixel effects, null for OpenGL effects, an AudioFormat
    // for audio effects.
    void (*configure)(CoreEffect *effect, void *format);
    AtomicSlot<EffectCompute> saved_compute;  // the real compute while muted
    // What compute is while muted: it makes nothing but still applies the effect's due
    // messages, so the "set-mode" that switches it on again arrives. effect_compute_muted by
    // default; audio effects write silence.
    EffectCompute muted_compute;
};

// An effect of class "effect" with the default operations and the "set-mode" verb.
CoreEffect *CoreEffect_new(CoreEffect *memory);

// The release hook of every effect: detaches it from its class, then releases the router
// part. Derived effects that install their own hook end it with this one.
int core_effect_release(void *effect);

// mode 0 switches computing on, 1 off (compute becomes muted_compute); any other mode is
// ignored.
void core_effect_set_mode(CoreEffect *effect, int mode);

// Applies the effect's messages that are due at time_ms.
void effect_apply_due(CoreEffect *effect, double time_ms);
// The default muted_compute: applies the due messages and draws nothing.
void effect_compute_muted(CoreEffect *effect, void *frame, double time_ms);

// Compiles text and delivers it to the effect at once (an immediate message).
void effect_send(CoreEffect *effect, const char *text);

// Hands a message to the effect's own router.
void effect_deliver(CoreEffect *effect, BytecodeStream *message, MessageStamp *stamp);

// Moves the effect into the class named class_name, as its next instance; it leaves the
// class it was in.
void effect_set_class(const char *class_name, CoreEffect *effect);

// Effects drawing into "argb32[]" frames; compute clears the frame.
struct PixelVideoEffect : CoreEffect {
    void (*set_format)(PixelVideoEffect *effect, int width, int height, int stride);
    int width;
    int height;
    int stride;
};

PixelVideoEffect *PixelVideoEffect_new(PixelVideoEffect *memory);

// A pixel effect that clears the frame and then hands it to the next one.
struct ChainedPixelVideoEffect : PixelVideoEffect {
    void (*set_next)(ChainedPixelVideoEffect *effect, PixelVideoEffect *next);
    PixelVideoEffect *next;
};

ChainedPixelVideoEffect *ChainedPixelVideoEffect_new(ChainedPixelVideoEffect *memory);

// The frame type atoms, made on first use.
Atom *frame_type_argb32();
