// Shapes: creation, body-local geometry, the world caches and boxes that
// shapeUpdateBounds derives from a body pose, ids and release.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <iterator>
#include <set>
#include <thread>
#include <vector>

#include "engine/collision/shape.h"
#include "rigid2d/collision.h"

using namespace rigid2d;

namespace {

// Listed clockwise from the lower left corner with y up, the winding the polygon tests expect.
// Edge i runs from corner i to corner i + 1, so edge 0 climbs the left side and its outward normal
// is (-1, 0).
const Vec2 kBox[4] = {{-15, -15}, {-15, 15}, {15, 15}, {15, -15}};

// A body at a pose; rotation is set directly so quarter turns stay exact.
struct ShapeTest : ::testing::Test {
    // Each test gets its own fixture, hence its own body. The destructor frees only that body, so
    // a test has to free the shapes it creates.
    Body* body = bodyCreate(1.0f, 1.0f);
    ~ShapeTest() override { bodyFree(body); }
    // Writes the body's fields and nothing else: the caches of a shape that already exists stay
    // stale until shapeUpdateBounds is called. The rotation is a (cosine, sine) pair, so {1, 0} is
    // no turn and {0, 1} is a counterclockwise quarter turn.
    void pose(Vec2 position, Vec2 rotation) {
        body->position = position;
        body->rotation = rotation;
    }
};

// Compares exactly, without a tolerance. That suits inputs whose results floats represent exactly,
// or expected values built from the same float operations as the shape's.
void expectBox(BoundingBox box, float left, float bottom, float right, float top) {
    EXPECT_EQ(box.left, left);
    EXPECT_EQ(box.bottom, bottom);
    EXPECT_EQ(box.right, right);
    EXPECT_EQ(box.top, top);
}

void expectVec(Vec2 v, float x, float y) {
    EXPECT_EQ(v.x, x);
    EXPECT_EQ(v.y, y);
}

TEST_F(ShapeTest, CreateFillsTheHeaderDefaults) {
    // The body moves before the shape exists, so the box checked below shows that creation already
    // fills the bounds from the current pose: 3 - 2 = 1, 4 - 2 = 2, 3 + 2 = 5 and 4 + 2 = 6.
    body->position = {3.0f, 4.0f};
    CircleShape* circle = circleShapeCreate(body, 2.0f, {0.0f, 0.0f});
    EXPECT_EQ(circle->type, ShapeType::Circle);
    EXPECT_EQ(circle->updateBounds, &circleUpdateBounds);
    EXPECT_EQ(circle->destroy, nullptr);
    EXPECT_EQ(circle->body, body);
    EXPECT_EQ(circle->collisionType, 0u);
    EXPECT_EQ(circle->group, 0u);
    EXPECT_EQ(circle->layers, 0xFFFFu);
    EXPECT_EQ(circle->userData, nullptr);
    EXPECT_EQ(circle->elasticity, 0.0f);
    EXPECT_EQ(circle->friction, 0.0f);
    expectVec(circle->surfaceVelocity, 0.0f, 0.0f);
    expectBox(circle->bounds, 1.0f, 2.0f, 5.0f, 6.0f);
    shapeFree(circle);
}

TEST_F(ShapeTest, IdsCountFromZeroAfterResetWhateverTheKind) {
    // The counter is shared by the whole process, and other tests in the same run may have
    // advanced it, so the expected ids hold only after a reset.
    resetShapeIdCounter();
    Shape* shapes[3] = {
        circleShapeCreate(body, 1.0f, {0.0f, 0.0f}),
        polyShapeCreate(body, 4, kBox, {0.0f, 0.0f}),
        segmentShapeCreate(body, {0.0f, 0.0f}, {1.0f, 0.0f}, 0.0f),
    };
    // A braced initializer list is evaluated left to right, so the circle takes id 0, the polygon
    // 1 and the segment 2. Had each kind its own counter, all three would be 0.
    for (uint32_t i = 0; i < 3; i++) EXPECT_EQ(shapes[i]->id, i);
    EXPECT_EQ(nextShapeId, 3u);
    resetShapeIdCounter();
    EXPECT_EQ(nextShapeId, 0u);
    // Shapes that survive a reset keep their ids.
    EXPECT_EQ(shapes[2]->id, 2u);
    for (Shape* shape : shapes) shapeFree(shape);
}

TEST(ShapeIds, ThreadsCreatingShapesAtOnceGetDistinctIds) {
    constexpr int kThreads = 4;
    constexpr int kShapesPerThread = 20000;
    resetShapeIdCounter();
    std::vector<uint32_t> ids[kThreads];
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; t++) {
        // The index t is captured by value because the loop changes it while threads run. Each
        // thread appends only to its own list and uses its own body, so the lists need no lock;
        // they are read only after the joins.
        threads.emplace_back([&ids, t] {
            Body* body = bodyCreate(1.0f, 1.0f);
            for (int i = 0; i < kShapesPerThread; i++) {
                Shape* shape = circleShapeCreate(body, 1.0f, {0.0f, 0.0f});
                ids[t].push_back(shape->id);
                shapeFree(shape);
            }
            bodyFree(body);
        });
    }
    for (std::thread& thread : threads) thread.join();
    std::set<uint32_t> distinct;
    for (const auto& list : ids) distinct.insert(list.begin(), list.end());
    EXPECT_EQ(distinct.size(), size_t(kThreads * kShapesPerThread));
    EXPECT_EQ(nextShapeId.load(), uint32_t(kThreads * kShapesPerThread));
    // With 80000 distinct unsigned ids and a largest one of 79999, the set must be exactly 0 to
    // 79999: no id was skipped or handed out twice.
    EXPECT_EQ(*distinct.rbegin(), uint32_t(kThreads * kShapesPerThread - 1));
    resetShapeIdCounter();
}

