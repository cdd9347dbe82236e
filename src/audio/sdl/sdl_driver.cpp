// The "sdl" audio driver: SDL's audio device, whose callback computes every buffer through
// the demo's audio effect, and the demo clock counted from the frames computed. It needs no
// thread of its own, so it plays where SDL's only audio is a browser's.
#include "audio/sdl/sdl_driver.h"

#include "audio/audio_effect.h"
#include "core/log.h"
#include "core/timer.h"
#include "host/demo.h"
#include "host/run_pause.h"

#include <SDL.h>

#include <cmath>
#include <cstring>

LOG_DEFINE_CATEGORY(MOBR_DEMOS_SYSTEM_PAN_SDL);
LOG_DEFAULT_CATEGORY(MOBR_DEMOS_SYSTEM_PAN_SDL);

namespace {

const int MIN_BUFFER_FRAMES = 256;
const int MAX_BUFFER_FRAMES = 16384;
const int FALLBACK_BUFFER_FRAMES = 2048;

SdlPanDriver *sdl_driver(PanDriver *drv)
{
    return static_cast<SdlPanDriver *>(drv);
}

double frames_to_ms(uint64_t frames, int rate)
{
    return rate > 0 ? double(frames) * 1000.0 / rate : 0.0;
}

bool names_the_default(const char *name)
{
    return !name || !name[0] || SDL_strcasecmp(name, "default") == 0;
}

// The clock words that start over with every device.
void reset_clock(SdlPanDriver *drv)
{
    drv->started.store(0);
    drv->configured_frames.store(0);
    drv->frames_produced.store(0);
    drv->clock_anchor_ms.store(0.0);
    drv->buffers_handed.store(0);
    drv->last_time = 0.0;
}

void configure_effect(SdlPanDriver *drv, unsigned frames)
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

// SDL_CloseAudioDevice waits for a running callback, so nothing reads the effect afterwards.
void close_device(SdlPanDriver *drv)
{
    if (drv->device) {
        SDL_CloseAudioDevice(drv->device);
        drv->device = 0;
    }
    drv->opened = 0;
    drv->effect = nullptr;
    reset_clock(drv);
}

void sdl_audio_callback(void *user_data, Uint8 *stream, int len)
{
    SdlPanDriver *drv = static_cast<SdlPanDriver *>(user_data);
    const double now_ms = timer_now_ms();
    const size_t frame_bytes = size_t(drv->channels) * sizeof(float);
    const size_t bytes = len > 0 ? size_t(len) : 0;
    const unsigned frames = unsigned(bytes / frame_bytes);
    AudioEffect *effect = drv->effect;
    // SDL plays whatever the buffer holds. A paused run hears nothing, and the time it spends
    // paused is no time of the demo's, so its silence is not counted.
    if (!drv->started.load(std::memory_order_acquire) || !effect || run_paused() || frames == 0) {
        memset(stream, 0, bytes);
    } else {
        if (drv->configured_frames.load(std::memory_order_acquire) < frames)
            configure_effect(drv, frames);
        // This thread is the only writer of the frame count.
        const uint64_t before = drv->frames_produced.load(std::memory_order_relaxed);
        const double before_ms = frames_to_ms(before, drv->sample_rate);
        AudioArea area = {reinterpret_cast<float *>(stream), 0, int(frames)};
        effect->compute(effect, &area, before_ms - run_paused_ms());
        memset(stream + frames * frame_bytes, 0, bytes - frames * frame_bytes);
        drv->clock_anchor_ms.store(now_ms - before_ms, std::memory_order_release);
        drv->frames_produced.store(before + frames, std::memory_order_release);
    }
    drv->buffers_handed.fetch_add(1, std::memory_order_release);
}

// The sound to be computed next: interpolated with the monotonic clock between callbacks,
// but never more than a buffer past the frames computed, so it follows the device's pace
// rather than the processor's. A browser asks for a buffer (some 46 ms) only as the one before
// begins to play; a clock of the sound being heard would give the game's events times whose
// sound is computed already, and their clicks would start at the next buffer, late by up to a
// buffer. This clock is never behind the frames computed, so every event reaches the audio
// side before its sound is computed and its click starts on its own sample; the picture then
// leads the sound heard by the buffers the device holds, which delays the clicks no more.
double sdl_clock(SdlPanDriver *drv, double now_ms)
{
    const uint64_t produced = drv->frames_produced.load(std::memory_order_acquire);
    const double anchor = drv->clock_anchor_ms.load(std::memory_order_acquire);
    const double buffer_ms = frames_to_ms(uint64_t(drv->device_frames), drv->sample_rate);
    const double limit = frames_to_ms(produced, drv->sample_rate) + buffer_ms;
    double t = now_ms - anchor + buffer_ms;
    if (!(t < limit))
        t = limit;
    // last_time starts at 0, so this also keeps the clock from going negative.
    if (!(t > drv->last_time))
        t = drv->last_time;
    drv->last_time = t;
    return t;
}

}  // namespace

int sdl_audio_buffer_frames(int rate, double frame_period_ms)
{
    const double wanted = double(rate) * frame_period_ms * 0.002;
    if (!(wanted >= 1.0) || !std::isfinite(wanted))
        return FALLBACK_BUFFER_FRAMES;
    int frames = MIN_BUFFER_FRAMES;
    while (frames < MAX_BUFFER_FRAMES && std::fabs(frames * 2 - wanted) < std::fabs(frames - wanted))
        frames *= 2;
    return frames;
}

// ---------------------------------------------------------------------------------------
// Operations

static int sdl_close(PanDriver *base)
{
    SdlPanDriver *drv = sdl_driver(base);
    close_device(drv);
    if (drv->initialised) {
        SDL_QuitSubSystem(SDL_INIT_AUDIO);
        drv->initialised = 0;
    }
    return 1;
}

