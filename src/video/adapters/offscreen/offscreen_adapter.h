// The "argb32[]" adapter for OpenGL effects: it owns an offscreen OpenGL context, lets an
// "opengl_frame" effect draw into it and reads each frame back into a pixel frame.
#pragma once

#include "host/effect.h"

#include <SDL.h>

#include <cstdint>

// A pixel effect whose frames are drawn by a plugged OpenGL effect. Without a display it
// runs on SDL's "offscreen" video driver; with one, in a hidden window. Its drawable has an
// alpha channel when the driver offers one: read back in the frame's own layout, each frame
// is then one copy instead of a conversion of every pixel. A frame's alpha bytes hold what
// the effect drew there (the pixel drivers store red, green and blue only), and an effect
// that blends with the destination's alpha sees that too, where a window (which has none)
// gives 1. Main thread only.
struct OffscreenGLAdapter : CoreEffect {
    int (*plug)(OffscreenGLAdapter *adapter, CoreEffect *effect, int own);  // offscreen_gl_adapter_plug_effect
    CoreEffect *effect;      // the plugged "opengl_frame" effect, null until plugged
    int owns_effect;         // close closes and retires effect
    int effect_opened;       // effect was opened in this adapter's context
    int width;               // the frame format of configure; 0 before
    int height;
    int stride;
    SDL_Window *window;      // null until configured
    SDL_GLContext context;
    int sdl_video;           // configure initialised SDL's video subsystem; close quits it
    uint32_t *readback;      // width x height pixels as OpenGL reads them, bottom row first
    // OpenGL can hand rows over top first (GL_MESA_pack_invert): frames are then read
    // straight into place, and readback is not used.
    int pack_invert;
    int alpha_bits;          // of the drawable
    int picture_width;       // the shape the effect draws in, centred in the frame with black
    int picture_height;      // bars; 0 (as made): the frame's own
};

// Unplugged and without a context: compute does nothing until plugged and configured. close
// (and retiring) releases the context and an owned effect; returns 1.
OffscreenGLAdapter *OffscreenGLAdapter_new(OffscreenGLAdapter *memory);

// Plugs an "opengl_frame" effect (closed and retired by the adapter when own is non-zero).
// Whatever was plugged before is let go first. When the adapter already has its context
// the effect is opened and configured at once. 0 with "Unknown frame type" for an effect of
// another frame type (the adapter is left as it was), or when the effect does not open.
int offscreen_gl_adapter_plug_effect(OffscreenGLAdapter *adapter, CoreEffect *effect, int own);

// The configure slot with its outcome: creates the context for frames of format's size
// (made current, viewport over the picture's area), then opens the plugged effect unless this
// adapter opened it already and configures it with a null format. A configured adapter takes
// a new stride, but not a new size. 0 with an error when the format is invalid or SDL,
// the window or the context cannot be had, or the effect does not open.
int offscreen_gl_adapter_configure(OffscreenGLAdapter *adapter, const FrameFormat *format);

// Reads the picture drawn so far into pixels (0xAARRGGBB, row 0 at the top, rows `stride`
// pixels apart; alpha as drawn, or 0xFF without an alpha channel). compute calls it after
// the effect has drawn.
void offscreen_gl_adapter_read_frame(OffscreenGLAdapter *adapter, uint32_t *pixels);
