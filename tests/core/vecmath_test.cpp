// Vector arithmetic, quaternions, axis-angle rotation matrices and transforms.
#include "core/transform.h"
#include "core/vecmath.h"

#include "support/log_capture.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>

namespace {

constexpr double kPi = 3.14159265358979323846;
// Tolerance for float components; tests that need angles in radians pass their own 1e-6.
constexpr float kTol = 1e-5f;

// Each component is checked on its own within kTol, so a wrong sign on a small component still
// fails.
void expect_vec(const Vec3 &v, float x, float y, float z)
{
    EXPECT_NEAR(v.x, x, kTol);
    EXPECT_NEAR(v.y, y, kTol);
    EXPECT_NEAR(v.z, z, kTol);
}

// Compares raw bytes, which is stricter than comparing values: a write that stores -0.0 over 0.0,
// or any other bit change, fails even if the numbers compare equal.
void expect_unchanged(const Vec3 &v, const Vec3 &before)
{
    EXPECT_EQ(0, memcmp(&v, &before, sizeof v));
}

// The rotation matrix of a unit axis and an angle, row by row (as OpenGL documents it).
void axis_angle_rows(double angle, Vec3 axis, double r[3][3])
{
    // Products are widened to double before summing, and the axis is divided by its length, so
    // callers may pass axes of any nonzero length.
    const double len = std::sqrt(double(axis.x) * axis.x + double(axis.y) * axis.y + double(axis.z) * axis.z);
    const double x = axis.x / len, y = axis.y / len, z = axis.z / len;
    const double c = std::cos(angle), s = std::sin(angle), t = 1 - c;
    const double rows[3][3] = {
        {x * x * t + c, x * y * t - z * s, x * z * t + y * s},
        {y * x * t + z * s, y * y * t + c, y * z * t - x * s},
        {x * z * t - y * s, y * z * t + x * s, z * z * t + c},
    };
    // The result is row-major, r[row][col]; the matrix tests index it that way and compare it
    // against column-major storage.
    memcpy(r, rows, sizeof rows);
}

// A storage block with garbage in it, header included.
struct DirtyStorage {
    // Every byte, header fields included, starts as 0xAB, so a test can see which fields a
    // constructor overwrote and that a refused call wrote nothing.
    DirtyStorage() { memset(&t, 0xAB, sizeof t); }
    visuals::Transform t;
};

TEST(Vec3, ArithmeticAndAliasedResults)
{
    Vec3 v = {1, 2, 3};
    EXPECT_EQ(vec3_scale(&v, 2.0), &v);
    expect_vec(v, 2, 4, 6);
    const Vec3 w = {1, -1, 0.5f};
    EXPECT_EQ(vec3_add(&v, &w), &v);
    expect_vec(v, 3, 3, 6.5f);
    // (3,3,6.5)·(1,-1,0.5) = 3 - 3 + 3.25.
    EXPECT_FLOAT_EQ(vec3_dot(&v, &w), 3 - 3 + 3.25f);
    Vec3 n;
    EXPECT_EQ(vec3_negate(&n, &w), &n);
    expect_vec(n, -1, 1, -0.5f);
    // Output and input are the same vector here; negating twice returns to w.
    EXPECT_EQ(vec3_negate(&n, &n), &n);
    expect_vec(n, 1, -1, 0.5f);
    // sqrt(1 + 1 + 0.25) = 1.5.
    EXPECT_FLOAT_EQ(vec3_length(&n), 1.5f);
    EXPECT_EQ(vec3_copy(&n, &v), &n);
    expect_vec(n, 3, 3, 6.5f);
    EXPECT_EQ(vec3_copy(&n, &n), &n);
    expect_vec(n, 3, 3, 6.5f);
    EXPECT_EQ(vec3_clear(&n), &n);
    expect_vec(n, 0, 0, 0);
}

TEST(Vec3, CrossProductIsRightHandedAndMayOverwriteAnOperand)
{
    const Vec3 x = {1, 0, 0}, y = {0, 1, 0};
    Vec3 out;
    EXPECT_EQ(vec3_cross(&out, &x, &y), &out);
    expect_vec(out, 0, 0, 1);
    Vec3 a = {1, 2, 3};
    const Vec3 b = {4, 5, 6};
    EXPECT_EQ(vec3_cross(&a, &a, &b), &a);
    // (1,2,3)×(4,5,6) = (-3,6,-3); because the output is the first operand, every component must
    // be computed from the original a.
    expect_vec(a, 2 * 6 - 3 * 5, 3 * 4 - 1 * 6, 1 * 5 - 2 * 4);
}

TEST(Vec3, NormalizeScalesToUnitOrRefusesZero)
{
    Vec3 v = {3, 0, 4};
    EXPECT_EQ(vec3_normalize(&v), &v);
    // Length 5, so (3,0,4) becomes (0.6,0,0.8).
    expect_vec(v, 0.6f, 0, 0.8f);
    Vec3 zero = {0, 0, 0};
    // A zero vector returns null and keeps its zeros.
    EXPECT_EQ(vec3_normalize(&zero), nullptr);
    expect_vec(zero, 0, 0, 0);
}

TEST(Vec3, ProjectionOnAVectorAndOnZero)
{
    const Vec3 a = {2, 0, 0}, b = {1, 2, 3};
    Vec3 out = {9, 9, 9};
    // b is projected onto a: (b·a / a·a)·a = (2/4)·(2,0,0) = (1,0,0); out's old contents do not
    // matter.
    EXPECT_EQ(vec3_project(&out, &a, &b), &out);
    expect_vec(out, 1, 0, 0);
    Vec3 onto = {0, 3, 4};
    EXPECT_EQ(vec3_project(&onto, &onto, &b), &onto);
    // b·onto = 18 and onto·onto = 25, so the result is (18/25)·(0,3,4), written over the vector it
    // was projected onto.
    expect_vec(onto, 0, 18 * 3 / 25.0f, 18 * 4 / 25.0f);

    const Vec3 zero = {0, 0, 0}, before = {9, 9, 9};
    out = before;
    // Projecting onto zero returns null and leaves out byte for byte as it was.
    EXPECT_EQ(vec3_project(&out, &zero, &b), nullptr);
    expect_unchanged(out, before);
}

TEST(Vec3, AngleOfParallelPerpendicularAndZeroVectors)
{
    const Vec3 x = {1, 0, 0}, y = {0, 5, 0}, zero = {0, 0, 0};
    EXPECT_NEAR(vec3_angle(&x, &y), kPi / 2, 1e-6);
    EXPECT_TRUE(std::isnan(vec3_angle(&x, &zero)));
    // Vectors whose cosine with themselves rounds to just above 1.
    const Vec3 rounding[] = {{386.0f / 7, 164, 59}, {383.0f / 7, 886.0f / 3, 777.0f / 11}, {1, 1, 1}};
    for (const Vec3 &v : rounding) {
        Vec3 opposite;
        vec3_negate(&opposite, &v);
        // The cosine of these vectors with themselves rounds just above 1, yet the angle must come
        // out exactly 0, and the angle with their negation must come out as pi, not NaN.
        EXPECT_EQ(vec3_angle(&v, &v), 0.0) << v.x;
        EXPECT_NEAR(vec3_angle(&v, &opposite), kPi, 1e-6) << v.x;
    }
}

TEST(Vec3, RotationBetweenGivesAxisAndAngleOrRefusesZero)
{
    const Vec3 x = {2, 0, 0}, y = {0, 3, 0}, zero = {0, 0, 0};
    Vec3 axis;
    double angle = -1;
    EXPECT_EQ(vec3_rotation_between(&angle, &axis, &x, &y), &axis);
    // The axis is the unnormalised cross product: (2,0,0)×(0,3,0) = (0,0,6).
    expect_vec(axis, 0, 0, 6);
    EXPECT_NEAR(angle, kPi / 2, 1e-6);
    // The angle pointer may be null; swapping the operands flips the axis to (0,0,-6).
    EXPECT_EQ(vec3_rotation_between(nullptr, &axis, &y, &x), &axis);
    expect_vec(axis, 0, 0, -6);

    const Vec3 before = {7, 7, 7};
    // With either operand zero the call returns null and writes neither the axis nor the angle.
    for (const Vec3 *a : {&zero, &x}) {
        axis = before;
        angle = -1;
        EXPECT_EQ(vec3_rotation_between(&angle, &axis, a, a == &zero ? &x : &zero), nullptr);
        expect_unchanged(axis, before);
        EXPECT_EQ(angle, -1);
    }

    // Parallel vectors are not refused: angle 0 and a zero axis, yet the axis pointer is returned.
    EXPECT_EQ(vec3_rotation_between(&angle, &axis, &x, &x), &axis);
    EXPECT_EQ(angle, 0.0);
    expect_vec(axis, 0, 0, 0);
}

TEST(Vec3, UnitNormalOrRefusalForParallelVectors)
{
    const Vec3 x = {2, 0, 0}, y = {0, 3, 0}, x2 = {-4, 0, 0};
    Vec3 out;
    // (0,0,6) scaled to unit length.
    EXPECT_EQ(vec3_unit_normal(&out, &x, &y), &out);
    expect_vec(out, 0, 0, 1);
    const Vec3 before = {7, 7, 7};
    out = before;
    // Opposite vectors have a zero cross product, so there is no normal: null, out untouched.
    EXPECT_EQ(vec3_unit_normal(&out, &x, &x2), nullptr);
    expect_unchanged(out, before);
}

TEST(Quaternion, MadeInPlaceOrAllocated)
{
    const Vec3 v = {1, 2, 3};
    Quaternion q;
    // The fill shows that quaternion_new writes s as 0 rather than leaving it.
    memset(&q, 0xAB, sizeof q);
    EXPECT_EQ(quaternion_new(&q, &v), &q);
    EXPECT_EQ(q.s, 0.0f);
    expect_vec(q.v, 1, 2, 3);
    // A null vector part gives a zero vector.
    EXPECT_EQ(quaternion_new_sv(&q, 0.5f, nullptr), &q);
    EXPECT_EQ(q.s, 0.5f);
    expect_vec(q.v, 0, 0, 0);

    // Null storage makes the call allocate; this one is released with memory_free.
    Quaternion *allocated = quaternion_new_sv(nullptr, 2.0f, &v);
    ASSERT_NE(allocated, nullptr);
    EXPECT_EQ(allocated->s, 2.0f);
    expect_vec(allocated->v, 1, 2, 3);
    memory_free(allocated);
}

TEST(Quaternion, FromAxisAngleIsUnitOrNullForZeroAxis)
{
    const Vec3 axis = {0, 0, 2}, zero = {0, 0, 0};
    Quaternion q;
    // Half the angle is used: s = cos(pi/2) = 0 and v = sin(pi/2)·(0,0,1); the axis of length 2 is
    // normalised first.
    ASSERT_EQ(quaternion_from_axis_angle(&q, kPi, &axis), &q);
    EXPECT_NEAR(q.s, 0, kTol);
    expect_vec(q.v, 0, 0, 1);
    // For a quarter turn, cos(pi/4) = sin(pi/4) = sqrt(0.5).
    ASSERT_EQ(quaternion_from_axis_angle(&q, kPi / 2, &axis), &q);
    EXPECT_NEAR(q.s, std::sqrt(0.5), kTol);
    expect_vec(q.v, 0, 0, float(std::sqrt(0.5)));
    EXPECT_EQ(quaternion_from_axis_angle(nullptr, 1.0, &zero), nullptr);
}

TEST(Quaternion, ScalarOnlyQuaternionOfAnyLengthGivesIdentity)
{
    const Quaternion q = {2, {0, 0, 0}};
    // A quaternion of length 2 still gives the identity, so the matrix does not depend on the
    // quaternion's length; i % 5 == 0 picks m[0], m[5], m[10] and m[15].
    visuals::Transform *t = matrix_from_quaternion(nullptr, &q);
    ASSERT_NE(t, nullptr);
    for (int i = 0; i < 16; ++i)
        EXPECT_EQ(t->m[i], i % 5 == 0 ? 1.0f : 0.0f) << i;
    object_retire(t);
}

TEST(Quaternion, ZeroQuaternionMakesNoMatrix)
{
    const Quaternion q = {0, {0, 0, 0}};
    DirtyStorage storage;
    const DirtyStorage before;
    // Log lines written while capture lives can be searched afterwards.
    LogCapture capture;
    EXPECT_EQ(matrix_from_quaternion(&storage.t, &q), nullptr);
    // A fresh DirtyStorage holds the same fill, so any write by the refused call shows up here.
    EXPECT_EQ(0, memcmp(&storage.t, &before.t, sizeof storage.t));
    EXPECT_TRUE(capture.contains("(matrix_from_quaternion) zero quaternion has no rotation matrix\n")) << capture.text();
}

TEST(RotationMatrix, QuarterTurnAboutZMapsXOntoY)
{
    const Vec3 axis = {0, 0, 2};
    visuals::Transform *t = matrix_from_axis_angle(nullptr, kPi / 2, &axis);
    ASSERT_NE(t, nullptr);
    // In column-major storage m[0..3] is column 0, the image of the x axis: a quarter turn about z
    // sends it to (0,1,0).
    const float column0[4] = {0, 1, 0, 0};
    for (int i = 0; i < 4; ++i)
        EXPECT_NEAR(t->m[i], column0[i], kTol) << i;
    const Vec3 x = {1, 0, 0};
    Vec3 mapped;
    // apply is called through the object and gets the transform as its first argument.
    t->apply(t, &mapped, &x);
    expect_vec(mapped, 0, 1, 0);
    object_retire(t);
}

TEST(RotationMatrix, MatchesTheAxisAngleFormulaInColumnMajorOrder)
{
    const struct {
        double angle;
        Vec3 axis;
    } cases[] = {
        {0.3, {1, 0, 0}}, {-1.2, {0, 1, 0}}, {2.0, {1, 2, 3}}, {kPi, {-1, 0.5f, 4}}, {5.5, {0, 0, -7}},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.angle);
        double r[3][3];
        axis_angle_rows(c.angle, c.axis, r);
        DirtyStorage storage;
        ASSERT_EQ(matrix_from_axis_angle(&storage.t, c.angle, &c.axis), &storage.t);
        // Construction into caller storage marks the object live and records no allocator.
        EXPECT_EQ(storage.t.magic, OBJECT_MAGIC_LIVE);
        EXPECT_EQ(storage.t.allocator, nullptr);
        for (int row = 0; row < 4; ++row)
            for (int col = 0; col < 4; ++col) {
                // The upper 3×3 must match the formula; the fourth row and column are those of the
                // identity.
                const double expected = row < 3 && col < 3 ? r[row][col] : row == col ? 1 : 0;
                // Element (row, col) is at m[4*col + row]; for example row 1, column 0 is m[1].
                EXPECT_NEAR(storage.t.m[4 * col + row], expected, kTol) << row << "," << col;
            }
    }
}

