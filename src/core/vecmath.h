// Single-precision three-component vectors and quaternions; their rotation matrices are
// made in core/transform.h.
#pragma once

// A plain value record, embedded or on the stack.
struct Vec3 {
    float x, y, z;
};

// Unless noted, each operation returns its first argument, and the result may alias an
// operand. Those that can fail return null and leave their output as it was.
Vec3 *vec3_clear(Vec3 *v);
Vec3 *vec3_copy(Vec3 *dst, const Vec3 *src);
Vec3 *vec3_scale(Vec3 *v, double k);
// Null for a zero vector.
Vec3 *vec3_normalize(Vec3 *v);
float vec3_length(const Vec3 *v);
// a += b.
Vec3 *vec3_add(Vec3 *a, const Vec3 *b);
float vec3_dot(const Vec3 *a, const Vec3 *b);
// out = a x b.
Vec3 *vec3_cross(Vec3 *out, const Vec3 *a, const Vec3 *b);
// out = the projection of b on a; null when a is zero.
Vec3 *vec3_project(Vec3 *out, const Vec3 *a, const Vec3 *b);
// Radians; not a number when either vector is zero.
double vec3_angle(const Vec3 *a, const Vec3 *b);
// out = a x b and *angle (when not null) = vec3_angle(a, b); null when a or b is zero.
Vec3 *vec3_rotation_between(double *angle, Vec3 *out, const Vec3 *a, const Vec3 *b);
// dst = -src.
Vec3 *vec3_negate(Vec3 *dst, const Vec3 *src);
// out = a x b scaled to unit length; null when a and b are parallel or zero.
Vec3 *vec3_unit_normal(Vec3 *out, const Vec3 *a, const Vec3 *b);

// Scalar part s, vector part v; headerless. One made without memory comes from the current
// allocator and goes back with memory_free.
struct Quaternion {
    float s;
    Vec3 v;
};

// s = 0 and v = *v, or zero when v is null; null when memory is null and allocation fails.
Quaternion *quaternion_new(Quaternion *memory, const Vec3 *v);
Quaternion *quaternion_new_sv(Quaternion *memory, float s, const Vec3 *v);
// The unit quaternion of a rotation by angle radians about axis; null for a zero axis.
Quaternion *quaternion_from_axis_angle(Quaternion *memory, double angle, const Vec3 *axis);

