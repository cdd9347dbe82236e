// The one shutdown of a run and the program's end-of-run hooks.
#include "host/run/shutdown.h"

#include "audio/audio_effect.h"
#include "audio/pan.h"
#include "host/effect.h"
#include "video/kgo.h"

#include <cstdlib>
#include <string>

LOG_DEFAULT_CATEGORY(MOBR_DEMOS_SYSTEM);

namespace {

// A fixed list: registering must not allocate, and a program has only a few files to flush.
constexpr int MAX_END_HOOKS = 8;
struct EndHook {
    RunEndHook hook;
    void *context;
};
EndHook end_hooks[MAX_END_HOOKS];
int end_hook_count;
// Set by a hook's registration, cleared when a shutdown has run the hooks: while it is set, a
// process that ends through exit() elsewhere (a library giving up, as an old Xlib does on
// losing its display) runs them on its way out.
bool hooks_owed;

void run_end_hooks()
{
    hooks_owed = false;
    for (int i = 0; i < end_hook_count; i++)
        end_hooks[i].hook(end_hooks[i].context);
}

void run_owed_end_hooks()
{
    if (hooks_owed)
        run_end_hooks();
}

}  // namespace

bool run_at_end(RunEndHook hook, void *context)
{
    if (!hook)
        return false;
    if (end_hook_count == MAX_END_HOOKS) {
        LOG_ERROR("too many end-of-run hooks (at most %d).", MAX_END_HOOKS);
        return false;
    }
    static const bool owed_at_exit = atexit(run_owed_end_hooks) == 0;
    (void)owed_at_exit;
    end_hooks[end_hook_count++] = {hook, context};
    hooks_owed = true;
    return true;
}

void run_forget_end_hooks()
{
    end_hook_count = 0;
    hooks_owed = false;
}

void run_shut_down(Demo *demo, RunOpened *opened)
{
    // What was closed, for the log line that tells a reader (and the end-to-end tests) that
    // this routine, not an exit somewhere else, ended the run.
    std::string closed;
    auto note = [&closed](const char *what) { closed += closed.empty() ? what : std::string(", ") + what; };
    // The audio thread computes the audio effect and reads the demo: it stops before either
    // is touched.
    if (opened->audio_driver) {
        pan_stop();
        pan_close();
        note("audio");
    }
    if (opened->video_effect) {
        if (CoreEffect *video = demo->video_effect) {
            video->close(video);
            note("video effect");
        }
    }
    if (opened->audio_effect) {
        if (AudioEffect *audio = demo->audio_effect) {
            audio->close(audio);
            note("audio effect");
        }
    }
    // An OpenGL effect closes while the driver's context still exists.
    if (opened->video_driver) {
        kgo_close();
        note("video");
    }
    free(opened->frame);
    *opened = RunOpened();
    LOG_INFO("run closed: %s.", closed.empty() ? "nothing was open" : closed.c_str());
    run_end_hooks();
}
