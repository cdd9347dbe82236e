// The soundtrack effect: the whole file decoded once into memory at open, converted once to
// the stream's rate at configure, then played by frame index: the frame for a demo time t ms
// at rate R is round(t * R / 1000), so a disk render places every sample exactly. What plays
// is replaced whole (a new rate, a reload) and freed only once the audio thread has let go.
#include "audio/soundtrack/soundtrack.h"

#include "audio/pan.h"
#include "scripting/compile.h"

#include <samplerate.h>
#include <sndfile.h>

#include <cmath>
#include <cstdlib>
#include <cstring>
#include <thread>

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

void free_samples(SoundtrackSamples *samples)
{
    if (!samples)
        return;
    if (samples->samples != samples->file_samples)
        free(samples->samples);
    free(samples->file_samples);
    delete samples;
}

// Puts samples in place of what plays (null: nothing), and frees the old ones once the audio
// thread is not inside compute_part: it may have taken them just before.
void publish(SoundtrackAudioEffect *s, SoundtrackSamples *samples)
{
    SoundtrackSamples *old = s->played.exchange(samples);
    while (s->computing.load())
        std::this_thread::yield();
    free_samples(old);
}

// The file's frames as stereo floats; null with an error naming the file.
SoundtrackSamples *read_file(const char *path)
{
    SF_INFO info = {};
    SNDFILE *file = sf_open(path, SFM_READ, &info);
    if (!file) {
        LOG_ERROR("couldn't read the sound file '%s': %s", path, sf_strerror(nullptr));
        return nullptr;
    }
    SoundtrackSamples *read = nullptr;
    if (info.channels <= 0 || info.samplerate <= 0 || info.frames < 0 ||
        info.frames > int64_t(info.samplerate) * LONGEST_FILE_S) {
        LOG_ERROR("the sound file '%s' has %d channels at %d Hz and %lld frames; it can't be played.", path,
                  info.channels, info.samplerate, static_cast<long long>(info.frames));
    } else {
        const size_t frames = size_t(info.frames), channels = size_t(info.channels);
        float *interleaved = static_cast<float *>(malloc((frames ? frames : 1) * channels * sizeof(float)));
        float *stereo = static_cast<float *>(malloc((frames ? frames : 1) * 2 * sizeof(float)));
        if (!interleaved || !stereo) {
            LOG_ERROR("the sound file '%s' is too large to hold in memory.", path);
        } else {
            const sf_count_t got = sf_readf_float(file, interleaved, sf_count_t(frames));
            if (got != sf_count_t(frames) && sf_error(file) != SF_ERR_NO_ERROR) {
                LOG_ERROR("couldn't read the sound file '%s': %s", path, sf_strerror(file));
            } else {
                for (size_t f = 0; f < size_t(got); f++) {
                    stereo[2 * f] = interleaved[f * channels];
                    stereo[2 * f + 1] = interleaved[f * channels + (channels > 1 ? 1 : 0)];
                }
                read = new SoundtrackSamples{info.samplerate, got, stereo, 0, 0, nullptr};
                stereo = nullptr;
            }
        }
        free(interleaved);
        free(stereo);
    }
    sf_close(file);
    return read;
}

// samples' frames at rate: the file's own frames when the rates agree, else a converted copy.
bool convert_to(const char *path, SoundtrackSamples *samples, int rate)
{
    if (samples->samples != samples->file_samples)
        free(samples->samples);
    samples->samples = nullptr;
    samples->stream_frames = 0;
    samples->samples_rate = 0;
    if (rate <= 0)
        return false;
    if (rate == samples->file_rate) {
        samples->samples = samples->file_samples;
        samples->stream_frames = samples->file_frames;
        samples->samples_rate = rate;
        return true;
    }
    const double ratio = double(rate) / samples->file_rate;
    const int64_t out_frames = int64_t(ceil(double(samples->file_frames) * ratio));
    float *out = static_cast<float *>(calloc(size_t(out_frames > 0 ? out_frames : 1) * 2, sizeof(float)));
    if (!out) {
        LOG_ERROR("the sound file '%s' at %d Hz is too large to hold in memory.", path, rate);
        return false;
    }
    SRC_DATA data = {};
    data.data_in = samples->file_samples;
    data.input_frames = long(samples->file_frames);
    data.data_out = out;
    data.output_frames = long(out_frames);
    data.src_ratio = ratio;
    const int error = src_simple(&data, SRC_SINC_MEDIUM_QUALITY, 2);
    if (error) {
        LOG_ERROR("couldn't convert the sound file '%s' from %d Hz to %d Hz: %s", path, samples->file_rate, rate,
                  src_strerror(error));
        free(out);
        return false;
    }
    LOG_INFO("'%s' converted from %d Hz to %d Hz.", path, samples->file_rate, rate);
    samples->samples = out;
    samples->stream_frames = data.output_frames_gen;
    samples->samples_rate = rate;
    return true;
}

