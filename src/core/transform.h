// 4x4 transforms: the matrix record with its constructors, composition and point mapping.
#pragma once

#include "core/memory.h"
#include "core/vecmath.h"

namespace visuals {

// Lives in core beside the vector math, whose quaternions make its rotations.
struct Transform : ObjectHeader {
    float m[16];  // column-major: row r, column j at 4j + r; translation in m[12..14]
    void (*apply)(const Transform *t, Vec3 *out, const Vec3 *p);
};

// Each constructor builds in storage when given (whatever it held before; never freed by
// object_retire), else allocates from the thread's current allocator. Null when that fails.

// apply set, matrix zero.
Transform *transform_create(Transform *storage);
Transform *transform_identity(Transform *storage);
// Identity moved by v.
Transform *transform_translation(Transform *storage, const Vec3 *v);
// B·A: points go through a first, then b. storage may be a or b.
Transform *transform_compose(Transform *storage, const Transform *a, const Transform *b);
// storage may be src.
Transform *transform_copy(Transform *storage, const Transform *src);
// out = the point p mapped through t; out may be p.
void transform_apply(const Transform *t, Vec3 *out, const Vec3 *p);

}  // namespace visuals

// Also callable unqualified from outside the visuals namespace.
using visuals::transform_apply;
using visuals::transform_compose;
using visuals::transform_copy;
using visuals::transform_create;
using visuals::transform_identity;
using visuals::transform_translation;

// The rotation matrix of q (of any non-zero length) in memory, or allocated when memory is
// null; null for a zero quaternion.
visuals::Transform *matrix_from_quaternion(visuals::Transform *memory, const Quaternion *q);
// The right-handed rotation by angle radians about axis; null (nothing made) for a zero axis.
visuals::Transform *matrix_from_axis_angle(visuals::Transform *memory, double angle, const Vec3 *axis);
