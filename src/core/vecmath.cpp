// Vector arithmetic, quaternions and the axis-angle rotation matrices.
#include "core/vecmath.h"

#include "core/log.h"
#include "core/memory.h"

#include <cmath>

// Each Vec3 operation changes its first argument (or out) in place and returns it, so calls can be
// chained. The ones that can fail test for a zero length or a NaN before writing anything, then
// return null with the output untouched. Quaternions are built in caller memory or in a headerless
// block from memory_allocate. quaternion_from_axis_angle normalises the axis, scales it by the
// sine of half the angle and takes the cosine as the scalar part.
LOG_DEFINE_CATEGORY(QUATERNIONS);
LOG_DEFAULT_CATEGORY(QUATERNIONS);

Vec3 *vec3_clear(Vec3 *v)
{
    v->x = v->y = v->z = 0.0f;
    return v;
}

Vec3 *vec3_copy(Vec3 *dst, const Vec3 *src)
{
    if (dst != src)
        *dst = *src;
    return dst;
}

Vec3 *vec3_scale(Vec3 *v, double k)
{
    v->x = float(v->x * k);
    v->y = float(v->y * k);
    v->z = float(v->z * k);
    return v;
}

Vec3 *vec3_normalize(Vec3 *v)
{
    const float length = vec3_length(v);
    // The negated test also rejects a NaN length. Example: (3, 4, 0) has length 5 and becomes
    // (0.6, 0.8, 0).
    if (!(length > 0.0f))
        return nullptr;
    return vec3_scale(v, 1.0f / length);
}

float vec3_length(const Vec3 *v)
{
    return std::sqrt(v->x * v->x + v->y * v->y + v->z * v->z);
}

Vec3 *vec3_add(Vec3 *a, const Vec3 *b)
{
    a->x += b->x;
    a->y += b->y;
    a->z += b->z;
    return a;
}

float vec3_dot(const Vec3 *a, const Vec3 *b)
{
    return a->x * b->x + a->y * b->y + a->z * b->z;
}

Vec3 *vec3_cross(Vec3 *out, const Vec3 *a, const Vec3 *b)
{
    // n is built whole before the store, so out may be a or b without clobbering a component still
    // needed.
    const Vec3 n = {a->y * b->z - a->z * b->y, a->z * b->x - a->x * b->z, a->x * b->y - a->y * b->x};
    *out = n;
    return out;
}

// Projecting on a zero vector would fill out with NaNs (0/0); it fails like normalising one.
Vec3 *vec3_project(Vec3 *out, const Vec3 *a, const Vec3 *b)
{
    const float aa = vec3_dot(a, a);
    if (!(aa > 0.0f))
        return nullptr;
    // Example: a = (2, 0, 0) and b = (3, 1, 0) give dot 6, aa 4, k 1.5, so out = (3, 0, 0).
    const double k = double(vec3_dot(a, b)) / aa;
    const Vec3 a_copy = *a;
    *out = a_copy;
    return vec3_scale(out, k);
}

// Rounding can push the cosine of (nearly) parallel vectors just past ±1, where acos gives
// NaN, the answer reserved for a zero vector; the clamp lets a NaN (0/0) through untouched.
double vec3_angle(const Vec3 *a, const Vec3 *b)
{
    double cosine = vec3_dot(a, b) / (double(vec3_length(a)) * vec3_length(b));
    if (cosine > 1.0)
        cosine = 1.0;
    else if (cosine < -1.0)
        cosine = -1.0;
    return std::acos(cosine);
}

Vec3 *vec3_rotation_between(double *angle, Vec3 *out, const Vec3 *a, const Vec3 *b)
{
    const double between = vec3_angle(a, b);
    // A NaN here only comes from a zero vector, and out is written only after this test.
    if (std::isnan(between))
        return nullptr;
    vec3_cross(out, a, b);
    if (angle)
        *angle = between;
    return out;
}

Vec3 *vec3_negate(Vec3 *dst, const Vec3 *src)
{
    dst->x = -src->x;
    dst->y = -src->y;
    dst->z = -src->z;
    return dst;
}

Vec3 *vec3_unit_normal(Vec3 *out, const Vec3 *a, const Vec3 *b)
{
    Vec3 n;
    vec3_cross(&n, a, b);
    // If a and b are parallel, n is zero, normalising fails and out keeps its old value.
    if (!vec3_normalize(&n))
        return nullptr;
    *out = n;
    return out;
}

Quaternion *quaternion_new(Quaternion *memory, const Vec3 *v)
{
    Quaternion *q = memory ? memory : static_cast<Quaternion *>(memory_allocate(sizeof(Quaternion)));
    if (!q)
        return nullptr;
    q->s = 0.0f;
    if (v)
        q->v = *v;
    else
        vec3_clear(&q->v);
    return q;
}

Quaternion *quaternion_new_sv(Quaternion *memory, float s, const Vec3 *v)
{
    Quaternion *q = quaternion_new(memory, v);
    if (q)
        q->s = s;
    return q;
}

Quaternion *quaternion_from_axis_angle(Quaternion *memory, double angle, const Vec3 *axis)
{
    Vec3 unit = *axis;
    if (!vec3_normalize(&unit))
        return nullptr;
    // Example: angle π gives half π/2, sine 1 and cosine about 0, so q is about (0, unit axis).
    const double half = angle * 0.5;
    vec3_scale(&unit, std::sin(half));
    return quaternion_new_sv(memory, float(std::cos(half)), &unit);
}