TEST_F(ShapeTest, CircleCacheAndBounds) {
    pose({0.0f, -225.0f}, {1.0f, 0.0f});
    CircleShape* circle = circleShapeCreate(body, 15.0f, {0.0f, 0.0f});
    expectVec(circle->worldCenter, 0.0f, -225.0f);
    expectBox(circle->bounds, -15.0f, -240.0f, 15.0f, -210.0f);
    shapeFree(circle);
}

TEST_F(ShapeTest, CircleOffsetTurnsWithTheBody) {
    CircleShape* circle = circleShapeCreate(body, 3.0f, {5.0f, 0.0f});
    expectVec(circle->center, 5.0f, 0.0f);
    expectVec(circle->worldCenter, 5.0f, 0.0f);

    // The quarter turn takes the local center (5, 0) to (0, 5), and adding the position gives (10,
    // 25). The radius of 3 then spans 7 to 13 in x and 22 to 28 in y.
    pose({10.0f, 20.0f}, {0.0f, 1.0f});
    BoundingBox box = shapeUpdateBounds(circle);
    expectVec(circle->worldCenter, 10.0f, 25.0f);
    expectBox(box, 7.0f, 22.0f, 13.0f, 28.0f);
    expectBox(circle->bounds, 7.0f, 22.0f, 13.0f, 28.0f);
    // The refresh must write only the world copy. If it changed the local center, each later
    // refresh would turn an already turned offset.
    expectVec(circle->center, 5.0f, 0.0f);
    shapeFree(circle);
}

// The left perpendicular of a direction (x, y) is (-y, x). For the last case the direction (3, 4)
// / 5 = (0.6, 0.8) gives (-0.8, 0.6); swapping the ends flips the normal, as the first two cases
// show.
TEST_F(ShapeTest, SegmentNormalIsTheLeftPerpendicular) {
    struct Case {
        Vec2 a, b, normal;
    };
    const Case cases[] = {
        {{-320, -240}, {320, -240}, {0, 1}},
        {{320, -240}, {-320, -240}, {0, -1}},
        {{0, 0}, {0, 10}, {-1, 0}},
        {{0, 0}, {3, 4}, {-0.8f, 0.6f}},
    };
    for (const Case& c : cases) {
        SegmentShape* segment = segmentShapeCreate(body, c.a, c.b, 0.0f);
        EXPECT_FLOAT_EQ(segment->normal.x, c.normal.x);
        EXPECT_FLOAT_EQ(segment->normal.y, c.normal.y);
        expectVec(segment->endA, c.a.x, c.a.y);
        expectVec(segment->endB, c.b.x, c.b.y);
        shapeFree(segment);
    }
}

