// Buffers, owned and scratch meshes, materials, mesh drawing and mesh batches into an
// offscreen 800 x 600 OpenGL context read back pixel by pixel.
#include "core/buffer.h"
#include "visuals/material.h"
#include "visuals/mesh.h"
#include "visuals/mesh_batch.h"

#include "video/kgo.h"

#include <GL/gl.h>
#include "support/gl_calls.h"
#include "support/offscreen_gl.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cstdlib>
#include <initializer_list>
#include <string>
#include <vector>

using namespace visuals;


namespace {

// ---- Buffer<T> ----

struct Counted {
    // How many Counted objects are alive, so the test can see Buffer construct and destroy every
    // element.
    static int alive;
    // A non-zero default shows the constructor really ran on the buffer's elements.
    int value = 7;
    Counted() { ++alive; }
    ~Counted() { --alive; }
};
int Counted::alive = 0;

TEST(Buffer, PrintsItsAllocationOverflowAndRelease)
{
    testing::internal::CaptureStdout();
    {
        // Construction prints the allocation as count * element size, here 3 * 4 for uint32_t.
        Buffer<uint32_t> buffer(3);
        EXPECT_EQ(buffer.capacity, 3u);
        EXPECT_EQ(buffer.used, 0u);
        ASSERT_NE(buffer.data, nullptr);
        // advance(n) claims n more elements only when used + n fits the capacity; otherwise it
        // prints the overflow and leaves used alone, as with 2 + 2 against 3.
        EXPECT_TRUE(buffer.advance(2));
        EXPECT_FALSE(buffer.advance(2));
        EXPECT_EQ(buffer.used, 2u);
        EXPECT_TRUE(buffer.advance(1));
        EXPECT_EQ(buffer.used, 3u);
        // In 32 bits 3 + 0xFFFFFFFF would wrap to 2 and fit; the buffer refuses it instead, and
        // the overflow line prints the amount as -1.
        EXPECT_FALSE(buffer.advance(0xFFFFFFFFu));  // no wrap-around in used + n
        EXPECT_EQ(buffer.used, 3u);
    }
    // The release line prints the capacity.
    EXPECT_EQ(testing::internal::GetCapturedStdout(),
              "Allocating buffer for 3 * 4\n"
              "buffer overflow! (2 + 2/ 3)\n"
              "buffer overflow! (3 + -1/ 3)\n"
              "Freeing 3\n");
}

TEST(Buffer, ElementSizeIsPrintedAndClassElementsAreConstructedAndDestroyed)
{
    testing::internal::CaptureStdout();
    {
        // Float4 elements print as 16 bytes.
        Buffer<Float4> vectors(1024);
        Buffer<Counted> counted(5);
        EXPECT_EQ(Counted::alive, 5);
        EXPECT_EQ(counted.data[4].value, 7);
    }
    // The expected output shows the buffers freed in reverse order of declaration.
    EXPECT_EQ(Counted::alive, 0);
    EXPECT_EQ(testing::internal::GetCapturedStdout(),
              "Allocating buffer for 1024 * 16\n"
              "Allocating buffer for 5 * 4\n"
              "Freeing 5\n"
              "Freeing 1024\n");
}

TEST(Buffer, GrowsToExactlyWhatIsAskedZeroFilledAndNeverShrinks)
{
    testing::internal::CaptureStdout();
    // A default-constructed buffer has no storage until it grows.
    Buffer<uint32_t> empty;
    EXPECT_EQ(empty.data, nullptr);
    EXPECT_TRUE(empty.grow(2));
    EXPECT_EQ(empty.capacity, 2u);
    empty.data[0] = 5;
    // Growing keeps the existing elements and zero-fills the new tail, indices 2 to 5 here.
    EXPECT_TRUE(empty.grow(6));
    EXPECT_EQ(empty.capacity, 6u);
    EXPECT_EQ(empty.data[0], 5u);
    for (uint32_t i = 2; i < 6; ++i)
        EXPECT_EQ(empty.data[i], 0u) << i;
    // A smaller request succeeds and leaves the capacity at 6.
    EXPECT_TRUE(empty.grow(3));
    EXPECT_EQ(empty.capacity, 6u);
    // Growing prints nothing: only construction and release speak.
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
}

// ---- meshes without GL ----

TEST(MeshScratchPool, MakesItsBuffersInOrderAndFreesThemInReverse)
{
    testing::internal::CaptureStdout();
    {
        // The pool makes four buffers of 16-byte elements, then one of 4-byte elements, each for
        // 1024; the release lines from 1105 down to 1101 show the index buffer freed first and the
        // positions last.
        MeshScratchPool pool;
        EXPECT_EQ(pool.interleavedCapacity, 1024u);
        EXPECT_EQ(pool.vertexCount, 0u);
        // Each buffer a capacity of its own, so that the release lines tell which goes when.
        ASSERT_TRUE(pool.positions.grow(1101));
        ASSERT_TRUE(pool.colours.grow(1102));
        ASSERT_TRUE(pool.texcoords.grow(1103));
        ASSERT_TRUE(pool.normals.grow(1104));
        ASSERT_TRUE(pool.indices.grow(1105));
    }
    EXPECT_EQ(testing::internal::GetCapturedStdout(),
              "Allocating buffer for 1024 * 16\n"
              "Allocating buffer for 1024 * 16\n"
              "Allocating buffer for 1024 * 16\n"
              "Allocating buffer for 1024 * 16\n"
              "Allocating buffer for 1024 * 4\n"
              "Freeing 1105\n"
              "Freeing 1104\n"
              "Freeing 1103\n"
              "Freeing 1102\n"
              "Freeing 1101\n");
}

TEST(Mesh, AFreshMeshIsZeroedWithTheFirstCopyInFront)
{
    Mesh mesh;
    EXPECT_EQ(mesh.front, 0);
    // Every copy starts with no positions, flags, ownership or indices.
    for (const MeshData &copy : mesh.copies) {
        EXPECT_EQ(copy.positions, nullptr);
        EXPECT_EQ(copy.flags, 0u);
        EXPECT_FALSE(copy.owns);
        EXPECT_EQ(copy.indexCount, 0u);
    }
}

TEST(Mesh, OwnedArraysAreHandedOutCommittedAndFreedWithTheirCopy)
{
    Mesh mesh;
    // Once with flags 0 and once interleaved and textured, so both copies of the mesh get used.
    for (uint32_t flags : {0u, uint32_t(MESH_INTERLEAVE | MESH_TEXTURED)}) {
        Float4 *positions = nullptr, *colours = nullptr, *texcoords = nullptr;
        uint32_t *indices = nullptr;
        // Owned arrays are sized to the 4 vertices and 6 indices asked; texcoords come only for a
        // textured mesh.
        ASSERT_TRUE(mesh.allocate(flags, 4, 6, positions, &colours, &texcoords, indices));
        ASSERT_NE(positions, nullptr);
        ASSERT_NE(colours, nullptr);
        ASSERT_NE(indices, nullptr);
        EXPECT_EQ(texcoords != nullptr, (flags & MESH_TEXTURED) != 0);
        EXPECT_TRUE(mesh.back().owns);
        EXPECT_EQ(mesh.back().vertexCapacity, 4u);
        EXPECT_EQ(mesh.back().indexCapacity, 6u);
        const uint8_t before = mesh.front;
        // allocate fills the back copy; commit records the counts and swaps that copy to the
        // front, where current() reads it.
        mesh.commit(3, 3);
        EXPECT_NE(mesh.front, before);
        EXPECT_EQ(mesh.current().vertexCount, 3u);
        EXPECT_EQ(mesh.current().indexCount, 3u);
        EXPECT_EQ(mesh.current().positions, positions);
    }
    // A third allocation lands on the first copy again and must free its old arrays
    // (the leak checker watches).
    Float4 *positions = nullptr;
    uint32_t *indices = nullptr;
    // Colours and texcoords may be passed as null when they aren't wanted.
    ASSERT_TRUE(mesh.allocate(0, 1, 3, positions, nullptr, nullptr, indices));
    // commit() without counts takes the full capacities, 1 and 3 here.
    mesh.commit();
    EXPECT_EQ(mesh.current().vertexCount, 1u);
    EXPECT_EQ(mesh.current().indexCount, 3u);
    // release frees the owned arrays in both copies and clears their pointers.
    mesh.release();
    for (const MeshData &copy : mesh.copies) {
        EXPECT_FALSE(copy.owns);
        EXPECT_EQ(copy.positions, nullptr);
        EXPECT_EQ(copy.indices, nullptr);
    }
}

TEST(Mesh, TexcoordsAreHandedOutOnlyToTexturedMeshes)
{
    Mesh mesh;
    Float4 *positions = nullptr, *texcoords = nullptr;
    uint32_t *indices = nullptr;
    // Scratch but untextured: texcoords stays null even though a place was given.
    ASSERT_TRUE(mesh.allocate(MESH_SCRATCH, 3, 3, positions, nullptr, &texcoords, indices));
    EXPECT_EQ(texcoords, nullptr);
    ASSERT_TRUE(mesh.allocate(MESH_SCRATCH | MESH_TEXTURED, 3, 3, positions, nullptr, &texcoords, indices));
    // A textured scratch mesh receives the pool's shared texcoord storage.
    EXPECT_EQ(texcoords, MeshScratchPool::instance().texcoords.data);
    // Without a place to put them they are simply not handed out.
    EXPECT_TRUE(mesh.allocate(MESH_TEXTURED, 3, 3, positions, nullptr, nullptr, indices));
}

TEST(Mesh, ScratchMeshesShareThePoolAndReleasingOneFreesNothing)
{
    // Every scratch mesh writes into the one pool, so a later allocation overwrites what an
    // earlier one wrote.
    MeshScratchPool &pool = MeshScratchPool::instance();
    Mesh first, second;
    Float4 *p1 = nullptr, *c1 = nullptr, *p2 = nullptr, *c2 = nullptr;
    uint32_t *i1 = nullptr, *i2 = nullptr;
    ASSERT_TRUE(first.allocate(0x43, 3, 3, p1, &c1, nullptr, i1));
    p1[0][0] = 0.25f;
    // Committing a scratch mesh claims its vertex and index counts in the pool's buffers.
    first.commit();
    EXPECT_EQ(pool.vertexCount, 3u);
    EXPECT_EQ(pool.positions.used, 3u);
    EXPECT_EQ(pool.indices.used, 3u);

    ASSERT_TRUE(second.allocate(0x03, 4, 6, p2, &c2, nullptr, i2));
    // Allocating again resets the pool and hands out the same storage from its start.
    EXPECT_EQ(pool.vertexCount, 0u);  // the pool was reset
    EXPECT_EQ(p2, p1);
    EXPECT_EQ(c2, c1);
    EXPECT_EQ(i2, i1);
    EXPECT_EQ(p2, pool.positions.data);
    EXPECT_EQ(i2, pool.indices.data);
    p2[0][0] = 0.75f;
    EXPECT_EQ(p1[0][0], 0.75f);  // the second overwrote the first

    // Kept to show that committing and releasing scratch meshes neither frees nor moves the pool's
    // storage, and prints nothing.
    Float4 *const storage = pool.positions.data;
    testing::internal::CaptureStdout();
    second.commit();
    second.release();
    first.release();
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
    EXPECT_EQ(pool.positions.data, storage);
    // After release the front copy has no positions and owns nothing.
    EXPECT_EQ(second.current().positions, nullptr);
    EXPECT_FALSE(second.current().owns);
}

TEST(Mesh, ScratchStorageGrowsToExactlyTheLargestMeshAndNeverShrinks)
{
    MeshScratchPool &pool = MeshScratchPool::instance();
    Mesh mesh;
    Float4 *positions = nullptr;
    uint32_t *indices = nullptr;
    // The pool grows every Float4 store and the interleaved capacity to exactly 1500 and the
    // indices to exactly 1200, with no rounding up.
    ASSERT_TRUE(mesh.allocate(0x43, 1500, 1200, positions, nullptr, nullptr, indices));
    for (Buffer<Float4> *store : {&pool.positions, &pool.colours, &pool.texcoords, &pool.normals})
        EXPECT_EQ(store->capacity, 1500u);
    EXPECT_EQ(pool.interleavedCapacity, 1500u);
    EXPECT_EQ(pool.indices.capacity, 1200u);
    positions[1499][0] = 1.0f;  // the whole mesh is addressable
    indices[1199] = 0;

    // A smaller mesh reuses the larger storage unchanged.
    ASSERT_TRUE(mesh.allocate(0x43, 10, 12, positions, nullptr, nullptr, indices));
    for (Buffer<Float4> *store : {&pool.positions, &pool.colours, &pool.texcoords, &pool.normals})
        EXPECT_EQ(store->capacity, 1500u);
    EXPECT_EQ(pool.interleavedCapacity, 1500u);
    EXPECT_EQ(pool.indices.capacity, 1200u);
}

TEST(Mesh, CommittingPastTheScratchCapacityPrintsTheOverflowAndKeepsTheCounts)
{
    MeshScratchPool &pool = MeshScratchPool::instance();
    Mesh mesh;
    Float4 *positions = nullptr;
    uint32_t *indices = nullptr;
    ASSERT_TRUE(mesh.allocate(0x43, 3, 3, positions, nullptr, nullptr, indices));
    const uint32_t capacity = pool.indices.capacity;
    testing::internal::CaptureStdout();
    // The vertices fit but the index advance overflows: the pool prints it and leaves indices.used
    // at 0, while the mesh still records capacity + 5; with a capacity of 1200 the line would read
    // "buffer overflow! (0 + 1205/ 1200)".
    mesh.commit(3, capacity + 5);
    EXPECT_EQ(testing::internal::GetCapturedStdout(),
              "buffer overflow! (0 + " + std::to_string(capacity + 5) + "/ " + std::to_string(capacity) + ")\n");
    EXPECT_EQ(pool.indices.used, 0u);
    EXPECT_EQ(pool.positions.used, 3u);
    EXPECT_EQ(mesh.current().indexCount, capacity + 5);
}

// ---- drawing ----

// Opens the "sdlgl" driver once for the whole suite, on SDL's offscreen driver.
class Drawing : public OffscreenGL {
protected:
    // Each drawing test starts with an orthographic projection spanning -1 to 1 on every axis, an
    // identity model-view and a white, depth-cleared screen.
    void SetUp() override
    {
        OffscreenGL::SetUp();
        glMatrixMode(GL_PROJECTION);
        glLoadIdentity();
        // This glOrtho negates z, so z = 0.5 lands at depth -0.5, in front of z = -0.5.
        glOrtho(-1, 1, -1, 1, -1, 1);
        resetModelview();
        clear(1, 1, 1);
    }

