// Sync tracks: keys kept in time order per track, and the four ways from one key to the next.
#include "host/sync_tracks.h"

#include <algorithm>

namespace {

const char *const INTERPOLATION_NAMES[] = {"step", "linear", "smooth", "ramp"};

// Where x (0 .. 1, from one key to the next) lies between the two values.
double travelled(SyncInterpolation kind, double x)
{
    switch (kind) {
    case SYNC_STEP:
        return 0.0;
    case SYNC_LINEAR:
        return x;
    case SYNC_SMOOTH:
        return x * x * (3.0 - 2.0 * x);
    case SYNC_RAMP:
        return x * x;
    }
    return 0.0;
}

bool is_name_start(char c)
{
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '_';
}

bool is_name_character(char c)
{
    return is_name_start(c) || (c >= '0' && c <= '9');
}

}  // namespace

bool sync_interpolation_named(const std::string &word, SyncInterpolation *kind)
{
    for (int i = 0; i < 4; i++) {
        if (word == INTERPOLATION_NAMES[i]) {
            *kind = SyncInterpolation(i);
            return true;
        }
    }
    return false;
}

const char *sync_interpolation_name(SyncInterpolation kind)
{
    return unsigned(kind) < 4 ? INTERPOLATION_NAMES[kind] : "?";
}

bool sync_track_name_is_valid(const std::string &name, std::string *why)
{
    if (name.empty() || !is_name_start(name[0]) || !std::all_of(name.begin(), name.end(), is_name_character)) {
        *why = "'" + name + "' is neither a track name (letters, digits and _) nor an address like /effect/0";
        return false;
    }
    if (name.size() > 64) {
        *why = "the track name '" + name.substr(0, 16) + "...' is longer than 64 characters";
        return false;
    }
    for (const char *given : {"time", "resolution", "frame", "previous"}) {
        if (name == given) {
            *why = "'" + name + "' is a uniform every shader is given already; a track needs another name";
            return false;
        }
    }
    if (name.compare(0, 3, "gl_") == 0 || name.compare(0, 3, "qx_") == 0) {
        *why = "track names starting with '" + name.substr(0, 3) + "' are reserved";
        return false;
    }
    return true;
}

bool SyncTracks::add_key(const std::string &name, const SyncKey &key)
{
    std::vector<SyncKey> &keys = tracks_[name];
    const auto at = std::lower_bound(keys.begin(), keys.end(), key.time_ms,
                                     [](const SyncKey &k, double t) { return k.time_ms < t; });
    if (at != keys.end() && at->time_ms == key.time_ms)
        return false;
    keys.insert(at, key);
    return true;
}

double SyncTracks::value(const std::string &name, double time_ms) const
{
    const auto track = tracks_.find(name);
    if (track == tracks_.end() || track->second.empty())
        return 0.0;
    const std::vector<SyncKey> &keys = track->second;
    // The first key later than time_ms; the one before it sets the value.
    const auto next = std::upper_bound(keys.begin(), keys.end(), time_ms,
                                       [](double t, const SyncKey &k) { return t < k.time_ms; });
    if (next == keys.begin())
        return keys.front().value;
    const SyncKey &key = *(next - 1);
    if (next == keys.end())
        return key.value;
    const double x = (time_ms - key.time_ms) / (next->time_ms - key.time_ms);
    return key.value + (next->value - key.value) * travelled(key.interpolation, x);
}

std::vector<std::string> SyncTracks::names() const
{
    std::vector<std::string> all;
    for (const auto &track : tracks_)
        all.push_back(track.first);
    return all;
}

const std::vector<SyncKey> *SyncTracks::keys(const std::string &name) const
{
    const auto track = tracks_.find(name);
    return track == tracks_.end() ? nullptr : &track->second;
}

void SyncTracks::replace(const SyncTracks &other)
{
    tracks_ = other.tracks_;
    generation_++;
}
