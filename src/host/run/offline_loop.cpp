// The disk run. The outer stream (the one with the longer period) drives demo->time; the
// inner one catches up with every time strictly before it, so both are computed in time
// order. Progress lines stay in place on an ANSI terminal through cursor up/down codes. A
// stop request ends the run early, with its drivers finished as at a normal end. An mp4
// movie is made last, from the closed drivers' outputs.
#include "host/run/offline_loop.h"
#include "host/run/shutdown.h"

#include "audio/audio_effect.h"
#include "audio/pan.h"
#include "host/effect.h"
#include "host/render_result.h"
#include "host/stop_request.h"
#include "video/disk/disk_driver.h"
#include "video/kgo.h"

#include <cmath>
#include <cstdio>
#include <cstdlib>

LOG_DEFINE_CATEGORY(MOBR_DEMOS_SYSTEM_OFFLINE);
LOG_DEFAULT_CATEGORY(MOBR_DEMOS_SYSTEM_OFFLINE);

static const char CURSOR_UP[] = "\x1b[1A";
static const char CURSOR_DOWN[] = "\x1b[1B";

static uint32_t *offline_frame;
static float *offline_audio_buffer;
// The run's desc->result, or the loop's own record when the caller asked for none.
static RenderResult *offline_result;

// The disk run's auxiliary input: an empty listener nothing feeds, made once.
static EventListener *offline_aux_listener()
{
    static EventListener *const listener = EventListener_new(nullptr);
    return listener;
}

// The loops' condition. A stop request drops the demo's flag, so the run ends down the same
// path as when its counts are reached.
static bool offline_keeps_running(Demo *demo)
{
    // A frame or a sound buffer that could not be stored ends the run here, through the same
    // shutdown as every other ending: the drivers have said why, once.
    if (demo->running && run_write_failed()) {
        LOG_INFO("a write failed: the run ends early.");
        demo->running = 0;
        offline_result->write_failed = true;
    }
    if (run_stop_requested()) {
        if (demo->running && run_stop_interrupted()) {
            LOG_INFO("stop requested: the run ends early.");
            offline_result->stopped = true;
        }
        run_stop_obeyed();
        demo->running = 0;
    }
    return demo->running != 0;
}

static void compute_video(Demo *demo, double time_ms)
{
    demo_before_frame(demo, time_ms);
    if (demo->video_effect)
        demo->video_effect->compute(demo->video_effect, offline_frame, time_ms);
    kgo_show(offline_frame, 0);
    offline_result->video_frames_shown++;
}

static void compute_audio(Demo *demo, double time_ms)
{
    AudioArea area = {offline_audio_buffer, 0, demo->audio_frames};
    if (demo->audio_effect)
        demo->audio_effect->compute(demo->audio_effect, &area, time_ms);
    pan_write(offline_audio_buffer);
    offline_result->audio_buffers_written++;
}

static void audio_leads(Demo *demo, double ap, double vp, int na, int nv)
{
    int ai = 0, vi = 0;
    double vt = 0.0;
    if (!offline_keeps_running(demo)) {
        puts(CURSOR_DOWN);
        return;
    }
    for (;;) {
        compute_audio(demo, demo->time);
        printf("\taudio frame: %d/%d [%f]\n", ai, na, demo->time);
        ai++;
        while (demo->time > vt && vi <= nv) {
            compute_video(demo, vt);
            printf("\tvideo frame: %d/%d [%f]\n", vi, nv, vt);
            vi++;
            printf("%s", CURSOR_UP);
            vt += vp;
        }
        demo->time += ap;
        if (vi >= nv && ai >= na)
            demo->running = 0;
        if (!offline_keeps_running(demo)) {
            puts(CURSOR_DOWN);
            return;
        }
        printf("%s", CURSOR_UP);
    }
}

static void video_leads(Demo *demo, double ap, double vp, int na, int nv)
{
    int ai = 0, vi = 0;
    double at = 0.0;
    while (offline_keeps_running(demo)) {
        compute_video(demo, demo->time);
        printf("\tvideo frame: %d/%d [%f]\n", vi, nv, demo->time);
        vi++;
        while (demo->time > at && ai <= na) {
            compute_audio(demo, at);
            printf("\taudio frame: %d/%d [%f]\n", ai, na, at);
            ai++;
            printf("%s", CURSOR_UP);
            at += ap;
        }
        demo->time += vp;
        if (vi >= nv && ai >= na)
            demo->running = 0;
        if (offline_keeps_running(demo))
            printf("%s", CURSOR_UP);
    }
}

