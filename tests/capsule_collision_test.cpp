// Capsule contacts: thick segments against thick segments, with the world's
// option on. The manifold agrees with a brute-force closest-points reference,
// capsules rest still on both solvers with their feature ids kept, the
// threads give the same bits, and with the option off nothing changes.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <random>
#include <string>
#include <vector>

#include "demo/random.h"
#include "engine/collision/capsule_collision.h"
#include "engine/collision/shape.h"
#include "engine/step/task_system.h"
#include "rigid2d/engine.h"
#include "tests/golden_cases.h"
#include "tools/scene_runner.h"

using namespace rigid2d;

namespace {

constexpr float kStep = 1.0f / 60.0f;

// ---- The reference ------------------------------------------------------------------
//
// In double precision and by brute force: the distance of two cores is the
// least, over a's core, of a point's distance to b's core, a convex function
// of the point's place along a, scanned and then narrowed by ternary search.
// Cores that cross have no closest points apart; their separation is the
// least overlap of the two capsules' projections over every direction,
// scanned and narrowed the same way.

struct D2 {
    double x, y;
};
D2 operator+(D2 a, D2 b) { return {a.x + b.x, a.y + b.y}; }
D2 operator-(D2 a, D2 b) { return {a.x - b.x, a.y - b.y}; }
D2 operator*(D2 a, double s) { return {a.x * s, a.y * s}; }
double dot(D2 a, D2 b) { return a.x * b.x + a.y * b.y; }
double length(D2 a) { return std::sqrt(dot(a, a)); }
D2 d2(Vec2 v) { return {double(v.x), double(v.y)}; }

struct RefCapsule {
    D2 a, b;
    double radius;
};

D2 closestOn(const RefCapsule& c, D2 p) {
    D2 d = c.b - c.a;
    double t = std::clamp(dot(p - c.a, d) / dot(d, d), 0.0, 1.0);
    return c.a + d * t;
}

// Narrows the least of f over [lo, hi], f having one valley there.
template <typename F>
double valley(F f, double lo, double hi) {
    for (int i = 0; i < 100; i++) {
        double m1 = lo + (hi - lo) / 3.0;
        double m2 = hi - (hi - lo) / 3.0;
        if (f(m1) < f(m2)) {
            hi = m2;
        } else {
            lo = m1;
        }
    }
    return 0.5 * (lo + hi);
}

// Where f is least over [lo, hi]: each valley of a scan, narrowed between
// its sample's neighbours, the least of them. Beyond lo and hi only for a
// periodic f: ties in a flat stretch outside would mislead the narrowing.
template <typename F>
double scanValleys(F f, double lo, double hi, int samples, bool periodic) {
    double step = (hi - lo) / samples;
    std::vector<double> values(size_t(samples) + 1);
    for (int i = 0; i <= samples; i++) values[size_t(i)] = f(lo + step * i);
    double best = lo;
    double bestValue = INFINITY;
    for (int i = 0; i <= samples; i++) {
        double v = values[size_t(i)];
        bool left = i == 0 || v <= values[size_t(i - 1)];
        bool right = i == samples || v <= values[size_t(i + 1)];
        if (!(left && right)) continue;
        double from = lo + step * (i - 1);
        double to = lo + step * (i + 1);
        if (!periodic) {
            from = std::max(from, lo);
            to = std::min(to, hi);
        }
        double x = valley(f, from, to);
        if (f(x) < bestValue) {
            bestValue = f(x);
            best = x;
        }
    }
    return best;
}

// How far b must move along the unit direction u to clear a.
double overlapAlong(const RefCapsule& a, const RefCapsule& b, D2 u) {
    double reachA = std::max(dot(a.a, u), dot(a.b, u)) + a.radius;
    double reachB = std::min(dot(b.a, u), dot(b.b, u)) - b.radius;
    return reachA - reachB;
}

struct Reference {
    D2 onA;  // the nearest core points (the same point for crossing cores)
    D2 onB;
    D2 normal;  // from a towards b
    double separation;
    D2 point;  // halfway between the surfaces
    bool crossing;
};

Reference referenceOf(const RefCapsule& a, const RefCapsule& b) {
    auto along = [&](double s) { return a.a + (a.b - a.a) * s; };
    auto gap = [&](double s) { return length(closestOn(b, along(s)) - along(s)); };
    Reference ref;
    ref.onA = along(scanValleys(gap, 0.0, 1.0, 64, false));
    ref.onB = closestOn(b, ref.onA);
    double distance = length(ref.onB - ref.onA);
    ref.crossing = distance < 1e-9;
    if (!ref.crossing) {
        ref.normal = (ref.onB - ref.onA) * (1.0 / distance);
        ref.separation = distance - (a.radius + b.radius);
    } else {
        auto overlap = [&](double angle) { return overlapAlong(a, b, {std::cos(angle), std::sin(angle)}); };
        double angle = scanValleys(overlap, 0.0, 2.0 * M_PI, 720, true);
        ref.normal = {std::cos(angle), std::sin(angle)};
        ref.separation = -overlap(angle);
    }
    ref.point = (ref.onA + ref.onB) * 0.5 + ref.normal * (0.5 * (a.radius - b.radius));
    return ref;
}

// ---- Random pairs -----------------------------------------------------------------

// Two capsules near each other: random radii (some 0), lengths and poses, a
// quarter each of pairs side by side (some exactly parallel), crossing or
// nearly, anywhere near, and end to end, touching or nearly.
struct PairMaker {
    std::mt19937 random{20240611};
    float uniform(float lo, float hi) { return std::uniform_real_distribution<float>(lo, hi)(random); }
    Vec2 direction(float angle) { return {float(std::cos(double(angle))), float(std::sin(double(angle)))}; }

