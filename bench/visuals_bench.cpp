// The game's busiest frame through the scene (169 crosses and 252 flower, disc and fly
// units, each built, placed and drawn on its own) against the same triangles sent from one
// prepared array with a single indexed draw, both on an offscreen OpenGL context.
#include "ratio.h"

#include "visuals/primitives.h"
#include "visuals/scene.h"
#include "video/kgo.h"
#include "platform/heap.h"

#include <GL/gl.h>

#include <cmath>
#include <cstdlib>
#include <vector>

using namespace visuals;

namespace {

const float SIZE_UNIT = 0.0075f;
const int CROSS_ROWS = 13;   // 13 x 13 crosses behind everything
const int OBJECT_SLOTS = 84;  // a full object table, three units each

// The units of the frame: the shapes, materials and transforms live for the whole run, as
// the world's do.
struct Frame {
    Frame()
        : flowerA(float(std::acos(2 / std::sqrt(6.0)))),
          flowerB(float(std::acos(3 / std::sqrt(12.0)))),
          core(0.25f, 0, float(2 * M_PI)),
          cross(0.375f, SIZE_UNIT)
    {
        const float crossColour[4] = {0.05f, 0.6f, 0.16f, 0.66f};
        const float aColour[4] = {0.4f, 1.0f, 0.3f, 0.6f};
        const float bColour[4] = {0.8f, 0.4f, 0.24f, 0.8f};
        const float coreColour[4] = {0, 0, 0, 1};
        crossMaterial.set(MATERIAL_ADDITIVE, crossColour);
        pickupA.set(0, aColour);
        pickupB.set(0, bColour);
        pickupCore.set(0, coreColour);
        dash.set(0, aColour);

        for (int row = 0; row < CROSS_ROWS; ++row)
            for (int column = 0; column < CROSS_ROWS; ++column) {
                const float x = -1.5f + 0.25f * column, y = 1.5f - 0.25f * row, s = x + y;
                ObjectTransform t;
                t.x = x + 2 * SIZE_UNIT * std::cos(s * s);
                t.y = y + 2 * SIZE_UNIT * std::sin(s * (x - y));
                crossPlaces.push_back(t);
            }

        // Objects on a 12 x 7 grid across the room, 0.068 wide on screen.
        const float w = 0.034f * 2;
        for (int slot = 0; slot < OBJECT_SLOTS; ++slot) {
            const float sx = -0.88f + 0.16f * (slot % 12), sy = -0.72f + 0.24f * (slot / 12);
            ObjectTransform a, b, c;
            a.x = b.x = c.x = sx;
            a.y = b.y = c.y = sy;
            a.scale = w / 2;
            b.z = -0.01f;
            b.scale = 0.7f * w;
            b.angleZ = float(std::acos(1 / std::sqrt(12.0)));
            c.z = 0.01f;
            c.scale = slot % 2 ? w / 2 : 0.7f * w;
            objectPlaces.push_back(a);
            objectPlaces.push_back(b);
            objectPlaces.push_back(c);
        }
    }

    // Adds the 421 units in the world's order: crosses, then per object its units.
    void fill(Scene &scene)
    {
        for (ObjectTransform &t : crossPlaces)
            scene.add().set(&crossMaterial, &cross, &t);
        for (int slot = 0; slot < OBJECT_SLOTS; ++slot) {
            ObjectTransform *t = &objectPlaces[3 * size_t(slot)];
            scene.add().set(&pickupA, &flowerA, &t[0]);
            scene.add().set(&pickupB, &flowerB, &t[1]);
            if (slot % 2)
                scene.add().set(&dash, &fly, &t[2]);
            else
                scene.add().set(&pickupCore, &core, &t[2]);
        }
    }

