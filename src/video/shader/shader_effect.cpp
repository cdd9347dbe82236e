// The shader effect's OpenGL side: the GL 2.0 entry points are fetched through SDL (the
// context is SDL's), compile and link logs are turned into file:line lines, and the quad is
// drawn with the fixed-function vertex stage under the fragment shader.
#include "video/shader/shader_effect.h"

#include "core/diagnostics.h"
#include "video/shader/shader_conventions.h"
#include "video/shader/shader_sources.h"
#include "host/demo.h"
#include "host/sync_tracks.h"
#include "platform/file_watch.h"

#include <SDL.h>
#include <GL/gl.h>
#include <GL/glext.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <fstream>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

// The uniforms of the other conventions (Shadertoy's, Bonzomatic's) a program uses, -1 for
// those it doesn't, and the picture this effect drew last frame (texPreviousFrame).
struct ShaderConventionUniforms {
    GLint resolution3 = -1, time = -1, time_delta = -1, frame = -1, frame_rate = -1, date = -1, mouse = -1,
          sample_rate = -1, channel[4] = {-1, -1, -1, -1}, channel_resolution = -1;
    GLint global_time = -1, frame_time = -1, resolution2 = -1, previous_frame = -1;
    std::vector<std::pair<std::string, GLint>> named_sources;  // sampler2D uniforms named after sources
    double last_time_ms = -1;
    GLuint feedback_texture = 0;
    int feedback_width = 0, feedback_height = 0;
};

struct ShaderTrackUniforms {
    GLuint program = 0;        // the program the locations are of
    unsigned generation = 0;   // and the tracks' generation
    std::vector<std::pair<std::string, GLint>> locations;
};

LOG_DEFINE_CATEGORY(MOBR_DEMOS_SYSTEM_SHADER);
LOG_DEFAULT_CATEGORY(MOBR_DEMOS_SYSTEM_SHADER);

