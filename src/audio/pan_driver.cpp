// The registry of audio drivers by name with its built-in drivers, the driver base with its
// configuration step, and the front end's own driver before any is opened.
#include "audio/pan.h"

#include "audio/audio_effect.h"
#include "audio/dummy/null_driver.h"
#include "audio/pan_builtins.h"
#include "core/driver_registry.h"
#include "host/demo.h"

// The registry's category sits under the demo system's, which the demo host defines.
extern LogCategory MOBR_DEMOS_SYSTEM;
LOG_DEFINE_SUBCATEGORY(PAN_DRIVER, MOBR_DEMOS_SYSTEM);
LOG_DEFAULT_CATEGORY(PAN_DRIVER);

// ---------------------------------------------------------------------------------------
// Registry

namespace {

DriverRegistry *pan_registry()
{
    static DriverRegistry *const drivers = [] {
        static DriverRegistry registry;
        driver_registry_init(&registry, "pan", log_default_category, "put_pan_driver", pan_builtin_drivers,
                             pan_builtin_driver_count);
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

PanDriver *pan_unregistered_null_driver()
{
    static NullPanDriver *const fallback = [] {
        static NullPanDriver storage;
        return NullPanDriver_new(&storage);
    }();
    return fallback;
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
    drv->setup = PanSetup();
    return drv;
}

int pan_driver_query_zero(PanDriver *)
{
    return 0;
}

int pan_driver_query_none(PanDriver *)
{
    return -1;
}

void pan_driver_write_nothing(PanDriver *, float *) {}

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
