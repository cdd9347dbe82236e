// The registry of audio drivers by name, the driver base with its configuration step, and the
// "null" driver whose clock is the high-resolution timer.
#include "audio/pan.h"

#include "audio/audio_effect.h"
#include "audio/disk/wav_driver.h"
#include "audio/portaudio/portaudio_driver.h"
#include "core/driver_registry.h"
#include "core/timer.h"
#include "host/demo.h"

// The registry's category sits under the demo system's, which the demo host defines.
extern LogCategory MOBR_DEMOS_SYSTEM;
LOG_DEFINE_SUBCATEGORY(PAN_DRIVER, MOBR_DEMOS_SYSTEM);
LOG_DEFAULT_CATEGORY(PAN_DRIVER);

// ---------------------------------------------------------------------------------------
// Registry

namespace {

// Registered when the registry is first used; a new built-in is one more line here.
const BuiltinDriver builtin_pan_drivers[] = {
    {"null", builtin_driver<PanDriver, NullPanDriver, NullPanDriver_new>},
    {"disk", builtin_driver<PanDriver, DiskPanDriver, DiskPanDriver_new>},
    {"portaudio", builtin_driver<PanDriver, PortAudioPanDriver, PortAudioPanDriver_new>},
};

DriverRegistry *pan_registry()
{
    static DriverRegistry *const drivers = [] {
        static DriverRegistry registry;
        driver_registry_init(&registry, "pan", log_default_category, "put_pan_driver", builtin_pan_drivers,
                             sizeof builtin_pan_drivers / sizeof builtin_pan_drivers[0]);
        return &registry;
    }();
    return drivers;
}

}  // namespace

void put_pan_driver(const char *name, PanDriver *drv)
{
    driver_registry_put(pan_registry(), name, drv);
}

PanDriver *pan_find_driver(const char *name)
{
    return static_cast<PanDriver *>(driver_registry_find(pan_registry(), name));
}

// ---------------------------------------------------------------------------------------
// Base driver and formats

AudioFormat *AudioFormat_new(AudioFormat *memory, int rate, int frames, int channels)
{
    AudioFormat *format = object_new(memory);
    if (!format)
        return nullptr;
    format->rate = rate;
    format->frames = frames;
    format->channels = channels;
    return format;
}

PanDriver *PanDriver_new(PanDriver *memory)
{
    PanDriver *drv = object_new(memory);
    if (!drv)
        return nullptr;
    drv->configure_demo = pan_driver_configure_demo;
    return drv;
}

int pan_driver_configure_demo(PanDriver *drv, Demo *demo)
{
    AudioEffect *effect = demo ? demo->audio_effect : nullptr;
    if (!effect)
        return 0;
    Dictionary *d = dictionary_instance();
    Atom *expected = d->get_atom(d, "audio_area");
    Atom *type = effect->frame_type(effect);
    // Without the atom no audio effect was ever made, so nothing can match.
    if (!type || type != expected) {
        LOG_ERROR("Invalid frame type for audio effect. (%s) Expected %s.", atom_name(type), "audio_area");
        return 0;
    }
    if (!effect->open(effect)) {
        LOG_ERROR("couldn't create audio effect.");
        return 0;
    }
    demo->audio_rate = drv->rate ? drv->rate(drv) : 0;
    demo->audio_frames = drv->frames_per_buffer ? drv->frames_per_buffer(drv) : 0;
    AudioFormat format = {};
    AudioFormat_new(&format, demo->audio_rate, demo->audio_frames, 2);
    effect->configure(effect, &format);
    object_retire(&format);
    return 1;
}

// ---------------------------------------------------------------------------------------
// The "null" driver

static NullPanDriver *null_driver(PanDriver *drv)
{
    return static_cast<NullPanDriver *>(drv);
}

static int null_open(PanDriver *drv, const char *, int rate)
{
    null_driver(drv)->sample_rate = rate;
    return 1;
}

static int null_close(PanDriver *)
{
    return 1;
}

static void null_start(PanDriver *drv)
{
    NullPanDriver *n = null_driver(drv);
    n->running = 1;
    n->start_time = timer_now_ms();
}

// Stopping a clock that does not run leaves it where it is.
static void null_stop(PanDriver *drv)
{
    NullPanDriver *n = null_driver(drv);
    if (!n->running)
        return;
    n->running = 0;
    n->stop_time = timer_now_ms();
}

static int null_frames_per_buffer(PanDriver *)
{
    return 32;
}

static int null_rate(PanDriver *drv)
{
    return null_driver(drv)->sample_rate;
}

static int null_query(PanDriver *)
{
    return 0;
}

static void null_write(PanDriver *, float *) {}

static double null_time(PanDriver *drv)
{
    const NullPanDriver *n = null_driver(drv);
    return n->running ? timer_now_ms() - n->start_time : n->stop_time - n->start_time;
}

NullPanDriver *NullPanDriver_new(NullPanDriver *memory)
{
    NullPanDriver *drv = object_new(memory);
    if (!drv)
        return nullptr;
    PanDriver_new(drv);
    drv->open = null_open;
    drv->close = null_close;
    drv->start = null_start;
    drv->stop = null_stop;
    drv->frames_per_buffer = null_frames_per_buffer;
    drv->rate = null_rate;
    drv->query_first = null_query;
    drv->query_second = null_query;
    drv->query_third = null_query;
    drv->write = null_write;
    drv->time = null_time;
    drv->sample_rate = 0;
    drv->start_time = 0.0;
    drv->stop_time = 0.0;
    drv->running = 0;
    return drv;
}
