// The distance between two shapes of every pairing of kinds, against a
// brute-force distance over every pair of edges in double precision.
#include <gtest/gtest.h>

#include <cmath>

#include "engine/collision/distance.h"
#include "tests/brute_geometry.h"

using namespace rigid2d;

namespace {

const char* kKindNames[] = {"circle", "segment", "polygon"};

brute::P toP(Vec2 v) { return {double(v.x), double(v.y)}; }

Pose poseOf(const Body* body) { return {body->position, body->rotation}; }

struct Pairing {
    int kindA;
    int kindB;
};

class DistancePairing : public ::testing::TestWithParam<Pairing> {};

// Random shapes, placed anywhere from far apart to deep inside each other:
// the distance matches the brute force's, the closest points lie on the
// cores that far apart, and the local and world proxies agree.
TEST_P(DistancePairing, MatchesBruteForce) {
    Pairing pairing = GetParam();
    brute::ShapeMaker maker(1234u + unsigned(pairing.kindA * 3 + pairing.kindB));
    int overlaps = 0;  // outlines that overlap
    for (int i = 0; i < 1500; i++) {
        bool thin = i % 3 == 0;
        Shape* a = maker.make(pairing.kindA, thin);
        Shape* b = maker.make(pairing.kindB, thin);
        maker.place(a, {maker.uniformf(-35, 35), maker.uniformf(-35, 35)}, maker.uniformf(-7, 7));
        maker.place(b, {maker.uniformf(-35, 35), maker.uniformf(-35, 35)}, maker.uniformf(-7, 7));
        brute::Core ca = brute::coreAt(a, a->body->position, double(a->body->angle));
        brute::Core cb = brute::coreAt(b, b->body->position, double(b->body->angle));
        double expected = brute::coreDistance(ca, cb);
        overlaps += brute::outlineGap(ca, cb) <= 0.0;

        DistanceProxy pa = shapeLocalProxy(a);
        DistanceProxy pb = shapeLocalProxy(b);
        DistanceResult r = proxyDistance(pa, poseOf(a->body), pb, poseOf(b->body));
        SCOPED_TRACE(testing::Message() << kKindNames[pairing.kindA] << " and " << kKindNames[pairing.kindB]
                                        << ", case " << i << ": expected " << expected);
        ASSERT_NEAR(r.distance, expected, 2e-3 + 2e-5 * expected);
        EXPECT_NEAR(brute::pointCore(ca, toP(r.pointA)), 0.0, 2e-3);
        EXPECT_NEAR(brute::pointCore(cb, toP(r.pointB)), 0.0, 2e-3);
        EXPECT_NEAR(vecLength(vecSub(r.pointB, r.pointA)), r.distance, 1e-3);
        EXPECT_NEAR(distanceGap(r, pa, pb), brute::outlineGap(ca, cb), 2e-3 + 2e-5 * expected);

        DistanceResult world = proxyDistance(shapeWorldProxy(a), poseIdentity(), shapeWorldProxy(b), poseIdentity());
        EXPECT_NEAR(world.distance, r.distance, 2e-3);
    }
    EXPECT_GT(overlaps, 100) << "the table reaches overlapping shapes";
    EXPECT_LT(overlaps, 1350) << "and shapes apart";
}

INSTANTIATE_TEST_SUITE_P(EveryPairing, DistancePairing,
                         ::testing::Values(Pairing{0, 0}, Pairing{0, 1}, Pairing{0, 2}, Pairing{1, 0}, Pairing{1, 1},
                                           Pairing{1, 2}, Pairing{2, 0}, Pairing{2, 1}, Pairing{2, 2}),
                         [](const testing::TestParamInfo<Pairing>& info) {
                             return std::string(kKindNames[info.param.kindA]) + "_" + kKindNames[info.param.kindB];
                         });

// A few placements whose answers follow from the geometry.
TEST(Distance, KnownPlacements) {
    brute::ShapeMaker maker(1);
    const Vec2 square[] = {{-1, -1}, {-1, 1}, {1, 1}, {1, -1}};
    Body* boxBody = maker.body();
    Shape* box = polyShapeCreate(boxBody, 4, square, {0, 0});
    maker.shapes.push_back(box);
    Body* pointBody = maker.body();
    Shape* point = circleShapeCreate(pointBody, 0.5f, {0, 0});
    maker.shapes.push_back(point);
    struct Case {
        Vec2 at;
        float distance;
        Vec2 onBox;
    };
    const Case cases[] = {
        {{3, 0}, 2.0f, {1, 0}},         // off a face
        {{4, 5}, 5.0f, {1, 1}},         // off a corner: (3, 4) away
        {{0, -1}, 0.0f, {0, -1}},       // on the outline
        {{0.25f, 0.5f}, 0.0f, {0.25f, 0.5f}},  // inside
    };
    for (const Case& c : cases) {
        DistanceResult r = proxyDistance(shapeLocalProxy(box), poseIdentity(), shapeLocalProxy(point),
                                         {c.at, {1, 0}});
        EXPECT_NEAR(r.distance, c.distance, 1e-5f) << c.at.x << ", " << c.at.y;
        EXPECT_NEAR(r.pointA.x, c.onBox.x, 1e-5f);
        EXPECT_NEAR(r.pointA.y, c.onBox.y, 1e-5f);
        EXPECT_NEAR(distanceGap(r, shapeLocalProxy(box), shapeLocalProxy(point)), c.distance - 0.5f, 1e-5f);
    }
}

// A small box next to a wall thousands of times longer, where the closest
// point of the difference loses its digits to rounding: overlaps are still
// found and near distances stay within a hair of the brute force's.
TEST(Distance, SmallShapesAgainstLongOnes) {
    brute::ShapeMaker maker(21);
    Shape* wall = segmentShapeCreate(maker.body(), {0, -6000}, {0, 6000}, 0.0f);
    maker.shapes.push_back(wall);
    const Vec2 square[] = {{-2, -2}, {-2, 2}, {2, 2}, {2, -2}};
    Shape* box = polyShapeCreate(maker.body(), 4, square, {0, 0});
    maker.shapes.push_back(box);
    int overlaps = 0;
    for (int i = 0; i < 400; i++) {
        maker.place(box, {maker.uniformf(-4, 4), maker.uniformf(-500, 500)}, maker.uniformf(-7, 7));
        double expected = brute::coreDistance(brute::worldCore(wall), brute::worldCore(box));
        overlaps += expected == 0.0;
        DistanceResult r = proxyDistance(shapeWorldProxy(wall), poseIdentity(), shapeLocalProxy(box), poseOf(box->body));
        ASSERT_NEAR(r.distance, expected, 2e-3) << "case " << i;
    }
    EXPECT_GT(overlaps, 100);
}

}  // namespace
