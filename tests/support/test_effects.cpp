// The gradient and sine test effects.
#include "support/test_effects.h"

#include <cmath>

uint32_t gradient_pixel(int x, int y, double time_ms)
{
    // The frame index wraps every 256 frames: at 1000 ms, step is 1000 / 20 = 50.
    const uint32_t step = uint32_t(time_ms / 20.0) & 0xFFu;
    // Red wraps at 256 as well; for example, x = 10 at step 50 gives red 60.
    return 0xFF000000u | (uint32_t(x + int(step)) & 0xFFu) << 16 | (uint32_t(y) & 0xFFu) << 8 | step;
}

static void gradient_compute(CoreEffect *base, void *frame, double time_ms)
{
    PixelVideoEffect *effect = static_cast<PixelVideoEffect *>(base);
    uint32_t *pixels = static_cast<uint32_t *>(frame);
    // A null frame leaves nothing to draw into.
    if (!pixels)
        return;
    // Rows are `stride` pixels apart, so any columns past `width` are left untouched.
    for (int y = 0; y < effect->height; y++)
        for (int x = 0; x < effect->width; x++)
            pixels[y * effect->stride + x] = gradient_pixel(x, y, time_ms);
}

PixelVideoEffect *GradientEffect_new(PixelVideoEffect *memory)
{
    PixelVideoEffect *effect = PixelVideoEffect_new(memory);
    if (effect)
        effect->compute = gradient_compute;
    return effect;
}

float sine_sample(double time_ms)
{
    return float(0.5 * sin(2.0 * M_PI * 440.0 * time_ms / 1000.0));
}

static void sine_compute_part(AudioEffect *effect, AudioArea *part, double time_ms)
{
    // A count of zero or below is treated as stereo.
    const int channels = effect->channels > 0 ? effect->channels : 2;
    for (int i = 0; i < part->count; i++) {
        // Sample i falls i / rate seconds later; at 44100 Hz that is about 0.0227 ms per frame.
        const float sample = sine_sample(time_ms + i * 1000.0 / effect->rate);
        for (int k = 0; k < channels; k++)
            part->buffer[(part->start + i) * channels + k] = sample;
    }
}

AudioEffect *SineEffect_new(AudioEffect *memory)
{
    AudioEffect *effect = AudioEffect_new(memory);
    if (effect)
        effect->compute_part = sine_compute_part;
    return effect;
}
