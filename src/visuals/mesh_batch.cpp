// Mesh batching: meshes mapped on the CPU into one interleaved array, drawn together.
#include "visuals/mesh_batch.h"

#include "core/buffer.h"


#include <algorithm>
#include <cstdlib>

namespace visuals {

namespace {

// Floats per interleaved vertex as mesh_interleave_vertex writes it: without colours that is
// texcoord 2 + normal 3 + position 3 = 8.
enum : uint32_t {
    FLOATS_WITH_COLOURS = 12,  // texcoord 2, colour 4, normal 3, position 3
    FLOATS_WITHOUT_COLOURS = 8,
};

// What a GL draw call can count.
constexpr uint64_t MAX_BATCH_ELEMENTS = uint64_t(INT32_MAX);

// With the translation in m[12..14], as add reads it, a bottom row of 0, 0, 0, 1 means w stays 1,
// so add can drop w without dividing.
bool affine(const Transform &t)
{
    return t.m[3] == 0.0f && t.m[7] == 0.0f && t.m[11] == 0.0f && t.m[15] == 1.0f;
}

// Grows a malloc'ed array to hold at least wanted elements, doubling; false when it cannot.
template <class T>
bool grow(T *&data, uint64_t &capacity, uint64_t wanted)
{
    if (wanted <= capacity)
        return true;
    // Example: capacity 0 and 10 wanted gives 1024; capacity 1024 and 1500 wanted gives 2048;
    // capacity 1024 and 5000 wanted gives 5000.
    const uint64_t grown = std::max<uint64_t>(wanted, std::max<uint64_t>(capacity * 2, 1024));
    void *moved = realloc(data, size_t(grown) * sizeof(T));
    // On failure realloc leaves the old block in place and capacity is unchanged, so what the
    // batch holds survives.
    if (!moved)
        return false;
    data = static_cast<T *>(moved);
    capacity = grown;
    return true;
}

}  // namespace

MeshBatch::~MeshBatch()
{
    free(vertexData);
    free(indexData);
}

bool MeshBatch::reserve(uint64_t vertices, uint64_t indices)
{
    const uint64_t floatsPerVertex = colours ? FLOATS_WITH_COLOURS : FLOATS_WITHOUT_COLOURS;
    // The caps are checked first, so vertices * 12 is at most about 2^35 and cannot wrap in 64
    // bits.
    if (vertices > MAX_BATCH_ELEMENTS || indices > MAX_BATCH_ELEMENTS ||
        !grow(vertexData, vertexCapacity, vertices * floatsPerVertex) || !grow(indexData, indexCapacity, indices)) {
        buffer_print_out_of_memory();
        return false;
    }
    return true;
}

bool MeshBatch::add(const MeshArrays &mesh, const Transform &t)
{
    const bool meshColours = mesh.colours != nullptr;
    // An empty batch takes either layout, and the first mesh added sets it.
    if (!affine(t) || (!empty() && meshColours != colours))
        return false;
    const bool wasColours = colours;
    colours = meshColours;
    // Counts are summed in 64 bits so that the cap check sees the true total. The layout is set
    // back on failure so the batch stays unchanged.
    if (!reserve(uint64_t(vertexCount) + mesh.vertexCount, uint64_t(indexCount) + mesh.indexCount)) {
        colours = wasColours;
        return false;
    }
    const uint32_t floatsPerVertex = colours ? FLOATS_WITH_COLOURS : FLOATS_WITHOUT_COLOURS;
    float *out = vertexData + size_t(vertexCount) * floatsPerVertex;
    const float *m = t.m;
    for (uint32_t i = 0; i < mesh.vertexCount; ++i) {
        // As transform_apply maps a point, written out so that the loop stays in registers.
        const float x = mesh.positions[i][0], y = mesh.positions[i][1], z = mesh.positions[i][2];
        const float position[3] = {m[0] * x + m[4] * y + m[8] * z + m[12], m[1] * x + m[5] * y + m[9] * z + m[13],
                                   m[2] * x + m[6] * y + m[10] * z + m[14]};
        out = mesh_interleave_vertex(out, mesh.texcoords ? mesh.texcoords[i] : nullptr,
                                     mesh.colours ? mesh.colours[i] : nullptr, mesh.normals ? mesh.normals[i] : nullptr,
                                     position);
    }
    uint32_t *indexOut = indexData + indexCount;
    for (uint32_t i = 0; i < mesh.indexCount; ++i)
        indexOut[i] = mesh.indices[i] + vertexCount;
    vertexCount += mesh.vertexCount;
    indexCount += mesh.indexCount;
    return true;
}

void MeshBatch::draw()
{
    if (empty())
        return;
    // The vertices were already mapped through each mesh's transform, so the model-view matrix
    // must not move them again.
    resetModelview();
    draw_interleaved_triangles(vertexData, colours, indexData, indexCount);
    // Only the counts are reset; the storage is kept for the next frame.
    vertexCount = 0;
    indexCount = 0;
}

MeshBatch &scene_mesh_batch()
{
    static MeshBatch batch;
    return batch;
}

}  // namespace visuals
