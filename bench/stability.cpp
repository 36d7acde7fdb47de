// Stability benchmark: how tall a stack stands, how heavy a load a light box
// holds up, how far hinge chains stretch, how fast overlapping boxes fly
// apart, how far a pyramid's apex moves and how much a resting stack jitters,
// for this engine at several iteration counts and for Box2D 2.4 beside it.
//
// Every test builds its worlds through one small interface (SimWorld) that
// makes the same bodies, shapes and hinges in whichever engine the column's
// EngineConfig names, from the same numbers. A new solver of this engine is a
// new EngineConfig field read by ourWorldCreate, and new columns.
//
// Units: this engine works in its own units; Box2D in metres, at 0.1 m per
// unit, so gravity -100 units/s² becomes -10 m/s², a 30-unit box is 3 m, and
// Box2D's tolerances (linear slop 0.005 m) see the same world. Masses and
// moments are set explicitly in both (Box2D's moment in kg m², so scaled by
// 0.01), so every body has the same mass and moment in both engines.
//
// Friction: every shape has 0.8. This engine combines two shapes'
// coefficients by their product (0.64), Box2D by the square root of their
// product; Box2D fixtures get the square of 0.8, so every pair has 0.64 in
// both.
#ifdef RIGID2D_STABILITY_BOX2D
#include <box2d/box2d.h>
#endif

#include <CLI/CLI.hpp>
#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "rigid2d/engine.h"

using namespace rigid2d;