namespace {

struct GL2 {
    PFNGLCREATESHADERPROC CreateShader;
    PFNGLSHADERSOURCEPROC ShaderSource;
    PFNGLCOMPILESHADERPROC CompileShader;
    PFNGLGETSHADERIVPROC GetShaderiv;
    PFNGLGETSHADERINFOLOGPROC GetShaderInfoLog;
    PFNGLDELETESHADERPROC DeleteShader;
    PFNGLCREATEPROGRAMPROC CreateProgram;
    PFNGLATTACHSHADERPROC AttachShader;
    PFNGLLINKPROGRAMPROC LinkProgram;
    PFNGLGETPROGRAMIVPROC GetProgramiv;
    PFNGLGETPROGRAMINFOLOGPROC GetProgramInfoLog;
    PFNGLDELETEPROGRAMPROC DeleteProgram;
    PFNGLUSEPROGRAMPROC UseProgram;
    PFNGLGETUNIFORMLOCATIONPROC GetUniformLocation;
    PFNGLUNIFORM1FPROC Uniform1f;
    PFNGLUNIFORM2FPROC Uniform2f;
    PFNGLUNIFORM3FPROC Uniform3f;
    PFNGLUNIFORM4FPROC Uniform4f;
    PFNGLUNIFORM3FVPROC Uniform3fv;
    PFNGLUNIFORM1IPROC Uniform1i;
    PFNGLACTIVETEXTUREPROC ActiveTexture;
};

template <class F>
bool fetch(F *slot, const char *name)
{
    *slot = reinterpret_cast<F>(SDL_GL_GetProcAddress(name));
    return *slot != nullptr;
}

// The entry points of the current context, or null with an error when it lacks one.
const GL2 *gl2()
{
    static GL2 gl;
    static bool loaded = false;
    if (loaded)
        return &gl;
    const bool ok = fetch(&gl.CreateShader, "glCreateShader") && fetch(&gl.ShaderSource, "glShaderSource") &&
                    fetch(&gl.CompileShader, "glCompileShader") && fetch(&gl.GetShaderiv, "glGetShaderiv") &&
                    fetch(&gl.GetShaderInfoLog, "glGetShaderInfoLog") && fetch(&gl.DeleteShader, "glDeleteShader") &&
                    fetch(&gl.CreateProgram, "glCreateProgram") && fetch(&gl.AttachShader, "glAttachShader") &&
                    fetch(&gl.LinkProgram, "glLinkProgram") && fetch(&gl.GetProgramiv, "glGetProgramiv") &&
                    fetch(&gl.GetProgramInfoLog, "glGetProgramInfoLog") &&
                    fetch(&gl.DeleteProgram, "glDeleteProgram") && fetch(&gl.UseProgram, "glUseProgram") &&
                    fetch(&gl.GetUniformLocation, "glGetUniformLocation") && fetch(&gl.Uniform1f, "glUniform1f") &&
                    fetch(&gl.Uniform2f, "glUniform2f") && fetch(&gl.Uniform3f, "glUniform3f") &&
                    fetch(&gl.Uniform4f, "glUniform4f") && fetch(&gl.Uniform3fv, "glUniform3fv") &&
                    fetch(&gl.Uniform1i, "glUniform1i") &&
                    fetch(&gl.ActiveTexture, "glActiveTexture");
    if (!ok) {
        LOG_ERROR("the OpenGL context has no shaders (OpenGL 2.0 entry points missing).");
        return nullptr;
    }
    loaded = true;
    return &gl;
}

ShaderVideoEffect *shader(CoreEffect *effect)
{
    return static_cast<ShaderVideoEffect *>(effect);
}

// The line number a compiler message gives for its source, or 0. Mesa writes "0:12(5): ...",
// other drivers "0(12) : ...".
int message_line(const std::string &message, std::string *rest)
{
    int source = 0, line = 0, column = 0, used = 0;
    if (sscanf(message.c_str(), "%d:%d(%d):%n", &source, &line, &column, &used) == 3 && used > 0) {
        *rest = message.substr(size_t(used));
        return line;
    }
    used = 0;
    if (sscanf(message.c_str(), "%d(%d) :%n", &source, &line, &used) == 2 && used > 0) {
        *rest = message.substr(size_t(used));
        return line;
    }
    *rest = message;
    return 0;
}

// The first errors of a load, kept for the picture.
void keep_error(ShaderVideoEffect *s, const std::string &line)
{
    const size_t used = strlen(s->errors);
    if (used + line.size() + 2 < sizeof s->errors)
        snprintf(s->errors + used, sizeof s->errors - used, "%s%s", used ? "\n" : "", line.c_str());
}

// One diagnostic per message of a compile or link log, each naming the file and line, an
// error or a warning as the compiler calls it (a message of neither kind is an error when the
// shader failed). The errors are kept for the picture too.
void report_log(ShaderVideoEffect *s, const std::string &log, bool failed)
{
    std::istringstream lines(log);
    std::string message;
    bool any = false;
    while (std::getline(lines, message)) {
        if (message.find_first_not_of(" \t\r") == std::string::npos)
            continue;
        std::string rest;
        const int line = message_line(message, &rest);
        const size_t start = rest.find_first_not_of(' ');
        rest = start == std::string::npos ? "" : rest.substr(start);
        while (!rest.empty() && (rest.back() == '\r' || rest.back() == ' '))
            rest.pop_back();
        DiagnosticKind kind = failed ? DIAGNOSTIC_ERROR : DIAGNOSTIC_WARNING;
        for (const auto &named : {std::make_pair("error:", DIAGNOSTIC_ERROR), std::make_pair("warning:", DIAGNOSTIC_WARNING),
                                  std::make_pair("ERROR:", DIAGNOSTIC_ERROR), std::make_pair("WARNING:", DIAGNOSTIC_WARNING)}) {
            if (rest.compare(0, strlen(named.first), named.first) == 0) {
                kind = named.second;
                const size_t text = rest.find_first_not_of(' ', strlen(named.first));
                rest = text == std::string::npos ? "" : rest.substr(text);
                break;
            }
        }
        diagnostic(s->path, line, kind, "%s", rest.c_str());
        if (kind == DIAGNOSTIC_ERROR)
            keep_error(s, std::string(s->path) + (line > 0 ? ":" + std::to_string(line) : "") + ": error: " + rest);
        // A name another convention knows: say how to have it.
        const std::string hint = kind == DIAGNOSTIC_ERROR ? shader_convention_hint(rest) : "";
        if (!hint.empty()) {
            diagnostic(s->path, line, DIAGNOSTIC_NOTE, "%s", hint.c_str());
            keep_error(s, std::string(s->path) + (line > 0 ? ":" + std::to_string(line) : "") + ": note: " + hint);
        }
        any = true;
    }
    if (!any && failed) {
        diagnostic(s->path, 0, DIAGNOSTIC_ERROR, "the shader doesn't compile (no message from OpenGL)");
        keep_error(s, std::string(s->path) + ": error: the shader doesn't compile");
    }
}

std::string info_log(const GL2 *gl, GLuint object, bool is_program)
{
    GLint size = 0;
    if (is_program)
        gl->GetProgramiv(object, GL_INFO_LOG_LENGTH, &size);
    else
        gl->GetShaderiv(object, GL_INFO_LOG_LENGTH, &size);
    if (size <= 1)
        return {};
    std::string text(size_t(size), '\0');
    GLsizei written = 0;
    if (is_program)
        gl->GetProgramInfoLog(object, size, &written, &text[0]);
    else
        gl->GetShaderInfoLog(object, size, &written, &text[0]);
    text.resize(size_t(written > 0 ? written : 0));
    return text;
}

// The linked program of source, or 0 after its messages were reported; a program that
// builds has its warnings reported.
GLuint build_program(const GL2 *gl, ShaderVideoEffect *s, const std::string &source)
{
    GLuint fragment = gl->CreateShader(GL_FRAGMENT_SHADER);
    if (!fragment) {
        LOG_ERROR("%s: OpenGL made no shader object.", s->path);
        return 0;
    }
    const GLchar *text = source.c_str();
    const GLint length = GLint(source.size());
    gl->ShaderSource(fragment, 1, &text, &length);
    gl->CompileShader(fragment);
    GLint compiled = GL_FALSE;
    gl->GetShaderiv(fragment, GL_COMPILE_STATUS, &compiled);
    const std::string compile_log = info_log(gl, fragment, false);
    if (!compiled) {
        report_log(s, compile_log, true);
        gl->DeleteShader(fragment);
        return 0;
    }
    GLuint program = gl->CreateProgram();
    gl->AttachShader(program, fragment);
    gl->LinkProgram(program);
    gl->DeleteShader(fragment);  // stays alive while attached
    GLint linked = GL_FALSE;
    gl->GetProgramiv(program, GL_LINK_STATUS, &linked);
    if (!linked) {
        report_log(s, info_log(gl, program, true), true);
        gl->DeleteProgram(program);
        return 0;
    }
    report_log(s, compile_log, false);
    return program;
}

// The name of the uniform through which a shader that reads gl_FragCoord learns where the
// picture starts in the drawable.
const char *const ORIGIN_UNIFORM = "qx_picture_origin";

bool is_name_character(char c)
{
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_';
}

// Whether the line (without its end) is part of the head that must come first in a shader:
// #version and #extension directives, blank lines and comments. *in_comment carries a block
// comment over to the next line.
bool is_head_line(const std::string &line, bool *in_comment)
{
    size_t at = 0;
    for (;;) {
        if (*in_comment) {
            const size_t close = line.find("*/", at);
            if (close == std::string::npos)
                return true;
            *in_comment = false;
            at = close + 2;
        }
        at = line.find_first_not_of(" \t\r", at);
        if (at == std::string::npos || line.compare(at, 2, "//") == 0)
            return true;
        if (line.compare(at, 2, "/*") != 0)
            break;
        *in_comment = true;
        at += 2;
    }
    if (line[at] != '#')
        return false;
    const size_t word = line.find_first_not_of(" \t", at + 1);
    return word != std::string::npos &&
           (line.compare(word, 7, "version") == 0 || line.compare(word, 9, "extension") == 0);
}

// The source as compiled. gl_FragCoord counts from the drawable's corner, but in a letterboxed
// window or frame the picture starts further in: each gl_FragCoord is read relative to the
// picture, through a uniform declared after the head. A #line keeps the lines of messages
// those of the file (before GLSL 3.30, "#line N" numbers the next line N + 1).
std::string picture_source(const std::string &source)
{
    static const std::string name = "gl_FragCoord";
    std::string out;
    size_t copied = 0;
    for (size_t at = source.find(name); at != std::string::npos; at = source.find(name, at + name.size())) {
        const size_t end = at + name.size();
        if ((at > 0 && is_name_character(source[at - 1])) || (end < source.size() && is_name_character(source[end])))
            continue;
        out += source.substr(copied, at - copied);
        out += std::string("(gl_FragCoord - vec4(") + ORIGIN_UNIFORM + ", 0.0, 0.0))";
        copied = end;
    }
    if (copied == 0)
        return source;
    out += source.substr(copied);

    size_t head_end = 0;
    bool in_comment = false;
    for (size_t line_start = 0; line_start < out.size();) {
        const size_t line_end = out.find('\n', line_start);
        const std::string line = out.substr(line_start, line_end == std::string::npos ? std::string::npos
                                                                                         : line_end - line_start);
        const bool was_in_comment = in_comment;
        if (!is_head_line(line, &in_comment) || line_end == std::string::npos)
            break;
        line_start = line_end + 1;
        const size_t start = line.find_first_not_of(" \t");
        if (!was_in_comment && !in_comment && start != std::string::npos && line[start] == '#')
            head_end = line_start;  // after the last directive of the head
    }
    int directive_lines = 0;
    for (size_t i = 0; i < head_end; i++)
        directive_lines += out[i] == '\n';
    const std::string head = out.substr(0, head_end);
    const int next_line = shader_line_names_next_line(head) ? directive_lines + 1 : directive_lines;
    // GLSL ES wants a precision, which GLSL before 1.30 doesn't know.
    const char *type = shader_glsl_is_es(head) ? "uniform highp vec2 " : "uniform vec2 ";
    return head + type + ORIGIN_UNIFORM + ";\n#line " + std::to_string(next_line) + "\n" + out.substr(head_end);
}

bool read_text(ShaderVideoEffect *s, std::string *text)
{
    std::ifstream in(s->path, std::ios::binary);
    if (!in) {
        const char *why = strerror(errno);
        diagnostic(s->path, 0, DIAGNOSTIC_ERROR, "the shader can't be read: %s", why);
        keep_error(s, std::string(s->path) + ": error: the shader can't be read: " + why);
        return false;
    }
    std::ostringstream all;
    all << in.rdbuf();
    *text = all.str();
    if (text->find('\0') != std::string::npos) {
        diagnostic(s->path, 0, DIAGNOSTIC_ERROR, "the shader is not a text file");
        keep_error(s, std::string(s->path) + ": error: the shader is not a text file");
        return false;
    }
    return true;
}

// The uniforms of the tracks in the current program, looked up again when the program or
// the tracks changed; then each set to its track's value at time_ms.
void set_track_uniforms(const GL2 *gl, ShaderVideoEffect *s, double time_ms)
{
    if (!s->tracks)
        return;
    if (!s->track_uniforms)
        s->track_uniforms = new ShaderTrackUniforms;
    ShaderTrackUniforms *uniforms = s->track_uniforms;
    if (uniforms->program != s->program || uniforms->generation != s->tracks->generation()) {
        uniforms->program = s->program;
        uniforms->generation = s->tracks->generation();
        uniforms->locations.clear();
        for (const std::string &name : s->tracks->names()) {
            const GLint location = gl->GetUniformLocation(s->program, name.c_str());
            if (location >= 0)
                uniforms->locations.push_back({name, location});
        }
    }
    for (const auto &uniform : uniforms->locations)
        gl->Uniform1f(uniform.second, float(s->tracks->value(uniform.first, time_ms)));
}

// The uniforms of Shadertoy's and Bonzomatic's conventions the program uses, at time_ms in a
// picture of width x height; the picture this effect drew last frame is on texture unit 1.
void set_convention_uniforms(const GL2 *gl, ShaderVideoEffect *s, double time_ms, int frame, int width, int height,
                             int picture_width, int picture_height)
{
    ShaderConventionUniforms *u = s->conventions;
    if (!u)
        return;
    const Demo *demo = demo_get();
    const double delta_ms = u->last_time_ms >= 0 && time_ms > u->last_time_ms ? time_ms - u->last_time_ms
                                                                                : demo->frame_period;
    u->last_time_ms = time_ms;
    const float seconds = float(time_ms / 1000.0);
    if (u->resolution3 >= 0)
        gl->Uniform3f(u->resolution3, float(width), float(height), 1.0f);
    if (u->time >= 0)
        gl->Uniform1f(u->time, seconds);
    if (u->global_time >= 0)
        gl->Uniform1f(u->global_time, seconds);
    if (u->time_delta >= 0)
        gl->Uniform1f(u->time_delta, float(delta_ms / 1000.0));
    if (u->frame_time >= 0)
        gl->Uniform1f(u->frame_time, float(delta_ms / 1000.0));
    if (u->frame >= 0)
        gl->Uniform1i(u->frame, frame);
    if (u->frame_rate >= 0)
        gl->Uniform1f(u->frame_rate, demo->frame_period > 0 ? float(1000.0 / demo->frame_period) : 60.0f);
    if (u->resolution2 >= 0)
        gl->Uniform2f(u->resolution2, float(width), float(height));
    if (u->mouse >= 0)
        gl->Uniform4f(u->mouse, 0, 0, 0, 0);
    if (u->sample_rate >= 0)
        gl->Uniform1f(u->sample_rate, float(demo->audio_rate));
    if (u->date >= 0) {
        // A render repeats: its date is the first of January 2000, as long after midnight as
        // the demo's time; a live run has the day's.
        if (demo->disk_mode) {
            gl->Uniform4f(u->date, 2000.0f, 0.0f, 1.0f, seconds);
        } else {
            const time_t now = ::time(nullptr);
            struct tm local = {};
            localtime_r(&now, &local);
            gl->Uniform4f(u->date, float(local.tm_year + 1900), float(local.tm_mon), float(local.tm_mday),
                          float(local.tm_hour * 3600 + local.tm_min * 60 + local.tm_sec));
        }
    }
    // iChannel0..3: the sources named for them on units 2 to 5; without one, iChannel0 is what
    // the passes before drew (unit 0, as "previous") and the others sample nothing.
    float resolutions[12] = {};
    for (int i = 0; i < 4; i++) {
        const char *name = s->channels[i];
        int source_width = 0, source_height = 0;
        unsigned texture = 0;
        if (name && strcmp(name, "previous") != 0 && s->sources)
            texture = s->sources->texture(name, picture_width, picture_height, &source_width, &source_height);
        const bool previous = (!name && i == 0) || (name && !strcmp(name, "previous"));
        if (previous) {
            source_width = picture_width;
            source_height = picture_height;
        }
        resolutions[3 * i] = float(source_width);
        resolutions[3 * i + 1] = float(source_height);
        resolutions[3 * i + 2] = source_width ? 1.0f : 0.0f;
        if (u->channel[i] < 0)
            continue;
        if (previous) {
            gl->Uniform1i(u->channel[i], 0);
            continue;
        }
        gl->ActiveTexture(GL_TEXTURE2 + i);
        glBindTexture(s->sources && s->sources->is_one_dimensional(name) ? GL_TEXTURE_1D : GL_TEXTURE_2D, texture);
        gl->Uniform1i(u->channel[i], 2 + i);
    }
    if (u->channel_resolution >= 0)
        gl->Uniform3fv(u->channel_resolution, 4, resolutions);
    // Sources read by name, on units 6 on.
    int unit = 6;
    for (const auto &named : u->named_sources) {
        int source_width = 0, source_height = 0;
        const unsigned texture =
            s->sources->texture(named.first, picture_width, picture_height, &source_width, &source_height);
        gl->ActiveTexture(GL_TEXTURE0 + unit);
        glBindTexture(s->sources->is_one_dimensional(named.first) ? GL_TEXTURE_1D : GL_TEXTURE_2D, texture);
        gl->Uniform1i(named.second, unit++);
    }
    gl->ActiveTexture(GL_TEXTURE0);
    if (u->previous_frame >= 0) {
        gl->ActiveTexture(GL_TEXTURE1);
        glBindTexture(GL_TEXTURE_2D, u->feedback_texture);
        gl->Uniform1i(u->previous_frame, 1);
        gl->ActiveTexture(GL_TEXTURE0);
    }
}

// Copies the framebuffer's rectangle at (x, y) into *texture, which is (re)made at that size
// first, from pixels (null: undefined) and sampled with filter. Without alpha, the texture
// reads an alpha of 1 on every drawable, as in a window.
void copy_into_texture(GLuint *texture, int *texture_width, int *texture_height, GLint filter, const void *pixels,
                       int x, int y, int width, int height)
{
    if (!*texture || *texture_width != width || *texture_height != height) {
        if (!*texture)
            glGenTextures(1, texture);
        glBindTexture(GL_TEXTURE_2D, *texture);
        glTexImage2D(GL_TEXTURE_2D, 0, GL_RGB8, width, height, 0, GL_RGB, GL_UNSIGNED_BYTE, pixels);
        glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, filter);
        glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, filter);
        glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_S, GL_CLAMP_TO_EDGE);
        glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_T, GL_CLAMP_TO_EDGE);
        *texture_width = width;
        *texture_height = height;
    }
    glBindTexture(GL_TEXTURE_2D, *texture);
    glCopyTexSubImage2D(GL_TEXTURE_2D, 0, 0, 0, x, y, width, height);
}

