// The qx5151 program: options, logging, the demo record with the game installed, the run it
// asks for with SIGINT, SIGTERM, SIGHUP and SIGQUIT ending it cleanly, and the end-of-render
// report.
#include "app/program.h"

#include "app/command_line.h"
#include "app/demo_program.h"
#include "app/own_games.h"
#include "app/render_program.h"
#include "app/settings.h"
#include "core/log.h"
#include "core/random.h"
#include "game/autoplay.h"
#include "game/data_files.h"
#include "game/game.h"
#include "host/demo.h"
#include "host/run/main_loop.h"
#include "host/stop_request.h"
#include "platform/files.h"
#include "platform/heap.h"
#include "video/screenshot.h"
#include "video/sdlgl/x11_watch.h"

#include <sys/stat.h>
#ifdef __EMSCRIPTEN__
#include "app/web_page.h"

#include <emscripten.h>
#endif
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

LOG_DEFAULT_CATEGORY(MOBR_INTROS_SYSTEM);

namespace {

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

// The signal that asked the run to stop; 0 while none has.
volatile sig_atomic_t stop_signal = 0;

void set_disposition(int signal_number, void (*handler)(int))
{
    struct sigaction action = {};
    action.sa_handler = handler;
    sigemptyset(&action.sa_mask);
    // No handler runs inside another.
    for (int stop : RUN_STOP_SIGNALS)
        sigaddset(&action.sa_mask, stop);
    action.sa_flags = SA_RESTART;
    sigaction(signal_number, &action, nullptr);
}

// Only async-signal-safe calls here. The first signal asks the loop to stop; the defaults
// come back for the next one, so a run that hangs while stopping can still be ended.
void on_stop_signal(int signal_number)
{
    const int saved_errno = errno;
    stop_signal = signal_number;
    run_request_stop();
    for (int stop : RUN_STOP_SIGNALS)
        set_disposition(stop, SIG_DFL);
    errno = saved_errno;
}

// Installed before anything starts SDL, which then leaves them alone (it takes only signals
// still at their default). A signal the program was started with ignored stays ignored, as
// the caller (nohup, a background job of a script) asked.
void install_stop_handlers()
{
    for (int signal_number : RUN_STOP_SIGNALS) {
        struct sigaction current = {};
        if (sigaction(signal_number, nullptr, &current) == 0 && current.sa_handler == SIG_IGN)
            continue;
        set_disposition(signal_number, on_stop_signal);
    }
}


// A live run plays with the player's settings, under the options given: warnings for its bad
// lines, and the defaults written on the first run. A render reads none of them, so that the
// same command renders the same files for anyone.
void apply_player_settings(CommandLine *options, Settings *settings, std::string *path)
{
    *path = settings_path();
    if (path->empty()) {
        fprintf(stderr, "qx5151: no home folder and no XDG_CONFIG_HOME: the default settings hold\n");
        return;
    }
    std::vector<std::string> warnings;
    std::string error;
    if (!settings_load(*path, settings, &warnings, &error))
        fprintf(stderr, "qx5151: %s\n", error.c_str());
    for (const std::string &warning : warnings)
        fprintf(stderr, "qx5151: %s\n", warning.c_str());
    if (options->volume < 0)
        options->volume = settings->volume;
    options->fullscreen = options->fullscreen || settings->fullscreen;
    options->vertical_sync = options->vertical_sync && settings->vertical_sync;
    if (options->audio_device.empty())
        options->audio_device = settings->sound_device;
}

// The next run starts as this one ended: the volume the keys left, the window's size and full
// screen as the window was left. Only what the run changed is written, so that an option
// (--fullscreen, --volume) stays a choice of one run.
void remember_what_the_run_changed(const std::string &path, const CommandLine &options, const Settings &settings,
                                   const KgoWindowState &window)
{
    if (path.empty())
        return;
    std::vector<std::pair<std::string, std::string>> changed;
    if (game_volume() != options.volume)
        changed.push_back({"volume", std::to_string(game_volume())});
    if (window.width > 0 && window.height > 0) {
        if (window.width != settings.window_width || window.height != settings.window_height)
            changed.push_back({"window-size", settings_window_size_text(window.width, window.height)});
        if (window.fullscreen != options.fullscreen)
            changed.push_back({"fullscreen", window.fullscreen ? "yes" : "no"});
    }
    std::string error;
    if (!changed.empty() && !settings_store(path, changed, &error))
        fprintf(stderr, "qx5151: %s\n", error.c_str());
}

// What a live run needs until it ends: the browser drives the frames after program_main has
// returned, so none of it may live on program_main's stack.
struct LiveProgram {
    CommandLine options;
    Settings settings;
    std::string settings_file;
    std::string icon;
    KgoWindowState window;
    RunDesc desc;
    int status = 0;
};
LiveProgram live;

// After the live run: the window and volume the player left, the sound device's trouble, the
// recording. Sets the program's exit status.
void live_run_ended(int result)
{
    const CommandLine &options = live.options;
    const Settings &settings = live.settings;
    remember_what_the_run_changed(live.settings_file, options, settings, live.window);
    if (result != 0 && live_run_audio_failed()) {
        fprintf(stderr, "qx5151: no sound device could be opened; --no-sound plays without sound.\n");
        if (!settings.sound_device.empty() && options.audio_device == settings.sound_device)
            fprintf(stderr, "qx5151: the sound device '%s' is the one %s names (sound-device = default there "
                            "plays on the default one).\n",
                    settings.sound_device.c_str(), live.settings_file.c_str());
    }
    const bool own_games_whole = own_games_finish();
    // A run that lost its display ended through its shutdown, but did not end well.
    live.status = result == 0 && own_games_whole && !x11_display_lost() ? 0 : 1;
#ifdef __EMSCRIPTEN__
    // The page learns of the end (and the status) from the program's exit.
    emscripten_force_exit(live.status);
#endif
}

int run_live(Demo *demo)
{
    const CommandLine &options = live.options;
    RunDesc &desc = live.desc;
    desc.window_title = "QX.5151";
    live.icon = game_icon_file();
    desc.window_icon = live.icon.empty() ? nullptr : live.icon.c_str();
    desc.vertical_sync = options.vertical_sync;
    desc.max_fps = options.max_fps;
    desc.start_acts_as_action = game_waits_for_start;
    if (options.fullscreen)
        desc.video_driver = "sdlgl-fullscreen";
    desc.window_width = live.settings.window_width;
    desc.window_height = live.settings.window_height;
    desc.closing_window = &live.window;
    desc.ended = live_run_ended;
    const int started = demo_main_loop(demo, &desc);
#ifdef __EMSCRIPTEN__
    // The browser now calls every frame; the end comes to live_run_ended.
    return started;
#else
    (void)started;
    return live.status;
#endif
}

}  // namespace