namespace {

// ---- Settings shared by every test (units, seconds) --------------------------

constexpr float kDt = 1.0f / 60.0f;
constexpr int kStepsPerSecond = 60;
constexpr float kGravity = -100.0f;  // units/s²
constexpr float kHalfBox = 15.0f;    // boxes are 30 x 30
constexpr float kBox = 2.0f * kHalfBox;
constexpr float kFriction = 0.8f;  // every shape; every pair 0.64
constexpr float kFloorHalfLength = 2000.0f;
constexpr float kMetresPerUnit = 0.1f;

// This engine's broad phase: cells a little larger than a box in both hashes;
// the moving shapes get four buckets each (at least a new world's thousand),
// the static floor's 100 cells a thousand.
constexpr float kActiveCell = 40.0f;
constexpr float kStaticCell = 40.0f;
constexpr int kStaticBuckets = 999;

// ---- Engine configurations: one column each ----------------------------------

enum class EngineKind { Rigid2d, Box2d };

struct EngineConfig {
    const char* name;  // column heading
    EngineKind kind;
    int iterations;          // rigid2d: world->iterations; Box2D: velocity iterations
    int positionIterations;  // Box2D only
    int solver = 0;          // rigid2d: world->solver
    int substeps = 4;        // rigid2d: world->substeps (solver 1)
};

std::vector<EngineConfig> engineConfigs() {
    std::vector<EngineConfig> configs = {
        {"rigid2d 10", EngineKind::Rigid2d, 10, 0},
        {"rigid2d 20", EngineKind::Rigid2d, 20, 0},
        {"rigid2d 40", EngineKind::Rigid2d, 40, 0},
        {"soft 4x1", EngineKind::Rigid2d, 1, 0, 1, 4},
        {"soft 8x1", EngineKind::Rigid2d, 1, 0, 1, 8},
    };
#ifdef RIGID2D_STABILITY_BOX2D
    configs.push_back({"Box2D 8/3", EngineKind::Box2d, 8, 3});
#endif
    return configs;
}

// ---- One test world in either engine ------------------------------------------

struct Pose {
    Vec2 position;  // units
    float angle;    // radians
};

struct Motion {
    Vec2 velocity;  // units/s
    float angularVelocity;
};

struct SimWorld {
    EngineConfig config;
    std::vector<float> masses;        // per body, as given
    std::vector<float> moments;       // per body, units² times mass
    std::vector<double> stepSeconds;  // wall time of every step so far
    // This engine.
    World* world = nullptr;
    Body* ground = nullptr;  // the static body, never added to the world
    std::vector<Body*> bodies;
    std::vector<HingeJoint*> hinges;
#ifdef RIGID2D_STABILITY_BOX2D
    // Box2D.
    b2World* peer = nullptr;
    b2Body* peerGround = nullptr;
    std::vector<b2Body*> peerBodies;
    std::vector<b2Joint*> peerHinges;
#endif
};

// Builds an empty world of this engine for the configuration; the place where
// a solver choice will be set too.
World* ourWorldCreate(const EngineConfig& config, Vec2 gravity) {
    resetShapeIdCounter();  // the same shape ids, so the same results, every run
    World* world = worldCreate();
    world->iterations = config.iterations;
    world->solver = config.solver;
    world->substeps = config.substeps;
    world->gravity = gravity;
    worldResizeStaticHash(world, kStaticCell, kStaticBuckets);
    return world;
}

#ifdef RIGID2D_STABILITY_BOX2D
b2Vec2 toMetres(Vec2 v) { return b2Vec2(v.x * kMetresPerUnit, v.y * kMetresPerUnit); }
Vec2 toUnits(b2Vec2 v) { return {v.x / kMetresPerUnit, v.y / kMetresPerUnit}; }
#endif

SimWorld simCreate(const EngineConfig& config, Vec2 gravity) {
    SimWorld w;
    w.config = config;
    if (config.kind == EngineKind::Rigid2d) {
        w.ground = bodyCreate(INFINITY, INFINITY);
        w.world = ourWorldCreate(config, gravity);
    }
#ifdef RIGID2D_STABILITY_BOX2D
    if (config.kind == EngineKind::Box2d) {
        w.peer = new b2World(toMetres(gravity));
        w.peer->SetAllowSleeping(false);
        b2BodyDef groundDef;
        w.peerGround = w.peer->CreateBody(&groundDef);
    }
#endif
    return w;
}

// A static floor along y = 0 from x = -2000 to 2000.
void simAddFloor(SimWorld& w) {
    Vec2 a = {-kFloorHalfLength, 0.0f};
    Vec2 b = {kFloorHalfLength, 0.0f};
    if (w.world != nullptr) {
        SegmentShape* floor = segmentShapeCreate(w.ground, a, b, 0.0f);
        floor->friction = kFriction;
        floor->elasticity = 0.0f;
        worldAddStaticShape(w.world, floor);
    }
#ifdef RIGID2D_STABILITY_BOX2D
    if (w.peer != nullptr) {
        b2EdgeShape edge;
        edge.SetTwoSided(toMetres(a), toMetres(b));
        b2FixtureDef fixture;
        fixture.shape = &edge;
        fixture.friction = kFriction * kFriction;
        fixture.restitution = 0.0f;
        w.peerGround->CreateFixture(&fixture);
    }
#endif
}

// Adds an upright box body of the given half extents and mass, centred at
// centre, and returns its index. Shapes of the same non-zero group never
// collide with one another.
int simAddBox(SimWorld& w, Vec2 centre, Vec2 half, float mass, uint32_t group) {
    const Vec2 corners[4] = {
        {-half.x, -half.y}, {-half.x, half.y}, {half.x, half.y}, {half.x, -half.y}};
    float moment = polygonMoment(mass, 4, corners, {0.0f, 0.0f});
    w.masses.push_back(mass);
    w.moments.push_back(moment);
    if (w.world != nullptr) {
        Body* body = bodyCreate(mass, moment);
        body->position = centre;
        worldAddBody(w.world, body);
        PolyShape* shape = polyShapeCreate(body, 4, corners, {0.0f, 0.0f});
        shape->friction = kFriction;
        shape->elasticity = 0.0f;
        shape->group = group;
        worldAddShape(w.world, shape);
        w.bodies.push_back(body);
    }
#ifdef RIGID2D_STABILITY_BOX2D
    if (w.peer != nullptr) {
        b2BodyDef def;
        def.type = b2_dynamicBody;
        def.position = toMetres(centre);
        b2Body* body = w.peer->CreateBody(&def);
        b2PolygonShape box;
        box.SetAsBox(half.x * kMetresPerUnit, half.y * kMetresPerUnit);
        b2FixtureDef fixture;
        fixture.shape = &box;
        fixture.density = 1.0f;  // replaced by the mass data below
        fixture.friction = kFriction * kFriction;
        fixture.restitution = 0.0f;
        fixture.filter.groupIndex = int16(-int(group));  // negative: never collide
        body->CreateFixture(&fixture);
        b2MassData massData;
        massData.mass = mass;
        massData.center = b2Vec2(0.0f, 0.0f);
        massData.I = moment * kMetresPerUnit * kMetresPerUnit;
        body->SetMassData(&massData);
        w.peerBodies.push_back(body);
    }
#endif
    return int(w.masses.size()) - 1;
}

// Joins body a (or the static ground when a is -1) and body b by a hinge at
// the world point pivot.
void simAddHinge(SimWorld& w, int a, int b, Vec2 pivot) {
    if (w.world != nullptr) {
        Body* bodyA = a < 0 ? w.ground : w.bodies[size_t(a)];
        HingeJoint* hinge = hingeJointCreate(bodyA, w.bodies[size_t(b)], pivot);
        worldAddJoint(w.world, hinge);
        w.hinges.push_back(hinge);
    }
#ifdef RIGID2D_STABILITY_BOX2D
    if (w.peer != nullptr) {
        b2RevoluteJointDef def;
        b2Body* bodyA = a < 0 ? w.peerGround : w.peerBodies[size_t(a)];
        def.Initialize(bodyA, w.peerBodies[size_t(b)], toMetres(pivot));
        w.peerHinges.push_back(w.peer->CreateJoint(&def));
    }
#endif
}

// Advances the world by one step of kDt and records the step's wall time.
void simStep(SimWorld& w) {
    if (w.world != nullptr && w.world->stepCount == 0) {
        // Sized once every body is in: four buckets per shape.
        worldResizeActiveHash(w.world, kActiveCell, std::max(1000, 4 * int(w.masses.size())));
    }
    auto start = std::chrono::steady_clock::now();
    if (w.world != nullptr) worldStep(w.world, kDt);
#ifdef RIGID2D_STABILITY_BOX2D
    if (w.peer != nullptr) w.peer->Step(kDt, w.config.iterations, w.config.positionIterations);
#endif
    std::chrono::duration<double> elapsed = std::chrono::steady_clock::now() - start;
    w.stepSeconds.push_back(elapsed.count());
}

Pose simPose(const SimWorld& w, int i) {
    if (w.world != nullptr) {
        const Body* body = w.bodies[size_t(i)];
        return {body->position, body->angle};
    }
#ifdef RIGID2D_STABILITY_BOX2D
    const b2Body* body = w.peerBodies[size_t(i)];
    return {toUnits(body->GetPosition()), body->GetAngle()};
#else
    return {};
#endif
}

Motion simMotion(const SimWorld& w, int i) {
    if (w.world != nullptr) {
        const Body* body = w.bodies[size_t(i)];
        return {body->velocity, body->angularVelocity};
    }
#ifdef RIGID2D_STABILITY_BOX2D
    const b2Body* body = w.peerBodies[size_t(i)];
    return {toUnits(body->GetLinearVelocity()), body->GetAngularVelocity()};
#else
    return {};
#endif
}

// World distance between the two anchor points of hinge h, as each engine
// places them (units).
float simHingeGap(const SimWorld& w, int h) {
    if (w.world != nullptr) {
        const HingeJoint* hinge = w.hinges[size_t(h)];
        Vec2 a = bodyLocalToWorld(hinge->bodyA, hinge->anchorA);
        Vec2 b = bodyLocalToWorld(hinge->bodyB, hinge->anchorB);
        return vecLength(vecSub(b, a));
    }
#ifdef RIGID2D_STABILITY_BOX2D
    const b2Joint* hinge = w.peerHinges[size_t(h)];
    return vecLength(vecSub(toUnits(hinge->GetAnchorB()), toUnits(hinge->GetAnchorA())));
#else
    return 0.0f;
#endif
}

int simBodyCount(const SimWorld& w) { return int(w.masses.size()); }

int simHingeCount(const SimWorld& w) {
#ifdef RIGID2D_STABILITY_BOX2D
    if (w.peer != nullptr) return int(w.peerHinges.size());
#endif
    return int(w.hinges.size());
}

// Total kinetic energy, translational and rotational (mass · units²/s²).
float simKineticEnergy(const SimWorld& w) {
    float energy = 0.0f;
    for (int i = 0; i < simBodyCount(w); i++) {
        Motion m = simMotion(w, i);
        energy += 0.5f * w.masses[size_t(i)] * vecLengthSq(m.velocity) +
                  0.5f * w.moments[size_t(i)] * m.angularVelocity * m.angularVelocity;
    }
    return energy;
}

double median(std::vector<double> values) {
    if (values.empty()) return 0.0;
    std::sort(values.begin(), values.end());
    size_t n = values.size();
    return n % 2 == 1 ? values[n / 2] : 0.5 * (values[n / 2 - 1] + values[n / 2]);
}

// Median step time in microseconds; then releases everything.
double simFree(SimWorld& w) {
    double micros = median(w.stepSeconds) * 1e6;
    if (w.world != nullptr) {
        worldFreeChildren(w.world);
        worldFree(w.world);
        bodyFree(w.ground);
    }
#ifdef RIGID2D_STABILITY_BOX2D
    delete w.peer;
#endif
    return micros;
}

// ---- The tests ------------------------------------------------------------------

struct Options {
    bool quick = false;  // stack height by bisection; pyramid over 10 s
};

// What one test gives for one configuration: a cell per row of the test, and
// the median time per step of the world the cells describe.
struct TestOutcome {
    std::vector<std::string> cells;
    double microsPerStep;
};

std::string formatFloat(const char* format, double value) {
    char text[64];
    std::snprintf(text, sizeof text, format, value);
    return text;
}

// 1. A stack of n boxes, just touching one another and the floor, for 10 s.
// It stands if its top box's centre ended within half a box of where it
// started and no box's centre is more than half a box sideways of the axis.
struct StackRun {
    bool standing;
    double micros;
};

// Box i of a stack stands offset sideways by offset · sin(i), so that with
// an offset the stack is not exactly symmetric about its axis.
void addStack(SimWorld& w, int n, float offset) {
    for (int i = 0; i < n; i++) {
        float x = offset * float(std::sin(double(i)));
        simAddBox(w, {x, kHalfBox + kBox * float(i)}, {kHalfBox, kHalfBox}, 1.0f, 0);
    }
}

// Whether the stack of n boxes stands: its top box within half a box of
// topStart and no box more than half a box sideways of the axis.
bool stackStanding(const SimWorld& w, int n, Vec2 topStart) {
    bool standing = vecLength(vecSub(simPose(w, n - 1).position, topStart)) <= kHalfBox;
    for (int i = 0; i < n; i++) standing = standing && std::fabs(simPose(w, i).position.x) <= kHalfBox;
    return standing;
}

StackRun runStack(const EngineConfig& config, int n, float offset) {
    SimWorld w = simCreate(config, {0.0f, kGravity});
    simAddFloor(w);
    addStack(w, n, offset);
    Vec2 topStart = simPose(w, n - 1).position;
    for (int step = 0; step < 10 * kStepsPerSecond; step++) simStep(w);
    bool standing = stackStanding(w, n, topStart);
    return {standing, simFree(w)};
}

constexpr int kMaxStack = 200;

// Stacks of 2, 3, 4, ... boxes until one falls (at most 200): the result is
// the largest n for which every stack up to n stood. With --quick, n doubles
// from 2 until a stack falls and is then bisected between the last that stood
// and the first that fell, which is faster but may land on a taller stack
// that stands above a shorter one that fell. A single box is taken to stand.
// The time is that of the tallest stack found standing.
TestOutcome tallestStack(const EngineConfig& config, const Options& options, float offset) {
    int stood = 1;
    int fell = 0;          // 0: none fell
    double micros = -1.0;  // below 0: no stack timed yet
    auto tryStack = [&](int n) {
        StackRun run = runStack(config, n, offset);
        if (run.standing) {
            stood = n;
            micros = run.micros;
        } else {
            fell = n;
            if (micros < 0.0) micros = run.micros;  // nothing stood: time the first that fell
        }
    };
    if (!options.quick) {
        for (int n = 2; fell == 0 && n <= kMaxStack; n++) tryStack(n);
    } else {
        for (int n = 2; fell == 0 && stood < kMaxStack; n = std::min(2 * n, kMaxStack)) tryStack(n);
        while (fell != 0 && fell - stood > 1) tryStack((stood + fell) / 2);
    }
    std::string cell = std::to_string(stood);
    if (fell == 0) cell = ">= " + cell;  // the tallest stack tried stood
    return {{cell}, micros};
}

TestOutcome testStack(const EngineConfig& config, const Options& options) {
    return tallestStack(config, options, 0.0f);
}

// 1b. As 1, but box i starts 0.1 · sin(i) units sideways of the axis.
TestOutcome testStackOffset(const EngineConfig& config, const Options& options) {
    return tallestStack(config, options, 0.1f);
}

// 1c. A stack of 100 boxes for 60 s (10 s with --quick): whether it stands
// at the end by test 1's rule, and how far its top box ended below where it
// started.
TestOutcome testStack100(const EngineConfig& config, const Options& options) {
    constexpr int kBoxes = 100;
    SimWorld w = simCreate(config, {0.0f, kGravity});
    simAddFloor(w);
    addStack(w, kBoxes, 0.0f);
    Vec2 topStart = simPose(w, kBoxes - 1).position;
    int steps = (options.quick ? 10 : 60) * kStepsPerSecond;
    for (int step = 0; step < steps; step++) simStep(w);
    bool standing = stackStanding(w, kBoxes, topStart);
    float sunk = topStart.y - simPose(w, kBoxes - 1).position.y;
    double micros = simFree(w);
    return {{standing ? "yes" : "no", formatFloat("%.3g", double(sunk))}, micros};
}

// 2. A light box (mass 1) on the floor under a box of mass ratio times more,
// both just touching, for 10 s. It holds if the heavy box's lowest corner is
// still more than half a box above the floor: the light box is still under
// it, not pushed out sideways nor through the floor, and the heavy box has
// not sunk into it by half its height.
struct LoadRun {
    bool held;
    double micros;
};

LoadRun runLoad(const EngineConfig& config, float ratio) {
    SimWorld w = simCreate(config, {0.0f, kGravity});
    simAddFloor(w);
    simAddBox(w, {0.0f, kHalfBox}, {kHalfBox, kHalfBox}, 1.0f, 0);
    int heavy = simAddBox(w, {0.0f, kHalfBox + kBox}, {kHalfBox, kHalfBox}, ratio, 0);
    for (int step = 0; step < 10 * kStepsPerSecond; step++) simStep(w);
    Pose top = simPose(w, heavy);
    float c = float(std::fabs(std::cos(double(top.angle))));
    float s = float(std::fabs(std::sin(double(top.angle))));
    float lowest = top.position.y - kHalfBox * (c + s);
    return {lowest > kHalfBox, simFree(w)};
}

constexpr float kLoadRatios[] = {1, 2, 5, 10, 20, 50, 100, 200, 500, 1000, 2000, 5000, 10000};

// The largest ratio of the list up to which every ratio held; the sweep stops
// at the first that fails. The time is that of the last ratio held.
TestOutcome testLoad(const EngineConfig& config, const Options&) {
    float held = 0.0f;
    double micros = -1.0;  // below 0: no ratio timed yet
    for (float ratio : kLoadRatios) {
        LoadRun run = runLoad(config, ratio);
        if (micros < 0.0 || run.held) micros = run.micros;
        if (!run.held) break;
        held = ratio;
    }
    return {{held == 0.0f ? std::string("< 1") : formatFloat("%.0f", double(held))}, micros};
}

// 3 and 4. A chain of 40 links of 30 x 6 (mass 1, the last endFactor times
// heavier) along +x from a hinge to the ground at the origin, each joined to
// the next by a hinge at their shared end, released horizontally. Links never
// collide with one another (one group), and there is nothing else. Gives the
// largest anchor gap of any hinge over every step of 10 s, and at 10 s.
constexpr int kChainLinks = 40;
constexpr Vec2 kLinkHalf = {15.0f, 3.0f};

TestOutcome testChain(const EngineConfig& config, float endFactor) {
    SimWorld w = simCreate(config, {0.0f, kGravity});
    for (int k = 0; k < kChainLinks; k++) {
        float mass = k == kChainLinks - 1 ? endFactor : 1.0f;
        simAddBox(w, {kLinkHalf.x * float(2 * k + 1), 0.0f}, kLinkHalf, mass, 1);
        simAddHinge(w, k - 1, k, {2.0f * kLinkHalf.x * float(k), 0.0f});
    }
    float worstEver = 0.0f;
    float worstNow = 0.0f;
    for (int step = 0; step < 10 * kStepsPerSecond; step++) {
        simStep(w);
        worstNow = 0.0f;
        for (int h = 0; h < simHingeCount(w); h++) worstNow = std::max(worstNow, simHingeGap(w, h));
        worstEver = std::max(worstEver, worstNow);
    }
    double micros = simFree(w);
    return {{formatFloat("%.3g", double(worstEver)), formatFloat("%.3g", double(worstNow))},
            micros};
}

TestOutcome testChainHeavy(const EngineConfig& config, const Options&) {
    return testChain(config, 100.0f);
}

TestOutcome testChainLight(const EngineConfig& config, const Options&) {
    return testChain(config, 10.0f);
}

// 5. Sixteen boxes (mass 1) in a 4 x 4 grid with centres 15 apart, so each
// overlaps its neighbours by half, in zero gravity with no floor, so that any
// speed comes from pushing them apart. Gives the fastest centre speed of any
// box after any step of 2 s.
TestOutcome overlapping(const EngineConfig& config, bool onFloor) {
    SimWorld w = simCreate(config, {0.0f, onFloor ? kGravity : 0.0f});
    if (onFloor) simAddFloor(w);
    constexpr int kSide = 4;
    constexpr float kPitch = 15.0f;
    float y0 = onFloor ? kHalfBox : -1.5f * kPitch;  // the bottom row's centres
    for (int row = 0; row < kSide; row++) {
        for (int column = 0; column < kSide; column++) {
            Vec2 centre = {kPitch * (float(column) - 1.5f), y0 + kPitch * float(row)};
            simAddBox(w, centre, {kHalfBox, kHalfBox}, 1.0f, 0);
        }
    }
    float fastest = 0.0f;
    for (int step = 0; step < 2 * kStepsPerSecond; step++) {
        simStep(w);
        for (int i = 0; i < simBodyCount(w); i++) {
            fastest = std::max(fastest, vecLength(simMotion(w, i).velocity));
        }
    }
    double micros = simFree(w);
    return {{formatFloat("%.3g", double(fastest))}, micros};
}

TestOutcome testOverlap(const EngineConfig& config, const Options&) { return overlapping(config, false); }

// 5b. The same grid under gravity, its bottom row resting on the floor, so
// that gravity presses the boxes together while they part.
TestOutcome testOverlapFloor(const EngineConfig& config, const Options&) { return overlapping(config, true); }

// 6. A pyramid with 20 boxes in its base row, 31 apart (1 unit between
// neighbours), rows 30.5 apart, the bottom row resting on the floor, as
// peer_bench builds it; the rows close their 0.5-unit gaps in the first
// second. Gives how far the apex box's centre moved from where it was after
// 2 s, the most over every later step up to 60 s (10 s with --quick) and at
// the end; and how far it ended below the height it has when every row
// stands exactly on the one below (15 + 19 · 30 = 585).
TestOutcome testPyramid(const EngineConfig& config, const Options& options) {
    constexpr int kBase = 20;
    constexpr float kPitch = 31.0f;
    constexpr float kRowPitch = 30.5f;
    constexpr int kSettleSteps = 2 * kStepsPerSecond;
    SimWorld w = simCreate(config, {0.0f, kGravity});
    simAddFloor(w);
    for (int row = 0; row < kBase; row++) {
        int count = kBase - row;
        float x0 = -0.5f * kPitch * float(count - 1);
        for (int k = 0; k < count; k++) {
            Vec2 centre = {x0 + kPitch * float(k), kHalfBox + kRowPitch * float(row)};
            simAddBox(w, centre, {kHalfBox, kHalfBox}, 1.0f, 0);
        }
    }
    int apex = simBodyCount(w) - 1;
    for (int step = 0; step < kSettleSteps; step++) simStep(w);
    Vec2 settled = simPose(w, apex).position;
    float most = 0.0f;
    float now = 0.0f;
    int steps = (options.quick ? 10 : 60) * kStepsPerSecond;
    for (int step = kSettleSteps; step < steps; step++) {
        simStep(w);
        now = vecLength(vecSub(simPose(w, apex).position, settled));
        most = std::max(most, now);
    }
    float touching = kHalfBox + kBox * float(kBase - 1);
    float sunk = touching - simPose(w, apex).position.y;
    double micros = simFree(w);
    return {{formatFloat("%.3g", double(most)), formatFloat("%.3g", double(now)),
             formatFloat("%.3g", double(sunk))},
            micros};
}

// 7. A stack of 10 boxes (mass 1), just touching, settled for 5 s; then the
// largest total kinetic energy after any step of the next 5 s, divided by one
// box's weight times its height (1 · 100 · 30).
TestOutcome testJitter(const EngineConfig& config, const Options&) {
    constexpr int kBoxes = 10;
    SimWorld w = simCreate(config, {0.0f, kGravity});
    simAddFloor(w);
    for (int i = 0; i < kBoxes; i++) {
        simAddBox(w, {0.0f, kHalfBox + kBox * float(i)}, {kHalfBox, kHalfBox}, 1.0f, 0);
    }
    for (int step = 0; step < 5 * kStepsPerSecond; step++) simStep(w);
    float most = 0.0f;
    for (int step = 0; step < 5 * kStepsPerSecond; step++) {
        simStep(w);
        most = std::max(most, simKineticEnergy(w));
    }
    double micros = simFree(w);
    float weightTimesHeight = 1.0f * -kGravity * kBox;
    return {{formatFloat("%.2e", double(most / weightTimesHeight))}, micros};
}

struct StabilityTest {
    const char* key;                // for --only, beside its number
    const char* world;              // the world whose step is timed
    std::vector<const char*> rows;  // one label per cell of its outcome
    TestOutcome (*run)(const EngineConfig& config, const Options& options);
};

const std::vector<StabilityTest>& stabilityTests() {
    static const std::vector<StabilityTest> tests = {
        {"stack",
         "1 stack, the tallest found standing",
         {"1 tallest stack standing after 10 s (boxes)"},
         testStack},
        {"offset",
         "1b stack with offsets, the tallest found standing",
         {"1b tallest stack standing after 10 s, box i 0.1 sin(i) sideways (boxes)"},
         testStackOffset},
        {"stack100",
         "1c stack of 100",
         {"1c stack of 100 for 60 s: standing", "1c stack of 100 for 60 s: top box sunk (units)"},
         testStack100},
        {"load",
         "2 light box under the heaviest load held",
         {"2 heaviest load on a light box for 10 s (mass ratio)"},
         testLoad},
        {"chain100",
         "3 chain of 40, end link x100",
         {"3 chain, end link x100: worst hinge gap, any time (units)",
          "3 chain, end link x100: worst hinge gap at 10 s (units)"},
         testChainHeavy},
        {"chain10",
         "4 chain of 40, end link x10",
         {"4 chain, end link x10: worst hinge gap, any time (units)",
          "4 chain, end link x10: worst hinge gap at 10 s (units)"},
         testChainLight},
        {"overlap",
         "5 16 overlapping boxes",
         {"5 overlap recovery: fastest box in 2 s (units/s)"},
         testOverlap},
        {"overlapfloor",
         "5b 16 overlapping boxes on the floor",
         {"5b overlap recovery on the floor under gravity: fastest box in 2 s (units/s)"},
         testOverlapFloor},
        {"pyramid",
         "6 pyramid-20",
         {"6 pyramid-20: apex moved after 2 s, most (units)",
          "6 pyramid-20: apex moved after 2 s, at the end (units)",
          "6 pyramid-20: apex below rows-touching height at the end (units)"},
         testPyramid},
        {"jitter", "7 stack of 10", {"7 resting jitter: max kinetic energy / (m g h)"}, testJitter},
    };
    return tests;
}

// ---- Output --------------------------------------------------------------------

using Table = std::vector<std::vector<std::string>>;  // the first row is the heading

// Prints a Markdown table, its columns padded to their widest cell; the first
// column is left-aligned, the others right-aligned.
void printTable(const Table& table) {
    std::vector<size_t> widths;
    for (const auto& row : table) {
        widths.resize(std::max(widths.size(), row.size()), 0);
        for (size_t c = 0; c < row.size(); c++) widths[c] = std::max(widths[c], row[c].size());
    }
    auto printRow = [&widths](const std::vector<std::string>& row) {
        for (size_t c = 0; c < row.size(); c++) {
            std::printf(c == 0 ? "| %-*s " : "| %*s ", int(widths[c]), row[c].c_str());
        }
        std::printf("|\n");
    };
    printRow(table[0]);
    for (size_t c = 0; c < widths.size(); c++) {
        std::printf("|%s%s", std::string(widths[c] + 1, '-').c_str(), c == 0 ? "-" : ":");
    }
    std::printf("|\n");
    for (size_t r = 1; r < table.size(); r++) printRow(table[r]);
}

// The command line as given, then the settings every test shares.
void printSettings(int argc, char** argv) {
    std::printf("command:");
    for (int i = 0; i < argc; i++) std::printf(" %s", argv[i]);
    std::printf("\n");
    std::printf(
        "dt 1/60 s, gravity %.0f units/s^2, boxes 30 x 30 of mass 1, friction 0.8 on every shape "
        "(0.64 a pair), restitution 0; stacked boxes start just touching\n",
        double(kGravity));
    std::printf("rigid2d: world->iterations as the column says\n");
#ifdef RIGID2D_STABILITY_BOX2D
    std::printf(
        "Box2D (b2_version %d.%d.%d): velocity/position iterations as the column says, %.1f m "
        "per unit, sleeping off, continuous collision on, fixture friction 0.64\n",
        b2_version.major, b2_version.minor, b2_version.revision, double(kMetresPerUnit));
#else
    std::printf("Box2D: not built (libbox2d-dev not found)\n");
#endif
    std::printf("\n");
}

// A test's number, as its rows and world begin: "1", "1b", ...
std::string testNumber(const StabilityTest& test) {
    std::string world = test.world;
    return world.substr(0, world.find(' '));
}

bool testWanted(const StabilityTest& test, const std::string& only) {
    return only.empty() || only == test.key || only == testNumber(test);
}

// Runs the wanted tests in every configuration and prints the results table
// and the time table.
void runTests(const std::string& only, const Options& options) {
    std::vector<EngineConfig> configs = engineConfigs();
    std::vector<std::string> heading = {"Test"};
    for (const EngineConfig& config : configs) heading.push_back(config.name);
    Table results = {heading};
    heading[0] = "Time per step (median, us)";
    Table times = {heading};

    const std::vector<StabilityTest>& tests = stabilityTests();
    for (size_t t = 0; t < tests.size(); t++) {
        if (!testWanted(tests[t], only)) continue;
        size_t firstRow = results.size();
        for (const char* label : tests[t].rows) results.push_back({label});
        std::vector<std::string> timeRow = {tests[t].world};
        for (const EngineConfig& config : configs) {
            TestOutcome outcome = tests[t].run(config, options);
            for (size_t r = 0; r < outcome.cells.size(); r++) {
                results[firstRow + r].push_back(outcome.cells[r]);
            }
            timeRow.push_back(formatFloat("%.1f", outcome.microsPerStep));
        }
        times.push_back(timeRow);
    }
    printTable(results);
    std::printf("\n");
    printTable(times);
}

}  // namespace

int main(int argc, char** argv) {
    Options options;
    std::string only;
    std::vector<std::string> keys;
    for (const StabilityTest& test : stabilityTests()) {
        keys.push_back(testNumber(test));
        keys.push_back(test.key);
    }

    CLI::App app{
        "Runs the stability tests in this engine at several iteration counts and in Box2D."};
    app.add_option(
           "--only", only,
           "one test, by number or name (stack, offset, stack100, load, chain100, chain10, overlap, "
           "overlapfloor, pyramid, jitter)")
        ->check(CLI::IsMember(keys));
    app.add_flag("--quick", options.quick,
                 "stack height by doubling and bisection instead of a sweep, pyramid over 10 s "
                 "instead of 60 s");
    CLI11_PARSE(app, argc, argv);

    initCollisionTable();
    printSettings(argc, argv);
    runTests(only, options);
    return 0;
}
