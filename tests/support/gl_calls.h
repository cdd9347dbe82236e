// Test support: GL entry points a browser's GL lacks or draws nothing with, recorded on their
// way to the real library. Include in one file of a test program only: the program's own
// definitions take the place of the library's for everything linked into it.
#pragma once

#include <GL/gl.h>
#include <dlfcn.h>

#include <string>
#include <vector>

namespace gl_calls {

inline std::vector<GLenum> index_types;  // of each glDrawElements
inline std::vector<GLsizei> index_counts;
// The calls a browser's GL has no such function or argument for, by name, in order.
inline std::vector<std::string> lacking;

inline void forget()
{
    index_types.clear();
    index_counts.clear();
    lacking.clear();
}

template <class F>
F real(const char *name)
{
    return reinterpret_cast<F>(dlsym(RTLD_NEXT, name));
}

}  // namespace gl_calls

extern "C" {

void glDrawElements(GLenum mode, GLsizei count, GLenum type, const GLvoid *indices)
{
    gl_calls::index_types.push_back(type);
    gl_calls::index_counts.push_back(count);
    static const auto f = gl_calls::real<void (*)(GLenum, GLsizei, GLenum, const GLvoid *)>("glDrawElements");
    f(mode, count, type, indices);
}

void glInterleavedArrays(GLenum format, GLsizei stride, const GLvoid *pointer)
{
    gl_calls::lacking.push_back("glInterleavedArrays");
    static const auto f = gl_calls::real<void (*)(GLenum, GLsizei, const GLvoid *)>("glInterleavedArrays");
    f(format, stride, pointer);
}

void glDrawPixels(GLsizei width, GLsizei height, GLenum format, GLenum type, const GLvoid *pixels)
{
    gl_calls::lacking.push_back("glDrawPixels");
    static const auto f = gl_calls::real<void (*)(GLsizei, GLsizei, GLenum, GLenum, const GLvoid *)>("glDrawPixels");
    f(width, height, format, type, pixels);
}

void glReadPixels(GLint x, GLint y, GLsizei width, GLsizei height, GLenum format, GLenum type, GLvoid *pixels)
{
    if (format != GL_RGBA || type != GL_UNSIGNED_BYTE)
        gl_calls::lacking.push_back("glReadPixels");
    static const auto f =
        gl_calls::real<void (*)(GLint, GLint, GLsizei, GLsizei, GLenum, GLenum, GLvoid *)>("glReadPixels");
    f(x, y, width, height, format, type, pixels);
}

void glRasterPos2f(GLfloat x, GLfloat y)
{
    gl_calls::lacking.push_back("glRasterPos2f");
    static const auto f = gl_calls::real<void (*)(GLfloat, GLfloat)>("glRasterPos2f");
    f(x, y);
}

void glPixelZoom(GLfloat x, GLfloat y)
{
    gl_calls::lacking.push_back("glPixelZoom");
    static const auto f = gl_calls::real<void (*)(GLfloat, GLfloat)>("glPixelZoom");
    f(x, y);
}

void glPushAttrib(GLbitfield mask)
{
    gl_calls::lacking.push_back("glPushAttrib");
    static const auto f = gl_calls::real<void (*)(GLbitfield)>("glPushAttrib");
    f(mask);
}

void glPushClientAttrib(GLbitfield mask)
{
    gl_calls::lacking.push_back("glPushClientAttrib");
    static const auto f = gl_calls::real<void (*)(GLbitfield)>("glPushClientAttrib");
    f(mask);
}

void glReadBuffer(GLenum mode)
{
    gl_calls::lacking.push_back("glReadBuffer");
    static const auto f = gl_calls::real<void (*)(GLenum)>("glReadBuffer");
    f(mode);
}

}  // extern "C"