    void make(RefCapsule* a, RefCapsule* b, float* ra, float* rb, Vec2 ends[4]) {
        int kind = int(random() % 4);
        *ra = random() % 8 == 0 ? 0.0f : uniform(0.05f, 10.0f);
        *rb = random() % 8 == 0 && *ra > 0.0f ? 0.0f : uniform(0.05f, 10.0f);
        float lengthA = uniform(0.5f, 40.0f);
        float lengthB = uniform(0.5f, 40.0f);
        Vec2 centreA = {uniform(-50.0f, 50.0f), uniform(-50.0f, 50.0f)};
        float angleA = uniform(-3.2f, 3.2f);
        Vec2 ua = direction(angleA);
        ends[0] = vecSub(centreA, vecScale(ua, 0.5f * lengthA));
        ends[1] = vecAdd(centreA, vecScale(ua, 0.5f * lengthA));
        float reach = *ra + *rb;
        if (kind == 3) {
            // b's end A near a's end B, b going on beyond it.
            Vec2 away = direction(angleA + uniform(-1.5f, 1.5f));
            ends[2] = vecAdd(ends[1], vecScale(away, reach + uniform(-0.2f, 0.2f)));
            ends[3] = vecAdd(ends[2], vecScale(direction(angleA + uniform(-1.0f, 1.0f)), lengthB));
        } else {
            float turn = random() % 3 == 0 ? 0.0f : uniform(-0.01f, 0.01f);
            float angleB = kind == 0 ? angleA + (random() % 2 == 0 ? 0.0f : 3.14159265f) + turn : uniform(-3.2f, 3.2f);
            Vec2 ub = direction(angleB);
            Vec2 normal = vecPerp(ua);
            // Parallel pairs lie side by side, the others anywhere near.
            float off = kind == 0 ? uniform(-1.2f, 1.2f) * (reach + 0.5f) : uniform(-1.0f, 1.0f) * (reach + 5.0f);
            float slide = uniform(-0.6f, 0.6f) * (lengthA + lengthB);
            if (kind == 1) slide = uniform(-0.4f, 0.4f) * lengthA;  // crossing or nearly
            Vec2 centreB = vecAdd(centreA, vecAdd(vecScale(normal, off), vecScale(ua, slide)));
            ends[2] = vecSub(centreB, vecScale(ub, 0.5f * lengthB));
            ends[3] = vecAdd(centreB, vecScale(ub, 0.5f * lengthB));
        }
        *a = {d2(ends[0]), d2(ends[1]), double(*ra)};
        *b = {d2(ends[2]), d2(ends[3]), double(*rb)};
    }
};

const Contact* deepestOf(const Contact* contacts, int count) {
    const Contact* deepest = nullptr;
    for (int k = 0; k < count; k++) {
        if (deepest == nullptr || contacts[k].separation < deepest->separation) deepest = &contacts[k];
    }
    return deepest;
}

double distanceToSegment(D2 p, D2 a, D2 b) {
    if (length(b - a) == 0.0) return length(p - a);
    return length(p - closestOn({a, b, 0.0}, p));
}

// Tolerances. Separations: the inputs are floats below about 100 in
// magnitude (an ulp of 8e-6), and a separation is a few operations on them,
// so 1e-4 is a dozen ulps, and a thousandth of the solver's slop. Normals:
// the manifold counts a foot up to kFaceSlack (1e-3) of its distance beyond
// a core's end as on the face, which turns the normal by up to that angle.
// Points: that turn, over the distance of the cores and the radii.
constexpr double kFaceSlack = 1e-3;
constexpr double kSeparationTolerance = 1e-4;
constexpr double kNormalTolerance = kFaceSlack + 2e-4;

double pointTolerance(const Reference& ref, const RefCapsule& a, const RefCapsule& b) {
    return 2e-4 + kFaceSlack * (length(ref.onB - ref.onA) + std::fabs(a.radius - b.radius));
}

// What the manifold's deepest point missed by, at worst.
struct Worst {
    double separation = 0.0;
    double normal = 0.0;
    double point = 0.0;  // as a share of its tolerance
    int withContacts = 0;
    int twoPoints = 0;
    int crossing = 0;
};

// Checks one pair's contacts (of either solver) against the reference.
void expectAgrees(const Contact* contacts, int count, const Reference& ref, const RefCapsule& a,
                  const RefCapsule& b, Worst* worst) {
    if (count == 0) return;
    worst->withContacts += 1;
    const Contact& c = *deepestOf(contacts, count);
    double separation = std::fabs(double(c.separation) - ref.separation);
    EXPECT_LT(separation, kSeparationTolerance) << c.separation << " against " << ref.separation;
    worst->separation = std::max(worst->separation, separation);
    if (count == 2) {
        // One normal for both points, and two features.
        EXPECT_EQ(contacts[0].normal.x, contacts[1].normal.x);
        EXPECT_EQ(contacts[0].normal.y, contacts[1].normal.y);
        EXPECT_NE(contacts[0].featureId, contacts[1].featureId);
        worst->twoPoints += 1;
    }
    if (ref.crossing) {
        // Crossing cores: the least overlap may come in more than one
        // direction; the normal must be one, with that overlap.
        worst->crossing += 1;
        EXPECT_NEAR(overlapAlong(a, b, d2(c.normal)), -double(c.separation), kSeparationTolerance);
        // The point is on both cores, shifted as for touching surfaces.
        D2 crossingPoint = d2(c.point) - d2(c.normal) * (0.5 * (a.radius - b.radius));
        EXPECT_LT(distanceToSegment(crossingPoint, a.a, a.b), kSeparationTolerance);
        EXPECT_LT(distanceToSegment(crossingPoint, b.a, b.b), kSeparationTolerance);
        return;
    }
    double turn = length(d2(c.normal) - ref.normal);
    EXPECT_LT(turn, kNormalTolerance);
    worst->normal = std::max(worst->normal, turn);
    // Side by side, the nearest points are anywhere between the two.
    double off = count == 2 ? distanceToSegment(ref.point, d2(contacts[0].point), d2(contacts[1].point))
                            : length(d2(c.point) - ref.point);
    EXPECT_LT(off, pointTolerance(ref, a, b));
    worst->point = std::max(worst->point, off / pointTolerance(ref, a, b));
}

// The impulse solver's contacts are the soft step's that overlap.
void expectOverlappingOf(const Contact* impulse, int count, const Contact* soft, int softCount) {
    int k = 0;
    for (int i = 0; i < softCount; i++) {
        if (!(soft[i].separation < 0.0f)) continue;
        ASSERT_LT(k, count);
        EXPECT_EQ(impulse[k].featureId, soft[i].featureId);
        EXPECT_EQ(impulse[k].separation, soft[i].separation);
        k += 1;
    }
    EXPECT_EQ(k, count);
}

TEST(CapsuleContacts, AgreeWithABruteForceClosestPointsReferenceOver100000RandomPairs) {
    initCollisionTable();
    Body* body = bodyCreate(INFINITY, INFINITY);  // at the origin, unturned: body coordinates are world ones
    PairMaker maker;
    SegmentShape sa;
    SegmentShape sb;
    Worst worst;
    double margin = double(softContactTuning.speculativeMargin);
    for (int i = 0; i < 100000; i++) {
        RefCapsule a, b;
        float ra, rb;
        Vec2 ends[4];
        maker.make(&a, &b, &ra, &rb, ends);
        // Either shape numbered first: the lower id's ends win near-ties.
        if (i % 2 == 0) segmentShapeInit(&sa, body, ends[0], ends[1], ra);
        segmentShapeInit(&sb, body, ends[2], ends[3], rb);
        if (i % 2 == 1) segmentShapeInit(&sa, body, ends[0], ends[1], ra);
        Reference ref = referenceOf(a, b);
        Contact* contacts = nullptr;
        int count = collideCapsules(&sa, &sb, &contacts);
        Contact* soft = nullptr;
        int softCount = softCollideCapsules(&sa, &sb, &soft);
        SCOPED_TRACE("pair " + std::to_string(i));
        // Points while the capsules overlap (the soft step's up to its margin).
        if (std::fabs(ref.separation) > kSeparationTolerance) {
            EXPECT_EQ(count > 0, ref.separation < 0.0) << ref.separation;
        }
        if (std::fabs(ref.separation - margin) > kSeparationTolerance) {
            EXPECT_EQ(softCount > 0, ref.separation < margin) << ref.separation;
        }
        expectAgrees(soft, softCount, ref, a, b, &worst);
        expectOverlappingOf(contacts, count, soft, softCount);
        std::free(contacts);
        std::free(soft);
        if (HasFailure()) break;
    }
    bodyFree(body);
    // Every kind of pair was met often.
    EXPECT_GT(worst.withContacts, 50000);
    EXPECT_GT(worst.twoPoints, 10000);
    EXPECT_GT(worst.crossing, 5000);
    std::printf("%d pairs with contacts (%d of two points, %d crossing); worst separation %.2g, normal %.2g, "
                "point %.2g of its tolerance\n",
                worst.withContacts, worst.twoPoints, worst.crossing, worst.separation, worst.normal, worst.point);
}

// ---- Cases by hand ------------------------------------------------------------------

struct HandCase {
    const char* name;
    Vec2 a0, a1;
    float ra;
    Vec2 b0, b1;
    float rb;
    int impulseCount;  // contacts of collideCapsules
    int softCount;     // and of softCollideCapsules
    Vec2 normal;       // of the deepest contact, when there is one
    float separation;
    Vec2 point;
};

const HandCase kHandCases[] = {
    // Lines have no area, crossing or side by side.
    {"LinesCrossing", {-10, 0}, {10, 0}, 0, {0, -10}, {0, 10}, 0, 0, 0, {}, 0, {}},
    {"LinesAlong", {-10, 0}, {10, 0}, 0, {-10, 0.05f}, {10, 0.05f}, 0, 0, 0, {}, 0, {}},
    // A capsule sunk 1 into a line rests on two points, its ends' feet.
    {"CapsuleOnALine", {-10, 0}, {10, 0}, 0, {-5, 3}, {5, 3}, 4, 2, 2, {0, 1}, -1, {-5, -0.5f}},
    // Touching surfaces: no overlap, but within the soft step's margin.
    {"Touching", {-10, 0}, {10, 0}, 2, {-10, 5}, {10, 5}, 3, 0, 2, {0, 1}, 0, {-10, 2}},
    {"EndToEnd", {0, 0}, {10, 0}, 2, {13, 0}, {20, 0}, 2, 1, 1, {1, 0}, -1, {11.5f, 0}},
    // b's lower end is 2 below a's line, a's ends 10 beside b's: b goes up.
    {"Crossing", {-10, 0}, {10, 0}, 1, {0, -2}, {0, 10}, 1, 1, 1, {0, 1}, -4, {0, 0}},
    // Standing on a's face: the top end is far from it, one point.
    {"StandingOnItsEnd", {-10, 0}, {10, 0}, 2, {0, 3}, {0, 20}, 2, 1, 1, {0, 1}, -1, {0, 1.5f}},
};

class CapsuleHandCase : public testing::TestWithParam<HandCase> {};

TEST_P(CapsuleHandCase, GivesItsContacts) {
    const HandCase& c = GetParam();
    Body* body = bodyCreate(INFINITY, INFINITY);
    SegmentShape a;
    SegmentShape b;
    segmentShapeInit(&a, body, c.a0, c.a1, c.ra);
    segmentShapeInit(&b, body, c.b0, c.b1, c.rb);
    for (int soft = 0; soft < 2; soft++) {
        Contact* contacts = nullptr;
        int count = soft == 1 ? softCollideCapsules(&a, &b, &contacts) : collideCapsules(&a, &b, &contacts);
        SCOPED_TRACE(soft == 1 ? "soft step" : "impulse solver");
        ASSERT_EQ(count, soft == 1 ? c.softCount : c.impulseCount);
        if (count == 0) {
            EXPECT_EQ(contacts, nullptr);
        } else {
            const Contact& deepest = *deepestOf(contacts, count);
            EXPECT_NEAR(deepest.normal.x, c.normal.x, 1e-6f);
            EXPECT_NEAR(deepest.normal.y, c.normal.y, 1e-6f);
            EXPECT_NEAR(deepest.separation, c.separation, 1e-5f);
            // The first point along a's direction.
            EXPECT_NEAR(contacts[0].point.x, c.point.x, 1e-5f);
            EXPECT_NEAR(contacts[0].point.y, c.point.y, 1e-5f);
        }
        std::free(contacts);
    }
    bodyFree(body);
}

INSTANTIATE_TEST_SUITE_P(Cases, CapsuleHandCase, testing::ValuesIn(kHandCases),
                         [](const testing::TestParamInfo<HandCase>& info) { return std::string(info.param.name); });

// ---- Worlds -------------------------------------------------------------------------

const char* solverName(SolverKind solver) { return solver == kSolverImpulse ? "Impulse" : "Soft"; }
std::string solverParamName(const testing::TestParamInfo<SolverKind>& info) { return solverName(info.param); }

// A world with capsule contacts on, gravity down and a static floor at y = 0:
// a segment of radius 0, or the top of a box.
struct CapsuleWorld {
    World* world = worldCreate();
    Body* ground = bodyCreate(INFINITY, INFINITY);

