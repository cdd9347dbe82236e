// The scene: unit set-up and layers, visiting order, radix sort, draw order, the per-draw
// unit limit, and what a drawn scene leaves on an offscreen 800 x 600 OpenGL context.
#include "visuals/scene.h"

#include "video/kgo.h"

#include <GL/gl.h>
#include "support/offscreen_gl.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <memory>
#include <vector>

using namespace visuals;

namespace {

// ---- containers ----

struct Keyed {
    // The whole 32-bit value the sort orders by; id only tags where each item began.
    uint32_t key;
    int id;
};
// The sorter calls this functor to take the key from an item.
struct KeyOf {
    uint32_t operator()(const Keyed &k) const { return k.key; }
};

// The keys cover the low byte, a third-byte bit, the top bit and the maximum, with 254 twice and 1
// three times, so both the key's span and the stability for equal keys are checked.
TEST(RadixSort, SortsAscendingByTheWholeKeyAndKeepsEqualKeysInOrder)
{
    std::vector<Keyed> items = {{254, 0}, {1, 1}, {0xFFFFFFFFu, 2}, {255, 3}, {1, 4},
                                {0x10000u, 5}, {254, 6}, {0, 7}, {0x80000000u, 8}, {1, 9}};
    RadixSort<Keyed, KeyOf> sort(uint32_t(items.size()));
    sort.sort(items.data());
    // The test pins these two sorter fields as they stand after sorting these ten items.
    EXPECT_EQ(sort.pass, 16u);
    EXPECT_EQ(sort.bucketCount, 4u);
    // Traced by key: 0 gives id 7, 1 gives ids 1, 4, 9 in input order, 254 gives 0, 6, 255 gives
    // 3, 0x10000 gives 5, 0x80000000 gives 8, 0xFFFFFFFF gives 2.
    const int expected[] = {7, 1, 4, 9, 0, 6, 3, 5, 8, 2};
    for (size_t i = 0; i < items.size(); ++i)
        EXPECT_EQ(items[i].id, expected[i]) << i;

    // A sorter sized for zero items must accept a null array; the test passes as long as the call
    // returns.
    RadixSort<Keyed, KeyOf> none(0);
    none.sort(nullptr);
}

TEST(List, ALoneNodeIsACircleOfOne)
{
    List<int> node(5);
    EXPECT_EQ(node.value, 5);
    // A node built alone links to itself, so a walk from it comes back after one step.
    EXPECT_EQ(node.next, &node);
}

// ---- units and order ----

// Records the order in which the scene builds meshes; builds a clockwise square (front
// faces are culled while the scene draws) of its own colour around its centre.
struct Square : Promise<Mesh> {
    // A null log leaves the build order unrecorded; x and y place the square's centre.
    Square(int id, std::vector<int> *log, float x = 0, float y = 0) : id(id), log(log), x(x), y(y) {}
    void fulfil(Mesh &mesh) override
    {
        if (log)
            log->push_back(id);
        Float4 *positions = nullptr;
        uint32_t *indices = nullptr;
        // Four vertices and six indices, asking only for positions and indices; ASSERT_TRUE
        // returns from fulfil if allocation fails.
        ASSERT_TRUE(mesh.allocate(0x43, 4, 6, positions, nullptr, nullptr, indices));
        // With y up the corners run clockwise, so the square survives the scene's culling of front
        // faces.
        const float corners[4][2] = {{x - 0.25f, y - 0.25f}, {x - 0.25f, y + 0.25f}, {x + 0.25f, y + 0.25f},
                                     {x + 0.25f, y - 0.25f}};
        for (int i = 0; i < 4; ++i) {
            positions[i][0] = corners[i][0];
            positions[i][1] = corners[i][1];
            positions[i][2] = 0;
            positions[i][3] = 0;
        }
        // Both triangles, 0-1-2 and 0-2-3, keep the corners' winding.
        const uint32_t order[6] = {0, 1, 2, 0, 2, 3};
        for (int i = 0; i < 6; ++i)
            indices[i] = order[i];
        mesh.commit();
        // The GL state is captured while the scene builds the mesh, so later checks see what held
        // during the draw.
        glGetBooleanv(GL_CULL_FACE, &culling);
        glGetIntegerv(GL_CULL_FACE_MODE, &cullMode);
        glGetFloatv(GL_MODELVIEW_MATRIX, modelview);
    }
    int id;
    std::vector<int> *log;
    float x, y;
    // These defaults remain if fulfil never ran.
    GLboolean culling = GL_FALSE;
    GLint cullMode = 0;
    float modelview[16] = {};
};

struct Translation : Promise<Transform> {
    explicit Translation(Vec3 offset = {0, 0, 0}) : offset(offset) {}
    void fulfil(Transform &t) override { transform_translation(&t, &offset); }
    Vec3 offset;
};

TEST(RenderUnit, AddedUnitsAreUnsetAndSetTakesItsLayerFromTheMaterialOnce)
{
    Scene scene;
    RenderUnit &unit = scene.add();
    // A fresh unit has front 0, no layer and nothing reserved in either copy.
    EXPECT_EQ(unit.front, 0);
    EXPECT_EQ(unit.layer, LAYER_UNSET);
    EXPECT_EQ(unit.copies[0].reserved, 0);
    EXPECT_EQ(unit.copies[1].reserved, 0);

    struct Case {
        uint32_t flags;
        uint8_t layer;
    } cases[] = {
        {0, LAYER_OPAQUE},
        {MATERIAL_NO_DEPTH | MATERIAL_NEAREST, LAYER_OPAQUE},
        {MATERIAL_ALPHA_BLEND, LAYER_BLENDED},
        {MATERIAL_ADDITIVE, LAYER_BLENDED},
    };
    Square mesh(0, nullptr);
    Translation transform;
    for (const Case &c : cases) {
        Material material;
        material.set(c.flags, nullptr);
        // Each set must change front, and current() must then hold the three pointers just passed.
        const uint8_t front = unit.front;
        unit.set(&material, &mesh, &transform);
        EXPECT_NE(unit.front, front);
        EXPECT_EQ(unit.current().material, &material);
        EXPECT_EQ(unit.current().mesh, &mesh);
        EXPECT_EQ(unit.current().transform, &transform);
        EXPECT_EQ(unit.layer, c.layer) << c.flags;
        // The layer is read at each set: switching this material to blended afterwards leaves the
        // unit where it was.
        material.set(MATERIAL_ALPHA_BLEND, nullptr);
        EXPECT_EQ(unit.layer, c.layer) << "a later change of the material does not move the unit";
    }
}

struct Recorder : Iteratee<RenderUnit &> {
    // Visit order is kept as the units' addresses.
    void visit(RenderUnit &unit) override { seen.push_back(&unit); }
    std::vector<RenderUnit *> seen;
};

TEST(Scene, EachVisitsTheNewestUnitThenTheOldestOnwards)
{
    Scene scene;
    Recorder none;
    scene.each(none);
    EXPECT_TRUE(none.seen.empty());

    RenderUnit *units[4];
    for (RenderUnit *&u : units)
        u = &scene.add();
    Recorder recorder;
    scene.each(recorder);
    // Four units added 0 to 3 are visited 3, 0, 1, 2.
    const std::vector<RenderUnit *> expected = {units[3], units[0], units[1], units[2]};
    EXPECT_EQ(recorder.seen, expected);
}

// ---- drawing ----

// Opens the "sdlgl" driver once for the whole suite, on SDL's offscreen driver.
class SceneDrawing : public OffscreenGL {
protected:
    void SetUp() override
    {
        // The projection maps -1..1 to the whole viewport, so mesh coordinates are screen
        // coordinates, and a white clear makes every uncovered pixel read 0xFFFFFF.
        OffscreenGL::SetUp();
        glMatrixMode(GL_PROJECTION);
        glLoadIdentity();
        glOrtho(-1, 1, -1, 1, -1, 1);
        resetModelview();
        glDisable(GL_BLEND);
        glClearColor(1, 1, 1, 1);
        glClear(GL_COLOR_BUFFER_BIT | GL_DEPTH_BUFFER_BIT);
    }

