// The procedural shapes and ObjectTransform: vertex and index counts, geometry, winding,
// refusals of bad fields, and what the scene draws of each under the game's two cameras.
#include "visuals/primitives.h"

#include "core/random.h"
#include "visuals/scene.h"
#include "video/kgo.h"

#include "support/log_capture.h"

#include <GL/gl.h>
#include "support/offscreen_gl.h"

#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <cstdlib>
#include <string>
#include <type_traits>
#include <vector>

using namespace visuals;

namespace {

// Single-precision pi, so that expected angles such as kPi / 2 are the same float values the
// shapes are given.
const float kPi = 3.14159265f;

// What a shape wrote, copied out of the scratch pool before anything else borrows it.
struct Built {
    // True only when fulfil left mesh.front at 1. When false, build returns with positions and
    // indices empty, so the refusal tests check this flag alone.
    bool committed = false;
    uint32_t flags = 0;
    // Each vertex is copied as four floats, x, y, z, w. expect_well_formed requires w to be 0, and
    // also z to be 0 for flat shapes.
    std::vector<std::array<float, 4>> positions;
    std::vector<uint32_t> indices;

    float x(uint32_t i) const { return positions[i][0]; }
    float y(uint32_t i) const { return positions[i][1]; }
    // Distance from the origin in the plane, ignoring z. The tests use it to check disc rims and
    // the inner and outer radii of arcs.
    float radius(uint32_t i) const { return std::hypot(x(i), y(i)); }
    // Twice the signed area of triangle t in the plane: negative when clockwise.
    float winding(size_t t) const
    {
        const auto &a = positions[indices[3 * t]];
        const auto &b = positions[indices[3 * t + 1]];
        const auto &c = positions[indices[3 * t + 2]];
        // Worked example: a = (0, 0), b = (0, 1), c = (1, 0) gives 0 * 0 - 1 * 1 = -1, a clockwise
        // triangle.
        return (b[0] - a[0]) * (c[1] - a[1]) - (b[1] - a[1]) * (c[0] - a[0]);
    }
};

// Builds into a fresh Mesh each time, so successive builds of one shape do not see each other's
// data.
Built build(Promise<Mesh> &shape)
{
    Mesh mesh;
    shape.fulfil(mesh);
    Built out;
    const MeshData &copy = mesh.current();
    out.committed = mesh.front == 1;
    // Flags are copied whether or not the mesh was committed; only the geometry depends on
    // committed.
    out.flags = copy.flags;
    if (!out.committed)
        return out;
    // Reads exactly vertexCount positions and indexCount indices. The size asserts in
    // expect_well_formed then compare these against the counts each test expects.
    for (uint32_t i = 0; i < copy.vertexCount; ++i)
        out.positions.push_back({copy.positions[i][0], copy.positions[i][1], copy.positions[i][2], copy.positions[i][3]});
    out.indices.assign(copy.indices, copy.indices + copy.indexCount);
    return out;
}

// Counts, flags, indices within the vertices, w = 0, z = 0 (unless the shape lifts some
// vertices out of the plane) and every triangle with an area clockwise.
void expect_well_formed(const Built &b, size_t vertices, size_t indices, bool flat = true)
{
    // As with any gtest ASSERT in a helper, a failure returns from this helper only, and the
    // calling test carries on.
    ASSERT_TRUE(b.committed);
    // Every shape here must report this flags value, which is also the value the anticlockwise
    // test shape passes to allocate.
    EXPECT_EQ(b.flags, 0x43u);
    ASSERT_EQ(b.positions.size(), vertices);
    ASSERT_EQ(b.indices.size(), indices);
    for (uint32_t index : b.indices)
        EXPECT_LT(index, vertices);
    for (const auto &p : b.positions) {
        EXPECT_EQ(p[3], 0.0f);
        if (flat) {
            EXPECT_EQ(p[2], 0.0f);
        }
    }
    // The tolerance of 1e-7 lets zero-area triangles pass, such as the repeated vertices of
    // unfilled disc and arc segments and the empty range.
    for (size_t t = 0; t < indices / 3; ++t)
        EXPECT_LE(b.winding(t), 1e-7f) << "triangle " << t << " winds counter-clockwise";
}

// ---- shapes ----

TEST(GenericAlignedBox, HoldsLeftRightTopBottomAndIsPolymorphic)
{
    // The box must have a virtual destructor, so that derived boxes can be deleted through a
    // GenericAlignedBox pointer.
    EXPECT_TRUE(std::has_virtual_destructor<GenericAlignedBox<float>>::value);
    const GenericAlignedBox<float> box(-0.02f, 0.02f, 0.0225f, -0.0225f);
    EXPECT_EQ(box.left, -0.02f);
    EXPECT_EQ(box.right, 0.02f);
    EXPECT_EQ(box.top, 0.0225f);
    EXPECT_EQ(box.bottom, -0.0225f);
    // Only the sum of the default box's fields is checked, and it must be 0.
    const GenericAlignedBox<int> none;
    EXPECT_EQ(none.left + none.right + none.top + none.bottom, 0);
}

TEST(DrawIsoceleTriangle, HasItsCentroidAtTheOriginAndPointsUp)
{
    DrawIsoceleTriangle triangle(1.0f, 1.2f);
    const Built b = build(triangle);
    expect_well_formed(b, 3, 3);
    // The base lies a third of the height below the origin. With height 1.2 the base is at -0.4
    // and the apex at 0.8, so the three y values sum to 0.
    const float base = -1.2f * 0.33333334f;
    EXPECT_EQ(b.x(0), -0.5f);
    EXPECT_EQ(b.y(0), base);
    EXPECT_EQ(b.x(1), 0.5f);
    EXPECT_EQ(b.y(1), base);
    EXPECT_EQ(b.x(2), 0.0f);
    EXPECT_EQ(b.y(2), base + 1.2f);
    EXPECT_NEAR(b.x(0) + b.x(1) + b.x(2), 0.0f, 1e-6f);
    EXPECT_NEAR(b.y(0) + b.y(1) + b.y(2), 0.0f, 1e-6f);
}

TEST(DrawDisc, CountsSegmentsFromTheClampedRadius)
{
    struct Case {
        float radius, start, end;
        // Every case agrees with floor(range / step) + 1 segments. For example, a quarter turn at
        // step 0.5 gives floor(3.14) + 1 = 4, while a range of 2.0 gives floor(4) + 1 = 5. Each
        // segment adds two rim vertices around one centre vertex.
        size_t segments;
    } cases[] = {
        {0.005f, 0, kPi / 2, 2},      // below 0.0075: one radian per segment
        {0.0075f, 0, 2 * kPi, 7},     // 6.28 radians at one per segment, plus one
        {0.03f, 0, kPi / 2, 4},       // a quarter at 0.5 radians
        {0.03f, 0, 2.0f, 5},          // an exact multiple counts one segment more
        {0.25f, 0, 2 * kPi, 37},      // the pickup core: step sqrt(0.03)
        {0.03f, 1.0f, 1.0f, 1},       // an empty range still counts one
    };
    for (const Case &c : cases) {
        DrawDisc disc(c.radius, c.start, c.end);
        const Built b = build(disc);
        SCOPED_TRACE(testing::Message() << "radius " << c.radius << " from " << c.start << " to " << c.end);
        expect_well_formed(b, 2 * c.segments + 1, 3 * c.segments);
        // Every triangle fans from centre vertex 0 to its own pair of rim vertices, so
        // neighbouring segments share no rim vertex.
        for (size_t k = 0; k < c.segments; ++k) {
            EXPECT_EQ(b.indices[3 * k], 0u);
            EXPECT_EQ(b.indices[3 * k + 1], 2 * k + 1);
            EXPECT_EQ(b.indices[3 * k + 2], 2 * k + 2);
        }
    }
}

TEST(DrawDisc, AQuarterRunsClockwiseFromUpToRightInHalfRadianSteps)
{
    DrawDisc disc(0.03f, 0, kPi / 2);
    const Built b = build(disc);
    expect_well_formed(b, 9, 12);
    EXPECT_EQ(b.x(0), 0.0f);
    EXPECT_EQ(b.y(0), 0.0f);
    for (uint32_t k = 0; k < 4; ++k) {
        // Angles run clockwise from +y: x = r sin and y = r cos. The last segment runs from 1.5 to
        // min(2.0, pi/2).
        const float from = 0.5f * k;
        const float to = std::min(0.5f * (k + 1), kPi / 2);
        EXPECT_NEAR(b.x(2 * k + 1), 0.03f * std::sin(from), 1e-6f) << k;
        EXPECT_NEAR(b.y(2 * k + 1), 0.03f * std::cos(from), 1e-6f) << k;
        EXPECT_NEAR(b.x(2 * k + 2), 0.03f * std::sin(to), 1e-6f) << k;
        EXPECT_NEAR(b.y(2 * k + 2), 0.03f * std::cos(to), 1e-6f) << k;
    }
    // The last segment is cut at the end angle exactly.
    EXPECT_EQ(b.x(8), 0.03f);
    EXPECT_EQ(b.y(8), 0.0f);
}

TEST(DrawDisc, VerticesTheLoopDoesNotReachRepeatTheLastOneWritten)
{
    // A range of 2.0 at step 1 counts floor(2) + 1 = 3 segments. Vertices 5 and 6 of the unfilled
    // third segment must equal vertex 4, which makes that triangle degenerate.
    DrawDisc multiple(0.0075f, 0, 2.0f);  // three segments counted, two filled
    const Built m = build(multiple);
    expect_well_formed(m, 7, 9);
    for (uint32_t i : {5u, 6u}) {
        EXPECT_EQ(m.x(i), m.x(4)) << i;
        EXPECT_EQ(m.y(i), m.y(4)) << i;
    }
    // Vertex 4 is the rim end of the second segment, at angle 2.0, and so lies on radius 0.0075.
    EXPECT_NEAR(m.radius(4), 0.0075f, 1e-7f);

    // With an empty range, one segment is counted but none is filled, so all three vertices sit at
    // the origin.
    DrawDisc empty(0.03f, 1.0f, 1.0f);
    const Built e = build(empty);
    expect_well_formed(e, 3, 3);
    for (uint32_t i = 0; i < 3; ++i)
        EXPECT_EQ(e.radius(i), 0.0f) << i;
}

TEST(DrawArc, BuildsFourVerticesPerSegmentBetweenTheTwoRadii)
{
    // Each segment has inner-from, outer-from, outer-to and inner-to vertices, at radii 0.03 minus
    // and plus half of 0.01, that is 0.025 and 0.035. Two triangles make six indices per segment.
    DrawArc arc(0.03f, 0, kPi / 2, 0.01f);
    const Built b = build(arc);
    expect_well_formed(b, 16, 24);
    for (uint32_t k = 0; k < 4; ++k) {
        const float from = 0.5f * k;
        const float to = std::min(0.5f * (k + 1), kPi / 2);
        const float expected[4][3] = {{0.025f, from, 0}, {0.035f, from, 0}, {0.035f, to, 0}, {0.025f, to, 0}};
        for (uint32_t v = 0; v < 4; ++v) {
            const uint32_t i = 4 * k + v;
            EXPECT_NEAR(b.radius(i), expected[v][0], 1e-6f) << i;
            // atan2 takes x before y here, which yields the angle clockwise from +y, matching the
            // sin/cos layout of the disc.
            EXPECT_NEAR(std::atan2(b.x(i), b.y(i)), expected[v][1], 1e-5f) << i;
        }
    }

    DrawArc ring(0.2f, 0, 2 * kPi, 0.05f);  // the avatar's aura: step sqrt(0.0375)
    // With step sqrt(0.0375), about 0.1936, a full turn gives floor(32.45) + 1 = 33 segments.
    expect_well_formed(build(ring), 4 * 33, 6 * 33);

    // A range of 2.0 counts three segments but fills two, so vertices 8 to 11 of the third segment
    // must repeat vertex 7, the last one written.
    DrawArc multiple(0.0075f, 0, 2.0f, 0.002f);
    const Built m = build(multiple);
    expect_well_formed(m, 12, 18);
    for (uint32_t i = 8; i < 12; ++i) {
        EXPECT_EQ(m.x(i), m.x(7)) << i;
        EXPECT_EQ(m.y(i), m.y(7)) << i;
    }
}

TEST(DrawDisc, RefusesBackwardOrUnmeasurableRangesAndHugeOnes)
{
    struct Case {
        const char *name;
        float radius, start, end;
        const char *message;
    } cases[] = {
        {"backwards", 0.03f, 1.0f, 0.5f, "cannot be built"},
        {"not a number", 0.03f, 0.0f, NAN, "cannot be built"},
        {"not a radius", NAN, 0.0f, 1.0f, "cannot be built"},
        {"endless", 0.03f, 0.0f, INFINITY, "too large"},
        {"endless radius", INFINITY, 0.0f, 1.0f, "too large"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        // Each bad range is run through both DrawDisc and DrawArc, and the log must also name the
        // shape that refused it.
        for (int arc = 0; arc < 2; ++arc) {
            DrawDisc disc(c.radius, c.start, c.end);
            DrawArc ring(c.radius, c.start, c.end, 0.01f);
            LogCapture capture;
            // The cast gives both branches of the conditional the same type, Promise<Mesh>&, since
            // DrawArc and DrawDisc are different classes.
            const Built b = build(arc ? static_cast<Promise<Mesh> &>(ring) : disc);
            EXPECT_FALSE(b.committed);
            EXPECT_TRUE(capture.contains(c.message)) << capture.text();
            EXPECT_TRUE(capture.contains(arc ? "arc" : "disc")) << capture.text();
        }
    }
}

TEST(DrawCross, HasFiveRectanglesReachingHalfTheLengthEachWay)
{
    DrawCross cross(1.0f, 0.2f);
    const Built b = build(cross);
    // Five rectangles of four corners each make 20 vertices, and two triangles per rectangle make
    // 30 indices.
    expect_well_formed(b, 20, 30);
    // The extremes start at 0, which is safe because the cross spans the origin in both
    // directions.
    float lo_x = 0, hi_x = 0, lo_y = 0, hi_y = 0;
    for (uint32_t i = 0; i < 20; ++i) {
        lo_x = std::min(lo_x, b.x(i));
        hi_x = std::max(hi_x, b.x(i));
        lo_y = std::min(lo_y, b.y(i));
        hi_y = std::max(hi_y, b.y(i));
    }
    EXPECT_EQ(lo_x, -0.5f);
    EXPECT_EQ(hi_x, 0.5f);
    EXPECT_EQ(lo_y, -0.5f);
    EXPECT_EQ(hi_y, 0.5f);
    // left, bottom; right, bottom; right, top; left, top
    const float rectangles[5][4] = {
        {-0.5f, -0.1f, 0.1f, -0.1f},  // left bar
        {0.1f, 0.5f, 0.1f, -0.1f},    // right bar
        {-0.1f, 0.1f, 0.5f, 0.1f},    // upper bar
        {-0.1f, 0.1f, -0.1f, -0.5f},  // lower bar
        {-0.1f, 0.1f, 0.1f, -0.1f},   // centre
    };
    for (uint32_t r = 0; r < 5; ++r) {
        const float *box = rectangles[r];
        // Corners go bottom-left, bottom-right, top-right, top-left, taken from each row's left,
        // right, top and bottom.
        const float corners[4][2] = {{box[0], box[3]}, {box[1], box[3]}, {box[1], box[2]}, {box[0], box[2]}};
        for (uint32_t c = 0; c < 4; ++c) {
            EXPECT_EQ(b.x(4 * r + c), corners[c][0]) << r << ", " << c;
            EXPECT_EQ(b.y(4 * r + c), corners[c][1]) << r << ", " << c;
        }
    }
}

TEST(DrawFlower, RepeatsPetalsToFillTheGapsOfStepsThatDoNotDivideATurn)
{
    struct Case {
        float step;
        size_t petals;
    } cases[] = {
        {0.5f, 13},                          // rounds up to 1: one turn of 13
        {2.4f, 6},                           // rounds to 2: two turns of 3
        {float(std::acos(2 / std::sqrt(6.0))), 11},  // the game's flower A
        {1.0f, 7},
        {1.25f, 24},                         // four turns of 6
    };
    for (const Case &c : cases) {
        DrawFlower flower(c.step);
        const Built b = build(flower);
        SCOPED_TRACE(testing::Message() << "step " << c.step);
        // Each petal has four vertices and six indices, two triangles per petal.
        expect_well_formed(b, 4 * c.petals, 6 * c.petals);
    }
}

TEST(DrawFlower, TurnsEachPetalOneStepFurther)
{
    const float step = 0.5f;
    DrawFlower flower(step);
    const Built b = build(flower);
    expect_well_formed(b, 52, 78);
    // For step 0.5, tau is tan(step / 2). The corners below belong to petal 0 before it is turned.
    const float tau = float(std::tan(0.25));
    const float reach = std::cos(0.2f * step);
    const float corners[4][2] = {{0.1658f, 0}, {0.3316f, -tau}, {reach, -tau}, {reach + 0.3366f, 0}};
    for (uint32_t j : {0u, 1u, 12u}) {
        const float theta = step * j;
        for (uint32_t k = 0; k < 4; ++k) {
            const float x = corners[k][0], y = corners[k][1];
            // Petal j is petal 0 rotated counter-clockwise by step * j. The checks cover the first
            // two petals and the last, petal 12.
            EXPECT_NEAR(b.x(4 * j + k), x * std::cos(theta) - y * std::sin(theta), 1e-5f) << j << ", " << k;
            EXPECT_NEAR(b.y(4 * j + k), y * std::cos(theta) + x * std::sin(theta), 1e-5f) << j << ", " << k;
        }
    }
}

TEST(DrawFlower, RefusesStepsThatCannotMakeAFlower)
{
    struct Case {
        float step;
        const char *message;
    } cases[] = {{0.0f, "cannot be built"}, {-0.5f, "cannot be built"}, {NAN, "cannot be built"},
                 {INFINITY, "cannot be built"}, {1e-7f, "too large"}, {1.0000001f, "too large"}};
    for (const Case &c : cases) {
        DrawFlower flower(c.step);
        LogCapture capture;
        EXPECT_FALSE(build(flower).committed) << c.step;
        EXPECT_TRUE(capture.contains(c.message)) << c.step << ": " << capture.text();
    }
}

TEST(DrawFly, DrawsTwoRandomNumbersPerBuildForItsWings)
{
    // Three draws are recorded, then the generator is reseeded. After one build, the next draw
    // must equal the third, which proves the build consumed exactly two draws.
    random_seed(2024);
    const uint32_t first = random_next();
    const uint32_t second = random_next();
    const uint32_t third = random_next();

    random_seed(2024);
    DrawFly fly;
    const Built b = build(fly);
    EXPECT_EQ(random_next(), third);
    expect_well_formed(b, 13, 30, false);

    // a1 and a2 repeat, from the recorded draws, the two wing angles the shape is expected to
    // produce.
    const double a1 = (first * 2.3283064365386963e-10 - 0.5) * 2.0734512337608098;
    const double a2 = -a1 * (second * 2.3283064365386963e-10);
    EXPECT_EQ(b.radius(0), 0.0f);
    // The wing tips, turned about the long (y) axis.
    EXPECT_NEAR(b.x(2), std::cos(a1), 1e-5);
    // The wings turn about the y axis, so the tips leave the plane. That is why flat is false in
    // the checks.
    EXPECT_NEAR(b.positions[2][2], -std::sin(a1), 1e-5);
    EXPECT_NEAR(b.x(5), -std::cos(a2), 1e-5);
    EXPECT_NEAR(b.positions[5][2], std::sin(a2), 1e-5);
    EXPECT_NEAR(b.y(1), -0.5f, 1e-6f);
    EXPECT_NEAR(b.y(4), 0.5f, 1e-6f);
    const float body[6][2] = {{0.048f, 1}, {-0.048f, 1}, {-0.029f, 0}, {-0.048f, -1}, {0.048f, -1}, {0.029f, 0}};
    for (uint32_t k = 0; k < 6; ++k) {
        EXPECT_EQ(b.x(7 + k), body[k][0]);
        EXPECT_EQ(b.y(7 + k), body[k][1]);
        EXPECT_EQ(b.positions[7 + k][2], 0.0f);
    }

    const Built again = build(fly);
    expect_well_formed(again, 13, 30, false);
    // A second build takes two more draws, so both wing tips move.
    EXPECT_NE(again.positions[2], b.positions[2]);
    EXPECT_NE(again.positions[5], b.positions[5]);
}

// ---- transform ----

// p mapped through t.
std::array<float, 3> mapped(const Transform &t, Vec3 p)
{
    Vec3 out;
    // Output comes before input in the argument order.
    transform_apply(&t, &out, &p);
    return {out.x, out.y, out.z};
}

void expect_point(const std::array<float, 3> &got, float x, float y, float z)
{
    EXPECT_NEAR(got[0], x, 1e-5f);
    EXPECT_NEAR(got[1], y, 1e-5f);
    EXPECT_NEAR(got[2], z, 1e-5f);
}

TEST(ObjectTransform, TurnsAboutZThenYThenXThenScalesThenMoves)
{
    struct Case {
        const char *name;
        float ax, ay, az;
        Vec3 point;
        std::array<float, 3> turned;  // before scale 2 and the move by (1, 2, 3)
    } cases[] = {
        {"no rotation", 0, 0, 0, {1, 0, 0}, {1, 0, 0}},
        {"z alone", 0, 0, kPi / 2, {1, 0, 0}, {0, 1, 0}},
        {"z then x", kPi / 2, 0, kPi / 2, {1, 0, 0}, {0, 0, 1}},
        {"z then y", 0, kPi / 2, kPi / 2, {0, 1, 0}, {0, 0, 1}},  // (0, 1, 0) -> (-1, 0, 0) -> (0, 0, 1)
        {"y then x", kPi / 2, kPi / 2, 0, {0, 0, 1}, {1, 0, 0}},   // (0, 0, 1) -> (1, 0, 0), which x keeps
        {"angles summing to zero", 1, -1, 0, {0, 1, 0}, {0, 1, 0}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        ObjectTransform placing;
        placing.x = 1;
        placing.y = 2;
        placing.z = 3;
        placing.scale = 2;
        placing.angleX = c.ax;
        placing.angleY = c.ay;
        placing.angleZ = c.az;
        Transform t = {};
        // The transform is zeroed and then set to identity before fulfil writes it.
        transform_identity(&t);
        placing.fulfil(t);
        // The expected point is 2 * turned + (1, 2, 3), showing that scaling follows the rotations
        // and the move comes last.
        expect_point(mapped(t, c.point), 2 * c.turned[0] + 1, 2 * c.turned[1] + 2, 2 * c.turned[2] + 3);
        // The homogeneous corner stays 1, so transform_apply needs no division.
        EXPECT_EQ(t.m[15], 1.0f);
    }
}

TEST(ObjectTransform, LeavesTheCallersHeaderSoAnAllocatedTransformStillRetires)
{
    ObjectTransform placing;
    placing.scale = 0.5f;
    placing.angleZ = 1;
    Transform *t = transform_create(nullptr);
    ASSERT_NE(t, nullptr);
    // The header is recorded before fulfil, so fulfil can be shown to leave it alone.
    const uint16_t magic = t->magic;
    placing.fulfil(*t);
    EXPECT_EQ(t->magic, magic);
    EXPECT_NE(t->apply, nullptr);
    LogCapture capture;
    object_retire(t);
    // Retire must log nothing for this transform.
    EXPECT_EQ(capture.text(), "");
}

// ---- drawing ----

// The world's cameras: the orthographic 4:3 view of level 0 and the perspective of the later
// levels at the start of their zoom (45 degrees, looking down -z from 2.6).
enum Camera { LEVEL_0, LATER_LEVELS };

void use_camera(Camera camera)
{
    glMatrixMode(GL_PROJECTION);
    glLoadIdentity();
    if (camera == LEVEL_0) {
        // A half-width of 4/3 against a half-height of 1 matches the 800 x 600 window.
        glOrtho(-1.3333334, 1.3333334, -1, 1, -1, 10);
    } else {
        // With near 1, top is tan(22.5 degrees), about 0.414, and the width is scaled by 4/3. The
        // translation puts the z = 0 plane 2.6 units in front of the eye.
        const double near = 1, top = near * std::tan(45.0 / 2 * M_PI / 180);
        glFrustum(-top * 1.3333333333333335, top * 1.3333333333333335, -top, top, near, 10);
        glTranslated(0, 0, -2.6);
    }
    resetModelview();
}

// Opens the "sdlgl" driver once for the whole suite, on SDL's offscreen driver.
class PrimitiveDrawing : public OffscreenGL, public ::testing::WithParamInterface<Camera> {
protected:
    void SetUp() override
    {
        // Runs before each test and each camera, so every test starts from a white frame.
        OffscreenGL::SetUp();
        use_camera(GetParam());
        glDisable(GL_BLEND);
        glClearColor(1, 1, 1, 1);
        glClear(GL_COLOR_BUFFER_BIT | GL_DEPTH_BUFFER_BIT);
        // 0.2, 0.4 and 0.8 times 255 give 51, 102 and 204, which is 0x3366CC, the expected
        // kMaterialColour.
        const float blue[4] = {0.2f, 0.4f, 0.8f, 1.0f};
        material.set(0, blue);
    }

    // Draws one unit of shape, placed by placing, through a scene.
    void draw(Promise<Mesh> &shape, Promise<Transform> &placing)
    {
        Scene scene;
        // One entry holding the material, the shape and the placing. The scene is local, so each
        // draw call starts fresh.
        scene.add().set(&material, &shape, &placing);
        scene.draw();
    }

    // The pixel showing the point (x, y, 0) of the world, as 0xRRGGBB.
    static uint32_t pixel(float x, float y)
    {
        glFinish();
        double projection[16];
        glGetDoublev(GL_PROJECTION_MATRIX, projection);
        // Only the projection is applied, with z = 0, so probes name world points. The modelview
        // is taken as identity.
        const double cx = projection[0] * x + projection[4] * y + projection[12];
        const double cy = projection[1] * x + projection[5] * y + projection[13];
        const double cw = projection[3] * x + projection[7] * y + projection[15];
        // Maps normalized device coordinates onto 800 x 600. For example, orthographic x = 0.5
        // gives 0.375, then 1.375 * 400 = 550.
        return read_pixel(int((cx / cw + 1) * 400), int((cy / cw + 1) * 300));
    }

    struct Point {
        float x, y;
    };

    // The points inside show the material's colour, those outside the background.
    void expect_probes(const std::vector<Point> &inside, const std::vector<Point> &outside)
    {
        for (const Point &p : inside)
            EXPECT_EQ(pixel(p.x, p.y), kMaterialColour) << "inside at " << p.x << ", " << p.y;
        for (const Point &p : outside)
            EXPECT_EQ(pixel(p.x, p.y), kBackground) << "outside at " << p.x << ", " << p.y;
    }

    // 0x3366CC is the blue set in SetUp; 0xFFFFFF is the white clear colour.
    static constexpr uint32_t kMaterialColour = 0x3366CC;
    static constexpr uint32_t kBackground = 0xFFFFFF;
    Material material;
};

ObjectTransform placed_at(float x, float y, float scale, float angleZ = 0)
{
    ObjectTransform placing;
    placing.x = x;
    placing.y = y;
    placing.scale = scale;
    placing.angleZ = angleZ;
    return placing;
}

TEST_P(PrimitiveDrawing, ACounterClockwiseTriangleIsCulled)
{
    // Why every shape winds clockwise: the scene culls front faces, the counter-clockwise ones.
    struct Anticlockwise : Promise<Mesh> {
        void fulfil(Mesh &mesh) override
        {
            Float4 *positions = nullptr;
            uint32_t *indices = nullptr;
            // Three vertices and three indices, with no optional arrays, using the same flags the
            // real shapes report.
            ASSERT_TRUE(mesh.allocate(0x43, 3, 3, positions, nullptr, nullptr, indices));
            // The winding formula gives 1 * 1 - 0 * 0.5 = 1, which is counter-clockwise.
            const float corners[3][2] = {{-0.5f, -0.5f}, {0.5f, -0.5f}, {0, 0.5f}};
            for (int i = 0; i < 3; ++i) {
                positions[i][0] = corners[i][0];
                positions[i][1] = corners[i][1];
                positions[i][2] = positions[i][3] = 0;
                indices[i] = uint32_t(i);
            }
            mesh.commit();
        }
    } shape;
    ObjectTransform placing = placed_at(0, 0, 1);
    draw(shape, placing);
    // The centre lies inside the triangle, yet it must stay background, because this face is
    // culled.
    EXPECT_EQ(pixel(0, 0), kBackground);
}

TEST_P(PrimitiveDrawing, TheTriangleFillsItsOutline)
{
    DrawIsoceleTriangle triangle(1.0f, 1.2f);
    // (-0.25, -0.2), (0.25, -0.2), (0, 0.4) after the scale, then moved right by 0.5
    ObjectTransform placing = placed_at(0.5f, 0, 0.5f);
    draw(triangle, placing);
    // The outside probes sit just beyond the apex at 0.4, just below the base at -0.2, past the
    // right slope, and on the unmoved origin.
    expect_probes({{0.5f, 0}, {0.5f, 0.35f}, {0.3f, -0.15f}}, {{0.5f, 0.45f}, {0.5f, -0.25f}, {0.7f, 0.2f}, {0, 0}});

    // The charger turns it upside down.
    glClear(GL_COLOR_BUFFER_BIT | GL_DEPTH_BUFFER_BIT);
    // Turned by pi, the apex points down to -0.4 and the base rises to 0.2.
    ObjectTransform down = placed_at(-0.5f, 0, 0.5f, kPi);
    draw(triangle, down);
    expect_probes({{-0.5f, -0.35f}, {-0.5f, 0.15f}}, {{-0.5f, 0.35f}, {-0.5f, -0.45f}});
}

TEST_P(PrimitiveDrawing, DiscsAndSectorsFillClockwiseFromUp)
{
    DrawDisc disc(0.5f, 0, 2 * kPi);
    ObjectTransform placing = placed_at(0, 0, 1);
    draw(disc, placing);
    // Inside points lie within radius 0.5. The point (0.4, 0.4) lies at radius about 0.57,
    // outside.
    expect_probes({{0, 0}, {0.3f, 0.3f}, {0, -0.45f}, {-0.45f, 0}}, {{0.4f, 0.4f}, {0, 0.55f}, {-0.6f, 0}});

    glClear(GL_COLOR_BUFFER_BIT | GL_DEPTH_BUFFER_BIT);
    DrawDisc quarter(0.5f, 0, kPi / 2);  // from up round to the right
    draw(quarter, placing);
    // The quarter from +y clockwise to +x fills only the upper right quadrant.
    expect_probes({{0.2f, 0.2f}, {0.05f, 0.4f}, {0.4f, 0.05f}}, {{-0.2f, 0.2f}, {0.2f, -0.2f}, {-0.2f, -0.2f}});
}

TEST_P(PrimitiveDrawing, TheArcIsARingAroundAnEmptyMiddle)
{
    DrawArc arc(0.5f, 0, 2 * kPi, 0.2f);
    ObjectTransform placing = placed_at(0, 0, 1);
    draw(arc, placing);
    // With radius 0.5 and width 0.2, the ring spans 0.4 to 0.6, so the origin, 0.3 and 0.7 stay
    // background.
    expect_probes({{0.5f, 0}, {0, -0.5f}, {-0.35f, 0.35f}, {0, 0.58f}}, {{0, 0}, {0.3f, 0}, {0.7f, 0}});

    glClear(GL_COLOR_BUFFER_BIT | GL_DEPTH_BUFFER_BIT);
    DrawArc half(0.5f, kPi, 2 * kPi, 0.2f);  // from down round to up over the left
    draw(half, placing);
    // Angles from pi to 2 pi, running clockwise from +y, cover the left half only.
    expect_probes({{-0.5f, 0}, {-0.1f, -0.45f}}, {{0.5f, 0}, {0.1f, 0.45f}, {0.1f, -0.45f}});
}

TEST_P(PrimitiveDrawing, TheCrossCoversItsBarsAndNotItsCorners)
{
    DrawCross cross(1.0f, 0.2f);
    ObjectTransform placing = placed_at(0, 0, 1);
    draw(cross, placing);
    // Bars are 0.2 wide and 1.0 long. The point (0.15, 0.15) falls between bars, just outside the
    // centre square.
    expect_probes({{0, 0}, {0.45f, 0}, {-0.45f, 0.05f}, {0.05f, 0.45f}, {0, -0.45f}},
                  {{0.3f, 0.3f}, {-0.3f, -0.3f}, {0.55f, 0}, {0, -0.55f}, {0.15f, 0.15f}});
}

TEST_P(PrimitiveDrawing, TheFlowerHasPetalsAroundAnEmptyCentre)
{
    DrawFlower flower(0.5f);
    ObjectTransform placing = placed_at(0, 0, 0.5f);
    draw(flower, placing);
    // Petal 0 lies just below the +x ray, from radius 0.08 to 0.67 after the scale.
    expect_probes({{0.3f, -0.05f}, {0.5f, -0.02f}}, {{0, 0}, {0.03f, 0.03f}, {0.75f, 0}, {0, 0.75f}});
}

TEST_P(PrimitiveDrawing, TheFlyShowsItsBodyAndBothWings)
{
    // A fixed seed keeps the wing angles the same on every run.
    random_seed(99);
    DrawFly fly;
    ObjectTransform placing = placed_at(0, 0, 0.4f);
    draw(fly, placing);
    // Scaled by 0.4, the body reaches y = 0.4, so (0, 0.45) lies beyond it.
    expect_probes({{0, 0.3f}, {0, -0.3f}, {0.08f, 0}, {-0.08f, 0}}, {{0.3f, 0.3f}, {-0.3f, -0.3f}, {0, 0.45f}});
}

// Runs every drawing test under both cameras, naming them Orthographic and Perspective.
INSTANTIATE_TEST_SUITE_P(Cameras, PrimitiveDrawing, ::testing::Values(LEVEL_0, LATER_LEVELS),
                         [](const ::testing::TestParamInfo<Camera> &info) {
                             return std::string(info.param == LEVEL_0 ? "Orthographic" : "Perspective");
                         });

}  // namespace