    static void clear(float r, float g, float b)
    {
        // Blending, depth testing and culling go off before each clear, so clearing between cases
        // also undoes whatever a material left on.
        glDisable(GL_BLEND);
        glDisable(GL_DEPTH_TEST);
        glDisable(GL_CULL_FACE);
        glClearColor(r, g, b, 1);
        glClearDepth(1);
        glClear(GL_COLOR_BUFFER_BIT | GL_DEPTH_BUFFER_BIT);
    }

    // The pixel at screen coordinates (x, y), each from -1 to 1, as 0xRRGGBB.
    static uint32_t pixel(float x, float y)
    {
        // Maps -1 to 1 onto the 800 x 600 viewport: x = 0 gives column 400, and y = 0.75 gives row
        // (0.75 + 1) * 300 = 525.
        return read_pixel(int((x + 1) * 400), int((y + 1) * 300));
    }

    // A square from (x0, y0) to (x1, y1) at depth z with every vertex in colour.
    static void square(Mesh &mesh, uint32_t flags, float x0, float y0, float x1, float y1, float z,
                       const std::array<float, 4> &colour)
    {
        Float4 *positions = nullptr, *colours = nullptr;
        uint32_t *indices = nullptr;
        // Four vertices and six indices: the triangles 0-1-2 and 0-2-3 cover the square.
        ASSERT_TRUE(mesh.allocate(flags, 4, 6, positions, &colours, nullptr, indices));
        const float corners[4][2] = {{x0, y0}, {x1, y0}, {x1, y1}, {x0, y1}};
        for (int i = 0; i < 4; ++i) {
            positions[i][0] = corners[i][0];
            positions[i][1] = corners[i][1];
            positions[i][2] = z;
            positions[i][3] = 0;
            for (int j = 0; j < 4; ++j)
                colours[i][j] = colour[j];
        }
        const uint32_t order[6] = {0, 1, 2, 0, 2, 3};
        for (int i = 0; i < 6; ++i)
            indices[i] = order[i];
        // commit() takes the full 4 vertices and 6 indices.
        mesh.commit();
    }

