// A small live demo for end-to-end tests: the gradient and the tone, run by the live loop.
// It prints every key event it receives, each effect's close, and at the end of the run what
// it drew and computed. SIGTERM asks the run to stop, as the program's handler does.
// Options: --no-sound, --device NAME, --length MS, --video DRIVER, --ready PATH (a file made
// once the loop draws, so that a test signals a run surely in its loop).
#include "host/run/main_loop.h"
#include "host/stop_request.h"

#include "support/test_effects.h"

#include <atomic>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "core/timer.h"

namespace {

EffectCompute gradient, tone;
int frames;
int frames_moved;  // drawn for a later time than the frame before
double first_frame = -1, last_frame = -1;
std::atomic<int> buffers{0};
std::atomic<double> first_buffer{-1};
const char *ready_path;

void drawing(CoreEffect *effect, void *frame, double time_ms)
{
    if (frames == 1 && ready_path) {
        if (FILE *ready = fopen(ready_path, "w"))
            fclose(ready);
    }
    if (frames++ == 0)
        first_frame = time_ms;
    else if (time_ms > last_frame)
        frames_moved++;
    last_frame = time_ms;
    gradient(effect, frame, time_ms);
}

void sounding(CoreEffect *effect, void *area, double time_ms)
{
    if (buffers++ == 0)
        first_buffer = time_ms;
    tone(effect, area, time_ms);
}

int print_close(CoreEffect *effect)
{
    printf("%s effect closed\n", effect == demo_get()->audio_effect ? "audio" : "video");
    fflush(stdout);
    return 1;
}

void on_sigterm(int)
{
    run_request_stop();
}

void print_key(EventListener *, Event *event)
{
    if (event->count < 4)
        return;
    printf("key %s %s %d\n", atom_name(bytecode_word_atom(event->elements[1].value)),
           atom_name(bytecode_word_atom(event->elements[2].value)), bytecode_word_integer(event->elements[3].value));
    fflush(stdout);
}

}  // namespace

int main(int argc, char **argv)
{
    Demo *demo = demo_get();
    RunDesc desc;
    demo->name = "qx-live-demo";
    demo->width = 320;
    demo->height = 240;
    demo->frame_period = 20.0;
    demo->audio_rate = 44100;
    demo->length = -1.0;
    for (int i = 1; i < argc; i++) {
        if (!strcmp(argv[i], "--no-sound"))
            demo->no_sound = 1;
        else if (!strcmp(argv[i], "--device") && i + 1 < argc)
            demo->audio_device = argv[++i];
        else if (!strcmp(argv[i], "--length") && i + 1 < argc)
            demo->length = atof(argv[++i]);
        else if (!strcmp(argv[i], "--ready") && i + 1 < argc)
            ready_path = argv[++i];
        else if (!strcmp(argv[i], "--video") && i + 1 < argc)
            desc.video_driver = argv[++i];
    }

    PixelVideoEffect *video = GradientEffect_new(nullptr);
    gradient = video->compute;
    video->compute = drawing;
    AudioEffect *audio = SineEffect_new(nullptr);
    tone = audio->compute;
    audio->compute = sounding;
    video->close = print_close;
    audio->close = print_close;
    demo->set_video_effect(demo, video);
    demo->set_audio_effect(demo, audio);
    signal(SIGTERM, on_sigterm);

    EventListener *keys = EventListener_new(nullptr);
    keys->dispatch = print_key;
    EventFilter *filter = EventFilter_new(nullptr);
    filter->set_signature(filter, "key ? ? *");
    filter->target = keys;
    demo->listeners.add_child(&demo->listeners, filter);

    const double started = timer_now_ms();
    const int result = demo_main_loop(demo, &desc);
    printf("result %d\n", result);
    printf("frames %d first %f last %f\n", frames, first_frame, last_frame);
    printf("moved %d\n", frames_moved);
    printf("buffers %d first %f\n", buffers.load(), first_buffer.load());
    printf("wall %f\n", timer_now_ms() - started);
    return result;
}
