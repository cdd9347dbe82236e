// Every kind of effect a demo is made of, in one place: include this file to write an effect,
// and read the list below to pick the base that draws into the frames you want.
#pragma once

// CoreEffect (host/effect.h): what every effect is; slots open, configure, compute, close,
//   frame_type, and the messages it answers as a router.
// PixelVideoEffect (host/effect.h): draws into "argb32[]" pixel frames; runs in every window
//   and in a disk run.
// ChainedPixelVideoEffect (host/effect.h): a pixel effect that hands the frame to the next one.
#include "host/effect.h"

// OpenGLVideoEffect (video/adapters/opengl/opengl_adapter.h): draws with OpenGL into the
//   current context ("opengl_frame"); runs in the OpenGL window, and in a disk run behind the
//   offscreen adapter.
#include "video/adapters/opengl/opengl_adapter.h"

// ChainedOpenGLVideoEffect (video/adapters/opengl/opengl_chain.h): draws its links in order,
//   OpenGL and pixel effects alike, and owns them.
#include "video/adapters/opengl/opengl_chain.h"

// ShaderVideoEffect (video/shader/shader_effect.h): an OpenGL effect that draws a GLSL
//   fragment shader from a file, reloaded when saved in a live run. Link video_shader.
#include "video/shader/shader_effect.h"

// AudioEffect (audio/audio_effect.h): fills "audio_area" buffers piece by piece, each piece
//   cut at the time of a pending message.
// ChainedAudioEffect (audio/audio_effect.h): an audio effect that hands the area to the next.
#include "audio/audio_effect.h"

// SoundtrackAudioEffect (audio/soundtrack/soundtrack.h): an audio effect that plays a sound
//   file at the demo time. Link audio_soundtrack.
#include "audio/soundtrack/soundtrack.h"

// The drivers put these adapters in place themselves; a demo does not make them:
// OpenGLAdapter and FrameConverter (video/adapters/opengl/opengl_adapter.h) show a pixel
//   effect in the OpenGL window;
// OffscreenGLAdapter (video/adapters/offscreen/offscreen_adapter.h) draws an OpenGL effect
//   into the pixel frames of a disk run.