// The radius pads the box on all four sides, past the ends as well: -320 - 5 = -325 and -240 - 5 =
// -245. With radius zero a horizontal segment has a box of zero height.
TEST_F(ShapeTest, SegmentBoundsGrowByTheRadius) {
    SegmentShape* thin = segmentShapeCreate(body, {-320, -240}, {320, -240}, 0.0f);
    expectBox(thin->bounds, -320.0f, -240.0f, 320.0f, -240.0f);
    SegmentShape* thick = segmentShapeCreate(body, {-320, -240}, {320, -240}, 5.0f);
    expectBox(thick->bounds, -325.0f, -245.0f, 325.0f, -235.0f);
    EXPECT_EQ(thick->radius, 5.0f);
    shapeFree(thin);
    shapeFree(thick);
}

TEST_F(ShapeTest, SegmentCacheAfterAQuarterTurn) {
    SegmentShape* segment = segmentShapeCreate(body, {0, 0}, {10, 0}, 2.0f);
    // End B turns from (10, 0) to (0, 10) and then shifts to (1, 11). The normal is a direction,
    // so it turns to (-1, 0) without the shift. The box is the two world ends padded by 2, hence 1
    // - 2 = -1 and 11 + 2 = 13.
    pose({1.0f, 1.0f}, {0.0f, 1.0f});
    BoundingBox box = shapeUpdateBounds(segment);
    expectVec(segment->worldEndA, 1.0f, 1.0f);
    expectVec(segment->worldEndB, 1.0f, 11.0f);
    expectVec(segment->worldNormal, -1.0f, 0.0f);
    expectBox(box, -1.0f, -1.0f, 3.0f, 13.0f);
    // The body-local description is untouched.
    expectVec(segment->endB, 10.0f, 0.0f);
    expectVec(segment->normal, 0.0f, 1.0f);
    shapeFree(segment);
}

// An axis distance is the dot product of the normal with a point on its edge. The offset (0, -15)
// puts the top edge at y = 0, distance 0, and the bottom edge at y = -30, where the normal (0, -1)
// gives 30. The normals do not depend on the offset.
TEST_F(ShapeTest, PolygonAxesWithAndWithoutOffset) {
    struct Case {
        Vec2 offset;
        Vec2 vertices[4];
        float distances[4];
    };
    const Case cases[] = {
        {{0, 0}, {{-15, -15}, {-15, 15}, {15, 15}, {15, -15}}, {15, 15, 15, 15}},
        {{0, -15}, {{-15, -30}, {-15, 0}, {15, 0}, {15, -30}}, {15, 0, 15, 30}},
    };
    const Vec2 normals[4] = {{-1, 0}, {0, 1}, {1, 0}, {0, -1}};
    for (const Case& c : cases) {
        PolyShape* poly = polyShapeCreate(body, 4, kBox, c.offset);
        // A fatal check, because the loop below indexes four entries of the shape's arrays.
        ASSERT_EQ(poly->vertexCount, 4);
        for (int i = 0; i < 4; i++) {
            SCOPED_TRACE(i);
            expectVec(poly->vertices[i], c.vertices[i].x, c.vertices[i].y);
            expectVec(poly->axes[i].normal, normals[i].x, normals[i].y);
            EXPECT_EQ(poly->axes[i].distance, c.distances[i]);
            // At the identity pose the world cache equals the local geometry.
            expectVec(poly->worldVertices[i], c.vertices[i].x, c.vertices[i].y);
            EXPECT_EQ(poly->worldAxes[i].distance, c.distances[i]);
        }
        shapeFree(poly);
    }
}

TEST_F(ShapeTest, PolygonCopiesTheCallersVertices) {
    Vec2 triangle[3] = {{0, 0}, {0, 10}, {10, 0}};
    PolyShape* poly = polyShapeCreate(body, 3, triangle, {1.0f, 2.0f});
    EXPECT_NE(poly->vertices, triangle);
    // Changing the caller's array after creation must not reach the shape: its vertex 1 remains
    // (0, 10) plus the offset (1, 2), which is (1, 12).
    triangle[1] = {100, 100};
    expectVec(poly->vertices[1], 1.0f, 12.0f);
    // The slanted edge from (1, 12) to (11, 2): outward normal (1, 1)/√2.
    EXPECT_FLOAT_EQ(poly->axes[1].normal.x, float(1.0 / std::sqrt(2.0)));
    EXPECT_FLOAT_EQ(poly->axes[1].normal.y, float(1.0 / std::sqrt(2.0)));
    // The distance is the normal (1, 1)/√2 dotted with the corner (1, 12), so 13/√2; the other
    // end, (11, 2), gives the same value.
    EXPECT_FLOAT_EQ(poly->axes[1].distance, float(13.0 / std::sqrt(2.0)));
    shapeFree(poly);
}

