// Sync tracks: keys kept in time order per track, the four ways from one key to the next, and
// the live values and recorded takes laid over the keys.
#include "host/sync_tracks.h"

#include <algorithm>

namespace {

// Kept in the order of SyncInterpolation, so that index i names kind i; both
// sync_interpolation_named and sync_interpolation_name rely on it.
const char *const INTERPOLATION_NAMES[] = {"step", "linear", "smooth", "ramp"};

// Where x (0 .. 1, from one key to the next) lies between the two values.
double travelled(SyncInterpolation kind, double x)
{
    switch (kind) {
    case SYNC_STEP:
        // The value holds at the key's value; it jumps only once the time reaches the next key,
        // which value then finds as the key before.
        return 0.0;
    case SYNC_LINEAR:
        return x;
    case SYNC_SMOOTH:
        // Smoothstep: x 0.25 gives 0.0625 × 2.5 = 0.15625, and x 0.5 gives 0.5.
        return x * x * (3.0 - 2.0 * x);
    case SYNC_RAMP:
        // x 0.5 gives 0.25, a quarter of the way.
        return x * x;
    }
    // Reached only by a kind outside the enum, which then acts as a step.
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
    // The match is case-sensitive: "Linear" returns false and leaves *kind as it was.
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
    // The unsigned cast sends negative kinds to "?" as well.
    return unsigned(kind) < 4 ? INTERPOLATION_NAMES[kind] : "?";
}

bool sync_track_name_is_valid(const std::string &name, std::string *why)
{
    // The character check comes first, so "", "2d" or "a-b" get this message even when they are
    // also too long.
    if (name.empty() || !is_name_start(name[0]) || !std::all_of(name.begin(), name.end(), is_name_character)) {
        *why = "'" + name + "' is neither a track name (letters, digits and _) nor an address like /effect/0";
        return false;
    }
    // Only the first 16 characters go into the message.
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
    // A name shorter than three characters, such as "gl", never matches here and passes.
    if (name.compare(0, 3, "gl_") == 0 || name.compare(0, 3, "qx_") == 0) {
        *why = "track names starting with '" + name.substr(0, 3) + "' are reserved";
        return false;
    }
    return true;
}

namespace {

std::vector<SyncKey>::iterator key_at_or_after(std::vector<SyncKey> *keys, double time_ms)
{
    // The first key not earlier than time_ms: inserting there keeps time order, and a key found at
    // exactly time_ms is a duplicate.
    return std::lower_bound(keys->begin(), keys->end(), time_ms,
                            [](const SyncKey &k, double t) { return k.time_ms < t; });
}

// Adds [from, to] to spans, kept sorted and apart.
void add_span(std::vector<SyncSpan> *spans, double from, double to)
{
    // Every span that overlaps or touches the added one (equal ends count) is swallowed into it:
    // with [0,10] and [20,30], adding [8,22] leaves [0,30] alone.
    SyncSpan added = {from, to};
    std::vector<SyncSpan> kept;
    for (const SyncSpan &span : *spans) {
        if (span.to_ms < added.from_ms || span.from_ms > added.to_ms) {
            kept.push_back(span);
        } else {
            added.from_ms = std::min(added.from_ms, span.from_ms);
            added.to_ms = std::max(added.to_ms, span.to_ms);
        }
    }
    // The kept spans are still sorted, so inserting at the lower bound by start keeps the list
    // sorted.
    kept.insert(std::lower_bound(kept.begin(), kept.end(), added,
                                 [](const SyncSpan &a, const SyncSpan &b) { return a.from_ms < b.from_ms; }),
                added);
    *spans = std::move(kept);
}

}  // namespace

bool sync_spans_hold(const std::vector<SyncSpan> &spans, double time_ms)
{
    // Both ends are inclusive.
    for (const SyncSpan &span : spans)
        if (time_ms >= span.from_ms && time_ms <= span.to_ms)
            return true;
    return false;
}

bool SyncTracks::add_key(const std::string &name, const SyncKey &key)
{
    std::vector<SyncKey> &keys = own_[name];
    const auto at = key_at_or_after(&keys, key.time_ms);
    if (at != keys.end() && at->time_ms == key.time_ms)
        return false;
    keys.insert(at, key);
    // A take may cover the new key's time and must hide it, so the shown track is rebuilt; add_key
    // never counts a change in generation_.
    if (recorded_.count(name)) {
        merge_track(name);
    } else {
        std::vector<SyncKey> &shown = tracks_[name];
        // With no take, tracks_ mirrors own_, so the same insertion keeps the two alike.
        shown.insert(key_at_or_after(&shown, key.time_ms), key);
    }
    return true;
}

void SyncTracks::record_key(const std::string &name, const SyncKey &key)
{
    std::vector<SyncKey> &keys = recorded_[name];
    // An earlier take's keys between this take's last key and this one give way to it.
    const auto previous = take_last_ms_.find(name);
    // The take's stretch so far: with the take's last key at 100 and this one at 200, recorded
    // keys in (100, 200] give way. A take's first key, or one earlier than the take's last, erases
    // only a key at its own time.
    const double after = previous != take_last_ms_.end() && previous->second < key.time_ms ? previous->second
                                                                                           : key.time_ms - 1e-9;
    keys.erase(std::remove_if(keys.begin(), keys.end(),
                              [&](const SyncKey &k) { return k.time_ms > after && k.time_ms <= key.time_ms; }),
               keys.end());
    keys.insert(key_at_or_after(&keys, key.time_ms), key);
    // For a take's first key the span is the single point [t, t], since after is then only 1e-9
    // below t.
    add_span(&spans_[name], after < key.time_ms - 1e-6 ? after : key.time_ms, key.time_ms);
    take_last_ms_[name] = key.time_ms;
    // Read before merge_track, which creates the shown track.
    const bool new_track = !tracks_.count(name) && !live_.count(name);
    merge_track(name);
    if (new_track)
        generation_++;
}

void SyncTracks::merge()
{
    tracks_ = own_;
    for (const auto &take : recorded_)
        merge_track(take.first);
}

void SyncTracks::merge_track(const std::string &name)
{
    const auto own = own_.find(name);
    // Own keys inside any span are dropped. Every recorded key lies inside a span, so no two keys
    // share a time.
    std::vector<SyncKey> keys = own == own_.end() ? std::vector<SyncKey>() : own->second;
    const auto take = recorded_.find(name);
    if (take != recorded_.end()) {
        const auto spans = spans_.find(name);
        if (spans != spans_.end())
            keys.erase(std::remove_if(keys.begin(), keys.end(),
                                      [&](const SyncKey &k) { return sync_spans_hold(spans->second, k.time_ms); }),
                       keys.end());
        for (const SyncKey &recorded : take->second)
            keys.insert(key_at_or_after(&keys, recorded.time_ms), recorded);
    }
    tracks_[name] = std::move(keys);
}

void SyncTracks::set_live(const std::string &name, double value)
{
    // Read before live_ gains the name, so only a track that did not exist counts as a change.
    const bool new_track = !tracks_.count(name) && !live_.count(name);
    live_[name] = value;
    if (new_track)
        generation_++;
}

void SyncTracks::clear_live()
{
    bool dropped = false;
    for (const auto &live : live_)
        dropped = dropped || !tracks_.count(live.first);
    live_.clear();
    // Forgetting each track's last take time makes the next record_key start a new take.
    take_last_ms_.clear();
    if (dropped)
        generation_++;
}

double SyncTracks::value(const std::string &name, double time_ms) const
{
    const auto live = live_.find(name);
    if (live != live_.end())
        return live->second;
    const auto track = tracks_.find(name);
    if (track == tracks_.end() || track->second.empty())
        return 0.0;
    const std::vector<SyncKey> &keys = track->second;
    // The first key later than time_ms; the one before it sets the value.
    const auto next = std::upper_bound(keys.begin(), keys.end(), time_ms,
                                       [](double t, const SyncKey &k) { return t < k.time_ms; });
    // Before the first key its value holds. At a key's exact time, upper_bound passes it, so x is
    // 0 and the key's own value is returned.
    if (next == keys.begin())
        return keys.front().value;
    const SyncKey &key = *(next - 1);
    if (next == keys.end())
        return key.value;
    // With keys at 100 (value 0, linear) and 300 (value 10), time 150 gives x 0.25 and the value
    // 2.5.
    const double x = (time_ms - key.time_ms) / (next->time_ms - key.time_ms);
    return key.value + (next->value - key.value) * travelled(key.interpolation, x);
}

std::vector<std::string> SyncTracks::names() const
{
    std::vector<std::string> all;
    for (const auto &track : tracks_)
        all.push_back(track.first);
    for (const auto &live : live_)
        if (!tracks_.count(live.first))
            all.push_back(live.first);
    // Names from tracks_ come sorted, but the live-only names are appended after them, so the
    // whole list is sorted again.
    std::sort(all.begin(), all.end());
    return all;
}

const std::vector<SyncKey> *SyncTracks::keys(const std::string &name) const
{
    const auto track = tracks_.find(name);
    // Null for an unknown name and for a track that is only live. The pointer stays good until
    // tracks_ changes.
    return track == tracks_.end() ? nullptr : &track->second;
}

void SyncTracks::replace(const SyncTracks &other)
{
    // Only other's own keys are taken. This object's takes, spans and live values stay and are
    // laid over them by merge.
    own_ = other.own_;
    merge();
    generation_++;
}
