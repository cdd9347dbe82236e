// Remote control: OSC paths and MIDI controllers turned into track values and timeline
// messages. Only numbers come in from outside: a text argument could name a file to a verb
// that takes one, so none is passed on.
#include "folder_demo/remote_control.h"

#include "core/log.h"
#include "host/sync_tracks.h"
#include "host/timeline.h"

#include <cmath>
#include <cstdio>

LOG_DEFINE_CATEGORY(MOBR_DEMOS_SYSTEM_REMOTE);
LOG_DEFAULT_CATEGORY(MOBR_DEMOS_SYSTEM_REMOTE);

namespace {

bool is_number(const OscArgument &argument)
{
    return argument.type == 'i' || argument.type == 'f' || argument.type == 'd' || argument.type == 'h';
}

std::string types_of(const OscMessage &message)
{
    std::string types;
    for (const OscArgument &argument : message.arguments)
        types += argument.type;
    return types.empty() ? "none" : "'" + types + "'";
}

// A number as a timeline line writes it for a verb: integers whole, the others as floats.
std::string argument_word(const OscArgument &argument)
{
    char word[64];
    if (argument.type == 'i' || argument.type == 'h')
        snprintf(word, sizeof word, "integer:%.0f", argument.number);
    else
        snprintf(word, sizeof word, "float:%.9g", argument.number);
    return word;
}

}  // namespace

RemoteControl::RemoteControl(Timeline *timeline, std::vector<DemoMidiControl> midi, bool record)
    : timeline_(timeline), midi_(std::move(midi)), record_(record)
{
}

bool RemoteControl::open_osc(const OscEndpoint &endpoint, std::string *error)
{
    return osc_.open(endpoint, error);
}

bool RemoteControl::open_midi(std::string *error)
{
    if (midi_.empty())
        return true;
    auto input = std::make_unique<MidiInput>();
    if (!input->open("qx5151", error))
        return false;
    midi_input_ = std::move(input);
    return true;
}

void RemoteControl::poll(double now_ms)
{
    osc_.poll([&](const OscMessage &message) { apply(message, now_ms); });
    if (midi_input_)
        midi_input_->poll([&](const MidiControllerChange &change) { apply(change, now_ms); });
}

void RemoteControl::set_track(const std::string &name, double value, double now_ms)
{
    SyncTracks *tracks = timeline_->tracks;
    // Whole milliseconds: the key lands at the same time once written into the file.
    const double at_ms = std::round(now_ms);
    if (record_) {
        // A track with no key showed 0 until now; before its first key a track holds that
        // key's value, so a key of 0 at the start keeps the render as it was played.
        const std::vector<SyncKey> *keys = tracks->keys(name);
        if ((!keys || keys->empty()) && at_ms > 0)
            tracks->record_key(name, SyncKey{0.0, 0.0, SYNC_STEP});
        tracks->record_key(name, SyncKey{at_ms, value, SYNC_STEP});
    }
    tracks->set_live(name, value);
}

void RemoteControl::apply(const OscMessage &message, double now_ms)
{
    const std::string &path = message.path;
    if (path.compare(0, 7, "/track/") == 0) {
        const std::string name = path.substr(7);
        std::string why;
        if (!sync_track_name_is_valid(name, &why)) {
            osc_.warn(message.sender, path + ": " + why);
            return;
        }
        if (message.arguments.size() != 1 || !is_number(message.arguments[0])) {
            osc_.warn(message.sender, path + " takes one number (f or i), not " + types_of(message));
            return;
        }
        const double value = message.arguments[0].number;
        if (!std::isfinite(value)) {
            osc_.warn(message.sender, path + ": the value is not a finite number");
            return;
        }
        set_track(name, value, now_ms);
        return;
    }
    if (path.compare(0, 8, "/effect/") == 0) {
        // Either /effect/NAME with the verb as its first argument ("set-mode", 1), as a
        // timeline line writes it, or /effect/NAME/VERB with the arguments only, as
        // controllers that send a path and a number can.
        std::vector<std::string> words;
        size_t first_argument = 0;
        if (!message.arguments.empty() && (message.arguments[0].type == 's' || message.arguments[0].type == 'S')) {
            words = {path, message.arguments[0].text};
            first_argument = 1;
        } else {
            const size_t slash = path.rfind('/');
            if (slash <= 7) {
                osc_.warn(message.sender, path + " needs a verb: /effect/NAME s:VERB ARGUMENTS, or /effect/NAME/VERB");
                return;
            }
            words = {path.substr(0, slash), path.substr(slash + 1)};
        }
        for (size_t i = first_argument; i < message.arguments.size(); i++) {
            if (!is_number(message.arguments[i])) {
                osc_.warn(message.sender, path + ": a message from outside takes numbers only, not " + types_of(message));
                return;
            }
            words.push_back(argument_word(message.arguments[i]));
        }
        std::string why;
        if (!timeline_send_now(timeline_, words, &why)) {
            osc_.warn(message.sender, why);
            return;
        }
        LOG_DEBUG("OSC from %s: %s %s", message.sender.c_str(), words[0].c_str(), words[1].c_str());
        return;
    }
    osc_.warn(message.sender, "no address '" + path + "' (/track/NAME, /effect/NAME)");
}

void RemoteControl::apply(const MidiControllerChange &change, double now_ms)
{
    for (const DemoMidiControl &control : midi_) {
        if (control.controller != change.controller || (control.channel && control.channel != change.channel))
            continue;
        set_track(control.track, control.min + (control.max - control.min) * change.value / 127.0, now_ms);
    }
}