    static void draw_square(const Material &material, uint32_t meshFlags, float z, const std::array<float, 4> &vertexColour)
    {
        Mesh mesh;
        square(mesh, meshFlags, -0.5f, -0.5f, 0.5f, 0.5f, z, vertexColour);
        // Apply, draw, restore: the order every drawing test keeps.
        material.apply();
        mesh.draw();
        material.restore();
    }

};

const float red[4] = {1, 0, 0, 1};

TEST_F(Drawing, MeshesWithoutColoursTakeTheMaterialsColourAndOthersKeepTheirOwn)
{
    struct Case {
        uint32_t meshFlags;
        uint32_t expected;
    } cases[] = {
        {0x43, 0xFF0000},                                   // scratch, no colours
        {MESH_INTERLEAVE | MESH_NO_COLOURS, 0xFF0000},      // owned, no colours
        {0x03, 0x00FF00},                                   // scratch, vertex colours
        {MESH_INTERLEAVE, 0x00FF00},                        // owned, vertex colours
        {MESH_SCRATCH, 0x00FF00},                           // not interleaved: drawn all the same
    };
    Material material;
    material.set(0, red);
    for (const Case &c : cases) {
        clear(1, 1, 1);
        draw_square(material, c.meshFlags, 0, {0, 1, 0, 1});
        // The centre lies inside the square; (0.75, 0.75) lies outside it and stays white.
        EXPECT_EQ(pixel(0, 0), c.expected) << std::hex << c.meshFlags;
        EXPECT_EQ(pixel(0.75f, 0.75f), 0xFFFFFFu) << std::hex << c.meshFlags;
    }
}

TEST_F(Drawing, BlendedAndAdditiveMaterialsMixWithWhatIsThere)
{
    struct Case {
        uint32_t materialFlags;
        float colour[4];
        float background[3];
        uint32_t expected;
    } cases[] = {
        {0, {0, 0, 1, 0.5f}, {1, 1, 1}, 0x0000FF},                                          // opaque
        {MATERIAL_ALPHA_BLEND, {0, 0, 1, 0.5f}, {1, 1, 1}, 0x8080FF},                       // over white
        {MATERIAL_ADDITIVE, {0, 0, 1, 0.5f}, {0.5f, 0, 0}, 0x800080},                        // onto dark red
        {MATERIAL_ALPHA_BLEND | MATERIAL_ADDITIVE, {0, 0, 1, 0.5f}, {0.5f, 0, 0}, 0x400080},  // alpha wins
    };
    // Alpha blending mixes by the source alpha, 0.5 blue over white giving 0x80, 0x80, 0xFF;
    // additive adds 0.5 blue to 0.5 red, giving 0x80 red and 0x80 blue; with both flags, the red
    // is scaled by 1 - 0.5 to 0x40.
    for (const Case &c : cases) {
        clear(c.background[0], c.background[1], c.background[2]);
        Material material;
        material.set(c.materialFlags, c.colour);
        // A 0x43 mesh takes the material's colour, as the first drawing test shows, so this black
        // vertex colour doesn't show.
        draw_square(material, 0x43, 0, {0, 0, 0, 1});
        const uint32_t got = pixel(0, 0);
        // One step of rounding either way per channel.
        for (int shift : {16, 8, 0})
            EXPECT_NEAR(int(got >> shift & 0xFF), int(c.expected >> shift & 0xFF), 1)
                << std::hex << "flags " << c.materialFlags << " got " << got;
    }
}

TEST_F(Drawing, ApplySwitchesBlendingDepthAndFilteringAndRestoreSwitchesThemOff)
{
    struct Case {
        uint32_t flags;
        bool blend;
        GLint destination;
        bool depth;
        GLint minFilter;
    } cases[] = {
        {0, false, 0, true, GL_NEAREST_MIPMAP_LINEAR},
        {MATERIAL_NEAREST, false, 0, true, GL_NEAREST},
        {MATERIAL_NO_DEPTH, false, 0, false, GL_NEAREST_MIPMAP_LINEAR},
        {MATERIAL_ALPHA_BLEND, true, GL_ONE_MINUS_SRC_ALPHA, false, GL_NEAREST_MIPMAP_LINEAR},
        {MATERIAL_ADDITIVE, true, GL_ONE, false, GL_NEAREST_MIPMAP_LINEAR},
        {MATERIAL_ADDITIVE | MATERIAL_ALPHA_BLEND, true, GL_ONE_MINUS_SRC_ALPHA, false, GL_NEAREST_MIPMAP_LINEAR},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.flags);
        Material material;
        material.set(c.flags, nullptr);
        // Blending and depth testing go on first, so the checks see apply switch them off where
        // the flags say.
        glEnable(GL_BLEND);
        glEnable(GL_DEPTH_TEST);
        material.apply();
        EXPECT_EQ(glIsEnabled(GL_BLEND) == GL_TRUE, c.blend);
        EXPECT_EQ(glIsEnabled(GL_DEPTH_TEST) == GL_TRUE, c.depth);
        if (c.blend) {
            GLint source = 0, destination = 0;
            glGetIntegerv(GL_BLEND_SRC, &source);
            glGetIntegerv(GL_BLEND_DST, &destination);
            EXPECT_EQ(source, GL_SRC_ALPHA);
            EXPECT_EQ(destination, c.destination);
        }
        // apply sets the filters on all three texture targets; only MATERIAL_NEAREST changes them.
        for (GLenum target : {GL_TEXTURE_1D, GL_TEXTURE_2D, GL_TEXTURE_3D}) {
            GLint minFilter = 0, magFilter = 0;
            glGetTexParameteriv(target, GL_TEXTURE_MIN_FILTER, &minFilter);
            glGetTexParameteriv(target, GL_TEXTURE_MAG_FILTER, &magFilter);
            EXPECT_EQ(minFilter, c.minFilter) << target;
            EXPECT_EQ(magFilter, (c.flags & MATERIAL_NEAREST) ? GL_NEAREST : GL_LINEAR) << target;
        }
        // restore leaves depth testing off in every case, and blending off where apply had turned
        // it on.
        material.restore();
        EXPECT_EQ(glIsEnabled(GL_DEPTH_TEST), GL_FALSE);
        if (c.blend) {
            EXPECT_EQ(glIsEnabled(GL_BLEND), GL_FALSE);
        }
        EXPECT_EQ(glGetError(), GLenum(GL_NO_ERROR));
    }
}