TEST(RotationMatrix, ZeroAxisMakesNothing)
{
    const Vec3 zero = {0, 0, 0};
    // A zero axis gives null both with null storage and with caller storage, which stays
    // unwritten.
    EXPECT_EQ(matrix_from_axis_angle(nullptr, kPi / 2, &zero), nullptr);
    DirtyStorage storage;
    const DirtyStorage before;
    EXPECT_EQ(matrix_from_axis_angle(&storage.t, 1.0, &zero), nullptr);
    EXPECT_EQ(0, memcmp(&storage.t, &before.t, sizeof storage.t));
}

TEST(Transform, ConstructorsInStorageWhateverItHeld)
{
    const Vec3 v = {1, 2, 3};
    // Whatever magic the storage held (fill, live or retired), construction succeeds and resets
    // it, so retired storage can be built into again.
    for (uint16_t magic : {uint16_t(0xABAB), uint16_t(OBJECT_MAGIC_LIVE), uint16_t(OBJECT_MAGIC_RETIRED)}) {
        SCOPED_TRACE(magic);
        DirtyStorage storage;
        storage.t.magic = magic;
        ASSERT_EQ(transform_translation(&storage.t, &v), &storage.t);
        EXPECT_EQ(storage.t.magic, OBJECT_MAGIC_LIVE);
        EXPECT_EQ(storage.t.allocator, nullptr);
        EXPECT_EQ(storage.t.release, nullptr);
        EXPECT_EQ(storage.t.size, sizeof(visuals::Transform));
        EXPECT_EQ(storage.t.apply, &transform_apply);
        // The translation sits in the last column, m[12..14] = (1,2,3).
        const float expected[16] = {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 1, 2, 3, 1};
        EXPECT_EQ(0, memcmp(storage.t.m, expected, sizeof expected));
        // Retiring stack storage only marks it retired; no allocator was recorded.
        object_retire(&storage.t);
        EXPECT_EQ(storage.t.magic, OBJECT_MAGIC_RETIRED);
    }
}

