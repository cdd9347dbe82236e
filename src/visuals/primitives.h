// The procedural shapes the world is drawn with (flower, triangle, disc, arc, cross, fly),
// each built into a scratch mesh on every draw, and the transform that places them.
#pragma once

#include "core/transform.h"
#include "core/containers.h"
#include "visuals/mesh.h"

#include <cstdint>

// An axis-aligned box with y growing upwards, so top lies above bottom.
template <class T>
class GenericAlignedBox {
public:
    GenericAlignedBox() : left(), right(), top(), bottom() {}
    GenericAlignedBox(T left, T right, T top, T bottom) : left(left), right(right), top(top), bottom(bottom) {}
    virtual ~GenericAlignedBox() = default;

    GenericAlignedBox(const GenericAlignedBox &) = default;
    GenericAlignedBox &operator=(const GenericAlignedBox &) = default;

    T left;
    T right;
    T top;
    T bottom;
};

// Every shape below is built in the plane z = 0, in the material's colour (no vertex
// colours), and its triangles wind clockwise on screen: the scene culls front faces, and
// front faces are the counter-clockwise ones. A shape whose size would need more than
// PRIMITIVE_MAX_VERTICES vertices, or whose fields are not numbers, is not built (an error
// is logged) and its unit draws nothing.
enum : uint32_t {
    PRIMITIVE_MESH_FLAGS = visuals::MESH_SCRATCH | visuals::MESH_INTERLEAVE | visuals::MESH_NO_COLOURS,
    PRIMITIVE_MAX_VERTICES = 1u << 20,
};

// Petals turning around the origin like a pinwheel, step radians apart; when the step does
// not divide a full turn, later turns fill the gaps.
class DrawFlower : public Promise<visuals::Mesh> {
public:
    explicit DrawFlower(float step = 1.0f) : step(step) {}
    void fulfil(visuals::Mesh &mesh) override;

    float step;
};

// A triangle of the given base width and height with its centroid at the origin, pointing
// along +y.
class DrawIsoceleTriangle : public Promise<visuals::Mesh> {
public:
    DrawIsoceleTriangle(float width = 1.0f, float height = 1.0f) : width(width), height(height) {}
    void fulfil(visuals::Mesh &mesh) override;

    float width;
    float height;
};

// A filled sector. Angles are radians from +y, growing clockwise; endAngle below startAngle
// draws nothing. Small radii get fewer, wider segments.
class DrawDisc : public Promise<visuals::Mesh> {
public:
    DrawDisc(float radius = 1.0f, float startAngle = 0.0f, float endAngle = 0.0f)
        : radius(radius), startAngle(startAngle), endAngle(endAngle)
    {
    }
    void fulfil(visuals::Mesh &mesh) override;

    float radius;
    float startAngle;
    float endAngle;
};

// A ring sector of the disc's angles, thickness wide and centred on radius.
class DrawArc : public DrawDisc {
public:
    DrawArc(float radius = 1.0f, float startAngle = 0.0f, float endAngle = 0.0f, float thickness = 0.0f)
        : DrawDisc(radius, startAngle, endAngle), thickness(thickness)
    {
    }
    void fulfil(visuals::Mesh &mesh) override;

    float thickness;
};

// A plus sign: length from tip to tip, bars thickness wide.
class DrawCross : public Promise<visuals::Mesh> {
public:
    DrawCross(float length = 1.0f, float thickness = 0.1f) : length(length), thickness(thickness) {}
    void fulfil(visuals::Mesh &mesh) override;

    float length;
    float thickness;
};

// A fly along the y axis whose wings flap out of the plane; every build draws two numbers
// from the caller thread's random generator for a new wing pose.
class DrawFly : public Promise<visuals::Mesh> {
public:
    void fulfil(visuals::Mesh &mesh) override;
};

// Places a shape: turned about z, then y, then x (an axis is skipped at angle 0, and all
// rotation is skipped when the three angles add up to 0), then scaled and moved.
class ObjectTransform : public Promise<visuals::Transform> {
public:
    ObjectTransform() : x(0), y(0), z(0), scale(1), angleX(0), angleY(0), angleZ(0) {}
    // Writes t's matrix and apply slot; its header is left as the caller made it.
    void fulfil(visuals::Transform &t) override;

    float x, y, z;
    float scale;
    float angleX, angleY, angleZ;
};
