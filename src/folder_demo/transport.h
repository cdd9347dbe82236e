// The transport of a live folder demo: Space pauses and resumes (the sound too), Left and
// Right seek a second (ten with Shift), Home starts again, [ and ] mark a stretch that L loops,
// T shows the time, the frame and the tracks over the picture. A seek moves the song to the
// same sample and rebuilds the timeline's state for the new time.
#pragma once

#include "host/demo.h"

#include <string>
#include <vector>

class FolderDemo;

class DemoTransport {
public:
    // Listens to demo's keys for folder_demo, whose render would run at fps frames a second
    // (the frame T shows). One transport at a time.
    DemoTransport(Demo *demo, FolderDemo *folder_demo, int fps);
    ~DemoTransport();
    DemoTransport(const DemoTransport &) = delete;
    DemoTransport &operator=(const DemoTransport &) = delete;

    // What T shows at time_ms: empty while hidden.
    std::vector<std::string> info_lines(double time_ms) const;

    // A key from the window: down or up, its name ("left", "space", "char" for a printable
    // one without a name) and its character (0 for none).
    void on_key(bool down, const char *name, int character);
    // Before each frame: a loop past its end goes back to its start.
    void before_frame(double time_ms);

private:
    // The demo's time, with the seeks the loop has still to make.
    double now() const;
    void seek_to(double time_ms);

    Demo *demo_;
    FolderDemo *folder_demo_;
    int fps_;
    struct EventFilter *filter_ = nullptr;
    struct EventListener *listener_ = nullptr;
    bool shift_left_ = false, shift_right_ = false;
    bool shown_ = false;
    bool looping_ = false;
    double mark_in_ms_ = -1, mark_out_ms_ = -1;
};
