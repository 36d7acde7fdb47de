#include "engine/collision/capsule_collision.h"

#include <cmath>
#include <utility>

#include "engine/collision/shape.h"
#include "engine/world/world.h"

// Two capsules touch where their cores (the segments between the ends) come
// within the sum of the radii. In the plane, two segments that do not cross
// are closest at an end of one of them, so the four ends, each against the
// other core, find the closest features: the nearest end is on the incident
// core, its foot on the reference core.
// - A foot on the reference's face gives the reference's normal, and the
//   incident core clipped to the reference's extent gives a second point, so
//   that a capsule lying along another rests on two.
// - A foot beyond the reference's end gives one point, on the line joining
//   the two ends.
// - Cores that cross, or touch, are pushed apart along the normal of the
//   line that one of the four ends lies least deep behind: the least
//   translation that parts them.
// Each point's feature id names the end that bounds it: an incident end, or
// the reference end at which the incident core was cut. Both views of one
// overlap name the same ends, so a resting pair keeps its ids whichever core
// rounding makes the reference.

namespace rigid2d {

namespace {

// A foot beyond a core's end by at most this share of its distance from the
// core's line (a thousandth of a radian) still counts as on the face, so that
// a capsule lying along another with their ends level keeps its two points
// through rounding.
constexpr float kFaceSlack = 1e-3f;

// Between cores lying along each other (within kFaceSlack), the ends of the
// shape with the lower id win unless an end of the other is nearer by more
// than this share of the squared distance (a ten-thousandth of the
// distance), so that rounding does not swap the incident and the reference
// of capsules resting on each other. Both views give the same manifold.
constexpr float kTieShare = 0.9998f;

struct Core {
    Vec2 end[2];
    Vec2 delta;  // end[1] - end[0]
    float lengthSq;
    Vec2 normal;  // the segment's unit worldNormal
    uint32_t identity;
};

Core coreOf(const SegmentShape* segment) {
    Vec2 delta = vecSub(segment->worldEndB, segment->worldEndA);
    return {{segment->worldEndA, segment->worldEndB}, delta, vecLengthSq(delta), segment->worldNormal,
            shapeIdentity(segment)};
}

// The feature id of a core's end, as the segment-polygon test makes it.
uint32_t endFeature(const Core& core, int end) { return hashPair(core.identity, uint32_t(end)); }

// Where a point lies against a core: along it (0 at end 0, 1 at end 1), and
// its signed distance from the core's line (positive on the normal's side).
struct Foot {
    float t;
    float side;
};

Foot footOn(const Core& core, Vec2 point) {
    Vec2 d = vecSub(point, core.end[0]);
    return {vecDot(d, core.delta) / core.lengthSq, vecDot(core.normal, d)};
}

// Whether a foot counts as on the core's face (kFaceSlack).
bool onFace(const Core& core, Foot foot) {
    float beyond = foot.t < 0.0f ? -foot.t : foot.t > 1.0f ? foot.t - 1.0f : 0.0f;
    float slack = kFaceSlack * foot.side;
    return beyond * beyond * core.lengthSq <= slack * slack;
}

Vec2 pointAt(const Core& core, float t) {
    float clamped = t < 0.0f ? 0.0f : t > 1.0f ? 1.0f : t;
    return vecAdd(core.end[0], vecScale(core.delta, clamped));
}

// The two segments of a pair: cores[0] is a's, cores[1] b's.
struct Capsules {
    Core cores[2];
    float radius[2];
    int preferred;  // the core of the shape with the lower id
};

// One end of the incident core against the other core, the reference.
struct Candidate {
    int incident;  // 0: an end of a, 1: an end of b
    int end;
    Foot foot;  // on the reference
    bool face;
    float distanceSq;  // from the face's line, or from the reference's nearer end
};

Candidate candidateOf(const Capsules& caps, int incident, int end) {
    const Core& ref = caps.cores[1 - incident];
    Vec2 point = caps.cores[incident].end[end];
    Foot foot = footOn(ref, point);
    bool face = onFace(ref, foot);
    float distanceSq = face ? foot.side * foot.side : vecLengthSq(vecSub(ref.end[foot.t < 0.0f ? 0 : 1], point));
    return {incident, end, foot, face, distanceSq};
}

const Candidate& nearer(const Candidate& x, const Candidate& y) { return y.distanceSq < x.distanceSq ? y : x; }

// The nearest of the four ends (c[0], c[1] a's; c[2], c[3] b's), the
// preferred core's winning ties, and near-ties between cores lying along
// each other.
const Candidate& nearestEnd(const Capsules& caps, const Candidate c[4]) {
    int preferred = caps.preferred;
    const Candidate& mine = nearer(c[2 * preferred], c[2 * preferred + 1]);
    const Candidate& other = nearer(c[2 - 2 * preferred], c[3 - 2 * preferred]);
    bool along = mine.face && other.face &&
                 std::fabs(vecCross(caps.cores[0].normal, caps.cores[1].normal)) <= kFaceSlack;
    return other.distanceSq < (along ? mine.distanceSq * kTieShare : mine.distanceSq) ? other : mine;
}

bool opposite(float x, float y) { return (x < 0.0f && y > 0.0f) || (x > 0.0f && y < 0.0f); }

// Each core's ends lie on both sides of the other's line.
bool coresCross(const Candidate c[4]) {
    return opposite(c[0].foot.side, c[1].foot.side) && opposite(c[2].foot.side, c[3].foot.side);
}

struct CapsulePoint {
    Vec2 point;
    float separation;
    uint32_t featureId;
};

// Up to two points that share one normal, from a towards b.
struct Manifold {
    Vec2 normal;
    int count;
    CapsulePoint points[2];
};

// A point from the nearest core points onA and onB, their gap along the
// normal and its feature: halfway between the two surfaces.
void addPoint(Manifold& m, const Capsules& caps, Vec2 onA, Vec2 onB, float gap, uint32_t featureId) {
    Vec2 middle = vecScale(vecAdd(onA, onB), 0.5f);
    Vec2 point = vecAdd(middle, vecScale(m.normal, 0.5f * (caps.radius[0] - caps.radius[1])));
    m.points[m.count] = {point, gap - (caps.radius[0] + caps.radius[1]), featureId};
    m.count += 1;
}

// A point of the incident core with its foot on the reference's face; sign
// is the side of the reference's line the incident core lies on.
void addOnFace(Manifold& m, const Capsules& caps, int incident, Vec2 point, Foot foot, float sign, uint32_t featureId) {
    Vec2 onRef = pointAt(caps.cores[1 - incident], foot.t);
    bool incidentIsA = incident == 0;
    addPoint(m, caps, incidentIsA ? point : onRef, incidentIsA ? onRef : point, sign * foot.side, featureId);
}

// The nearest end on the reference's face, and the incident core's other
// end, or where the core leaves the reference's extent.
void faceManifold(Manifold& m, const Capsules& caps, const Candidate& nearest) {
    const Core& inc = caps.cores[nearest.incident];
    const Core& ref = caps.cores[1 - nearest.incident];
    float sign = nearest.foot.side > 0.0f ? 1.0f : -1.0f;
    Vec2 refToInc = vecScale(ref.normal, sign);
    m.normal = nearest.incident == 0 ? vecNeg(refToInc) : refToInc;
    Vec2 first = inc.end[nearest.end];
    addOnFace(m, caps, nearest.incident, first, nearest.foot, sign, endFeature(inc, nearest.end));

    int otherEnd = 1 - nearest.end;
    Vec2 second = inc.end[otherEnd];
    Foot foot = footOn(ref, second);
    if (onFace(ref, foot)) {
        addOnFace(m, caps, nearest.incident, second, foot, sign, endFeature(inc, otherEnd));
        return;
    }
    // Cut at the reference's end the other end lies beyond, if the nearest
    // end is inside it.
    int bound = foot.t < 0.0f ? 0 : 1;
    if (bound == 0 ? !(nearest.foot.t > 0.0f) : !(nearest.foot.t < 1.0f)) return;
    float share = (float(bound) - nearest.foot.t) / (foot.t - nearest.foot.t);
    Vec2 cut = vecAdd(first, vecScale(vecSub(second, first), share));
    addOnFace(m, caps, nearest.incident, cut, footOn(ref, cut), sign, endFeature(ref, bound));
}

// The nearest end against the reference's nearer end.
void endManifold(Manifold& m, const Capsules& caps, const Candidate& nearest) {
    const Core& inc = caps.cores[nearest.incident];
    Vec2 end = inc.end[nearest.end];
    Vec2 refEnd = caps.cores[1 - nearest.incident].end[nearest.foot.t < 0.0f ? 0 : 1];
    float distance = float(std::sqrt(double(nearest.distanceSq)));
    Vec2 incToRef = vecScale(vecSub(refEnd, end), 1.0f / distance);
    bool incidentIsA = nearest.incident == 0;
    m.normal = incidentIsA ? incToRef : vecNeg(incToRef);
    addPoint(m, caps, incidentIsA ? end : refEnd, incidentIsA ? refEnd : end, distance, endFeature(inc, nearest.end));
}

// Crossing or touching cores: the end least deep behind the other core's
// line goes back across it, its core moving to the side of its other end.
// The point is where the lines cross.
void crossingManifold(Manifold& m, const Capsules& caps, const Candidate c[4]) {
    int shallowest = 0;
    for (int k = 1; k < 4; k++) {
        if (std::fabs(c[k].foot.side) < std::fabs(c[shallowest].foot.side)) shallowest = k;
    }
    const Candidate& shallow = c[shallowest];
    float deepSide = c[shallowest ^ 1].foot.side != 0.0f ? c[shallowest ^ 1].foot.side : -shallow.foot.side;
    Vec2 incToRef = vecScale(caps.cores[1 - shallow.incident].normal, deepSide > 0.0f ? -1.0f : 1.0f);
    m.normal = shallow.incident == 0 ? incToRef : vecNeg(incToRef);

    const Core& inc = caps.cores[shallow.incident];
    Vec2 crossing = inc.end[shallow.end];
    float sideB0 = c[2].foot.side;  // b's ends against a's line
    float sideB1 = c[3].foot.side;
    if (sideB0 != sideB1) crossing = pointAt(caps.cores[1], sideB0 / (sideB0 - sideB1));
    addPoint(m, caps, crossing, crossing, -std::fabs(shallow.foot.side), endFeature(inc, shallow.end));
}

// The two points in their order along the preferred core, whichever end won.
void orderAlong(Manifold& m, const Core& core) {
    if (m.count == 2 && vecDot(m.points[1].point, core.delta) < vecDot(m.points[0].point, core.delta)) {
        std::swap(m.points[0], m.points[1]);
    }
}

Manifold capsuleManifold(const SegmentShape* a, const SegmentShape* b) {
    Manifold m{};
    // Lines have no area: two of them never touch.
    if (!(a->radius + b->radius > 0.0f)) return m;
    Capsules caps = {{coreOf(a), coreOf(b)}, {a->radius, b->radius}, a->id <= b->id ? 0 : 1};
    const Candidate c[4] = {candidateOf(caps, 0, 0), candidateOf(caps, 0, 1), candidateOf(caps, 1, 0),
                            candidateOf(caps, 1, 1)};
    const Candidate& nearest = nearestEnd(caps, c);
    if (coresCross(c) || nearest.distanceSq == 0.0f) {
        crossingManifold(m, caps, c);
    } else if (nearest.face) {
        faceManifold(m, caps, nearest);
    } else {
        endManifold(m, caps, nearest);
    }
    orderAlong(m, caps.cores[caps.preferred]);
    return m;
}

// Writes the manifold's points whose separation keep accepts.
template <typename Keep>
int writeContacts(const Manifold& m, Contact** out, Keep keep) {
    int capacity = 0;
    int count = 0;
    for (int k = 0; k < m.count; k++) {
        const CapsulePoint& p = m.points[k];
        if (!keep(p.separation)) continue;
        contactInit(nextContactSlot(out, &capacity, &count), p.point, m.normal, p.separation, p.featureId);
    }
    return count;
}

}  // namespace

int collideCapsules(Shape* a, Shape* b, Contact** out) {
    Manifold m = capsuleManifold(static_cast<SegmentShape*>(a), static_cast<SegmentShape*>(b));
    return writeContacts(m, out, [](float separation) { return separation < 0.0f; });
}

int softCollideCapsules(Shape* a, Shape* b, Contact** out) {
    float margin = tuningOf(a->world).soft.speculativeMargin;
    Manifold m = capsuleManifold(static_cast<SegmentShape*>(a), static_cast<SegmentShape*>(b));
    return writeContacts(m, out, [margin](float separation) { return separation <= margin; });
}

}  // namespace rigid2d
