// The procedural shapes: each fulfil writes its vertices and triangles straight into the
// scratch pool through Mesh::allocate and ends with Mesh::commit() (counts = capacities).
#include "visuals/primitives.h"

#include "core/log.h"
#include "core/random.h"
#include "core/transform.h"
#include "core/vecmath.h"

#include <algorithm>
#include <cmath>
#include <cstring>

LOG_DEFINE_CATEGORY(MOBR_DEMOS_PUMO_PRIMITIVES);
LOG_DEFAULT_CATEGORY(MOBR_DEMOS_PUMO_PRIMITIVES);

using visuals::Float4;
using visuals::Mesh;
using visuals::Transform;

namespace {

// Discs of this radius or smaller all get the widest segments, one radian each.
const float DISC_SMALL_RADIUS = 0.0075f;
const float HALF_PI = 1.5707964f;
// 0.66 pi: the widest swing of the fly's first wing, half each way.
const double FLY_WING_SWING = 2.0734512337608098;
const double TWO_TO_MINUS_32 = 2.3283064365386963e-10;

void set_vertex(Float4 &v, float x, float y, float z = 0.0f)
{
    v[0] = x;
    v[1] = y;
    v[2] = z;
    v[3] = 0.0f;
}

void set_triangle(uint32_t *indices, uint32_t a, uint32_t b, uint32_t c)
{
    indices[0] = a;
    indices[1] = b;
    indices[2] = c;
}

// Vertices the loop of a disc or arc does not reach repeat the last one written, so their
// triangles are empty rather than drawn from whatever the pool held.
void repeat_last_vertex(Float4 *positions, uint32_t written, uint32_t count)
{
    for (uint32_t i = written; i < count; ++i) {
        if (i == 0)
            set_vertex(positions[i], 0.0f, 0.0f);
        else
            memcpy(positions[i], positions[i - 1], sizeof(Float4));
    }
}

// Hands out the scratch arrays of a shape of the given size; false (logged) when it is too
// large to build or the pool could not grow.
bool allocate_shape(Mesh &mesh, const char *shape, uint64_t vertices, uint64_t indices, Float4 *&positions,
                    uint32_t *&index_array)
{
    if (vertices > PRIMITIVE_MAX_VERTICES || indices > 3 * uint64_t(PRIMITIVE_MAX_VERTICES)) {
        LOG_AT(log_default_category, LOG_PRIORITY_ERROR, "fulfil", "%s of %llu vertices is too large; not drawn.",
               shape, (unsigned long long)vertices);
        return false;
    }
    if (!mesh.allocate(PRIMITIVE_MESH_FLAGS, uint32_t(vertices), uint32_t(indices), positions, nullptr, nullptr,
                       index_array)) {
        LOG_AT(log_default_category, LOG_PRIORITY_ERROR, "fulfil", "no room for a %s; not drawn.", shape);
        return false;
    }
    return true;
}

// The rim point at angle phi from +y, clockwise.
void set_rim_vertex(Float4 &v, float radius, double phi)
{
    const float a = HALF_PI - float(phi);
    set_vertex(v, radius * cosf(a), radius * sinf(a));
}

// The angle between segments of a disc or arc: sqrt(0.0075 / r), so small ones get fewer.
double sector_step(float radius)
{
    const float r = radius < DISC_SMALL_RADIUS ? DISC_SMALL_RADIUS : radius;
    return double(sqrtf(DISC_SMALL_RADIUS)) / double(sqrtf(r));
}

// The segments of a sector: one more than fit, so a range that is an exact multiple of the
// step (or empty) counts a segment that the loop does not reach. False (logged) for a
// range that runs backwards or is not a number.
bool sector_segments(const char *shape, const DrawDisc &disc, double step, uint64_t &segments)
{
    if (!(disc.endAngle >= disc.startAngle) || !std::isfinite(step)) {
        LOG_AT(log_default_category, LOG_PRIORITY_ERROR, "fulfil",
               "%s from %g to %g radians at radius %g cannot be built; not drawn.", shape, double(disc.startAngle),
               double(disc.endAngle), double(disc.radius));
        return false;
    }
    const double count = (double(disc.endAngle) - double(disc.startAngle)) / step + 1;
    // Anything this large is refused by allocate_shape; the cap keeps the conversion defined.
    segments = count < double(PRIMITIVE_MAX_VERTICES) ? uint64_t(count) : uint64_t(PRIMITIVE_MAX_VERTICES);
    return true;
}

// Maps p through a rotation by angle about the y axis.
void turn_about_y(Float4 &out, double angle, const Vec3 &p)
{
    const Vec3 axis = {0.0f, 1.0f, 0.0f};
    Transform rotation = {};
    Vec3 q = p;
    if (matrix_from_axis_angle(&rotation, angle, &axis))
        transform_apply(&rotation, &q, &p);
    set_vertex(out, q.x, q.y, q.z);
}

}  // namespace

