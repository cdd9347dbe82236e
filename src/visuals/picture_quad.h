// Pictures of 8-bit RGBA pixels put on the GL picture as textured quads at exact window
// positions, where older code would use glRasterPos, glPixelZoom and glDrawPixels; and the
// saving of GL switches in code, where older code would use glPushAttrib.
//
// What a browser's GL (WebGL under emscripten's emulation of the fixed pipeline) lacks, so
// that nothing drawn on the web uses it: glDrawPixels, glRasterPos*, glPixelZoom,
// glPush/PopAttrib, glPush/PopClientAttrib, glInterleavedArrays (all link errors),
// glReadBuffer (throws), GL_BGRA and GL_UNSIGNED_INT_8_8_8_8_REV pixels, GL_CLAMP,
// GL_PACK_ROW_LENGTH, GL_PACK_INVERT_MESA (refused), 1D textures, and 32-bit indices from
// client arrays (they draw nothing). RGBA unsigned-byte pixels, GL_CLAMP_TO_EDGE, client
// arrays with 16-bit indices, the matrix stacks and immediate mode all work there.
#pragma once

#include <GL/gl.h>

#include <cstdint>
#include <initializer_list>

namespace visuals {

// Records whether each of the given switches (glEnable's capabilities) is on, and sets each
// back when it goes out of scope.
class SavedSwitches {
public:
    SavedSwitches(std::initializer_list<GLenum> capabilities);
    ~SavedSwitches();

    SavedSwitches(const SavedSwitches &) = delete;
    SavedSwitches &operator=(const SavedSwitches &) = delete;

private:
    static constexpr int MOST = 8;
    GLenum capability_[MOST];
    bool on_[MOST];
    int count_ = 0;
};

// Where the object-space point (x, y, 0) lands in window coordinates under the current
// matrices and viewport, as glRasterPos2f would place the raster position. False, leaving
// window untouched, when the point lies outside the view volume: GL's raster position would
// then be invalid and draw nothing.
bool window_position(float x, float y, float window[2]);

// Draws width x height pixels (R, G, B, A bytes, row after row with no padding) with pixel
// (0, 0) at the window position (x, y) and pixel (column, row) covering x + zoom_x * column to
// x + zoom_x * (column + 1), y + zoom_y * row to y + zoom_y * (row + 1): what glRasterPos and
// glDrawPixels under glPixelZoom(zoom_x, zoom_y) make of it, sampled nearest so that each
// pixel keeps its value. Blending, depth, scissor and alpha test apply as they stand; the
// texture, the matrices, culling and the unpack alignment it uses are set back afterwards.
void draw_picture(const uint8_t *rgba, int width, int height, float x, float y, float zoom_x, float zoom_y);

}  // namespace visuals