TEST_F(Drawing, OnlyOpaqueMaterialsWithDepthKeepAFartherSquareBehind)
{
    // The first square is nearer (z = 0.5 is in front in this projection).
    struct Case {
        uint32_t secondFlags;
        uint32_t expected;
    } cases[] = {
        {0, 0xFF0000},
        {MATERIAL_NO_DEPTH, 0x0000FF},
        {MATERIAL_ALPHA_BLEND, 0x0000FF},
        {MATERIAL_ADDITIVE, 0xFF00FF},
    };
    // An opaque far square stays hidden by depth; without depth, or with alpha blending, blue
    // paints over; additive adds blue to red, giving magenta.
    for (const Case &c : cases) {
        clear(0, 0, 0);
        Material near, far;
        near.set(0, red);
        const float blue[4] = {0, 0, 1, 1};
        far.set(c.secondFlags, blue);
        // {} gives an all-zero colour; a 0x43 mesh uses the material colour instead.
        draw_square(near, 0x43, 0.5f, {});
        // Restore switched the depth test off; the next apply decides again.
        draw_square(far, 0x43, -0.5f, {});
        EXPECT_EQ(pixel(0, 0), c.expected) << std::hex << c.secondFlags;
    }
}

TEST_F(Drawing, ADrawUsesNoMoreIndicesThanThereAreAndNoVerticesThatAreNot)
{
    Material material;
    material.set(0, red);
    material.apply();

    // Owned: counts past the capacities are held to them.
    Mesh owned;
    square(owned, MESH_INTERLEAVE | MESH_NO_COLOURS, -0.5f, -0.5f, 0.5f, 0.5f, 0, {});
    // Counts set far past the 4 vertices and 6 indices allocated.
    owned.copies[owned.front].vertexCount = 1000;
    owned.copies[owned.front].indexCount = 1000;
    owned.draw();
    EXPECT_EQ(pixel(0, 0), 0xFF0000u);

    // An index naming a vertex that was never committed stops the draw.
    clear(1, 1, 1);
    material.apply();
    Mesh broken;
    square(broken, 0x43, -0.5f, -0.5f, 0.5f, 0.5f, 0, {});
    // Index 5 is the last corner of the second triangle; pointing it at vertex 4 of 4 makes the
    // draw print and draw nothing, so the centre stays white.
    MeshScratchPool::instance().indices.data[5] = 4;
    testing::internal::CaptureStdout();
    broken.draw();
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "mesh index 4 out of range (4 vertices)\n");
    EXPECT_EQ(pixel(0, 0), 0xFFFFFFu);
    material.restore();
}

