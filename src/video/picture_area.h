// Where a picture of fixed shape goes on a surface of any size: the largest centred area of
// the picture's shape, with black bars around it, and the OpenGL state that draws there.
#pragma once

struct PictureArea {
    int x;  // from the surface's left edge, in pixels
    int y;  // from the surface's bottom edge (OpenGL's rows run upwards)
    int width;
    int height;
};

// The largest area of picture_width : picture_height shape centred on the surface. A surface
// or picture with a side of 0 or less gets the whole surface (or an empty area).
PictureArea picture_area_fit(int surface_width, int surface_height, int picture_width, int picture_height);

// Whether the area leaves no bar on a surface of that size.
bool picture_area_fills(const PictureArea &area, int surface_width, int surface_height);

// Makes the current OpenGL context draw the picture into the area: the viewport covers it.
// When it leaves bars, the whole surface is cleared to black first and drawing is scissored
// to the area, so that neither the picture's own clears nor its texts reach the bars; the
// clear colour is left as it was. When it fills the surface the scissor test is switched off
// and nothing is cleared: the picture is drawn exactly as without this call.
void picture_area_prepare(const PictureArea &area, int surface_width, int surface_height);
