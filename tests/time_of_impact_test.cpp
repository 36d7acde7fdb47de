// Time of impact over two sweeps: cases with known answers (face on,
// parallel, grazing, already touching, starting inside, a spinning rod, two
// moving bodies), and a random table of every pairing of kinds, moving and
// turning, against brute-force distances sampled along the sweeps.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>

#include "engine/collision/time_of_impact.h"
#include "tests/brute_geometry.h"

using namespace rigid2d;

namespace {

constexpr float kTarget = 0.05f;
constexpr float kTolerance = 0.0125f;
const Vec2 kSquare[] = {{-1, -1}, {-1, 1}, {1, 1}, {1, -1}};

struct Shapes {
    brute::ShapeMaker maker{7};
    Shape* keep(Shape* shape) {
        maker.shapes.push_back(shape);
        return shape;
    }
    Shape* box() { return keep(polyShapeCreate(maker.body(), 4, kSquare, {0, 0})); }
    Shape* circle(float radius) { return keep(circleShapeCreate(maker.body(), radius, {0, 0})); }
    Shape* segment(Vec2 a, Vec2 b, float radius = 0.0f) { return keep(segmentShapeCreate(maker.body(), a, b, radius)); }
};

ToiResult toi(const Shape* a, Sweep sa, const Shape* b, Sweep sb, float target = kTarget) {
    return timeOfImpact({shapeLocalProxy(a), shapeLocalProxy(b), sa, sb, 1.0f, target, kTolerance});
}

TEST(TimeOfImpact, KnownAnswers) {
    Shapes s;
    Shape* wall = s.segment({0, -20}, {0, 20});  // thin, along x = 0
    Shape* box = s.box();
    Shape* ball = s.circle(1.0f);
    Sweep still = sweepStill({0, 0}, 0.0f);
    struct Case {
        const char* name;
        const Shape* moving;
        Sweep sweep;
        ToiState state;
        float t;  // expected time, where state is a hit
        float target = kTarget;
    };
    const Case cases[] = {
        // Face on: the box's face (x - 1) closes 10 per unit of t from 6 away.
        {"face on", box, {{-7, 0}, {3, 0}, 0, 0}, kToiHit, (6.0f - kTarget) / 10.0f},
        {"parallel, never closer", box, {{-3, -5}, {-3, 5}, 0, 0}, kToiSeparated, 1.0f},
        {"moving away", box, {{-3, 0}, {-13, 0}, 0, 0}, kToiSeparated, 1.0f},
        {"stops short", box, {{-7, 0}, {-2, 0}, 0, 0}, kToiSeparated, 1.0f},
        // A ball passing the wall's end (0, 20), to be stopped as its
        // outline (radius 1) touches: its core comes within 0.5 of the end
        // at t = 0.5, or stays 0.2 beyond the target.
        {"grazing past", ball, {{-10, 21.2f}, {10, 21.2f}, 0, 0}, kToiSeparated, 1.0f, 1.0f},
        {"grazing into", ball, {{-10, 20.5f}, {10, 20.5f}, 0, 0}, kToiHit, -1.0f, 1.0f},
        {"already touching", box, {{-1.0f - kTarget, 0}, {5, 0}, 0, 0}, kToiTouching, 0.0f},
        {"starting inside", box, {{-0.5f, 0}, {5, 0}, 0, 0}, kToiOverlapped, 0.0f},
    };
    for (const Case& c : cases) {
        ToiResult r = toi(wall, still, c.moving, c.sweep, c.target);
        EXPECT_EQ(r.state, c.state) << c.name;
        if (c.t >= 0.0f) {
            EXPECT_NEAR(r.t, c.t, kTolerance / 10.0f + 1e-5f) << c.name;
        }
        if (c.state == kToiHit) {
            EXPECT_GE(r.distance, c.target - 1e-4f) << c.name;
            EXPECT_LE(r.distance, c.target + kTolerance) << c.name;
        }
    }
    // Grazing into: the hit comes before the closest approach at t = 0.5,
    // where the normal points from the wall's end up and back.
    ToiResult graze = toi(wall, still, ball, {{-10, 20.5f}, {10, 20.5f}, 0, 0}, 1.0f);
    EXPECT_LT(graze.t, 0.5f);
    EXPECT_GT(graze.t, 0.45f);
    EXPECT_GT(graze.normal.y, 0.0f);
    EXPECT_LT(graze.normal.x, 0.0f);
}

// A thin rod of half-length 5 turning half a turn about its middle reaches
// the line y = 3 when 5 sin(angle) = 3 - target.
TEST(TimeOfImpact, TurningRodMeetsAThinWall) {
    Shapes s;
    Shape* rod = s.segment({-5, 0}, {5, 0});
    Shape* wall = s.segment({-20, 3}, {20, 3});
    const float pi = 3.14159265f;
    ToiResult r = toi(wall, sweepStill({0, 0}, 0), rod, {{0, 0}, {0, 0}, 0.0f, pi});
    ASSERT_EQ(r.state, kToiHit);
    float expected = float(std::asin((3.0 - kTarget) / 5.0) / pi);
    EXPECT_LE(r.t, expected + 1e-5f);
    EXPECT_NEAR(r.t, expected, 5e-3f);
    EXPECT_NEAR(r.normal.y, -1.0f, 1e-3f);
    // Turning the other way the rod meets the wall with its other end.
    ToiResult back = toi(wall, sweepStill({0, 0}, 0), rod, {{0, 0}, {0, 0}, 0.0f, -pi});
    EXPECT_NEAR(back.t, expected, 5e-3f);
}

// Two balls closing head on, both moving: the gap of 10 (cores 12 apart,
// radii 1) closes at 20 per unit of t.
TEST(TimeOfImpact, BothBodiesMoving) {
    Shapes s;
    Shape* a = s.circle(1.0f);
    Shape* b = s.circle(1.0f);
    ToiResult r = toi(a, {{-6, 0}, {4, 0}, 0, 0}, b, {{6, 0}, {-4, 0}, 0, 0}, 2.0f);
    ASSERT_EQ(r.state, kToiHit);
    EXPECT_NEAR(r.t, 0.5f, 1e-3f);
    EXPECT_NEAR(r.normal.x, 1.0f, 1e-5f);
}

struct Pairing {
    int kindA;
    int kindB;
};

class TimeOfImpactPairing : public ::testing::TestWithParam<Pairing> {};

brute::Core coreAtTime(const Shape* shape, const Sweep& sweep, double t) {
    Vec2 p = {float(sweep.position0.x + (sweep.position1.x - sweep.position0.x) * t),
              float(sweep.position0.y + (sweep.position1.y - sweep.position0.y) * t)};
    return brute::coreAt(shape, p, sweep.angle0 + (sweep.angle1 - sweep.angle0) * t);
}

// Random shapes (thin segments among them) on random sweeps that move up
// to 200 units and turn up to 4 radians: a hit leaves the cores at the
// target, and no sampled earlier time brings them closer than it; a miss
// never does.
TEST_P(TimeOfImpactPairing, NeverLaterThanTheFirstApproach) {
    Pairing pairing = GetParam();
    brute::ShapeMaker maker(99u + unsigned(pairing.kindA * 3 + pairing.kindB));
    int hits = 0;
    int misses = 0;
    for (int i = 0; i < 300; i++) {
        Shape* a = maker.make(pairing.kindA, i % 2 == 0);
        Shape* b = maker.make(pairing.kindB, i % 2 == 1);
        auto randomSweep = [&](float reach, float turn) {
            Vec2 p0 = {maker.uniformf(-reach, reach), maker.uniformf(-reach, reach)};
            Vec2 p1 = {maker.uniformf(-reach, reach), maker.uniformf(-reach, reach)};
            float a0 = maker.uniformf(-3, 3);
            return Sweep{p0, p1, a0, a0 + maker.uniformf(-turn, turn)};
        };
        Sweep sa = randomSweep(30.0f, i % 3 == 0 ? 0.0f : 2.0f);
        Sweep sb = randomSweep(100.0f, 4.0f);
        // Targets from nearly touching cores to nearly touching outlines.
        float radii = shapeLocalProxy(a).radius + shapeLocalProxy(b).radius;
        float target = std::max(0.05f, radii * float(i % 4) / 4.0f);
        ToiResult r = timeOfImpact({shapeLocalProxy(a), shapeLocalProxy(b), sa, sb, 1.0f, target, kTolerance});
        if (r.state == kToiOverlapped || r.state == kToiTouching) continue;
        SCOPED_TRACE(testing::Message() << "case " << i << ", state " << r.state << ", t " << r.t);
        double end = r.state == kToiHit ? double(r.t) : 1.0;
        for (int k = 0; k <= 400; k++) {
            double t = end * k / 400.0;
            double d = brute::coreDistance(coreAtTime(a, sa, t), coreAtTime(b, sb, t));
            ASSERT_GE(d, target - 5e-3) << "closer than the target at t " << t;
        }
        if (r.state == kToiHit) {
            hits += 1;
            double d = brute::coreDistance(coreAtTime(a, sa, r.t), coreAtTime(b, sb, r.t));
            EXPECT_NEAR(d, target + kTolerance / 2, kTolerance / 2 + 5e-3);
        } else {
            misses += 1;
        }
    }
    EXPECT_GT(hits, 20);
    EXPECT_GT(misses, 20);
}

const char* kKindNames[] = {"circle", "segment", "polygon"};

INSTANTIATE_TEST_SUITE_P(EveryPairing, TimeOfImpactPairing,
                         ::testing::Values(Pairing{0, 0}, Pairing{0, 1}, Pairing{0, 2}, Pairing{1, 0}, Pairing{1, 1},
                                           Pairing{1, 2}, Pairing{2, 0}, Pairing{2, 1}, Pairing{2, 2}),
                         [](const testing::TestParamInfo<Pairing>& info) {
                             return std::string(kKindNames[info.param.kindA]) + "_" + kKindNames[info.param.kindB];
                         });

}  // namespace
