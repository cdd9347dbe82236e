// Screenshots: F12 saves the picture of the OpenGL window as the next free numbered PNG
// file in the working directory.
#pragma once

#include "image/pixel_image.h"
#include "input/event_listener.h"

#include <cstddef>

// A filter [key down f12 *] whose target asks for a screenshot (screenshot_request). Add it
// to a listener of the run, usually the demo record's listeners. The caller owns the filter
// (remove it, then retire it); its target listener is process-wide and never retired.
// Null, with an error, when it cannot be made.
EventFilter *screenshot_filter_new();

// Key events arrive after the buffer swap, when what the window shows can no longer be
// read back reliably. So the request arms the current video driver: its next show, once
// the frame is drawn and before it is presented, takes the screenshot (screenshot_take)
// and puts the driver's own show back. 1 when armed (or already armed); 0 with an ERROR
// when the current driver is not an OpenGL one. The pixel window ("tinyptc") has no OpenGL
// context, and its key events carry no key name: screenshots work in the OpenGL window
// only. Main thread only.
int screenshot_request();

// Reads the picture drawn so far in the current OpenGL context and saves it with
// screenshot_save_png under the demo's name ("qx5151" when the demo has none, or when the
// name holds a '/'). Logs INFO "screenshot: <name>", or an ERROR with the reason. 1 on
// success. Main thread only (the context's thread).
int screenshot_take();

// Fills image (made with pixel_image_init) with the viewport of the current OpenGL
// context: stride = width, row 0 at the top, 0xAARRGGBB. A double-buffered context is read
// from its back buffer, the frame being drawn. The context's pixel-store and read-buffer
// settings are left as they were. 0, with an error and the image without pixels, when
// there is no context or the read fails.
int screenshot_read_gl(PixelImage *image);

// Writes image as "<base>-0001.png", "<base>-0002.png", ...: the first number whose file
// does not exist in the working directory. An existing file is never touched (created
// with O_EXCL); a file that could not be written completely is removed again. The file
// name is copied into name (when given). 1 on success; 0 with an ERROR naming the file and
// the reason.
int screenshot_save_png(const PixelImage *image, const char *base, char *name, size_t name_size);