// Without sound the frames are still bracketed by begin/end, so the disk driver stores them.
static void video_only(Demo *demo)
{
    const int n = int(ceil(demo->length / demo->frame_period));
    demo->time = 0.0;
    pan_start();
    kgo_begin();
    int index = 0;
    while (offline_keeps_running(demo)) {
        compute_video(demo, demo->time);
        demo->time += demo->frame_period;
        printf("\tvideo frame: %d/%d [%f]\n", index, n, demo->time);
        index++;
        if (index >= n)
            demo->running = 0;
        if (offline_keeps_running(demo))
            printf("%s", CURSOR_UP);
    }
    kgo_end();
    pan_stop();
}

// Every way out of the disk run comes here: its counts reached, a stop request, or a failure
// half-way through the start.
static void offline_shut_down(Demo *demo, RunOpened *opened)
{
    opened->frame = offline_frame;
    offline_frame = nullptr;
    run_shut_down(demo, opened);
    // An mp4 movie needs both outputs, so it is made only now that both drivers have closed,
    // with the sound this run wrote when the WAV driver vouches for its file.
    disk_kgo_finish_movie(offline_result);
    free(offline_audio_buffer);
    offline_audio_buffer = nullptr;
}

int main_offline_loop(Demo *demo, const RunDesc *desc)
{
    const RunDesc defaults;
    if (!desc)
        desc = &defaults;
    static RenderResult unreported;
    offline_result = desc->result ? desc->result : &unreported;
    *offline_result = RenderResult();
    run_forget_failed_write();
    if (!(demo->length > 1.0))
        demo->length = 300000.0;

    RunOpened opened;
    const bool sound = !demo->no_sound;
    if (sound) {
        PanSetup sound_setup;
        sound_setup.folder = desc->render_folder;
        sound_setup.buffer_frames = desc->audio_buffer_frames;
        sound_setup.result = offline_result;
        if (!pan_open("disk", demo->audio_device, demo->audio_rate, &sound_setup)) {
            LOG_ERROR("audio: cannot open.");
            offline_shut_down(demo, &opened);
            return 1;
        }
        opened.audio_driver = true;
        if (!pan_configure_demo(demo)) {
            LOG_ERROR("audio: couldn't configure demo.");
            offline_shut_down(demo, &opened);
            return 1;
        }
        opened.audio_effect = true;
        demo->audio_rate = pan_rate();
        demo->audio_frames = pan_frames_per_buffer();
        offline_audio_buffer = static_cast<float *>(calloc(size_t(demo->audio_frames) * 2, sizeof(float)));
        if (!offline_audio_buffer) {
            LOG_ERROR("audio: couldn't configure demo.");
            offline_shut_down(demo, &opened);
            return 1;
        }
    }

    // A half-made video driver is not driven: the run stops here.
    const bool own_size = demo->output_width > 0 && demo->output_height > 0;
    KgoSetup video_setup;
    video_setup.folder = desc->render_folder;
    video_setup.format = desc->image_format;
    video_setup.result = offline_result;
    if (!kgo_open("disk", demo->name, own_size ? demo->output_width : demo->width,
                  own_size ? demo->output_height : demo->height, &video_setup)) {
        LOG_ERROR("video: cannot open.");
        offline_shut_down(demo, &opened);
        return 1;
    }
    opened.video_driver = true;
    demo->attach_aux_input(demo, offline_aux_listener());
    offline_frame = static_cast<uint32_t *>(kgo_new_frame());
    const bool configured = kgo_configure_demo(demo);
    opened.video_effect = configured;
    if (!configured || !offline_frame) {
        LOG_ERROR("video: couldn't configure demo.");
        offline_shut_down(demo, &opened);
        return 1;
    }
    puts("diskwriting:");

    if (!sound) {
        video_only(demo);
        offline_shut_down(demo, &opened);
        offline_result->write_failed = offline_result->write_failed || run_write_failed();
        offline_result->completed = !offline_result->stopped && !offline_result->write_failed;
        return 1;
    }

    const double ap = demo->audio_frames * 1000.0 / demo->audio_rate;
    const double vp = demo->frame_period;
    const int nv = int(ceil(demo->length / vp));
    const int na = int(ceil(demo->length * (1.0 / ap)));
    demo->time = 0.0;
    pan_start();
    kgo_begin();
    if (ap >= vp)
        audio_leads(demo, ap, vp, na, nv);
    else
        video_leads(demo, ap, vp, na, nv);
    kgo_end();
    offline_shut_down(demo, &opened);
    puts("diskwriting done.");
    offline_result->write_failed = offline_result->write_failed || run_write_failed();
    offline_result->completed = !offline_result->stopped && !offline_result->write_failed;
    return 1;
}
