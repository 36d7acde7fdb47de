// Narrow phase: the contact record and buffer, the collision table, and the
// contacts of every supported pair of shape kinds.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <random>
#include <vector>

#include "engine/collision/collision.h"
#include "engine/collision/contact_pair.h"
#include "engine/collision/shape.h"
#include "rigid2d/check.h"

using namespace rigid2d;

namespace {

const Vec2 kBox[4] = {{-15, -15}, {-15, 15}, {15, 15}, {15, -15}};

// Owns the bodies, shapes and the contact buffer of one test.
struct CollisionTest : ::testing::Test {
    std::vector<Body*> bodies;
    std::vector<Shape*> shapes;
    Contact* contacts = nullptr;

    static void SetUpTestSuite() { initCollisionTable(); }
    ~CollisionTest() override {
        std::free(contacts);
        for (Shape* shape : shapes) shapeFree(shape);
        for (Body* body : bodies) bodyFree(body);
    }

    // Rotation is set directly so that quarter turns stay exact.
    Body* bodyAt(Vec2 position, Vec2 rotation = {1.0f, 0.0f}) {
        Body* body = bodyCreate(1.0f, 1.0f);
        body->position = position;
        body->rotation = rotation;
        bodies.push_back(body);
        return body;
    }
    template <typename T>
    T* keep(T* shape) {
        shapes.push_back(shape);
        return shape;
    }
    CircleShape* circle(float radius, Vec2 at) {
        return keep(circleShapeCreate(bodyAt(at), radius, {0.0f, 0.0f}));
    }
    SegmentShape* segment(Vec2 a, Vec2 b, float radius) {
        return keep(segmentShapeCreate(bodyAt({0.0f, 0.0f}), a, b, radius));
    }
    PolyShape* poly(int count, const Vec2* vertices, Vec2 at, Vec2 rotation = {1.0f, 0.0f}) {
        return keep(polyShapeCreate(bodyAt(at, rotation), count, vertices, {0.0f, 0.0f}));
    }
    PolyShape* box(float half, Vec2 at) {
        const Vec2 vertices[4] = {{-half, -half}, {-half, half}, {half, half}, {half, -half}};
        return poly(4, vertices, at);
    }
    int collide(Shape* a, Shape* b) {
        std::free(contacts);
        contacts = nullptr;
        return collideShapes(a, b, &contacts);
    }
};

struct Expected {
    Vec2 point;
    Vec2 normal;
    float separation;
    uint32_t featureId;
};

void expectContact(const Contact& c, const Expected& e) {
    EXPECT_FLOAT_EQ(c.point.x, e.point.x);
    EXPECT_FLOAT_EQ(c.point.y, e.point.y);
    EXPECT_FLOAT_EQ(c.normal.x, e.normal.x);
    EXPECT_FLOAT_EQ(c.normal.y, e.normal.y);
    EXPECT_FLOAT_EQ(c.separation, e.separation);
    EXPECT_EQ(c.featureId, e.featureId);
    EXPECT_EQ(c.normalImpulse, 0.0f);
    EXPECT_EQ(c.tangentImpulse, 0.0f);
    EXPECT_EQ(c.biasImpulse, 0.0f);
}

// For results that pass through a square root.
void expectContactNear(const Contact& c, Vec2 point, Vec2 normal, float separation) {
    EXPECT_NEAR(c.point.x, point.x, 1e-4f);
    EXPECT_NEAR(c.point.y, point.y, 1e-4f);
    EXPECT_NEAR(c.normal.x, normal.x, 1e-6f);
    EXPECT_NEAR(c.normal.y, normal.y, 1e-6f);
    EXPECT_NEAR(c.separation, separation, 1e-5f);
    EXPECT_EQ(c.featureId, 0u);
}

// ---- Contact record, buffer, hash and table ----

TEST(Contact, InitSetsTheGeometryAndClearsOnlyTheAccumulatedImpulses) {
    Contact c;
    c.r1 = {1, 2};
    c.r2 = {3, 4};
    c.normalMass = 5;
    c.tangentMass = 6;
    c.bounce = 7;
    c.bias = 8;
    c.normalImpulse = c.tangentImpulse = c.biasImpulse = 9;
    EXPECT_EQ(contactInit(&c, {1.5f, -2.5f}, {0, 1}, -0.25f, 77u), &c);
    expectContact(c, {{1.5f, -2.5f}, {0, 1}, -0.25f, 77u});
    EXPECT_EQ(c.r1.y, 2.0f);
    EXPECT_EQ(c.r2.x, 3.0f);
    EXPECT_EQ(c.normalMass, 5.0f);
    EXPECT_EQ(c.tangentMass, 6.0f);
    EXPECT_EQ(c.bounce, 7.0f);
    EXPECT_EQ(c.bias, 8.0f);
}

TEST(ContactBuffer, StartsWithRoomForTwoThenDoublesKeepingTheContents) {
    Contact* buffer = nullptr;
    int capacity = 0;
    int count = 0;
    const int expectedCapacity[9] = {2, 2, 4, 4, 8, 8, 8, 8, 16};
    for (int i = 0; i < 9; i++) {
        Contact* slot = nextContactSlot(&buffer, &capacity, &count);
        ASSERT_NE(buffer, nullptr);
        EXPECT_EQ(slot, buffer + i);
        EXPECT_EQ(count, i + 1);
        EXPECT_EQ(capacity, expectedCapacity[i]);
        contactInit(slot, {float(i), 0}, {1, 0}, 0, uint32_t(i));
    }
    for (int i = 0; i < 9; i++) EXPECT_EQ(buffer[i].featureId, uint32_t(i));
    std::free(buffer);
}

TEST(HashPair, MultipliesEachValueModulo2To32AndXors) {
    auto reference = [](uint32_t x, uint32_t y) {
        uint64_t k = 0xC75F71E1u;
        return uint32_t((uint64_t(x) * k) & 0xFFFFFFFFu) ^
               uint32_t((uint64_t(y) * k) & 0xFFFFFFFFu);
    };
    EXPECT_EQ(hashPair(1, 0), 0xC75F71E1u);
    EXPECT_EQ(hashPair(0, 2), 0x8EBEE3C2u);
    EXPECT_EQ(hashPair(12345, 12345), 0u);
    const uint32_t values[] = {0u, 1u, 3u, 0x7FFFFFFFu, 0xDEADBEEFu, 0xFFFFFFFFu};
    for (uint32_t x : values) {
        for (uint32_t y : values) {
            EXPECT_EQ(hashPair(x, y), reference(x, y));
            EXPECT_EQ(hashPair(x, y), hashPair(y, x));
        }
    }
}

TEST_F(CollisionTest, TableHoldsTheFiveTestsByTypeOfAPlusThreeTimesTypeOfB) {
    EXPECT_EQ(collisionTable[0], &collideCircleCircle);
    EXPECT_EQ(collisionTable[3], &collideCircleSegment);
    EXPECT_EQ(collisionTable[6], &collideCirclePoly);
    EXPECT_EQ(collisionTable[7], &collideSegmentPoly);
    EXPECT_EQ(collisionTable[8], &collidePolyPoly);
    for (int empty : {1, 2, 4, 5}) EXPECT_EQ(collisionTable[empty], nullptr) << empty;
    // Filling it again changes nothing.
    initCollisionTable();
    EXPECT_EQ(collisionTable[8], &collidePolyPoly);
    EXPECT_EQ(collisionTable[4], nullptr);
}

TEST_F(CollisionTest, EmptyEntryGivesNothingAndLeavesOutUntouched) {
    SegmentShape* horizontal = segment({-10, 0}, {10, 0}, 2.0f);
    SegmentShape* vertical = segment({0, -10}, {0, 10}, 2.0f);
    CircleShape* disc = circle(5.0f, {0, 0});
    Contact* out = nullptr;
    EXPECT_EQ(collideShapes(horizontal, vertical, &out), 0);
    EXPECT_EQ(out, nullptr);
    // The right order reaches the circle-segment test.
    EXPECT_EQ(collide(disc, horizontal), 1);
    if (checksEnabled()) return;  // checked builds refuse the calls below (check_test)

    // A buffer left behind out is not touched, and the wrong order (segment
    // first) is an empty entry too.
    Contact sentinel;
    out = &sentinel;
    EXPECT_EQ(collideShapes(horizontal, vertical, &out), 0);
    EXPECT_EQ(out, &sentinel);
    EXPECT_EQ(collideShapes(horizontal, disc, &out), 0);
    EXPECT_EQ(out, &sentinel);
}

// ---- Circle against circle ----

TEST_F(CollisionTest, OverlappingCirclesMeetHalfwayBetweenTheSurfaces) {
    struct Case {
        float radiusA, radiusB;
        Vec2 centerA, centerB;
        Expected contact;
    };
    const Case cases[] = {
        {10, 10, {0, 0}, {15, 0}, {{7.5f, 0}, {1, 0}, -5, 0}},
        {10, 5, {0, 0}, {12, 0}, {{8.5f, 0}, {1, 0}, -3, 0}},
        {5, 10, {12, 0}, {0, 0}, {{8.5f, 0}, {-1, 0}, -3, 0}},
        // Distance 5 along (0.6, 0.8); the point is 4 - 0.5 from centre a.
        {4, 2, {1, 1}, {4, 5}, {{3.1f, 3.8f}, {0.6f, 0.8f}, -1, 0}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(&c - cases);
        CircleShape* a = circle(c.radiusA, c.centerA);
        CircleShape* b = circle(c.radiusB, c.centerB);
        ASSERT_EQ(collide(a, b), 1);
        expectContact(contacts[0], c.contact);
    }
}

TEST_F(CollisionTest, TouchingOrSeparateCirclesMakeNoContactAndAllocateNothing) {
    CircleShape* a = circle(10, {0, 0});
    for (Vec2 at : {Vec2{20, 0}, Vec2{0, -20}, Vec2{12, 16}, Vec2{30, 1}}) {
        EXPECT_EQ(collide(a, circle(10, at)), 0);
        EXPECT_EQ(contacts, nullptr);
    }
}

TEST_F(CollisionTest, CoincidentCentresGiveAZeroNormalAtTheFirstCentre) {
    ASSERT_EQ(collide(circle(10, {3, 4}), circle(5, {3, 4})), 1);
    const Contact& c = contacts[0];
    EXPECT_EQ(c.point.x, 3.0f);
    EXPECT_EQ(c.point.y, 4.0f);
    EXPECT_EQ(c.normal.x, 0.0f);
    EXPECT_EQ(c.normal.y, 0.0f);
    EXPECT_EQ(c.separation, -15.0f);
    EXPECT_EQ(c.featureId, 0u);
}

// ---- Circle against segment ----

struct CircleCase {
    const char* name;
    Vec2 center;
    float radius;  // of the circle
    float segmentRadius;
    int count;
    Expected contact;
};

TEST_F(CollisionTest, CircleAgainstSegment) {
    const CircleCase cases[] = {
        {"above", {0, 5}, 10, 0, 1, {{0, -2.5f}, {0, -1}, -5, 0}},
        {"below", {0, -5}, 10, 0, 1, {{0, 2.5f}, {0, 1}, -5, 0}},
        {"above thick", {0, 8}, 10, 5, 1, {{0, 1.5f}, {0, -1}, -7, 0}},
        {"below thick", {30, -8}, 10, 5, 1, {{30, -1.5f}, {0, 1}, -7, 0}},
        {"out of reach", {0, 16}, 10, 5, 0, {}},
        {"touching the face", {0, -10}, 10, 0, 1, {{0, 0}, {0, 1}, 0, 0}},
        // On the line the normal is taken as for the side the normal points to.
        {"centre on the line", {0, 0}, 10, 0, 1, {{0, -5}, {0, -1}, -10, 0}},
        {"exactly above end B", {100, 5}, 10, 0, 1, {{100, -2.5f}, {0, -1}, -5, 0}},
        {"exactly below end A", {-100, -5}, 10, 0, 1, {{-100, 2.5f}, {0, 1}, -5, 0}},
        {"beyond end B", {111, 0}, 10, 0, 0, {}},
        {"beyond end A", {-111, 0}, 10, 0, 0, {}},
        {"off the corner of end B", {108, 8}, 10, 0, 0, {}},
        // The rounded ends of a thick segment reach the circle within both radii.
        {"thick end B", {112, 0}, 10, 5, 1, {{103.5f, 0}, {-1, 0}, -3, 0}},
        {"thick end A", {-112, 0}, 10, 5, 1, {{-103.5f, 0}, {1, 0}, -3, 0}},
        {"beyond thick end B", {115, 0}, 10, 5, 0, {}},
    };
    SegmentShape* thin = segment({-100, 0}, {100, 0}, 0.0f);
    SegmentShape* thick = segment({-100, 0}, {100, 0}, 5.0f);
    for (const CircleCase& c : cases) {
        SCOPED_TRACE(c.name);
        SegmentShape* s = c.segmentRadius == 0 ? thin : thick;
        ASSERT_EQ(collide(circle(c.radius, c.center), s), c.count);
        if (c.count == 0) {
            EXPECT_EQ(contacts, nullptr);
        } else {
            expectContact(contacts[0], c.contact);
        }
    }
}

TEST_F(CollisionTest, CircleBeyondASegmentEndMeetsTheEndAsADisc) {
    SegmentShape* s = segment({-100, 0}, {100, 0}, 0.0f);
    const double root34 = std::sqrt(34.0);
    for (float side : {1.0f, -1.0f}) {
        SCOPED_TRACE(side);
        // (105, 3) against end B, (-105, 3) against end A: delta (-5, -3) or (5, -3).
        ASSERT_EQ(collide(circle(10, {105 * side, 3}), s), 1);
        Vec2 normal = {float(-5 * side / root34), float(-3 / root34)};
        double reach = 10 + (root34 - 10) / 2;
        Vec2 point = {float(105 * side + normal.x * reach), float(3 + normal.y * reach)};
        expectContactNear(contacts[0], point, normal, float(root34 - 10));
    }
}

TEST_F(CollisionTest, CircleAgainstATurnedSegmentFacesItsWorldNormal) {
    // A vertical segment: endA (0, -50), endB (0, 50), world normal (-1, 0).
    Body* turned = bodyAt({0, 0}, {0, 1});
    SegmentShape* s = keep(segmentShapeCreate(turned, {-50, 0}, {50, 0}, 0.0f));
    ASSERT_EQ(collide(circle(10, {-4, 20}), s), 1);
    expectContact(contacts[0], {{3, 20}, {1, 0}, -6, 0});
}

// ---- Circle against polygon ----

TEST_F(CollisionTest, CircleAgainstPolygon) {
    const CircleCase cases[] = {
        {"top face", {0, 20}, 10, 0, 1, {{0, 12.5f}, {0, -1}, -5, 0}},
        {"left face", {-20, 0}, 10, 0, 1, {{-12.5f, 0}, {1, 0}, -5, 0}},
        {"bottom face", {5, -24}, 10, 0, 1, {{5, -14.5f}, {0, 1}, -1, 0}},
        {"centre inside", {2, 3}, 5, 0, 1, {{2, 6.5f}, {0, -1}, -17, 0}},
        // All four edges tie at -20; the lower index, the left edge, wins.
        {"centred tie", {0, 0}, 5, 0, 1, {{-5, 0}, {1, 0}, -20, 0}},
        {"separated by an edge", {0, 26}, 10, 0, 0, {}},
        {"touching an edge", {0, 25}, 10, 0, 1, {{0, 15}, {0, -1}, 0, 0}},
        {"off a corner", {24, 24}, 10, 0, 0, {}},
        // Right edge best; beyond its end a (15, 15).
        {"right edge, end a", {23, 21}, 12, 0, 1, {{14.2f, 14.4f}, {-0.8f, -0.6f}, -2, 0}},
        // Top edge best; beyond its end a (-15, 15).
        {"top edge, end a", {-21, 23}, 12, 0, 1, {{-14.4f, 14.2f}, {0.6f, -0.8f}, -2, 0}},
        // Left edge best; beyond its end b (-15, 15).
        {"left edge, end b", {-23, 21}, 12, 0, 1, {{-14.2f, 14.4f}, {0.8f, -0.6f}, -2, 0}},
        // Centred on a vertex, the left and bottom edges tie; the left one
        // (index 0) has the vertex as its end a, so the disc test meets
        // coincident centres.
        {"centre on vertex 0", {-15, -15}, 4, 0, 1, {{-15, -15}, {0, 0}, -4, 0}},
        // The top and right edges tie; the top one has the vertex as its end
        // b, which is not beyond it: a face contact.
        {"centre on vertex 2", {15, 15}, 4, 0, 1, {{15, 13}, {0, -1}, -4, 0}},
    };
    PolyShape* square = poly(4, kBox, {0, 0});
    for (const CircleCase& c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_EQ(collide(circle(c.radius, c.center), square), c.count);
        if (c.count == 0) {
            EXPECT_EQ(contacts, nullptr);
        } else {
            expectContact(contacts[0], c.contact);
        }
    }
}

TEST_F(CollisionTest, CircleBeyondAPolygonVertexMeetsTheVertexAsADisc) {
    PolyShape* square = poly(4, kBox, {0, 0});
    const double h = std::sqrt(0.5);
    struct Case {
        Vec2 center;
        float radius;
        double distance;  // from the centre to the vertex
        double sign;      // of the normal's components
    };
    // (20, 20): the top and right edges tie, the top edge (index 1) wins and
    // the centre lies beyond its end b (15, 15). (-19, -19): the left edge
    // wins the tie and the centre lies beyond its end a (-15, -15).
    const Case cases[] = {{{20, 20}, 10, std::sqrt(50.0), -1}, {{-19, -19}, 6, std::sqrt(32.0), 1}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.center.x);
        ASSERT_EQ(collide(circle(c.radius, c.center), square), 1);
        double separation = c.distance - c.radius;
        double reach = c.radius + separation / 2;
        Vec2 normal = {float(c.sign * h), float(c.sign * h)};
        float shift = float(c.sign * h * reach);
        Vec2 point = {c.center.x + shift, c.center.y + shift};
        expectContactNear(contacts[0], point, normal, float(separation));
    }
}

// ---- Polygon helpers ----

TEST_F(CollisionTest, PolygonHelpersMeasureAgainstTheWorldCache) {
    PolyShape* square = poly(4, kBox, {10, 0});
    // Least projection on (1, 0) is x = -5.
    EXPECT_EQ(polySeparationOnAxis(square, {1, 0}, 2.0f), -7.0f);
    EXPECT_EQ(polySeparationOnAxis(square, {0, -1}, -20.0f), 5.0f);

    EXPECT_EQ(polyContainsPoint(square, {10, 0}), 1);
    EXPECT_EQ(polyContainsPoint(square, {25, 15}), 1);  // a corner counts as inside
    EXPECT_EQ(polyContainsPoint(square, {-5, 3}), 1);   // so does an edge
    EXPECT_EQ(polyContainsPoint(square, {25.01f, 0}), 0);
    EXPECT_EQ(polyContainsPoint(square, {10, -15.01f}), 0);

    SegmentShape* s = segment({-10, 2}, {10, 4}, 1.0f);
    EXPECT_EQ(segmentSeparationOnAxis(s, {0, 1}, 5.0f), -4.0f);
    EXPECT_EQ(segmentSeparationOnAxis(s, {0, -1}, -5.0f), 0.0f);
}

TEST_F(CollisionTest, MaxSeparationAxisKeepsTheLeastPenetrationAndLowerIndexOnTies) {
    PolyShape* a = box(15, {0, 0});
    float separation = 123.0f;
    EXPECT_EQ(maxSeparationAxis(a->worldAxes, 4, box(15, {5, 20}), &separation), 1);
    EXPECT_EQ(separation, -10.0f);
    // (20, 20) ties the top and the right edges at -10.
    EXPECT_EQ(maxSeparationAxis(a->worldAxes, 4, box(15, {20, 20}), &separation), 1);
    EXPECT_EQ(separation, -10.0f);
    separation = 123.0f;
    EXPECT_EQ(maxSeparationAxis(a->worldAxes, 4, box(15, {0, -31}), &separation), -1);
    EXPECT_EQ(separation, 123.0f);
}

// ---- Polygon against polygon ----

TEST_F(CollisionTest, FaceToFaceTieSelectsBsAxisAndListsAsVerticesThenBs) {
    PolyShape* a = box(15, {0, 0});
    PolyShape* b = box(15, {0, 25});
    ASSERT_EQ(collide(a, b), 4);
    uint32_t ia = shapeIdentity(a), ib = shapeIdentity(b);
    expectContact(contacts[0], {{-15, 15}, {0, 1}, -5, hashPair(ia, 1)});
    expectContact(contacts[1], {{15, 15}, {0, 1}, -5, hashPair(ia, 2)});
    expectContact(contacts[2], {{-15, 10}, {0, 1}, -5, hashPair(ib, 0)});
    expectContact(contacts[3], {{15, 10}, {0, 1}, -5, hashPair(ib, 3)});
}

TEST_F(CollisionTest, PolygonsApartOnAnyAxisMakeNoContact) {
    PolyShape* a = box(15, {0, 0});
    for (Vec2 at : {Vec2{0, 31}, Vec2{-31, 0}, Vec2{31, -31}, Vec2{0, -30.5f}}) {
        EXPECT_EQ(collide(a, box(15, at)), 0);
        EXPECT_EQ(contacts, nullptr);
    }
}

TEST_F(CollisionTest, CornerIntoAFaceUsesAsAxisWhenItPenetratesLess) {
    // b turned by 45 degrees: its vertex 0 points straight down at (0, 34 - 15√2).
    const float h = float(std::sqrt(0.5));
    PolyShape* a = box(15, {0, 0});
    PolyShape* b = poly(4, kBox, {0, 34}, {h, h});
    ASSERT_EQ(collide(a, b), 1);
    float depth = float(34 - 30 * std::sqrt(0.5) - 15);
    EXPECT_EQ(contacts[0].point.x, 0.0f);
    EXPECT_NEAR(contacts[0].point.y, 15 + depth, 1e-4f);
    EXPECT_EQ(contacts[0].normal.x, 0.0f);
    EXPECT_EQ(contacts[0].normal.y, 1.0f);
    EXPECT_NEAR(contacts[0].separation, depth, 1e-4f);
    EXPECT_EQ(contacts[0].featureId, hashPair(shapeIdentity(b), 0));

    // Swapped, b's face is the less penetrated one and the normal turns round.
    ASSERT_EQ(collide(b, a), 1);
    EXPECT_EQ(contacts[0].normal.y, -1.0f);
    EXPECT_NEAR(contacts[0].separation, depth, 1e-4f);
    EXPECT_EQ(contacts[0].featureId, hashPair(shapeIdentity(b), 0));
}

TEST_F(CollisionTest, ContainedBoxGivesAllItsVerticesThroughAGrowingBuffer) {
    PolyShape* large = box(100, {0, 0});
    PolyShape* small = box(10, {0, 0});
    const Vec2 corners[4] = {{-10, -10}, {-10, 10}, {10, 10}, {10, -10}};
    for (bool largeFirst : {true, false}) {
        SCOPED_TRACE(largeFirst);
        // Every axis of either gives -110: the tie selects b's axis 0, whose
        // normal (-1, 0) turned round is (1, 0) in either order.
        ASSERT_EQ(largeFirst ? collide(large, small) : collide(small, large), 4);
        for (int i = 0; i < 4; i++) {
            uint32_t featureId = hashPair(shapeIdentity(small), uint32_t(i));
            expectContact(contacts[i], {corners[i], {1, 0}, -110, featureId});
        }
    }
}

TEST_F(CollisionTest, CrossingThinBoxesHaveNoContainedVertex) {
    const Vec2 wide[4] = {{-50, -2}, {-50, 2}, {50, 2}, {50, -2}};
    const Vec2 tall[4] = {{-2, -50}, {-2, 50}, {2, 50}, {2, -50}};
    EXPECT_EQ(collide(poly(4, wide, {0, 0}), poly(4, tall, {0, 0})), 0);
    EXPECT_EQ(contacts, nullptr);
}

// ---- Segment against polygon ----

TEST_F(CollisionTest, SegmentFaceTakesThePolygonVerticesBehindIt) {
    struct Case {
        const char* name;
        float radius;
        Vec2 boxAt;
        Vec2 normal;
        float separation;
        int vertices[2];
        Vec2 points[2];
    };
    const Case cases[] = {
        {"above", 0, {0, 14}, {0, 1}, -1, {0, 3}, {{-15, -1}, {15, -1}}},
        {"below", 0, {0, -14}, {0, -1}, -1, {1, 2}, {{-15, 1}, {15, 1}}},
        {"above thick", 5, {0, 19}, {0, 1}, -1, {0, 3}, {{-15, 4}, {15, 4}}},
    };
    SegmentShape* thin = segment({-100, 0}, {100, 0}, 0.0f);
    SegmentShape* thick = segment({-100, 0}, {100, 0}, 5.0f);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        PolyShape* b = box(15, c.boxAt);
        ASSERT_EQ(collide(c.radius == 0 ? thin : thick, b), 2);
        for (int k = 0; k < 2; k++) {
            expectContact(contacts[k], {c.points[k], c.normal, c.separation,
                                        hashPair(shapeIdentity(b), uint32_t(c.vertices[k]))});
        }
    }
}

