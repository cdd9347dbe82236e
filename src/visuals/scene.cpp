// Scene drawing: collect the units, sort them by layer, draw each with its material,
// transform and freshly built mesh.
#include "visuals/scene.h"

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

void draw_unit(const RenderUnit &unit)
{
    const RenderUnitData &data = unit.current();
    if (!data.material || !data.mesh || !data.transform)
        return;
    data.material->apply();

    Transform transform = {};
    transform_identity(&transform);
    data.transform->fulfil(transform);
    loadModelview(transform);

    Mesh mesh;
    data.mesh->fulfil(mesh);
    mesh.draw();

    resetModelview();
    data.material->restore();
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

    RadixSort<RenderUnit *> sort(m);
    sort.sort(array);
    for (uint32_t i = 0; i < m; ++i)
        draw_unit(*array[i]);

    units.advance(m);
    glDisable(GL_CULL_FACE);
}

}  // namespace visuals