    DrawFlower flowerA, flowerB;
    DrawDisc core;
    DrawFly fly;
    DrawCross cross;
    Material crossMaterial, pickupA, pickupB, pickupCore, dash;
    std::vector<ObjectTransform> crossPlaces, objectPlaces;
};

// The offscreen context with the level 0 camera, opened once for both halves.
bool open_context()
{
    static const bool opened = [] {
        platform_keep_freed_memory();  // as the program does at start-up
        if (!getenv("DISPLAY") && !getenv("SDL_VIDEODRIVER"))
            setenv("SDL_VIDEODRIVER", "offscreen", 1);
        return kgo_open("sdlgl", "visuals-bench", 800, 600) != 0;
    }();
    if (opened) {
        glViewport(0, 0, 800, 600);
        glMatrixMode(GL_PROJECTION);
        glLoadIdentity();
        glOrtho(-1.3333334, 1.3333334, -1, 1, -1, 10);
        resetModelview();
        glClearColor(0, 0, 0, 1);
    }
    return opened;
}

void scene_subject(benchmark::State &state)
{
    if (!open_context()) {
        state.SkipWithError("cannot open an OpenGL context");
        return;
    }
    Frame frame;
    for (auto _ : state) {
        glClear(GL_COLOR_BUFFER_BIT | GL_DEPTH_BUFFER_BIT);
        Scene scene;
        frame.fill(scene);
        scene.draw();
        glFinish();
    }
    state.SetItemsProcessed(state.iterations() * (CROSS_ROWS * CROSS_ROWS + 3 * OBJECT_SLOTS));
}

// Every unit's mesh, moved through its transform, appended to one array of the layout the
// scene draws (texcoord 2, normal 3, position 3 per vertex).
struct Prepared {
    std::vector<float> vertices;
    std::vector<uint32_t> indices;
};

class Collect : public Iteratee<RenderUnit &> {
public:
    explicit Collect(Prepared &out) : out(out) {}
    void visit(RenderUnit &unit) override
    {
        const RenderUnitData &data = unit.current();
        Transform t = {};
        transform_identity(&t);
        data.transform->fulfil(t);
        Mesh mesh;
        data.mesh->fulfil(mesh);
        const MeshData &copy = mesh.current();
        const uint32_t first = uint32_t(out.vertices.size() / 8);
        for (uint32_t i = 0; i < copy.vertexCount; ++i) {
            Vec3 p = {copy.positions[i][0], copy.positions[i][1], copy.positions[i][2]};
            transform_apply(&t, &p, &p);
            const float vertex[8] = {0, 0, 0, 0, 0, p.x, p.y, p.z};
            out.vertices.insert(out.vertices.end(), vertex, vertex + 8);
        }
        for (uint32_t i = 0; i < copy.indexCount; ++i)
            out.indices.push_back(first + copy.indices[i]);
    }
    Prepared &out;
};

void scene_baseline(benchmark::State &state)
{
    if (!open_context()) {
        state.SkipWithError("cannot open an OpenGL context");
        return;
    }
    Frame frame;
    Prepared prepared;
    {
        Scene scene;
        frame.fill(scene);
        Collect collect(prepared);
        scene.each(collect);
    }
    glColor4f(0.4f, 1.0f, 0.3f, 0.6f);
    glEnable(GL_DEPTH_TEST);
    glCullFace(GL_FRONT);
    glEnable(GL_CULL_FACE);
    for (auto _ : state) {
        glClear(GL_COLOR_BUFFER_BIT | GL_DEPTH_BUFFER_BIT);
        glInterleavedArrays(GL_T2F_N3F_V3F, 0, prepared.vertices.data());
        glDrawElements(GL_TRIANGLES, GLsizei(prepared.indices.size()), GL_UNSIGNED_INT, prepared.indices.data());
        glFinish();
    }
    glDisable(GL_CULL_FACE);
    glDisable(GL_DEPTH_TEST);
    state.SetItemsProcessed(state.iterations() * (CROSS_ROWS * CROSS_ROWS + 3 * OBJECT_SLOTS));
}

}  // namespace

BENCHMARK(scene_subject)->Name("scene_421_units/subject")->UseRealTime();
BENCHMARK(scene_baseline)->Name("scene_421_units/baseline")->UseRealTime();
QX_RATIO_GOAL(scene_421_units, 3.0);
