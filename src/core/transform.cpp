// Transform constructors, composition and point mapping, and the rotation matrices of
// quaternions and of axis-angle turns.
#include "core/transform.h"

#include "core/log.h"

#include <cstring>

LOG_DEFAULT_CATEGORY(QUATERNIONS);

namespace visuals {

namespace {

const float identity_matrix[16] = {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1};

// Every constructor computes its matrix before calling this, so storage may be one of its
// operands.
Transform *transform_with_matrix(Transform *storage, const float m[16])
{
    Transform *t = transform_create(storage);
    if (t)
        memcpy(t->m, m, sizeof t->m);
    return t;
}

}  // namespace

// Storage is marked fresh first, so whatever it held (even a live transform) is cleared.
Transform *transform_create(Transform *storage)
{
    if (storage)
        storage->magic = OBJECT_MAGIC_RETIRED;
    Transform *t = object_new(storage);
    if (t)
        t->apply = transform_apply;
    return t;
}

Transform *transform_identity(Transform *storage)
{
    return transform_with_matrix(storage, identity_matrix);
}

Transform *transform_translation(Transform *storage, const Vec3 *v)
{
    float m[16];
    memcpy(m, identity_matrix, sizeof m);
    m[12] = v->x;
    m[13] = v->y;
    m[14] = v->z;
    return transform_with_matrix(storage, m);
}

// With column-major storage, index 4i + k summed as a(i, j) b(j, k) is the product B·A.
Transform *transform_compose(Transform *storage, const Transform *a, const Transform *b)
{
    float m[16];
    for (int i = 0; i < 4; ++i)
        for (int k = 0; k < 4; ++k) {
            float sum = 0.0f;
            for (int j = 0; j < 4; ++j)
                sum += a->m[4 * i + j] * b->m[4 * j + k];
            m[4 * i + k] = sum;
        }
    return transform_with_matrix(storage, m);
}

Transform *transform_copy(Transform *storage, const Transform *src)
{
    float m[16];
    memcpy(m, src->m, sizeof m);
    return transform_with_matrix(storage, m);
}

void transform_apply(const Transform *t, Vec3 *out, const Vec3 *p)
{
    const float *m = t->m;
    const Vec3 q = *p;
    out->x = m[0] * q.x + m[4] * q.y + m[8] * q.z + m[12];
    out->y = m[1] * q.x + m[5] * q.y + m[9] * q.z + m[13];
    out->z = m[2] * q.x + m[6] * q.y + m[10] * q.z + m[14];
}

}  // namespace visuals

// A zero quaternion would give 2/0 and a matrix of NaNs, so it makes no transform.
visuals::Transform *matrix_from_quaternion(visuals::Transform *memory, const Quaternion *q)
{
    const float s = q->s, x = q->v.x, y = q->v.y, z = q->v.z;
    const float norm = s * s + x * x + y * y + z * z;
    if (!(norm > 0.0f)) {
        LOG_WARNING("zero quaternion has no rotation matrix");
        return nullptr;
    }
    const float n = 2.0f / norm;
    const float r[16] = {
        1 - n * (y * y + z * z), n * (x * y + s * z),     n * (x * z - s * y),     0,
        n * (x * y - s * z),     1 - n * (x * x + z * z), n * (y * z + s * x),     0,
        n * (x * z + s * y),     n * (y * z - s * x),     1 - n * (x * x + y * y), 0,
        0,                       0,                       0,                       1,
    };
    visuals::Transform *t = visuals::transform_create(memory);
    if (!t)
        return nullptr;
    for (int i = 0; i < 16; ++i)
        t->m[i] = r[i];
    return t;
}

visuals::Transform *matrix_from_axis_angle(visuals::Transform *memory, double angle, const Vec3 *axis)
{
    Quaternion q;
    if (!quaternion_from_axis_angle(&q, angle, axis))
        return nullptr;
    return matrix_from_quaternion(memory, &q);
}
