// Shaders as other tools write them, run as they are: Shadertoy's, whose code is a mainImage
// function using uniforms the tool declares for it (iTime, iResolution, iChannel0..3, ...), and
// Bonzomatic's, which declare their own (fGlobalTime, v2Resolution, texPreviousFrame, ...) and
// only need them set. And a hint for a compiler error about a name one of them knows.
#pragma once

#include <string>

enum ShaderConvention {
    SHADER_CONVENTION_OWN,        // main(), the framework's uniforms (time, resolution, ...)
    SHADER_CONVENTION_SHADERTOY,  // mainImage(out vec4, in vec2), no main
};

// The convention source follows: Shadertoy's when it defines mainImage and no main.
ShaderConvention shader_convention_of(const std::string &source);

// The source to compile for a Shadertoy shader: its own text between a prelude (a #version,
// Shadertoy's uniforms, an output) and an epilogue (a main that calls mainImage with the
// fragment's coordinates and writes its colour, opaque, as Shadertoy shows it). A #line keeps
// the compiler's line numbers those of the file.
std::string shader_shadertoy_source(const std::string &source);

// For a compiler message that a name is undeclared, a hint when a convention knows the name
// ("iTime: add `uniform float iTime;` or write mainImage, as Shadertoy does"); "" otherwise.
std::string shader_convention_hint(const std::string &message);

// The GLSL version a source asks for with its #version line (110 without one; "300 es" is
// 300).
int shader_glsl_version(const std::string &source);
// Whether the #version line asks for GLSL ES ("#version 300 es"), whose declarations need a
// precision.
bool shader_glsl_is_es(const std::string &source);
// Whether "#line N" numbers the next line N in the version source asks for (GLSL 3.30 on and
// GLSL ES 3.00 on); before, it numbers it N + 1.
bool shader_line_names_next_line(const std::string &source);
