// Whole-engine behaviour of the soft step (solver 1, four substeps of one
// iteration): bounces, friction on a slope, a pendulum's period, energy in a
// closed box, a conveyor belt and one busy scene with every feature at once.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "rigid2d/engine.h"

using namespace rigid2d;

namespace {

constexpr float kDt = 1.0f / 60.0f;
constexpr float kGravity = 100.0f;  // downwards, units/s²
constexpr double kPi = 3.14159265358979323846;

float radians(float degrees) { return float(double(degrees) * kPi / 180.0); }

// A soft-step world of four substeps of one iteration, with an immovable
// ground body that is never added to it. Shape ids restart at 0, so two
// worlds built alike step alike.
struct SoftWorld {
    World* world;
    Body* ground;

    explicit SoftWorld(Vec2 gravity = {0.0f, -kGravity}) {
        resetShapeIdCounter();
        world = worldCreate();
        world->solver = 1;
        world->substeps = 4;
        world->iterations = 1;
        world->gravity = gravity;
        ground = bodyCreate(INFINITY, INFINITY);
    }
    ~SoftWorld() {
        worldFreeChildren(world);
        worldFree(world);
        bodyFree(ground);
    }
    SoftWorld(const SoftWorld&) = delete;
    SoftWorld& operator=(const SoftWorld&) = delete;