TEST_F(Drawing, AScratchMeshDrawnAfterTheNextWasAllocatedDrawsTheNewestSafely)
{
    Material material;
    material.set(0, red);
    Mesh first;
    square(first, 0x43, -0.5f, -0.5f, 0.5f, 0.5f, 0, {});
    Mesh larger;
    Float4 *positions = nullptr;
    uint32_t *indices = nullptr;
    // Moves the pool's storage away from under the first mesh's pointers.
    ASSERT_TRUE(larger.allocate(0x43, 5000, 5000, positions, nullptr, nullptr, indices));
    material.apply();
    testing::internal::CaptureStdout();
    // The draw reads the pool as it is now, reset by the larger allocation with no vertices
    // committed, so index 0 is already out of range.
    first.draw();
    // The pool now holds the larger mesh, reset and not yet committed: no vertices.
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "mesh index 0 out of range (0 vertices)\n");
    material.restore();
    EXPECT_EQ(pixel(0, 0), 0xFFFFFFu);
    EXPECT_EQ(glGetError(), GLenum(GL_NO_ERROR));
}

TEST_F(Drawing, LoadModelviewReplacesTheMatrixAndResetRestoresTheIdentity)
{
    Transform moved = {};
    const Vec3 offset = {0.5f, -0.25f, 0};
    transform_translation(&moved, &offset);
    glMatrixMode(GL_MODELVIEW);
    // The model-view is moved and projection mode left on, to show loadModelview switches to
    // model-view mode and replaces the matrix instead of multiplying it.
    glTranslatef(3, 3, 3);
    glMatrixMode(GL_PROJECTION);
    loadModelview(moved);
    GLint mode = 0;
    glGetIntegerv(GL_MATRIX_MODE, &mode);
    EXPECT_EQ(mode, GL_MODELVIEW);
    float m[16];
    glGetFloatv(GL_MODELVIEW_MATRIX, m);
    for (int i = 0; i < 16; ++i)
        EXPECT_EQ(m[i], moved.m[i]) << i;
    glMatrixMode(GL_PROJECTION);
    // i % 5 == 0 marks the diagonal 0, 5, 10 and 15 of the 4 x 4 matrix.
    resetModelview();
    glGetFloatv(GL_MODELVIEW_MATRIX, m);
    for (int i = 0; i < 16; ++i)
        EXPECT_EQ(m[i], (i % 5 == 0) ? 1.0f : 0.0f) << i;
}

