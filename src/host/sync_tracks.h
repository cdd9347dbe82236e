// Sync tracks: named values that move with the demo's time, each set by keys (a time, a value,
// and how the value travels to the next key). A track's value is a pure function of time, so
// a frame shows the same values however it was reached: played, sought or rendered; only a
// value set live from outside (OSC, MIDI) stands in for its track until the next seek.
#pragma once

#include <map>
#include <string>
#include <vector>

enum SyncInterpolation {
    SYNC_STEP,    // the key's value until the next key
    SYNC_LINEAR,  // a straight line to the next key's value
    SYNC_SMOOTH,  // eased in and out (smoothstep)
    SYNC_RAMP,    // eased in only: slow from the key, fastest at the next (a square)
};

struct SyncKey {
    double time_ms;
    double value;
    SyncInterpolation interpolation;
};

// The stretch of a track a take covers, from its first key to its last.
struct SyncSpan {
    double from_ms, to_ms;
};
bool sync_spans_hold(const std::vector<SyncSpan> &spans, double time_ms);

// The kind named by word ("step", "linear", "smooth", "ramp"); false for another word.
bool sync_interpolation_named(const std::string &word, SyncInterpolation *kind);
const char *sync_interpolation_name(SyncInterpolation kind);

// Whether name may name a track: a GLSL identifier that is none of the uniforms a shader is
// given anyway (time, resolution, frame, previous) and reserved to no one (gl_, qx_).
bool sync_track_name_is_valid(const std::string &name, std::string *why);

class SyncTracks {
public:
    // Adds a key to the track name (made on its first key); false when the track already has
    // a key at that time.
    bool add_key(const std::string &name, const SyncKey &key);
    bool has(const std::string &name) const { return tracks_.count(name) != 0 || live_.count(name) != 0; }
    // The track's value at time_ms: its live value when it has one; else its first key's
    // value before it, its last key's after it, and between two keys the first key's
    // interpolation. 0 for a track there isn't.
    double value(const std::string &name, double time_ms) const;
    // The tracks' names (those with keys and those set live), in alphabetical order.
    std::vector<std::string> names() const;
    const std::vector<SyncKey> *keys(const std::string &name) const;
    bool empty() const { return tracks_.empty() && live_.empty(); }
    // Replaces every track by other's, and counts a change. Live values and recorded keys
    // stay, laid over the new keys as over the old.
    void replace(const SyncTracks &other);

    // A value set from outside: it stands for the track (made when there is none) until
    // clear_live, so that what a performer sets is what shows.
    void set_live(const std::string &name, double value);
    // Every live value gone (a seek): the keys speak again, and the next recorded key starts
    // a new take.
    void clear_live();
    bool is_live(const std::string &name) const { return live_.count(name) != 0; }

    // A key recorded from a live value, into the take that runs from the last clear_live.
    // Takes are laid over the keys (replace's or add_key's) and a later take over an earlier:
    // between a take's first key and its last the track has the take's keys only, so that
    // playing it back shows what was performed.
    void record_key(const std::string &name, const SyncKey &key);
    // The recorded keys, by track, in time order, and the stretches the takes cover (where
    // the track's other keys give way).
    const std::map<std::string, std::vector<SyncKey>> &recorded() const { return recorded_; }
    const std::map<std::string, std::vector<SyncSpan>> &recorded_spans() const { return spans_; }
    // Counts every replace: those who cache what the tracks are (a shader's uniforms) look again
    // when it changes.
    unsigned generation() const { return generation_; }

private:
    void merge();
    void merge_track(const std::string &name);

    std::map<std::string, std::vector<SyncKey>> own_;       // keys added or replaced, in time order
    std::map<std::string, std::vector<SyncKey>> recorded_;  // keys recorded live, in time order
    std::map<std::string, std::vector<SyncKey>> tracks_;    // own_ with the takes of recorded_ laid over
    std::map<std::string, double> live_;
    std::map<std::string, std::vector<SyncSpan>> spans_;  // covered by the takes, sorted, apart
    std::map<std::string, double> take_last_ms_;  // the time of each track's last key in this take
    unsigned generation_ = 0;
};
