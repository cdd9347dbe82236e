// Shadertoy's prelude and epilogue, the names each convention knows, and reading a #version.
#include "video/shader/shader_conventions.h"

#include <cstdio>
#include <cstring>
#include <sstream>
#include <string>

namespace {

// True for the characters of a GLSL name; a match with one of these on either side is part of a
// longer name, so looking for "main" skips "mainImage" because of the 'I' after it.
bool is_name_character(char c)
{
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_';
}

// The source without its comments (each replaced by a space, its line ends kept).
std::string without_comments(const std::string &source)
{
    // Block comments become a space plus each newline they held, so every line of the result keeps
    // its line number in the source.
    std::string out;
    out.reserve(source.size());
    for (size_t i = 0; i < source.size();) {
        if (source.compare(i, 2, "//") == 0) {
            // The loop stops on the newline without taking it, so the next pass copies it and the
            // line count holds.
            while (i < source.size() && source[i] != '\n')
                i++;
            out += ' ';
        } else if (source.compare(i, 2, "/*") == 0) {
            const size_t end = source.find("*/", i + 2);
            const size_t stop = end == std::string::npos ? source.size() : end + 2;
            out += ' ';
            for (; i < stop; i++)
                if (source[i] == '\n')
                    out += '\n';
        } else {
            out += source[i++];
        }
    }
    return out;
}

// Whether name is defined as a function in code: the name, then "(", then a ")" followed by
// "{" (a definition, not a call).
bool defines_function(const std::string &code, const char *name)
{
    const size_t length = strlen(name);
    // A match that stands inside a longer name, or that isn't followed by a parameter list and
    // then "{", is skipped, and the search goes on after it.
    for (size_t at = code.find(name); at != std::string::npos; at = code.find(name, at + length)) {
        if ((at > 0 && is_name_character(code[at - 1])) || is_name_character(code[at + length]))
            continue;
        size_t i = code.find_first_not_of(" \t\r\n", at + length);
        if (i == std::string::npos || code[i] != '(')
            continue;
        // The first ")" after the "(" counts as the end of the parameter list. A call ("main();")
        // or a prototype ("void mainImage(out vec4 c, in vec2 p);") has ";" after it, not "{", and
        // doesn't count.
        const size_t close = code.find(')', i);
        if (close == std::string::npos)
            continue;
        i = code.find_first_not_of(" \t\r\n", close + 1);
        if (i != std::string::npos && code[i] == '{')
            return true;
    }
    return false;
}

// One name a convention declares, with the declaration a hint suggests for it;
// shader_convention_hint reads the table.
struct KnownName {
    const char *name;
    const char *declaration;  // what declares it
    const char *convention;   // whose it is
};

// The table is checked in order and the first name found wins. Whole-name matching keeps "iTime"
// from matching inside "iTimeDelta".
const KnownName KNOWN_NAMES[] = {
    {"iTime", "uniform float iTime;", "Shadertoy"},
    {"iTimeDelta", "uniform float iTimeDelta;", "Shadertoy"},
    {"iFrame", "uniform int iFrame;", "Shadertoy"},
    {"iFrameRate", "uniform float iFrameRate;", "Shadertoy"},
    {"iResolution", "uniform vec3 iResolution;", "Shadertoy"},
    {"iDate", "uniform vec4 iDate;", "Shadertoy"},
    {"iMouse", "uniform vec4 iMouse;", "Shadertoy"},
    {"iSampleRate", "uniform float iSampleRate;", "Shadertoy"},
    {"iChannel0", "uniform sampler2D iChannel0;", "Shadertoy"},
    {"iChannel1", "uniform sampler2D iChannel1;", "Shadertoy"},
    {"iChannel2", "uniform sampler2D iChannel2;", "Shadertoy"},
    {"iChannel3", "uniform sampler2D iChannel3;", "Shadertoy"},
    {"iChannelResolution", "uniform vec3 iChannelResolution[4];", "Shadertoy"},
    {"fGlobalTime", "uniform float fGlobalTime;", "Bonzomatic"},
    {"fFrameTime", "uniform float fFrameTime;", "Bonzomatic"},
    {"v2Resolution", "uniform vec2 v2Resolution;", "Bonzomatic"},
    {"texPreviousFrame", "uniform sampler2D texPreviousFrame;", "Bonzomatic"},
    {"texFFT", "uniform sampler1D texFFT;", "Bonzomatic"},
    {"texFFTSmoothed", "uniform sampler1D texFFTSmoothed;", "Bonzomatic"},
    {"texFFTIntegrated", "uniform sampler1D texFFTIntegrated;", "Bonzomatic"},
    {"time", "uniform float time;", "this framework"},
    {"resolution", "uniform vec2 resolution;", "this framework"},
    {"frame", "uniform int frame;", "this framework"},
    {"previous", "uniform sampler2D previous;", "this framework"},
};

}  // namespace

// Comments are stripped first, so a commented-out main doesn't count. A source defining both
// mainImage and main follows the framework's own convention.
ShaderConvention shader_convention_of(const std::string &source)
{
    const std::string code = without_comments(source);
    return defines_function(code, "mainImage") && !defines_function(code, "main") ? SHADER_CONVENTION_SHADERTOY
                                                                                   : SHADER_CONVENTION_OWN;
}

