// Entry point of qx5151: sets up logging and the demo record, installs the game and runs it.
#include "core/log.h"
#include "core/random.h"
#include "game/game.h"
#include "host/demo.h"
#include "host/run/main_loop.h"
#include "platform/heap.h"

int main()
{
    random_reinit();
    platform_keep_freed_memory();
    log_setControlString("MOBR_INTROS_SYSTEM.thresh=2");

    Demo *demo = demo_get();
    demo->name = "intro";
    demo->width = 800;
    demo->height = 600;
    demo->video_setting = 3;
    demo->frame_period = 20.0;
    demo->audio_rate = 44100;
    demo->audio_device = "default";
    demo->audio_setting = 2;

    // The game lives in these three; the drivers open and configure the effects later.
    demo->set_audio_effect(demo, GameAudioEffect_new(nullptr));
    demo->set_video_effect(demo, GameVideoEffect_new(nullptr));
    if (EventFilter *keys = game_key_filter_new())
        demo->listeners.add_child(&demo->listeners, keys);

    demo->running = 1;
    demo->no_sound = 0;
    demo->reserved_flag_a = 0;
    demo->reserved_flag_b = 0;
    demo->length = -1.0;

    return demo_main_loop(demo);
}
