// The demo record: the one configuration and state record of a run, the root of its
// listener tree and of its message routing.
#pragma once

#include "input/event_listener.h"
#include "messaging/router.h"

struct CoreEffect;
struct AudioEffect;
struct Demo;

// A hook both loops call before every video frame, with the frame's time.
typedef void (*DemoFrameHook)(Demo *demo, double time_ms);
enum { DEMO_FRAME_HOOKS = 4 };

struct Demo : ObjectHeader {
    const char *name;     // window caption, base of output file names
    double time;          // ms
    double length;        // ms; negative means unlimited
    int running;
    void (*set_time)(Demo *demo, double time_ms);
    int width;            // the picture's size, and its shape wherever it is shown
    int height;
    int video_setting;    // written, read by nobody
    double frame_period;  // ms
    void (*show_frame)(Demo *demo, void *frame);
    const char *audio_device;
    int audio_rate;
    int audio_frames;
    int audio_setting;    // written, read by nobody
    int no_sound;
    int reserved_flag_a;
    int reserved_flag_b;
    int disk_mode;
    void (*set_video_effect)(Demo *demo, CoreEffect *effect);
    void (*set_audio_effect)(Demo *demo, AudioEffect *effect);
    CoreEffect *video_effect;
    AudioEffect *audio_effect;

    // The size of the frames a disk run writes; 0 (the default): width x height. Frames of
    // another shape show the picture centred, with black bars.
    int output_width;
    int output_height;

    // Input: each source attaches its listener, which then forwards everything through
    // catch_all into listeners.
    void (*attach_video_input)(Demo *demo, EventListener *listener);
    void (*attach_aux_input)(Demo *demo, EventListener *listener);
    EventListener *video_input;
    EventListener *aux_input;
    EventListener listeners;
    EventFilter catch_all;

    // Messaging: the root router of the run, holding the message classes.
    Router router;
    void (*send)(Demo *demo, const char *text);
    void (*deliver)(Demo *demo, BytecodeStream *message, MessageStamp *stamp);

    // Before each video frame: sources of input that answer what the last frame showed (the
    // autoplayer, a replay's player) act here, in the order they were added; null slots are free.
    DemoFrameHook before_frame[DEMO_FRAME_HOOKS];
};

// The process-wide record, made with its defaults on the first call.
Demo *demo_get();

Demo *Demo_new(Demo *memory);

void demo_set_time(Demo *demo, double time_ms);
void demo_show_frame(Demo *demo, void *frame);
void demo_send(Demo *demo, const char *text);
void demo_deliver(Demo *demo, BytecodeStream *message, MessageStamp *stamp);

// Adds the hook to before_frame; adding it twice changes nothing. False (and an error logged)
// when every slot is taken.
bool demo_add_before_frame(Demo *demo, DemoFrameHook hook);
void demo_remove_before_frame(Demo *demo, DemoFrameHook hook);
// What the loops call before they compute the video effect for time_ms.
void demo_before_frame(Demo *demo, double time_ms);

// How show_frame reaches the current video driver; installed by the video library, which
// sits above this one. Without it show_frame does nothing.
extern void (*demo_frame_presenter)(void *frame, int flag);