    CapsuleWorld(SolverKind solver, bool boxFloor) {
        worldSetSolver(world, solver);
        worldSetCapsuleContacts(world, true);
        world->gravity = {0.0f, -100.0f};
        Shape* floor = nullptr;
        if (boxFloor) {
            const Vec2 box[] = {{-300.0f, -20.0f}, {-300.0f, 0.0f}, {300.0f, 0.0f}, {300.0f, -20.0f}};
            floor = polyShapeCreate(ground, 4, box, {0.0f, 0.0f});
        } else {
            floor = segmentShapeCreate(ground, {-300.0f, 0.0f}, {300.0f, 0.0f}, 0.0f);
        }
        floor->friction = 1.0f;
        worldAddStaticShape(world, floor);
    }
    ~CapsuleWorld() {
        worldFreeChildren(world);
        worldFree(world);
        bodyFree(ground);
    }

    // A capsule of mass 1 along its body's x axis, halfLength to each side
    // of its centre, turned by angle.
    Body* addCapsule(Vec2 centre, float angle, float halfLength, float radius) {
        float w = halfLength + radius;
        const Vec2 hull[] = {{-w, -radius}, {-w, radius}, {w, radius}, {w, -radius}};
        Body* body = bodyCreate(1.0f, polygonMoment(1.0f, 4, hull, {0.0f, 0.0f}));
        body->position = centre;
        bodySetAngle(body, angle);
        worldAddBody(world, body);
        SegmentShape* shape = segmentShapeCreate(body, {-halfLength, 0.0f}, {halfLength, 0.0f}, radius);
        shape->friction = 0.8f;
        worldAddShape(world, shape);
        return body;
    }

