// The effect base with its "set-mode" verb, and the pixel effects that clear their frame.
#include "host/effect.h"

#include "host/demo.h"
#include "scripting/compile.h"

#include <cstring>

LOG_DEFINE_CATEGORY(MOBR_DEMOS_SYSTEM_EFFECT);
LOG_DEFAULT_CATEGORY(MOBR_DEMOS_SYSTEM_EFFECT);

FrameFormat *FrameFormat_new(FrameFormat *memory, int width, int height, int stride)
{
    FrameFormat *format = object_new(memory);
    if (!format)
        return nullptr;
    format->width = width;
    format->height = height;
    format->stride = stride;
    return format;
}

// The lambda runs only on the first call, as C++ guarantees for a function-local static, so the
// dictionary is asked for "argb32[]" once and every later call returns the same atom pointer.
Atom *frame_type_argb32()
{
    static Atom *const atom = [] {
        Dictionary *d = dictionary_instance();
        return d->new_atom(d, "argb32[]");
    }();
    return atom;
}

static int effect_open(CoreEffect *)
{
    return 1;
}

static int effect_close(CoreEffect *)
{
    return 1;
}

static void effect_compute_nothing(CoreEffect *, void *, double) {}

// The stamp lives on the stack and is zeroed before MessageStamp_new. It is retired once eval_all
// has applied everything addressed to this effect up to time_ms.
void effect_apply_due(CoreEffect *effect, double time_ms)
{
    MessageStamp now = {};
    MessageStamp_new(&now);
    now.target = effect;
    now.time = time_ms;
    effect->eval_all(effect, &now);
    object_retire(&now);
}

// An effect that applies its own messages in compute would otherwise never see the one that
// switches it on again.
void effect_compute_muted(CoreEffect *effect, void *, double time_ms)
{
    effect_apply_due(effect, time_ms);
}

static double effect_duration(CoreEffect *)
{
    return 0.0;
}

// The base effect declares no frame type; PixelVideoEffect replaces this slot with one that
// returns "argb32[]".
static Atom *effect_frame_type(CoreEffect *)
{
    return nullptr;
}

static void effect_configure(CoreEffect *, void *) {}

// The handler of the "set-mode" verb: the message's target is the effect itself.
static void effect_set_mode_message(void *target, int mode, MessageStamp *)
{
    CoreEffect *effect = static_cast<CoreEffect *>(target);
    effect->set_mode(effect, mode);
}

static Atom *set_mode_verb()
{
    static Atom *const verb = [] {
        Dictionary *d = dictionary_instance();
        return d->new_atom(d, "set-mode");
    }();
    return verb;
}

// A retired effect must not stay reachable by address: a message to its number, or to "*"
// of its class, would land in freed memory.
static void effect_leave_class(CoreEffect *effect)
{
    class_detach_instance(effect->effect_class, effect->instance, effect);
    effect->instance = nullptr;
}

// The effect leaves its class before its router part is released, so the class never points at an
// effect whose router is already gone.
int core_effect_release(void *object)
{
    effect_leave_class(static_cast<CoreEffect *>(object));
    return router_release(object);
}

// The default slots are installed after Router_new. The effect is attached to its class only at
// the end, once every slot and the "set-mode" verb are in place.
CoreEffect *CoreEffect_new(CoreEffect *memory)
{
    CoreEffect *effect = object_new(memory);
    if (!effect)
        return nullptr;
    Router_new(effect);
    effect->release = core_effect_release;
    // Classes hang under the demo's root router, which exists once the record does.
    if (!class_root_router())
        demo_get();
    effect->effect_class = class_get("effect");

    effect->open = effect_open;
    effect->close = effect_close;
    effect->compute = effect_compute_nothing;
    effect->set_mode = core_effect_set_mode;
    effect->send = effect_send;
    effect->deliver = effect_deliver;
    effect->duration = effect_duration;
    effect->frame_type = effect_frame_type;
    effect->configure = effect_configure;
    effect->saved_compute = nullptr;
    effect->muted_compute = effect_compute_muted;

    // "set-mode" takes a single integer. If the signature does not compile, the verb is left
    // undefined and the effect is still returned.
    if (BytecodeStream *signature = compile("integer", nullptr)) {
        effect->define(effect, set_mode_verb(), signature, reinterpret_cast<void *>(effect_set_mode_message));
        object_retire(signature);
    }
    effect->instance = class_attach_instance(effect->effect_class, effect);
    effect->muted = 0;
    return effect;
}

static const char *effect_class_name(CoreEffect *effect)
{
    return atom_name(effect->effect_class ? effect->effect_class->name : nullptr);
}

// Example: a pixel effect switched off moves pixel_compute into saved_compute and sets compute to
// muted_compute. Switching it on puts pixel_compute back.
void core_effect_set_mode(CoreEffect *effect, int mode)
{
    if (mode == 0) {
        EffectCompute saved = effect->saved_compute;
        if (effect->muted && saved)
            effect->compute = saved;
        effect->muted = 0;
        LOG_TRACE("'%s' setting mode: ON", effect_class_name(effect));
    } else if (mode == 1) {
        // A second "off" while already muted would otherwise save muted_compute as the real
        // compute and lose it.
        if (!effect->muted)
            effect->saved_compute = static_cast<EffectCompute>(effect->compute);
        effect->compute = effect->muted_compute ? effect->muted_compute : effect_compute_nothing;
        effect->muted = 1;
        LOG_TRACE("'%s' setting mode: OFF", effect_class_name(effect));
    }
}

