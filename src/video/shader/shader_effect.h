// The shader effect: an OpenGL effect that draws a GLSL fragment shader from a file over the
// whole viewport, reloading the file when it is saved during a live run.
#pragma once

#include "video/adapters/opengl/opengl_adapter.h"

class FileWatch;
class SyncTracks;
struct ShaderTrackUniforms;
struct ShaderConventionUniforms;
class ShaderSources;

// The shader sees these uniforms (declare the ones it uses):
//   uniform float time;           // demo time in seconds
//   uniform vec2 resolution;      // the picture (the viewport) in pixels
//   uniform int frame;            // frames drawn since open, from 0
//   uniform sampler2D previous;   // what was drawn before it in this frame (a chain), read
//                                 // at gl_FragCoord.xy / resolution
//   uniform float NAME;           // the sync track NAME's value at the frame's time, for
//                                 // each track of the effect's tracks
// and those of two other tools' conventions, so that shaders written for them run as they
// are: a shader that defines mainImage and no main is a Shadertoy shader, compiled inside a
// prelude that declares iResolution, iTime, iTimeDelta, iFrame, iFrameRate, iDate, iMouse,
// iSampleRate, iChannel0..3 (iChannel0: what was drawn before it, as "previous") and
// iChannelResolution, and a main that calls mainImage; a Bonzomatic shader declares its own
// fGlobalTime, fFrameTime, v2Resolution and texPreviousFrame (what this effect drew on the
// frame before), which are set. An error about a name one of them knows comes with a note on
// how to have it.
// gl_TexCoord[0].xy runs from (0, 0) at the bottom left to (1, 1) at the top right, and
// gl_FragCoord.xy from (0, 0) at the picture's bottom left corner, also when the picture is
// letterboxed in a window or frame of another shape.
//
// What the compiler says goes out as diagnostics ("tunnel.frag:12: error: ...", warnings as
// warnings); a shader that compiles again after an error says "tunnel.frag: reloaded".
struct ShaderVideoEffect : OpenGLVideoEffect {
    // Reads and compiles the file; when it compiles and links it replaces the program drawn
    // so far, else its errors are reported with the file and line and the last good program
    // keeps drawing. 1 when the file's program is now the one drawn.
    int (*reload)(ShaderVideoEffect *effect);
    char *path;
    int watch_file;        // reload when the file is saved: set by open in a live run
    FileWatch *watch;      // open .. close while watch_file is set
    unsigned program;      // the last good program, 0 before the first
    int time_location;     // uniform locations in program, -1 when it doesn't use one
    int resolution_location;
    int frame_location;
    int previous_location;
    int origin_location;   // of the picture's corner in the drawable, for gl_FragCoord
    unsigned previous_texture;  // what the chain drew before, for "previous"
    int previous_width;
    int previous_height;
    int frame;             // the number of the next frame
    int reloads;           // programs installed since construction
    // The sync tracks the shader sees as uniforms (null: none), set by whoever owns them;
    // the uniforms are looked up again when the tracks or the program change.
    const SyncTracks *tracks;
    ShaderTrackUniforms *track_uniforms;
    ShaderConventionUniforms *conventions;  // made by the first load
    // Buffers and images the shader reads (null: none), the buffer it draws into instead of
    // the picture (null: the picture), and its iChannel0..3 by source name (null or
    // "previous": what was drawn before it); set with shader_effect_set_sources.
    ShaderSources *sources;
    char *output;
    char *channels[4];
    // The first errors of the last load that failed, one a line ("tunnel.frag:12: error:
    // ..."), for those who show them; empty once the file compiles.
    char errors[1024];
};

// An effect that draws the fragment shader in path (copied). open needs the OpenGL context it
// will draw in: it loads the file, and in a live run (the demo record's disk_mode clear) starts
// watching it. A file that does not compile at open fails open in a disk run; a live run goes
// on drawing nothing until the file is saved in a form that compiles.
ShaderVideoEffect *ShaderVideoEffect_new(ShaderVideoEffect *memory, const char *path);

int shader_effect_reload(ShaderVideoEffect *effect);

// The sources the shader reads (the caller's; they outlive the effect), the buffer it draws
// into (null: the picture) and the sources of its iChannel0..3 (nulls: what was drawn before
// it for iChannel0, nothing for the others); the names are copied. A sampler2D uniform named
// after a source reads it too.
void shader_effect_set_sources(ShaderVideoEffect *effect, ShaderSources *sources, const char *output,
                               const char *const channels[4]);