TEST_F(ShapeTest, PolygonCacheAfterAQuarterTurn) {
    PolyShape* poly = polyShapeCreate(body, 4, kBox, {0.0f, 0.0f});
    Vec2* worldVertices = poly->worldVertices;
    PolyAxis* worldAxes = poly->worldAxes;

    pose({10.0f, 20.0f}, {0.0f, 1.0f});
    BoundingBox box = shapeUpdateBounds(poly);
    // A quarter turn maps (x, y) to (-y, x). The normal (-1, 0) becomes (0, -1), and the corner
    // (-15, -15) becomes (15, -15), then (25, 5) after adding the position.
    const Vec2 normals[4] = {{0, -1}, {-1, 0}, {0, 1}, {1, 0}};
    const Vec2 vertices[4] = {{25, 5}, {-5, 5}, {-5, 35}, {25, 35}};
    for (int i = 0; i < 4; i++) {
        SCOPED_TRACE(i);
        expectVec(poly->worldAxes[i].normal, normals[i].x, normals[i].y);
        // Moving the body shifts an edge's distance by the position's component along the world
        // normal. For the first edge that is 15 - 20 = -5, which with normal (0, -1) is the line y
        // = 5.
        EXPECT_EQ(poly->worldAxes[i].distance, 15.0f + vecDot({10, 20}, normals[i]));
        expectVec(poly->worldVertices[i], vertices[i].x, vertices[i].y);
    }
    expectBox(box, -5.0f, 5.0f, 25.0f, 35.0f);
    expectBox(poly->bounds, -5.0f, 5.0f, 25.0f, 35.0f);
    // A refresh rewrites the world arrays in place.
    EXPECT_EQ(poly->worldVertices, worldVertices);
    EXPECT_EQ(poly->worldAxes, worldAxes);
    shapeFree(poly);
}

// At any pose every world vertex lies on the world lines of its two edges and
// inside the box, which touches the extreme vertices.
TEST_F(ShapeTest, PolygonWorldCacheIsConsistentAtAnyPose) {
    const Vec2 pentagon[5] = {{0, 10}, {9, 3}, {6, -8}, {-6, -8}, {-9, 3}};
    PolyShape* poly = polyShapeCreate(body, 5, pentagon, {2.0f, -1.0f});
    for (int k = 0; k < 24; k++) {
        SCOPED_TRACE(k);
        body->position = {float(k) * 7.0f - 80.0f, 50.0f - float(k) * 3.0f};
        // The angles run from 0 to 8.51 radians, more than a full turn, so every edge faces every
        // quadrant at some step.
        bodySetAngle(body, float(k) * 0.37f);
        BoundingBox box = shapeUpdateBounds(poly);
        float left = INFINITY, right = -INFINITY, bottom = INFINITY, top = -INFINITY;
        for (int i = 0; i < 5; i++) {
            Vec2 v = poly->worldVertices[i];
            Vec2 expected = bodyLocalToWorld(body, vecAdd(pentagon[i], {2.0f, -1.0f}));
            EXPECT_NEAR(v.x, expected.x, 1e-4f);
            EXPECT_NEAR(v.y, expected.y, 1e-4f);
            const PolyAxis& edge = poly->worldAxes[i];
            // Vertex i starts edge i and ends the edge before it. Adding 4 modulo 5 steps back one
            // without a negative index: for vertex 0 it gives edge 4.
            const PolyAxis& previous = poly->worldAxes[(i + 4) % 5];
            EXPECT_NEAR(vecLength(edge.normal), 1.0f, 1e-6f);
            EXPECT_NEAR(vecDot(edge.normal, v), edge.distance, 1e-3f);
            EXPECT_NEAR(vecDot(previous.normal, v), previous.distance, 1e-3f);
            left = std::fmin(left, v.x);
            right = std::fmax(right, v.x);
            bottom = std::fmin(bottom, v.y);
            top = std::fmax(top, v.y);
        }
        // An exact match is fair here although the vertices are checked with a tolerance: the
        // limits are picked from the stored world vertices themselves, not computed again.
        expectBox(box, left, bottom, right, top);
        // Clockwise winding: every other vertex is on the inner side of each edge.
        for (int i = 0; i < 5; i++) {
            // Edge i joins vertices i and i + 1, so i + 3 is the corner across from it: for edge 0
            // that is vertex 3.
            Vec2 opposite = poly->worldVertices[(i + 3) % 5];
            EXPECT_LT(vecDot(poly->worldAxes[i].normal, opposite), poly->worldAxes[i].distance);
        }
    }
    shapeFree(poly);
}