    Body* addBody(Vec2 position, float mass, float moment) {
        Body* body = bodyCreate(mass, moment);
        body->position = position;
        worldAddBody(world, body);
        return body;
    }
    template <typename S>
    S* addShape(S* shape, float friction, float elasticity) {
        shape->friction = friction;
        shape->elasticity = elasticity;
        worldAddShape(world, shape);
        return shape;
    }
    // A w x h box of mass 1 centred on the body.
    Body* addBox(Vec2 position, float w, float h, float friction, float elasticity) {
        const Vec2 box[] = {{-w / 2, -h / 2}, {-w / 2, h / 2}, {w / 2, h / 2}, {w / 2, -h / 2}};
        Body* body = addBody(position, 1.0f, polygonMoment(1.0f, 4, box, {0.0f, 0.0f}));
        addShape(polyShapeCreate(body, 4, box, {0.0f, 0.0f}), friction, elasticity);
        return body;
    }
    // A disc of mass 1.
    Body* addBall(Vec2 position, float radius, float friction, float elasticity) {
        Body* body = addBody(position, 1.0f, circleMoment(1.0f, 0.0f, radius, {0.0f, 0.0f}));
        addShape(circleShapeCreate(body, radius, {0.0f, 0.0f}), friction, elasticity);
        return body;
    }
    SegmentShape* addWall(Vec2 a, Vec2 b, float friction, float elasticity) {
        SegmentShape* wall = segmentShapeCreate(ground, a, b, 0.0f);
        wall->friction = friction;
        wall->elasticity = elasticity;
        worldAddStaticShape(world, wall);
        return wall;
    }
    void step(int count) {
        for (int i = 0; i < count; i++) worldStep(world, kDt);
    }
    Body* body(int i) const { return static_cast<Body*>(world->bodies->items[i]); }
};

// ---- Restitution -----------------------------------------------------------------

struct BounceCase {
    const char* name;
    bool box;  // a 20 x 20 box dropped flat, else a ball of radius 10
    float bodyElasticity;
    float floorElasticity;
    float dropHeight;  // of the shape's lowest point above the floor
};

void PrintTo(const BounceCase& c, std::ostream* os) { *os << c.name; }

struct Bounce : ::testing::TestWithParam<BounceCase> {};

// Height of the shape's lowest point above the floor at y = 0.
float lowestPoint(const Body* body, bool box) {
    if (!box) return body->position.y - 10.0f;
    const Vec2 corners[] = {{-10, -10}, {-10, 10}, {10, 10}, {10, -10}};
    float lowest = INFINITY;
    for (Vec2 c : corners) lowest = std::fmin(lowest, bodyLocalToWorld(body, c).y);
    return lowest;
}

// An impact of speed v leaves at e v, which climbs (e v)² / 2g = e² h; an
// approach slower than the bounce threshold stays down. The 10 % allows for
// the impact being caught up to a step late (the ball is then up to v dt,
// 3.3 units, into the floor and gravity has added up to g dt to its speed).
TEST_P(Bounce, ReboundsToTheSquareOfTheRestitutionTimesTheDrop) {
    const BounceCase& c = GetParam();
    SoftWorld w;
    w.addWall({-300, 0}, {300, 0}, 0.5f, c.floorElasticity);
    Body* body = c.box ? w.addBox({0, c.dropHeight + 10}, 20, 20, 0.5f, c.bodyElasticity)
                       : w.addBall({0, c.dropHeight + 10}, 10, 0.5f, c.bodyElasticity);
    float e = c.bodyElasticity * c.floorElasticity;
    float impactSpeed = std::sqrt(2.0f * kGravity * c.dropHeight);
    float expected = impactSpeed > softContactTuning.bounceThreshold ? e * e * c.dropHeight : 0.0f;

    // The first step that ends without downward motion is the impact; the
    // highest point after it is the rebound, since later ones are lower.
    // Dropped straight and flat, nothing should set the shape turning.
    bool landed = false;
    float rebound = -INFINITY;
    float turning = 0.0f;
    for (int i = 0; i < 6 * 60; i++) {
        w.step(1);
        if (!landed && body->velocity.y >= 0.0f) landed = true;
        if (landed) rebound = std::fmax(rebound, lowestPoint(body, c.box));
        turning = std::fmax(turning, std::fabs(body->angularVelocity));
    }
    ASSERT_TRUE(landed);
    EXPECT_LT(turning, 0.01f);
    if (expected > 0.0f) {
        EXPECT_NEAR(rebound, expected, 0.10f * expected);
    } else {
        EXPECT_LT(rebound, 0.05f);  // a few times the contact slop, far below a bounce
        EXPECT_NEAR(lowestPoint(body, c.box), 0.0f, 0.05f);
        EXPECT_NEAR(body->velocity.y, 0.0f, 0.05f);
    }
}

INSTANTIATE_TEST_SUITE_P(
    SoftStep, Bounce,
    ::testing::Values(BounceCase{"BallHalf", false, 1.0f, 0.5f, 200.0f},
                      BounceCase{"BallEightTenths", false, 0.8f, 1.0f, 200.0f},
                      BounceCase{"BoxHalf", true, 0.625f, 0.8f, 200.0f},
                      BounceCase{"BoxEightTenths", true, 1.0f, 0.8f, 200.0f},
                      BounceCase{"BallInelastic", false, 0.0f, 1.0f, 200.0f},
                      BounceCase{"BoxInelastic", true, 1.0f, 0.0f, 200.0f},
                      // 0.2 units: an impact at 6.3 units/s, below the threshold
                      // even when caught a step late (+1.7 units/s).
                      BounceCase{"BallBelowThreshold", false, 1.0f, 1.0f, 0.2f},
                      BounceCase{"BoxBelowThreshold", true, 1.0f, 1.0f, 0.2f}),
    [](const ::testing::TestParamInfo<BounceCase>& info) { return std::string(info.param.name); });

// ---- Friction on a slope ---------------------------------------------------------

// A test name of two labelled figures, as "Degrees30Friction0_8": a name may
// hold only letters, digits and '_'.
std::string figuresName(const char* first, float a, const char* second, float b) {
    char text[64];
    std::snprintf(text, sizeof text, "%s%g%s%g", first, double(a), second, double(b));
    std::string name = text;
    std::replace(name.begin(), name.end(), '.', '_');
    return name;
}

struct SlopeCase {
    float degrees;
    float friction;  // of the box; the slope's is 1
};

void PrintTo(const SlopeCase& c, std::ostream* os) { *os << c.degrees << " degrees, friction " << c.friction; }

// A static slope through the origin descending to the right, with a 30 x 30
// box resting flat on it.
struct Slope : ::testing::TestWithParam<SlopeCase> {
    SoftWorld w;
    float angle = -radians(GetParam().degrees);
    Vec2 down = vecFromAngle(angle);  // along the slope, downhill
    Vec2 normal = vecPerp(down);
    Body* box = nullptr;