    // The pixel at screen coordinates (x, y), each from -1 to 1, as 0xRRGGBB.
    static uint32_t pixel(float x, float y)
    {
        // For example, (0.5, 0) reads the pixel at (600, 300).
        return read_pixel(int((x + 1) * 400), int((y + 1) * 300));
    }

};

TEST_F(SceneDrawing, OpaqueUnitsComeFirstThenBlendedEachInVisitingOrder)
{
    // Units are visited 3, 1, 2, and opaque ones are drawn before blended ones: with 1 additive, 3
    // and 2 come first and then 1; with only 3 blended, the result is 1, 2, 3.
    struct Case {
        const char *name;
        uint32_t flags[3];  // materials of U1, U2, U3 in the order they are added
        std::vector<int> expected;
    } cases[] = {
        {"opaque, blended, opaque", {0, MATERIAL_ALPHA_BLEND, 0}, {3, 1, 2}},
        {"all opaque", {0, 0, 0}, {3, 1, 2}},
        {"additive, opaque, opaque", {MATERIAL_ADDITIVE, 0, 0}, {3, 2, 1}},
        {"all blended", {MATERIAL_ALPHA_BLEND, MATERIAL_ADDITIVE, MATERIAL_ALPHA_BLEND}, {3, 1, 2}},
        {"blended last added", {0, 0, MATERIAL_ALPHA_BLEND}, {1, 2, 3}},
    };
    for (const Case &c : cases) {
        std::vector<int> log;
        Material materials[3];
        std::vector<std::unique_ptr<Square>> meshes;
        Translation transform;
        // Declared after the materials and meshes so that it is destroyed before the objects its
        // units point at.
        Scene scene;
        for (int i = 0; i < 3; ++i) {
            materials[i].set(c.flags[i], nullptr);
            // unique_ptr keeps each Square at a fixed address while the vector grows, so the
            // pointer given to set stays valid.
            meshes.push_back(std::make_unique<Square>(i + 1, &log));
            scene.add().set(&materials[i], meshes.back().get(), &transform);
        }
        // Each Square logs when its mesh is built, which the test takes as the draw order.
        scene.draw();
        EXPECT_EQ(log, c.expected) << c.name;
    }
}

TEST_F(SceneDrawing, AtMost1024UnitsAreDrawnTheNewestAndThe1023Oldest)
{
    std::vector<int> log;
    std::vector<std::unique_ptr<Square>> meshes;
    Material material;
    material.set(0, nullptr);
    Translation transform;
    Scene scene;
    // 1100 units are visited 1099, then 0 onwards; only the first 1024 of these are drawn.
    for (int i = 0; i < 1100; ++i) {
        meshes.push_back(std::make_unique<Square>(i, &log));
        scene.add().set(&material, meshes.back().get(), &transform);
    }
    scene.draw();
    ASSERT_EQ(log.size(), 1024u);
    EXPECT_EQ(log[0], 1099);
    for (int i = 1; i < 1024; ++i)
        ASSERT_EQ(log[i], i - 1) << i;

    // The limit holds per draw: drawing again draws the same units.
    log.clear();
    // fulfil runs again on this draw, so the log refills with 1024 entries.
    scene.draw();
    EXPECT_EQ(log.size(), 1024u);
    EXPECT_EQ(scene_frame_units().capacity, 1024u);
    EXPECT_EQ(scene_frame_units().used, 1024u);
}

TEST_F(SceneDrawing, UnitsNeverSetAreSkippedAndAnEmptySceneLeavesCullingOff)
{
    Scene empty;
    glEnable(GL_CULL_FACE);
    // Culling was switched on first, so the check shows that even an empty draw switches it off.
    empty.draw();
    EXPECT_EQ(glIsEnabled(GL_CULL_FACE), GL_FALSE);
    EXPECT_EQ(scene_frame_units().used, 0u);

    std::vector<int> log;
    Square mesh(1, &log);
    Material material;
    material.set(0, nullptr);
    Translation transform;
    Scene scene;
    // Both a unit that was never set and one set with a null mesh are skipped, so only mesh 1 is
    // built.
    scene.add();  // never set
    scene.add().set(&material, &mesh, &transform);
    scene.add().set(&material, nullptr, &transform);
    scene.draw();
    EXPECT_EQ(log, std::vector<int>{1});
}

TEST_F(SceneDrawing, EachUnitIsDrawnWithItsMaterialAndTransformWithFrontFacesCulled)
{
    const float red[4] = {1, 0, 0, 1};
    const float halfBlue[4] = {0, 0, 1, 0.5f};
    Material opaque, blended;
    opaque.set(0, red);
    blended.set(MATERIAL_ALPHA_BLEND, halfBlue);
    std::vector<int> log;
    Square first(1, &log), second(2, &log), third(3, &log);
    Translation toLeft({-0.5f, 0, 0}), toRight({0.5f, 0, 0});

    Scene scene;
    // The blended unit comes first but is drawn over the opaque one at the same place.
    scene.add().set(&blended, &first, &toLeft);
    scene.add().set(&opaque, &second, &toLeft);
    scene.add().set(&opaque, &third, &toRight);
    scene.draw();
    // Visited 3, 1, 2; the opaque units 3 and 2 go before the blended 1.
    EXPECT_EQ(log, (std::vector<int>{3, 2, 1}));

    EXPECT_EQ(pixel(0.5f, 0), 0xFF0000u);
    // Half blue over red gives about 0x80 red, no green and about 0x80 blue.
    const uint32_t mixed = pixel(-0.5f, 0);
    EXPECT_NEAR(int(mixed >> 16), 0x80, 1);
    EXPECT_EQ(mixed >> 8 & 0xFF, 0u);
    EXPECT_NEAR(int(mixed & 0xFF), 0x80, 1);
    // Both squares span y from -0.25 to 0.25, so this point is background.
    EXPECT_EQ(pixel(0, 0.75f), 0xFFFFFFu);

    // Every mesh was built with front-face culling on.
    for (const Square *square : {&first, &second, &third}) {
        EXPECT_EQ(square->culling, GL_TRUE);
        EXPECT_EQ(square->cullMode, GL_FRONT);
    }
    // Meshes are mapped on the CPU: they are made under the identity.
    EXPECT_EQ(first.modelview[12], 0.0f);
    EXPECT_EQ(third.modelview[12], 0.0f);
    // After the draw, culling, blending and the depth test are all off and the modelview has no
    // translation.
    EXPECT_EQ(glIsEnabled(GL_CULL_FACE), GL_FALSE);
    EXPECT_EQ(glIsEnabled(GL_BLEND), GL_FALSE);
    EXPECT_EQ(glIsEnabled(GL_DEPTH_TEST), GL_FALSE);
    float m[16];
    glGetFloatv(GL_MODELVIEW_MATRIX, m);
    EXPECT_EQ(m[12], 0.0f);
}

// A counter-clockwise square faces the viewer and is culled while the scene draws.
struct FrontFacing : Promise<Mesh> {
    void fulfil(Mesh &mesh) override
    {
        Float4 *positions = nullptr;
        uint32_t *indices = nullptr;
        ASSERT_TRUE(mesh.allocate(0x43, 4, 6, positions, nullptr, nullptr, indices));
        // Counter-clockwise with y up, so this square faces the viewer.
        const float corners[4][2] = {{-0.5f, -0.5f}, {0.5f, -0.5f}, {0.5f, 0.5f}, {-0.5f, 0.5f}};
        for (int i = 0; i < 4; ++i) {
            positions[i][0] = corners[i][0];
            positions[i][1] = corners[i][1];
            positions[i][2] = positions[i][3] = 0;
        }
        const uint32_t order[6] = {0, 1, 2, 0, 2, 3};
        for (int i = 0; i < 6; ++i)
            indices[i] = order[i];
        mesh.commit();
    }
};

TEST_F(SceneDrawing, FrontFacesAreCulled)
{
    const float red[4] = {1, 0, 0, 1};
    Material material;
    material.set(0, red);
    FrontFacing mesh;
    Translation transform;
    Scene scene;
    scene.add().set(&material, &mesh, &transform);
    scene.draw();
    // The culled square leaves the centre white.
    EXPECT_EQ(pixel(0, 0), 0xFFFFFFu);
}

// A transform with a w row of its own: no batch can take it, so it is drawn as it was.
struct Projective : Promise<Transform> {
    void fulfil(Transform &t) override
    {
        const Vec3 offset = {0.5f, 0, 0};
        transform_translation(&t, &offset);
        t.m[15] = 2;  // every point's w is 2: halved towards the centre
    }
};

TEST_F(SceneDrawing, AUnitNoBatchCanTakeIsDrawnOnItsOwnInItsPlace)
{
    const float red[4] = {1, 0, 0, 1}, blue[4] = {0, 0, 1, 1};
    Material redMaterial, blueMaterial;
    redMaterial.set(0, red);
    blueMaterial.set(0, blue);
    Square left(1, nullptr, -0.5f, 0), right(2, nullptr, 0, 0);
    Translation toLeft;
    Projective projective;
    Scene scene;
    scene.add().set(&redMaterial, &left, &toLeft);
    scene.add().set(&blueMaterial, &right, &projective);
    scene.draw();
    EXPECT_EQ(pixel(-0.5f, 0), 0xFF0000u);
    // Corners from -0.25 to 0.25, moved by 0.5 and divided by w = 2, span 0.125 to 0.375, which
    // puts 0.25 inside and 0.45 outside.
    EXPECT_EQ(pixel(0.25f, 0), 0x0000FFu);  // (0.5, 0) halved
    EXPECT_EQ(pixel(0.45f, 0), 0xFFFFFFu);
    float m[16];
    glGetFloatv(GL_MODELVIEW_MATRIX, m);
    // The odd unit leaves no translation in the modelview.
    EXPECT_EQ(m[12], 0.0f);
}

TEST_F(SceneDrawing, OpaqueUnitsUnderTheDepthTestDrawGroupedByMaterialAndOthersKeepTheirOrder)
{
    // Five units added with materials A B A B C are visited 5 1 2 3 4; grouped by material in
    // the order the materials first come (C, A, B): 5 1 3 2 4.
    const std::vector<int> visited = {5, 1, 2, 3, 4}, grouped = {5, 1, 3, 2, 4};
    struct Case {
        const char *name;
        uint32_t flagsOfA;
        uint32_t flagsOfOthers;
        bool depthWrites;
        std::vector<int> expected;
    } cases[] = {
        {"opaque, depth tested", 0, 0, true, grouped},
        {"one opaque material without the depth test", MATERIAL_NO_DEPTH, 0, true, visited},
        {"depth writes off", 0, 0, false, visited},
        {"all blended", MATERIAL_ALPHA_BLEND, MATERIAL_ADDITIVE, true, visited},
    };
    for (const Case &c : cases) {
        Material a, b, third;
        a.set(c.flagsOfA, nullptr);
        b.set(c.flagsOfOthers, nullptr);
        // The same flags as b but a separate object, so it forms a group of its own, the C of the
        // comment above.
        third.set(c.flagsOfOthers, nullptr);
        Material *materials[5] = {&a, &b, &a, &b, &third};
        std::vector<int> log;
        std::vector<std::unique_ptr<Square>> meshes;
        Translation transform;
        Scene scene;
        for (int i = 0; i < 5; ++i) {
            meshes.push_back(std::make_unique<Square>(i + 1, &log));
            scene.add().set(materials[i], meshes.back().get(), &transform);
        }
        // Depth writes are set just for this draw and restored afterwards, so later cases and
        // tests start with them on.
        glDepthMask(c.depthWrites ? GL_TRUE : GL_FALSE);
        scene.draw();
        glDepthMask(GL_TRUE);
        EXPECT_EQ(log, c.expected) << c.name;
    }

    // A material turned blended after its units were set keeps them in their layer, and
    // their order.
    Material a, b;
    a.set(0, nullptr);
    b.set(0, nullptr);
    std::vector<int> log;
    std::vector<std::unique_ptr<Square>> meshes;
    Translation transform;
    Scene scene;
    Material *materials[4] = {&a, &b, &a, &b};
    for (int i = 0; i < 4; ++i) {
        meshes.push_back(std::make_unique<Square>(i + 1, &log));
        scene.add().set(materials[i], meshes.back().get(), &transform);
    }
    b.set(MATERIAL_ALPHA_BLEND, nullptr);
    scene.draw();
    // Visited 4, 1, 2, 3; grouping b then a would have given 4, 2, 1, 3, so no grouping took
    // place.
    EXPECT_EQ(log, (std::vector<int>{4, 1, 2, 3}));
}

}  // namespace