std::string shader_shadertoy_source(const std::string &source)
{
    // A #version of the shader's own stays first; without one, GLSL 3.30 (Shadertoy's code is
    // GLSL ES 3.00: texture(), in and out, integers) where the driver offers it.
    std::string version = "#version 330\n", body = source;
    // The file line the body starts on. With "#version 300 es\n" first, the version text holds one
    // newline and body_line is 2; blank lines before the #version are counted too.
    int body_line = 1;
    const size_t start = source.find_first_not_of(" \t\r\n");
    if (start != std::string::npos && source.compare(start, 8, "#version") == 0) {
        const size_t end = source.find('\n', start);
        version = source.substr(0, end == std::string::npos ? source.size() : end + 1);
        // A #version with no line end leaves an empty body.
        body = end == std::string::npos ? "" : source.substr(end + 1);
        for (char c : version)
            body_line += c == '\n';
    }
    const int glsl = shader_glsl_version(version);
    // From GLSL 1.30 the colour goes to a declared out variable; before it, to gl_FragColor.
    const bool modern = glsl >= 130;
    std::string out = version;
    // GLSL ES declares nothing without a precision; WebGL's pages give Shadertoy's code these.
    if (shader_glsl_is_es(version))
        out += "precision highp float;\nprecision highp int;\n";
    // Every Shadertoy uniform is declared here so mainImage code compiles unchanged; the reload
    // looks each up by name, and one the shader doesn't use reads -1 and is never set.
    out += "uniform vec3 iResolution;\n"
           "uniform float iTime;\n"
           "uniform float iTimeDelta;\n"
           "uniform float iFrameRate;\n"
           "uniform int iFrame;\n"
           "uniform vec4 iDate;\n"
           "uniform vec4 iMouse;\n"
           "uniform float iSampleRate;\n"
           "uniform sampler2D iChannel0;\n"
           "uniform sampler2D iChannel1;\n"
           "uniform sampler2D iChannel2;\n"
           "uniform sampler2D iChannel3;\n"
           "uniform vec3 iChannelResolution[4];\n"
           "uniform float iChannelTime[4];\n";
    if (modern)
        out += "out vec4 qx_fragment_colour;\n";
    out += "#line " + std::to_string(shader_line_names_next_line(version) ? body_line : body_line - 1) + "\n";
    out += body;
    // A final newline keeps the added main off the body's last line, where a trailing // comment
    // would hide it.
    if (!body.empty() && body.back() != '\n')
        out += '\n';
    out += "void main()\n{\n"
           "    vec4 colour = vec4(0.0, 0.0, 0.0, 1.0);\n"
           "    mainImage(colour, gl_FragCoord.xy);\n";
    // Alpha is always 1, whatever mainImage wrote.
    out += modern ? "    qx_fragment_colour = vec4(colour.rgb, 1.0);\n}\n" : "    gl_FragColor = vec4(colour.rgb, 1.0);\n}\n";
    return out;
}

// Only a message about an undeclared or undefined name gets a hint. For example, "'iTime' :
// undeclared identifier" gives "iTime: add `uniform float iTime;` or write mainImage(out vec4, in
// vec2) without main, as Shadertoy does".
std::string shader_convention_hint(const std::string &message)
{
    if (message.find("undeclared") == std::string::npos && message.find("undefined") == std::string::npos &&
        message.find("not declared") == std::string::npos)
        return "";
    for (const KnownName &known : KNOWN_NAMES) {
        const size_t length = strlen(known.name);
        for (size_t at = message.find(known.name); at != std::string::npos; at = message.find(known.name, at + 1)) {
            if ((at > 0 && is_name_character(message[at - 1])) || is_name_character(message[at + length]))
                continue;
            std::string hint = std::string(known.name) + ": add `" + known.declaration + "`";
            if (!strcmp(known.convention, "Shadertoy"))
                hint += " or write mainImage(out vec4, in vec2) without main, as Shadertoy does";
            else if (!strcmp(known.convention, "Bonzomatic"))
                hint += " (Bonzomatic's name: the value is given)";
            return hint;
        }
    }
    return "";
}

bool shader_glsl_is_es(const std::string &source)
{
    // Only the first "#version" in the source is read, and only that line is split into words.
    const size_t at = source.find("#version");
    if (at == std::string::npos)
        return false;
    const size_t end = source.find('\n', at);
    const std::string line = source.substr(at, end == std::string::npos ? std::string::npos : end - at);
    std::istringstream words(line);
    std::string word;
    while (words >> word)
        if (word == "es")
            return true;
    return false;
}

bool shader_line_names_next_line(const std::string &source)
{
    // The 3.30-and-later rule holds for desktop GLSL, the 3.00-and-later rule for GLSL ES.
    return shader_glsl_version(source) >= (shader_glsl_is_es(source) ? 300 : 330);
}

int shader_glsl_version(const std::string &source)
{
    const size_t at = source.find("#version");
    if (at == std::string::npos)
        return 110;
    int version = 110;
    // sscanf skips the spaces after "#version" and stops at the number's end, so "#version 300 es"
    // gives 300; text without a number there gives 110.
    if (sscanf(source.c_str() + at + 8, "%d", &version) != 1)
        return 110;
    return version;
}
