// The video driver registry with its built-in drivers, the bare driver every driver begins
// as, and the default configure step that opens the demo's pixel effect.
#include "video/kgo.h"

#include "core/driver_registry.h"
#include "host/effect.h"
#include "video/kgo_builtins.h"

LOG_DEFINE_CATEGORY(MOBR_DEMOS_SYSTEM_KGO_DRIVER);
LOG_DEFAULT_CATEGORY(MOBR_DEMOS_SYSTEM_KGO_DRIVER);

namespace {

int kgo_driver_open(KgoDriver *, const char *, int, int)
{
    return 0;
}

int kgo_driver_close(KgoDriver *)
{
    return 1;
}

int kgo_driver_has_key(KgoDriver *)
{
    return 0;
}

int kgo_driver_read_key(KgoDriver *)
{
    return -1;
}

EventListener *kgo_driver_input_listener(KgoDriver *)
{
    return nullptr;
}

void kgo_driver_show(KgoDriver *, void *, int) {}

Atom *kgo_driver_frame_type(KgoDriver *)
{
    return frame_type_argb32();
}

void *kgo_driver_new_frame(KgoDriver *)
{
    return nullptr;
}

int kgo_driver_waits_for_display(KgoDriver *)
{
    return 0;
}

double kgo_driver_refresh_rate(KgoDriver *)
{
    return 0;
}

// Drivers are registered and opened on the main thread only, so the registry takes no lock;
// its creation alone may race, and a function-local static settles that.
DriverRegistry *kgo_drivers()
{
    static DriverRegistry *const drivers = [] {
        static DriverRegistry registry;
        driver_registry_init(&registry, "kgo", log_default_category, "put_kgo_driver", kgo_builtin_drivers,
                             kgo_builtin_driver_count);
        return &registry;
    }();
    return drivers;
}

}  // namespace

KgoDriver *KgoDriver_new(KgoDriver *memory)
{
    KgoDriver *drv = object_new(memory);
    if (!drv)
        return nullptr;
    drv->open = kgo_driver_open;
    drv->close = kgo_driver_close;
    drv->begin = nullptr;
    drv->end = nullptr;
    drv->has_key = kgo_driver_has_key;
    drv->read_key = kgo_driver_read_key;
    drv->input_listener = kgo_driver_input_listener;
    drv->show = kgo_driver_show;
    drv->frame_type = kgo_driver_frame_type;
    drv->new_frame = kgo_driver_new_frame;
    drv->configure_demo = video_effect_kgo_driver_configure_demo;
    drv->waits_for_display = kgo_driver_waits_for_display;
    drv->refresh_rate = kgo_driver_refresh_rate;
    drv->setup = KgoSetup();
    return drv;
}

void put_kgo_driver(const char *name, KgoDriver *drv)
{
    driver_registry_put(kgo_drivers(), name, drv);
}

KgoDriver *kgo_driver_find(const char *name)
{
    return static_cast<KgoDriver *>(driver_registry_find(kgo_drivers(), name));
}

int video_effect_kgo_driver_configure_demo(KgoDriver *drv, Demo *demo)
{
    demo->attach_video_input(demo, drv->input_listener(drv));

    if (CoreEffect *effect = demo->video_effect) {
        // The atom itself, not a lookup that may come back null: an effect without a frame
        // type must not pass for a pixel effect.
        Atom *expected = frame_type_argb32();
        Atom *type = effect->frame_type(effect);
        if (type != expected) {
            LOG_ERROR("video effect has invalid frame type: %s. (expected %s)", atom_name(type),
                      atom_name(expected));
        } else if (effect->open(effect)) {
            FrameFormat format = {};
            FrameFormat_new(&format, demo->width, demo->height, demo->width);
            effect->configure(effect, &format);
            object_retire(&format);
            return 1;
        }
    }
    LOG_ERROR("couldn't create video effect.");
    return 0;
}
