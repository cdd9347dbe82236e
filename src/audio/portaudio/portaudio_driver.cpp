// The "portaudio" audio driver: device selection, the stream whose callback computes every
// buffer through the demo's audio effect, and the demo clock taken from the stream time, or
// from the frames produced where a stack leaves the stream time standing still.
#include "audio/portaudio/portaudio_driver.h"

#include "audio/audio_effect.h"
#include "core/log.h"
#include "core/timer.h"
#include "host/demo.h"
#include "host/run_pause.h"
#include "platform/loaded_symbol.h"

#include <alsa/asoundlib.h>

#include <cmath>
#include <cstdlib>
#include <cstring>
#include <string>
#include <strings.h>

LOG_DEFINE_CATEGORY(MOBR_DEMOS_SYSTEM_PAN_PORTAUDIO);
LOG_DEFAULT_CATEGORY(MOBR_DEMOS_SYSTEM_PAN_PORTAUDIO);

namespace {

// How long start waits for the callback to compute its first buffer, and then for the stream
// time to reach that buffer. Both are far above any working stack's latency.
const double FIRST_BUFFER_WAIT_MS = 2000.0;
const double STREAM_TIME_WAIT_MS = 2000.0;

// The stream time is judged once both this much real time and this much sound have passed
// since the watch began; it stands still when it moved less than a quarter of either.
const double WATCH_REAL_MS = 200.0;
const double WATCH_SOUND_MS = 100.0;
const double STANDING_FRACTION = 0.25;

// Frames per buffer beyond this come from a nonsensical frame period, not from a wish.
const double MAX_FRAMES_PER_BUFFER = 1 << 20;

PortAudioPanDriver *portaudio_driver(PanDriver *drv)
{
    return static_cast<PortAudioPanDriver *>(drv);
}

double frames_to_ms(uint64_t frames, int rate)
{
    return rate > 0 ? double(frames) * 1000.0 / rate : 0.0;
}

// The clock words that start over with every stream (and with every start of the clock).
void reset_clock(PortAudioPanDriver *drv)
{
    drv->first_time.store(0.0);
    drv->started.store(0);
    drv->time_base_set.store(0);
    drv->callback_frames.store(0);
    drv->configured_frames.store(0);
    drv->clock_source.store(PORTAUDIO_CLOCK_UNDECIDED);
    drv->frames_produced.store(0);
    drv->clock_anchor_ms.store(0.0);
    drv->watch_armed = 0;
    drv->watch_stream_ms = 0.0;
    drv->watch_now_ms = 0.0;
    drv->watch_frames = 0;
    drv->last_time = 0.0;
}

// ---------------------------------------------------------------------------------------
// Quiet probing: with no device configured, ALSA and JACK print a hundred lines of
// diagnostics while PortAudio looks for devices.

void alsa_silent_handler(const char *, int, const char *, int, const char *, ...) {}

void jack_silent_handler(const char *) {}

void silence_sound_libraries()
{
    snd_lib_error_set_handler(alsa_silent_handler);
    // Probing must not launch a JACK server as a side effect; a user's explicit choice stands.
    setenv("JACK_NO_START_SERVER", "1", 0);
    // libjack is present only when PortAudio was built with it, so its message hooks are
    // looked up among the loaded libraries rather than linked.
    typedef void (*JackMessageSetter)(void (*)(const char *));
    for (const char *setter_name : {"jack_set_error_function", "jack_set_info_function"}) {
        if (JackMessageSetter setter = platform_loaded_function<JackMessageSetter>(setter_name))
            setter(jack_silent_handler);
    }
}

// ---------------------------------------------------------------------------------------
// Devices

bool names_the_default(const char *name)
{
    return !name || !name[0] || strcasecmp(name, "default") == 0;
}

bool contains_ignoring_case(const char *text, const char *part)
{
    return text && strcasestr(text, part) != nullptr;
}

const char *host_api_name(const PaDeviceInfo *info)
{
    const PaHostApiInfo *api = Pa_GetHostApiInfo(info->hostApi);
    return api && api->name ? api->name : "?";
}

bool device_plays(PaDeviceIndex device, int channels, int rate)
{
    const PaDeviceInfo *info = Pa_GetDeviceInfo(device);
    if (!info || info->maxOutputChannels < channels)
        return false;
    const PaStreamParameters output = {device, channels, paFloat32, info->defaultLowOutputLatency, nullptr};
    return Pa_IsFormatSupported(nullptr, &output, rate) == paFormatIsSupported;
}

// The rate a device's own clock runs at (a JACK server's, say), or 0 when it names none.
int own_rate(PaDeviceIndex device)
{
    const PaDeviceInfo *info = Pa_GetDeviceInfo(device);
    if (!info || !(info->defaultSampleRate >= 1.0 && info->defaultSampleRate <= 1e6))
        return 0;
    return int(std::lround(info->defaultSampleRate));
}

// Whether the device takes stereo floats at rate, or else at its own rate: *played is then the
// rate it will play.
bool device_plays_some_rate(PaDeviceIndex device, int channels, int rate, int *played)
{
    if (device_plays(device, channels, rate)) {
        *played = rate;
        return true;
    }
    const int own = own_rate(device);
    if (own > 0 && own != rate && device_plays(device, channels, own)) {
        *played = own;
        return true;
    }
    return false;
}

bool names_device(PaDeviceIndex device, const char *name)
{
    const PaDeviceInfo *info = Pa_GetDeviceInfo(device);
    return info && info->maxOutputChannels > 0 &&
           (contains_ignoring_case(info->name, name) || contains_ignoring_case(host_api_name(info), name));
}

// The default output device for "default" (or no name), else the first output device whose
// name or host API name contains the name; either must take stereo floats. A device that
// plays rate is preferred; failing that, one that plays at its own rate (a sound server runs
// at one rate only, often 48000 Hz) is taken, with *played set to that rate.
PaDeviceIndex select_output_device(const char *name, int channels, int rate, int *played)
{
    if (names_the_default(name)) {
        const PaDeviceIndex device = Pa_GetDefaultOutputDevice();
        return device != paNoDevice && device_plays_some_rate(device, channels, rate, played) ? device : paNoDevice;
    }
    const PaDeviceIndex count = Pa_GetDeviceCount();
    for (PaDeviceIndex device = 0; device < count; ++device) {
        if (names_device(device, name) && device_plays(device, channels, rate)) {
            *played = rate;
            return device;
        }
    }
    for (PaDeviceIndex device = 0; device < count; ++device) {
        if (names_device(device, name) && device_plays_some_rate(device, channels, rate, played))
            return device;
    }
    return paNoDevice;
}

// "index (host API) name" for every device with outputs, or "none".
std::string list_output_devices()
{
    std::string list;
    const PaDeviceIndex count = Pa_GetDeviceCount();
    for (PaDeviceIndex device = 0; device < count; ++device) {
        const PaDeviceInfo *info = Pa_GetDeviceInfo(device);
        if (!info || info->maxOutputChannels <= 0)
            continue;
        if (!list.empty())
            list += ", ";
        list += std::to_string(device) + " (" + host_api_name(info) + ") " + (info->name ? info->name : "?");
    }
    return list.empty() ? "none" : list;
}

// trunc(rate x frame period x 0.002): two video frames of sound; 0 when the frame period gives
// no sensible size.
unsigned long buffer_frames(int rate, double frame_period)
{
    const double frames = std::trunc(rate * frame_period * 0.002);
    return frames >= 1.0 && frames <= MAX_FRAMES_PER_BUFFER ? static_cast<unsigned long>(frames) : 0;
}

double stream_time_ms(PortAudioPanDriver *drv)
{
    const double seconds = drv->stream ? Pa_GetStreamTime(drv->stream) : 0.0;
    return seconds > 0.0 ? seconds * 1000.0 : 0.0;
}

void configure_effect(PortAudioPanDriver *drv, unsigned frames)
{
    AudioEffect *effect = drv->effect;
    if (!effect)
        return;
    AudioFormat format = {};
    AudioFormat_new(&format, drv->sample_rate, int(frames), drv->channels);
    effect->configure(effect, &format);
    object_retire(&format);
    drv->configured_frames.store(frames, std::memory_order_release);
}

void close_stream(PortAudioPanDriver *drv)
{
    if (drv->stream) {
        if (Pa_IsStreamStopped(drv->stream) == 0)
            Pa_StopStream(drv->stream);
        Pa_CloseStream(drv->stream);
        drv->stream = nullptr;
    }
    drv->opened = 0;
    reset_clock(drv);
}

// ---------------------------------------------------------------------------------------
// The frame clock and the choice of clock

// Interpolates with the monotonic clock between callbacks, but never past the frames already
// produced, so it follows the sound card's pace rather than the processor's.
double frame_clock(PortAudioPanDriver *drv, double now_ms)
{
    const uint64_t produced = drv->frames_produced.load(std::memory_order_acquire);
    const double anchor = drv->clock_anchor_ms.load(std::memory_order_acquire);
    const double limit = frames_to_ms(produced, drv->sample_rate);
    const double t = now_ms - anchor;
    return t < limit ? t : limit;
}

void portaudio_choose_clock(PortAudioPanDriver *drv, double stream_ms, double now_ms)
{
    const uint64_t produced = drv->frames_produced.load(std::memory_order_acquire);
    if (!drv->watch_armed) {
        drv->watch_armed = 1;
        drv->watch_stream_ms = stream_ms;
        drv->watch_now_ms = now_ms;
        drv->watch_frames = produced;
        return;
    }
    const double real = now_ms - drv->watch_now_ms;
    const double sound = frames_to_ms(produced - drv->watch_frames, drv->sample_rate);
    if (real < WATCH_REAL_MS || sound < WATCH_SOUND_MS)
        return;
    // A stalled callback produces nothing, so the watch spans only what actually played.
    const double ran = real < sound ? real : sound;
    const double moved = stream_ms - drv->watch_stream_ms;
    if (moved < ran * STANDING_FRACTION) {
        drv->clock_source.store(PORTAUDIO_CLOCK_FRAMES, std::memory_order_release);
        LOG_WARNING("audio: the stream time stands still (%.1f ms in %.1f ms of sound); the clock counts the "
                    "frames played.",
                    moved, ran);
    } else {
        drv->clock_source.store(PORTAUDIO_CLOCK_STREAM, std::memory_order_release);
        LOG_INFO("audio: the clock follows the stream time.");
    }
}

}  // namespace

