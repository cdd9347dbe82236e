// Mesh storage (owned arrays or the shared scratch pool), interleaving and drawing.
#include "visuals/mesh.h"

#include <GL/gl.h>

#include <initializer_list>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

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

bool Mesh::arrays(MeshArrays &out) const
{
    const MeshData &copy = current();
    out = MeshArrays();
    if (copy.flags & MESH_SCRATCH) {
        // The pool, not the copy's pointers: a later scratch allocation may have moved
        // the storage, and the pool always holds the latest scratch mesh.
        MeshScratchPool &pool = MeshScratchPool::instance();
        out.vertexCount = std::min({pool.vertexCount, pool.positions.capacity, pool.colours.capacity,
                                    pool.texcoords.capacity, pool.normals.capacity, pool.interleavedCapacity});
        out.positions = pool.positions.data;
        out.colours = pool.colours.data;
        out.texcoords = pool.texcoords.data;
        out.normals = pool.normals.data;
        out.indices = pool.indices.data;
        out.indexCount = std::min(copy.indexCount, pool.indices.capacity);
    } else {
        if (!copy.positions || !copy.indices)
            return false;
        out.vertexCount = std::min(copy.vertexCount, copy.vertexCapacity);
        out.positions = copy.positions;
        out.colours = copy.colours;
        out.texcoords = ((copy.flags & MESH_TEXTURED) && copy.texcoords) ? copy.texcoords : nullptr;
        out.indices = copy.indices;
        out.indexCount = std::min(copy.indexCount, copy.indexCapacity);
    }
    if (copy.flags & MESH_NO_COLOURS)
        out.colours = nullptr;
    if (out.indexCount == 0 || !out.indices || !out.positions)
        return false;
    // GL would read vertices that are not there.
    for (uint32_t i = 0; i < out.indexCount; ++i) {
        if (out.indices[i] >= out.vertexCount) {
            printf("mesh index %u out of range (%u vertices)\n", out.indices[i], out.vertexCount);
            return false;
        }
    }
    return true;
}

void Mesh::draw()
{
    MeshArrays a;
    if (!arrays(a))
        return;
    const bool scratch = (current().flags & MESH_SCRATCH) != 0;
    const size_t floatsPerVertex = a.colours ? 12 : 8;
    // Drawn interleaved with or without MESH_INTERLEAVE: it is the only way meshes reach GL
    // here. A scratch mesh interleaves into the pool's own array.
    float *temporary = nullptr;
    float *array = nullptr;
    if (scratch) {
        array = reinterpret_cast<float *>(MeshScratchPool::instance().interleaved);
    } else {
        temporary = static_cast<float *>(allocate_bytes(size_t(a.vertexCount) * floatsPerVertex, sizeof(float)));
        if (!temporary) {
            buffer_print_out_of_memory();
            return;
        }
        array = temporary;
    }
    float *out = array;
    for (uint32_t i = 0; i < a.vertexCount; ++i)
        out = mesh_interleave_vertex(out, a.texcoords ? a.texcoords[i] : nullptr, a.colours ? a.colours[i] : nullptr,
                                     a.normals ? a.normals[i] : nullptr, a.positions[i]);
    draw_interleaved_triangles(array, a.colours != nullptr, a.indices, a.indexCount);
    free(temporary);
}

namespace {

enum : uint32_t {
    FLOATS_WITH_COLOURS = 12,  // texcoord 2, colour 4, normal 3, position 3
    FLOATS_WITHOUT_COLOURS = 8,
    SHORT_INDEX_REACH = 65536,  // vertices one 16-bit index can tell apart
};

// The client arrays over vertices from first on, as glInterleavedArrays would declare them
// for GL_T2F_C4F_N3F_V3F or GL_T2F_N3F_V3F.
void point_client_arrays(const float *first, bool colours)
{
    const GLsizei stride = GLsizei((colours ? FLOATS_WITH_COLOURS : FLOATS_WITHOUT_COLOURS) * sizeof(float));
    const float *normal = first + (colours ? 6 : 2);
    glEnableClientState(GL_TEXTURE_COORD_ARRAY);
    glTexCoordPointer(2, GL_FLOAT, stride, first);
    if (colours) {
        glEnableClientState(GL_COLOR_ARRAY);
        glColorPointer(4, GL_FLOAT, stride, first + 2);
    } else {
        glDisableClientState(GL_COLOR_ARRAY);
    }
    glEnableClientState(GL_NORMAL_ARRAY);
    glNormalPointer(GL_FLOAT, stride, normal);
    glEnableClientState(GL_VERTEX_ARRAY);
    glVertexPointer(3, GL_FLOAT, stride, normal + 3);
}

// The smallest and largest index of triangle t.
void triangle_span(const uint32_t *indices, uint32_t t, uint32_t &low, uint32_t &high)
{
    const uint32_t *v = indices + size_t(t) * 3;
    low = std::min({v[0], v[1], v[2]});
    high = std::max({v[0], v[1], v[2]});
}

}  // namespace

void draw_interleaved_triangles(const float *vertices, bool colours, const uint32_t *indices, uint32_t indexCount)
{
    const size_t floatsPerVertex = colours ? FLOATS_WITH_COLOURS : FLOATS_WITHOUT_COLOURS;
    const uint32_t triangles = indexCount / 3;
    // Drawn on the video thread only; kept so that a frame's draws cost no allocation.
    static std::vector<uint16_t> shortIndices;
    uint32_t t = 0;
    while (t < triangles) {
        // As many triangles in a row as fit one 16-bit window of vertices.
        uint32_t low = 0, high = 0;
        triangle_span(indices, t, low, high);
        uint32_t end = t;
        if (high - low < SHORT_INDEX_REACH) {
            for (end = t + 1; end < triangles; ++end) {
                uint32_t l = 0, h = 0;
                triangle_span(indices, end, l, h);
                l = std::min(l, low);
                h = std::max(h, high);
                if (h - l >= SHORT_INDEX_REACH)
                    break;
                low = l;
                high = h;
            }
        }
        if (end == t) {
            // One triangle whose corners lie further apart: its three vertices on their own.
            float corners[3 * FLOATS_WITH_COLOURS];
            for (int c = 0; c < 3; ++c)
                memcpy(corners + c * floatsPerVertex, vertices + size_t(indices[size_t(t) * 3 + c]) * floatsPerVertex,
                       floatsPerVertex * sizeof(float));
            static const uint16_t own[3] = {0, 1, 2};
            point_client_arrays(corners, colours);
            glDrawElements(GL_TRIANGLES, 3, GL_UNSIGNED_SHORT, own);
            ++t;
            continue;
        }
        const size_t count = size_t(end - t) * 3;
        shortIndices.resize(count);
        const uint32_t *from = indices + size_t(t) * 3;
        for (size_t i = 0; i < count; ++i)
            shortIndices[i] = uint16_t(from[i] - low);
        point_client_arrays(vertices + size_t(low) * floatsPerVertex, colours);
        glDrawElements(GL_TRIANGLES, GLsizei(count), GL_UNSIGNED_SHORT, shortIndices.data());
        t = end;
    }
    glDisableClientState(GL_TEXTURE_COORD_ARRAY);
    glDisableClientState(GL_COLOR_ARRAY);
    glDisableClientState(GL_NORMAL_ARRAY);
    glDisableClientState(GL_VERTEX_ARRAY);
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
