#include "engine/collision/distance.h"

namespace rigid2d {

namespace {

// Enough for any polygon the engine meets: GJK gains a vertex of the
// difference per iteration and stops when none is new.
constexpr int kMaxGjkIterations = 32;

Vec2 posePoint(Pose pose, Vec2 p) { return vecAdd(pose.position, vecRotate(p, pose.rotation)); }

// The index of the proxy's point furthest along direction (own coordinates);
// the lowest index on a tie.
int proxySupport(const DistanceProxy& proxy, Vec2 direction) {
    int best = 0;
    float bestDot = vecDot(proxyPoint(proxy, 0), direction);
    for (int i = 1; i < proxy.count; i++) {
        float d = vecDot(proxyPoint(proxy, i), direction);
        if (d > bestDot) {
            best = i;
            bestDot = d;
        }
    }
    return best;
}

// A point of the Minkowski difference B - A with the points it came from.
struct SimplexVertex {
    Vec2 a;  // world point of A
    Vec2 b;  // world point of B
    Vec2 w;  // b - a
    int indexA;
    int indexB;
    float weight;  // barycentric weight in the closest point
};

struct Simplex {
    SimplexVertex v[3];
    int count;
};

struct PosedProxy {
    const DistanceProxy* proxy;
    Pose pose;
};

SimplexVertex simplexVertex(PosedProxy a, int indexA, PosedProxy b, int indexB) {
    Vec2 pa = posePoint(a.pose, proxyPoint(*a.proxy, indexA));
    Vec2 pb = posePoint(b.pose, proxyPoint(*b.proxy, indexB));
    return {pa, pb, vecSub(pb, pa), indexA, indexB, 1.0f};
}

// The difference's point furthest along direction: B's furthest along it,
// less A's furthest against it.
SimplexVertex supportVertex(PosedProxy a, PosedProxy b, Vec2 direction) {
    int ia = proxySupport(*a.proxy, vecUnrotate(vecNeg(direction), a.pose.rotation));
    int ib = proxySupport(*b.proxy, vecUnrotate(direction, b.pose.rotation));
    return simplexVertex(a, ia, b, ib);
}

// Reduces a segment simplex to the feature nearest the origin, with weights.
void solveSegment(Simplex* s) {
    Vec2 w1 = s->v[0].w;
    Vec2 w2 = s->v[1].w;
    Vec2 e = vecSub(w2, w1);
    float toW2 = -vecDot(w1, e);  // weight of w2, unnormalised
    float toW1 = vecDot(w2, e);   // weight of w1
    if (toW2 <= 0.0f) {
        s->v[0].weight = 1.0f;
        s->count = 1;
        return;
    }
    if (toW1 <= 0.0f) {
        s->v[0] = s->v[1];
        s->v[0].weight = 1.0f;
        s->count = 1;
        return;
    }
    float inv = 1.0f / (toW1 + toW2);
    s->v[0].weight = toW1 * inv;
    s->v[1].weight = toW2 * inv;
}

void keepEdge(Simplex* s, int i, int j, float wi, float wj) {
    SimplexVertex vi = s->v[i];
    SimplexVertex vj = s->v[j];
    float inv = 1.0f / (wi + wj);
    s->v[0] = vi;
    s->v[1] = vj;
    s->v[0].weight = wi * inv;
    s->v[1].weight = wj * inv;
    s->count = 2;
}

void keepVertex(Simplex* s, int i) {
    s->v[0] = s->v[i];
    s->v[0].weight = 1.0f;
    s->count = 1;
}

// Reduces a triangle simplex to the feature whose Voronoi region holds the
// origin; count stays 3 when the triangle holds it.
void solveTriangle(Simplex* s) {
    Vec2 w1 = s->v[0].w;
    Vec2 w2 = s->v[1].w;
    Vec2 w3 = s->v[2].w;
    Vec2 e12 = vecSub(w2, w1);
    float d12_1 = vecDot(w2, e12);
    float d12_2 = -vecDot(w1, e12);
    Vec2 e13 = vecSub(w3, w1);
    float d13_1 = vecDot(w3, e13);
    float d13_2 = -vecDot(w1, e13);
    Vec2 e23 = vecSub(w3, w2);
    float d23_1 = vecDot(w3, e23);
    float d23_2 = -vecDot(w2, e23);
    float n123 = vecCross(e12, e13);
    float d123_1 = n123 * vecCross(w2, w3);
    float d123_2 = n123 * vecCross(w3, w1);
    float d123_3 = n123 * vecCross(w1, w2);

    if (d12_2 <= 0.0f && d13_2 <= 0.0f) return keepVertex(s, 0);
    if (d12_1 > 0.0f && d12_2 > 0.0f && d123_3 <= 0.0f) return keepEdge(s, 0, 1, d12_1, d12_2);
    if (d13_1 > 0.0f && d13_2 > 0.0f && d123_2 <= 0.0f) return keepEdge(s, 0, 2, d13_1, d13_2);
    if (d12_1 <= 0.0f && d23_2 <= 0.0f) return keepVertex(s, 1);
    if (d13_1 <= 0.0f && d23_1 <= 0.0f) return keepVertex(s, 2);
    if (d23_1 > 0.0f && d23_2 > 0.0f && d123_1 <= 0.0f) return keepEdge(s, 1, 2, d23_1, d23_2);
    float inv = 1.0f / (d123_1 + d123_2 + d123_3);
    s->v[0].weight = d123_1 * inv;
    s->v[1].weight = d123_2 * inv;
    s->v[2].weight = d123_3 * inv;
}

void solveSimplex(Simplex* s) {
    if (s->count == 2) solveSegment(s);
    if (s->count == 3) solveTriangle(s);
}

Vec2 weighted(const Simplex& s, Vec2 SimplexVertex::*point) {
    Vec2 sum = vecScale(s.v[0].*point, s.v[0].weight);
    for (int i = 1; i < s.count; i++) sum = vecAdd(sum, vecScale(s.v[i].*point, s.v[i].weight));
    return sum;
}

// The direction from the simplex's nearest feature towards the origin: for
// a point, to the origin; for an edge, its perpendicular on the origin's
// side, which stays exact where the closest point itself would lose the
// digits of long shapes to rounding. (0, 0) when the origin lies on it.
Vec2 searchDirection(const Simplex& s) {
    if (s.count == 1) return vecNeg(s.v[0].w);
    Vec2 e = vecSub(s.v[1].w, s.v[0].w);
    float side = vecCross(e, vecNeg(s.v[0].w));
    if (side > 0.0f) return vecPerp(e);
    if (side < 0.0f) return vecNeg(vecPerp(e));
    return {0.0f, 0.0f};
}

bool simplexHas(const Simplex& s, const SimplexVertex& v) {
    for (int i = 0; i < s.count; i++) {
        if (s.v[i].indexA == v.indexA && s.v[i].indexB == v.indexB) return true;
    }
    return false;
}

}  // namespace

DistanceProxy shapeLocalProxy(const Shape* shape) {
    switch (shape->type) {
        case ShapeType::Circle: {
            auto* circle = static_cast<const CircleShape*>(shape);
            return {nullptr, 1, circle->radius, {circle->center, circle->center}};
        }
        case ShapeType::Segment: {
            auto* segment = static_cast<const SegmentShape*>(shape);
            return {nullptr, 2, segment->radius, {segment->endA, segment->endB}};
        }
        case ShapeType::Poly: {
            auto* poly = static_cast<const PolyShape*>(shape);
            return {poly->vertices, poly->vertexCount, 0.0f, {}};
        }
    }
    return {nullptr, 1, 0.0f, {}};
}

DistanceProxy shapeWorldProxy(const Shape* shape) {
    switch (shape->type) {
        case ShapeType::Circle: {
            auto* circle = static_cast<const CircleShape*>(shape);
            return {nullptr, 1, circle->radius, {circle->worldCenter, circle->worldCenter}};
        }
        case ShapeType::Segment: {
            auto* segment = static_cast<const SegmentShape*>(shape);
            return {nullptr, 2, segment->radius, {segment->worldEndA, segment->worldEndB}};
        }
        case ShapeType::Poly: {
            auto* poly = static_cast<const PolyShape*>(shape);
            return {poly->worldVertices, poly->vertexCount, 0.0f, {}};
        }
    }
    return {nullptr, 1, 0.0f, {}};
}

float proxyReach(const DistanceProxy& proxy) {
    float reach = 0.0f;
    for (int i = 0; i < proxy.count; i++) {
        float r = vecLength(proxyPoint(proxy, i));
        reach = r > reach ? r : reach;
    }
    return reach;
}

DistanceResult proxyDistance(const DistanceProxy& a, Pose poseA, const DistanceProxy& b, Pose poseB) {
    PosedProxy pa = {&a, poseA};
    PosedProxy pb = {&b, poseB};
    Simplex s;
    s.v[0] = simplexVertex(pa, 0, pb, 0);
    s.count = 1;
    int iterations = 0;
    bool overlap = false;
    while (iterations < kMaxGjkIterations) {
        iterations += 1;
        Simplex before = s;
        solveSimplex(&s);
        if (s.count == 3) {
            overlap = true;
            break;
        }
        Vec2 direction = searchDirection(s);
        if (direction.x == 0.0f && direction.y == 0.0f) {
            overlap = true;
            break;
        }
        SimplexVertex next = supportVertex(pa, pb, direction);
        // No new vertex, or none further towards the origin than the
        // simplex's feature: its closest point is final.
        if (simplexHas(before, next) || vecDot(next.w, direction) <= vecDot(s.v[0].w, direction)) break;
        s.v[s.count] = next;
        s.count += 1;
    }
    DistanceResult result;
    result.pointA = weighted(s, &SimplexVertex::a);
    result.pointB = weighted(s, &SimplexVertex::b);
    result.iterations = iterations;
    if (overlap) {
        result.pointB = result.pointA;
        result.distance = 0.0f;
    } else {
        result.distance = vecLength(vecSub(result.pointB, result.pointA));
    }
    return result;
}

}  // namespace rigid2d
