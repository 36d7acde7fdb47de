#include "engine/collision/soft_collision.h"

#include <cstdlib>
#include <cstring>

#include "engine/collision/shape.h"
#include "engine/solver/lanes.h"
#include "engine/world/world.h"
#include "rigid2d/soft_step.h"

namespace rigid2d {

namespace {

// Preference of the first shape's face over the second's, in units, so that
// the reference face does not flip between steps over rounding.
constexpr float kReferenceTolerance = 0.01f;

struct ClipPoint {
    Vec2 point;
    uint32_t id;  // 0 and 1: an incident vertex; 2 and 3: cut by a side plane
};

// Keeps the part of the two-point segment with dot(normal, p) <= offset;
// false when none is left.
bool clipSide(ClipPoint seg[2], Vec2 normal, float offset, uint32_t cutId) {
    float d0 = vecDot(normal, seg[0].point) - offset;
    float d1 = vecDot(normal, seg[1].point) - offset;
    if (d0 > 0.0f && d1 > 0.0f) return false;
    if (d0 <= 0.0f && d1 <= 0.0f) return true;
    float share = d0 / (d0 - d1);
    Vec2 cut = vecAdd(seg[0].point, vecScale(vecSub(seg[1].point, seg[0].point), share));
    if (d0 > 0.0f) {
        seg[0] = {cut, cutId};
    } else {
        seg[1] = {cut, cutId + 1};
    }
    return true;
}

// Clips seg to the slab between the ends v1 and v2 of a reference face.
bool clipToFace(ClipPoint seg[2], Vec2 v1, Vec2 v2) {
    Vec2 t = vecNormalize(vecSub(v2, v1));
    return clipSide(seg, vecNeg(t), -vecDot(t, v1), 2) && clipSide(seg, t, vecDot(t, v2), 2);
}

// Writes the clipped points within the margin of the face (normal n, offset
// d) to out from *count on, each midway between the point and the face;
// normalOut points from shape a towards shape b.
void emitContacts(Contact* out, int* count, const ClipPoint seg[2], Vec2 n, float d, Vec2 normalOut,
                  uint32_t featureBase, float margin) {
    for (int k = 0; k < 2; k++) {
        float s = vecDot(n, seg[k].point) - d;
        if (s > margin) continue;
        Vec2 p = vecSub(seg[k].point, vecScale(n, 0.5f * s));
        contactInit(&out[(*count)++], p, normalOut, s, hashPair(featureBase, seg[k].id));
    }
}

// The least distance of poly's vertices beyond the line (normal, distance).
float polyDistanceBeyond(const PolyShape* poly, Vec2 normal, float distance) {
    float least = vecDot(normal, poly->worldVertices[0]);
    for (int i = 1; i < poly->vertexCount; i++) {
        float v = vecDot(normal, poly->worldVertices[i]);
        least = v < least ? v : least;
    }
    return least - distance;
}

// The axes of faces first to first + 3 of poly, one per lane; lanes past
// the last face are padding, never read.
struct AxisLanes {
    lanes::Lanes normalX, normalY, distance;
};

static_assert(kPolyAxisRun % lanes::kWidth == 0, "the axis lanes load whole lane groups");

// The walks below take a polygon's vertex count as kCount, or from the
// polygon when kCount is 0: with the box's count known, the compiler lays
// the common box-box test out straight.
constexpr int kBoxCount = 4;

template <int kCount>
int countOf(const PolyShape* poly) {
    return kCount > 0 ? kCount : poly->vertexCount;
}

template <int kCount>
AxisLanes polyAxisLanesAt(const PolyShape* poly, int first) {
    const float* at = polyAxisLanes(poly) + first;
    int run = polyAxisRunLength(countOf<kCount>(poly));
    return {lanes::loadFrom(at), lanes::loadFrom(at + run), lanes::loadFrom(at + 2 * run)};
}

// polyDistanceBeyond of poly for each lane's axis, with the same operations
// in the same order: a lane holds the float the scalar walk gives.
template <int kCount>
lanes::Lanes polyDistanceBeyondLanes(const PolyShape* poly, const AxisLanes& axis) {
    const Vec2* vertices = poly->worldVertices;
    auto along = [&axis](Vec2 v) {
        return lanes::add(lanes::mul(axis.normalX, lanes::splat(v.x)), lanes::mul(axis.normalY, lanes::splat(v.y)));
    };
    lanes::Lanes least = along(vertices[0]);
    for (int i = 1; i < countOf<kCount>(poly); i++) least = lanes::min(along(vertices[i]), least);
    return lanes::sub(least, axis.distance);
}

// The face of a that other lies furthest beyond, and how far; ties keep the
// lower index. Four faces at a time.
template <int kFaces, int kVertices>
int maxSeparationFaceOf(const PolyShape* a, const PolyShape* other, float* separation) {
    int faces = countOf<kFaces>(a);
    int best = 0;
    float bestSep = 0.0f;
    for (int first = 0; first < faces; first += lanes::kWidth) {
        alignas(16) float sep[lanes::kWidth];
        lanes::storeTo(sep, polyDistanceBeyondLanes<kVertices>(other, polyAxisLanesAt<kFaces>(a, first)));
        for (int k = 0; k < lanes::kWidth && first + k < faces; k++) {
            if (first + k == 0 || sep[k] > bestSep) {
                bestSep = sep[k];
                best = first + k;
            }
        }
    }
    *separation = bestSep;
    return best;
}

int maxSeparationFace(const PolyShape* a, const PolyShape* other, float* separation) {
    if (a->vertexCount == kBoxCount && other->vertexCount == kBoxCount) {
        return maxSeparationFaceOf<kBoxCount, kBoxCount>(a, other, separation);
    }
    return maxSeparationFaceOf<0, 0>(a, other, separation);
}

// World axis i of poly, read from its axis lanes (the same floats as
// worldAxes[i]), which lie on the lines the face search has just read.
PolyAxis polyAxisAt(const PolyShape* poly, int i) {
    const float* axis = polyAxisLanes(poly);
    int run = polyAxisRunLength(poly->vertexCount);
    return {{axis[i], axis[run + i]}, axis[2 * run + i]};
}

// The edge of poly whose normal is most opposed to n.
int incidentEdge(const PolyShape* poly, Vec2 n) {
    int best = 0;
    float least = vecDot(n, polyAxisAt(poly, 0).normal);
    for (int i = 1; i < poly->vertexCount; i++) {
        float v = vecDot(n, polyAxisAt(poly, i).normal);
        if (v < least) {
            least = v;
            best = i;
        }
    }
    return best;
}

// Vertex i of poly, for i below twice its vertex count.
Vec2 polyVertex(const PolyShape* poly, int i) {
    return poly->worldVertices[i < poly->vertexCount ? i : i - poly->vertexCount];
}

int clipPolyPoly(PolyShape* a, PolyShape* b, Contact* out) {
    float margin = tuningOf(a->world).soft.speculativeMargin;
    float sepA;
    int faceA = maxSeparationFace(a, b, &sepA);
    if (sepA > margin) return 0;
    float sepB;
    int faceB = maxSeparationFace(b, a, &sepB);
    if (sepB > margin) return 0;

    bool flip = sepB > sepA + kReferenceTolerance;
    const PolyShape* ref = flip ? b : a;
    const PolyShape* inc = flip ? a : b;
    int face = flip ? faceB : faceA;
    PolyAxis axis = polyAxisAt(ref, face);
    int edge = incidentEdge(inc, axis.normal);
    ClipPoint seg[2] = {{polyVertex(inc, edge), 0}, {polyVertex(inc, edge + 1), 1}};
    if (!clipToFace(seg, polyVertex(ref, face), polyVertex(ref, face + 1))) return 0;

    int count = 0;
    Vec2 normalOut = flip ? vecNeg(axis.normal) : axis.normal;
    uint32_t base = hashPair(hashPair(shapeIdentity(ref), uint32_t(face)), uint32_t(edge) + 16u);
    emitContacts(out, &count, seg, axis.normal, axis.distance, normalOut, base, margin);
    return count;
}

int clipSegmentPoly(SegmentShape* segment, PolyShape* poly, Contact* out) {
    float margin = tuningOf(segment->world).soft.speculativeMargin;
    Vec2 e1 = segment->worldEndA;
    Vec2 e2 = segment->worldEndB;
    float r = segment->radius;
    Vec2 ns = segment->worldNormal;
    float offset = vecDot(ns, e1);
    float sepPos = polyDistanceBeyond(poly, ns, offset + r);
    float sepNeg = polyDistanceBeyond(poly, vecNeg(ns), -offset + r);
    Vec2 n = sepPos >= sepNeg ? ns : vecNeg(ns);
    float sepSegment = sepPos >= sepNeg ? sepPos : sepNeg;

    int facePoly = 0;
    float sepPoly = -INFINITY;
    for (int i = 0; i < poly->vertexCount; i++) {
        PolyAxis axis = poly->worldAxes[i];
        float d1 = vecDot(axis.normal, e1);
        float d2 = vecDot(axis.normal, e2);
        float s = (d1 < d2 ? d1 : d2) - r - axis.distance;
        if (s > sepPoly) {
            sepPoly = s;
            facePoly = i;
        }
    }
    if (sepSegment > margin || sepPoly > margin) return 0;

    int count = 0;
    if (sepPoly <= sepSegment + kReferenceTolerance) {
        int edge = incidentEdge(poly, n);
        ClipPoint seg[2] = {{polyVertex(poly, edge), 0}, {polyVertex(poly, edge + 1), 1}};
        if (!clipToFace(seg, e1, e2)) return 0;
        uint32_t base = hashPair(shapeIdentity(segment), uint32_t(edge) + 16u);
        emitContacts(out, &count, seg, n, vecDot(n, e1) + r, n, base, margin);
        return count;
    }
    PolyAxis axis = poly->worldAxes[facePoly];
    Vec2 shift = vecScale(axis.normal, r);
    ClipPoint seg[2] = {{vecSub(e1, shift), 0}, {vecSub(e2, shift), 1}};
    if (!clipToFace(seg, polyVertex(poly, facePoly), polyVertex(poly, facePoly + 1))) return 0;
    uint32_t base = hashPair(shapeIdentity(poly), uint32_t(facePoly) + 64u);
    emitContacts(out, &count, seg, axis.normal, axis.distance, vecNeg(axis.normal), base, margin);
    return count;
}

}  // namespace

int softClipShapes(Shape* a, Shape* b, Contact* out) {
    if (a->type == ShapeType::Poly && b->type == ShapeType::Poly) {
        return clipPolyPoly(static_cast<PolyShape*>(a), static_cast<PolyShape*>(b), out);
    }
    if (a->type == ShapeType::Segment && b->type == ShapeType::Poly) {
        return clipSegmentPoly(static_cast<SegmentShape*>(a), static_cast<PolyShape*>(b), out);
    }
    return -1;
}

int softCollideShapes(Shape* a, Shape* b, Contact** out) {
    Contact clipped[kSoftClipContacts];
    int count = softClipShapes(a, b, clipped);
    if (count < 0) return collideShapes(a, b, out);
    if (count > 0) {
        // The buffer nextContactSlot would have begun with.
        *out = static_cast<Contact*>(std::malloc(sizeof(Contact) * 2));
        std::memcpy(*out, clipped, sizeof(Contact) * size_t(count));
    }
    return count;
}

}  // namespace rigid2d