static int sdl_open(PanDriver *base, const char *device_name, int rate)
{
    SdlPanDriver *drv = sdl_driver(base);
    // Opened again: the earlier session ends first, so every init keeps its quit.
    sdl_close(drv);
    drv->channels = 2;
    drv->device_frames = 0;
    drv->device_name[0] = '\0';
    if (rate <= 0) {
        LOG_ERROR("audio: invalid sample rate %d.", rate);
        return 0;
    }
    if (!names_the_default(device_name)) {
        if (strlen(device_name) >= sizeof drv->device_name) {
            LOG_ERROR("audio: the device name '%.40s...' is too long.", device_name);
            return 0;
        }
        strcpy(drv->device_name, device_name);
    }
    if (SDL_InitSubSystem(SDL_INIT_AUDIO) != 0) {
        LOG_ERROR("audio: SDL has no audio. (%s)", SDL_GetError());
        return 0;
    }
    drv->initialised = 1;
    drv->requested_rate = rate;
    drv->sample_rate = rate;
    const char *driver = SDL_GetCurrentAudioDriver();
    LOG_INFO("audio: SDL's %s audio.", driver ? driver : "?");
    return 1;
}

// The device is opened before the effect, so the effect hears the rate and buffer size the
// device really has, and a device that does not open leaves no effect open behind it.
static int sdl_configure_demo(PanDriver *base, Demo *demo)
{
    SdlPanDriver *drv = sdl_driver(base);
    if (!drv->initialised) {
        LOG_ERROR("audio: the driver is not open.");
        return 0;
    }
    // Configured again: the earlier device goes first.
    close_device(drv);

    SDL_AudioSpec desired = {};
    desired.freq = drv->requested_rate;
    desired.format = AUDIO_F32SYS;
    desired.channels = Uint8(drv->channels);
    desired.samples = Uint16(sdl_audio_buffer_frames(drv->requested_rate, demo ? demo->frame_period : 0.0));
    desired.callback = sdl_audio_callback;
    desired.userdata = drv;
    SDL_AudioSpec obtained = {};
    const char *name = drv->device_name[0] ? drv->device_name : nullptr;
    // A device of another rate (a browser's audio runs at the machine's) plays at its own; SDL
    // converts the format and channels where the device wants others.
    const SDL_AudioDeviceID device = SDL_OpenAudioDevice(
        name, 0, &desired, &obtained, SDL_AUDIO_ALLOW_FREQUENCY_CHANGE | SDL_AUDIO_ALLOW_SAMPLES_CHANGE);
    if (device == 0) {
        LOG_ERROR("audio: cannot open the device '%s' at %d Hz. (%s)", name ? name : "default", drv->requested_rate,
                  SDL_GetError());
        return 0;
    }
    drv->device = device;
    drv->sample_rate = obtained.freq;
    drv->device_frames = obtained.samples;
    if (obtained.freq != drv->requested_rate)
        LOG_INFO("audio: the device does not play %d Hz; it plays at its own rate, %d Hz.", drv->requested_rate,
                 obtained.freq);

    if (!drv->base_configure_demo(drv, demo)) {
        close_device(drv);
        return 0;
    }
    // The device is still paused: the callback has not run and cannot see these half-made.
    drv->effect = demo->audio_effect;
    drv->configured_frames.store(unsigned(drv->device_frames), std::memory_order_release);
    drv->opened = 1;
    SDL_PauseAudioDevice(device, 0);
    LOG_DEBUG("audio: device of %d frames at %d Hz.", drv->device_frames, drv->sample_rate);
    return 1;
}

// No waiting for the first buffer here: in a browser the callback runs on this same thread,
// between frames.
static void sdl_start(PanDriver *base)
{
    SdlPanDriver *drv = sdl_driver(base);
    if (drv->opened)
        drv->started.store(1, std::memory_order_release);
}

// Once SDL_PauseAudioDevice returns, no callback runs: the clock holds still.
static void sdl_stop(PanDriver *base)
{
    SdlPanDriver *drv = sdl_driver(base);
    if (drv->opened)
        SDL_PauseAudioDevice(drv->device, 1);
}

static int sdl_frames_per_buffer(PanDriver *base)
{
    return sdl_driver(base)->device_frames;
}

static int sdl_rate(PanDriver *base)
{
    return sdl_driver(base)->sample_rate;
}

// Reading the clock before start starts it: the callback computes from then on.
static double sdl_time(PanDriver *base)
{
    SdlPanDriver *drv = sdl_driver(base);
    if (drv->opened && !drv->started.load(std::memory_order_acquire))
        drv->started.store(1, std::memory_order_release);
    return sdl_clock(drv, timer_now_ms());
}

static int sdl_release(void *object)
{
    sdl_close(static_cast<SdlPanDriver *>(object));
    return 1;
}

SdlPanDriver *SdlPanDriver_new(SdlPanDriver *memory)
{
    SdlPanDriver *drv = object_new(memory);
    if (!drv)
        return nullptr;
    PanDriver_new(drv);
    drv->release = sdl_release;
    drv->base_configure_demo = drv->configure_demo;
    drv->open = sdl_open;
    drv->close = sdl_close;
    drv->start = sdl_start;
    drv->stop = sdl_stop;
    drv->frames_per_buffer = sdl_frames_per_buffer;
    drv->rate = sdl_rate;
    drv->query_first = pan_driver_query_zero;
    drv->query_second = pan_driver_query_none;
    drv->query_third = pan_driver_query_zero;
    drv->write = pan_driver_write_nothing;  // the callback pulls its samples itself
    drv->time = sdl_time;
    drv->configure_demo = sdl_configure_demo;
    drv->channels = 2;
    return drv;
}
