// MIDI from the ALSA sequencer: a port of our own that every source there is connected to
// (and any can connect to later), read without blocking once a frame; controller changes are
// handed on, everything else let go.
#pragma once

#include <functional>
#include <string>

struct MidiControllerChange {
    int channel;     // 1 to 16
    int controller;  // 0 to 127
    int value;       // 0 to 127
    std::string source;  // "CLIENT:PORT" of the sequencer
};

class MidiInput {
public:
    MidiInput() = default;
    ~MidiInput();
    MidiInput(const MidiInput &) = delete;
    MidiInput &operator=(const MidiInput &) = delete;

    // Opens the sequencer as client_name with one input port, connected from every source
    // there is now; false with *error (no sequencer on this system, ...).
    bool open(const char *client_name, std::string *error);
    // Every controller change waiting, in order; returns at once when none waits.
    void poll(const std::function<void(const MidiControllerChange &)> &handle);
    // "CLIENT:PORT" others connect to.
    std::string address() const;

private:
    struct Sequencer;
    Sequencer *sequencer_ = nullptr;
};
