// The video driver registry with its built-in drivers, the bare driver ("null") and the
// default configure step that opens the demo's pixel effect.
#include "video/kgo.h"

#include "host/effect.h"
#include "video/disk/disk_driver.h"
#include "video/sdlgl/sdlgl_driver.h"
#include "video/tinyptc/tinyptc_driver.h"

#include <cstdlib>
#include <cstring>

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

// Built-in drivers: the registry registers these when it is first used, since a static
// initialiser in an archive member nobody references would never run. They live in static
// storage, so a driver registered over one leaves nothing to free.
template <class Driver, Driver *(*construct)(Driver *)>
KgoDriver *make_builtin()
{
    static Driver storage;
    return construct(&storage);
}

struct BuiltinKgoDriver {
    const char *name;
    KgoDriver *(*make)();
};

const BuiltinKgoDriver builtin_kgo_drivers[] = {
    {"null", make_builtin<KgoDriver, KgoDriver_new>},
    {"disk", make_builtin<DiskKgoDriver, DiskKgoDriver_new>},
    {"sdlgl", make_builtin<SdlglDriver, SdlglWindowDriver_new>},
    {"sdlgl-fullscreen", make_builtin<SdlglDriver, SdlglFullscreenDriver_new>},
    {"tinyptc", make_builtin<TinyptcDriver, TinyptcDriver_new>},
};

// An atom keeps the text it was made from, so a name that has no atom yet gets one made
// from a copy that lives as long as the dictionary: callers may register from a buffer.
Atom *name_atom(const char *name)
{
    Dictionary *d = dictionary_instance();
    if (Atom *known = d->get_atom(d, name))
        return known;
    char *copy = strdup(name);
    if (!copy)
        return nullptr;
    Atom *atom = d->new_atom(d, copy);
    if (!atom || atom->name != copy)
        free(copy);  // another thread made the atom first, or none could be made
    return atom;
}

// Keyed by the name's atom (the pointer).
void store_kgo_driver(IntMap *drivers, const char *name, KgoDriver *drv)
{
    if (!name || !drv) {
        LOG_AT(log_default_category, LOG_PRIORITY_ERROR, "put_kgo_driver",
               "no kgo driver registered: %s\n", name ? "null driver" : "null name");
        return;
    }
    Atom *atom = name_atom(name);
    if (!atom) {
        LOG_AT(log_default_category, LOG_PRIORITY_ERROR, "put_kgo_driver",
               "couldn't register kgo driver '%s'\n", name);
        return;
    }
    auto key = reinterpret_cast<uintptr_t>(atom);
    if (drivers->get(drivers, key).found)
        LOG_AT(log_default_category, LOG_PRIORITY_WARNING, "put_kgo_driver",
               "Redefining kgo driver '%s'\n", name);
    if (!drivers->set(drivers, key, drv))
        LOG_AT(log_default_category, LOG_PRIORITY_ERROR, "put_kgo_driver",
               "couldn't register kgo driver '%s'\n", name);
}

// Drivers are registered and opened on the main thread only, so the map takes no lock;
// its creation alone may race, and a function-local static settles that.
IntMap *kgo_drivers()
{
    static IntMap *const drivers = [] {
        IntMap *map = IntMap_new(nullptr);
        if (!map)
            return map;
        for (const BuiltinKgoDriver &builtin : builtin_kgo_drivers)
            store_kgo_driver(map, builtin.name, builtin.make());
        return map;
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
    return drv;
}

void put_kgo_driver(const char *name, KgoDriver *drv)
{
    IntMap *drivers = kgo_drivers();
    if (!drivers) {
        LOG_ERROR("no registry for kgo drivers\n");
        return;
    }
    store_kgo_driver(drivers, name, drv);
}

KgoDriver *kgo_driver_find(const char *name)
{
    IntMap *drivers = kgo_drivers();
    if (!drivers || !name)
        return nullptr;
    // A name nobody registered has no atom, and asking must not make one.
    Dictionary *d = dictionary_instance();
    Atom *atom = d->get_atom(d, name);
    if (!atom)
        return nullptr;
    MapLookup found = drivers->get(drivers, reinterpret_cast<uintptr_t>(atom));
    return found.found ? static_cast<KgoDriver *>(found.value) : nullptr;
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
