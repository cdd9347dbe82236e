// The game's writing on screen: its one text renderer and the two functions that draw texts
// and score-like numbers onto the OpenGL picture in screen coordinates (-1..1 both ways).
#pragma once

#include "visuals/freetype/ft_renderer.h"

enum TextAlignment {
    TEXT_ALIGN_LEFT = 0,    // the text's left edge at x
    TEXT_ALIGN_CENTRE = 2,  // the text centred on x
};

// The font file preferred over the default font when it is present, relative to the working
// directory like the map.
extern const char *const hud_preferred_font;

// The game's renderer: made on first use with a 64-pixel font in opaque white, kept for the
// run. Null only when FreeType could not be initialised.
FtRenderer *text_renderer();

// Draws text with its bottom edge at y (the top is h / 300 above), left-aligned at x or
// centred on it, ringed by a dark outline a sixteenth of the font's size wide beyond that. A text that would start left of x = -1 is drawn from -1, shrunk. Without a
// font the text is left out.
void draw_text(const char *text, float x, float y, int alignment);

// What draw_number shows for value, written to buffer (8 bytes): "cheater!" above 100 or for
// NaN, "<...>" below 0, else the value with two decimals. *alignment gets how it is placed.
const char *number_text(double value, char buffer[8], int *alignment);

// Draws number_text(value) at (x, y).
void draw_number(float x, float y, double value);