TEST(Transform, AllocatedConstructorsAreRetiredAndFreed)
{
    visuals::Transform *created = transform_create(nullptr);
    ASSERT_NE(created, nullptr);
    // Allocated objects record an allocator; transform_create leaves all 16 elements zero.
    EXPECT_NE(created->allocator, nullptr);
    EXPECT_EQ(created->apply, &transform_apply);
    for (float f : created->m)
        EXPECT_EQ(f, 0.0f);

    visuals::Transform *identity = transform_identity(nullptr);
    ASSERT_NE(identity, nullptr);
    for (int i = 0; i < 16; ++i)
        EXPECT_EQ(identity->m[i], i % 5 == 0 ? 1.0f : 0.0f) << i;
    visuals::Transform *copy = transform_copy(nullptr, identity);
    ASSERT_NE(copy, nullptr);
    EXPECT_EQ(0, memcmp(copy->m, identity->m, sizeof copy->m));
    object_retire(created);
    object_retire(identity);
    object_retire(copy);
}

TEST(Transform, ApplyMapsPointsAndMayOverwriteIt)
{
    visuals::Transform t;
    // All 16 elements are overwritten below, so only the header set by create matters.
    transform_create(&t);
    for (int i = 0; i < 16; ++i)
        t.m[i] = float(i + 1);
    Vec3 p = {1, 2, 3};
    // Input and output alias. x' = m[0]·1 + m[4]·2 + m[8]·3 + m[12] = 1 + 10 + 27 + 13.
    transform_apply(&t, &p, &p);
    expect_vec(p, 1 + 10 + 27 + 13, 2 + 12 + 30 + 14, 3 + 14 + 33 + 15);
}