TEST_F(CollisionTest, SegmentRestingExactlyOnOrApartFromAFaceMakesNoContact) {
    SegmentShape* s = segment({-100, 0}, {100, 0}, 0.0f);
    for (Vec2 at : {Vec2{0, 15}, Vec2{0, -15}, Vec2{0, 16}, Vec2{116, 0}, Vec2{0, -40}}) {
        SCOPED_TRACE(at.x + at.y);
        EXPECT_EQ(collide(s, box(15, at)), 0);
        EXPECT_EQ(contacts, nullptr);
    }
}

TEST_F(CollisionTest, SegmentEndInsideAPolygonGivesAnEndContact) {
    PolyShape* b = box(15, {-20, 0});
    // The end that lies inside the box is end A, then end B of the reversed segment.
    SegmentShape* forward = segment({-10, 0}, {50, 0}, 2.0f);
    SegmentShape* reversed = segment({50, 0}, {-10, 0}, 2.0f);
    ASSERT_EQ(collide(forward, b), 1);
    expectContact(contacts[0], {{-12, 0}, {-1, 0}, -7, hashPair(shapeIdentity(forward), 0)});
    ASSERT_EQ(collide(reversed, b), 1);
    expectContact(contacts[0], {{-12, 0}, {-1, 0}, -7, hashPair(shapeIdentity(reversed), 1)});
}