// ---- batches ----

// The whole viewport, read back.
std::vector<unsigned char> frame()
{
    // Waits for all drawing before reading back the whole viewport, four bytes per pixel.
    glFinish();
    GLint viewport[4] = {};
    glGetIntegerv(GL_VIEWPORT, viewport);
    std::vector<unsigned char> pixels(size_t(viewport[2]) * size_t(viewport[3]) * 4);
    glReadPixels(viewport[0], viewport[1], viewport[2], viewport[3], GL_RGBA, GL_UNSIGNED_BYTE, pixels.data());
    return pixels;
}

// Starts from the identity and overwrites the first columns.size() entries in order, so matrix({})
// is the identity and entries 12 to 14 are the translation.
Transform matrix(std::initializer_list<float> columns)
{
    Transform t = {};
    transform_identity(&t);
    std::copy(columns.begin(), columns.end(), t.m);
    return t;
}

TEST_F(Drawing, ABatchDrawsItsMeshesAsTheyDrawOneByOneAtTheirTransforms)
{
    // Exact binary fractions, so that the CPU's mapping and GL's agree to the bit.
    const Transform placements[] = {
        matrix({1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, -0.5f, 0.25f, 0, 1}),      // moved
        matrix({0.5f, 0, 0, 0, 0, 0.5f, 0, 0, 0, 0, 1, 0, 0.5f, 0.5f, 0, 1}),  // halved and moved
        matrix({0, 1, 0, 0, -1, 0, 0, 0, 0, 0, 1, 0, 0.25f, -0.5f, 0, 1}),     // a quarter turn
    };
    const std::array<float, 4> colours[] = {{0, 1, 0, 1}, {0, 0, 1, 1}, {1, 1, 0, 1}};
    Material material;
    material.set(0, red);

    for (const uint32_t flags : {uint32_t(MESH_INTERLEAVE), uint32_t(MESH_INTERLEAVE | MESH_NO_COLOURS)}) {
        Mesh meshes[3];
        for (int i = 0; i < 3; ++i)
            square(meshes[i], flags, -0.25f, -0.125f, 0.25f, 0.125f, 0, colours[i]);

        material.apply();
        for (int i = 0; i < 3; ++i) {
            loadModelview(placements[i]);
            meshes[i].draw();
        }
        resetModelview();
        material.restore();
        // The reference: the same meshes drawn one by one under their transforms.
        const std::vector<unsigned char> oneByOne = frame();

        clear(1, 1, 1);
        material.apply();
        MeshBatch batch;
        for (int i = 0; i < 3; ++i) {
            MeshArrays arrays;
            ASSERT_TRUE(meshes[i].arrays(arrays));
            ASSERT_TRUE(batch.add(arrays, placements[i]));
        }
        // Three squares of 4 vertices and 6 indices give 12 and 18.
        EXPECT_EQ(batch.vertices(), 12u);
        EXPECT_EQ(batch.indices(), 18u);
        glMatrixMode(GL_MODELVIEW);
        glTranslatef(3, 3, 3);  // whatever the model-view matrix was
        batch.draw();
        material.restore();
        // draw empties the batch and leaves the model-view without the translation set above, and
        // the frame must match the reference to the byte.
        EXPECT_TRUE(batch.empty());
        float m[16];
        glGetFloatv(GL_MODELVIEW_MATRIX, m);
        EXPECT_EQ(m[12], 0.0f);
        EXPECT_EQ(frame(), oneByOne) << "mesh flags " << flags;
        // The first placement moves its square's centre to (-0.5, 0.25).
        EXPECT_EQ(pixel(-0.5f, 0.25f), (flags & MESH_NO_COLOURS) ? 0xFF0000u : 0x00FF00u);
        clear(1, 1, 1);
    }
}

