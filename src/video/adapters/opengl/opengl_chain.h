// The chained OpenGL effect: several effects drawn one after the other into the same frame,
// OpenGL effects as they are and pixel effects through an OpenGL adapter.
#pragma once

#include "video/adapters/opengl/opengl_adapter.h"

enum { CHAINED_OPENGL_LINKS_MAX = 16 };

// Links are drawn in the order they were added; a later link draws over an earlier one (a
// pixel effect covers the whole picture) or reads it, as a shader effect can. Each frame the
// chain first applies the messages due by the frame's time, its own and its links'.
struct ChainedOpenGLVideoEffect : OpenGLVideoEffect {
    // Adds an "opengl_frame" or "argb32[]" effect (retired with the chain when own is set).
    // 0 with an error for another frame type, a full chain, or a chain already opened.
    int (*add)(ChainedOpenGLVideoEffect *chain, CoreEffect *effect, int own);
    // Replaces every link by the count effects given (the chain owns them), also in an open
    // chain: they are opened and configured first, and only when all of them open are the
    // old links closed (and retired when owned) and the new ones drawn from the next frame.
    // 0 with an error, the old links left in place and the new ones closed, when one does not
    // open or there are too many. Call it between frames, in the chain's OpenGL context.
    int (*replace_links)(ChainedOpenGLVideoEffect *chain, CoreEffect *const *effects, int count);
    CoreEffect *links[CHAINED_OPENGL_LINKS_MAX];
    OpenGLAdapter *adapters[CHAINED_OPENGL_LINKS_MAX];  // the pixel links' adapters, else null
    int owns[CHAINED_OPENGL_LINKS_MAX];
    int opened[CHAINED_OPENGL_LINKS_MAX];  // the link was opened by the chain; close closes it
    int count;
};

// open opens every link in the current context (pixel links behind their adapters) and fails
// when one does not open; configure hands the OpenGL links their null format; close closes
// what was opened; retiring the chain also retires the links it owns.
ChainedOpenGLVideoEffect *ChainedOpenGLVideoEffect_new(ChainedOpenGLVideoEffect *memory);

int chained_opengl_add(ChainedOpenGLVideoEffect *chain, CoreEffect *effect, int own);
int chained_opengl_replace_links(ChainedOpenGLVideoEffect *chain, CoreEffect *const *effects, int count);