TEST_F(CollisionTest, SegmentEndContactsComeBeforeFaceContactsAlongsideTheSegment) {
    struct Case {
        Vec2 boxAt;
        int count;  // end B, then the vertices below the face in index order
        Expected contacts[3];
    };
    // Both boxes have end B on their bottom edge. Of the vertices below the
    // face, (95, -1) is alongside and (125, -1) is not; (100, -1), level with
    // end B, counts as alongside.
    const Case cases[] = {
        {{110, 14}, 2, {{{100, 0}, {0, 1}, -1, 0}, {{95, -1}, {0, 1}, -1, 0}}},
        {{85, 14},
         3,
         {{{100, 0}, {0, 1}, -1, 0}, {{70, -1}, {0, 1}, -1, 0}, {{100, -1}, {0, 1}, -1, 3}}},
    };
    SegmentShape* s = segment({-100, 0}, {100, 0}, 0.0f);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.boxAt.x);
        PolyShape* b = box(15, c.boxAt);
        ASSERT_EQ(collide(s, b), c.count);
        Expected end = c.contacts[0];
        end.featureId = hashPair(shapeIdentity(s), 1);
        expectContact(contacts[0], end);
        for (int k = 1; k < c.count; k++) {
            Expected vertex = c.contacts[k];
            vertex.featureId = hashPair(shapeIdentity(b), c.contacts[k].featureId);
            expectContact(contacts[k], vertex);
        }
    }
}

