#include "engine/step/continuous.h"

#include <cmath>
#include <cstdint>
#include <unordered_map>
#include <vector>

#include "engine/collision/distance.h"
#include "engine/collision/query.h"
#include "engine/collision/time_of_impact.h"
#include "engine/core/body_links.h"
#include "engine/core/check.h"
#include "engine/core/rotation.h"
#include "engine/step/task_system.h"
#include "engine/world/sleep.h"
#include "engine/world/world.h"

namespace rigid2d {

namespace {

// A body is swept when it moves further in a step than this share of its
// thinnest part: closer than that, the step's own contacts still push it
// back out on the side it came from.
constexpr float kFastShare = 0.5f;

// Fast bodies per range of the sweeps, each of which costs far more than
// integrating a body.
constexpr int kSweepsPerRange = 4;

// 2π rounded to a float, as the bodies' angles wrap by it.
constexpr double kTwoPi = 6.2831854820251465;

// A fast body's first touch in the step (t 1: none).
struct SweepHit {
    float t;
    Sweep sweep;           // the body's
    Vec2 normal;           // unit, from the surface towards the body
    Vec2 point;            // on the surface
    Vec2 surfaceVelocity;  // of the surface's body at point
    float elasticity;      // the product of the two shapes'
    Sweep surface;         // the surface's body's, which carries the body on to the step's end
};

// What the bodies' records follow: the world's structure, the masses, and
// the bodies the step moves (their list, its storage and its length).
struct BodiesKey {
    uint64_t edits;      // World internals' structureEdits
    uint64_t masses;     // bodyMassEdits
    uint64_t stepEdits;  // worldStepBodyEdits, while the step moves less than world->bodies
    void* const* stepItems;
    int stepCount;