// Triangle (0, 2, 1): clockwise on screen.
void DrawIsoceleTriangle::fulfil(Mesh &mesh)
{
    Float4 *positions = nullptr;
    uint32_t *indices = nullptr;
    if (!allocate_shape(mesh, "triangle", 3, 3, positions, indices))
        return;
    const float third = 0.33333334f;
    const float base = -height * third;
    set_vertex(positions[0], -width / 2, base);
    set_vertex(positions[1], width / 2, base);
    set_vertex(positions[2], 0.0f, base + height);
    set_triangle(indices, 0, 2, 1);
    mesh.commit();
}

// Vertex 0 is the centre, then a pair of rim points per segment; the fan (0, 2k + 1, 2k + 2)
// turns clockwise as the angle grows.
void DrawDisc::fulfil(Mesh &mesh)
{
    const double step = sector_step(radius);
    uint64_t n = 0;
    if (!sector_segments("disc", *this, step, n))
        return;
    Float4 *positions = nullptr;
    uint32_t *indices = nullptr;
    if (!allocate_shape(mesh, "disc", 2 * n + 1, 3 * n, positions, indices))
        return;
    const uint32_t vertices = uint32_t(2 * n + 1);

    set_vertex(positions[0], 0.0f, 0.0f);
    uint32_t i = 1;
    for (double phi = startAngle; i < vertices && phi < endAngle; phi += step) {
        set_rim_vertex(positions[i], radius, phi);
        set_rim_vertex(positions[i + 1], radius, std::min(phi + step, double(endAngle)));
        i += 2;
    }
    repeat_last_vertex(positions, i, vertices);
    for (uint32_t k = 0; k < n; ++k)
        set_triangle(indices + 3 * k, 0, 2 * k + 1, 2 * k + 2);
    mesh.commit();
}

// Four vertices per segment: inner and outer at the segment's start, outer and inner at its
// end; the two triangles (f, f + 1, f + 2) and (f, f + 2, f + 3) are clockwise on screen.
void DrawArc::fulfil(Mesh &mesh)
{
    const double step = sector_step(radius);
    uint64_t n = 0;
    if (!sector_segments("arc", *this, step, n))
        return;
    Float4 *positions = nullptr;
    uint32_t *indices = nullptr;
    if (!allocate_shape(mesh, "arc", 4 * n, 6 * n, positions, indices))
        return;
    const uint32_t vertices = uint32_t(4 * n);
    const float inner = radius - thickness / 2;
    const float outer = radius + thickness / 2;

    uint32_t i = 0;
    for (double phi = startAngle; i < vertices && phi < endAngle; phi += step) {
        const double phi2 = std::min(phi + step, double(endAngle));
        set_rim_vertex(positions[i], inner, phi);
        set_rim_vertex(positions[i + 1], outer, phi);
        set_rim_vertex(positions[i + 2], outer, phi2);
        set_rim_vertex(positions[i + 3], inner, phi2);
        i += 4;
    }
    repeat_last_vertex(positions, i, vertices);
    for (uint32_t k = 0; k < n; ++k) {
        const uint32_t f = 4 * k;
        set_triangle(indices + 6 * k, f, f + 1, f + 2);
        set_triangle(indices + 6 * k + 3, f, f + 2, f + 3);
    }
    mesh.commit();
}

// Five rectangles (left, right, upper and lower bars, then the centre square), each four
// corners from the lower left counter-clockwise, split into two clockwise triangles.
void DrawCross::fulfil(Mesh &mesh)
{
    Float4 *positions = nullptr;
    uint32_t *indices = nullptr;
    if (!allocate_shape(mesh, "cross", 20, 30, positions, indices))
        return;
    const float h = length / 2;
    const float t = thickness / 2;
    const GenericAlignedBox<float> rectangles[5] = {
        {-h, -t, t, -t},
        {t, h, t, -t},
        {-t, t, h, t},
        {-t, t, -t, -h},
        {-t, t, t, -t},
    };
    for (uint32_t r = 0; r < 5; ++r) {
        const GenericAlignedBox<float> &box = rectangles[r];
        const uint32_t b = 4 * r;
        set_vertex(positions[b], box.left, box.bottom);
        set_vertex(positions[b + 1], box.right, box.bottom);
        set_vertex(positions[b + 2], box.right, box.top);
        set_vertex(positions[b + 3], box.left, box.top);
        set_triangle(indices + 6 * r, b, b + 3, b + 2);
        set_triangle(indices + 6 * r + 3, b, b + 2, b + 1);
    }
    mesh.commit();
}

