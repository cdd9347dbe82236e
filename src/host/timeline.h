// The timeline: a text file of timed messages, one a line ("12.5 /effect/0 set-mode integer:2":
// seconds, an address, a verb and its arguments), queued in the addressed receivers' timed
// FIFOs, and of sync track keys ("12.5 speed 1.0 smooth": seconds, a track, its value from
// then on and how it travels to the next key). A live run reloads the file when it is saved,
// replacing the messages still to come and every track.
#pragma once

#include "host/demo.h"
#include "host/sync_tracks.h"

#include <cstddef>
#include <string>
#include <vector>

class FileWatch;
struct TimelineNames;

struct Timeline : ObjectHeader {
    // Reads the file and, when every line is good, withdraws the messages this timeline
    // queued for later than after_ms and queues the file's messages later than after_ms (all
    // of them for a negative time). A file with errors changes nothing: each error is logged
    // as "file:line: reason". 1 on success.
    int (*load)(Timeline *timeline, double after_ms);
    // Called once a frame with the frame's time: reloads the file when it was saved since,
    // keeping what is already past. Does nothing unless watching.
    void (*poll)(Timeline *timeline, double now_ms);
    Demo *demo;        // its root router addresses the messages
    char *path;
    FileWatch *watch;  // null unless watching
    int messages;      // messages queued by the last successful load
    int loads;         // successful loads
    SyncTracks *tracks;    // the last successful load's tracks (none before)
    TimelineNames *names;  // addresses known by name too (timeline_name_address)
};

// A timeline for path (copied) delivering to demo; watch_file makes poll reload it when it
// is saved (a live run), otherwise the file is read once. Nothing is read before load.
Timeline *Timeline_new(Timeline *memory, Demo *demo, const char *path, int watch_file);

int timeline_load(Timeline *timeline, double after_ms);

// Withdraws every message the timeline queued and queues all of the last successful load's
// again, the past ones due at once: after a seek back, applying them in order rebuilds what
// they set up to the new time. 1 on success (0 before any load).
int timeline_requeue(Timeline *timeline);

// Lets the file write alias ("/effect/tunnel") for address ("/effect/1"), as the demo names
// its effects; lines are checked and errors reported with the alias as written. False when
// alias is no address or is taken.
bool timeline_name_address(Timeline *timeline, const char *alias, const char *address);
// Forgets every name given, for a demo that names its effects anew.
void timeline_forget_names(Timeline *timeline);
void timeline_poll(Timeline *timeline, double now_ms);

// One message line of a timeline file. 1: *time_ms and *message (the routed message, the
// caller's) are set; 0: a blank or comment ('#') line; -1: the line is wrong, error holds why
// (without file and line). "set-mode on" and "set-mode off" stand for integer:0 and
// integer:1. Names that the message uses are made atoms.
int timeline_parse_line(const char *line, double *time_ms, struct BytecodeStream **message, char *error,
                        size_t error_size);

// A message from outside the file (OSC): words are what a line holds after its time (an
// address or a name the demo gave one, a verb, its arguments), checked as a line's are and
// delivered at once. False with *why (the address quoted as written) when it is wrong.
bool timeline_send_now(Timeline *timeline, const std::vector<std::string> &words, std::string *why);

// A timeline's text with the tracks' recorded takes laid in: the key lines they replace (of
// their tracks, within the stretches they cover) left out, every other line kept as written,
// and the recorded keys added at the end under "# recorded live", in time order.
std::string timeline_text_with_takes(const std::string &text, const SyncTracks &tracks);
// Writes the timeline's file (made when there is none) with its tracks' recorded takes laid
// in, replacing it whole so that a failure leaves the old one. The number of keys written (0:
// nothing was recorded, nothing written); -1 with *error.
int timeline_write_takes(Timeline *timeline, std::string *error);