    Slope() {
        w.addWall(vecScale(down, -600), vecScale(down, 600), 1.0f, 0.0f);
        box = w.addBox(vecScale(normal, 15.0f), 30, 30, GetParam().friction, 0.0f);
        bodySetAngle(box, angle);
    }
    float travelled() const { return vecDot(box->position, down); }
    float speed() const { return vecDot(box->velocity, down); }
};

struct SlopeHolds : Slope {};
struct SlopeSlides : Slope {};

// Static friction holds the box when mu > tan θ: after settling it moves
// less than 0.1 units in 2 s, so a creep of 0.05 units/s shows.
TEST_P(SlopeHolds, BoxStaysPut) {
    ASSERT_GT(GetParam().friction, std::tan(-angle));
    w.step(30);  // settle for half a second
    float start = travelled();
    w.step(120);
    EXPECT_LT(std::fabs(travelled() - start), 0.1f);
    EXPECT_NEAR(speed(), 0.0f, 0.05f);
}

std::string slopeName(const ::testing::TestParamInfo<SlopeCase>& info) {
    return figuresName("Degrees", info.param.degrees, "Friction", info.param.friction);
}

INSTANTIATE_TEST_SUITE_P(SoftStep, SlopeHolds,
                         ::testing::Values(SlopeCase{10.0f, 0.3f}, SlopeCase{20.0f, 0.6f}, SlopeCase{30.0f, 0.8f},
                                           SlopeCase{40.0f, 1.0f}),
                         slopeName);

// Below mu = tan θ the box slides at g (sin θ - mu cos θ) to within 5 %,
// measured from its gain in speed over one second, flat on the slope.
TEST_P(SlopeSlides, BoxAcceleratesAsCoulombFrictionAllows) {
    float theta = -angle;
    ASSERT_LT(GetParam().friction, std::tan(theta));
    float expected = kGravity * (std::sin(theta) - GetParam().friction * std::cos(theta));
    w.step(30);
    float v0 = speed();
    w.step(60);
    float acceleration = (speed() - v0) / (60.0f * kDt);
    EXPECT_NEAR(acceleration, expected, 0.05f * expected);
    EXPECT_NEAR(box->angle, angle, 0.02f);
    EXPECT_NEAR(vecDot(box->position, normal), 15.0f, 0.5f);
}

INSTANTIATE_TEST_SUITE_P(SoftStep, SlopeSlides,
                         ::testing::Values(SlopeCase{20.0f, 0.0f}, SlopeCase{20.0f, 0.1f}, SlopeCase{30.0f, 0.3f},
                                           SlopeCase{40.0f, 0.5f}),
                         slopeName);

// ---- Pendulum --------------------------------------------------------------------

struct PendulumCase {
    float length;
    float amplitudeDegrees;
};

void PrintTo(const PendulumCase& c, std::ostream* os) {
    *os << "length " << c.length << ", " << c.amplitudeDegrees << " degrees";
}

struct Pendulum : ::testing::TestWithParam<PendulumCase> {};

// A ball of radius 2 hinged to the ground at the origin, let go from rest.
// The period of a physical pendulum, T = 2π sqrt(I / (m g L)) with I the
// moment about the pivot, lengthened by θ0² / 16 for the amplitude θ0, is
// measured between the first and the last of the bob's crossings of the
// vertical over four periods, and must match to within 2 %.
TEST_P(Pendulum, SwingsWithThePeriodOfAPhysicalPendulum) {
    const PendulumCase& c = GetParam();
    SoftWorld w;
    float theta0 = radians(c.amplitudeDegrees);
    Body* bob = w.addBall(vecScale({std::sin(theta0), -std::cos(theta0)}, c.length), 2.0f, 0.0f, 0.0f);
    worldAddJoint(w.world, hingeJointCreate(w.ground, bob, {0.0f, 0.0f}));
    double pivotMoment = double(bob->moment) + double(bob->mass) * double(c.length) * double(c.length);
    double expected = 2.0 * kPi * std::sqrt(pivotMoment / (double(bob->mass) * kGravity * double(c.length))) *
                      (1.0 + double(theta0) * double(theta0) / 16.0);

    std::vector<double> crossings;
    float previousX = bob->position.x;
    float lastSwing = 0.0f;  // largest |x| over the last period
    int steps = int(4.0 * expected / double(kDt)) + 10;
    for (int i = 1; i <= steps; i++) {
        w.step(1);
        float x = bob->position.x;
        if ((previousX > 0.0f) != (x > 0.0f)) {
            crossings.push_back((double(i) - double(x) / double(x - previousX)) * double(kDt));
        }
        if (double(i) * double(kDt) > 3.0 * expected) lastSwing = std::fmax(lastSwing, std::fabs(x));
        previousX = x;
    }
    ASSERT_GE(crossings.size(), 7u);
    double period = 2.0 * (crossings.back() - crossings.front()) / double(crossings.size() - 1);
    EXPECT_NEAR(period, expected, 0.02 * expected);
    // It keeps swinging: the joint takes no more than 3 % off the amplitude.
    EXPECT_GT(lastSwing, 0.97f * c.length * std::sin(theta0));
    EXPECT_NEAR(vecLength(bob->position), c.length, 0.01f * c.length);
}

INSTANTIATE_TEST_SUITE_P(SoftStep, Pendulum,
                         ::testing::Values(PendulumCase{25.0f, 5.0f}, PendulumCase{100.0f, 5.0f},
                                           PendulumCase{200.0f, 10.0f}),
                         [](const ::testing::TestParamInfo<PendulumCase>& info) {
                             return figuresName("Length", info.param.length, "Degrees", info.param.amplitudeDegrees);
                         });

// ---- Energy in a closed box -----------------------------------------------------

struct EnergyCase {
    const char* name;
    float gravity;
};

void PrintTo(const EnergyCase& c, std::ostream* os) { *os << c.name; }

struct Energy : ::testing::TestWithParam<EnergyCase> {};

constexpr float kHalfBox = 150.0f;

// Kinetic energy plus potential energy above the floor of the box.
double totalEnergy(const SoftWorld& w, float gravity) {
    double sum = 0.0;
    for (int i = 0; i < w.world->bodies->count; i++) {
        const Body* b = w.body(i);
        sum += 0.5 * double(b->mass) * double(vecLengthSq(b->velocity));
        sum += 0.5 * double(b->moment) * double(b->angularVelocity) * double(b->angularVelocity);
        sum += double(b->mass) * double(gravity) * double(b->position.y + kHalfBox);
    }
    return sum;
}

// Boxes and balls thrown about in a closed 300 x 300 box, every contact
// below full restitution: over 10 s the energy never climbs more than 1 %
// above its start (the soft contacts' push out of an overlap may lift a
// resting body by a fraction of a unit), it is lost to the collisions, and
// nothing leaves the box.
TEST_P(Energy, NeverGrowsInAClosedBox) {
    const float g = GetParam().gravity;
    SoftWorld w({0.0f, -g});
    w.addWall({-kHalfBox, -kHalfBox}, {kHalfBox, -kHalfBox}, 1.0f, 1.0f);
    w.addWall({kHalfBox, -kHalfBox}, {kHalfBox, kHalfBox}, 1.0f, 1.0f);
    w.addWall({kHalfBox, kHalfBox}, {-kHalfBox, kHalfBox}, 1.0f, 1.0f);
    w.addWall({-kHalfBox, kHalfBox}, {-kHalfBox, -kHalfBox}, 1.0f, 1.0f);
    for (int k = 0; k < 12; k++) {
        Vec2 at = {-100.0f + 40.0f * float(k % 6), k < 6 ? -60.0f : 60.0f};
        Body* b = k % 2 == 0 ? w.addBox(at, 20, 20, 0.4f, 0.9f) : w.addBall(at, 10, 0.4f, 0.9f);
        b->velocity = vecScale(vecFromAngle(1.3f * float(k)), 120.0f);
        b->angularVelocity = float(k % 3 - 1) * 2.0f;
    }
    double start = totalEnergy(w, g);
    double highest = start;
    bool inside = true;
    for (int i = 0; i < 600; i++) {
        w.step(1);
        highest = std::fmax(highest, totalEnergy(w, g));
        for (int k = 0; k < w.world->bodies->count; k++) {
            Vec2 p = w.body(k)->position;
            inside = inside && std::fabs(p.x) < kHalfBox && std::fabs(p.y) < kHalfBox;
        }
    }
    double end = totalEnergy(w, g);
    EXPECT_LE(highest, 1.01 * start);
    EXPECT_LT(end, 0.9 * start);
    EXPECT_TRUE(inside);
}

INSTANTIATE_TEST_SUITE_P(SoftStep, Energy,
                         ::testing::Values(EnergyCase{"ZeroGravity", 0.0f}, EnergyCase{"WithGravity", kGravity}),
                         [](const ::testing::TestParamInfo<EnergyCase>& info) { return std::string(info.param.name); });

// ---- Conveyor belt ---------------------------------------------------------------

// A box at rest on a static floor whose surface moves: friction drags it up
// to the belt's speed (within 1 %), its acceleration of at most mu g = 80
// units/s² getting it there in well under the second allowed.
TEST(SoftStepConveyor, CarriesABoxAtTheBeltSpeed) {
    for (float belt : {40.0f, -25.0f}) {
        SCOPED_TRACE(belt);
        SoftWorld w;
        w.addWall({-600, 0}, {600, 0}, 1.0f, 0.0f)->surfaceVelocity = {belt, 0.0f};
        Body* box = w.addBox({0, 15}, 30, 30, 0.8f, 0.0f);
        w.step(60);
        EXPECT_NEAR(box->velocity.x, belt, 0.01f * std::fabs(belt));
        EXPECT_NEAR(box->position.y, 15.0f, 0.1f);
        EXPECT_NEAR(box->angle, 0.0f, 0.01f);
    }
}

// ---- Every feature at once -------------------------------------------------------

constexpr float kFrameHalf = 200.0f;
constexpr float kFrameSpin = 0.4f;  // rad/s, counter-clockwise
constexpr uint32_t kBallType = 1;
constexpr uint32_t kFrameType = 2;

struct HandlerLog {
    int calls = 0;
    int misordered = 0;  // calls whose shapes were not in the handler's type order
};

int logContacts(Shape* first, Shape* second, Contact*, int, float, void* data) {
    auto* log = static_cast<HandlerLog*>(data);
    log->calls += 1;
    if (first->collisionType != kBallType || second->collisionType != kFrameType) log->misordered += 1;
    return 1;
}

// Balls, boxes and bodies carrying segments inside a closed square frame on
// the ground body, which turns; the frame's floor is also a belt. The four
// joint kinds, a damped spring and a handler between balls and frame.
struct FeatureScene {
    SoftWorld w;
    HandlerLog log;
    HingeJoint* hinge;
    SlotJoint* slot;
    DistanceJoint* distance;
    DistanceLimitJoint* limit;
    Body* springA;
    Body* springB;

