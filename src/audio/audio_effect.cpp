// The audio effect that computes a buffer in pieces cut at the times of its pending messages,
// and the chained audio effect.
#include "audio/audio_effect.h"

#include "audio/pan.h"

#include <cmath>
#include <cstring>

LOG_DEFINE_CATEGORY(MOBR_DEMOS_SYSTEM_AUDIO_EFFECT);
LOG_DEFAULT_CATEGORY(MOBR_DEMOS_SYSTEM_AUDIO_EFFECT);

Atom *frame_type_audio_area()
{
    static Atom *const atom = [] {
        Dictionary *d = dictionary_instance();
        return d->new_atom(d, "audio_area");
    }();
    return atom;
}

static int audio_effect_open(CoreEffect *)
{
    return 1;
}

static int audio_effect_close(CoreEffect *)
{
    return 1;
}

static Atom *audio_effect_frame_type(CoreEffect *)
{
    return frame_type_audio_area();
}

static void audio_effect_set_format(AudioEffect *effect, int rate, int frames, int channels)
{
    effect->rate = rate;
    effect->frames = frames;
    effect->channels = channels;
}

static void audio_effect_configure(CoreEffect *base, void *format)
{
    AudioEffect *effect = static_cast<AudioEffect *>(base);
    if (const AudioFormat *f = static_cast<const AudioFormat *>(format))
        effect->set_format(effect, f->rate, f->frames, f->channels);
}

void audio_effect_compute_silence(AudioEffect *effect, AudioArea *part, double)
{
    if (!part || !part->buffer || part->start < 0 || part->count <= 0 || effect->channels <= 0)
        return;
    const size_t channels = size_t(effect->channels);
    memset(part->buffer + channels * size_t(part->start), 0, channels * size_t(part->count) * sizeof(float));
}

// Frames of a piece that ends at a message: whole frames up to the message's time plus one.
// The length is compared with what remains as an unsigned number would be, so a message
// already behind t (a negative length) leaves the rest of the buffer in one piece.
static int piece_length(double frames, int remaining)
{
    if (!(frames >= 0.0) || frames > double(remaining))
        return remaining;
    return int(frames);
}

// The buffer cut at the times of the effect's messages, each delivered before the piece that
// follows it; each piece is filled by the effect's compute_part, or by silence while muted.
static void compute_in_pieces(AudioEffect *effect, void *frame, double time_ms, bool muted)
{
    const AudioArea *area = static_cast<const AudioArea *>(frame);
    if (!area || area->count <= 0)
        return;
    double t = time_ms;
    AudioArea part = *area;
    int remaining = area->count;
    const int rate = effect->rate;
    if (rate <= 0) {
        // Without a rate no message time maps onto a sample: compute the buffer in one piece.
        LOG_ERROR("audio effect computed before its format was set.");
        if (muted)
            audio_effect_compute_silence(effect, &part, t);
        else
            effect->compute_part(effect, &part, t);
        return;
    }
    // One frame past the buffer's end, from the buffer's own start time.
    const double end = time_ms + (double(area->count) + 1.0) * 1000.0 / rate;

    while (remaining > 0) {
        // Handlers run here, before any sample of the piece is made.
        effect_apply_due(effect, t);

        MessageStamp limit = {};
        MessageStamp_new(&limit);
        limit.target = effect;
        limit.time = end;
        // The time is copied under the receiver's lock: a timeline reloaded on the main
        // thread withdraws and frees pending entries while this runs.
        double cut = end;
        receiver_next_time(effect, &limit, &cut);
        if (cut < end)
            part.count = piece_length(std::trunc((cut - t) * rate * 0.001) + 1.0, remaining);
        else
            part.count = remaining;

        if (muted)
            audio_effect_compute_silence(effect, &part, t);
        else
            effect->compute_part(effect, &part, t);

        part.start += part.count;
        remaining -= part.count;
        t += part.count * 1000.0 / rate;
        if (remaining > 0)
            LOG_AT(log_default_category, LOG_PRIORITY_TRACE, "audio_effect_computes_in_parts", "cut at: %f", t);
        object_retire(&limit);
    }
}

void audio_effect_computes_in_parts(CoreEffect *base, void *frame, double time_ms)
{
    compute_in_pieces(static_cast<AudioEffect *>(base), frame, time_ms, false);
}

void audio_effect_computes_muted(CoreEffect *base, void *frame, double time_ms)
{
    compute_in_pieces(static_cast<AudioEffect *>(base), frame, time_ms, true);
}

AudioEffect *AudioEffect_new(AudioEffect *memory)
{
    AudioEffect *effect = object_new(memory);
    if (!effect)
        return nullptr;
    frame_type_audio_area();
    CoreEffect_new(effect);
    effect->open = audio_effect_open;
    effect->close = audio_effect_close;
    effect->compute = audio_effect_computes_in_parts;
    effect->muted_compute = audio_effect_computes_muted;
    effect->frame_type = audio_effect_frame_type;
    effect->configure = audio_effect_configure;
    effect->set_format = audio_effect_set_format;
    effect->compute_part = audio_effect_compute_silence;
    effect->rate = 0;
    effect->frames = 0;
    effect->channels = 0;
    return effect;
}

// ---------------------------------------------------------------------------------------
// Chained audio effect

static void chained_audio_set_format(AudioEffect *base, int rate, int frames, int channels)
{
    ChainedAudioEffect *effect = static_cast<ChainedAudioEffect *>(base);
    audio_effect_set_format(effect, rate, frames, channels);
    if (effect->next)
        effect->next->set_format(effect->next, rate, frames, channels);
}

static void chained_audio_set_next(ChainedAudioEffect *effect, AudioEffect *next)
{
    effect->next = next;
    // A format not announced yet reaches next later, through set_format.
    if (next && effect->rate && effect->frames && effect->channels)
        next->set_format(next, effect->rate, effect->frames, effect->channels);
}

static void chained_audio_compute(CoreEffect *base, void *frame, double time_ms)
{
    ChainedAudioEffect *effect = static_cast<ChainedAudioEffect *>(base);
    AudioArea *area = static_cast<AudioArea *>(frame);
    if (!area)
        return;
    effect->compute_part(effect, area, time_ms);
    if (AudioEffect *next = effect->next)
        next->compute(next, area, time_ms);
}

ChainedAudioEffect *ChainedAudioEffect_new(ChainedAudioEffect *memory)
{
    ChainedAudioEffect *effect = object_new(memory);
    if (!effect)
        return nullptr;
    AudioEffect_new(effect);
    effect->set_format = chained_audio_set_format;
    effect->set_next = chained_audio_set_next;
    effect->compute = chained_audio_compute;
    effect->next = nullptr;
    return effect;
}