TEST_F(CollisionTest, SegmentThroughAPolygonTakesTheNegativeFaceOnATie) {
    // Both faces lie 15 deep; the tie goes to the face opposite the normal,
    // whose vertices behind it are the box's top ones.
    SegmentShape* s = segment({-20, 0}, {20, 0}, 0.0f);
    PolyShape* b = box(15, {0, 0});
    ASSERT_EQ(collide(s, b), 2);
    expectContact(contacts[0], {{-15, 15}, {0, -1}, -15, hashPair(shapeIdentity(b), 1)});
    expectContact(contacts[1], {{15, 15}, {0, -1}, -15, hashPair(shapeIdentity(b), 2)});
}

TEST_F(CollisionTest, SegmentFaceOutsideTheSlopOfTheBestAxisAddsNoVertices) {
    // A box standing beside end B: its left edge is the best axis (-3), the
    // face of the segment (-15) is far beyond the slop, so the box's lower
    // left vertex, though behind the face and alongside it, is not taken.
    SegmentShape* s = segment({-100, 0}, {100, 0}, 0.0f);
    PolyShape* b = box(15, {112, 0});
    ASSERT_EQ(collide(s, b), 1);
    expectContact(contacts[0], {{100, 0}, {1, 0}, -3, hashPair(shapeIdentity(s), 1)});
}