double portaudio_clock(PortAudioPanDriver *drv, double stream_ms, double now_ms)
{
    if (!(stream_ms > 0.0))
        stream_ms = 0.0;
    double t;
    if (!drv->time_base_set.load(std::memory_order_acquire)) {
        t = stream_ms - drv->first_time.load();
    } else {
        if (drv->clock_source.load() == PORTAUDIO_CLOCK_UNDECIDED)
            portaudio_choose_clock(drv, stream_ms, now_ms);
        if (drv->clock_source.load() == PORTAUDIO_CLOCK_FRAMES)
            t = frame_clock(drv, now_ms) - drv->output_latency_ms;
        else
            t = stream_ms - drv->first_time.load();
    }
    // last_time starts at 0, so this also keeps the clock from going negative.
    if (!(t > drv->last_time))
        t = drv->last_time;
    drv->last_time = t;
    return t;
}

double portaudio_buffer_time(PortAudioPanDriver *drv, double dac_ms, unsigned long frames, double now_ms)
{
    if (!drv->time_base_set.load(std::memory_order_acquire)) {
        drv->first_time.store(dac_ms);
        drv->frames_produced.store(0, std::memory_order_relaxed);
        drv->clock_anchor_ms.store(now_ms, std::memory_order_relaxed);
        drv->time_base_set.store(1, std::memory_order_release);
    }
    // This thread is the only writer of the frame count.
    const uint64_t before = drv->frames_produced.load(std::memory_order_relaxed);
    const double before_ms = frames_to_ms(before, drv->sample_rate);
    const double t = drv->clock_source.load(std::memory_order_acquire) == PORTAUDIO_CLOCK_FRAMES
                         ? before_ms
                         : dac_ms - drv->first_time.load();
    drv->clock_anchor_ms.store(now_ms - before_ms, std::memory_order_release);
    drv->frames_produced.store(before + frames, std::memory_order_release);
    return t;
}

