// The process-wide demo record: defaults, time keeping, input attachment and the text
// messages sent to the demo.
#include "host/demo.h"

#include "core/log.h"
#include "messaging/class.h"
#include "scripting/compile.h"

#include <cstdlib>

extern LogCategory MOBR_DEMOS_SYSTEM;
LOG_DEFAULT_CATEGORY(MOBR_DEMOS_SYSTEM);

void (*demo_frame_presenter)(void *frame, int flag) = nullptr;

// A negative length never stops the run, and a time equal to the length still runs; nothing here
// sets running back to 1. For example, with the default length, a time of 265072 ms clears
// running.
void demo_set_time(Demo *demo, double time_ms)
{
    demo->time = time_ms;
    if (demo->length >= 0 && time_ms > demo->length)
        demo->running = 0;
}

void demo_show_frame(Demo *, void *frame)
{
    // When the frame is null or no presenter is installed, nothing is shown.
    if (frame && demo_frame_presenter)
        demo_frame_presenter(frame, 1);
}

static void demo_set_video_effect(Demo *demo, CoreEffect *effect)
{
    demo->video_effect = effect;
}

static void demo_set_audio_effect(Demo *demo, AudioEffect *effect)
{
    demo->audio_effect = effect;
}

// A source's listener gets the catch-all filter once, which forwards into listeners.
static void attach_input(Demo *demo, EventListener **slot, EventListener *listener)
{
    // Attaching the same listener again returns early, so it never gets catch_all twice; a
    // replaced listener is not touched here.
    if (listener == *slot)
        return;
    *slot = listener;
    if (listener)
        listener->add_child(listener, &demo->catch_all);
}

static void demo_attach_video_input(Demo *demo, EventListener *listener)
{
    attach_input(demo, &demo->video_input, listener);
}

static void demo_attach_aux_input(Demo *demo, EventListener *listener)
{
    attach_input(demo, &demo->aux_input, listener);
}

bool demo_add_before_frame(Demo *demo, DemoFrameHook hook)
{
    DemoFrameHook *free_slot = nullptr;
    // Every slot is scanned for the hook before the first free slot is used, so a duplicate placed
    // after a gap is still found.
    for (DemoFrameHook &slot : demo->before_frame) {
        if (slot == hook)
            return true;
        if (!slot && !free_slot)
            free_slot = &slot;
    }
    if (!free_slot) {
        LOG_ERROR("no room for another before-frame hook (%d are taken).", int(DEMO_FRAME_HOOKS));
        return false;
    }
    *free_slot = hook;
    return true;
}

void demo_remove_before_frame(Demo *demo, DemoFrameHook hook)
{
    // Later hooks move up, so that they keep their order.
    DemoFrameHook *hooks = demo->before_frame;
    // Every copy of the hook is removed and the rest are compacted. For example, [A, B, C, null]
    // without B becomes [A, C, null, null].
    int kept = 0;
    for (int i = 0; i < DEMO_FRAME_HOOKS; ++i)
        if (hooks[i] && hooks[i] != hook)
            hooks[kept++] = hooks[i];
    while (kept < DEMO_FRAME_HOOKS)
        hooks[kept++] = nullptr;
}

void demo_before_frame(Demo *demo, double time_ms)
{
    // Hooks are called in slot order, and empty slots are skipped.
    for (DemoFrameHook hook : demo->before_frame)
        if (hook)
            hook(demo, time_ms);
}

void demo_send(Demo *demo, const char *text)
{
    MessageStamp *stamp = MessageStamp_new(nullptr);
    if (!stamp)
        return;
    stamp->target = demo;
    stamp->immediate = 1;
    // The text goes through the deliver pointer rather than demo_deliver directly, so a replaced
    // deliver also receives text sent this way.
    demo->deliver(demo, compile(text, nullptr), stamp);
}

void demo_deliver(Demo *demo, BytecodeStream *message, MessageStamp *stamp)
{
    demo->router.receive(&demo->router, message, stamp);
}

// The catch-all signature is the single atom "*", so it matches every event.
static void build_catch_all(Demo *demo)
{
    EventFilter *filter = &demo->catch_all;
    EventFilter_new(filter);
    Dictionary *d = dictionary_instance();
    // The signature is set only when the allocation succeeds.
    if (auto elements = static_cast<EventElement *>(malloc(sizeof(EventElement)))) {
        elements[0] = event_element_atom(d->new_atom(d, "*"));
        filter->signature.elements = elements;
        filter->signature.count = 1;
    }
    // Events that match are forwarded to listeners, the root of the input tree.
    filter->target = &demo->listeners;
}

Demo *Demo_new(Demo *memory)
{
    Demo *demo = object_new(memory);
    if (!demo)
        return nullptr;
    // The router is made the root before the listeners exist. The function pointers below are the
    // defaults; fields that demo_get sets are not set here.
    WildcardRouter_new(&demo->router);
    class_set_root_router(&demo->router);
    EventListener_new(&demo->listeners);
    build_catch_all(demo);

    demo->set_time = demo_set_time;
    demo->show_frame = demo_show_frame;
    demo->set_video_effect = demo_set_video_effect;
    demo->set_audio_effect = demo_set_audio_effect;
    demo->attach_video_input = demo_attach_video_input;
    demo->attach_aux_input = demo_attach_aux_input;
    demo->send = demo_send;
    demo->deliver = demo_deliver;
    return demo;
}

Demo *demo_get()
{
    // The initialiser runs once, on the first call, and C++ makes concurrent first calls wait for
    // it.
    static Demo *const demo = [] {
        Demo *d = Demo_new(nullptr);
        if (!d)
            abort();  // nothing of a run works without its record
        d->name = "";
        d->time = 0.0;
        d->length = 265071.8801466388;
        d->running = 1;
        d->width = 640;
        d->height = 480;
        d->video_setting = 2;
        d->frame_period = 20.0;
        d->audio_device = "default";
        d->audio_rate = 44100;
        d->audio_frames = 0;
        d->audio_setting = 8;
        d->no_sound = 0;
        d->reserved_flag_a = 0;
        d->reserved_flag_b = 0;
        d->disk_mode = 0;
        // Zero here means frames are written at width x height.
        d->output_width = 0;
        d->output_height = 0;
        return d;
    }();
    return demo;
}
