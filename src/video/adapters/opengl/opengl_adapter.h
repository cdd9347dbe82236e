// OpenGL video effects: the base of effects that draw with OpenGL themselves, the adapter
// that runs a pixel effect in an OpenGL window, and the converter that shows its frames.
#pragma once

#include "host/effect.h"

#include <cstdint>

// An effect of frame type "opengl_frame": compute receives a null frame and draws into the
// current OpenGL context; configure receives a null format.
struct OpenGLVideoEffect : CoreEffect {};

OpenGLVideoEffect *OpenGLVideoEffect_new(OpenGLVideoEffect *memory);

// The frame type atoms of this file, made on first use.
Atom *frame_type_opengl();           // "opengl_frame"
Atom *frame_type_frame_converter();  // "frame_converter_frame"

// What a FrameConverter's configure receives.
struct ConverterSetup : ObjectHeader {
    void *frame;           // unused, null
    FrameFormat *format;   // the pixel frames the converter will be given
};

ConverterSetup *ConverterSetup_new(ConverterSetup *memory, void *frame, FrameFormat *format);

// What a FrameConverter's compute receives.
struct ConverterFrame {
    void *frame;        // the OpenGL frame the adapter was given (null)
    uint32_t *pixels;   // 0xAARRGGBB, row 0 at the top, rows format.stride pixels apart
};

// Uploads "argb32[]" frames into one texture and draws it as a quad over the whole
// viewport, row 0 at the top. configure needs a current OpenGL context and makes the
// texture; close deletes it. compute leaves an orthographic projection and an identity
// model-view matrix behind.
struct FrameConverter : CoreEffect {
    int width;
    int height;
    int stride;
    uint32_t *texture_init;  // zeroes giving the texture its first contents
    uint32_t *packed;        // rows packed to width when stride differs (RGBA bytes on the web); else null
    unsigned texture;        // OpenGL texture name, 0 when there is none
    int texture_width;       // powers of two strictly greater than width and height
    int texture_height;
    float u_max;             // width / texture_width
    float v_max;             // height / texture_height
};

FrameConverter *FrameConverter_new(FrameConverter *memory);

// An OpenGL effect that, each frame, clears a pixel buffer of the demo's size, lets the
// plugged pixel effect draw into it and shows it through a converter.
struct OpenGLAdapter : OpenGLVideoEffect {
    int (*plug)(OpenGLAdapter *adapter, CoreEffect *effect, int own);  // opengl_adapter_plug_effect
    FrameConverter *converter;  // null until plugged
    uint32_t *pixels;           // width x height, null until plugged
    int pixels_size;            // bytes of pixels
    CoreEffect *effect;         // the plugged pixel effect
    int owns_effect;            // close closes and retires effect
};

// Unplugged; compute does nothing until an effect is plugged. close releases the converter
// and the pixel buffer, and the effect when the adapter owns it; returns 1.
OpenGLAdapter *OpenGLAdapter_new(OpenGLAdapter *memory);

// Plugs an "argb32[]" effect (owned by the adapter when own is non-zero): makes the
// converter and the pixel buffer for the demo record's size and configures both with that
// format. Needs a current OpenGL context. Whatever was plugged before is let go first.
// 0 with an error for an effect of another frame type (the adapter is left as it was) or
// a picture that cannot be allocated.
int opengl_adapter_plug_effect(OpenGLAdapter *adapter, CoreEffect *effect, int own);
