// Folder demos from the command line: the folder read, the demo record set up for it, and the
// live run (its files reloaded when saved) or the render (each file read once, every frame and
// sample where it belongs).
#include "app/demo_program.h"

#include "app/render_program.h"
#include "audio/audio_effect.h"
#include "folder_demo/folder_demo.h"
#include "folder_demo/remote_control.h"
#include "folder_demo/starter.h"
#include "folder_demo/transport.h"
#include "host/demo.h"
#include "host/run/main_loop.h"
#include "host/timeline.h"
#include "video/screenshot.h"

#include <cstdio>
#include <memory>
#include <string>

namespace {

// A render of a demo that says nothing of its length (no song, no length in demo.toml).
constexpr double DEMO_RENDER_DEFAULT_S = 60;
// The frame period a live run starts from; the audio clock sets each frame's time.
constexpr double LIVE_FRAME_PERIOD_MS = 1000.0 / 60.0;

// The keys recorded from outside written into the timeline file; when that fails they go to
// the standard error, so that a performance is never lost. False after a failure.
bool write_recording(Timeline *timeline)
{
    std::string error;
    const int keys = timeline_write_takes(timeline, &error);
    if (keys == 0) {
        printf("nothing was recorded: no value came from outside\n");
        return true;
    }
    if (keys > 0) {
        printf("recorded %d key%s into %s\n", keys, keys == 1 ? "" : "s", timeline->path);
        return true;
    }
    fprintf(stderr, "qx5151: %s: %s\nThe recorded keys, to be added by hand:\n%s", timeline->path, error.c_str(),
            timeline_text_with_takes("", *timeline->tracks).c_str());
    return false;
}

}  // namespace

int demo_program_new(const CommandLine &options)
{
    std::string error;
    if (!demo_starter_write(options.new_demo_folder, &error)) {
        fprintf(stderr, "qx5151: %s\n", error.c_str());
        return 1;
    }
    printf("wrote a demo into %s: qx5151 --demo %s plays it\n", options.new_demo_folder.c_str(),
           options.new_demo_folder.c_str());
    return 0;
}

int demo_program_run(const CommandLine &given)
{
    CommandLine options = given;
    DemoManifest manifest;
    if (!demo_manifest_read(options.demo_folder, &manifest))
        return 1;
    const bool render = !options.render_folder.empty();
    // A render of another size draws the demo at that size: shaders have no size of their own.
    if (render && options.width) {
        manifest.width = options.width;
        manifest.height = options.height;
        options.width = options.height = 0;
    }
    if (render && options.format == "mp4" && (manifest.width % 2 || manifest.height % 2)) {
        fprintf(stderr, "qx5151: --format mp4 needs a picture whose width and height are even, not %dx%d\n",
                manifest.width, manifest.height);
        return 2;
    }
    if (options.fps)
        manifest.fps = options.fps;
    OscEndpoint osc;
    std::string why;
    if (!options.osc.empty() && !osc_endpoint_parse(options.osc, &osc, &why)) {
        fprintf(stderr, "qx5151: --osc: %s\n", why.c_str());
        return 2;
    }
    if (options.record_tracks && options.osc.empty() && manifest.midi.empty()) {
        fprintf(stderr, "qx5151: --record-tracks records what OSC (--osc PORT) or MIDI controllers (demo.toml's "
                        "[midi]) set; neither is there\n");
        return 2;
    }
    const std::string name = manifest.name;
    if (render && !render_outputs_are_free(options, name.c_str()))
        return 2;
    if (render && !render_prepare_folder(options, name.c_str()))
        return 1;

    Demo *demo = demo_get();
    demo->name = name.c_str();
    demo->width = manifest.width;
    demo->height = manifest.height;
    demo->frame_period = render ? 1000.0 / manifest.fps : LIVE_FRAME_PERIOD_MS;
    demo->audio_rate = 44100;
    demo->audio_device = options.audio_device.empty() ? "default" : options.audio_device.c_str();
    demo->no_sound = options.no_sound ? 1 : 0;
    demo->disk_mode = render ? 1 : 0;
    if (EventFilter *screenshots = screenshot_filter_new())
        demo->listeners.add_child(&demo->listeners, screenshots);

    FolderDemo folder_demo;
    if (!folder_demo.install(demo, manifest, !render)) {
        if (render)
            render_forget_failed_run();
        return 1;
    }
    // Without a song the demo still has a sound stream, silent, for its clock.
    std::unique_ptr<AudioEffect, void (*)(AudioEffect *)> silence(nullptr, [](AudioEffect *e) { object_retire(e); });
    if (!demo->audio_effect) {
        silence.reset(AudioEffect_new(nullptr));
        demo->set_audio_effect(demo, silence.get());
    }
    double length_ms = options.length_s > 0 ? options.length_s * 1000.0 : folder_demo.length_ms();
    if (length_ms <= 0 && render)
        length_ms = DEMO_RENDER_DEFAULT_S * 1000.0;
    demo->length = length_ms > 0 ? length_ms : -1.0;
    demo->running = 1;

    int status;
    if (render) {
        options.length_s = demo->length / 1000.0;
        status = render_run(demo, options);
    } else {
        std::unique_ptr<RemoteControl> remote;
        if (!options.osc.empty() || !manifest.midi.empty()) {
            remote = std::make_unique<RemoteControl>(folder_demo.timeline(), manifest.midi, options.record_tracks);
            if (!options.osc.empty() && !remote->open_osc(osc, &why)) {
                fprintf(stderr, "qx5151: --osc: %s\n", why.c_str());
                return 1;
            }
            // The demo plays on without its controllers: they are a comfort, not its content.
            if (!remote->open_midi(&why))
                fprintf(stderr, "qx5151: no MIDI controllers: %s\n", why.c_str());
            folder_demo.set_remote(remote.get());
        }
        // Space, the arrows, Home, [, ], L and T: the transport.
        DemoTransport transport(demo, &folder_demo, manifest.fps);
        folder_demo.set_info_lines([&transport](double time_ms) { return transport.info_lines(time_ms); });
        RunDesc desc;
        desc.window_title = name.c_str();
        desc.vertical_sync = options.vertical_sync;
        desc.max_fps = options.max_fps;
        if (options.fullscreen)
            desc.video_driver = "sdlgl-fullscreen";
        status = demo_main_loop(demo, &desc) == 0 ? 0 : 1;
        folder_demo.set_info_lines(nullptr);
        folder_demo.set_remote(nullptr);
        if (remote && options.record_tracks && !write_recording(folder_demo.timeline()))
            status = 1;
    }
    if (demo->audio_effect == silence.get())
        demo->set_audio_effect(demo, nullptr);
    return status;
}