int portaudio_callback(const void *, void *output, unsigned long frames, const PaStreamCallbackTimeInfo *time_info,
                       PaStreamCallbackFlags, void *user_data)
{
    PortAudioPanDriver *drv = static_cast<PortAudioPanDriver *>(user_data);
    float *buffer = static_cast<float *>(output);
    AudioEffect *effect = drv->effect;
    if (!drv->started.load(std::memory_order_acquire) || !effect || !buffer) {
        drv->callback_frames.store(unsigned(frames));
        // PortAudio plays whatever the buffer holds, so an observed buffer is silence.
        if (buffer)
            memset(buffer, 0, frames * unsigned(drv->channels) * sizeof(float));
        return paContinue;
    }
    const double dac_ms = time_info ? time_info->outputBufferDacTime * 1000.0 : 0.0;
    const double t = portaudio_buffer_time(drv, dac_ms, frames, timer_now_ms());
    // Compared with what the effect was told, not with callback_frames: a buffer observed
    // just as start ran may have set that without the effect hearing of it.
    if (drv->callback_frames.load() < frames)
        drv->callback_frames.store(unsigned(frames));
    if (drv->configured_frames.load(std::memory_order_acquire) < frames)
        configure_effect(drv, unsigned(frames));
    // A paused run hears nothing, and the time it spent paused is no time of the demo's.
    if (run_paused()) {
        memset(buffer, 0, frames * unsigned(drv->channels) * sizeof(float));
        return paContinue;
    }
    AudioArea area = {buffer, 0, int(frames)};
    effect->compute(effect, &area, t - run_paused_ms());
    return paContinue;
}

