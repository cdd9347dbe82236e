// Effects for tests and benchmarks: a moving gradient drawn into "argb32[]" frames and a
// sine tone, each a plain function of the demo time so that outputs can be checked.
#pragma once

#include "audio/audio_effect.h"
#include "host/effect.h"

#include <cstdint>

// The gradient's pixel at (x, y) for time_ms: opaque, red = x + step, green = y,
// blue = step, where step = time_ms / 20 (the frame index at a 20 ms period).
uint32_t gradient_pixel(int x, int y, double time_ms);

PixelVideoEffect *GradientEffect_new(PixelVideoEffect *memory);

// The tone's sample (both channels) at time_ms: 0.5 x sin(2 pi 440 Hz t).
float sine_sample(double time_ms);

AudioEffect *SineEffect_new(AudioEffect *memory);