TEST_F(CollisionTest, SegmentFaceWithinTheSlopBelowTheBestAxisAddsVertices) {
    // A diamond (the box turned by 45 degrees) pierces a short segment with
    // its lowest vertex, at depth d = 30 h - 13.7 with h = sqrt(1/2). The two
    // lower edges tie at -h (3 + d), which is less deep than d by under the
    // slop: both ends lie inside and the face adds vertex 0 as well.
    const float h = float(std::sqrt(0.5));
    SegmentShape* s = segment({-3, 0}, {3, 0}, 0.0f);
    PolyShape* diamond = poly(4, kBox, {0, 13.7f}, {h, h});
    ASSERT_EQ(collide(s, diamond), 3);
    const double depth = 30 * std::sqrt(0.5) - 13.7;
    const double best = -std::sqrt(0.5) * (3 + depth);
    ASSERT_LT(-depth, best);
    ASSERT_GE(-depth, best - collisionSlop);
    const Vec2 ends[2] = {{-3, 0}, {3, 0}};
    for (int k = 0; k < 2; k++) {
        SCOPED_TRACE(k);
        EXPECT_EQ(contacts[k].point.x, ends[k].x);
        EXPECT_EQ(contacts[k].point.y, ends[k].y);
        EXPECT_FLOAT_EQ(contacts[k].normal.x, h);
        EXPECT_FLOAT_EQ(contacts[k].normal.y, h);
        EXPECT_NEAR(contacts[k].separation, best, 1e-4);
        EXPECT_EQ(contacts[k].featureId, hashPair(shapeIdentity(s), uint32_t(k)));
    }
    EXPECT_EQ(contacts[2].point.x, 0.0f);
    EXPECT_NEAR(contacts[2].point.y, -depth, 1e-4);
    EXPECT_EQ(contacts[2].normal.x, 0.0f);
    EXPECT_EQ(contacts[2].normal.y, 1.0f);
    EXPECT_NEAR(contacts[2].separation, -depth, 1e-4);
    EXPECT_EQ(contacts[2].featureId, hashPair(shapeIdentity(diamond), 0));
}