// Points go through a first, then b; composing into an operand's own storage still works.
TEST(Transform, ComposeAppliesTheFirstOperandFirst)
{
    const Vec3 shift = {1, 0, 0}, z = {0, 0, 1}, origin = {0, 0, 0};
    visuals::Transform move, turn, both, reversed;
    transform_translation(&move, &shift);
    matrix_from_axis_angle(&turn, kPi / 2, &z);
    // compose(out, a, b) applies a first: the origin is moved to (1,0,0), then turned to (0,1,0);
    // in the reverse order the turn leaves the origin where it is and the move gives (1,0,0).
    transform_compose(&both, &move, &turn);
    transform_compose(&reversed, &turn, &move);
    Vec3 p;
    transform_apply(&both, &p, &origin);
    expect_vec(p, 0, 1, 0);
    transform_apply(&reversed, &p, &origin);
    expect_vec(p, 1, 0, 0);

    const Vec3 q = {0.5f, -2, 3};
    Vec3 stepwise, composed;
    transform_apply(&move, &stepwise, &q);
    transform_apply(&turn, &stepwise, &stepwise);
    transform_apply(&both, &composed, &q);
    expect_vec(composed, stepwise.x, stepwise.y, stepwise.z);

    visuals::Transform in_place;
    transform_copy(&in_place, &move);
    // Composing into the first operand, into the second, and copying onto itself all give the same
    // bytes as composing into separate storage.
    ASSERT_EQ(transform_compose(&in_place, &in_place, &turn), &in_place);
    EXPECT_EQ(0, memcmp(in_place.m, both.m, sizeof both.m));
    transform_copy(&in_place, &turn);
    ASSERT_EQ(transform_compose(&in_place, &move, &in_place), &in_place);
    EXPECT_EQ(0, memcmp(in_place.m, both.m, sizeof both.m));
    ASSERT_EQ(transform_copy(&in_place, &in_place), &in_place);
    EXPECT_EQ(0, memcmp(in_place.m, both.m, sizeof both.m));
}

TEST(Transform, ComposeIsTheColumnMajorProductBTimesA)
{
    visuals::Transform a, b, ab;
    transform_create(&a);
    transform_create(&b);
    for (int i = 0; i < 16; ++i) {
        // Small integer entries (a in -3..3, b in -5..5) keep every product and sum exact in
        // float, so EXPECT_EQ can compare exactly.
        a.m[i] = float(i % 7) - 3;
        b.m[i] = float((i * 5) % 11) - 5;
    }
    transform_compose(&ab, &a, &b);
    for (int row = 0; row < 4; ++row)
        for (int col = 0; col < 4; ++col) {
            float expected = 0;
            for (int j = 0; j < 4; ++j)
                expected += b.m[4 * j + row] * a.m[4 * col + j];
            EXPECT_EQ(ab.m[4 * col + row], expected) << row << "," << col;
        }
}

}  // namespace