// A regular polygon of count vertices, clockwise, of radius 10.
std::vector<Vec2> regularPolygon(int count) {
    std::vector<Vec2> vertices;
    for (int i = 0; i < count; i++) {
        // The minus sign makes the winding clockwise: four vertices come out near (10, 0), (0,
        // -10), (-10, 0) and (0, 10).
        double angle = -2.0 * M_PI * double(i) / double(count);
        vertices.push_back({float(10.0 * std::cos(angle)), float(10.0 * std::sin(angle))});
    }
    return vertices;
}

// The world geometry of every vertex count (one, two and three runs of
// four faces) and of both ways of making a polygon is, bit for bit, each
// corner's rotation and offset as written once per corner, and the box
// the running minimum and maximum over the vertices in order.
TEST_F(ShapeTest, PolygonWorldGeometryIsThePlainCornerFormulaForEveryCount) {
    for (int count = 3; count <= 12; count++) {
        std::vector<Vec2> outline = regularPolygon(count);
        PolyShape inPlace = {};
        PolyShape* made[2] = {polyShapeCreate(body, count, outline.data(), {1.5f, -2.0f}),
                              polyShapeInit(&inPlace, body, count, outline.data(), {1.5f, -2.0f})};
        for (PolyShape* poly : made) {
            SCOPED_TRACE(testing::Message() << count << " vertices, " << (poly == &inPlace ? "init" : "create"));
            for (int k = 0; k < 6; k++) {
                body->position = {float(k) * 13.0f - 30.0f, 7.0f - float(k) * 5.0f};
                bodySetAngle(body, float(k) * 1.1f - 2.0f);
                BoundingBox box = shapeUpdateBounds(poly);
                Vec2 p = body->position;
                Vec2 r = body->rotation;
                BoundingBox expected = {};
                for (int i = 0; i < count; i++) {
                    Vec2 n = vecRotate(poly->axes[i].normal, r);
                    Vec2 v = vecAdd(p, vecRotate(poly->vertices[i], r));
                    expectVec(poly->worldAxes[i].normal, n.x, n.y);
                    // The order of operations matters, since the comparison is exact: the
                    // position's dot product with the turned normal comes first, then the local
                    // distance is added. An algebraically equal form could round differently.
                    EXPECT_EQ(poly->worldAxes[i].distance, vecDot(p, n) + poly->axes[i].distance);
                    expectVec(poly->worldVertices[i], v.x, v.y);
                    // The first corner seeds all four limits, so the box never includes a starting
                    // value that is not a corner.
                    expected = i == 0 ? BoundingBox{v.x, v.y, v.x, v.y}
                                      : BoundingBox{expected.left < v.x ? expected.left : v.x,
                                                    expected.bottom < v.y ? expected.bottom : v.y,
                                                    expected.right > v.x ? expected.right : v.x,
                                                    expected.top > v.y ? expected.top : v.y};
                }
                expectBox(box, expected.left, expected.bottom, expected.right, expected.top);
            }
        }
        shapeFree(made[0]);
        // The second polygon lives in a local variable, so it goes through polyDestroy directly;
        // shapeFree is for shapes that came from a create function.
        polyDestroy(made[1]);
    }
}

TEST_F(ShapeTest, UpdateBoundsFollowsTheBodysCurrentPose) {
    SegmentShape* segment = segmentShapeCreate(body, {-1, 0}, {1, 0}, 0.5f);
    body->position = {100.0f, 0.0f};
    // Bounds are a cache: they change only on a refresh.
    expectBox(segment->bounds, -1.5f, -0.5f, 1.5f, 0.5f);
    shapeUpdateBounds(segment);
    expectBox(segment->bounds, 98.5f, -0.5f, 101.5f, 0.5f);
    shapeFree(segment);
}

