// The soundtrack effect: the whole file decoded once into memory at open, converted once to
// the stream's rate at configure, then played by frame index: the frame for a demo time t ms
// at rate R is round(t * R / 1000), so a disk render places every sample exactly.
#include "audio/soundtrack/soundtrack.h"

#include "audio/pan.h"
#include "scripting/compile.h"

#include <samplerate.h>
#include <sndfile.h>

#include <cmath>
#include <cstdlib>
#include <cstring>

LOG_DEFINE_CATEGORY(MOBR_DEMOS_SYSTEM_SOUNDTRACK);
LOG_DEFAULT_CATEGORY(MOBR_DEMOS_SYSTEM_SOUNDTRACK);

namespace {

// A live run's buffer times follow the sound card's clock and wander by a fraction of a
// millisecond; playing on from the previous piece within this many milliseconds keeps the
// sound whole, a larger jump (a seek, a lost buffer) follows the clock.
const double DRIFT_TOLERANCE_MS = 10.0;

// Files longer than this are refused rather than decoded into memory.
const int64_t LONGEST_FILE_S = 60 * 60;

SoundtrackAudioEffect *soundtrack(CoreEffect *effect)
{
    return static_cast<SoundtrackAudioEffect *>(effect);
}

void forget_samples(SoundtrackAudioEffect *s)
{
    if (s->samples != s->file_samples)
        free(s->samples);
    free(s->file_samples);
    s->samples = s->file_samples = nullptr;
    s->file_frames = s->stream_frames = 0;
    s->file_rate = s->samples_rate = 0;
}

// The file's frames as stereo floats; false with an error naming the file.
bool read_file(SoundtrackAudioEffect *s)
{
    SF_INFO info = {};
    SNDFILE *file = sf_open(s->path, SFM_READ, &info);
    if (!file) {
        LOG_ERROR("couldn't read the sound file '%s': %s", s->path, sf_strerror(nullptr));
        return false;
    }
    bool ok = false;
    if (info.channels <= 0 || info.samplerate <= 0 || info.frames < 0 ||
        info.frames > int64_t(info.samplerate) * LONGEST_FILE_S) {
        LOG_ERROR("the sound file '%s' has %d channels at %d Hz and %lld frames; it can't be played.", s->path,
                  info.channels, info.samplerate, static_cast<long long>(info.frames));
    } else {
        const size_t frames = size_t(info.frames), channels = size_t(info.channels);
        float *interleaved = static_cast<float *>(malloc((frames ? frames : 1) * channels * sizeof(float)));
        float *stereo = static_cast<float *>(malloc((frames ? frames : 1) * 2 * sizeof(float)));
        if (!interleaved || !stereo) {
            LOG_ERROR("the sound file '%s' is too large to hold in memory.", s->path);
        } else {
            const sf_count_t got = sf_readf_float(file, interleaved, sf_count_t(frames));
            if (got != sf_count_t(frames) && sf_error(file) != SF_ERR_NO_ERROR) {
                LOG_ERROR("couldn't read the sound file '%s': %s", s->path, sf_strerror(file));
            } else {
                for (size_t f = 0; f < size_t(got); f++) {
                    stereo[2 * f] = interleaved[f * channels];
                    stereo[2 * f + 1] = interleaved[f * channels + (channels > 1 ? 1 : 0)];
                }
                s->file_samples = stereo;
                stereo = nullptr;
                s->file_frames = got;
                s->file_rate = info.samplerate;
                ok = true;
            }
        }
        free(interleaved);
        free(stereo);
    }
    sf_close(file);
    return ok;
}

// samples at rate: the file's own frames when the rates agree, else a converted copy.
bool convert_to(SoundtrackAudioEffect *s, int rate)
{
    if (s->samples != s->file_samples)
        free(s->samples);
    s->samples = nullptr;
    s->stream_frames = 0;
    s->samples_rate = 0;
    if (!s->file_samples || rate <= 0)
        return false;
    if (rate == s->file_rate) {
        s->samples = s->file_samples;
        s->stream_frames = s->file_frames;
        s->samples_rate = rate;
        return true;
    }
    const double ratio = double(rate) / s->file_rate;
    const int64_t out_frames = int64_t(ceil(double(s->file_frames) * ratio));
    float *out = static_cast<float *>(calloc(size_t(out_frames > 0 ? out_frames : 1) * 2, sizeof(float)));
    if (!out) {
        LOG_ERROR("the sound file '%s' at %d Hz is too large to hold in memory.", s->path, rate);
        return false;
    }
    SRC_DATA data = {};
    data.data_in = s->file_samples;
    data.input_frames = long(s->file_frames);
    data.data_out = out;
    data.output_frames = long(out_frames);
    data.src_ratio = ratio;
    const int error = src_simple(&data, SRC_SINC_MEDIUM_QUALITY, 2);
    if (error) {
        LOG_ERROR("couldn't convert the sound file '%s' from %d Hz to %d Hz: %s", s->path, s->file_rate, rate,
                  src_strerror(error));
        free(out);
        return false;
    }
    LOG_INFO("'%s' converted from %d Hz to %d Hz.", s->path, s->file_rate, rate);
    s->samples = out;
    s->stream_frames = data.output_frames_gen;
    s->samples_rate = rate;
    return true;
}

int soundtrack_open(CoreEffect *base)
{
    SoundtrackAudioEffect *s = soundtrack(base);
    forget_samples(s);
    // The driver that opens the effect knows the stream's rate already: a file that can't be
    // converted to it fails here, like a file that can't be read, rather than playing silence
    // later.
    const int rate = pan_rate();
    if (read_file(s) && (rate <= 0 || convert_to(s, rate)))
        return 1;
    forget_samples(s);
    if (s->silent_on_error) {
        LOG_WARNING("'%s' is left out: the demo runs without its soundtrack.", s->path);
        return 1;
    }
    return 0;
}

int soundtrack_close(CoreEffect *base)
{
    forget_samples(soundtrack(base));
    return 1;
}

// The base stores the format; the samples follow the new rate.
void soundtrack_set_format(AudioEffect *base, int rate, int frames, int channels)
{
    SoundtrackAudioEffect *s = static_cast<SoundtrackAudioEffect *>(base);
    s->rate = rate;
    s->frames = frames;
    s->channels = channels;
    if (s->file_samples && rate != s->samples_rate)
        convert_to(s, rate);
}

void soundtrack_compute_part(AudioEffect *base, AudioArea *part, double time_ms)
{
    SoundtrackAudioEffect *s = static_cast<SoundtrackAudioEffect *>(base);
    audio_effect_compute_silence(base, part, time_ms);
    if (!part || !part->buffer || part->count <= 0 || part->start < 0 || s->channels <= 0 || !s->samples ||
        s->samples_rate != s->rate || !std::isfinite(time_ms))
        return;
    const double wanted = time_ms * s->rate / 1000.0;
    int64_t frame = int64_t(llround(wanted));
    if (fabs(wanted - double(s->next_frame)) * 1000.0 / s->rate <= DRIFT_TOLERANCE_MS)
        frame = s->next_frame;
    s->next_frame = frame + part->count;
    const float gain = s->gain;
    for (int i = 0; i < part->count; i++, frame++) {
        if (frame < 0)
            continue;
        if (frame >= s->stream_frames)
            break;
        float *out = part->buffer + size_t(part->start + i) * size_t(s->channels);
        out[0] = s->samples[2 * frame] * gain;
        if (s->channels > 1)
            out[1] = s->samples[2 * frame + 1] * gain;
    }
}

// "gain float:G": runs on the audio thread at the message's sample.
void soundtrack_set_gain(void *target, float gain, MessageStamp *)
{
    if (std::isfinite(gain) && gain >= 0.0f && gain <= 16.0f)
        static_cast<SoundtrackAudioEffect *>(target)->gain = gain;
    else
        LOG_WARNING("gain %f ignored: it lies outside 0 .. 16.", double(gain));
}

int soundtrack_release(void *object)
{
    SoundtrackAudioEffect *s = static_cast<SoundtrackAudioEffect *>(object);
    forget_samples(s);
    free(s->path);
    s->path = nullptr;
    return core_effect_release(object);
}

}  // namespace

double soundtrack_duration(CoreEffect *effect)
{
    const SoundtrackAudioEffect *s = soundtrack(effect);
    return s->file_rate > 0 ? double(s->file_frames) * 1000.0 / s->file_rate : 0.0;
}

SoundtrackAudioEffect *SoundtrackAudioEffect_new(SoundtrackAudioEffect *memory, const char *path,
                                                 int silent_on_error)
{
    SoundtrackAudioEffect *s = object_new(memory);
    if (!s)
        return nullptr;
    AudioEffect_new(s);
    s->open = soundtrack_open;
    s->close = soundtrack_close;
    s->duration = soundtrack_duration;
    s->set_format = soundtrack_set_format;
    s->compute_part = soundtrack_compute_part;
    s->release = soundtrack_release;
    s->path = strdup(path ? path : "");
    s->silent_on_error = silent_on_error ? 1 : 0;
    s->gain = 1.0f;
    BytecodeStream *signature = compile("float", nullptr);
    Dictionary *d = dictionary_instance();
    s->define(s, d->new_atom(d, "gain"), signature, reinterpret_cast<void *>(soundtrack_set_gain));
    if (signature)
        object_retire(signature);
    return s;
}
