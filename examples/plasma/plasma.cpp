// plasma: a small demo written the way the framework's own effects are. A plasma drawn into
// "argb32[]" frames and a soft tone; a timed message switches the plasma's palette and
// raises the tone's pitch at 2 s. Live in the OpenGL window, live in the pixel window, or
// rendered to disk (numbered TGA files and plasma.wav in the working directory).
//
//   plasma [--window gl|pixel|disk] [--length SECONDS] [--switch-at SECONDS] [--no-sound]
//
// Escape ends a live run; F12 saves a screenshot in the OpenGL window.
#include "effects.h"
#include "host/render_result.h"
#include "host/run/main_loop.h"
#include "scripting/compile.h"
#include "video/screenshot.h"

#include <getopt.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

namespace {

Atom *atom(const char *name)
{
    Dictionary *d = dictionary_instance();
    return d->new_atom(d, name);
}

// Defines a verb taking one integer: the handler is called as handler(target, value, stamp).
void define_integer_verb(CoreEffect *effect, const char *verb, void (*handler)(void *, int, MessageStamp *))
{
    BytecodeStream *signature = compile("integer", nullptr);
    effect->define(effect, atom(verb), signature, reinterpret_cast<void *>(handler));
    object_retire(signature);
}

// ---- the video effect: a pixel effect with one field of its own ------------------------

struct Plasma : PixelVideoEffect {
    int palette;  // 0: reds and oranges, 1: blues and teals
};

// Every colour of a palette has one channel off and the other two on, so a frame shows
// which palette drew it.
uint32_t palette_colour(int palette, int index)
{
    const int strong = 64 + int(191 * (0.5 + 0.5 * sin(index * M_PI / 128.0)));
    const int soft = int(strong * (0.2 + 0.5 * (0.5 + 0.5 * sin(index * M_PI / 64.0 + 1.0))));
    if (palette == 0)
        return 0xFF000000u | uint32_t(strong) << 16 | uint32_t(soft) << 8;
    return 0xFF000000u | uint32_t(soft) << 8 | uint32_t(strong);
}

// The handler of "palette integer:N". The message's target is the effect itself.
void plasma_set_palette(void *target, int palette, MessageStamp *)
{
    static_cast<Plasma *>(target)->palette = palette ? 1 : 0;
}

void plasma_compute(CoreEffect *base, void *frame, double time_ms)
{
    Plasma *plasma = static_cast<Plasma *>(base);
    uint32_t *pixels = static_cast<uint32_t *>(frame);
    if (!pixels || plasma->width <= 0 || plasma->height <= 0)
        return;

    // Messages wait in the effect's queues until it evaluates them. An audio effect does so
    // by itself; a video effect asks, here once per frame, for the frame's own time.
    MessageStamp now = {};
    MessageStamp_new(&now);
    now.target = plasma;
    now.time = time_ms;
    plasma->eval_all(plasma, &now);
    object_retire(&now);

    // Three waves, along the columns, the rows and the diagonals: each is computed once per
    // column, row or diagonal and looked up per pixel.
    const double t = time_ms / 1000.0;
    const int w = plasma->width, h = plasma->height;
    static std::vector<double> waves;  // video effects run on the main thread only
    waves.resize(size_t(2 * (w + h)));
    double *columns = waves.data(), *rows = columns + w, *diagonals = rows + h;
    for (int x = 0; x < w; x++)
        columns[x] = sin(x * 0.021 + t * 1.3);
    for (int y = 0; y < h; y++)
        rows[y] = sin(y * 0.033 - t * 0.9);
    for (int d = 0; d < w + h; d++)
        diagonals[d] = sin(d * 0.013 + t * 0.6);
    const int shift = int(t * 40.0);  // the colours cycle too
    for (int y = 0; y < h; y++) {
        uint32_t *row = pixels + y * plasma->stride;
        for (int x = 0; x < w; x++) {
            const double v = columns[x] + rows[y] + diagonals[x + y];  // -3 .. 3
            row[x] = palette_colour(plasma->palette, (int((v + 3.0) * 42.5) + shift) & 0xFF);
        }
    }
}

Plasma *Plasma_new(Plasma *memory)
{
    Plasma *plasma = object_new(memory);
    if (!plasma)
        return nullptr;
    PixelVideoEffect_new(plasma);  // the base first, then our slots
    plasma->compute = plasma_compute;
    plasma->palette = 0;
    define_integer_verb(plasma, "palette", plasma_set_palette);
    return plasma;
}

// ---- the audio effect: fills pieces of buffers, never sees messages ---------------------

struct Tone : AudioEffect {
    int frequency;  // Hz
    double phase;   // radians
};

// The handler of "pitch integer:HZ"; it runs on the thread that computes the sound, at the
// sample where the message falls due.
void tone_set_pitch(void *target, int frequency, MessageStamp *)
{
    if (frequency > 0 && frequency < 20000)
        static_cast<Tone *>(target)->frequency = frequency;
}

void tone_compute_part(AudioEffect *base, AudioArea *part, double)
{
    Tone *tone = static_cast<Tone *>(base);
    const double step = 2.0 * M_PI * tone->frequency / tone->rate;
    for (int i = 0; i < part->count; i++) {
        // The fundamental and a quiet octave: softer than a bare sine.
        const float sample = float(0.15 * sin(tone->phase) + 0.04 * sin(2.0 * tone->phase));
        tone->phase = fmod(tone->phase + step, 2.0 * M_PI);
        float *out = part->buffer + size_t(part->start + i) * tone->channels;
        for (int k = 0; k < tone->channels; k++)
            out[k] = sample;
    }
}

Tone *Tone_new(Tone *memory)
{
    Tone *tone = object_new(memory);
    if (!tone)
        return nullptr;
    AudioEffect_new(tone);
    tone->compute_part = tone_compute_part;
    tone->frequency = 440;
    tone->phase = 0.0;
    define_integer_verb(tone, "pitch", tone_set_pitch);
    return tone;
}

// ---- messages for later -----------------------------------------------------------------

// demo->send(demo, text) delivers at once. A message for later carries a stamp with its
// time on the demo clock and waits in the addressed effect's queue until then. The address
// "/effect/<instance>" leads the demo's root router to the class "effect", then to the one
// effect; deliver takes the message and the stamp.
void send_at(Demo *demo, CoreEffect *effect, const char *verb_and_arguments, double time_ms)
{
    char text[128];
    snprintf(text, sizeof text, "/effect/%s %s", atom_name(effect->instance), verb_and_arguments);
    String osc = {};
    String_new(&osc);
    osc.set(&osc, text);
    BytecodeStream *message = compile_osc_string(&osc, nullptr);
    object_retire(&osc);
    MessageStamp *stamp = MessageStamp_new(nullptr);
    if (!stamp) {
        if (message)
            object_retire(message);
        return;
    }
    stamp->time = time_ms;
    demo->deliver(demo, message, stamp);  // a message that did not compile is refused there
}

int usage(const char *problem)
{
    if (problem)
        fprintf(stderr, "plasma: %s\n", problem);
    fprintf(stderr, "usage: plasma [--window gl|pixel|disk] [--length SECONDS] [--switch-at SECONDS] [--no-sound]\n");
    return 2;
}

// A number of seconds, > 0 (or >= 0 when zero is allowed); -1 when the text is not one.
double seconds(const char *text, bool zero_allowed)
{
    char *end = nullptr;
    const double value = strtod(text, &end);
    if (end == text || *end || !std::isfinite(value) || value < 0 || (value == 0 && !zero_allowed) || value > 86400)
        return -1;
    return value;
}

}  // namespace