TEST_F(Drawing, ABatchRefusesWhatItCannotDrawInOneCallAndStaysAsItWas)
{
    Mesh plain, coloured;
    square(plain, MESH_INTERLEAVE | MESH_NO_COLOURS, 0, 0, 0.5f, 0.5f, 0, {});
    square(coloured, MESH_INTERLEAVE, 0, 0, 0.5f, 0.5f, 0, {0, 1, 0, 1});
    MeshArrays plainArrays, colouredArrays;
    ASSERT_TRUE(plain.arrays(plainArrays));
    ASSERT_TRUE(coloured.arrays(colouredArrays));
    const Transform identity = matrix({});
    // A last entry of 2 makes the transform projective, which add refuses, leaving the batch
    // empty.
    const Transform projective = matrix({1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 2});

    MeshBatch batch;
    EXPECT_FALSE(batch.add(plainArrays, projective));
    EXPECT_TRUE(batch.empty());
    ASSERT_TRUE(batch.add(plainArrays, identity));
    // A batch holds one vertex layout at a time; the refused add leaves its counts as they were.
    EXPECT_FALSE(batch.add(colouredArrays, identity)) << "another vertex layout";
    EXPECT_EQ(batch.vertices(), 4u);
    EXPECT_EQ(batch.indices(), 6u);
    batch.draw();
    // Once emptied, it takes either layout.
    EXPECT_TRUE(batch.add(colouredArrays, identity));
    batch.draw();
    batch.draw();  // nothing held: nothing drawn
    EXPECT_EQ(glGetError(), GLenum(GL_NO_ERROR));

    // What a draw would refuse, arrays refuses too.
    Mesh broken;
    square(broken, 0x43, 0, 0, 0.5f, 0.5f, 0, {});
    // Points the first triangle's third corner at vertex 9 of 4.
    MeshScratchPool::instance().indices.data[2] = 9;
    MeshArrays brokenArrays;
    testing::internal::CaptureStdout();
    EXPECT_FALSE(broken.arrays(brokenArrays));
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "mesh index 9 out of range (4 vertices)\n");
    Mesh empty;
    MeshArrays emptyArrays;
    // A mesh that was never allocated has no arrays to give.
    EXPECT_FALSE(empty.arrays(emptyArrays));
}

// A browser's GL has no interleaved arrays and draws nothing from 32-bit client indices: every
// draw goes through the client arrays with 16-bit indices, and leaves them switched off.
TEST_F(Drawing, MeshesAndBatchesDrawWithSixteenBitIndicesAndLeaveNoClientArrayOn)
{
    Material material;
    material.set(0, red);
    const Transform identity = matrix({});
    for (const uint32_t flags : {uint32_t(MESH_INTERLEAVE), uint32_t(MESH_INTERLEAVE | MESH_NO_COLOURS),
                                 uint32_t(0x43), uint32_t(0x03)}) {
        SCOPED_TRACE(flags);
        // Clears the recorded GL calls, so the checks below see only this case's draws.
        gl_calls::forget();
        clear(1, 1, 1);
        material.apply();
        Mesh mesh;
        square(mesh, flags, -0.5f, -0.5f, 0, 0, 0, {0, 1, 0, 1});
        mesh.draw();
        MeshArrays arrays;
        ASSERT_TRUE(mesh.arrays(arrays));
        MeshBatch batch;
        // The same square twice, once moved by (0.5, 0.5) and once in place, so both the
        // lower-left and upper-right quadrants fill.
        ASSERT_TRUE(batch.add(arrays, matrix({1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0.5f, 0.5f, 0, 1})));
        ASSERT_TRUE(batch.add(arrays, identity));
        batch.draw();
        material.restore();
        // Two draws in all, the mesh's and the batch's, each with 16-bit indices.
        EXPECT_EQ(gl_calls::index_types, std::vector<GLenum>(2, GL_UNSIGNED_SHORT));
        EXPECT_EQ(gl_calls::lacking, std::vector<std::string>());
        for (GLenum array : {GL_VERTEX_ARRAY, GL_NORMAL_ARRAY, GL_COLOR_ARRAY, GL_TEXTURE_COORD_ARRAY})
            EXPECT_EQ(glIsEnabled(array), GL_FALSE) << std::hex << array;
        const uint32_t colour = (flags & MESH_NO_COLOURS) ? 0xFF0000u : 0x00FF00u;
        EXPECT_EQ(pixel(-0.25f, -0.25f), colour);
        EXPECT_EQ(pixel(0.25f, 0.25f), colour);
        // The lower-right quadrant gets nothing.
        EXPECT_EQ(pixel(0.25f, -0.25f), 0xFFFFFFu);
    }
    EXPECT_EQ(glGetError(), GLenum(GL_NO_ERROR));
}

