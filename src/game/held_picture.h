// A picture kept from the frame buffer and drawn again by later frames: what a render shows
// between two frames of a replay recorded at a lower rate.
#pragma once

#include <GL/gl.h>

#include <cstdint>
#include <vector>

class HeldPicture {
public:
    // Reads the viewport's pixels back (about a millisecond at 800 x 600).
    void keep();
    // Clears to black and draws the kept pixels where they were read; only the black without one.
    void show() const;
    void forget() { pixels_.clear(); }

private:
    std::vector<uint32_t> pixels_;
    GLint x_ = 0, y_ = 0, width_ = 0, height_ = 0;
};
