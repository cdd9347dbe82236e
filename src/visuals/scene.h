// The scene: one frame's render units (material, mesh producer, transform producer),
// drawn opaque first and blended last after a radix sort on their layer byte, in batches.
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
    RenderUnit() : copies(), front(0), layer(LAYER_UNSET), order(0) {}

    // Fills the back copy, flips it to the front and takes the layer from the material as
    // it is now: a material turned blended later does not move the unit.
    void set(Material *material, Promise<Mesh> *mesh, Promise<Transform> *transform);

    const RenderUnitData &current() const { return copies[front]; }

    RenderUnitData copies[2];
    uint8_t front;
    uint8_t layer;
    uint32_t order;  // the draw order key Scene::draw gives it: the layer, then a rank
};

}  // namespace visuals

// The draw order key Scene::draw sets before it sorts.
template <>
struct radix<visuals::RenderUnit *> {
    uint32_t operator()(const visuals::RenderUnit *unit) const { return unit->order; }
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
    // producers are unset are skipped. While every opaque unit's material tests depth and
    // depth is written, the opaque units are drawn grouped by material (in the order the
    // materials first come), as the depth test makes their order matter only where two
    // depths tie; blended units keep each order. Each run of units sharing a material goes
    // to GL as one batch (MeshBatch), mapped on the CPU, so the model-view matrix is the
    // identity while meshes are made.
    void draw();

    List<RenderUnit> *tail;

private:
    RenderUnit discarded;
};

// The process-wide array of unit pointers Scene::draw sorts, made on the first draw.
Buffer<RenderUnit *> &scene_frame_units();

}  // namespace visuals
