// Mesh storage (owned arrays or the shared scratch pool), interleaving and drawing.
#include "visuals/mesh.h"

#include <GL/gl.h>

#include <initializer_list>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace visuals {

namespace {

enum : uint32_t {
    POOL_INITIAL_VERTICES = 1024,
    POOL_INITIAL_INDICES = 1024,
    // texcoord 2, colour 4, normal 3, position 3: the widest interleaved vertex
    INTERLEAVED_VERTEX_BYTES = 48,
};

void free_owned(MeshData &copy)
{
    if (copy.owns) {
        copy.owns = false;
        free(copy.positions);
        free(copy.colours);
        if (copy.flags & MESH_TEXTURED)
            free(copy.texcoords);
        free(copy.indices);
    }
    copy.positions = nullptr;
    copy.colours = nullptr;
    copy.texcoords = nullptr;
    copy.indices = nullptr;
}

// malloc that never answers null for an empty request, so null always means failure.
void *allocate_bytes(size_t count, size_t size)
{
    return malloc(std::max<size_t>(count * size, 1));
}

bool allocate_owned(MeshData &copy)
{
    const uint32_t V = copy.vertexCapacity;
    copy.positions = static_cast<Float4 *>(allocate_bytes(V, sizeof(Float4)));
    copy.colours = static_cast<Float4 *>(allocate_bytes(V, sizeof(Float4)));
    if (copy.flags & MESH_TEXTURED)
        copy.texcoords = static_cast<Float4 *>(allocate_bytes(V, sizeof(Float4)));
    copy.indices = static_cast<uint32_t *>(allocate_bytes(copy.indexCapacity, sizeof(uint32_t)));
    copy.owns = true;
    if (copy.positions && copy.colours && copy.indices && (copy.texcoords || !(copy.flags & MESH_TEXTURED)))
        return true;
    buffer_print_out_of_memory();
    free_owned(copy);
    return false;
}

bool grow_interleaved(MeshScratchPool &pool, uint32_t vertices)
{
    if (pool.interleaved && pool.interleavedCapacity >= vertices)
        return true;
    void *grown = realloc(pool.interleaved, std::max<size_t>(size_t(vertices) * INTERLEAVED_VERTEX_BYTES, 1));
    if (!grown) {
        buffer_print_out_of_memory();
        return false;
    }
    pool.interleaved = static_cast<unsigned char *>(grown);
    pool.interleavedCapacity = vertices;
    return true;
}

// Each store grows on its own, so a failure part way leaves no store believed larger than
// it is.
bool borrow_scratch(MeshData &copy)
{
    MeshScratchPool &pool = MeshScratchPool::instance();
    pool.reset();
    const uint64_t needed = uint64_t(pool.vertexCount) + copy.vertexCapacity;
    if (needed > UINT32_MAX) {
        buffer_print_out_of_memory();
        return false;
    }
    // After the reset every store is handed out from element 0, so each needs room for
    // exactly the vertices asked for; grow leaves larger stores as they are.
    bool grown = true;
    for (Buffer<Float4> *store : {&pool.positions, &pool.colours, &pool.texcoords, &pool.normals})
        grown = store->grow(uint32_t(needed)) && grown;
    grown = grow_interleaved(pool, uint32_t(needed)) && grown;
    grown = pool.indices.grow(copy.indexCapacity) && grown;
    if (!grown)
        return false;
    copy.positions = pool.positions.data + pool.positions.used;
    copy.colours = pool.colours.data + pool.colours.used;
    if (copy.flags & MESH_TEXTURED)
        copy.texcoords = pool.texcoords.data + pool.texcoords.used;
    copy.indices = pool.indices.data + pool.indices.used;
    return true;
}

// Writes one vertex as texcoord (2), colour (k), normal (3), position (3) floats.
float *interleave_vertex(float *out, const float *texcoord, const float *colour, int k, const float *normal,
                         const float *position)
{
    *out++ = texcoord ? texcoord[0] : 0.0f;
    *out++ = texcoord ? texcoord[1] : 0.0f;
    for (int j = 0; j < k; ++j)
        *out++ = colour ? colour[j] : 0.0f;
    for (int j = 0; j < 3; ++j)
        *out++ = normal ? normal[j] : 0.0f;
    for (int j = 0; j < 3; ++j)
        *out++ = position[j];
    return out;
}

}  // namespace

bool Mesh::allocate(uint32_t flags, uint32_t vertexCapacity, uint32_t indexCapacity, Float4 *&positions,
                    Float4 **colours, Float4 **texcoords, uint32_t *&indices)
{
    MeshData &copy = back();
    free_owned(copy);
    copy.flags = flags;
    copy.vertexCapacity = vertexCapacity;
    copy.indexCapacity = indexCapacity;
    copy.vertexCount = 0;
    copy.indexCount = 0;

    const bool ok = (flags & MESH_SCRATCH) ? borrow_scratch(copy) : allocate_owned(copy);
    if (!ok) {
        // Nothing was handed out, so nothing can be committed or drawn past the storage.
        free_owned(copy);
        copy.vertexCapacity = 0;
        copy.indexCapacity = 0;
    }
    positions = copy.positions;
    indices = copy.indices;
    if (colours)
        *colours = copy.colours;
    if (texcoords && (flags & MESH_TEXTURED))
        *texcoords = copy.texcoords;
    return ok;
}