// A copy of the file's frames (not of the converted ones), for converting to another rate
// while the old ones play.
SoundtrackSamples *copy_of_file(const SoundtrackSamples *samples)
{
    const size_t bytes = size_t(samples->file_frames ? samples->file_frames : 1) * 2 * sizeof(float);
    float *frames = static_cast<float *>(malloc(bytes));
    if (!frames)
        return nullptr;
    memcpy(frames, samples->file_samples, bytes);
    return new SoundtrackSamples{samples->file_rate, samples->file_frames, frames, 0, 0, nullptr};
}

int soundtrack_open(CoreEffect *base)
{
    SoundtrackAudioEffect *s = soundtrack(base);
    publish(s, nullptr);
    // The driver that opens the effect knows the stream's rate already: a file that can't be
    // converted to it fails here, like a file that can't be read, rather than playing silence
    // later.
    const int rate = pan_rate();
    SoundtrackSamples *samples = read_file(s->path);
    if (samples && (rate <= 0 || convert_to(s->path, samples, rate))) {
        publish(s, samples);
        return 1;
    }
    free_samples(samples);
    if (s->silent_on_error) {
        LOG_WARNING("'%s' is left out: the demo runs without its soundtrack.", s->path);
        return 1;
    }
    return 0;
}

int soundtrack_close(CoreEffect *base)
{
    publish(soundtrack(base), nullptr);
    return 1;
}

// The base stores the format; the samples follow the new rate.
void soundtrack_set_format(AudioEffect *base, int rate, int frames, int channels)
{
    SoundtrackAudioEffect *s = static_cast<SoundtrackAudioEffect *>(base);
    s->rate = rate;
    s->frames = frames;
    s->channels = channels;
    const SoundtrackSamples *now = s->played.load();
    if (!now || rate == now->samples_rate)
        return;
    SoundtrackSamples *converted = copy_of_file(now);
    if (converted && convert_to(s->path, converted, rate))
        publish(s, converted);
    else
        free_samples(converted);
}

void soundtrack_compute_part(AudioEffect *base, AudioArea *part, double time_ms)
{
    SoundtrackAudioEffect *s = static_cast<SoundtrackAudioEffect *>(base);
    audio_effect_compute_silence(base, part, time_ms);
    s->computing.store(1);
    const SoundtrackSamples *played = s->played.load();
    if (part && part->buffer && part->count > 0 && part->start >= 0 && s->channels > 0 && played &&
        played->samples && played->samples_rate == s->rate && std::isfinite(time_ms)) {
        const double wanted = time_ms * s->rate / 1000.0;
        int64_t frame = int64_t(llround(wanted));
        if (fabs(wanted - double(s->next_frame)) * 1000.0 / s->rate <= DRIFT_TOLERANCE_MS)
            frame = s->next_frame;
        s->next_frame = frame + part->count;
        const float gain = s->gain;
        for (int i = 0; i < part->count; i++, frame++) {
            if (frame < 0)
                continue;
            if (frame >= played->stream_frames)
                break;
            float *out = part->buffer + size_t(part->start + i) * size_t(s->channels);
            out[0] = played->samples[2 * frame] * gain;
            if (s->channels > 1)
                out[1] = played->samples[2 * frame + 1] * gain;
        }
    }
    s->computing.store(0);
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
    publish(s, nullptr);
    free(s->path);
    s->path = nullptr;
    return core_effect_release(object);
}

}  // namespace

double soundtrack_duration(CoreEffect *effect)
{
    const SoundtrackSamples *played = soundtrack(effect)->played.load();
    return played && played->file_rate > 0 ? double(played->file_frames) * 1000.0 / played->file_rate : 0.0;
}

int soundtrack_reload(SoundtrackAudioEffect *s)
{
    SoundtrackSamples *samples = read_file(s->path);
    if (!samples || (s->rate > 0 && !convert_to(s->path, samples, s->rate))) {
        free_samples(samples);
        return 0;
    }
    publish(s, samples);
    s->reloads++;
    LOG_INFO("'%s' read again.", s->path);
    return 1;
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