    FeatureScene() {
        const Vec2 corners[] = {{-kFrameHalf, -kFrameHalf}, {-kFrameHalf, kFrameHalf}, {kFrameHalf, kFrameHalf},
                                {kFrameHalf, -kFrameHalf}};
        SegmentShape* walls[4];
        for (int i = 0; i < 4; i++) {
            walls[i] = w.addWall(corners[i], corners[(i + 1) % 4], 1.0f, 0.5f);
            walls[i]->collisionType = kFrameType;
        }
        walls[3]->surfaceVelocity = {30, 0};  // the floor
        w.ground->angularVelocity = kFrameSpin;
        worldAddCollisionHandler(w.world, kBallType, kFrameType, logContacts, &log);

        for (int i = 0; i < 8; i++) {
            Vec2 at = {-140.0f + 40.0f * float(i), -150.0f};
            if (i % 2 == 0) {
                w.addBox(at, 20, 20, 0.7f, 0.3f);
            } else {
                ball(at, 8);
            }
        }
        // A stick: one segment of radius 3 on a moving body.
        Body* stick = w.addBody({0, 100}, 1.0f, 40.0f * 40.0f / 12.0f);
        w.addShape(segmentShapeCreate(stick, {-20, 0}, {20, 0}, 3.0f), 0.6f, 0.2f);
        // A hammer: a box head and a segment handle on one body.
        const Vec2 head[] = {{-8, -8}, {-8, 8}, {8, 8}, {8, -8}};
        Body* hammer = w.addBody({-120, 120}, 2.0f, polygonMoment(1.0f, 4, head, {0, 0}) + 30.0f * 30.0f / 3.0f);
        w.addShape(polyShapeCreate(hammer, 4, head, {0, 0}), 0.6f, 0.2f);
        w.addShape(segmentShapeCreate(hammer, {0, -8}, {0, -38}, 2.0f), 0.6f, 0.2f);

        hinge = hingeJointCreate(w.addBox({-100, 50}, 40, 10, 0.6f, 0.0f), w.addBox({-60, 50}, 40, 10, 0.6f, 0.0f),
                                 {-80, 50});
        slot = slotJointCreate(w.addBox({80, 50}, 80, 10, 0.6f, 0.0f), ball({80, 50}, 6), {-35, 0}, {35, 0}, {0, 0});
        distance = distanceJointCreate(ball({-50, -50}, 8), w.addBox({-20, -50}, 16, 16, 0.6f, 0.3f), {0, 0}, {0, 0});
        limit = distanceLimitJointCreate(ball({40, -50}, 8), ball({70, -50}, 8), {0, 0}, {0, 0}, 10.0f, 50.0f);
        worldAddJoint(w.world, hinge);
        worldAddJoint(w.world, slot);
        worldAddJoint(w.world, distance);
        worldAddJoint(w.world, limit);
        springA = w.addBox({100, 120}, 20, 20, 0.6f, 0.0f);
        springB = w.addBox({150, 120}, 20, 20, 0.6f, 0.0f);
    }

