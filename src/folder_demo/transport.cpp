// The transport's keys, read from the window's key events through a filter on the demo's
// listeners, and its loop, checked by a before-frame hook.
#include "folder_demo/transport.h"

#include "folder_demo/folder_demo.h"
#include "host/run_pause.h"
#include "host/sync_tracks.h"
#include "host/timeline.h"
#include "input/event.h"
#include "input/event_listener.h"

#include <cmath>
#include <cstdio>
#include <cstring>

LOG_DEFAULT_CATEGORY(MOBR_DEMOS_SYSTEM_FOLDER);

namespace {

// The one transport the hooks reach (the demo record's hooks carry no context).
DemoTransport *active = nullptr;

// The arrow keys step one second, or ten while either shift is held.
constexpr double STEP_MS = 1000.0, LONG_STEP_MS = 10000.0;

void transport_key_listener(EventListener *, Event *event)
{
    // The elements are read by position: 1 is the state, 2 is the key's name as an atom, 3 is the
    // character as an integer. Events too short for that are ignored.
    if (!active || !event || event->count < 4 || !event->elements)
        return;
    Dictionary *d = dictionary_instance();
    const Atom *kind_atom = bytecode_kinds().atom;
    const EventElement &state = event->elements[1];
    const EventElement &name = event->elements[2];
    const EventElement &character = event->elements[3];
    if (name.kind != kind_atom || !name.value)
        return;
    // A key is down only when its state is the atom "down"; any other state counts as up.
    const bool down = state.kind == kind_atom && state.value == bytecode_word_of_atom(d->new_atom(d, "down"));
    // When the character is not an integer it is 0, so only named keys can match.
    const int c = character.kind == bytecode_kinds().integer ? bytecode_integer_of_word(character.value) : 0;
    active->on_key(down, reinterpret_cast<const Atom *>(name.value)->name, c);
}

// The hook carries no transport, so it reaches this one through active.
void transport_before_frame(Demo *, double time_ms)
{
    if (active)
        active->before_frame(time_ms);
}

std::string seconds(double ms)
{
    char text[32];
    snprintf(text, sizeof text, "%.3f s", ms / 1000.0);
    return text;
}

}  // namespace

DemoTransport::DemoTransport(Demo *demo, FolderDemo *folder_demo, int fps)
    : demo_(demo), folder_demo_(folder_demo), fps_(fps > 0 ? fps : 60)
{
    // The newest transport becomes the one the hooks reach.
    active = this;
    listener_ = EventListener_new(nullptr);
    filter_ = EventFilter_new(nullptr);
    // When the listener can't be set up, the constructor returns before the before-frame hook is
    // added, so neither keys nor the loop work.
    if (!listener_ || !filter_ || !filter_->set_signature(filter_, "key ? ? *")) {
        LOG_ERROR("couldn't listen to the transport's keys.");
        return;
    }
    listener_->dispatch = transport_key_listener;
    filter_->target = listener_;
    demo->listeners.add_child(&demo->listeners, filter_);
    demo_add_before_frame(demo, transport_before_frame);
}

DemoTransport::~DemoTransport()
{
    demo_remove_before_frame(demo_, transport_before_frame);
    if (filter_) {
        demo_->listeners.remove_child(&demo_->listeners, filter_);
        object_retire(filter_);
    }
    if (listener_)
        object_retire(listener_);
    // active is cleared only when it is this transport, so a newer one stays reachable.
    if (active == this)
        active = nullptr;
}

double DemoTransport::now() const
{
    // A seek that is not yet applied is counted, so several key presses within one frame add up.
    return demo_->time + run_pending_seek();
}

void DemoTransport::seek_to(double time_ms)
{
    // Within the demo: a time past its end would end the run.
    const double last = demo_->length > 0 ? demo_->length - 1000.0 / fps_ : time_ms;
    const double to = std::max(0.0, std::min(time_ms, last));
    const double from = now();
    // run_seek takes an offset from the current time, not a time.
    run_seek(to - from);
    folder_demo_->forget_live();
    // Going back replays from the start, while going forward only clears the buffers; live values
    // are forgotten either way.
    if (to < from)
        folder_demo_->rewind();
    else
        folder_demo_->clear_buffers();
    // The 1e-9 keeps an exact frame time computed just below a whole number from falling into the
    // previous frame.
    const long long frame = (long long)std::floor(to * fps_ / 1000.0 + 1e-9);
    const long long sample = std::llround(to * demo_->audio_rate / 1000.0);
    LOG_INFO("seek to %.3f s (frame %lld at %d a second, sample %lld).", to / 1000.0, frame, fps_, sample);
}

void DemoTransport::on_key(bool down, const char *name, int c)
{
    if (!strcmp(name, "left-shift"))
        shift_left_ = down;
    else if (!strcmp(name, "right-shift"))
        shift_right_ = down;
    if (!down)
        return;
    const double step = shift_left_ || shift_right_ ? LONG_STEP_MS : STEP_MS;
    if (!strcmp(name, "space")) {
        run_toggle_pause();
    } else if (!strcmp(name, "left")) {
        seek_to(now() - step);
    } else if (!strcmp(name, "right")) {
        seek_to(now() + step);
    } else if (!strcmp(name, "home")) {
        seek_to(0.0);
    } else if (c == '[' || c == ']') {
        (c == '[' ? mark_in_ms_ : mark_out_ms_) = now();
        LOG_INFO("loop %s at %.3f s.", c == '[' ? "start" : "end", now() / 1000.0);
    } else if (c == 'l' || c == 'L') {
        looping_ = !looping_;
        if (looping_)
            LOG_INFO("loop on: %.3f .. %.3f s.", std::max(0.0, mark_in_ms_) / 1000.0,
                     (mark_out_ms_ > mark_in_ms_ ? mark_out_ms_ : demo_->length) / 1000.0);
        else
            LOG_INFO("loop off.");
    } else if (c == 't' || c == 'T') {
        shown_ = !shown_;
    }
}

void DemoTransport::before_frame(double time_ms)
{
    if (!looping_)
        return;
    const double start = std::max(0.0, mark_in_ms_);
    // Without a later mark, the loop ends two frames before the demo's end (15966.67 ms for 16 s
    // at 60 fps), so the seek comes before the run reaches its end.
    const double end = mark_out_ms_ > start ? mark_out_ms_ : demo_->length - 2000.0 / fps_;
    // When the end is not after the start, nothing loops.
    if (end > start && time_ms >= end)
        seek_to(start);
}

std::vector<std::string> DemoTransport::info_lines(double time_ms) const
{
    std::vector<std::string> lines;
    // When the lines are hidden the list is empty, and TextOverlay::draw then draws nothing.
    if (!shown_)
        return lines;
    char head[160];
    snprintf(head, sizeof head, "%s   frame %lld (%d a second)%s%s", seconds(time_ms).c_str(),
             (long long)std::floor(time_ms * fps_ / 1000.0 + 1e-9), fps_, run_pause_requested() ? "   paused" : "",
             looping_ ? "   loop" : "");
    lines.push_back(head);
    if (const Timeline *timeline = folder_demo_->timeline()) {
        // Each track gets one line with its value at time_ms.
        for (const std::string &track : timeline->tracks->names()) {
            char line[160];
            snprintf(line, sizeof line, "%s  %.4g", track.c_str(), timeline->tracks->value(track, time_ms));
            lines.push_back(line);
        }
    }
    return lines;
}
