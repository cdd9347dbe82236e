// Video output: the driver record every video driver begins with, the registry of drivers
// by name, and the front end that forwards to the one current driver.
#pragma once

#include "host/demo.h"
#include "scripting/dictionary.h"

struct RenderResult;

// How a writing driver ("disk") stores frames: numbered TGA or PNG files, or one mp4 movie.
// Any int may arrive in a setup; the driver refuses what is none of these.
enum DiskFormat : int { DISK_FORMAT_TGA, DISK_FORMAT_PNG, DISK_FORMAT_MP4 };

// What a run hands the driver it opens, beside the name and the size: kgo_open copies it into
// the driver before open, and each driver takes what concerns it. The texts are read by open.
// What a window driver tells at its close of the window it leaves: its size out of full screen
// (0 x 0: it had none to tell, such as a lost display), and whether it was in full screen.
struct KgoWindowState {
    int width = 0, height = 0;
    bool fullscreen = false;
};

struct KgoSetup {
    // Window drivers: whether buffer swaps wait for the display's refresh, and whether a
    // pad's Start, pressed now, acts as left Control (null: never).
    bool vertical_sync = true;
    bool (*start_acts_as_action)() = nullptr;
    // Window drivers: the window's size at open (0: the picture's own), and where close tells
    // the window it leaves (null: nowhere).
    int window_width = 0, window_height = 0;
    KgoWindowState *closing_window = nullptr;
    // Window drivers: the title (null: the name open is given) and the PNG file of the
    // window's icon (null: none; one that cannot be read is warned of and left out).
    const char *title = nullptr;
    const char *icon_file = nullptr;
    // "disk": the output folder (made with its parents when missing; null or "" is the
    // working directory) and the format; and where it tells what it stored (null: nowhere).
    const char *folder = nullptr;
    DiskFormat format = DISK_FORMAT_TGA;
    RenderResult *result = nullptr;
};

// A concrete driver derives from this record, calls KgoDriver_new on its own larger object
// and then replaces slots. Frames are void *: a pixel array for "argb32[]" drivers, null
// for "opengl_frame" ones.
struct KgoDriver : ObjectHeader {
    // 1 when the driver can show frames of width x height; name is the window caption.
    int (*open)(KgoDriver *drv, const char *name, int width, int height);
    int (*close)(KgoDriver *drv);
    // Optional (null): bracket the frames a disk run keeps.
    void (*begin)(KgoDriver *drv);
    void (*end)(KgoDriver *drv);
    int (*has_key)(KgoDriver *drv);
    int (*read_key)(KgoDriver *drv);
    // Where the driver's input events start; the configure step attaches it to the demo.
    EventListener *(*input_listener)(KgoDriver *drv);
    // flag: 0 for the first live frame and in a disk run, 1 otherwise; drivers ignore it.
    void (*show)(KgoDriver *drv, void *frame, int flag);
    // The kind of frame new_frame returns and show accepts.
    Atom *(*frame_type)(KgoDriver *drv);
    void *(*new_frame)(KgoDriver *drv);
    int (*configure_demo)(KgoDriver *drv, Demo *demo);
    // For a live loop that must not spin: 1 when show waits for the display's refresh (a
    // synced buffer swap), else 0; and the display's refresh rate in Hz, 0 when unknown.
    int (*waits_for_display)(KgoDriver *drv);
    double (*refresh_rate)(KgoDriver *drv);
    // What the latest kgo_open handed over (the defaults before any).
    KgoSetup setup;
};

// The bare driver: open fails, close succeeds, no keys, no listener, show ignores frames,
// frames are "argb32[]" and new_frame makes none, show does not wait and the refresh rate is
// unknown.
KgoDriver *KgoDriver_new(KgoDriver *memory);

// Registers drv under name in the family's registry (core/driver_registry.h: the text is
// copied; drv is not owned and must live as long as it is registered). A name registered
// before logs a warning and drv replaces the old driver; a null name or driver is refused
// with an error. The built-in drivers are registered when the registry is first used.
void put_kgo_driver(const char *name, KgoDriver *drv);

// The driver registered under name, or null.
KgoDriver *kgo_driver_find(const char *name);

// Makes the driver registered as driver_name current (it stays current even when its open
// fails), hands it setup (the defaults when null), installs kgo_show as the demo record's
// frame presenter and returns open's result; a driver that opens is named in an INFO line
// ("video: sdlgl"). An unknown name logs an error, returns 0 and leaves the current driver
// alone.
int kgo_open(const char *driver_name, const char *name, int width, int height, const KgoSetup *setup = nullptr);

// The front end: each forwards to the current driver. Without one (no kgo_open yet) each
// logs an error and returns 0, -1 or null.
int kgo_close();
void kgo_begin();  // nothing when the driver has no begin
void kgo_end();    // nothing when the driver has no end
int kgo_get_key();  // -1 unless has_key reports a key, else read_key's result
EventListener *kgo_input_listener();
void kgo_show(void *frame, int flag);
Atom *kgo_frame_type();
void *kgo_new_frame();
int kgo_configure_demo(Demo *demo);
KgoDriver *kgo_current();

// The default configure step: attaches the driver's input listener to the demo, then
// opens the demo's "argb32[]" video effect and hands it a FrameFormat of the demo's size.
// 0 (with "couldn't create video effect.") when there is no such effect or it won't open.
int video_effect_kgo_driver_configure_demo(KgoDriver *drv, Demo *demo);