    Body* ball(Vec2 at, float radius) {
        Body* body = w.addBody(at, 1.0f, circleMoment(1.0f, 0.0f, radius, {0, 0}));
        w.addShape(circleShapeCreate(body, radius, {0, 0}), 0.7f, 0.3f)->collisionType = kBallType;
        return body;
    }

    void step() {
        // The spring is a force, gathered afresh before every step.
        bodyResetForces(springA);
        bodyResetForces(springB);
        applyDampedSpring(springA, springB, {0, 0}, {0, 0}, 40.0f, 20.0f, 1.0f, kDt);
        worldStep(w.world, kDt);
        // The ground is not in the world: turn it here, and refresh and rebin
        // its shapes so that the next step meets the walls where they now are.
        bodyUpdatePosition(w.ground, kDt);
        worldRehashStatic(w.world);
    }

    // A body's position in the frame's coordinates.
    Vec2 inFrame(const Body* body) const {
        return vecUnrotate(vecSub(body->position, w.ground->position), w.ground->rotation);
    }

    // The distance between a body-local anchor on each of a joint's bodies.
    float anchorDistance(const Joint* j, Vec2 anchorA, Vec2 anchorB) const {
        return vecLength(vecSub(bodyLocalToWorld(j->bodyB, anchorB), bodyLocalToWorld(j->bodyA, anchorA)));
    }
    // How far each joint is from holding, in units.
    float hingeGap() const { return anchorDistance(hinge, hinge->anchorA, hinge->anchorB); }
    float distanceError() const {
        return std::fabs(anchorDistance(distance, distance->anchorA, distance->anchorB) - distance->restDistance);
    }
    float limitError() const {
        float d = anchorDistance(limit, limit->anchorA, limit->anchorB);
        return std::fmax(0.0f, std::fmax(limit->min - d, d - limit->max));
    }
    // The slider's distance from the groove, a segment in the rail's frame.
    float slotError() const {
        Vec2 anchor = bodyLocalToWorld(slot->bodyB, slot->anchorB);
        Vec2 p = vecUnrotate(vecSub(anchor, slot->bodyA->position), slot->bodyA->rotation);
        Vec2 along = vecSub(slot->grooveB, slot->grooveA);
        float t = std::fmin(1.0f, std::fmax(0.0f, vecDot(vecSub(p, slot->grooveA), along) / vecLengthSq(along)));
        return vecLength(vecSub(p, vecAdd(slot->grooveA, vecScale(along, t))));
    }
};

bool isFinite(const Body* b) {
    return std::isfinite(b->position.x) && std::isfinite(b->position.y) && std::isfinite(b->velocity.x) &&
           std::isfinite(b->velocity.y) && std::isfinite(b->angle) && std::isfinite(b->angularVelocity);
}

// Five seconds of the scene: every body stays finite and inside the turning
// frame, the joints hold to within a unit and the handler sees the balls
// touch the frame, their shapes in the handler's order.
TEST(SoftStepFeatures, EveryFeatureTogetherStaysSane) {
    FeatureScene scene;
    float worstJoint[4] = {0, 0, 0, 0};
    bool finite = true;
    bool inside = true;
    for (int i = 0; i < 300; i++) {
        scene.step();
        float errors[4] = {scene.hingeGap(), scene.slotError(), scene.distanceError(), scene.limitError()};
        for (int k = 0; k < 4; k++) worstJoint[k] = std::fmax(worstJoint[k], errors[k]);
        for (int k = 0; k < scene.w.world->bodies->count; k++) {
            const Body* b = scene.w.body(k);
            finite = finite && isFinite(b);
            Vec2 p = scene.inFrame(b);
            inside = inside && std::fabs(p.x) < kFrameHalf && std::fabs(p.y) < kFrameHalf;
        }
    }
    EXPECT_TRUE(finite);
    EXPECT_TRUE(inside);
    for (int k = 0; k < 4; k++) EXPECT_LT(worstJoint[k], 1.0f) << "joint " << k;
    EXPECT_GT(scene.log.calls, 0);
    EXPECT_EQ(scene.log.misordered, 0);
}

TEST(SoftStepFeatures, RepeatsBitForBit) {
    std::vector<Body> states[2];
    for (std::vector<Body>& state : states) {
        FeatureScene scene;
        for (int i = 0; i < 300; i++) scene.step();
        for (int k = 0; k < scene.w.world->bodies->count; k++) state.push_back(*scene.w.body(k));
        state.push_back(*scene.w.ground);
        for (Body& body : state) {
            body.world = nullptr;  // the world's bookkeeping, not the body's state
            body.links = nullptr;
        }
    }
    ASSERT_EQ(states[0].size(), states[1].size());
    for (size_t k = 0; k < states[0].size(); k++) {
        SCOPED_TRACE(k);
        EXPECT_EQ(std::memcmp(&states[0][k], &states[1][k], sizeof(Body)), 0);
    }
}

}  // namespace