    bool operator==(const BodiesKey&) const = default;
};

}  // namespace

struct ContinuousScratch {
    std::vector<StartPose> start;     // per body, at the step's start (for the bodies the step moves)
    std::vector<BodyExtent> extents;  // per body, kept while the structure and masses stay
    std::unordered_map<const Body*, int> indexOf;  // the bodies' indices; membership only, never order
    bool immovableMoving = false;  // some immovable body of the world carries moving shapes
    // Per body the step moves, while that is not all of world->bodies
    // (sleeping), its index there; kept while the structure and the awake
    // bodies stay.
    std::vector<int> bodyIndex;
    BodiesKey madeFor = {~0ull, ~0ull, ~0ull, nullptr, -1};  // what the records above were made for
    ContinuousWalk walk = {};  // the position walk's part, pointing into the records above
    // Per body the step moves: noted by the walk (its quick bound passed its
    // quiet), cleared by the phase.
    std::vector<uint8_t> lookCloser;
    std::vector<float> motion;     // per body the step moves: a bound on how far its outlines moved
    std::vector<int> fast;         // the bodies to sweep, in the world's order
    std::vector<SweepHit> hits;    // per fast body
    float largestMotion = 0.0f;    // of any body in the step, while a sweep reaches moving bodies
};

void continuousScratchFree(ContinuousScratch* scratch) { delete scratch; }

namespace {

float maxf(float a, float b) { return a > b ? a : b; }
float absf(float x) { return x < 0.0f ? -x : x; }

Body* bodyAt(const World* world, int i) { return static_cast<Body*>(world->bodies->items[i]); }

// Half the thickness of a shape: a circle's or segment's radius, a
// polygon's least distance from the mean of its vertices to an edge.
float shapeThickness(const Shape* shape) {
    switch (shape->type) {
        case ShapeType::Circle: return static_cast<const CircleShape*>(shape)->radius;
        case ShapeType::Segment: return static_cast<const SegmentShape*>(shape)->radius;
        case ShapeType::Poly: {
            auto* poly = static_cast<const PolyShape*>(shape);
            Vec2 centre = {0.0f, 0.0f};
            for (int i = 0; i < poly->vertexCount; i++) centre = vecAdd(centre, poly->vertices[i]);
            centre = vecScale(centre, 1.0f / float(poly->vertexCount));
            float least = INFINITY;
            for (int i = 0; i < poly->vertexCount; i++) {
                float d = poly->axes[i].distance - vecDot(poly->axes[i].normal, centre);
                least = d < least ? d : least;
            }
            return least;
        }
    }
    return 0.0f;
}

BodyExtent bodyExtent(const World* world, const Body* body) {
    BodyExtent e = {INFINITY, 0.0f, INFINITY};
    if (body->links == nullptr) return e;
    // A thin shape still counts as a little thick, so that a body that only
    // trembles is not swept.
    float floor = 0.5f * world->tuning.collisionSlop;
    for (const Shape* shape : body->links->shapes) {
        if (shape->world != world) continue;
        float thickness = maxf(shapeThickness(shape), floor);
        e.thinnest = thickness < e.thinnest ? thickness : e.thinnest;
        DistanceProxy proxy = shapeLocalProxy(shape);
        e.reach = maxf(e.reach, proxyReach(proxy) + proxy.radius);
    }
    if (body->invMass > 0.0f) e.quiet = kFastShare * e.thinnest;
    return e;
}

void refreshExtents(World* world, ContinuousScratch* s) {
    int count = world->bodies->count;
    s->extents.resize(size_t(count));
    s->indexOf.clear();
    s->immovableMoving = false;
    for (int i = 0; i < count; i++) {
        const Body* body = bodyAt(world, i);
        s->extents[size_t(i)] = bodyExtent(world, body);
        s->indexOf[body] = i;
        if (bodyIsImmovable(body) && s->extents[size_t(i)].thinnest < INFINITY) s->immovableMoving = true;
    }
}

// The index in world->bodies of each body the step moves, or null when the
// step moves world->bodies itself. Follows refreshExtents.
const int* refreshBodyIndex(World* world, ContinuousScratch* s, const PtrArray* stepBodies) {
    if (stepBodies == world->bodies) return nullptr;
    s->bodyIndex.resize(size_t(stepBodies->count));
    for (int k = 0; k < stepBodies->count; k++) {
        s->bodyIndex[size_t(k)] = s->indexOf.at(static_cast<const Body*>(stepBodies->items[k]));
    }
    return s->bodyIndex.data();
}

// Brings the bodies' records and the walk's view of them up to date with
// the world: the extents with its structure and the masses, the indices of
// the bodies the step moves (stepBodies) with its structure and the awake
// bodies.
void refreshBodies(World* world, ContinuousScratch* s, const PtrArray* stepBodies) {
    uint64_t edits = world->internals->structureEdits;
    uint64_t masses = bodyMassEdits.load(std::memory_order_relaxed);
    bool sleeping = stepBodies != world->bodies;
    // Without sleeping the step moves world->bodies, which only the structure changes.
    if (!sleeping && s->walk.bodyIndex == nullptr && edits == s->madeFor.edits && masses == s->madeFor.masses) return;
    BodiesKey now = {edits, masses, sleeping ? worldStepBodyEdits(world) : 0, stepBodies->items, stepBodies->count};
    if (now == s->madeFor) return;
    if (now.edits != s->madeFor.edits || now.masses != s->madeFor.masses) refreshExtents(world, s);
    s->start.resize(size_t(world->bodies->count));
    s->lookCloser.assign(size_t(stepBodies->count), 0);
    s->walk.start = s->start.data();
    s->walk.extents = s->extents.data();
    s->walk.bodyIndex = refreshBodyIndex(world, s, stepBodies);
    s->walk.lookCloser = s->lookCloser.data();
    s->walk.movedFar = &world->internals->continuousMovedFar;
    s->madeFor = now;
}

// The turn from angle0 to the body's angle now, unwrapped: of the turns
// that differ by whole turns of 2π, the one nearest its angular velocity
// over the step.
float turnSince(const Body* body, float angle0, float dt) {
    double turn = double(body->angle) - double(angle0);
    double expected = double(body->angularVelocity) * double(dt);
    double off = expected - turn;
    if (std::fabs(off) < 0.5 * kTwoPi) return float(turn);  // no wrap: what the rounding below gives
    return float(turn + std::nearbyint(off / kTwoPi) * kTwoPi);
}

Sweep bodySweep(const Body* body, StartPose start, float dt) {
    return {start.position, body->position, start.angle, start.angle + turnSince(body, start.angle, dt)};
}

// More than how far any point of the body's outlines may have moved over the
// sweep (the move measured along both axes, plus the turn times the reach).
float sweepMotionBound(const Sweep& sweep, float reach) {
    Vec2 move = vecSub(sweep.position1, sweep.position0);
    return absf(move.x) + absf(move.y) + absf(sweep.angle1 - sweep.angle0) * reach;
}

// Whether some point of the body's outlines moved further than limit: the
// move's length plus the turn times the reach, compared without a root.
bool sweepMovesFurther(const Sweep& sweep, float reach, float limit) {
    float turning = absf(sweep.angle1 - sweep.angle0) * reach;
    if (turning >= limit) return true;
    float rest = limit - turning;
    return vecLengthSq(vecSub(sweep.position1, sweep.position0)) > rest * rest;
}

BoundingBox sweptBox(const Sweep& sweep, float reach) {
    Vec2 a = sweep.position0;
    Vec2 b = sweep.position1;
    return {std::fmin(a.x, b.x) - reach, std::fmin(a.y, b.y) - reach, std::fmax(a.x, b.x) + reach,
            std::fmax(a.y, b.y) + reach};
}

BoundingBox grown(BoundingBox box, float by) { return {box.left - by, box.bottom - by, box.right + by, box.top + by}; }

// Whether the step's collisions could make contacts between the two shapes
// at all: other bodies, no common group, a common layer, and a handler
// that does not suppress them.
bool sweepMayTouch(World* world, const Shape* mine, const Shape* other) {
    if (other->body == mine->body) return false;
    if (mine->group != 0 && other->group != 0 && mine->group == other->group) return false;
    if ((mine->layers & other->layers) == 0) return false;
    return worldLookupHandler(world, mine->collisionType, other->collisionType)->callback != nullptr;
}

// The first touch of two shapes on their sweeps before tMax: the time their
// cores come within the stopping distance, which leaves rounded shapes a
// little into each other (two slops at most, which the contacts then
// resolve) and thin ones a little apart. Shapes that start closer than that
// (touching, or overlapping: the step's contacts have them) count only if
// they go deeper along the axis that parts them best at the start by more
// than depth, a share of the body's thinnest part that the contacts still
// push back out on the side it came from; sliding along a surface is not
// stopped.
// Gives the time and normal in *out and the touch's point, on the surface
// (or, for a plunge, the body's deepest point), in *point.
// The proxy's points' mean, in its body's coordinates.
Vec2 proxyCentre(const DistanceProxy& proxy) {
    const Vec2* points = proxy.points != nullptr ? proxy.points : proxy.pair;
    Vec2 sum = {0.0f, 0.0f};
    for (int k = 0; k < proxy.count; k++) sum = vecAdd(sum, points[k]);
    return vecScale(sum, 1.0f / float(proxy.count));
}

// Whether B's centre goes from one side of segment A's core to the other,
// across the segment, between the sweeps' start and tEnd: a body that
// started touching a thin wall and ends with its centre beyond it has
// passed through, however little deeper it went.
bool centreCrossesSegment(const ToiInput& in, float tEnd) {
    if (in.proxyA.count != 2) return false;
    Vec2 local = proxyCentre(in.proxyB);
    auto inA = [&](float t) {
        Pose a = sweepPose(in.sweepA, t);
        Pose b = sweepPose(in.sweepB, t);
        Vec2 world = vecAdd(b.position, vecRotate(local, b.rotation));
        return vecUnrotate(vecSub(world, a.position), a.rotation);
    };
    Vec2 c0 = inA(0.0f);
    Vec2 c1 = inA(tEnd);
    Vec2 p0 = in.proxyA.pair[0];
    Vec2 along = vecSub(in.proxyA.pair[1], p0);
    float d0 = vecCross(along, vecSub(c0, p0));
    float d1 = vecCross(along, vecSub(c1, p0));
    if (!((d0 < 0.0f && d1 > 0.0f) || (d0 > 0.0f && d1 < 0.0f))) return false;
    Vec2 crossing = vecAdd(c0, vecScale(vecSub(c1, c0), d0 / (d0 - d1)));
    float u = vecDot(vecSub(crossing, p0), along);
    return u >= 0.0f && u <= vecDot(along, along);
}

bool pairFirstTouch(ToiInput in, float slop, float depth, ToiResult* out, Vec2* point) {
    float radii = in.proxyA.radius + in.proxyB.radius;
    in.target = maxf(radii - 2.0f * slop, 0.5f * slop);
    in.tolerance = 0.25f * slop;
    ToiResult r = timeOfImpact(in);
    if (r.state == kToiTouching || r.state == kToiOverlapped) {
        Pose a = sweepPose(in.sweepA, 0.0f);
        Pose b = sweepPose(in.sweepB, 0.0f);
        float separation;
        Vec2 axis = proxySeparatingAxis(in.proxyA, a, in.proxyB, b, &separation);
        in.target = (separation < 0.0f ? separation : 0.0f) - depth;
        r = axisTimeOfImpact(in, axis);
        *point = vecSub(r.pointB, vecScale(axis, in.proxyB.radius));
        if (centreCrossesSegment(in, r.state == kToiHit ? r.t : in.tMax)) {
            // Stopped where it began, still on its side; the contacts push it out.
            Pose b = sweepPose(in.sweepB, 0.0f);
            r.state = kToiHit;
            r.t = 0.0f;
            r.normal = axis;
            *point = vecAdd(b.position, vecRotate(proxyCentre(in.proxyB), b.rotation));
        }
    } else {
        *point = vecAdd(r.pointA, vecScale(r.normal, in.proxyA.radius));
    }
    if (r.state != kToiHit) return false;
    *out = r;
    return true;
}

Vec2 pointVelocity(const Body* body, Vec2 origin, Vec2 point) {
    return vecAdd(body->velocity, vecScale(vecPerp(vecSub(point, origin)), body->angularVelocity));
}

// The other shape of a pair as a sweep sees it: a static shape where it was
// binned, a moving one on its body's sweep (still where it sleeps, and where
// the step left it for a body out of the world's list).
struct SweptShape {
    DistanceProxy proxy;
    Sweep sweep;
};

SweptShape sweptShapeOf(const World* world, const ContinuousScratch& s, const Shape* other, bool isStatic, float dt) {
    if (!isStatic) {
        auto found = s.indexOf.find(other->body);
        if (found != s.indexOf.end()) {
            const Body* body = other->body;
            StartPose still = {body->position, body->angle};
            StartPose start = bodyIsSleeping(body) ? still : s.start[size_t(found->second)];
            return {shapeLocalProxy(other), bodySweep(body, start, dt)};
        }
    }
    (void)world;
    return {shapeWorldProxy(other), sweepStill({0.0f, 0.0f}, 0.0f)};
}

// Sweeps one fast body against every shape its swept box meets: immovable
// ones, and for a bullet moving ones too. Reads the world only.
SweepHit sweepBody(World* world, const ContinuousScratch& s, int index, float dt) {
    Body* body = bodyAt(world, index);
    BodyExtent extent = s.extents[size_t(index)];
    Sweep still = sweepStill({0.0f, 0.0f}, 0.0f);
    SweepHit best = {1.0f, bodySweep(body, s.start[size_t(index)], dt), {0, 0}, {0, 0}, {0, 0}, 0.0f, still};
    BoundingBox box = sweptBox(best.sweep, extent.reach);
    BoundingBox wide = grown(box, s.largestMotion);
    thread_local std::vector<Shape*> candidates;
    candidates.clear();
    spatialHashGatherShapes(world->staticShapes, box, &candidates);
    size_t statics = candidates.size();
    if (body->bullet || s.immovableMoving) spatialHashGatherShapes(world->activeShapes, wide, &candidates);
    // Sleeping bodies stand still where they fell asleep: a bullet meets them there.
    if (body->bullet) spatialHashGatherShapes(world->sleepingShapes, box, &candidates);
    float slop = world->tuning.collisionSlop;
    for (size_t k = 0; k < candidates.size(); k++) {
        const Shape* other = candidates[k];
        bool isStatic = k < statics;
        if (!isStatic && !(body->bullet || bodyIsImmovable(other->body))) continue;
        if (!bbIntersects(other->bounds, isStatic ? box : wide)) continue;
        SweptShape swept = sweptShapeOf(world, s, other, isStatic, dt);
        for (const Shape* mine : body->links->shapes) {
            if (mine->world != world || mine->sensor != 0 || !sweepMayTouch(world, mine, other)) continue;
            ToiInput in = {swept.proxy, shapeLocalProxy(mine), swept.sweep, best.sweep, best.t, 0.0f, 0.0f};
            ToiResult r;
            Vec2 point;
            if (!pairFirstTouch(in, slop, kFastShare * extent.thinnest, &r, &point) || !(r.t < best.t)) continue;
            Vec2 origin = sweepPose(swept.sweep, r.t).position;
            best.t = r.t;
            best.normal = r.normal;
            best.point = point;
            best.surfaceVelocity = isStatic ? pointVelocity(other->body, other->body->position, point)
                                            : pointVelocity(other->body, origin, point);
            best.elasticity = mine->elasticity * other->elasticity;
            best.surface = swept.sweep;
        }
    }
    return best;
}

float wrapAngle(float angle) {
    double a = double(angle);
    if (std::fabs(a) < kTwoPi) return angle;
    return float(std::fmod(a, kTwoPi));
}

// Takes out the body's velocity into the surface at the touch, keeping a
// bounce of the pair's elasticity; the body is at its pose of the touch.
void stopAgainstSurface(Body* body, const SweepHit& hit) {
    Vec2 r = vecSub(hit.point, body->position);
    Vec2 n = hit.normal;
    float approach = vecDot(vecSub(pointVelocity(body, body->position, hit.point), hit.surfaceVelocity), n);
    if (approach >= 0.0f) return;
    float rn = vecCross(r, n);
    float impulse = -(1.0f + hit.elasticity) * approach / (body->invMass + body->invMoment * rn * rn);
    body->velocity = vecAdd(body->velocity, vecScale(n, impulse * body->invMass));
    body->angularVelocity += body->invMoment * rn * impulse;
}

// Puts the body at its pose of the touch, stops it against the surface, and
// lets a moving surface carry it on (moved and turned with it) to the end of
// the step, so that the surface does not pass it in the rest of the step.
void stopAtHit(Body* body, const SweepHit& hit) {
    const Sweep& sweep = hit.sweep;
    float angle = sweep.angle0 + (sweep.angle1 - sweep.angle0) * hit.t;
    body->position = vecAdd(sweep.position0, vecScale(vecSub(sweep.position1, sweep.position0), hit.t));
    body->rotation = rotationFromAngle(angle);
    stopAgainstSurface(body, hit);
    const Sweep& surface = hit.surface;
    float turn = (surface.angle1 - surface.angle0) * (1.0f - hit.t);
    Vec2 surfaceAtTouch = sweepPose(surface, hit.t).position;
    if (turn != 0.0f || surfaceAtTouch.x != surface.position1.x || surfaceAtTouch.y != surface.position1.y) {
        Vec2 offset = vecRotate(vecSub(body->position, surfaceAtTouch), rotationFromAngle(turn));
        body->position = vecAdd(surface.position1, offset);
        angle += turn;
        body->rotation = rotationFromAngle(angle);
    }
    body->angle = wrapAngle(angle);
}

ContinuousScratch* scratchOf(World* world) {
    ContinuousScratch*& s = world->internals->continuousScratch;
    if (s == nullptr) s = new ContinuousScratch();
    return s;
}

// A bound on how far body i's outlines moved in the step. Most bodies move
// little: the move along both axes plus the turn, unwrapped or not, bounds
// the motion, and where it is within the share no root or wrap is needed.
// Unwrapped it is the exact bound; a wrapped turn makes it large, and the
// exact sweep bounds it.
float motionBound(World* world, const ContinuousScratch* s, int i, float dt) {
    const Body* body = bodyAt(world, i);
    BodyExtent extent = s->extents[size_t(i)];
    StartPose start = s->start[size_t(i)];
    Vec2 move = vecSub(body->position, start.position);
    float quick = absf(move.x) + absf(move.y) + absf(body->angle - start.angle) * extent.reach;
    if (quick <= kFastShare * extent.thinnest) return quick;
    return sweepMotionBound(bodySweep(body, start, dt), extent.reach);
}

// Whether body i, which the walk noted (its quick bound passed its quiet),
// moved further than its share: its exact sweep decides.
bool movedFurtherThanShare(World* world, const ContinuousScratch* s, int i, float dt) {
    const Body* body = bodyAt(world, i);
    BodyExtent extent = s->extents[size_t(i)];
    Sweep sweep = bodySweep(body, s->start[size_t(i)], dt);
    return sweepMovesFurther(sweep, extent.reach, kFastShare * extent.thinnest);
}

// The furthest any body the step moved may have moved its outlines.
float largestMotion(World* world, ContinuousScratch* s, const int* bodyIndex, int count, float dt) {
    s->motion.resize(size_t(count));
    worldParallelFor(world, count, threadedMinimums.bodiesPerRange, [=](int begin, int end) {
        for (int k = begin; k < end; k++) {
            s->motion[size_t(k)] = motionBound(world, s, bodyIndex == nullptr ? k : bodyIndex[k], dt);
        }
    });
    float largest = 0.0f;
    for (int k = 0; k < count; k++) largest = maxf(largest, s->motion[size_t(k)]);
    return largest;
}

// The bodies to sweep this step, among those the walk noted (clearing the
// notes), and when a sweep reaches moving bodies (bullets, or immovable
// bodies with moving shapes) the furthest any body moved.
void findFastBodies(World* world, ContinuousScratch* s, float dt) {
    const int* bodyIndex = s->walk.bodyIndex;
    int count = int(s->lookCloser.size());
    s->fast.clear();
    bool reachesMoving = s->immovableMoving;
    for (int k = 0; k < count; k++) {
        if (s->lookCloser[size_t(k)] == 0) continue;
        s->lookCloser[size_t(k)] = 0;
        int i = bodyIndex == nullptr ? k : bodyIndex[k];
        if (!movedFurtherThanShare(world, s, i, dt)) continue;
        s->fast.push_back(i);
        reachesMoving = reachesMoving || bodyAt(world, i)->bullet;
    }
    if (!s->fast.empty() && reachesMoving) s->largestMotion = largestMotion(world, s, bodyIndex, count, dt);
}

}  // namespace

const ContinuousWalk* continuousWalkStart(World* world, const PtrArray* stepBodies, bool first, bool last) {
    ContinuousScratch* s = scratchOf(world);
    if (first) refreshBodies(world, s, stepBodies);
    if (last) world->internals->continuousMovedFar.store(0, std::memory_order_relaxed);
    s->walk.recordsStart = first;
    s->walk.testsMotion = last;
    return &s->walk;
}

void continuousSweepNoted(World* world, float dt) {
    world->internals->continuousMovedFar.store(0, std::memory_order_relaxed);
    ContinuousScratch* s = world->internals->continuousScratch;
    if (world->internals->continuous == 0 || s == nullptr) return;
    findFastBodies(world, s, dt);
    int fast = int(s->fast.size());
    if (fast == 0) return;
    s->hits.resize(size_t(fast));
    worldParallelFor(world, fast, kSweepsPerRange, [=](int begin, int end) {
        for (int k = begin; k < end; k++) s->hits[size_t(k)] = sweepBody(world, *s, s->fast[size_t(k)], dt);
    });
    worldParallelFor(world, fast, kSweepsPerRange, [=](int begin, int end) {
        for (int k = begin; k < end; k++) {
            if (s->hits[size_t(k)].t < 1.0f) stopAtHit(bodyAt(world, s->fast[size_t(k)]), s->hits[size_t(k)]);
        }
    });
}

void worldSetContinuous(World* world, bool on) {
    if (!checkWorld("worldSetContinuous", world)) return;
    world->internals->continuous = on ? 1 : 0;
}

bool worldIsContinuous(const World* world) {
    if (!checkNotNull("worldIsContinuous", "world", world)) return false;
    return world->internals->continuous != 0;
}

void bodySetBullet(Body* body, bool on) {
    if (!checkNotNull("bodySetBullet", "body", body)) return;
    if (body->world != nullptr && !checkWorld("bodySetBullet", body->world)) return;
    body->bullet = on;
    if (on && body->world != nullptr) body->world->internals->bulletsMarked = 1;
}

}  // namespace rigid2d