// ---------------------------------------------------------------------------------------
// Operations

static int portaudio_close(PanDriver *base)
{
    PortAudioPanDriver *drv = portaudio_driver(base);
    close_stream(drv);
    if (drv->initialised) {
        Pa_Terminate();
        drv->initialised = 0;
    }
    drv->effect = nullptr;
    return 1;
}

static int portaudio_open(PanDriver *base, const char *device_name, int rate)
{
    PortAudioPanDriver *drv = portaudio_driver(base);
    // Opened again: the earlier session ends first, so every Pa_Initialize keeps its Pa_Terminate.
    portaudio_close(drv);
    drv->channels = 2;
    drv->buffer_count = 4;
    drv->device = paNoDevice;
    drv->output_latency_ms = 0.0;
    if (rate <= 0) {
        LOG_ERROR("audio: invalid sample rate %d.", rate);
        return 0;
    }

    silence_sound_libraries();
    const PaError error = Pa_Initialize();
    if (error != paNoError) {
        LOG_ERROR("audio: PortAudio does not start. (%s)", Pa_GetErrorText(error));
        return 0;
    }
    drv->initialised = 1;

    int played = rate;
    const PaDeviceIndex device = select_output_device(device_name, drv->channels, rate, &played);
    if (device == paNoDevice) {
        LOG_ERROR("audio: no output device for '%s' plays %d Hz stereo. Output devices: %s",
                  names_the_default(device_name) ? "default" : device_name, rate, list_output_devices().c_str());
        portaudio_close(drv);
        return 0;
    }
    const PaDeviceInfo *info = Pa_GetDeviceInfo(device);
    LOG_INFO("audio: device %d (%s) %s.", device, host_api_name(info), info->name ? info->name : "?");
    // The rate reaches the demo at the configure step (the driver's rate), and the effects are
    // told it there.
    if (played != rate)
        LOG_INFO("audio: the device does not play %d Hz; it plays at its own rate, %d Hz.", rate, played);
    drv->device = device;
    drv->sample_rate = played;
    return 1;
}

static int portaudio_configure_demo(PanDriver *base, Demo *demo)
{
    PortAudioPanDriver *drv = portaudio_driver(base);
    if (!drv->initialised) {
        LOG_ERROR("audio: the driver is not open.");
        return 0;
    }
    // Configured again: the earlier stream goes first.
    close_stream(drv);
    if (!drv->base_configure_demo(drv, demo))
        return 0;
    drv->effect = demo->audio_effect;

    const unsigned long frames = buffer_frames(drv->sample_rate, demo->frame_period);
    if (!frames)
        LOG_WARNING("audio: a frame period of %f ms gives no buffer size at %d Hz; PortAudio chooses one.",
                    demo->frame_period, drv->sample_rate);
    // About buffer_count buffers queued, unless the device cannot go that low.
    const PaDeviceInfo *info = Pa_GetDeviceInfo(drv->device);
    double latency = double(drv->buffer_count) * double(frames) / drv->sample_rate;
    if (info && latency < info->defaultLowOutputLatency)
        latency = info->defaultLowOutputLatency;
    const PaStreamParameters output = {drv->device, drv->channels, paFloat32, latency, nullptr};
    PaStream *stream = nullptr;
    PaError error = Pa_OpenStream(&stream, nullptr, &output, drv->sample_rate, frames, paNoFlag, portaudio_callback, drv);
    if (error != paNoError) {
        LOG_ERROR("audio: cannot open a stream of %lu frames at %d Hz. (%s)", frames, drv->sample_rate,
                  Pa_GetErrorText(error));
        return 0;
    }
    drv->stream = stream;
    const PaStreamInfo *stream_info = Pa_GetStreamInfo(stream);
    drv->output_latency_ms = stream_info ? stream_info->outputLatency * 1000.0 : 0.0;
    error = Pa_StartStream(stream);
    if (error != paNoError) {
        LOG_ERROR("audio: cannot start the stream. (%s)", Pa_GetErrorText(error));
        close_stream(drv);
        return 0;
    }
    drv->opened = 1;
    LOG_DEBUG("audio: stream of %lu frames at %d Hz, latency %.1f ms.", frames, drv->sample_rate, drv->output_latency_ms);
    return 1;
}