// Past 65536 vertices a draw is cut where 16-bit indices stop reaching, and a triangle whose
// corners lie further apart than that is drawn on its own; every triangle still shows.
TEST_F(Drawing, MeshesPastWhatSixteenBitIndicesReachDrawEveryTriangle)
{
    // 140000 vertices span more than two 65536-vertex ranges.
    constexpr uint32_t VERTICES = 140000;
    struct Triangle {
        uint32_t corners[3];
        float x0, y0, x1, y1;  // the right-angled triangle's bounding box
        std::array<float, 4> colour;
        uint32_t shown;
    } triangles[] = {
        {{0, 70000, 70001}, -0.9f, -0.9f, -0.3f, -0.3f, {1, 0, 0, 1}, 0xFF0000},  // corners far apart
        {{1, 2, 3}, 0.3f, -0.9f, 0.9f, -0.3f, {0, 1, 0, 1}, 0x00FF00},           // the first vertices
        {{4, 5, 6}, -0.9f, 0.3f, -0.3f, 0.9f, {0, 0, 1, 1}, 0x0000FF},           // the same run
        {{VERTICES - 3, VERTICES - 2, VERTICES - 1}, 0.3f, 0.3f, 0.9f, 0.9f, {1, 1, 0, 1}, 0xFFFF00},
    };
    for (const uint32_t flags : {uint32_t(MESH_INTERLEAVE), uint32_t(0x03)}) {
        SCOPED_TRACE(flags);
        Mesh mesh;
        Float4 *positions = nullptr, *colours = nullptr;
        uint32_t *indices = nullptr;
        // Four triangles of three corners each: 12 indices.
        const uint32_t indexCount = 3 * (sizeof triangles / sizeof triangles[0]);
        ASSERT_TRUE(mesh.allocate(flags, VERTICES, indexCount, positions, &colours, nullptr, indices));
        // Every vertex is zeroed first, so the ones no triangle uses hold no stray data.
        for (uint32_t v = 0; v < VERTICES; ++v)
            for (int j = 0; j < 4; ++j)
                positions[v][j] = colours[v][j] = 0;
        uint32_t *index = indices;
        for (const Triangle &t : triangles) {
            // The right angle sits at (x0, y0).
            const float corners[3][2] = {{t.x0, t.y0}, {t.x1, t.y0}, {t.x0, t.y1}};
            for (int c = 0; c < 3; ++c) {
                positions[t.corners[c]][0] = corners[c][0];
                positions[t.corners[c]][1] = corners[c][1];
                for (int j = 0; j < 4; ++j)
                    colours[t.corners[c]][j] = t.colour[j];
                *index++ = t.corners[c];
            }
        }
        mesh.commit(VERTICES, indexCount);

        clear(1, 1, 1);
        gl_calls::forget();
        mesh.draw();
        EXPECT_EQ(gl_calls::index_types, std::vector<GLenum>(3, GL_UNSIGNED_SHORT));
        // Twelve indices go out in three draws of 3, 6 and 3; the corners 0 and 70001 lie 70001
        // apart, more than one 16-bit range spans, so that triangle can't share a draw.
        EXPECT_EQ(gl_calls::index_counts, (std::vector<GLsizei>{3, 6, 3}));
        for (const Triangle &t : triangles)
            EXPECT_EQ(pixel(t.x0 + 0.1f, t.y0 + 0.1f), t.shown) << t.corners[0];
        EXPECT_EQ(pixel(0, 0), 0xFFFFFFu);

        // The same through a batch, each triangle moved a little right and up.
        clear(1, 1, 1);
        MeshArrays arrays;
        ASSERT_TRUE(mesh.arrays(arrays));
        MeshBatch batch;
        ASSERT_TRUE(batch.add(arrays, matrix({1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0.05f, 0.05f, 0, 1})));
        batch.draw();
        for (const Triangle &t : triangles) {
            EXPECT_EQ(pixel(t.x0 + 0.15f, t.y0 + 0.15f), t.shown) << t.corners[0];
            // Shifted by 0.05, a point 0.15 in lies inside the moved triangle, while 0.02 in from
            // the old corner now lies outside it and stays white.
            EXPECT_EQ(pixel(t.x0 + 0.02f, t.y0 + 0.02f), 0xFFFFFFu) << t.corners[0];
        }
    }
    EXPECT_EQ(glGetError(), GLenum(GL_NO_ERROR));
}

}  // namespace