// One petal per step around the turn, repeated on later turns when the step leaves gaps.
void DrawFlower::fulfil(Mesh &mesh)
{
    if (!(step > 0.0f) || !std::isfinite(step)) {
        LOG_ERROR("flower of step %g cannot be built; not drawn.", double(step));
        return;
    }
    const float rounded = roundf(step);
    const double repeats = step > rounded ? std::trunc(1.0 / double(step - rounded)) : 1.0;
    const double per_turn = std::trunc(2.0 * M_PI / double(step) + 1.0);
    const double petals_wanted = repeats * per_turn;
    const uint64_t petals = petals_wanted < double(PRIMITIVE_MAX_VERTICES) ? uint64_t(petals_wanted)
                                                                           : uint64_t(PRIMITIVE_MAX_VERTICES);
    Float4 *positions = nullptr;
    uint32_t *indices = nullptr;
    if (!allocate_shape(mesh, "flower", 4 * petals, 6 * petals, positions, indices))
        return;

    const float tau = float(tan(double(step) / 2));
    const float reach = cosf(0.2f * step);
    const float corners[4][2] = {{0.1658f, 0.0f}, {0.3316f, -tau}, {reach, -tau}, {reach + 0.3366f, 0.0f}};
    float theta = 0.0f;
    for (uint32_t j = 0; j < petals; ++j) {
        const float c = cosf(theta);
        const float s = sinf(theta);
        for (uint32_t k = 0; k < 4; ++k) {
            const float x = corners[k][0];
            const float y = corners[k][1];
            set_vertex(positions[4 * j + k], x * c - y * s, y * c + x * s);
        }
        const uint32_t f = 4 * j;
        set_triangle(indices + 6 * j, f, f + 3, f + 1);
        set_triangle(indices + 6 * j + 3, f + 1, f + 3, f + 2);
        theta += step;
    }
    mesh.commit();
}

// Vertex 0 is the centre; 1 to 3 and 4 to 6 the wings, each turned about the long axis;
// 7 to 12 the body outline, drawn as a fan around the centre.
void DrawFly::fulfil(Mesh &mesh)
{
    Float4 *positions = nullptr;
    uint32_t *indices = nullptr;
    if (!allocate_shape(mesh, "fly", 13, 30, positions, indices))
        return;
    const Vec3 wing[3] = {{0.65f, -0.5f, 0.0f}, {1.0f, 0.0f, 0.0f}, {0.65f, 0.5f, 0.0f}};
    const float body[6][2] = {{0.048f, 1.0f}, {-0.048f, 1.0f}, {-0.029f, 0.0f},
                              {-0.048f, -1.0f}, {0.048f, -1.0f}, {0.029f, 0.0f}};

    const double u1 = double(random_next()) * TWO_TO_MINUS_32;
    const double first_angle = (u1 - 0.5) * FLY_WING_SWING;
    set_vertex(positions[0], 0.0f, 0.0f);
    for (int k = 0; k < 3; ++k)
        turn_about_y(positions[1 + k], first_angle, wing[k]);

    const double u2 = double(random_next()) * TWO_TO_MINUS_32;
    const double second_angle = -first_angle * u2;
    for (int k = 0; k < 3; ++k) {
        Vec3 mirrored;
        vec3_negate(&mirrored, &wing[k]);
        turn_about_y(positions[4 + k], second_angle, mirrored);
    }
    for (int k = 0; k < 6; ++k)
        set_vertex(positions[7 + k], body[k][0], body[k][1]);

    set_triangle(indices, 0, 3, 1);
    set_triangle(indices + 3, 1, 3, 2);
    set_triangle(indices + 6, 0, 6, 4);
    set_triangle(indices + 9, 4, 6, 5);
    for (uint32_t k = 0; k < 6; ++k)
        set_triangle(indices + 12 + 3 * k, 7 + k, 0, 7 + (k + 1) % 6);
    mesh.commit();
}

void ObjectTransform::fulfil(Transform &t)
{
    Transform placed = {};
    transform_identity(&placed);
    placed.m[0] = scale;
    placed.m[5] = scale;
    placed.m[10] = scale;
    placed.m[12] = x;
    placed.m[13] = y;
    placed.m[14] = z;

    if (angleX + angleY + angleZ != 0.0f) {
        Transform rotation = {};
        transform_identity(&rotation);
        const struct {
            float angle;
            Vec3 axis;
        } turns[3] = {{angleZ, {0, 0, 1}}, {angleY, {0, 1, 0}}, {angleX, {1, 0, 0}}};
        for (const auto &turn : turns) {
            Transform about = {};
            if (turn.angle != 0.0f && matrix_from_axis_angle(&about, turn.angle, &turn.axis))
                transform_compose(&rotation, &rotation, &about);
        }
        transform_compose(&placed, &rotation, &placed);
    }
    memcpy(t.m, placed.m, sizeof t.m);
    t.apply = transform_apply;
}