int program_main(int argc, char *argv[])
{
    platform_keep_freed_memory();

    // The live run keeps these until its end (LiveProgram); a render ends within this call.
    CommandLine &options = live.options;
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
    case COMMAND_LINE_SCORES:
        return own_games_print_scores();
    case COMMAND_LINE_NEW_DEMO:
        return demo_program_new(options);
    case COMMAND_LINE_RUN:
        break;
    }
    if (!options.demo_folder.empty()) {
        install_stop_handlers();
        set_up_logging(options);
        return demo_program_run(options);
    }
    if (!options.render_folder.empty() && !render_outputs_are_free(options))
        return 2;
    struct stat info;
    if (!options.overwrite && !options.record_file.empty() && lstat(options.record_file.c_str(), &info) == 0) {
        fprintf(stderr, "qx5151: '%s' exists; --overwrite replaces it\n", options.record_file.c_str());
        return 2;
    }
    Settings &settings = live.settings;
    if (options.render_folder.empty())
        apply_player_settings(&options, &settings, &live.settings_file);
    game_set_volume(options.volume < 0 ? 100 : options.volume);
    // The start-up line belongs to runs: help, version and refused options print only their
    // own text.
    random_reinit();
    install_stop_handlers();
    set_up_logging(options);
    if (options.seed_set)
        random_seed(options.seed);
    if (!own_games_load(options))
        return 1;
    // Before anything is recorded: a render that cannot start leaves no file behind.
    if (!options.render_folder.empty() && !render_prepare_folder(options))
        return 1;

    Demo *demo = demo_get();
    demo->name = PROGRAM_DEMO_NAME;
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
#ifdef __EMSCRIPTEN__
    web_page_install();
#endif
    if (!own_games_install(demo, options)) {
        render_forget_failed_run();
        return 1;
    }

    demo->running = 1;
    demo->no_sound = options.no_sound ? 1 : 0;
    demo->reserved_flag_a = 0;
    demo->reserved_flag_b = 0;
    demo->length = options.length_s > 0 ? options.length_s * 1000 : -1.0;

    if (options.render_folder.empty())
        return run_live(demo);

    return render_run(demo, options);
}

const char *program_stop_signal_name()
{
    switch (stop_signal) {
    case SIGINT:
        return "SIGINT";
    case SIGTERM:
        return "SIGTERM";
    case SIGHUP:
        return "SIGHUP";
    case SIGQUIT:
        return "SIGQUIT";
    default:
        return "a stop request";
    }
}
