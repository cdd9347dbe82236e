// The qx5151 program: options, logging, the demo record with the game installed, and the run
// it asks for, with the end-of-render report.
#include "app/program.h"

#include "app/command_line.h"
#include "audio/disk/wav_driver.h"
#include "core/log.h"
#include "core/random.h"
#include "game/autoplay.h"
#include "game/game.h"
#include "host/demo.h"
#include "host/run/main_loop.h"
#include "host/run/offline_loop.h"
#include "platform/files.h"
#include "platform/heap.h"
#include "video/disk/disk_driver.h"
#include "video/screenshot.h"

#include <cstdio>
#include <cstdlib>
#include <string>

namespace {

// A render that plays itself ends this long after its game-over screen appears.
constexpr double AUTOPLAY_END_AFTER_GAME_OVER_MS = 2000;
// ...or, should the game never end, after this long.
constexpr double AUTOPLAY_LONGEST_RENDER_MS = 10 * 60 * 1000;
constexpr double RENDER_DEFAULT_MS = 60 * 1000;

// The logger keeps the control string it is given for the process's life.
std::string log_control;

void set_up_logging(const CommandLine &options)
{
    log_control = "MOBR_INTROS_SYSTEM.thresh=2";
    if (const char *extra = getenv("QX5151_LOG"); extra && *extra) {
        if (log_control_is_valid(extra))
            log_control += std::string(" ") + extra;
        else
            fprintf(stderr, "qx5151: QX5151_LOG ignored: entries look like MOBR_DEMOS.thresh=3, not '%s'\n", extra);
    }
    if (!options.log_control.empty())
        log_control += " " + options.log_control;
    log_setControlString(log_control.c_str());
}

DiskFormat disk_format(const std::string &name)
{
    if (name == "tga")
        return DISK_FORMAT_TGA;
    if (name == "mp4")
        return DISK_FORMAT_MP4;
    return DISK_FORMAT_PNG;
}

void report_render(const CommandLine &options, bool completed)
{
    printf("%s: %s\n", completed ? "rendered" : "render failed", options.render_folder.c_str());
    if (disk_kgo_output_format() == DISK_FORMAT_MP4) {
        if (*disk_kgo_movie_file())
            printf("  movie: %s\n", disk_kgo_movie_file());
    } else if (disk_kgo_frames_written() > 0) {
        printf("  %d frames: %s .. %s\n", disk_kgo_frames_written(), disk_kgo_first_file(), disk_kgo_last_file());
    } else {
        printf("  no frames written\n");
    }
    if (!options.no_sound)
        printf("  sound: %s\n", disk_pan_file_name());
    const GameResult result = game_last_result();
    if (result.ended)
        printf("  game over: score %.2f, time %.2f s\n", result.score, result.play_time_ms * 0.001);
}

}  // namespace

int program_main(int argc, char *argv[])
{
    random_reinit();
    platform_keep_freed_memory();

    CommandLine options;
    std::string error;
    switch (command_line_parse(argc, argv, &options, &error)) {
    case COMMAND_LINE_HELP:
        command_line_usage(stdout);
        return 0;
    case COMMAND_LINE_VERSION:
        printf("qx5151 %s\n", QX_VERSION);
        return 0;
    case COMMAND_LINE_BAD:
        fprintf(stderr, "qx5151: %s\n\n", error.c_str());
        command_line_usage(stderr);
        return 2;
    case COMMAND_LINE_RUN:
        break;
    }
    set_up_logging(options);
    if (options.seed_set)
        random_seed(options.seed);

    Demo *demo = demo_get();
    demo->name = "intro";
    demo->width = 800;
    demo->height = 600;
    demo->video_setting = 3;
    demo->frame_period = 20.0;
    demo->audio_rate = 44100;
    demo->audio_device = options.audio_device.empty() ? "default" : options.audio_device.c_str();
    demo->audio_setting = 2;

    // The game lives in these three; the drivers open and configure the effects later.
    demo->set_audio_effect(demo, GameAudioEffect_new(nullptr));
    demo->set_video_effect(demo, GameVideoEffect_new(nullptr));
    if (EventFilter *keys = game_key_filter_new())
        demo->listeners.add_child(&demo->listeners, keys);
    if (EventFilter *screenshots = screenshot_filter_new())
        demo->listeners.add_child(&demo->listeners, screenshots);
    if (options.autoplay)
        autoplay_install(demo);

    demo->running = 1;
    demo->no_sound = options.no_sound ? 1 : 0;
    demo->reserved_flag_a = 0;
    demo->reserved_flag_b = 0;
    demo->length = options.length_s > 0 ? options.length_s * 1000 : -1.0;

    if (options.render_folder.empty()) {
        if (options.fullscreen)
            live_set_video_driver("sdlgl-fullscreen");
        const int result = demo_main_loop(demo);
        if (result != 0 && live_run_audio_failed())
            fprintf(stderr, "qx5151: no sound device could be opened; --no-sound plays without sound.\n");
        return result == 0 ? 0 : 1;
    }

    std::string reason;
    if (!platform_make_directories(options.render_folder.c_str(), &reason)) {
        fprintf(stderr, "qx5151: cannot create the render folder: %s\n", reason.c_str());
        return 1;
    }
    demo->disk_mode = 1;
    disk_pan_set_folder(options.render_folder.c_str());
    disk_kgo_set_output(options.render_folder.c_str(), disk_format(options.format));
    if (options.length_s <= 0) {
        if (options.autoplay) {
            demo->length = AUTOPLAY_LONGEST_RENDER_MS;
            game_end_run_after_game_over(AUTOPLAY_END_AFTER_GAME_OVER_MS);
        } else {
            demo->length = RENDER_DEFAULT_MS;
        }
    }
    demo_main_loop(demo);  // a disk run's own result is always 1
    const bool completed = offline_run_completed();
    report_render(options, completed);
    return completed ? 0 : 1;
}
