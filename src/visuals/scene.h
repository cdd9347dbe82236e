// The scene: one frame's render units (material, mesh producer, transform producer),
// drawn opaque first and blended last after a radix sort on their layer byte.
#pragma once

#include "core/transform.h"
#include "core/containers.h"
#include "visuals/material.h"
#include "visuals/mesh.h"

#include <cstdint>

namespace visuals {

enum : uint8_t {
    LAYER_OPAQUE = 1,
    LAYER_BLENDED = 254,
    LAYER_UNSET = 255,
};

enum : uint32_t { SCENE_MAX_UNITS = 1024 };  // units drawn per Scene::draw

struct RenderUnitData {
    int32_t reserved;  // always 0
    Material *material;
    Promise<Mesh> *mesh;
    Promise<Transform> *transform;
};

// Points at what it draws; owns none of it.
class RenderUnit {
public:
    RenderUnit() : copies(), front(0), layer(LAYER_UNSET) {}

    // Fills the back copy, flips it to the front and takes the layer from the material as
    // it is now: a material turned blended later does not move the unit.
    void set(Material *material, Promise<Mesh> *mesh, Promise<Transform> *transform);

    const RenderUnitData &current() const { return copies[front]; }

    RenderUnitData copies[2];
    uint8_t front;
    uint8_t layer;
};

}  // namespace visuals

// The draw order key: the unit's layer.
template <>
struct radix<visuals::RenderUnit *> {
    uint32_t operator()(const visuals::RenderUnit *unit) const { return unit->layer; }
};

namespace visuals {

// A circular list of units owned by the scene; tail is the most recently added.
class Scene {
public:
    Scene() : tail(nullptr), discarded() {}
    virtual ~Scene();

    Scene(const Scene &) = delete;
    Scene &operator=(const Scene &) = delete;

    // A new unit after the tail, to be set at once. When no node can be had ("Out of
    // memory") the unit returned belongs to no list and is never drawn.
    RenderUnit &add();

    // Visits the most recently added unit, then the rest oldest first.
    void each(Iteratee<RenderUnit &> &iteratee);

    // Draws up to SCENE_MAX_UNITS units in each order, opaque layers first, with front
    // faces culled. Units beyond the limit are not drawn; units whose material or
    // producers are unset are skipped.
    void draw();

    List<RenderUnit> *tail;

private:
    RenderUnit discarded;
};

// The process-wide array of unit pointers Scene::draw sorts, made on the first draw.
Buffer<RenderUnit *> &scene_frame_units();

}  // namespace visuals