// ---- Random poses ----

// At most one contact with a circle, two ends plus the polygon's vertices for
// a segment, and every vertex of both polygons.
int contactBound(const Shape* a, const Shape* b) {
    auto vertices = [](const Shape* s) { return static_cast<const PolyShape*>(s)->vertexCount; };
    if (a->type == ShapeType::Circle) return 1;
    if (b->type != ShapeType::Poly) return 0;
    if (a->type == ShapeType::Segment) return 2 + vertices(b);
    return vertices(a) + vertices(b);
}

// Every contact of every supported pair, over many poses, is finite, has a
// unit normal (or zero for coincident centres) and a non-positive separation.
TEST_F(CollisionTest, RandomPosesGiveWellFormedContacts) {
    const Vec2 triangle[3] = {{-12, -8}, {0, 14}, {12, -8}};
    const Vec2 pentagon[5] = {{0, 10}, {9, 3}, {6, -8}, {-6, -8}, {-9, 3}};
    Body* bodyA = bodyAt({0, 0});
    Body* bodyB = bodyAt({0, 0});
    auto makeSet = [&](Body* body) {
        return std::vector<Shape*>{
            keep(circleShapeCreate(body, 12.0f, {3, -2})),
            keep(segmentShapeCreate(body, {-40, 0}, {40, 0}, 0.0f)),
            keep(segmentShapeCreate(body, {-30, -5}, {30, 5}, 6.0f)),
            keep(polyShapeCreate(body, 4, kBox, {0, 0})),
            keep(polyShapeCreate(body, 3, triangle, {4, 1})),
            keep(polyShapeCreate(body, 5, pentagon, {0, 0})),
        };
    };
    std::vector<Shape*> setA = makeSet(bodyA);
    std::vector<Shape*> setB = makeSet(bodyB);

    std::mt19937 rng(20240611u);
    auto uniform = [&](float lo, float hi) { return lo + (hi - lo) * float(rng() / 4294967296.0); };
    int total = 0;
    for (int pose = 0; pose < 3000; pose++) {
        bodyA->position = {uniform(-20, 20), uniform(-20, 20)};
        bodyB->position = {uniform(-20, 20), uniform(-20, 20)};
        bodySetAngle(bodyA, uniform(-4, 4));
        bodySetAngle(bodyB, uniform(-4, 4));
        for (Shape* s : setA) shapeUpdateBounds(s);
        for (Shape* s : setB) shapeUpdateBounds(s);
        for (Shape* a : setA) {
            for (Shape* b : setB) {
                if (a->type > b->type) continue;
                int n = collide(a, b);
                ASSERT_EQ(n == 0, contacts == nullptr);
                bool withCircle = a->type == ShapeType::Circle;
                ASSERT_LE(n, contactBound(a, b));
                total += n;
                for (int i = 0; i < n; i++) {
                    const Contact& c = contacts[i];
                    ASSERT_TRUE(std::isfinite(c.point.x) && std::isfinite(c.point.y));
                    ASSERT_TRUE(std::isfinite(c.normal.x) && std::isfinite(c.normal.y));
                    ASSERT_TRUE(std::isfinite(c.separation));
                    ASSERT_LE(c.separation, 0.0f);
                    float length = vecLength(c.normal);
                    if (!(withCircle && length == 0.0f)) {
                        ASSERT_NEAR(length, 1.0f, 1e-5f);
                    }
                    if (withCircle) {
                        ASSERT_EQ(c.featureId, 0u);
                    }
                    ASSERT_EQ(c.normalImpulse, 0.0f);
                }
                if (a->type == ShapeType::Poly && b->type == ShapeType::Poly) {
                    // Either order finds the same contained vertices and depth.
                    Contact* first = contacts;
                    contacts = nullptr;
                    int swapped = collideShapes(b, a, &contacts);
                    EXPECT_EQ(swapped, n);
                    if (n > 0 && swapped > 0) {
                        EXPECT_EQ(contacts[0].separation, first[0].separation);
                    }
                    std::free(first);
                }
            }
        }
    }
    // The poses overlap often enough for the checks to mean something.
    EXPECT_GT(total, 20000) << total;
}

}  // namespace
