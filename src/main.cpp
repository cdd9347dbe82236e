// Entry point of qx5151: sets up logging and the demo record for the run.
#include "core/log.h"
#include "core/random.h"
#include "host/demo.h"
#include "platform/heap.h"

#include <cstdio>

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

    demo->running = 1;
    demo->no_sound = 0;
    demo->reserved_flag_a = 0;
    demo->reserved_flag_b = 0;
    demo->length = -1.0;

    puts("qx5151: the demo framework is set up; the game itself is not in this build yet.");
    return 0;
}
