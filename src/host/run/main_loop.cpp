// The live run. Its pace is the video driver's buffer swap where that waits for the display,
// else a frame pacer's; the time of every frame is whatever the audio clock says when the
// frame starts, so pictures follow the sound.
#include "host/run/main_loop.h"

#include "audio/pan.h"
#include "core/timer.h"
#include "host/effect.h"
#include "host/run/frame_pacer.h"
#include "host/run/offline_loop.h"
#include "host/run/shutdown.h"
#include "host/run_pause.h"
#include "host/stop_request.h"
#include "video/kgo.h"

#include <algorithm>
#include <memory>

#ifdef __EMSCRIPTEN__
#include <emscripten.h>
#endif

LOG_DEFAULT_CATEGORY(MOBR_DEMOS_SYSTEM);

static RunOpened live_opened;
static bool live_audio_failed;

bool live_run_audio_failed()
{
    return live_audio_failed;
}

// Frames a second for the pacer, 0 for none: a cap asked for, else the display's refresh
// rate (60 Hz when unknown) when the driver's show does not wait for the display itself.
static double live_pace(KgoDriver *drv, int max_fps)
{
    if (max_fps >= 0)
        return max_fps;
    if (!drv || drv->waits_for_display(drv))
        return 0;
    const double refresh = drv->refresh_rate(drv);
    return refresh > 0 ? refresh : LIVE_UNKNOWN_REFRESH_HZ;
}

// Every way out of the live run comes here: the demo's length, a stop request (SIGINT,
// SIGTERM, or a window driver on Escape or a close request) and a failure half-way through
// the start.
static void live_shut_down(Demo *demo)
{
    LOG_INFO("done.");
    LOG_DEBUG("total time: %f\n", demo->time);
    run_shut_down(demo, &live_opened);
}

// The loop's condition. A stop request drops the demo's flag, so the run ends exactly as
// it does when the demo stops by itself.
static bool live_keeps_running(Demo *demo)
{
    if (run_stop_requested()) {
        if (demo->running && run_stop_interrupted())
            LOG_INFO("stop requested: the run ends.");
        run_stop_obeyed();
        demo->running = 0;
    }
    return demo->running != 0;
}

// The record's video effect is read anew for every frame (it may be an adapter since the
// configuration): a demo may switch effects while it runs.
static void draw_live_frame(Demo *demo, double time_ms)
{
    demo_before_frame(demo, time_ms);
    if (CoreEffect *video = demo->video_effect)
        video->compute(video, live_opened.frame, time_ms);
}

// The live run's state between its frames: a browser calls each frame from its own loop, so
// nothing of the run lives on the stack of the function that started it.
struct LiveRun {
    Demo *demo = nullptr;
    std::unique_ptr<FramePacer> pacer;
    double paused_at = 0;  // the audio clock when the pause began
    void (*ended)(int status) = nullptr;
    // The frames drawn (pauses aside) and the time spent drawing and showing them, said at
    // the run's end: what a frame costs on this machine, natively and in a browser alike.
    int frames_drawn = 0;
    double frame_work_ms = 0;
};
static LiveRun live_run;

// Opens the drivers and configures the demo, then draws and shows its first frame; false
// after a failure (the run is then shut down).
static bool live_begin(Demo *demo, const RunDesc *desc)
{
    live_audio_failed = false;
    live_opened = RunOpened();
    live_run = LiveRun();
    live_run.demo = demo;

    if (demo->no_sound) {
        LOG_INFO("audio: no sound mode.");
        pan_open("null", demo->audio_device, demo->audio_rate);
    } else if (!pan_open(LIVE_AUDIO_DRIVER, demo->audio_device, demo->audio_rate)) {
        LOG_ERROR("audio: cannot open.");
        live_audio_failed = true;
        live_shut_down(demo);
        return false;
    }
    live_opened.audio_driver = true;
    KgoSetup video_setup;
    video_setup.vertical_sync = desc->vertical_sync;
    video_setup.start_acts_as_action = desc->start_acts_as_action;
    video_setup.window_width = desc->window_width;
    video_setup.window_height = desc->window_height;
    video_setup.closing_window = desc->closing_window;
    video_setup.title = desc->window_title;
    video_setup.icon_file = desc->window_icon;
    if (!kgo_open(desc->video_driver, demo->name, demo->width, demo->height, &video_setup)) {
        LOG_ERROR("video: cannot open.");
        live_shut_down(demo);
        return false;
    }
    live_opened.video_driver = true;
    demo->attach_aux_input(demo, aux_listener());
    if (!pan_configure_demo(demo)) {
        LOG_ERROR("couldn't configure demo.");
        live_shut_down(demo);
        return false;
    }
    live_opened.audio_effect = true;
    if (!kgo_configure_demo(demo)) {
        LOG_ERROR("couldn't configure demo.");
        live_shut_down(demo);
        return false;
    }
    live_opened.video_effect = true;
    live_opened.frame = kgo_new_frame();

    draw_live_frame(demo, 0.0);
    kgo_show(live_opened.frame, 0);
    pan_start();

    live_run.pacer = std::make_unique<FramePacer>(live_pace(kgo_current(), desc->max_fps));
    if (live_run.pacer->period_ms() > 0)
        LOG_INFO("frames paced to %.1f a second.", 1000.0 / live_run.pacer->period_ms());
    run_clear_pause();
    return true;
}