TEST_F(ShapeTest, IdentityIsStableForTheShapesLife) {
    CircleShape* circle = circleShapeCreate(body, 1.0f, {0.0f, 0.0f});
    uint32_t identity = shapeIdentity(circle);
    body->position = {5.0f, 5.0f};
    shapeUpdateBounds(circle);
    EXPECT_EQ(shapeIdentity(circle), identity);
    shapeFree(circle);
}

TEST(ShapeIdentity, AddressesThatDifferOnlyAboveBit32StayApart) {
    // Where an allocator keeps each size class in its own region, a box and a
    // segment can share their low 32 address bits; their contacts' feature ids
    // must not.
    const uintptr_t addresses[] = {0x60c000000040, 0x60d000000040, 0x60e000000040, 0x7f0000000040, 0x40};
    std::set<uint32_t> identities;
    for (uintptr_t address : addresses) identities.insert(addressIdentity(reinterpret_cast<const void*>(address)));
    EXPECT_EQ(identities.size(), std::size(addresses));
}

// A shape's identity comes from its id alone, so two copies of a world built
// the same way have the same feature ids; the features of neighbouring ids
// never meet, although hashPair is symmetric.
TEST_F(ShapeTest, IdentityFollowsTheIdAndItsFeaturesStayApart) {
    Shape* a = circleShapeCreate(body, 1.0f, {0, 0});
    Shape* b = polyShapeCreate(body, 4, kBox, {0, 0});
    // Forcing one id onto two kinds of shape at two addresses shows that neither the kind nor the
    // address enters the identity.
    b->id = a->id;
    EXPECT_EQ(shapeIdentity(a), shapeIdentity(b));
    shapeFree(a);
    shapeFree(b);

    Shape* probe = circleShapeCreate(body, 1.0f, {0, 0});
    std::set<uint32_t> features;
    for (uint32_t id = 0; id < 1000; id++) {
        probe->id = id;
        // If ids were used unmixed, a symmetric hash would give id 2 with index 5 the same feature
        // as id 5 with index 2. Expecting 8000 distinct values from 1000 ids and 8 indices rules
        // out such overlaps in this range.
        for (uint32_t index = 0; index < 8; index++) features.insert(hashPair(shapeIdentity(probe), index));
    }
    EXPECT_EQ(features.size(), size_t(1000 * 8));
    shapeFree(probe);
}

TEST_F(ShapeTest, LiveShapesOfEveryKindHaveDistinctIdentities) {
    std::vector<Shape*> shapes;
    std::set<uint32_t> identities;
    // All 900 shapes stay alive together until the identities are compared, so the check covers
    // shapes that coexist rather than ones created and freed in turn.
    for (int i = 0; i < 300; i++) {
        shapes.push_back(circleShapeCreate(body, 1.0f, {0, 0}));
        shapes.push_back(segmentShapeCreate(body, {0, 0}, {1, 0}, 0.0f));
        shapes.push_back(polyShapeCreate(body, 4, kBox, {0, 0}));
    }
    for (Shape* shape : shapes) identities.insert(shapeIdentity(shape));
    EXPECT_EQ(identities.size(), shapes.size());
    for (Shape* shape : shapes) shapeFree(shape);
}

// The leak checker of the sanitizer build verifies the release itself.
TEST_F(ShapeTest, FreeRunsTheDestroySlotWhenPresentAndAcceptsNull) {
    PolyShape* poly = polyShapeCreate(body, 4, kBox, {0.0f, 0.0f});
    EXPECT_EQ(poly->destroy, &polyDestroy);
    SegmentShape* segment = segmentShapeCreate(body, {0, 0}, {1, 0}, 0.0f);
    // A null slot means the kind has no cleanup of its own, so shapeFree has to test the slot
    // before calling it. The polygon fills it because it owns its vertex and axis arrays.
    EXPECT_EQ(segment->destroy, nullptr);
    shapeFree(poly);
    shapeFree(segment);
    shapeFree(nullptr);
}

}  // namespace
