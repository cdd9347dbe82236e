// Sync tracks: named values that move with the demo's time, each set by keys (a time, a value,
// and how the value travels to the next key). A track's value is a pure function of time, so
// a frame shows the same values however it was reached: played, sought or rendered.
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
    bool has(const std::string &name) const { return tracks_.count(name) != 0; }
    // The track's value at time_ms: its first key's value before it, its last key's after
    // it, and between two keys the first key's interpolation. 0 for a track there isn't.
    double value(const std::string &name, double time_ms) const;
    // The tracks' names, in alphabetical order.
    std::vector<std::string> names() const;
    const std::vector<SyncKey> *keys(const std::string &name) const;
    bool empty() const { return tracks_.empty(); }
    // Replaces every track by other's, and counts a change.
    void replace(const SyncTracks &other);
    // Counts every replace: those who cache what the tracks are (a shader's uniforms) look again
    // when it changes.
    unsigned generation() const { return generation_; }

private:
    std::map<std::string, std::vector<SyncKey>> tracks_;  // keys in time order
    unsigned generation_ = 0;
};
