// The game's click synthesis on the audio thread and the lock-free hand-over of the sound
// event buffers from the video thread.
#include "game/sound.h"

#include "core/log.h"
#include "core/random.h"

#include <algorithm>
#include <cmath>
#include <cstring>

LOG_DEFINE_CATEGORY(MOBR_DEMOS_PUMO_SOUND);
LOG_DEFAULT_CATEGORY(MOBR_DEMOS_PUMO_SOUND);

namespace {

// Gain at the top of a click; the noise itself is uniform in [0, 1).
const double CLICK_GAIN = 0.65;
// Frames a click takes to swell to its top.
const double CLICK_ATTACK_FRAMES = 20;
// The envelope falls by 100 (to 0.01) over this time.
const double CLICK_DECAY_MS = 100;

// Copies out and empties the buffer the audio side reads. The flag keeps the video side from
// flipping meanwhile, so the copy is short and the clicks are made from it without holding it.
int take_events(GameSound *sound, double times[GAME_SOUND_EVENT_CAPACITY])
{
    const int toggle = sound->sound_toggle.fetch_or(GAME_SOUND_TAKING, std::memory_order_acquire);
    Buffer<double> &events = sound->sound_events[toggle & 1];
    const uint32_t n = std::min({events.used, events.capacity, uint32_t(GAME_SOUND_EVENT_CAPACITY)});
    if (n)
        memcpy(times, events.data, n * sizeof(double));
    events.used = 0;
    sound->sound_toggle.fetch_and(~GAME_SOUND_TAKING, std::memory_order_release);
    return int(n);
}

}  // namespace

GameSound::GameSound()
    : sound_events{Buffer<double>(GAME_SOUND_EVENT_CAPACITY), Buffer<double>(GAME_SOUND_EVENT_CAPACITY)}
{
}

double samples_to_ms(const GameSound *sound, double frames)
{
    return frames * 1000 / sound->sample_rate.load(std::memory_order_relaxed);
}

int game_sound_synthesise(GameSound *sound, float *frames, int count)
{
    if (!sound)
        return 0;
    if (count < 0 || (count > 0 && !frames)) {
        LOG_ERROR("refusing an area of %d frames at %p\n", count, static_cast<void *>(frames));
        return 0;
    }

    const double position = sound->sample_position.load(std::memory_order_relaxed);
    if (count)
        memset(frames, 0, size_t(count) * 2 * sizeof(float));

    double times[GAME_SOUND_EVENT_CAPACITY];
    const int n = take_events(sound, times);

    // A rate that is not a positive number leaves no time scale: the area stays silent. Said
    // once each time the rate goes bad, not once per area.
    const double rate = sound->sample_rate.load(std::memory_order_relaxed);
    static std::atomic<bool> bad_rate_reported{false};
    if (!(rate > 0) || !std::isfinite(rate)) {
        if (!bad_rate_reported.exchange(true, std::memory_order_relaxed))
            LOG_ERROR("no clicks at a sample rate of %g\n", rate);
        sound->sample_position.store(position + count, std::memory_order_relaxed);
        return n;
    }
    if (bad_rate_reported.load(std::memory_order_relaxed))
        bad_rate_reported.store(false, std::memory_order_relaxed);

    const double since_state = position - sound->sample_position_at_state.load(std::memory_order_relaxed);
    const double c = samples_to_ms(sound, std::trunc(since_state));
    const double b = samples_to_ms(sound, 1);
    const double e = samples_to_ms(sound, count) + c;
    const double h = 1 / b;

    const double o = CLICK_DECAY_MS * h;
    const float t = float(std::exp(std::log(0.01) / o));
    const double lambda = t > 0 ? std::log(double(t)) : 0.0;

    for (int i = 0; i < n; ++i) {
        const double f = times[i];
        // Written so that a time that is not a number is dropped too.
        if (!(f <= e) || !(f + GAME_SOUND_CLICK_MS >= c))
            continue;
        const double l = std::trunc((f - c) * h);
        const double last = std::min(std::trunc(h * (f + GAME_SOUND_CLICK_MS - c)), double(count));
        const double first = std::max(l, 0.0);
        for (int j = int(first); j < int(last); ++j) {
            const double d = std::fabs(j - l - CLICK_ATTACK_FRAMES);
            const double a = (d <= o && t > 0) ? std::exp(lambda * d) : 0.0;
            const float g = float(a * CLICK_GAIN);
            const double x1 = random_next() * 0x1p-32;
            const double x2 = random_next() * 0x1p-32;
            frames[2 * j] = float(x1 * g);
            frames[2 * j + 1] = float(x2 * g);
        }
    }

    sound->sample_position.store(position + count, std::memory_order_relaxed);
    return n;
}

Buffer<double> *game_sound_flip(GameSound *sound)
{
    if (!sound)
        return nullptr;
    int toggle = sound->sound_toggle.load(std::memory_order_relaxed);
    if (!(toggle & GAME_SOUND_TAKING) &&
        sound->sound_toggle.compare_exchange_strong(toggle, toggle ^ 1, std::memory_order_acq_rel,
                                                    std::memory_order_relaxed))
        toggle ^= 1;
    return &sound->sound_events[1 - (toggle & 1)];
}

int game_sound_reading(const GameSound *sound)
{
    return sound->sound_toggle.load(std::memory_order_acquire) & 1;
}