// Keeps what this effect drew for texPreviousFrame on the next frame: the viewport's
// rectangle, a black picture before the first.
void keep_feedback(ShaderVideoEffect *s, int x, int y, int width, int height)
{
    ShaderConventionUniforms *u = s->conventions;
    if (!u || u->previous_frame < 0)
        return;
    const std::vector<uint8_t> black(u->feedback_width == width && u->feedback_height == height
                                         ? 0
                                         : size_t(width) * size_t(height) * 3,
                                     0);
    copy_into_texture(&u->feedback_texture, &u->feedback_width, &u->feedback_height, GL_LINEAR, black.data(), x, y,
                      width, height);
}

void release_gl(ShaderVideoEffect *s)
{
    if (s->conventions && s->conventions->feedback_texture) {
        glDeleteTextures(1, &s->conventions->feedback_texture);
        s->conventions->feedback_texture = 0;
        s->conventions->feedback_width = s->conventions->feedback_height = 0;
    }
    if (s->program)
        if (const GL2 *gl = gl2())
            gl->DeleteProgram(s->program);
    s->program = 0;
    if (s->previous_texture) {
        GLuint texture = s->previous_texture;
        glDeleteTextures(1, &texture);
    }
    s->previous_texture = 0;
    s->previous_width = s->previous_height = 0;
}

