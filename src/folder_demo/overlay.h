// Text over a live demo's picture: lines in a box at its top left, for the transport's time
// and tracks and for a shader's errors. Drawn with the system's sans-serif font; without one
// the lines are left out (the terminal has them anyway).
#pragma once

#include <cstdint>
#include <string>
#include <vector>

struct FtRenderer;

class TextOverlay {
public:
    TextOverlay() = default;
    ~TextOverlay();
    TextOverlay(const TextOverlay &) = delete;
    TextOverlay &operator=(const TextOverlay &) = delete;

    // Draws lines (colour 0xRRGGBB) in a dark box whose top left corner is (x, top) in window
    // pixels, with letters size pixels high; the box's height in pixels (0: nothing drawn).
    int draw(const std::vector<std::string> &lines, uint32_t colour, int x, int top, int size);

private:
    FtRenderer *renderer_ = nullptr;
    bool tried_ = false;
};