int main(int argc, char **argv)
{
    const char *window = "gl";
    double length_s = -1, switch_s = 2.0;
    int no_sound = 0;
    static const option options[] = {{"window", required_argument, nullptr, 'w'},
                                     {"length", required_argument, nullptr, 'l'},
                                     {"switch-at", required_argument, nullptr, 's'},
                                     {"no-sound", no_argument, nullptr, 'n'},
                                     {nullptr, 0, nullptr, 0}};
    for (int c; (c = getopt_long(argc, argv, "w:l:s:n", options, nullptr)) != -1;) {
        switch (c) {
        case 'w':
            window = optarg;
            break;
        case 'l':
            if ((length_s = seconds(optarg, false)) < 0)
                return usage("--length wants a number of seconds above 0");
            break;
        case 's':
            if ((switch_s = seconds(optarg, true)) < 0)
                return usage("--switch-at wants a number of seconds");
            break;
        case 'n':
            no_sound = 1;
            break;
        default:
            return usage(nullptr);
        }
    }
    if (optind < argc)
        return usage("unexpected argument");
    const bool disk = !strcmp(window, "disk");
    if (!disk && strcmp(window, "gl") && strcmp(window, "pixel"))
        return usage("--window is gl, pixel or disk");

    log_setControlString("MOBR_INTROS_SYSTEM.thresh=3");  // shows where screenshots go

    Demo *demo = demo_get();
    demo->name = "plasma";  // window caption, and the base of the files a disk run writes
    demo->width = 640;
    demo->height = 360;
    demo->frame_period = 20.0;
    demo->audio_rate = 44100;
    demo->no_sound = no_sound;
    demo->disk_mode = disk;
    // A live run lasts until Escape unless given a length; a disk run needs one.
    demo->length = length_s > 0 ? length_s * 1000.0 : disk ? 10000.0 : -1.0;
    RunDesc desc;
    RenderResult render;
    desc.result = &render;
    if (!strcmp(window, "pixel"))
        desc.video_driver = "tinyptc";

    Plasma *plasma = Plasma_new(nullptr);
    Tone *tone = Tone_new(nullptr);
    if (!plasma || !tone) {
        fprintf(stderr, "plasma: couldn't make the effects\n");
        return 1;
    }
    demo->set_video_effect(demo, plasma);
    demo->set_audio_effect(demo, tone);
    // Input reaches the demo's listeners; this filter answers F12.
    if (EventFilter *screenshots = screenshot_filter_new())
        demo->listeners.add_child(&demo->listeners, screenshots);

    send_at(demo, plasma, "palette integer:1", switch_s * 1000.0);
    send_at(demo, tone, "pitch integer:660", switch_s * 1000.0);

    const int result = demo_main_loop(demo, &desc);
    if (disk)  // the disk run's own result is always 1
        return render.completed ? 0 : 1;
    return result;
}