int shader_open(CoreEffect *base)
{
    ShaderVideoEffect *s = shader(base);
    if (!gl2())
        return 0;
    s->frame = 0;
    s->watch_file = !demo_get()->disk_mode;
    if (s->watch_file && !s->watch) {
        s->watch = new FileWatch(s->path);
        if (!s->watch->watching())
            LOG_WARNING("'%s' won't reload when saved: %s", s->path, s->watch->error().c_str());
    }
    if (s->reload(s))
        return 1;
    if (s->watch_file) {
        LOG_WARNING("'%s' draws nothing until it is saved in a form that compiles.", s->path);
        return 1;
    }
    return 0;
}

int shader_close(CoreEffect *base)
{
    ShaderVideoEffect *s = shader(base);
    release_gl(s);
    delete s->watch;
    s->watch = nullptr;
    return 1;
}

// A texture holding the picture drawn so far, for "previous": the viewport's rectangle, which
// is the picture's, wherever it lies in the drawable.
void capture_previous(ShaderVideoEffect *s, int x, int y, int width, int height)
{
    GLuint texture = s->previous_texture;
    copy_into_texture(&texture, &s->previous_width, &s->previous_height, GL_NEAREST, nullptr, x, y, width, height);
    s->previous_texture = texture;
}

void shader_compute(CoreEffect *base, void *, double time_ms)
{
    ShaderVideoEffect *s = shader(base);
    if (s->watch && s->watch->changed()) {
        LOG_INFO("'%s' was saved: reloading.", s->path);
        s->reload(s);
    } else if (s->watch && s->watch->stopped()) {
        LOG_WARNING("'%s' won't reload when saved: %s", s->path, s->watch->error().c_str());
    }
    const int frame = s->frame++;
    const GL2 *gl = gl2();
    if (!s->program || !gl)
        return;

    GLint viewport[4] = {};
    glGetIntegerv(GL_VIEWPORT, viewport);
    const int width = viewport[2], height = viewport[3];
    if (width <= 0 || height <= 0)
        return;

    glPushAttrib(GL_ENABLE_BIT | GL_TEXTURE_BIT | GL_CURRENT_BIT);
    glDisable(GL_DEPTH_TEST);
    glDisable(GL_BLEND);
    glDisable(GL_CULL_FACE);
    glDisable(GL_LIGHTING);
    glDisable(GL_TEXTURE_2D);
    bool reads_previous = s->previous_location >= 0;
    for (int i = 0; i < 4 && s->conventions; i++)
        if (s->conventions->channel[i] >= 0 && ((!s->channels[i] && i == 0) ||
                                                (s->channels[i] && !strcmp(s->channels[i], "previous"))))
            reads_previous = true;
    if (reads_previous) {
        gl->ActiveTexture(GL_TEXTURE0);
        capture_previous(s, viewport[0], viewport[1], width, height);
    }
    // A pass that draws into a buffer draws at the buffer's size, from its corner.
    const int picture_width = width, picture_height = height;
    int draw_width = width, draw_height = height;
    GLint origin[2] = {viewport[0], viewport[1]};
    const bool into_buffer = s->output && s->sources;
    if (into_buffer) {
        if (!s->sources->begin_drawing(s->output, width, height)) {
            glPopAttrib();
            return;
        }
        GLint drawn[4] = {};
        glGetIntegerv(GL_VIEWPORT, drawn);
        draw_width = drawn[2];
        draw_height = drawn[3];
        origin[0] = origin[1] = 0;
    }
    gl->UseProgram(s->program);
    if (s->time_location >= 0)
        gl->Uniform1f(s->time_location, float(time_ms / 1000.0));
    if (s->resolution_location >= 0)
        gl->Uniform2f(s->resolution_location, float(draw_width), float(draw_height));
    if (s->frame_location >= 0)
        gl->Uniform1i(s->frame_location, frame);
    if (s->previous_location >= 0)
        gl->Uniform1i(s->previous_location, 0);
    if (s->origin_location >= 0)
        gl->Uniform2f(s->origin_location, float(origin[0]), float(origin[1]));
    set_track_uniforms(gl, s, time_ms);
    set_convention_uniforms(gl, s, time_ms, frame, draw_width, draw_height, picture_width, picture_height);

    glMatrixMode(GL_PROJECTION);
    glPushMatrix();
    glLoadIdentity();
    glMatrixMode(GL_MODELVIEW);
    glPushMatrix();
    glLoadIdentity();
    glColor4f(1, 1, 1, 1);
    glBegin(GL_QUADS);
    glTexCoord2f(0, 0);
    glVertex2f(-1, -1);
    glTexCoord2f(1, 0);
    glVertex2f(1, -1);
    glTexCoord2f(1, 1);
    glVertex2f(1, 1);
    glTexCoord2f(0, 1);
    glVertex2f(-1, 1);
    glEnd();
    glPopMatrix();
    glMatrixMode(GL_PROJECTION);
    glPopMatrix();
    glMatrixMode(GL_MODELVIEW);

    gl->UseProgram(0);
    keep_feedback(s, origin[0], origin[1], draw_width, draw_height);
    if (into_buffer)
        s->sources->end_drawing();
    glPopAttrib();
}

