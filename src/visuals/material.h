// Materials: double-buffered draw state (blending, depth test, texture filtering, the
// current colour) switched on around the drawing of one render unit.
#pragma once

#include <cstdint>

namespace visuals {

enum : uint32_t {
    MATERIAL_NEAREST = 0x01,      // nearest-neighbour texture filtering instead of mipmapped
    MATERIAL_ALPHA_BLEND = 0x02,  // source alpha over one minus source alpha
    MATERIAL_ADDITIVE = 0x04,     // source alpha onto the destination; ignored with ALPHA_BLEND
    MATERIAL_NO_DEPTH = 0x08,     // no depth test even when not blended
};

struct MaterialData {
    uint32_t flags;
    float colour[4];  // red, green, blue, alpha
    bool hasColour;   // apply makes colour the current colour
};

// Blended materials (alpha or additive) never depth-test.
bool material_blended(const MaterialData &data);

// Writers fill the back copy and flip it to the front, which is what apply reads.
class Material {
public:
    Material() : copies(), front(0) {}

    // Fills the back copy and flips it to the front; a null colour leaves the current
    // colour alone when applied.
    void set(uint32_t flags, const float *colour);

    void apply() const;
    // Makes the material's colour current again, when it has one.
    void apply_colour() const;
    // Undoes apply: blending off for a blended material, the depth test off always.
    void restore() const;

    bool blended() const { return material_blended(current()); }

    MaterialData &back() { return copies[1 - front]; }
    const MaterialData &current() const { return copies[front]; }
    void flip() { front = uint8_t(1 - front); }

    MaterialData copies[2];
    uint8_t front;
};

}  // namespace visuals
