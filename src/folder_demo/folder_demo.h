// A folder demo on the demo record: a chain of the manifest's shader passes, its song and its
// timeline (messages and sync tracks), every file reloaded when saved during a live run.
#pragma once

#include "folder_demo/manifest.h"
#include "folder_demo/overlay.h"
#include "host/demo.h"

#include <functional>
#include <memory>
#include <string>
#include <vector>

class FileWatch;
class MusicAnalysis;
class RemoteControl;
class ShaderSources;
struct Timeline;
struct FolderChain;
struct SoundtrackAudioEffect;

class FolderDemo {
public:
    FolderDemo();
    ~FolderDemo();
    FolderDemo(const FolderDemo &) = delete;
    FolderDemo &operator=(const FolderDemo &) = delete;

    // Makes the effects of manifest and hands them to demo (its video and audio effects),
    // then loads the timeline: its addresses may name the passes (/effect/NAME) and the
    // song (/effect/song). watch: reload the files when saved (a live run). False after the
    // faults were reported.
    bool install(Demo *demo, const DemoManifest &manifest, bool watch);

    // The demo's length: the manifest's, else the song's; negative when neither says.
    double length_ms() const;

    // The demo's timeline: the manifest's file, or one without a file (tracks set from
    // outside only) whose path is the folder's demo.timeline, where a recording goes.
    Timeline *timeline() const { return timeline_; }

    // After a seek back: every pass, the chain and the song switched on and the song at its
    // full gain again, then the timeline's messages queued anew, the past ones due at once,
    // so that the demo stands as it stood when it first reached the new time. The buffers
    // start black again, as after any seek (clear_buffers).
    void rewind();
    void clear_buffers();

    // Lines shown over the picture (the transport's, T) above the shaders' errors, asked for
    // at each frame's time; empty: none.
    void set_info_lines(std::function<std::vector<std::string>(double time_ms)> lines) { info_lines_ = lines; }
    // Draws the text over the picture of a live run: the transport's lines, the errors of the
    // shaders that failed to reload.
    void draw_overlay(double time_ms);

    // Once a frame of a live run, before the passes draw: the files saved since (poll_files),
    // then what came from outside (set_remote).
    void poll_live(double time_ms);
    // Messages and values from outside, applied before each frame of a live run (null: none).
    void set_remote(RemoteControl *remote) { remote_ = remote; }
    // After a seek: the values set from outside give way to the tracks' keys again.
    void forget_live();
    // Before the passes draw a frame: the music's spectrum and waveform at its time for the
    // sources "music", "texFFT", "texFFTSmoothed" and "texFFTIntegrated".
    void update_music(double time_ms);

private:
    // Once a frame of a live run, before the passes draw: a saved song is read again and plays
    // on at the same time; a saved demo.toml whose passes changed replaces them (a manifest
    // with errors changes nothing), and the timeline's messages are queued anew for the
    // passes now there. (Shaders and the timeline watch their own files.)
    void poll_files();
    bool make_passes(const DemoManifest &manifest, ShaderSources *sources, std::vector<CoreEffect *> *passes);
    // The buffers and images of manifest; null after reporting an image that can't be read.
    std::unique_ptr<ShaderSources> make_sources(const DemoManifest &manifest);
    void name_addresses(const DemoManifest &manifest);

    DemoManifest manifest_;
    void poll_manifest();

    std::unique_ptr<ShaderSources> sources_;
    std::unique_ptr<MusicAnalysis> music_;
    std::unique_ptr<FileWatch> manifest_watch_;
    std::unique_ptr<FileWatch> song_watch_;
    Demo *demo_ = nullptr;
    bool live_ = false;
    std::function<std::vector<std::string>(double time_ms)> info_lines_;
    TextOverlay overlay_;
    std::vector<std::string> addresses_;  // of the passes, the chain and the song
    FolderChain *chain_ = nullptr;
    SoundtrackAudioEffect *song_ = nullptr;
    Timeline *timeline_ = nullptr;
    RemoteControl *remote_ = nullptr;
    double length_ms_ = -1;
};

// The timeline file of a demo: the manifest's, else the folder's demo.timeline (to be made).
std::string timeline_path(const DemoManifest &manifest);

// The length of a sound file in ms, exact to the sample; negative (with an error reported)
// when it can't be read.
double folder_demo_song_length_ms(const char *path);