static void portaudio_start(PanDriver *base)
{
    PortAudioPanDriver *drv = portaudio_driver(base);
    if (!drv->opened || drv->started.load())
        return;
    if (const unsigned frames = drv->callback_frames.load())
        configure_effect(drv, frames);
    // The origin until the first buffer is computed; the callback takes over from then on.
    drv->first_time.store(stream_time_ms(drv));
    drv->started.store(1, std::memory_order_release);

    const double waiting_since = timer_now_ms();
    while (!drv->time_base_set.load(std::memory_order_acquire)) {
        if (timer_now_ms() - waiting_since >= FIRST_BUFFER_WAIT_MS) {
            LOG_ERROR("audio: no buffer was computed within %.0f ms of start; the clock runs on the stream time.",
                      FIRST_BUFFER_WAIT_MS);
            return;
        }
        Pa_Sleep(2);
    }

    // Returns when the first computed buffer begins to play, so the clock starts with the sound.
    const double spinning_since = timer_now_ms();
    for (;;) {
        const double stream_ms = stream_time_ms(drv);
        const double now_ms = timer_now_ms();
        portaudio_clock(drv, stream_ms, now_ms);
        if (drv->clock_source.load() == PORTAUDIO_CLOCK_FRAMES || drv->first_time.load() <= stream_ms)
            return;
        if (now_ms - spinning_since >= STREAM_TIME_WAIT_MS) {
            LOG_WARNING("audio: the stream time did not reach the first buffer within %.0f ms.", STREAM_TIME_WAIT_MS);
            return;
        }
        Pa_Sleep(1);
    }
}

static void portaudio_stop(PanDriver *base)
{
    PortAudioPanDriver *drv = portaudio_driver(base);
    if (drv->opened && drv->stream && Pa_IsStreamStopped(drv->stream) == 0)
        Pa_StopStream(drv->stream);
}

static int portaudio_frames_per_buffer(PanDriver *base)
{
    return int(portaudio_driver(base)->callback_frames.load());
}

static int portaudio_rate(PanDriver *base)
{
    return portaudio_driver(base)->sample_rate;
}

// Reading the clock before start starts it: the callback computes from then on.
static double portaudio_time(PanDriver *base)
{
    PortAudioPanDriver *drv = portaudio_driver(base);
    const double t = drv->opened ? stream_time_ms(drv) : timer_now_ms();
    if (!drv->started.load()) {
        drv->first_time.store(t);
        drv->started.store(1, std::memory_order_release);
    }
    return portaudio_clock(drv, t, timer_now_ms());
}

static int portaudio_release(void *object)
{
    portaudio_close(static_cast<PortAudioPanDriver *>(object));
    return 1;
}

PortAudioPanDriver *PortAudioPanDriver_new(PortAudioPanDriver *memory)
{
    PortAudioPanDriver *drv = object_new(memory);
    if (!drv)
        return nullptr;
    PanDriver_new(drv);
    drv->release = portaudio_release;
    drv->base_configure_demo = drv->configure_demo;
    drv->open = portaudio_open;
    drv->close = portaudio_close;
    drv->start = portaudio_start;
    drv->stop = portaudio_stop;
    drv->frames_per_buffer = portaudio_frames_per_buffer;
    drv->rate = portaudio_rate;
    drv->query_first = pan_driver_query_zero;
    drv->query_second = pan_driver_query_none;
    drv->query_third = pan_driver_query_zero;
    drv->write = pan_driver_write_nothing;  // the callback pulls its samples itself
    drv->time = portaudio_time;
    drv->configure_demo = portaudio_configure_demo;
    drv->channels = 2;
    drv->buffer_count = 4;
    drv->device = paNoDevice;
    return drv;
}