    void step(float seconds) {
        int steps = int(seconds / kStep + 0.5f);
        for (int i = 0; i < steps; i++) worldStep(world, kStep);
    }
};

enum class Stack { Lying, Crosswise };

struct RestCase {
    Stack stack;
    SolverKind solver;
    bool boxFloor;
};

std::string restCaseName(const testing::TestParamInfo<RestCase>& info) {
    const RestCase& c = info.param;
    return std::string(c.stack == Stack::Lying ? "LyingOnOne" : "LeaningAcrossOne") + "On" +
           (c.boxFloor ? "ABox" : "ASegment") + solverName(c.solver);
}

// Two capsules on the floor: one lying on it, and one lying on that one and
// beyond its end (Lying), or leaning across its end with its foot on the
// floor (Crosswise), each placed a little above where it comes to rest.
struct TwoCapsules {
    Body* bottom;
    Body* top;
    float topHalfLength;
};

TwoCapsules stackTwo(CapsuleWorld& w, Stack stack) {
    Body* bottom = w.addCapsule({0.0f, 5.2f}, 0.0f, 25.0f, 5.0f);
    // Lying from x = 3 to 33, over the bottom one's end at 25.
    if (stack == Stack::Lying) return {bottom, w.addCapsule({18.0f, 14.5f}, 0.0f, 15.0f, 4.0f), 15.0f};
    // Leaning at about 10.3 degrees, its upper part on the bottom one's end
    // (25, 5) 55 units from its foot.
    float angle = float(10.32 * M_PI / 180.0);
    float c = float(std::cos(double(angle)));
    float s = float(std::sin(double(angle)));
    Vec2 up = {-c, s};  // from the foot up to the left
    Vec2 foot = vecAdd(vecSub({25.0f, 5.0f}, vecScale(up, 55.0f)), vecScale({s, c}, 9.3f));
    Vec2 centre = vecAdd(foot, vecScale(up, 40.0f));
    return {bottom, w.addCapsule(centre, angle + float(M_PI), 40.0f, 4.0f), 40.0f};
}

// How far a capsule's ends travel, summed over the steps.
struct Travel {
    Body* body;
    float halfLength;
    Vec2 last[2];
    double total = 0.0;