int shader_release(void *object)
{
    ShaderVideoEffect *s = static_cast<ShaderVideoEffect *>(object);
    delete s->watch;
    s->watch = nullptr;
    delete s->track_uniforms;
    s->track_uniforms = nullptr;
    delete s->conventions;
    s->conventions = nullptr;
    free(s->output);
    s->output = nullptr;
    for (char *&channel : s->channels) {
        free(channel);
        channel = nullptr;
    }
    free(s->path);
    s->path = nullptr;
    return core_effect_release(object);
}

}  // namespace

int shader_effect_reload(ShaderVideoEffect *s)
{
    const GL2 *gl = gl2();
    const bool had_errors = s->errors[0] != '\0';
    s->errors[0] = '\0';
    std::string source;
    GLuint program = 0;
    if (gl && read_text(s, &source)) {
        if (shader_convention_of(source) == SHADER_CONVENTION_SHADERTOY)
            source = shader_shadertoy_source(source);
        program = build_program(gl, s, picture_source(source));
    }
    if (!program) {
        if (s->program)
            diagnostic(s->path, 0, DIAGNOSTIC_NOTE, "the last good shader keeps drawing.");
        return 0;
    }
    if (had_errors)
        diagnostic(s->path, 0, DIAGNOSTIC_PLAIN, "reloaded");
    if (s->program)
        gl->DeleteProgram(s->program);
    s->program = program;
    s->time_location = gl->GetUniformLocation(program, "time");
    s->resolution_location = gl->GetUniformLocation(program, "resolution");
    s->frame_location = gl->GetUniformLocation(program, "frame");
    s->previous_location = gl->GetUniformLocation(program, "previous");
    s->origin_location = gl->GetUniformLocation(program, ORIGIN_UNIFORM);
    if (!s->conventions)
        s->conventions = new ShaderConventionUniforms;
    ShaderConventionUniforms *u = s->conventions;
    u->resolution3 = gl->GetUniformLocation(program, "iResolution");
    u->time = gl->GetUniformLocation(program, "iTime");
    u->time_delta = gl->GetUniformLocation(program, "iTimeDelta");
    u->frame = gl->GetUniformLocation(program, "iFrame");
    u->frame_rate = gl->GetUniformLocation(program, "iFrameRate");
    u->date = gl->GetUniformLocation(program, "iDate");
    u->mouse = gl->GetUniformLocation(program, "iMouse");
    u->sample_rate = gl->GetUniformLocation(program, "iSampleRate");
    for (int i = 0; i < 4; i++)
        u->channel[i] = gl->GetUniformLocation(program, ("iChannel" + std::to_string(i)).c_str());
    u->channel_resolution = gl->GetUniformLocation(program, "iChannelResolution");
    u->global_time = gl->GetUniformLocation(program, "fGlobalTime");
    u->frame_time = gl->GetUniformLocation(program, "fFrameTime");
    u->resolution2 = gl->GetUniformLocation(program, "v2Resolution");
    u->previous_frame = gl->GetUniformLocation(program, "texPreviousFrame");
    u->named_sources.clear();
    if (s->sources)
        for (const auto &source : s->sources->names()) {
            const GLint location = gl->GetUniformLocation(program, source.first.c_str());
            if (location >= 0)
                u->named_sources.push_back({source.first, location});
        }
    s->reloads++;
    LOG_INFO("'%s' loaded.", s->path);
    return 1;
}

ShaderVideoEffect *ShaderVideoEffect_new(ShaderVideoEffect *memory, const char *path)
{
    ShaderVideoEffect *s = object_new(memory);
    if (!s)
        return nullptr;
    OpenGLVideoEffect_new(s);
    s->open = shader_open;
    s->close = shader_close;
    s->compute = shader_compute;
    s->release = shader_release;
    s->reload = shader_effect_reload;
    s->path = strdup(path ? path : "");
    s->time_location = s->resolution_location = s->frame_location = s->previous_location = -1;
    s->origin_location = -1;
    return s;
}

void shader_effect_set_sources(ShaderVideoEffect *s, ShaderSources *sources, const char *output,
                               const char *const channels[4])
{
    s->sources = sources;
    free(s->output);
    s->output = output && *output ? strdup(output) : nullptr;
    for (int i = 0; i < 4; i++) {
        free(s->channels[i]);
        s->channels[i] = channels && channels[i] && *channels[i] ? strdup(channels[i]) : nullptr;
    }
}
