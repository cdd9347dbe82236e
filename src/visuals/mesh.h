// Triangle meshes: double-buffered vertex and index arrays, either owned or borrowed from
// the process-wide scratch pool, interleaved and drawn with indexed GL calls.
#pragma once

#include "core/transform.h"
#include "core/buffer.h"

#include <cstdint>

namespace visuals {

using Float4 = float[4];

enum : uint32_t {
    MESH_SCRATCH = 0x01,     // arrays borrowed from the MeshScratchPool, not owned
    MESH_INTERLEAVE = 0x02,  // attributes are interleaved into one array for the draw
    MESH_TEXTURED = 0x04,    // a texcoord array is handed out and drawn
    MESH_NO_COLOURS = 0x40,  // no vertex colours: the current colour (the material's) applies
};

// One copy of a mesh. Counts are set by commit; the draw uses indexCount indices.
struct MeshData {
    Float4 *positions;  // x, y, z, w; w is not drawn
    Float4 *colours;    // red, green, blue, alpha
    Float4 *texcoords;  // s, t, unused, unused; only with MESH_TEXTURED
    uint32_t *indices;  // three per triangle, relative to the mesh's first vertex
    uint32_t flags;
    bool owns;          // the four arrays were malloc'ed for this copy
    uint32_t vertexCapacity;
    uint32_t indexCapacity;
    uint32_t vertexCount;
    uint32_t indexCount;
};

// The front copy's arrays as a draw reads them: a scratch copy reads the pool, which holds
// the latest scratch mesh. Arrays a draw leaves out are null; colours is null without vertex
// colours (MESH_NO_COLOURS).
struct MeshArrays {
    const Float4 *positions;
    const Float4 *colours;
    const Float4 *texcoords;
    const Float4 *normals;
    const uint32_t *indices;
    uint32_t vertexCount;
    uint32_t indexCount;
};

// Writers fill the back copy (allocate, write the arrays, commit) and commit flips it to
// the front, which is what draw reads.
class Mesh {
public:
    Mesh() : copies(), front(0) {}
    ~Mesh() { release(); }

    Mesh(const Mesh &) = delete;
    Mesh &operator=(const Mesh &) = delete;

    // Prepares the back copy for vertexCapacity vertices and indexCapacity indices and
    // hands out its arrays: colours when asked for, texcoords with MESH_TEXTURED when
    // asked for. A scratch mesh starts at element 0 of the pool, so the previous scratch
    // mesh's contents are overwritten. False ("Out of memory" printed) when storage could
    // not be had: the arrays handed out are then null and the copy holds no room.
    bool allocate(uint32_t flags, uint32_t vertexCapacity, uint32_t indexCapacity, Float4 *&positions,
                  Float4 **colours, Float4 **texcoords, uint32_t *&indices);

    // Records the counts written in the back copy, hands them out of the scratch pool for
    // a scratch copy (overflow rule of Buffer<T>) and flips the copy to the front.
    void commit(uint32_t vertexCount, uint32_t indexCount);
    // The same with the back copy's capacities as counts.
    void commit();

    // Draws the front copy as indexed triangles in the current GL state. Counts are kept
    // within the storage behind them, and a mesh whose indices leave its vertices is not
    // drawn ("mesh index %u out of range (%u vertices)" on the standard output).
    void draw();

    // What draw would send, for a caller that draws the mesh its own way. False when there
    // is nothing to draw, or an index leaves the vertices (printed as draw prints it).
    bool arrays(MeshArrays &out) const;

    // Frees what either copy owns; a scratch copy frees nothing.
    void release();

    MeshData &back() { return copies[1 - front]; }
    const MeshData &current() const { return copies[front]; }

    MeshData copies[2];
    uint8_t front;
};

// The storage scratch meshes borrow, made on first use and freed at exit. It holds at most
// one mesh at a time and only ever grows.
struct MeshScratchPool {
    MeshScratchPool();
    ~MeshScratchPool();

    MeshScratchPool(const MeshScratchPool &) = delete;
    MeshScratchPool &operator=(const MeshScratchPool &) = delete;

    static MeshScratchPool &instance();

    // Starts the pool over at element 0.
    void reset();

    Buffer<Float4> positions;
    Buffer<Float4> colours;
    Buffer<Float4> texcoords;
    Buffer<Float4> normals;
    Buffer<uint32_t> indices;
    unsigned char *interleaved;  // interleavedCapacity vertices of 48 bytes
    uint32_t interleavedCapacity;
    uint32_t vertexCount;  // committed since the last reset
};

// Writes one vertex as texcoord (2), colour (4, unless colour is null), normal (3), position
// (3) floats, the layouts GL's interleaved arrays name GL_T2F_C4F_N3F_V3F and GL_T2F_N3F_V3F;
// null texcoords and normals give zeros. Returns the end of what it wrote.
inline float *mesh_interleave_vertex(float *out, const float *texcoord, const float *colour, const float *normal,
                                     const float *position)
{
    *out++ = texcoord ? texcoord[0] : 0.0f;
    *out++ = texcoord ? texcoord[1] : 0.0f;
    if (colour)
        for (int j = 0; j < 4; ++j)
            *out++ = colour[j];
    for (int j = 0; j < 3; ++j)
        *out++ = normal ? normal[j] : 0.0f;
    for (int j = 0; j < 3; ++j)
        *out++ = position[j];
    return out;
}

// Draws indexCount indices of vertices laid out as mesh_interleave_vertex writes them (with or
// without colours) as triangles in the current GL state. Sent through the client arrays with
// 16-bit indices: the browser's GL emulation has no glInterleavedArrays and draws nothing from
// 32-bit client indices. Vertices past what 16 bits reach are drawn in further calls, in the
// triangles' order. The client arrays are switched off again afterwards.
void draw_interleaved_triangles(const float *vertices, bool colours, const uint32_t *indices, uint32_t indexCount);

// Replaces the model-view matrix with t's.
void loadModelview(const Transform &t);
// Makes the model-view matrix the identity.
void resetModelview();

}  // namespace visuals
