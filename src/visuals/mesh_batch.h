// A batch of meshes gathered into one interleaved array, each mapped through its own
// transform on the CPU, and drawn together (one GL call while 16-bit indices reach them all).
#pragma once

#include "core/transform.h"
#include "visuals/mesh.h"

#include <cstdint>

namespace visuals {

// Grows as needed and keeps its storage between draws.
class MeshBatch {
public:
    MeshBatch() = default;
    ~MeshBatch();

    MeshBatch(const MeshBatch &) = delete;
    MeshBatch &operator=(const MeshBatch &) = delete;

    // Appends the mesh's triangles with their vertices mapped through t. False, with the
    // batch unchanged, when the mesh cannot join: its vertices are laid out otherwise than
    // those already held (with or without colours), or t is not affine; and when storage
    // could not be had ("Out of memory" printed).
    bool add(const MeshArrays &mesh, const Transform &t);

    // Draws what is held as indexed triangles in the current GL state, under an identity
    // model-view matrix, and empties the batch. Nothing held draws nothing.
    void draw();

    bool empty() const { return indexCount == 0; }
    uint32_t vertices() const { return vertexCount; }
    uint32_t indices() const { return indexCount; }

private:
    bool reserve(uint64_t vertices, uint64_t indices);

    float *vertexData = nullptr;  // interleaved as mesh_interleave_vertex writes
    uint32_t *indexData = nullptr;
    uint64_t vertexCapacity = 0;
    uint64_t indexCapacity = 0;
    uint32_t vertexCount = 0;
    uint32_t indexCount = 0;
    bool colours = false;  // the layout of what is held, when anything is
};

// The process-wide batch Scene::draw fills, made on first use.
MeshBatch &scene_mesh_batch();

}  // namespace visuals