    Vec2 end(int k) const {
        return vecAdd(body->position, vecRotate({k == 0 ? -halfLength : halfLength, 0.0f}, body->rotation));
    }
    void start() {
        for (int k = 0; k < 2; k++) last[k] = end(k);
    }
    void record() {
        double most = 0.0;
        for (int k = 0; k < 2; k++) {
            Vec2 now = end(k);
            most = std::max(most, double(vecLength(vecSub(now, last[k]))));
            last[k] = now;
        }
        total += most;
    }
};

class CapsulesAtRest : public testing::TestWithParam<RestCase> {};

TEST_P(CapsulesAtRest, MoveLessThanAHundredthOfAUnitIn10Seconds) {
    CapsuleWorld w(GetParam().solver, GetParam().boxFloor);
    TwoCapsules two = stackTwo(w, GetParam().stack);
    w.step(3.0f);  // settle
    Travel travel[2] = {{two.bottom, 25.0f, {}}, {two.top, two.topHalfLength, {}}};
    for (Travel& t : travel) t.start();
    for (int i = 0; i < int(10.0f / kStep + 0.5f); i++) {
        worldStep(w.world, kStep);
        for (Travel& t : travel) t.record();
    }
    std::printf("travel of the ends in 10 s: bottom %.2g, top %.2g\n", travel[0].total, travel[1].total);
    EXPECT_LT(travel[0].total, 0.01);
    EXPECT_LT(travel[1].total, 0.01);
    // Still stacked: the top one rests on the bottom one.
    EXPECT_GT(two.top->position.y, 10.0f);
}

const RestCase kRestCases[] = {
    {Stack::Lying, kSolverImpulse, false},    {Stack::Lying, kSolverSoftStep, false},
    {Stack::Lying, kSolverImpulse, true},     {Stack::Lying, kSolverSoftStep, true},
    {Stack::Crosswise, kSolverImpulse, false}, {Stack::Crosswise, kSolverSoftStep, false},
    {Stack::Crosswise, kSolverImpulse, true},  {Stack::Crosswise, kSolverSoftStep, true},
};

INSTANTIATE_TEST_SUITE_P(Stacks, CapsulesAtRest, testing::ValuesIn(kRestCases), restCaseName);

// ---- Feature ids -------------------------------------------------------------------

// The body's shape, found among the listed pairs.
const Shape* shapeOfBody(const World* world, const Body* body) {
    for (int i = 0; i < world->contactPairList->count; i++) {
        auto* pair = static_cast<const ContactPair*>(world->contactPairList->items[i]);
        if (pair->shapeA->body == body) return pair->shapeA;
        if (pair->shapeB->body == body) return pair->shapeB;
    }
    return nullptr;
}

// The listed pair of the two bodies' shapes, or null.
const ContactPair* pairOf(const World* world, const Body* first, const Body* second) {
    for (int i = 0; i < world->contactPairList->count; i++) {
        auto* pair = static_cast<const ContactPair*>(world->contactPairList->items[i]);
        const Body* a = pair->shapeA->body;
        const Body* b = pair->shapeB->body;
        if ((a == first && b == second) || (a == second && b == first)) return pair;
    }
    return nullptr;
}

std::vector<uint32_t> featuresOf(const ContactPair* pair) {
    std::vector<uint32_t> ids;
    for (int k = 0; k < pair->contactCount; k++) ids.push_back(pair->contacts[k].featureId);
    std::sort(ids.begin(), ids.end());
    return ids;
}

uint32_t endFeature(const Shape* segment, int end) { return hashPair(shapeIdentity(segment), uint32_t(end)); }

class RestingCapsules : public testing::TestWithParam<SolverKind> {};

// A capsule lying on another and beyond its end touches it at its own end
// and where it passes the other's end; one leaning across the end of another
// touches that end: the same features in every step, so that every impulse
// carries over.
TEST_P(RestingCapsules, KeepTheirFeatureIdsAndImpulses) {
    for (Stack stack : {Stack::Lying, Stack::Crosswise}) {
        CapsuleWorld w(GetParam(), false);
        TwoCapsules two = stackTwo(w, stack);
        w.step(3.0f);
        const ContactPair* pair = pairOf(w.world, two.bottom, two.top);
        ASSERT_NE(pair, nullptr);
        const Shape* top = shapeOfBody(w.world, two.top);
        const Shape* bottom = shapeOfBody(w.world, two.bottom);
        std::vector<uint32_t> expected = stack == Stack::Lying
                                             ? std::vector<uint32_t>{endFeature(top, 0), endFeature(bottom, 1)}
                                             : std::vector<uint32_t>{endFeature(bottom, 1)};
        std::sort(expected.begin(), expected.end());
        for (int i = 0; i < 300; i++) {
            worldStep(w.world, kStep);
            ASSERT_EQ(pairOf(w.world, two.bottom, two.top), pair) << "step " << i;
            ASSERT_EQ(featuresOf(pair), expected) << "step " << i;
            for (int k = 0; k < pair->contactCount; k++) EXPECT_GT(pair->contacts[k].normalImpulse, 0.0f);
        }
    }
}

INSTANTIATE_TEST_SUITE_P(Solvers, RestingCapsules, testing::Values(kSolverImpulse, kSolverSoftStep),
                         solverParamName);

// ---- Threads -----------------------------------------------------------------------

// Makes every phase take its threaded path however small the world, for the
// life of the object.
struct ThreadedEverywhere {
    ThreadedMinimums saved = threadedMinimums;
    ThreadedEverywhere() { threadedMinimums = {1, 1, 1, 1, 1, 0, 1, 1, 1, 1}; }
    ~ThreadedEverywhere() { threadedMinimums = saved; }
};

// 160 capsules of assorted sizes dropped into a bin of three lines.
void fillCapsuleBin(CapsuleWorld& w) {
    for (float x : {-150.0f, 150.0f}) {
        Shape* wall = segmentShapeCreate(w.ground, {x, 0.0f}, {x, 400.0f}, 0.0f);
        wall->friction = 0.5f;
        worldAddStaticShape(w.world, wall);
    }
    for (int i = 0; i < 160; i++) {
        int row = i / 10;
        int column = i % 10;
        float halfLength = 4.0f + float((i * 7) % 9);
        float radius = 2.0f + float((i * 5) % 4);
        Vec2 centre = {-126.0f + 28.0f * float(column) + float(row % 2) * 3.0f, 20.0f + 24.0f * float(row)};
        w.addCapsule(centre, 0.37f * float(i), halfLength, radius);
    }
}

// Pairs of the last step between two moving capsules.
int capsulePairs(const World* world) {
    int count = 0;
    for (int i = 0; i < world->contactPairList->count; i++) {
        auto* pair = static_cast<const ContactPair*>(world->contactPairList->items[i]);
        bool moving = !bodyIsImmovable(pair->shapeA->body) && !bodyIsImmovable(pair->shapeB->body);
        if (moving && pair->shapeA->type == ShapeType::Segment && pair->shapeB->type == ShapeType::Segment) count += 1;
    }
    return count;
}

class CapsuleThreads : public testing::TestWithParam<SolverKind> {};

TEST_P(CapsuleThreads, GiveTheBitsOfOneThreadOnFour) {
    ThreadedEverywhere everywhere;
    CapsuleWorld one(GetParam(), false);
    CapsuleWorld four(GetParam(), false);
    fillCapsuleBin(one);
    fillCapsuleBin(four);
    worldSetThreadCount(four.world, 4);
    int mostPairs = 0;
    for (int i = 1; i <= 300; i++) {
        worldStep(one.world, kStep);
        worldStep(four.world, kStep);
        mostPairs = std::max(mostPairs, capsulePairs(one.world));
        if (i % 20 == 0) {
            ASSERT_EQ(golden::hex(worldChecksum(four.world)), golden::hex(worldChecksum(one.world))) << "step " << i;
        }
    }
    EXPECT_GT(mostPairs, 100);  // the capsules did pile on each other
}

INSTANTIATE_TEST_SUITE_P(Solvers, CapsuleThreads, testing::Values(kSolverImpulse, kSolverSoftStep),
                         solverParamName);

// ---- The option ----------------------------------------------------------------------

TEST(CapsuleContactsOption, IsOffInANewWorldWhereSegmentsPassThroughSegments) {
    World* world = worldCreate();
    EXPECT_FALSE(worldUsesCapsuleContacts(world));
    worldSetCapsuleContacts(world, true);
    EXPECT_TRUE(worldUsesCapsuleContacts(world));
    worldSetCapsuleContacts(world, false);
    EXPECT_FALSE(worldUsesCapsuleContacts(world));
    worldFree(world);

    for (bool on : {false, true}) {
        CapsuleWorld w(kSolverImpulse, true);
        worldSetCapsuleContacts(w.world, on);
        TwoCapsules two = stackTwo(w, Stack::Lying);
        w.step(2.0f);
        EXPECT_EQ(pairOf(w.world, two.bottom, two.top) != nullptr, on);
        // Off, the top one falls through the bottom one onto the floor.
        EXPECT_NEAR(two.top->position.y, on ? 13.9f : 3.9f, 0.2f) << on;
    }
}

TEST(CapsuleContactsOption, IsRefusedForNoWorldAndInsideAStep) {
    int reports = 0;
    checkSetHandler([](const char*, void* count) { *static_cast<int*>(count) += 1; }, &reports);
    worldSetCapsuleContacts(nullptr, true);
    EXPECT_FALSE(worldUsesCapsuleContacts(nullptr));
    EXPECT_EQ(reports, 2);

    CapsuleWorld w(kSolverImpulse, true);
    worldSetCapsuleContacts(w.world, false);
    stackTwo(w, Stack::Lying);
    worldAddCollisionHandler(
        w.world, 0, 0,
        [](Shape* first, Shape*, Contact*, int, float, void*) {
            worldSetCapsuleContacts(first->world, true);
            return 1;
        },
        nullptr);
    w.step(0.5f);
    checkSetHandler(nullptr, nullptr);
    EXPECT_GT(reports, 2);
    EXPECT_FALSE(worldUsesCapsuleContacts(w.world));
}

// Scenes without moving segments step as they did: the option touches
// segment pairs only.
class ScenesWithCapsuleContacts : public testing::TestWithParam<golden::GoldenCase> {};

TEST_P(ScenesWithCapsuleContacts, EndInTheirRecordedStates) {
    const golden::GoldenCase& c = GetParam();
    for (SceneSolver solver : {SceneSolver::Impulse, SceneSolver::Soft}) {
        demoRandomReset();
        int saved = stdoutSilence();
        sceneStart(c.scene - 1, solver);
        worldSetCapsuleContacts(currentWorld, true);
        for (int frame = 0; frame < golden::kGoldenFrames; frame++) sceneAdvanceFrame();
        stdoutRestore(saved);
        const golden::GoldenCase& recorded =
            solver == SceneSolver::Impulse ? c : golden::kSoftGoldenCases[c.scene - 1];
        EXPECT_EQ(golden::hex(worldChecksum(currentWorld)), golden::hex(recorded.checksum)) << sceneSolverName(solver);
        sceneFinish();
    }
}

INSTANTIATE_TEST_SUITE_P(AllScenes, ScenesWithCapsuleContacts, testing::ValuesIn(golden::kGoldenCases),
                         [](const testing::TestParamInfo<golden::GoldenCase>& info) {
                             return "Scene" + std::to_string(info.param.scene);
                         });

// Sleeping bodies are not collided: turning the option on wakes them, so
// that capsules left overlapping while it was off part.
TEST(CapsuleContactsOption, TurnedOnWakesSleepersThatOverlap) {
    CapsuleWorld w(kSolverImpulse, true);
    worldSetCapsuleContacts(w.world, false);
    worldSetSleeping(w.world, true);
    TwoCapsules two = stackTwo(w, Stack::Lying);
    w.step(3.0f);
    ASSERT_TRUE(bodyIsSleeping(two.top));
    worldSetCapsuleContacts(w.world, true);
    EXPECT_FALSE(bodyIsSleeping(two.top));
    EXPECT_FALSE(bodyIsSleeping(two.bottom));
    worldStep(w.world, kStep);
    const ContactPair* pair = pairOf(w.world, two.bottom, two.top);
    ASSERT_NE(pair, nullptr);
    EXPECT_LT(deepestOf(pair->contacts, pair->contactCount)->separation, -5.0f);
    w.step(3.0f);
    // Parted: they rest on each other (asleep again, the pair kept), as deep
    // as a resting contact.
    EXPECT_GT(deepestOf(pair->contacts, pair->contactCount)->separation, -0.5f);
}

// ---- Saved states ----------------------------------------------------------------------

std::vector<unsigned char> saveState(const World* world) {
    std::vector<unsigned char> state(worldStateSize(world));
    EXPECT_EQ(worldSaveState(world, state.data(), state.size()), state.size());
    return state;
}

TEST(CapsuleContactsState, RollsBackToTheSameBitsAndNamesTheOptionInTheFingerprint) {
    CapsuleWorld w(kSolverSoftStep, false);
    worldSetCapsuleContacts(w.world, false);
    fillCapsuleBin(w);
    uint64_t off = worldStructureFingerprint(w.world);
    worldSetCapsuleContacts(w.world, true);
    uint64_t on = worldStructureFingerprint(w.world);
    EXPECT_NE(on, off);

    w.step(1.0f);
    std::vector<unsigned char> state = saveState(w.world);
    w.step(0.5f);
    uint64_t straight = worldChecksum(w.world);
    ASSERT_EQ(worldRestoreState(w.world, state.data(), state.size()), kStateOk);
    w.step(0.5f);
    EXPECT_EQ(golden::hex(worldChecksum(w.world)), golden::hex(straight));

    // A state of capsule contacts is not one of a world without them.
    worldSetCapsuleContacts(w.world, false);
    EXPECT_EQ(worldStructureFingerprint(w.world), off);
    uint64_t before = worldChecksum(w.world);
    EXPECT_EQ(worldRestoreState(w.world, state.data(), state.size()), kStateStructureDiffers);
    EXPECT_EQ(worldChecksum(w.world), before);
}

}  // namespace
