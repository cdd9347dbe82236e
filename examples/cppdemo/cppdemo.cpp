// cppdemo: the shader example (examples/cppdemo, a folder demo that qx5151 --demo plays)
// written as a C++ program on the framework's kit, for those who want a demo of their own
// code: music from a sound file, the example's two GLSL shaders in a chain (the second
// post-processes the first), and a timeline of messages and sync tracks. Live, the shaders
// and the timeline reload when saved; rendered, every frame and sample lands where it belongs.
//
//   cppdemo [--render DIR] [--format png|tga|mp4] [--length SECONDS] [--no-sound]
//              [--data DIR] [--music FILE]
//
// Escape ends a live run.
#include "effects.h"
#include "host/render_result.h"
#include "host/run/main_loop.h"
#include "host/timeline.h"
#include "platform/files.h"
#include "video/disk/disk_driver.h"

#include <getopt.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

namespace {

// The video effect: the chain, specialised so that each frame first lets the timeline see
// whether its file was saved. The chain's own compute is kept in a spare slot behind it.
struct DemoChain : ChainedOpenGLVideoEffect {
    EffectCompute chain_compute;
    Timeline *timeline;
};

void demo_chain_compute(CoreEffect *base, void *frame, double time_ms)
{
    DemoChain *chain = static_cast<DemoChain *>(base);
    chain->timeline->poll(chain->timeline, time_ms);
    // The chain applies the messages due for itself and its links, then draws the links.
    chain->chain_compute(chain, frame, time_ms);
}

// While the chain is muted ("set-mode integer:1" to /effect/0) this runs instead: nothing is
// drawn, but a saved timeline is still read and the chain's messages still arrive, among them
// the one that switches it on again.
void demo_chain_muted(CoreEffect *base, void *frame, double time_ms)
{
    DemoChain *chain = static_cast<DemoChain *>(base);
    chain->timeline->poll(chain->timeline, time_ms);
    effect_compute_muted(chain, frame, time_ms);
}

int usage(const char *problem)
{
    if (problem)
        fprintf(stderr, "cppdemo: %s\n", problem);
    fprintf(stderr, "usage: cppdemo [--render DIR] [--format png|tga|mp4] [--length SECONDS] [--no-sound] "
                    "[--data DIR] [--music FILE]\n");
    return 2;
}

}  // namespace

int main(int argc, char **argv)
{
    std::string render_folder, data = QX_CPPDEMO_SHADERS, timeline = QX_CPPDEMO_TIMELINE, music = QX_CPPDEMO_MUSIC;
    DiskFormat format = DISK_FORMAT_PNG;
    double length_s = -1;
    int no_sound = 0;
    static const option options[] = {{"render", required_argument, nullptr, 'r'},
                                     {"format", required_argument, nullptr, 'f'},
                                     {"length", required_argument, nullptr, 'l'},
                                     {"no-sound", no_argument, nullptr, 'n'},
                                     {"data", required_argument, nullptr, 'd'},
                                     {"music", required_argument, nullptr, 'm'},
                                     {nullptr, 0, nullptr, 0}};
    for (int c; (c = getopt_long(argc, argv, "r:f:l:nd:m:", options, nullptr)) != -1;) {
        char *end = nullptr;
        switch (c) {
        case 'r':
            render_folder = optarg;
            break;
        case 'f':
            if (!strcmp(optarg, "png"))
                format = DISK_FORMAT_PNG;
            else if (!strcmp(optarg, "tga"))
                format = DISK_FORMAT_TGA;
            else if (!strcmp(optarg, "mp4"))
                format = DISK_FORMAT_MP4;
            else
                return usage("--format is png, tga or mp4");
            break;
        case 'l':
            length_s = strtod(optarg, &end);
            if (end == optarg || *end || !std::isfinite(length_s) || length_s <= 0 || length_s > 86400)
                return usage("--length wants a number of seconds above 0");
            break;
        case 'n':
            no_sound = 1;
            break;
        case 'd':
            data = optarg;
            timeline = data + "/cppdemo.timeline";
            break;
        case 'm':
            music = optarg;
            break;
        default:
            return usage(nullptr);
        }
    }
    if (optind < argc)
        return usage("unexpected argument");
    const bool disk = !render_folder.empty();

    Demo *demo = demo_get();
    demo->name = "cppdemo";
    demo->width = 640;
    demo->height = 360;
    demo->frame_period = 20.0;
    demo->audio_rate = 44100;
    demo->no_sound = no_sound;
    demo->disk_mode = disk;
    // A live run lasts until Escape unless given a length; a render lasts one turn of the loop.
    demo->length = length_s > 0 ? length_s * 1000.0 : disk ? 8000.0 : -1.0;

    // The order of construction numbers the effects for the timeline: 0 .. 3.
    DemoChain *chain = object_new<DemoChain>(nullptr);
    ChainedOpenGLVideoEffect_new(chain);
    chain->chain_compute = chain->compute;
    chain->compute = demo_chain_compute;
    chain->muted_compute = demo_chain_muted;
    ShaderVideoEffect *tunnel = ShaderVideoEffect_new(nullptr, (data + "/tunnel.frag").c_str());
    ShaderVideoEffect *glow = ShaderVideoEffect_new(nullptr, (data + "/glow.frag").c_str());
    SoundtrackAudioEffect *soundtrack = SoundtrackAudioEffect_new(nullptr, music.c_str(), 0);
    chain->add(chain, tunnel, 1);
    chain->add(chain, glow, 1);
    demo->set_video_effect(demo, chain);
    demo->set_audio_effect(demo, soundtrack);

    // Loaded once the effects exist: the timeline checks that its addresses answer.
    chain->timeline = Timeline_new(nullptr, demo, timeline.c_str(), !disk);
    // The timeline's sync tracks reach the shaders as uniforms of their names.
    tunnel->tracks = chain->timeline->tracks;
    glow->tracks = chain->timeline->tracks;
    if (!chain->timeline->load(chain->timeline, -1.0)) {
        fprintf(stderr, "cppdemo: the timeline has errors (above)\n");
        return 1;
    }

    RunDesc desc;
    if (!disk)
        return demo_main_loop(demo, &desc) == 0 ? 0 : 1;

    std::string failed_part;
    int error = 0;
    if (!platform_make_directories(render_folder.c_str(), &failed_part, &error)) {
        fprintf(stderr, "cppdemo: cannot create '%s': %s\n", failed_part.c_str(), strerror(error));
        return 1;
    }
    RenderResult render;
    desc.render_folder = render_folder.c_str();
    desc.image_format = format;
    desc.result = &render;
    demo_main_loop(demo, &desc);  // a disk run's own result is always 1
    if (!render.completed) {
        fprintf(stderr, "cppdemo: the render did not complete\n");
        return 1;
    }
    printf("rendered %d frames into %s\n", render.frames_written, render_folder.c_str());
    return 0;
}