// One pass of the loop: a frame drawn and shown, or the held picture of a pause shown again.
// False once the run is to end.
static bool live_frame(bool may_sleep)
{
    Demo *demo = live_run.demo;
    if (!live_keeps_running(demo))
        return false;
    // A seek moves the clock: the frames and the sound go on from the new time, and a paused
    // run holds the picture of the new time.
    if (const double seek = run_take_seek()) {
        const double to = std::max(0.0, demo->time + seek);
        run_shift_clock(demo->time - to);
        demo->set_time(demo, to);
    }
    if (run_pause_requested() != run_paused()) {
        if (run_pause_requested()) {
            live_run.paused_at = pan_time();
            run_begin_pause();
            LOG_INFO("paused.");
        } else {
            run_end_pause(pan_time() - live_run.paused_at);
            LOG_INFO("resumed.");
        }
    }
    if (run_paused()) {
        // The picture stays (the effects are drawn at the time that stands still) and the
        // window's events are pumped now and then; nothing else is done.
        draw_live_frame(demo, demo->time);
        kgo_show(live_opened.frame, 1);
        if (may_sleep && run_pause_requested() && !run_stop_requested())
            sleep_for_ms(LIVE_PAUSED_WAKE_MS);
        return true;
    }
    if (may_sleep)
        live_run.pacer->wait();
    const double t = pan_time() - run_paused_ms();
    if (t > demo->time)
        demo->frame_period = (demo->frame_period + (t - demo->time)) * 0.5;
    demo->set_time(demo, t);
    const double work_began = timer_now_ms();
    draw_live_frame(demo, demo->time);
    kgo_show(live_opened.frame, 1);
    live_run.frame_work_ms += timer_now_ms() - work_began;
    live_run.frames_drawn++;
    return true;
}

static void live_end()
{
    if (live_run.frames_drawn > 0)
        LOG_INFO("%d frames drawn and shown, in %.3f ms each on average.", live_run.frames_drawn,
                 live_run.frame_work_ms / live_run.frames_drawn);
    run_clear_pause();
    live_shut_down(live_run.demo);
    live_run.pacer.reset();
}

#ifdef __EMSCRIPTEN__
// The browser calls this once for every frame it shows: it paces the run, and a frame must
// never sleep, or the page stops answering.
static void browser_frame(void *)
{
    if (live_frame(false))
        return;
    emscripten_cancel_main_loop();
    live_end();
    if (live_run.ended)
        live_run.ended(0);
}
#endif

int win32_main_loop(Demo *demo, const RunDesc *desc)
{
    const RunDesc defaults;
    if (!desc)
        desc = &defaults;
    if (!live_begin(demo, desc)) {
        if (desc->ended)
            desc->ended(1);
        return 1;
    }
#ifdef __EMSCRIPTEN__
    live_run.ended = desc->ended;
    emscripten_set_main_loop_arg(browser_frame, nullptr, 0, 0);
    return 0;
#else
    while (live_frame(true)) {
    }
    live_end();
    if (desc->ended)
        desc->ended(0);
    return 0;
#endif
}

int demo_main_loop(Demo *demo, const RunDesc *desc)
{
    if (demo->disk_mode) {
#ifdef __EMSCRIPTEN__
        LOG_ERROR("a browser has no disk runs.");
        return 1;
#else
        return main_offline_loop(demo, desc);
#endif
    }
    return win32_main_loop(demo, desc);
}
