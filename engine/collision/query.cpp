#include "engine/collision/query.h"

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstddef>
#include <utility>
#include <vector>

#include "engine/collision/collision.h"
#include "engine/collision/distance.h"
#include "engine/collision/shape.h"
#include "engine/collision/spatial_hash.h"
#include "engine/collision/time_of_impact.h"
#include "engine/core/check.h"
#include "engine/world/world.h"
#include "rigid2d/world.h"

namespace rigid2d {

namespace {

float minf(float a, float b) { return a < b ? a : b; }
float maxf(float a, float b) { return a > b ? a : b; }
float clampf(float v, float lo, float hi) { return minf(maxf(v, lo), hi); }

bool bbContains(BoundingBox box, Vec2 p) {
    return box.left <= p.x && p.x <= box.right && box.bottom <= p.y && p.y <= box.top;
}

BoundingBox segmentBox(Vec2 a, Vec2 b) { return {minf(a.x, b.x), minf(a.y, b.y), maxf(a.x, b.x), maxf(a.y, b.y)}; }

// The unit vector against the direction d, or (0, 0) for no direction.
Vec2 againstDirection(Vec2 d) {
    if (d.x == 0.0f && d.y == 0.0f) return {0.0f, 0.0f};
    return vecNeg(vecNormalize(d));
}

// The unit vector from `from` to `to`, or fallback where they coincide.
Vec2 directionOr(Vec2 from, Vec2 to, Vec2 fallback) {
    Vec2 d = vecSub(to, from);
    if (d.x == 0.0f && d.y == 0.0f) return fallback;
    return vecNormalize(d);
}

// ---- Points ------------------------------------------------------------------

int circleContainsPoint(const CircleShape* circle, Vec2 p) {
    float r = circle->radius;
    return vecLengthSq(vecSub(p, circle->worldCenter)) <= r * r;
}

// Within radius of the core from a to b: beyond an end, of that end; between
// the ends, of the line, compared as cross(d, p - a)² <= r² |d|² so that a
// point on a thin segment's line gives exactly 0.
int coreWithin(Vec2 a, Vec2 b, float radius, Vec2 p) {
    Vec2 d = vecSub(b, a);
    float rr = radius * radius;
    if (vecDot(vecSub(p, a), d) < 0.0f) return vecLengthSq(vecSub(p, a)) <= rr;
    if (vecDot(vecSub(p, b), d) > 0.0f) return vecLengthSq(vecSub(p, b)) <= rr;
    float across = vecCross(d, vecSub(p, a));
    return across * across <= rr * vecDot(d, d);
}

int segmentContainsPoint(const SegmentShape* segment, Vec2 p) {
    return coreWithin(segment->worldEndA, segment->worldEndB, segment->radius, p);
}

int shapeContains(const Shape* shape, Vec2 p) {
    if (!bbContains(shape->bounds, p)) return 0;
    switch (shape->type) {
        case ShapeType::Circle: return circleContainsPoint(static_cast<const CircleShape*>(shape), p);
        case ShapeType::Segment: return segmentContainsPoint(static_cast<const SegmentShape*>(shape), p);
        case ShapeType::Poly: return polyContainsPoint(static_cast<const PolyShape*>(shape), p);
    }
    return 0;
}

// ---- Segments ----------------------------------------------------------------

// The first fraction t in [0, 1] at which a + t d reaches the disc, for a start
// outside it. The distance of the centre from the line comes from a cross
// product, not from a difference of squares, so a grazing ray stays exact.
bool discFirstFraction(Vec2 a, Vec2 d, Vec2 center, float radius, float* fraction) {
    float dd = vecDot(d, d);
    if (dd == 0.0f) return false;
    Vec2 f = vecSub(center, a);
    float along = vecDot(f, d);
    float across = vecCross(d, f);
    float reach = radius * radius * dd - across * across;  // (half chord · |d|)²
    if (reach < 0.0f) return false;
    float root = float(std::sqrt(double(reach)));
    float t = (along - root) / dd;
    if (t > 1.0f || along + root < 0.0f) return false;
    *fraction = maxf(t, 0.0f);
    return true;
}

// The outward normal of a disc at point. A disc of radius 0 (a point) has
// none of its own and takes the one against the segment.
Vec2 discNormal(Vec2 center, float radius, Vec2 point, Vec2 d) {
    return radius > 0.0f ? directionOr(center, point, againstDirection(d)) : againstDirection(d);
}

SegmentQueryHit hitAt(const Shape* shape, Vec2 a, Vec2 d, float fraction, Vec2 normal) {
    return {const_cast<Shape*>(shape), fraction, vecAdd(a, vecScale(d, fraction)), normal};
}

int circleFirstHit(const CircleShape* circle, Vec2 a, Vec2 d, SegmentQueryHit* out) {
    float t;
    if (!discFirstFraction(a, d, circle->worldCenter, circle->radius, &t)) return 0;
    *out = hitAt(circle, a, d, t, {0.0f, 0.0f});
    out->normal = discNormal(circle->worldCenter, circle->radius, out->point, d);
    return 1;
}

// The side of the thick segment facing the start: the core's line moved out
// by the radius, reached between the two ends.
bool segmentSideFraction(const SegmentShape* segment, Vec2 a, Vec2 d, float* fraction, Vec2* normal) {
    Vec2 endA = segment->worldEndA;
    Vec2 endB = segment->worldEndB;
    Vec2 axis = vecSub(endB, endA);
    // cross(axis, p - endA) is |axis| times p's distance left of the core.
    float side = vecCross(axis, vecSub(a, endA));
    float closing = vecCross(axis, d);
    float sign = side >= 0.0f ? 1.0f : -1.0f;
    if (sign * closing >= 0.0f) return false;
    float offset = sign * segment->radius * vecLength(axis);
    float t = maxf((offset - side) / closing, 0.0f);
    if (t > 1.0f) return false;
    Vec2 p = vecAdd(a, vecScale(d, t));
    if (vecDot(vecSub(p, endA), axis) < 0.0f || vecDot(vecSub(p, endB), axis) > 0.0f) return false;
    *fraction = t;
    *normal = vecScale(segment->worldNormal, sign);
    return true;
}

// The earliest of the facing side and the two rounded ends; the side wins a tie.
int segmentFirstHit(const SegmentShape* segment, Vec2 a, Vec2 d, SegmentQueryHit* out) {
    float best = INFINITY;
    Vec2 normal = {0.0f, 0.0f};
    float t;
    Vec2 sideNormal;
    if (segmentSideFraction(segment, a, d, &t, &sideNormal)) {
        best = t;
        normal = sideNormal;
    }
    for (Vec2 end : {segment->worldEndA, segment->worldEndB}) {
        if (!discFirstFraction(a, d, end, segment->radius, &t) || !(t < best)) continue;
        best = t;
        normal = discNormal(end, segment->radius, vecAdd(a, vecScale(d, t)), d);
    }
    if (best == INFINITY) return 0;
    *out = hitAt(segment, a, d, best, normal);
    return 1;
}

// Clips the segment against every edge's half-plane: it enters the polygon at
// the latest entering edge (the lower index on a tie) unless it leaves one
// before that or runs outside and parallel to one.
int polyFirstHit(const PolyShape* poly, Vec2 a, Vec2 d, SegmentQueryHit* out) {
    float enter = -INFINITY;
    float leave = 1.0f;
    int edge = -1;
    for (int i = 0; i < poly->vertexCount; i++) {
        PolyAxis axis = poly->worldAxes[i];
        float outside = vecDot(axis.normal, a) - axis.distance;
        float closing = vecDot(axis.normal, d);
        if (closing == 0.0f) {
            if (outside > 0.0f) return 0;
            continue;
        }
        float t = -outside / closing;
        if (closing < 0.0f && t > enter) {
            enter = t;
            edge = i;
        } else if (closing > 0.0f) {
            leave = minf(leave, t);
        }
        if (enter > leave) return 0;
    }
    if (edge < 0) return 0;
    *out = hitAt(poly, a, d, maxf(enter, 0.0f), poly->worldAxes[edge].normal);
    return 1;
}

int shapeFirstHit(const Shape* shape, Vec2 a, Vec2 b, SegmentQueryHit* out) {
    if (!bbIntersects(shape->bounds, segmentBox(a, b))) return 0;
    Vec2 d = vecSub(b, a);
    if (shapeContains(shape, a)) {
        *out = hitAt(shape, a, d, 0.0f, againstDirection(d));
        out->point = a;
        return 1;
    }
    switch (shape->type) {
        case ShapeType::Circle: return circleFirstHit(static_cast<const CircleShape*>(shape), a, d, out);
        case ShapeType::Segment: return segmentFirstHit(static_cast<const SegmentShape*>(shape), a, d, out);
        case ShapeType::Poly: return polyFirstHit(static_cast<const PolyShape*>(shape), a, d, out);
    }
    return 0;
}

// ---- Boxes -------------------------------------------------------------------

float boxDistanceSq(BoundingBox box, Vec2 p) {
    Vec2 nearest = {clampf(p.x, box.left, box.right), clampf(p.y, box.bottom, box.top)};
    return vecLengthSq(vecSub(p, nearest));
}

int circleOverlapsBox(const CircleShape* circle, BoundingBox box) {
    float r = circle->radius;
    return boxDistanceSq(box, circle->worldCenter) <= r * r;
}

struct BoxCorners {
    Vec2 at[4];
};

BoxCorners boxCorners(BoundingBox box) {
    return {{{box.left, box.bottom}, {box.left, box.top}, {box.right, box.top}, {box.right, box.bottom}}};
}

// The core line a to b meets the box: their boxes overlap and the box's
// corners are not all strictly on one side of the line.
bool coreMeetsBox(Vec2 a, Vec2 b, BoundingBox box) {
    if (!bbIntersects(segmentBox(a, b), box)) return false;
    Vec2 d = vecSub(b, a);
    BoxCorners corners = boxCorners(box);
    bool left = false;
    bool right = false;
    for (Vec2 corner : corners.at) {
        float side = vecCross(d, vecSub(corner, a));
        left = left || side >= 0.0f;
        right = right || side <= 0.0f;
    }
    return left && right;
}

// Apart from the core, the nearest points are an end of the core and the box,
// or a corner of the box and the core.
int segmentOverlapsBox(const SegmentShape* segment, BoundingBox box) {
    Vec2 a = segment->worldEndA;
    Vec2 b = segment->worldEndB;
    float r = segment->radius;
    if (coreMeetsBox(a, b, box)) return 1;
    if (r == 0.0f) return 0;
    if (boxDistanceSq(box, a) <= r * r || boxDistanceSq(box, b) <= r * r) return 1;
    BoxCorners corners = boxCorners(box);
    for (Vec2 corner : corners.at) {
        if (coreWithin(a, b, r, corner)) return 1;
    }
    return 0;
}

// Separating axes: the box's own two (its bounds test) and the polygon's
// edges, each tested with the box corner furthest inside it.
int polyOverlapsBox(const PolyShape* poly, BoundingBox box) {
    for (int i = 0; i < poly->vertexCount; i++) {
        PolyAxis axis = poly->worldAxes[i];
        Vec2 deepest = {axis.normal.x > 0.0f ? box.left : box.right, axis.normal.y > 0.0f ? box.bottom : box.top};
        if (vecDot(axis.normal, deepest) - axis.distance > 0.0f) return 0;
    }
    return 1;
}

int shapeOverlapsBox(const Shape* shape, BoundingBox box) {
    if (!bbIntersects(shape->bounds, box)) return 0;
    switch (shape->type) {
        case ShapeType::Circle: return circleOverlapsBox(static_cast<const CircleShape*>(shape), box);
        case ShapeType::Segment: return segmentOverlapsBox(static_cast<const SegmentShape*>(shape), box);
        case ShapeType::Poly: return polyOverlapsBox(static_cast<const PolyShape*>(shape), box);
    }
    return 0;
}

// ---- The cell walk -----------------------------------------------------------

// The extent of cell k along one axis: truncation toward zero makes cell 0
// span (-size, size), cell k > 0 [k size, (k + 1) size) and k < 0
// ((k - 1) size, k size].
float cellLow(int64_t k, float size) { return float(k > 0 ? k : k - 1) * size; }
float cellHigh(int64_t k, float size) { return float(k < 0 ? k : k + 1) * size; }

// How far computed coordinates may stray from the exact segment and cell
// boundaries: far more than the rounding of the few operations involved, and
// a small share of a cell near the origin.
float walkMargin(float a, float b, float size) {
    constexpr float kShare = 0x1p-18f;
    return std::fabs(a) * kShare + std::fabs(b) * kShare + size * kShare;
}

bool segmentIsSteep(Vec2 a, Vec2 b) { return std::fabs(b.y - a.y) > std::fabs(b.x - a.x); }

// The cells the walk visits, about: its strips plus the rows it climbs.
double segmentCellEstimate(float size, Vec2 a, Vec2 b) {
    double columns = std::fabs(double(spatialHashCellCoord(b.x, size)) - double(spatialHashCellCoord(a.x, size)));
    double rows = std::fabs(double(spatialHashCellCoord(b.y, size)) - double(spatialHashCellCoord(a.y, size)));
    return columns + rows + 1.0;
}

// ---- Gathering candidates ----------------------------------------------------

struct QueryFilter {
    uint32_t layers;
    uint32_t group;
};

bool filterAccepts(QueryFilter filter, const Shape* shape) {
    return (shape->layers & filter.layers) != 0 && !(filter.group != 0 && shape->group == filter.group);
}

// The shapes one query has already considered: the first few in a list of
// its own, so that a small query allocates nothing, then by open addressing.
// Addresses decide membership only, never the order of results.
struct ShapeSet {
    static constexpr size_t kListed = 32;
    const Shape* listed[kListed];
    std::vector<const Shape*> slots;  // a power of two long once in use; null marks a free slot
    size_t count = 0;
};

size_t shapeSetHome(const ShapeSet& set, const Shape* shape) {
    return size_t(addressIdentity(shape)) & (set.slots.size() - 1);
}

void shapeSetPlace(ShapeSet* set, const Shape* shape) {
    size_t mask = set->slots.size() - 1;
    size_t i = shapeSetHome(*set, shape);
    while (set->slots[i] != nullptr) i = (i + 1) & mask;
    set->slots[i] = shape;
}

void shapeSetGrow(ShapeSet* set) {
    std::vector<const Shape*> old = std::move(set->slots);
    if (old.empty()) old.assign(set->listed, set->listed + set->count);
    set->slots.assign(old.size() < 64 ? 128 : old.size() * 2, nullptr);
    for (const Shape* shape : old) {
        if (shape != nullptr) shapeSetPlace(set, shape);
    }
}

// True the first time the query meets shape.
bool shapeSetInsert(ShapeSet* set, const Shape* shape) {
    if (set->slots.empty()) {
        for (size_t i = 0; i < set->count; i++) {
            if (set->listed[i] == shape) return false;
        }
        if (set->count < ShapeSet::kListed) {
            set->listed[set->count++] = shape;
            return true;
        }
    }
    if (2 * (set->count + 1) > set->slots.size()) shapeSetGrow(set);
    size_t mask = set->slots.size() - 1;
    for (size_t i = shapeSetHome(*set, shape);; i = (i + 1) & mask) {
        if (set->slots[i] == shape) return false;
        if (set->slots[i] == nullptr) {
            set->slots[i] = shape;
            set->count += 1;
            return true;
        }
    }
}

// Calls consider(shape) for each shape of the bucket that the filter accepts
// and the query has not met yet, in the bucket's order. A removed object's
// handle stays in its leftover bins with a null object until the next rehash.
template <typename Consider>
void bucketEachNewShape(const SpatialHash* hash, uint32_t bucket, QueryFilter filter, ShapeSet* seen,
                        Consider consider) {
    for (const SpatialHashBin* bin = hash->table[bucket]; bin != nullptr; bin = bin->next) {
        auto* shape = static_cast<Shape*>(bin->handle->object);
        if (shape == nullptr || !filterAccepts(filter, shape) || !shapeSetInsert(seen, shape)) continue;
        consider(shape);
    }
}

// Every bucket that holds bins, in index order, from the occupancy bitmap.
template <typename Visit>
void hashEachOccupiedBucket(const SpatialHash* hash, Visit visit) {
    int wordCount = hash->cellCount / 64 + 1;
    for (int w = 0; w < wordCount; w++) {
        for (uint64_t bits = hash->occupiedBuckets[w]; bits != 0; bits &= bits - 1) {
            visit(uint32_t(w) * 64 + uint32_t(std::countr_zero(bits)));
        }
    }
}

// The bucket of every cell the box covers, columns outer and rows inner, as
// the hash bins; every occupied bucket once if there are more cells than buckets.
template <typename Visit>
void hashEachBucketOfBox(const SpatialHash* hash, BoundingBox box, Visit visit) {
    float size = hash->cellSize;
    int64_t i0 = spatialHashCellCoord(box.left, size);
    int64_t i1 = spatialHashCellCoord(box.right, size);
    int64_t j0 = spatialHashCellCoord(box.bottom, size);
    int64_t j1 = spatialHashCellCoord(box.top, size);
    if (i0 > i1 || j0 > j1) return;
    if (double(i1 - i0 + 1) * double(j1 - j0 + 1) > double(hash->cellCount)) {
        hashEachOccupiedBucket(hash, visit);
        return;
    }
    for (int64_t i = i0; i <= i1; i++) {
        for (int64_t j = j0; j <= j1; j++) visit(spatialHashBucketIndex(int32_t(i), int32_t(j), hash->cellCount));
    }
}

// Appends to found, in discovery order, every accepted shape of the world
// whose bins meet the box's cells and that passes test.
template <typename Test>
void worldGatherShapes(const World* world, BoundingBox box, QueryFilter filter, Test test,
                       std::vector<Shape*>* found) {
    ShapeSet seen;
    for (const SpatialHash* hash : {world->staticShapes, world->activeShapes, world->sleepingShapes}) {
        if (hash == world->sleepingShapes && hash->handleSet->entryCount == 0) continue;
        hashEachBucketOfBox(hash, box, [&](uint32_t bucket) {
            bucketEachNewShape(hash, bucket, filter, &seen, [&](Shape* shape) {
                if (test(shape)) found->push_back(shape);
            });
        });
    }
}

// A segment query's walk over one hash after another: every hit, or only the
// first so far (hits null).
struct SegmentWalk {
    const SpatialHash* hash;
    bool steep;    // as the walk over hash chose its major axis
    int64_t step;  // +1 or -1: the direction of its strips
    Vec2 a;
    Vec2 b;
    QueryFilter filter;
    ShapeSet seen;
    std::vector<SegmentQueryHit>* hits;
    SegmentQueryHit best;
    bool found;
};

void segmentWalkBucket(SegmentWalk* walk, uint32_t bucket) {
    bucketEachNewShape(walk->hash, bucket, walk->filter, &walk->seen, [&](Shape* shape) {
        SegmentQueryHit hit;
        if (!shapeFirstHit(shape, walk->a, walk->b, &hit)) return;
        if (walk->hits != nullptr) {
            walk->hits->push_back(hit);
        } else if (!walk->found || hit.fraction < walk->best.fraction) {
            walk->best = hit;
            walk->found = true;
        }
    });
}

// Looking for the first hit, the walk ends two strips past the best hit's:
// any shape reached no later lies in a strip up to that one, which the
// margins of the walk leave room for.
bool segmentWalkPastBest(const SegmentWalk* walk, int32_t i, int32_t j) {
    if (walk->hits != nullptr || !walk->found) return false;
    bool steep = walk->steep;
    int64_t bestStrip = spatialHashCellCoord(steep ? walk->best.point.y : walk->best.point.x, walk->hash->cellSize);
    return (int64_t(steep ? j : i) - bestStrip) * walk->step > 2;
}

int segmentWalkCell(int32_t i, int32_t j, void* data) {
    auto* walk = static_cast<SegmentWalk*>(data);
    if (segmentWalkPastBest(walk, i, j)) return 0;
    segmentWalkBucket(walk, spatialHashBucketIndex(i, j, walk->hash->cellCount));
    return 1;
}

void segmentWalkHash(SegmentWalk* walk, const SpatialHash* hash) {
    walk->hash = hash;
    walk->steep = segmentIsSteep(walk->a, walk->b);
    float size = hash->cellSize;
    int64_t first = spatialHashCellCoord(walk->steep ? walk->a.y : walk->a.x, size);
    int64_t last = spatialHashCellCoord(walk->steep ? walk->b.y : walk->b.x, size);
    walk->step = last >= first ? 1 : -1;
    if (segmentCellEstimate(hash->cellSize, walk->a, walk->b) > double(hash->cellCount)) {
        hashEachOccupiedBucket(hash, [&](uint32_t bucket) { segmentWalkBucket(walk, bucket); });
        return;
    }
    spatialHashSegmentCells(hash, walk->a, walk->b, segmentWalkCell, walk);
}

void worldWalkSegment(const World* world, SegmentWalk* walk) {
    segmentWalkHash(walk, world->staticShapes);
    segmentWalkHash(walk, world->activeShapes);
    if (world->sleepingShapes->handleSet->entryCount > 0) segmentWalkHash(walk, world->sleepingShapes);
}

// ---- Shape casts -------------------------------------------------------------

// The box of a posed proxy, radius included.
BoundingBox proxyBounds(const DistanceProxy& proxy, Pose pose) {
    Vec2 p = vecAdd(pose.position, vecRotate(proxyPoint(proxy, 0), pose.rotation));
    BoundingBox box = {p.x, p.y, p.x, p.y};
    for (int i = 1; i < proxy.count; i++) {
        p = vecAdd(pose.position, vecRotate(proxyPoint(proxy, i), pose.rotation));
        box = {minf(box.left, p.x), minf(box.bottom, p.y), maxf(box.right, p.x), maxf(box.top, p.y)};
    }
    float r = proxy.radius;
    return {box.left - r, box.bottom - r, box.right + r, box.top + r};
}

BoundingBox boxUnion(BoundingBox a, BoundingBox b) {
    return {minf(a.left, b.left), minf(a.bottom, b.bottom), maxf(a.right, b.right), maxf(a.top, b.top)};
}

// A cast: the shape's proxy on its sweep, and the touching tolerance.
struct ShapeCast {
    const Shape* shape;
    DistanceProxy proxy;
    Sweep sweep;
    float tolerance;
};

// The cast's first touch of one shape (its cached world geometry, still).
bool shapeCastHit(const ShapeCast& cast, const Shape* other, ShapeCastHit* out) {
    DistanceProxy target = shapeWorldProxy(other);
    // Stops between half the tolerance and the whole of it before touching.
    float half = 0.5f * cast.tolerance;
    ToiInput in = {target, cast.proxy, sweepStill({0.0f, 0.0f}, 0.0f), cast.sweep, 1.0f,
                   target.radius + cast.proxy.radius + half, half};
    ToiResult r = timeOfImpact(in);
    if (r.state == kToiSeparated) return false;
    Vec2 d = vecSub(cast.sweep.position1, cast.sweep.position0);
    bool inside = r.distance == 0.0f;  // the cores overlap: no normal of their own
    Vec2 normal = inside ? againstDirection(d) : r.normal;
    Vec2 point = inside ? r.pointA : vecAdd(r.pointA, vecScale(r.normal, target.radius));
    *out = {const_cast<Shape*>(other), r.t, point, normal};
    return true;
}

// ---- Checks ------------------------------------------------------------------

bool checkShape(const char* function, const Shape* shape) {
    if (!checkNotNull(function, "shape", shape)) return false;
    int kind = int(shape->type);
    return (kind >= 0 && kind <= 2) ||
           checkFail(function, "shape must be a circle, segment or polygon (got kind %d)", kind);
}

bool checkBox(const char* function, BoundingBox box) {
    auto got = [&](const char* rule) {
        return checkFail(function, "box must %s (got left %.3g, bottom %.3g, right %.3g, top %.3g)", rule,
                         double(box.left), double(box.bottom), double(box.right), double(box.top));
    };
    if (!(isFinite(box.left) && isFinite(box.bottom) && isFinite(box.right) && isFinite(box.top))) {
        return got("be finite");
    }
    return (box.left <= box.right && box.bottom <= box.top) || got("have left <= right and bottom <= top");
}

bool checkSegment(const char* function, Vec2 a, Vec2 b) {
    return checkFinite(function, "a", a) && checkFinite(function, "b", b);
}

// The step rebuilds the hashes, so every build refuses a query from inside
// it, and says so.
bool queryAllowed(const char* function, const World* world) {
    if (!checkNotNull(function, "world", world)) return false;
    if (world->internals->stepping == 0) return true;
    checkFail(function, "the world is inside worldStep (query it between steps)");
    return false;
}

}  // namespace

int64_t spatialHashSegmentCells(const SpatialHash* hash, Vec2 a, Vec2 b, SegmentCellFn fn, void* data) {
    float size = hash->cellSize;
    bool steep = segmentIsSteep(a, b);
    // m runs along the major axis, v along the other, so |slope| <= 1.
    float m0 = steep ? a.y : a.x;
    float m1 = steep ? b.y : b.x;
    float v0 = steep ? a.x : a.y;
    float v1 = steep ? b.x : b.y;
    float slope = m1 == m0 ? 0.0f : (v1 - v0) / (m1 - m0);
    float marginM = walkMargin(m0, m1, size);
    float marginV = walkMargin(v0, v1, size);
    float mLow = minf(m0, m1);
    float mHigh = maxf(m0, m1);
    int64_t first = spatialHashCellCoord(m0, size);
    int64_t last = spatialHashCellCoord(m1, size);
    int64_t step = last >= first ? 1 : -1;
    float towards = float(step);
    int64_t visited = 0;
    for (int64_t k = first;; k += step) {
        // The segment's part in strip k, widened by the margin on both sides.
        float enter = step > 0 ? cellLow(k, size) : cellHigh(k, size);
        float leave = step > 0 ? cellHigh(k, size) : cellLow(k, size);
        enter = k == first ? m0 : clampf(enter - towards * marginM, mLow, mHigh);
        leave = k == last ? m1 : clampf(leave + towards * marginM, mLow, mHigh);
        float vEnter = k == first ? v0 : v0 + (enter - m0) * slope;
        float vLeave = k == last ? v1 : v0 + (leave - m0) * slope;
        int64_t rowLow = spatialHashCellCoord(minf(vEnter, vLeave) - marginV, size);
        int64_t rowHigh = spatialHashCellCoord(maxf(vEnter, vLeave) + marginV, size);
        bool rising = v1 >= v0;
        for (int64_t n = 0; n <= rowHigh - rowLow; n++) {
            int64_t row = rising ? rowLow + n : rowHigh - n;
            visited += 1;
            int more = steep ? fn(int32_t(row), int32_t(k), data) : fn(int32_t(k), int32_t(row), data);
            if (!more) return visited;
        }
        if (k == last) return visited;
    }
}

void spatialHashGatherShapes(const SpatialHash* hash, BoundingBox box, std::vector<Shape*>* found) {
    ShapeSet seen;
    QueryFilter all = {0xFFFFFFFFu, 0};
    hashEachBucketOfBox(hash, box, [&](uint32_t bucket) {
        bucketEachNewShape(hash, bucket, all, &seen, [&](Shape* shape) { found->push_back(shape); });
    });
}

int shapePointQuery(const Shape* shape, Vec2 point) {
    if (!(checkShape("shapePointQuery", shape) && checkFinite("shapePointQuery", "point", point))) {
        return 0;
    }
    return shapeContains(shape, point);
}

int shapeSegmentQuery(const Shape* shape, Vec2 a, Vec2 b, SegmentQueryHit* out) {
    constexpr const char* fn = "shapeSegmentQuery";
    if (!(checkShape(fn, shape) && checkSegment(fn, a, b) && checkNotNull(fn, "out", out))) return 0;
    return shapeFirstHit(shape, a, b, out);
}

int shapeBoxQuery(const Shape* shape, BoundingBox box) {
    if (!(checkShape("shapeBoxQuery", shape) && checkBox("shapeBoxQuery", box))) return 0;
    return shapeOverlapsBox(shape, box);
}

void worldPointQuery(World* world, Vec2 point, uint32_t layers, uint32_t group, WorldShapeQueryFn fn, void* data) {
    constexpr const char* name = "worldPointQuery";
    if (!queryAllowed(name, world)) return;
    if (!(checkFinite(name, "point", point) && checkNotNull(name, "fn", fn))) return;
    std::vector<Shape*> found;
    worldGatherShapes(world, {point.x, point.y, point.x, point.y}, {layers, group},
                      [&](const Shape* shape) { return shapeContains(shape, point); }, &found);
    for (Shape* shape : found) fn(shape, data);
}

void worldGatherBoxCandidates(const World* world, BoundingBox box, uint32_t layers, uint32_t group,
                              std::vector<Shape*>* found) {
    worldGatherShapes(world, box, {layers, group}, [&](const Shape* shape) { return bbIntersects(shape->bounds, box); },
                      found);
}

void worldBoxQuery(World* world, BoundingBox box, uint32_t layers, uint32_t group, WorldShapeQueryFn fn,
                   void* data) {
    constexpr const char* name = "worldBoxQuery";
    if (!queryAllowed(name, world)) return;
    if (!(checkBox(name, box) && checkNotNull(name, "fn", fn))) return;
    std::vector<Shape*> found;
    worldGatherShapes(world, box, {layers, group}, [&](const Shape* shape) { return shapeOverlapsBox(shape, box); },
                      &found);
    for (Shape* shape : found) fn(shape, data);
}

void worldSegmentQuery(World* world, Vec2 a, Vec2 b, uint32_t layers, uint32_t group, WorldSegmentQueryFn fn,
                       void* data) {
    constexpr const char* name = "worldSegmentQuery";
    if (!queryAllowed(name, world)) return;
    if (!(checkSegment(name, a, b) && checkNotNull(name, "fn", fn))) return;
    std::vector<SegmentQueryHit> hits;
    SegmentWalk walk = {nullptr, false, 1, a, b, {layers, group}, {}, &hits, {}, false};
    worldWalkSegment(world, &walk);
    std::stable_sort(hits.begin(), hits.end(),
                     [](const SegmentQueryHit& x, const SegmentQueryHit& y) { return x.fraction < y.fraction; });
    for (const SegmentQueryHit& hit : hits) fn(&hit, data);
}

int worldSegmentQueryFirst(World* world, Vec2 a, Vec2 b, uint32_t layers, uint32_t group, SegmentQueryHit* out) {
    constexpr const char* name = "worldSegmentQueryFirst";
    if (!queryAllowed(name, world)) return 0;
    if (!(checkSegment(name, a, b) && checkNotNull(name, "out", out))) return 0;
    SegmentWalk walk = {nullptr, false, 1, a, b, {layers, group}, {}, nullptr, {}, false};
    worldWalkSegment(world, &walk);
    if (walk.found) *out = walk.best;
    return walk.found ? 1 : 0;
}

int worldShapeCast(World* world, const Shape* shape, float angle, Vec2 a, Vec2 b, uint32_t layers, uint32_t group,
                   ShapeCastHit* out) {
    constexpr const char* name = "worldShapeCast";
    if (!queryAllowed(name, world)) return 0;
    if (!(checkShape(name, shape) && checkFinite(name, "angle", angle) && checkSegment(name, a, b) &&
          checkNotNull(name, "out", out))) {
        return 0;
    }
    ShapeCast cast = {shape, shapeLocalProxy(shape), {a, b, angle, angle}, 0.25f * world->tuning.collisionSlop};
    BoundingBox swept = boxUnion(proxyBounds(cast.proxy, sweepPose(cast.sweep, 0.0f)),
                                 proxyBounds(cast.proxy, sweepPose(cast.sweep, 1.0f)));
    float margin = cast.tolerance;
    swept = {swept.left - margin, swept.bottom - margin, swept.right + margin, swept.top + margin};
    std::vector<Shape*> candidates;
    worldGatherShapes(world, swept, {layers, group},
                      [&](const Shape* other) {
                          return other->body != shape->body && bbIntersects(other->bounds, swept);
                      },
                      &candidates);
    bool found = false;
    for (const Shape* other : candidates) {
        ShapeCastHit hit;
        if (!shapeCastHit(cast, other, &hit) || (found && !(hit.fraction < out->fraction))) continue;
        *out = hit;
        found = true;
    }
    return found ? 1 : 0;
}

}  // namespace rigid2d
