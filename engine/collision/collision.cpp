/*
 * Finds where two shapes overlap and writes the contacts into a malloc-allocated buffer.
 * collideShapes picks a test from a table indexed by both shape types, and the table must be
 * filled first, since an empty entry yields no contacts. The circle tests reduce to two discs or
 * to a disc against a flat face and give at most one contact. The polygon tests look for a
 * separating axis, keep the axis of least penetration, and then gather the vertices or segment
 * ends that lie inside the other shape. They work on the world-space geometry stored in the shapes
 * and do not refresh it, so it must be current before a call.
 */
#include "engine/collision/collision.h"

#include <atomic>
#include <cmath>
#include <cstdlib>
#include <mutex>

#include "engine/collision/shape.h"
#include "engine/core/check.h"
#include "engine/world/world.h"
#include "rigid2d/contact_pair.h"

namespace rigid2d {

// Static storage starts out null, so pairs without a test read as empty entries until someone
// fills them.
CollisionFn collisionTable[9];

namespace {

// Set once the table holds its five tests; read by every new world.
std::atomic<bool> collisionTableFilled{false};
// Lets several threads reach ensureCollisionTable at once: one runs the fill, the others wait for
// it to end.
std::once_flag collisionTableOnce;

}  // namespace

// The index is a's type + 3 * b's type, with circle 0, segment 1 and polygon 2, so segment against
// polygon is 1 + 3 * 2 = 7. Entry 4, segment against segment, is not set here. The flag is stored
// last, with release order, so a thread that sees it set also sees the five entries. A direct call
// overwrites replaced entries.
void initCollisionTable() {
    collisionTable[0] = collideCircleCircle;
    collisionTable[3] = collideCircleSegment;
    collisionTable[6] = collideCirclePoly;
    collisionTable[7] = collideSegmentPoly;
    collisionTable[8] = collidePolyPoly;
    collisionTableFilled.store(true, std::memory_order_release);
}

void ensureCollisionTable() {
    // Once filled, the table is left alone, so entries an application replaced
    // after filling it stay replaced.
    if (collisionTableFilled.load(std::memory_order_acquire)) return;
    // Two threads may both find the flag unset, so the fill itself still has to go through the
    // once flag.
    std::call_once(collisionTableOnce, initCollisionTable);
}

namespace {

// The null checks come first because the later ones read through the pointers. The range check
// keeps the table index within 0 to 8.
bool checkCollideShapes(const Shape* a, const Shape* b, Contact* const* out) {
    constexpr const char* fn = "collideShapes";
    if (!(checkNotNull(fn, "a", a) && checkNotNull(fn, "b", b) && checkNotNull(fn, "out", out))) return false;
    if (*out != nullptr) return checkFail(fn, "*out must be null on entry");
    int typeA = int(a->type);
    int typeB = int(b->type);
    if (typeA < 0 || typeA > 2 || typeB < 0 || typeB > 2) {
        return checkFail(fn, "shapes must be circles, segments or polygons (got kinds %d and %d)", typeA, typeB);
    }
    return typeA <= typeB ||
           checkFail(fn, "a's kind must not be above b's (got %d and %d): pass the lower kind first", typeA, typeB);
}

}  // namespace

int collideShapes(Shape* a, Shape* b, Contact** out) {
    if (kChecked && !checkCollideShapes(a, b, out)) return 0;
    // Without kChecked nothing guards this index, so the caller must keep both types in range and
    // in order.
    CollisionFn fn = collisionTable[int(a->type) + 3 * int(b->type)];
    if (fn == nullptr) return 0;
    return fn(a, b, out);
}

// The buffers come from malloc, so the accumulated impulses must be zeroed here. r1, r2, the
// masses, bounce and bias are not set and must be written before they are read.
Contact* contactInit(Contact* contact, Vec2 point, Vec2 normal, float separation,
                     uint32_t featureId) {
    if (kChecked && !checkNotNull("contactInit", "contact", contact)) return nullptr;
    contact->point = point;
    contact->normal = normal;
    contact->separation = separation;
    contact->featureId = featureId;
    contact->normalImpulse = 0.0f;
    contact->tangentImpulse = 0.0f;
    contact->biasImpulse = 0.0f;
    return contact;
}

// A null buffer resets capacity and count, so callers may pass in any starting values. Capacity
// then runs 2, 4, 8 and so on. Growing may move the block, so a slot returned earlier must not be
// used after the next call.
Contact* nextContactSlot(Contact** buffer, int* capacity, int* count) {
    constexpr const char* fn = "nextContactSlot";
    if (kChecked && !(checkNotNull(fn, "buffer", buffer) && checkNotNull(fn, "capacity", capacity) &&
                      checkNotNull(fn, "count", count))) {
        return nullptr;
    }
    if (*buffer == nullptr) {
        *capacity = 2;
        *count = 0;
        *buffer = static_cast<Contact*>(std::malloc(sizeof(Contact) * 2));
    } else if (*count == *capacity) {
        *capacity *= 2;
        *buffer = static_cast<Contact*>(std::realloc(*buffer, sizeof(Contact) * size_t(*capacity)));
    }
    Contact* slot = *buffer + *count;
    *count += 1;
    return slot;
}

namespace {

// The circle tests hand back a buffer of exactly one contact.
Contact* allocateSingleContact(Contact** out) {
    *out = static_cast<Contact*>(std::malloc(sizeof(Contact)));
    return *out;
}

float minf(float a, float b) { return a < b ? a : b; }

}  // namespace

int collideDiscs(Vec2 centerA, Vec2 centerB, float radiusA, float radiusB, Contact** out) {
    Vec2 delta = vecSub(centerB, centerA);
    float minDist = radiusA + radiusB;
    float distSq = vecLengthSq(delta);
    // Touching surfaces make no contact; a miss takes no square root.
    if (distSq >= minDist * minDist) return 0;

    float dist = float(std::sqrt(double(distSq)));
    // Coincident centres: normal (0, 0) and the point at centreA.
    float divisor = dist == 0.0f ? INFINITY : dist;
    Contact* contact = allocateSingleContact(out);
    Vec2 normal = vecScale(delta, 1.0f / divisor);
    // Puts the point midway between the two surfaces. With radii 2 and 1 and centres 2.5 apart, t
    // = 0.5 + (2 - 1.5) / 2.5 = 0.7, which is 1.75 from centre A; the surfaces lie at 2 and 1.5.
    float t = 0.5f + (radiusA - 0.5f * minDist) / divisor;
    Vec2 point = vecAdd(centerA, vecScale(delta, t));
    contactInit(contact, point, normal, dist - minDist, 0);
    return 1;
}

int collideCircleCircle(Shape* a, Shape* b, Contact** out) {
    auto* circleA = static_cast<CircleShape*>(a);
    auto* circleB = static_cast<CircleShape*>(b);
    return collideDiscs(circleA->worldCenter, circleB->worldCenter, circleA->radius,
                        circleB->radius, out);
}

int collideCircleSegment(Shape* circleShape, Shape* segmentShape, Contact** out) {
    auto* circle = static_cast<CircleShape*>(circleShape);
    auto* segment = static_cast<SegmentShape*>(segmentShape);
    Vec2 q = circle->worldCenter;
    float rc = circle->radius;
    Vec2 n = segment->worldNormal;
    Vec2 a = segment->worldEndA;
    Vec2 b = segment->worldEndB;
    float rs = segment->radius;

    float dist = vecDot(q, n) - vecDot(a, n);
    // The distance to the line is taken unsigned, so the circle may touch from either side.
    float gap = std::fabs(dist) - rc - rs;
    if (gap > 0.0f) return 0;

    // Positions along the direction from A to B.
    float dt = vecCross(q, n);
    float dtMin = vecCross(a, n);
    float dtMax = vecCross(b, n);
    // Beyond an end only the rounded end can be reached, within both radii.
    float reach = rc + rs;

    if (dt < dtMin) {
        if (dt < dtMin - reach) return 0;
        return collideDiscs(q, a, rc, rs, out);
    }
    if (dt < dtMax) {
        // The normal must point from the circle to the segment, so it opposes n when the circle is
        // on n's side.
        Vec2 normal = dist >= 0.0f ? vecNeg(n) : n;
        Contact* contact = allocateSingleContact(out);
        // Gap is negative here, which pulls the point back from the circle's surface to the middle
        // of the overlap. With rc 1, rs 0.5 and dist 1.2, gap is -0.3 and the point lies 0.85 from
        // the centre, between 1 and 0.7.
        Vec2 point = vecAdd(q, vecScale(normal, rc + gap / 2.0f));
        contactInit(contact, point, normal, gap, 0);
        return 1;
    }
    if (dt < dtMax + reach) return collideDiscs(q, b, rc, rs, out);
    return 0;
}

int collideCirclePoly(Shape* circleShape, Shape* polyShape, Contact** out) {
    auto* circle = static_cast<CircleShape*>(circleShape);
    auto* poly = static_cast<PolyShape*>(polyShape);
    Vec2 q = circle->worldCenter;
    float r = circle->radius;
    int count = poly->vertexCount;
    const PolyAxis* axes = poly->worldAxes;
    const Vec2* verts = poly->worldVertices;

    // The edge the centre lies furthest outside of; ties keep the lower index.
    float best = vecDot(axes[0].normal, q) - axes[0].distance - r;
    if (best > 0.0f) return 0;
    int bestIndex = 0;
    for (int i = 1; i < count; i++) {
        float s = vecDot(axes[i].normal, q) - axes[i].distance - r;
        if (s > 0.0f) return 0;
        if (s > best) {
            best = s;
            bestIndex = i;
        }
    }

    Vec2 n = axes[bestIndex].normal;
    Vec2 a = verts[bestIndex];
    // Relies on axis i belonging to the edge from vertex i to vertex i + 1; the remainder closes
    // the loop at the last edge.
    Vec2 b = verts[(bestIndex + 1) % count];
    // Minus the positions along the edge from a to b, so dtB < dtA.
    float dt = vecCross(n, q);
    float dtA = vecCross(n, a);
    float dtB = vecCross(n, b);

    // Beside a corner the edge axes alone would report false hits, so the corner is tested as a
    // disc of radius 0. For a corner at (1, 1) with both edges axis-aligned, a circle of radius 1
    // at (1.8, 1.8) overlaps each edge axis by 0.2, yet is about 1.13 from the corner and misses.
    if (dt < dtB) return collideDiscs(q, b, r, 0.0f, out);
    if (dt < dtA) {
        Contact* contact = allocateSingleContact(out);
        Vec2 point = vecSub(q, vecScale(n, r + best / 2.0f));
        contactInit(contact, point, vecNeg(n), best, 0);
        return 1;
    }
    return collideDiscs(q, a, r, 0.0f, out);
}

// The vertex lowest along the normal decides: a positive result means the whole polygon lies
// beyond the plane.
float polySeparationOnAxis(const PolyShape* poly, Vec2 normal, float distance) {
    const Vec2* verts = poly->worldVertices;
    float least = vecDot(normal, verts[0]);
    for (int i = 1; i < poly->vertexCount; i++) least = minf(least, vecDot(normal, verts[i]));
    return least - distance;
}

// A point exactly on an edge counts as inside.
int polyContainsPoint(const PolyShape* poly, Vec2 point) {
    const PolyAxis* axes = poly->worldAxes;
    for (int i = 0; i < poly->vertexCount; i++) {
        if (vecDot(axes[i].normal, point) - axes[i].distance > 0.0f) return 0;
    }
    return 1;
}

int maxSeparationAxis(const PolyAxis* axes, int count, const PolyShape* other,
                      float* outSeparation) {
    float best = polySeparationOnAxis(other, axes[0].normal, axes[0].distance);
    if (best > 0.0f) return -1;
    int index = 0;
    for (int i = 1; i < count; i++) {
        float s = polySeparationOnAxis(other, axes[i].normal, axes[i].distance);
        if (s > 0.0f) return -1;
        if (s > best) {
            best = s;
            index = i;
        }
    }
    *outSeparation = best;
    return index;
}

// Every contact shares the one normal and separation, whatever the depth of its own vertex. The
// feature id joins the owner's identity with the vertex index, so the same vertex gets the same id
// in the next step. Shapes can overlap with no vertex inside the other, as two long crossed boxes
// do; the count is then 0 and the buffer stays null.
int containedVertexContacts(Contact** out, const PolyShape* a, const PolyShape* b, Vec2 normal,
                            float separation) {
    int capacity = 0;
    int count = 0;
    uint32_t idA = shapeIdentity(a);
    for (int i = 0; i < a->vertexCount; i++) {
        Vec2 v = a->worldVertices[i];
        if (polyContainsPoint(b, v)) {
            contactInit(nextContactSlot(out, &capacity, &count), v, normal, separation,
                        hashPair(idA, uint32_t(i)));
        }
    }
    uint32_t idB = shapeIdentity(b);
    for (int i = 0; i < b->vertexCount; i++) {
        Vec2 v = b->worldVertices[i];
        if (polyContainsPoint(a, v)) {
            contactInit(nextContactSlot(out, &capacity, &count), v, normal, separation,
                        hashPair(idB, uint32_t(i)));
        }
    }
    return count;
}

int collidePolyPoly(Shape* shapeA, Shape* shapeB, Contact** out) {
    auto* a = static_cast<PolyShape*>(shapeA);
    auto* b = static_cast<PolyShape*>(shapeB);
    float sepA;
    int ia = maxSeparationAxis(a->worldAxes, a->vertexCount, b, &sepA);
    if (ia == -1) return 0;
    float sepB;
    int ib = maxSeparationAxis(b->worldAxes, b->vertexCount, a, &sepB);
    if (ib == -1) return 0;

    // A tie goes to b's axis; either way the normal points from a to b.
    if (sepA > sepB) return containedVertexContacts(out, a, b, a->worldAxes[ia].normal, sepA);
    // b's axis points out of b, towards a, and so has to be turned round.
    return containedVertexContacts(out, a, b, vecNeg(b->worldAxes[ib].normal), sepB);
}

float segmentSeparationOnAxis(const SegmentShape* segment, Vec2 normal, float distance) {
    float r = segment->radius;
    return minf(vecDot(normal, segment->worldEndA) - r, vecDot(normal, segment->worldEndB) - r) -
           distance;
}

// Appends to the contacts the caller already has, so buffer, capacity and count must belong
// together. The limit is the height of the chosen face along faceNormal. With the core at height 3
// along n and radius 0.5, sign 1 accepts vertices below 3.5 and sign -1 those above 2.5. Only this
// one face bounds the depth.
void segmentFaceVertexContacts(const SegmentShape* segment, const PolyShape* poly, float sign,
                               float separation, Contact** buffer, int* capacity, int* count) {
    Vec2 n = segment->worldNormal;
    Vec2 faceNormal = vecScale(n, sign);
    float limit = sign * vecDot(n, segment->worldEndA) + segment->radius;
    // Minus the positions of the ends along the segment, so dtB < dtA.
    float dtA = vecCross(n, segment->worldEndA);
    float dtB = vecCross(n, segment->worldEndB);
    uint32_t id = shapeIdentity(poly);
    for (int i = 0; i < poly->vertexCount; i++) {
        Vec2 v = poly->worldVertices[i];
        float dt = vecCross(n, v);
        if (vecDot(faceNormal, v) < limit && dtB <= dt && dt <= dtA) {
            contactInit(nextContactSlot(buffer, capacity, count), v, faceNormal, separation,
                        hashPair(id, uint32_t(i)));
        }
    }
}

int collideSegmentPoly(Shape* segmentShape, Shape* polyShape, Contact** out) {
    auto* segment = static_cast<SegmentShape*>(segmentShape);
    auto* poly = static_cast<PolyShape*>(polyShape);
    Vec2 a = segment->worldEndA;
    Vec2 b = segment->worldEndB;
    Vec2 n = segment->worldNormal;
    float r = segment->radius;
    const PolyAxis* axes = poly->worldAxes;

    // How far the polygon lies beyond each face of the segment.
    float segDist = vecDot(n, a);
    float sepPos = polySeparationOnAxis(poly, n, segDist) - r;
    // Seen along the opposite normal, the same line has the distance -segDist.
    float sepNeg = polySeparationOnAxis(poly, vecNeg(n), -segDist) - r;
    if (sepNeg > 0.0f || sepPos > 0.0f) return 0;

    // The polygon's axis of least penetration; ties keep the lower index.
    float best = segmentSeparationOnAxis(segment, axes[0].normal, axes[0].distance);
    if (best > 0.0f) return 0;
    int bestIndex = 0;
    for (int i = 1; i < poly->vertexCount; i++) {
        float s = segmentSeparationOnAxis(segment, axes[i].normal, axes[i].distance);
        if (s > 0.0f) return 0;
        if (s > best) {
            best = s;
            bestIndex = i;
        }
    }

    // The points of the rounded ends that reach furthest into the polygon.
    Vec2 m = axes[bestIndex].normal;
    Vec2 endA = vecSub(a, vecScale(m, r));
    Vec2 endB = vecSub(b, vecScale(m, r));

    int capacity = 0;
    int count = 0;
    // The ends are numbered 0 and 1 under the segment's identity, while face contacts use the
    // polygon's identity with a vertex index.
    uint32_t id = shapeIdentity(segment);
    if (polyContainsPoint(poly, endA)) {
        contactInit(nextContactSlot(out, &capacity, &count), endA, vecNeg(m), best,
                    hashPair(id, 0));
    }
    if (polyContainsPoint(poly, endB)) {
        contactInit(nextContactSlot(out, &capacity, &count), endB, vecNeg(m), best,
                    hashPair(id, 1));
    }

    // The segment's own face, when it is within the slop of the polygon's best axis.
    float threshold = best - tuningOf(segment->world).collisionSlop;
    // Face vertices are added to the end contacts, not put in their place, so one buffer can hold
    // contacts with different normals and separations. With best -0.05 and a slop of 0.1 the
    // threshold is -0.15, so a face at -0.12 still takes part. Equal faces go to the negative
    // side.
    if (sepPos >= threshold || sepNeg >= threshold) {
        if (sepPos > sepNeg) {
            segmentFaceVertexContacts(segment, poly, 1.0f, sepPos, out, &capacity, &count);
        } else {
            segmentFaceVertexContacts(segment, poly, -1.0f, sepNeg, out, &capacity, &count);
        }
    }
    return count;
}

}  // namespace rigid2d
