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

// Gain at the top of a click.
const double CLICK_GAIN = 0.65;
// Frames a click takes to swell to its top.
const double CLICK_ATTACK_FRAMES = 20;
// The envelope falls by 100 (to 0.01) over this time.
const double CLICK_DECAY_MS = 100;

// A click's noise, uniform in [-1, 1): centred on zero, so that a click carries no step of the
// signal's mean (heard as a thump, and headroom lost), and as loud as noise in [0, 1) would be
// (the same RMS, 1/sqrt(3)).
double click_noise(RandomState *noise)
{
    return random_state_next(noise) * 0x1p-31 - 1.0;
}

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
    random_state_seed(&noise, GAME_SOUND_NOISE_SEED);
}

double samples_to_ms(const GameSound *sound, double frames)
{
    return frames * 1000 / sound->sample_rate.load(std::memory_order_relaxed);
}

namespace {

// An event that reaches the audio side this long after its time is stale, not late: dropped.
const double LATE_LIMIT_MS = 1000;
// A started click is remembered this long, well past the 300 ms in which the world offers
// a pickup's event again on every frame.
const double REMEMBER_MS = 1000;

bool heard_already(const GameSound *sound, double event_ms, double state_ms)
{
    for (int i = 0; i < sound->voice_count; ++i)
        if (sound->voices[i].event_ms == event_ms && sound->voices[i].state_ms == state_ms)
            return true;
    return false;
}

void remember(GameSound *sound, const GameSoundVoice &voice)
{
    if (sound->voice_count == GAME_SOUND_VOICES) {
        std::copy(sound->voices + 1, sound->voices + GAME_SOUND_VOICES, sound->voices);
        --sound->voice_count;
    }
    sound->voices[sound->voice_count++] = voice;
}

void forget_before(GameSound *sound, double frame)
{
    int kept = 0;
    for (int i = 0; i < sound->voice_count; ++i)
        if (sound->voices[i].start_frame >= frame)
            sound->voices[kept++] = sound->voices[i];
    sound->voice_count = kept;
}

}  // namespace

int game_sound_synthesise(GameSound *sound, float *frames, int count, double area_ms)
{
    if (!sound)
        return 0;
    if (count < 0 || (count > 0 && !frames)) {
        LOG_ERROR("refusing an area of %d frames at %p", count, static_cast<void *>(frames));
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
    if (!(rate > 0) || !std::isfinite(rate) || !std::isfinite(area_ms)) {
        if (!bad_rate_reported.exchange(true, std::memory_order_relaxed))
            LOG_ERROR("no clicks at a sample rate of %g and a time of %g ms", rate, area_ms);
        sound->sample_position.store(position + count, std::memory_order_relaxed);
        return n;
    }
    if (bad_rate_reported.load(std::memory_order_relaxed))
        bad_rate_reported.store(false, std::memory_order_relaxed);

    const double h = rate / 1000;  // frames per millisecond
    const double area_end_ms = area_ms + count / h;
    forget_before(sound, position - REMEMBER_MS * h);

    // Event times count from the start of their screen; the area's time is on the game clock.
    const double state_ms = sound->state_entered_ms.load(std::memory_order_acquire);
    for (int i = 0; i < n; ++i) {
        const double f = times[i];
        if (!std::isfinite(f) || heard_already(sound, f, state_ms))
            continue;
        const double start_ms = state_ms + f;
        // Beyond this area (or of an earlier screen): the frames offer it again in time.
        if (!(start_ms <= area_end_ms) || start_ms < area_ms - LATE_LIMIT_MS)
            continue;
        // Late events start whole at the area's first frame rather than cut.
        const double offset = start_ms > area_ms ? std::trunc((start_ms - area_ms) * h) : 0.0;
        remember(sound, {f, state_ms, position + offset});
    }

    const double o = CLICK_DECAY_MS * h;
    const float t = float(std::exp(std::log(0.01) / o));
    const double lambda = t > 0 ? std::log(double(t)) : 0.0;
    const double click_frames = std::trunc(GAME_SOUND_CLICK_MS * h);

    // Oldest first: where clicks overlap, the later one overwrites.
    for (int i = 0; i < sound->voice_count; ++i) {
        const double l = sound->voices[i].start_frame - position;
        const double last = std::min(l + click_frames, double(count));
        for (int j = int(std::max(l, 0.0)); j < int(last); ++j) {
            const double d = std::fabs(j - l - CLICK_ATTACK_FRAMES);
            const double a = (d <= o && t > 0) ? std::exp(lambda * d) : 0.0;
            const float g = float(a * CLICK_GAIN);
            const double x1 = click_noise(&sound->noise);
            const double x2 = click_noise(&sound->noise);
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

Buffer<double> *game_sound_filling(GameSound *sound)
{
    if (!sound)
        return nullptr;
    return &sound->sound_events[1 - (sound->sound_toggle.load(std::memory_order_acquire) & 1)];
}

int game_sound_reading(const GameSound *sound)
{
    return sound->sound_toggle.load(std::memory_order_acquire) & 1;
}
