// Control of a live folder demo from outside: OSC messages set tracks (/track/NAME f) and send
// the timeline's messages (/effect/NAME set-mode i), checked as timeline lines are; MIDI
// controllers move the tracks the manifest maps them to. With recording, every value set
// becomes a key of its track (timeline_write_takes puts them into the file when the run ends).
#pragma once

#include "folder_demo/manifest.h"
#include "remote/midi_input.h"
#include "remote/osc_input.h"

#include <memory>
#include <string>
#include <vector>

struct Timeline;

class RemoteControl {
public:
    // Values go to timeline's tracks and messages through its checks. record: each value
    // set is kept as a key (step) at the frame's time.
    RemoteControl(Timeline *timeline, std::vector<DemoMidiControl> midi, bool record);

    bool open_osc(const OscEndpoint &endpoint, std::string *error);
    int osc_port() const { return osc_.port(); }
    // Opens the sequencer when the manifest maps controllers; false with *error when it
    // can't be opened (the demo plays on without MIDI).
    bool open_midi(std::string *error);

    // Once a frame, before the passes draw: what came in since is applied at the frame's time.
    void poll(double now_ms);

    // One message or controller change, as poll applies it; a wrong message is warned of
    // with its sender and changes nothing.
    void apply(const OscMessage &message, double now_ms);
    void apply(const MidiControllerChange &change, double now_ms);

private:
    void set_track(const std::string &name, double value, double now_ms);

    Timeline *timeline_;
    std::vector<DemoMidiControl> midi_;
    bool record_;
    OscInput osc_;
    std::unique_ptr<MidiInput> midi_input_;
};