void Mesh::commit(uint32_t vertexCount, uint32_t indexCount)
{
    MeshData &copy = back();
    copy.vertexCount = vertexCount;
    copy.indexCount = indexCount;
    if (copy.flags & MESH_SCRATCH) {
        MeshScratchPool &pool = MeshScratchPool::instance();
        pool.vertexCount += vertexCount;
        pool.positions.advance(vertexCount);
        pool.colours.advance(vertexCount);
        pool.texcoords.advance(vertexCount);
        pool.normals.advance(vertexCount);
        pool.indices.advance(indexCount);
    }
    front = uint8_t(1 - front);
}

void Mesh::commit()
{
    commit(back().vertexCapacity, back().indexCapacity);
}

void Mesh::draw()
{
    const MeshData &copy = current();
    const int k = (copy.flags & MESH_NO_COLOURS) ? 0 : 4;
    const size_t floatsPerVertex = size_t(8 + k);

    const float *array = nullptr;
    float *temporary = nullptr;
    const uint32_t *indices = nullptr;
    uint32_t vertices = 0;
    uint32_t count = 0;

    if (copy.flags & MESH_SCRATCH) {
        // The pool, not the copy's pointers: a later scratch allocation may have moved
        // the storage, and the pool always holds the latest scratch mesh.
        MeshScratchPool &pool = MeshScratchPool::instance();
        vertices = std::min({pool.vertexCount, pool.positions.capacity, pool.colours.capacity,
                             pool.texcoords.capacity, pool.normals.capacity, pool.interleavedCapacity});
        indices = pool.indices.data;
        count = std::min(copy.indexCount, pool.indices.capacity);
        float *out = reinterpret_cast<float *>(pool.interleaved);
        for (uint32_t i = 0; i < vertices; ++i)
            out = interleave_vertex(out, pool.texcoords.data[i], pool.colours.data[i], k, pool.normals.data[i],
                                    pool.positions.data[i]);
        array = reinterpret_cast<const float *>(pool.interleaved);
    } else {
        // Drawn interleaved with or without MESH_INTERLEAVE: it is the only way meshes
        // reach GL here.
        if (!copy.positions || !copy.indices)
            return;
        vertices = std::min(copy.vertexCount, copy.vertexCapacity);
        indices = copy.indices;
        count = std::min(copy.indexCount, copy.indexCapacity);
        if (count == 0)
            return;
        temporary = static_cast<float *>(allocate_bytes(size_t(vertices) * floatsPerVertex, sizeof(float)));
        if (!temporary) {
            buffer_print_out_of_memory();
            return;
        }
        const bool textured = (copy.flags & MESH_TEXTURED) && copy.texcoords;
        float *out = temporary;
        for (uint32_t i = 0; i < vertices; ++i)
            out = interleave_vertex(out, textured ? copy.texcoords[i] : nullptr,
                                    copy.colours ? copy.colours[i] : nullptr, k, nullptr, copy.positions[i]);
        array = temporary;
    }

    if (count > 0 && indices && array) {
        // GL would read vertices that are not there.
        for (uint32_t i = 0; i < count; ++i) {
            if (indices[i] >= vertices) {
                printf("mesh index %u out of range (%u vertices)\n", indices[i], vertices);
                free(temporary);
                return;
            }
        }
        glInterleavedArrays(k ? GL_T2F_C4F_N3F_V3F : GL_T2F_N3F_V3F, 0, array);
        glDrawElements(GL_TRIANGLES, GLsizei(count), GL_UNSIGNED_INT, indices);
    }
    free(temporary);
}

void Mesh::release()
{
    free_owned(copies[front]);
    free_owned(copies[1 - front]);
}

MeshScratchPool::MeshScratchPool()
    : positions(POOL_INITIAL_VERTICES),
      colours(POOL_INITIAL_VERTICES),
      texcoords(POOL_INITIAL_VERTICES),
      normals(POOL_INITIAL_VERTICES),
      indices(POOL_INITIAL_INDICES),
      interleaved(static_cast<unsigned char *>(calloc(POOL_INITIAL_VERTICES, INTERLEAVED_VERTEX_BYTES))),
      interleavedCapacity(interleaved ? uint32_t(POOL_INITIAL_VERTICES) : 0),
      vertexCount(0)
{
    if (!interleaved)
        buffer_print_out_of_memory();
}

// The buffers free themselves afterwards, indices first and positions last.
MeshScratchPool::~MeshScratchPool()
{
    free(interleaved);
}

MeshScratchPool &MeshScratchPool::instance()
{
    static MeshScratchPool pool;
    return pool;
}

void MeshScratchPool::reset()
{
    vertexCount = 0;
    positions.used = 0;
    colours.used = 0;
    texcoords.used = 0;
    normals.used = 0;
    indices.used = 0;
}

void loadModelview(const Transform &t)
{
    glMatrixMode(GL_MODELVIEW);
    glLoadMatrixf(t.m);
}

void resetModelview()
{
    glMatrixMode(GL_MODELVIEW);
    glLoadIdentity();
}

}  // namespace visuals
