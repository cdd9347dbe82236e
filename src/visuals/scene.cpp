// Scene drawing: collect the units, sort them by layer (and opaque ones by material), and
// draw each run sharing a material as one batch of freshly built, CPU-mapped meshes.
#include "visuals/scene.h"

#include "visuals/mesh_batch.h"

#include <GL/gl.h>

#include <algorithm>
#include <new>

namespace visuals {

void RenderUnit::set(Material *material, Promise<Mesh> *mesh, Promise<Transform> *transform)
{
    RenderUnitData &data = copies[1 - front];
    data.reserved = 0;
    data.material = material;
    data.mesh = mesh;
    data.transform = transform;
    front = uint8_t(1 - front);
    layer = (material && material->blended()) ? LAYER_BLENDED : LAYER_OPAQUE;
}

Scene::~Scene()
{
    if (!tail)
        return;
    List<RenderUnit> *node = tail->next;
    tail->next = nullptr;
    while (node) {
        List<RenderUnit> *next = node->next;
        delete node;
        node = next;
    }
    tail = nullptr;
}

RenderUnit &Scene::add()
{
    List<RenderUnit> *node = new (std::nothrow) List<RenderUnit>();
    if (!node) {
        buffer_print_out_of_memory();
        discarded = RenderUnit();
        return discarded;
    }
    if (tail) {
        node->next = tail->next;
        tail->next = node;
    }
    tail = node;
    return node->value;
}

void Scene::each(Iteratee<RenderUnit &> &iteratee)
{
    if (!tail)
        return;
    List<RenderUnit> *node = tail;
    do {
        // The next node is read first so that a visit may not lose the walk.
        List<RenderUnit> *next = node->next;
        iteratee.visit(node->value);
        node = next;
    } while (node != tail);
}

Buffer<RenderUnit *> &scene_frame_units()
{
    static Buffer<RenderUnit *> units(SCENE_MAX_UNITS);
    return units;
}

namespace {

enum : uint32_t {
    ORDER_LAYER_SHIFT = 24,
    ORDER_MAX_RANKED_MATERIALS = 64,  // later materials share the last rank, in each order
};

// Gives each unit its draw order key: its layer, then, when the opaque units may be
// regrouped, the rank of its material by first appearance.
void assign_draw_order(RenderUnit **units, uint32_t count)
{
    GLboolean depthWrites = GL_TRUE;
    glGetBooleanv(GL_DEPTH_WRITEMASK, &depthWrites);
    bool regroup = depthWrites == GL_TRUE;
    for (uint32_t i = 0; i < count && regroup; ++i) {
        const Material *material = units[i]->current().material;
        // The layer was taken when the unit was set; the material may have changed since.
        if (units[i]->layer == LAYER_OPAQUE && material &&
            (material->blended() || (material->current().flags & MATERIAL_NO_DEPTH)))
            regroup = false;
    }
    const Material *ranked[ORDER_MAX_RANKED_MATERIALS];
    uint32_t rankedCount = 0;
    for (uint32_t i = 0; i < count; ++i) {
        RenderUnit &unit = *units[i];
        unit.order = uint32_t(unit.layer) << ORDER_LAYER_SHIFT;
        const Material *material = unit.current().material;
        if (!regroup || unit.layer != LAYER_OPAQUE || !material)
            continue;
        uint32_t rank = 0;
        while (rank < rankedCount && ranked[rank] != material)
            ++rank;
        if (rank == rankedCount && rankedCount < ORDER_MAX_RANKED_MATERIALS)
            ranked[rankedCount++] = material;
        unit.order |= std::min<uint32_t>(rank, ORDER_MAX_RANKED_MATERIALS - 1);
    }
}

// Adds one unit's mesh, mapped through its transform, to the batch; a mesh the batch cannot
// take after what it holds is drawn on its own.
void add_unit(const RenderUnitData &data, MeshBatch &batch, const Material &material)
{
    Transform transform = {};
    transform_identity(&transform);
    data.transform->fulfil(transform);

    Mesh mesh;
    data.mesh->fulfil(mesh);
    MeshArrays arrays;
    if (mesh.arrays(arrays) && !batch.add(arrays, transform)) {
        batch.draw();
        material.apply_colour();
        if (!batch.add(arrays, transform)) {
            loadModelview(transform);
            mesh.draw();
            resetModelview();
        }
    }
    mesh.release();
}

}  // namespace

void Scene::draw()
{
    glCullFace(GL_FRONT);
    glEnable(GL_CULL_FACE);

    Buffer<RenderUnit *> &units = scene_frame_units();
    units.used = 0;

    uint32_t n = 0;
    if (tail) {
        const List<RenderUnit> *node = tail;
        do {
            ++n;
            node = node->next;
        } while (node != tail);
    }
    const uint32_t m = std::min(n, units.capacity - units.used);
    RenderUnit **array = units.data + units.used;

    class _ : public Iteratee<RenderUnit &> {
    public:
        _(RenderUnit **array, uint32_t limit) : count(0), array(array), limit(limit) {}
        void visit(RenderUnit &unit) override
        {
            if (count < limit)
                array[count++] = &unit;
        }
        uint32_t count;
        RenderUnit **array;
        uint32_t limit;
    } collect(array, m);
    each(collect);

    assign_draw_order(array, m);
    RadixSort<RenderUnit *> sort(m);
    sort.sort(array);
    // The units of a run sharing a material go to GL as one batch under one apply: the
    // driver's cost is per draw call far more than per triangle.
    MeshBatch &batch = scene_mesh_batch();
    const Material *applied = nullptr;
    for (uint32_t i = 0; i < m; ++i) {
        const RenderUnitData &data = array[i]->current();
        if (!data.material || !data.mesh || !data.transform)
            continue;
        if (data.material != applied) {
            batch.draw();
            if (applied)
                applied->restore();
            data.material->apply();
            applied = data.material;
        }
        add_unit(data, batch, *applied);
    }
    batch.draw();
    resetModelview();
    if (applied)
        applied->restore();

    units.advance(m);
    glDisable(GL_CULL_FACE);
}

}  // namespace visuals