void effect_send(CoreEffect *effect, const char *text)
{
    MessageStamp *stamp = MessageStamp_new(nullptr);
    if (!stamp)
        return;
    stamp->target = effect;
    stamp->immediate = 1;
    // The compiled text goes through the deliver slot rather than straight to receive, so an
    // effect that overrides deliver also sees its own sends.
    effect->deliver(effect, compile(text, nullptr), stamp);
}

void effect_deliver(CoreEffect *effect, BytecodeStream *message, MessageStamp *stamp)
{
    effect->receive(effect, message, stamp);
}

// The effect leaves its old class before joining the new one, so it is never an instance of two
// classes. Its instance atom is replaced.
void effect_set_class(const char *class_name, CoreEffect *effect)
{
    effect_leave_class(effect);
    effect->effect_class = class_get(class_name);
    effect->instance = class_attach_instance(effect->effect_class, effect);
}

// ---------------------------------------------------------------------------------------
// Pixel effects

static void clear_rows(uint32_t *pixels, int width, int height, int stride)
{
    // A null frame or a width of 0 or less clears nothing. A height of 0 or less skips the loop.
    if (!pixels || width <= 0)
        return;
    // Only width pixels are cleared in each row, and the padding up to stride stays as it was.
    // Example: with width 640 and stride 1024, row 2 clears pixels 2048 to 2687. The size_t
    // products keep large offsets from overflowing int.
    for (int row = 0; row < height; row++)
        memset(pixels + size_t(row) * size_t(stride), 0, size_t(width) * sizeof *pixels);
}

static void pixel_set_format(PixelVideoEffect *effect, int width, int height, int stride)
{
    effect->width = width;
    effect->height = height;
    effect->stride = stride;
}

// A null format leaves the earlier format in place. The call goes through the set_format slot so
// that a chained effect passes the new format on.
static void pixel_configure(CoreEffect *base, void *format)
{
    PixelVideoEffect *effect = static_cast<PixelVideoEffect *>(base);
    const FrameFormat *f = static_cast<const FrameFormat *>(format);
    if (f)
        effect->set_format(effect, f->width, f->height, f->stride);
}

static Atom *pixel_frame_type(CoreEffect *)
{
    return frame_type_argb32();
}

static void pixel_compute(CoreEffect *base, void *frame, double)
{
    PixelVideoEffect *effect = static_cast<PixelVideoEffect *>(base);
    clear_rows(static_cast<uint32_t *>(frame), effect->width, effect->height, effect->stride);
}

// CoreEffect_new has to run before the pixel slots are set, because it writes its own defaults
// into those same slots. Calling frame_type_argb32 here makes the atom at construction time.
PixelVideoEffect *PixelVideoEffect_new(PixelVideoEffect *memory)
{
    PixelVideoEffect *effect = object_new(memory);
    if (!effect)
        return nullptr;
    frame_type_argb32();
    CoreEffect_new(effect);
    effect->set_format = pixel_set_format;
    effect->configure = pixel_configure;
    effect->frame_type = pixel_frame_type;
    effect->compute = pixel_compute;
    return effect;
}

// Each link stores the format and then hands it on, so setting the format on the head reaches
// every effect in the chain.
static void chained_set_format(PixelVideoEffect *base, int width, int height, int stride)
{
    ChainedPixelVideoEffect *effect = static_cast<ChainedPixelVideoEffect *>(base);
    pixel_set_format(effect, width, height, stride);
    if (effect->next)
        effect->next->set_format(effect->next, width, height, stride);
}

// A newly linked effect takes on the current format at once, so it never draws with a size the
// chain no longer has. Passing null ends the chain.
static void chained_set_next(ChainedPixelVideoEffect *effect, PixelVideoEffect *next)
{
    effect->next = next;
    if (next)
        next->set_format(next, effect->width, effect->height, effect->stride);
}

// The frame is cleared and then drawn by the next effect in the same call. The next effect runs
// through its compute slot, so a muted one applies its due messages and draws nothing.
static void chained_compute(CoreEffect *base, void *frame, double time_ms)
{
    ChainedPixelVideoEffect *effect = static_cast<ChainedPixelVideoEffect *>(base);
    pixel_compute(effect, frame, time_ms);
    if (effect->next)
        effect->next->compute(effect->next, frame, time_ms);
}

ChainedPixelVideoEffect *ChainedPixelVideoEffect_new(ChainedPixelVideoEffect *memory)
{
    ChainedPixelVideoEffect *effect = object_new(memory);
    if (!effect)
        return nullptr;
    PixelVideoEffect_new(effect);
    effect->set_format = chained_set_format;
    effect->set_next = chained_set_next;
    effect->compute = chained_compute;
    return effect;
}
