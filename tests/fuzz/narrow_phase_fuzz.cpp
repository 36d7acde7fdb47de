// Builds two shapes of any kinds that meet the engine's preconditions (convex
// clockwise polygons of three or more vertices, circles, segments with
// distinct ends) at any pose, runs the narrow phase with the lower kind first
// and checks the contacts it returns.
#include <cmath>
#include <cstdio>
#include <cstdlib>

#include "rigid2d/engine.h"
#include "tests/fuzz/fuzz_input.h"

using namespace rigid2d;

namespace {

constexpr int kMaxVertices = 12;

[[noreturn]] void fail(const char* what) {
    std::fprintf(stderr, "narrow phase: %s\n", what);
    std::abort();
}

// Vertices on a circle at strictly decreasing angles with gaps below π:
// convex and clockwise.
int convexPolygon(FuzzInput& in, Vec2* out) {
    // Gives 3 to 12 vertices, so the arrays of kMaxVertices are never overrun.
    int count = 3 + in.byte() % (kMaxVertices - 2);
    float radius = in.range(1.0f, 500.0f);
    double gaps[kMaxVertices];
    double total = 0;
    for (int i = 0; i < count; i++) {
        // The added 0.05 keeps each gap above zero, so no two neighbouring vertices share an angle
        // and the total can't be zero.
        gaps[i] = 0.05 + in.range(0.0f, 1.0f);
        total += gaps[i];
    }
    const double kTwoPi = 6.283185307179586;
    double angle = in.range(0.0f, 6.28f);
    for (int i = 0; i < count; i++) {
        out[i] = {float(radius * std::cos(angle)), float(radius * std::sin(angle))};
        double gap = gaps[i] / total * kTwoPi;
        // Gaps of 1.05, 0.05 and 0.05 give the first a share of about 5.74 radians, which is cut
        // to 3.1, just under a half turn. Cutting only shortens a step, so the vertices stay
        // within one full turn and keep their order.
        if (gap >= 3.1) gap = 3.1;
        angle -= gap;
    }
    return count;
}

Shape* makeShape(FuzzInput& in, Body* body, int kind) {
    // Read before the kind is looked at. For a segment it is the first end itself, for the other
    // kinds the offset passed to the shape.
    Vec2 offset = {in.range(-100.0f, 100.0f), in.range(-100.0f, 100.0f)};
    switch (kind) {
        case 0:
            return circleShapeCreate(body, in.range(0.01f, 300.0f), offset);
        case 1: {
            Vec2 a = offset;
            // The lower limit of 0.5 keeps the two ends distinct.
            float length = in.range(0.5f, 800.0f);
            Vec2 b = vecAdd(a, vecScale(vecFromAngle(in.range(-3.2f, 3.2f)), length));
            return segmentShapeCreate(body, a, b, in.byte() % 2 ? 0.0f : in.range(0.0f, 40.0f));
        }
        default: {
            Vec2 vertices[kMaxVertices];
            int count = convexPolygon(in, vertices);
            return polyShapeCreate(body, count, vertices, offset);
        }
    }
}

Body* makeBody(FuzzInput& in) {
    Body* body = bodyCreate(1.0f, 1.0f);
    body->position = {in.range(-2000.0f, 2000.0f), in.range(-2000.0f, 2000.0f)};
    bodySetAngle(body, in.range(-20.0f, 20.0f));
    return body;
}

// Relies on the lower kind coming first, so a polygon as the first shape means both are polygons
// and the casts hold. A segment against a square may give up to 6 contacts, a triangle against a
// square 7, and two segments must give none.
int contactBound(const Shape* a, const Shape* b) {
    if (a->type == ShapeType::Circle) return 1;
    auto vertices = [](const Shape* s) { return static_cast<const PolyShape*>(s)->vertexCount; };
    if (a->type == ShapeType::Segment) return b->type == ShapeType::Poly ? 2 + vertices(b) : 0;
    return vertices(a) + vertices(b);
}

void checkContacts(const Shape* a, const Shape* b, const Contact* contacts, int count) {
    if (count < 0 || count > contactBound(a, b)) fail("contact count out of bounds");
    // The buffer and the count must agree both ways: no empty allocation, and no contacts without
    // a buffer.
    if ((contacts == nullptr) != (count == 0)) fail("buffer must be null exactly when there is no contact");
    for (int i = 0; i < count; i++) {
        const Contact& c = contacts[i];
        // Has to come before the sign test, because a NaN separation compares false with zero and
        // would slip through it.
        if (!std::isfinite(c.point.x) || !std::isfinite(c.point.y) || !std::isfinite(c.separation)) {
            fail("contact not finite");
        }
        if (c.separation > 0.0f) fail("positive separation");
        float length = vecLength(c.normal);
        bool zero = c.normal.x == 0.0f && c.normal.y == 0.0f;
        if (zero) {
            // Only a disc test of coincident centres gives no direction.
            if (a->type != ShapeType::Circle) fail("zero normal without a circle");
        } else if (std::fabs(length - 1.0f) > 1e-3f) {
            fail("normal not of unit length");
        }
        if (c.normalImpulse != 0.0f || c.tangentImpulse != 0.0f || c.biasImpulse != 0.0f) {
            fail("new contact with impulses");
        }
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    initCollisionTable();
    FuzzInput in(data, size);
    int kindA = in.byte() % 3;
    int kindB = in.byte() % 3;
    // Kinds 2 and 0 become 0 and 2, a circle and then a polygon. Both the collide call and
    // contactBound depend on this order.
    if (kindA > kindB) {
        int t = kindA;
        kindA = kindB;
        kindB = t;
    }
    Body* bodyA = makeBody(in);
    Body* bodyB = makeBody(in);
    // Pull the second body near the first so that most inputs touch.
    if (in.byte() % 4 != 0) bodyB->position = vecAdd(bodyA->position, {in.range(-300.0f, 300.0f), in.range(-300.0f, 300.0f)});
    Shape* a = makeShape(in, bodyA, kindA);
    Shape* b = makeShape(in, bodyB, kindB);
    shapeUpdateBounds(b);

    Contact* contacts = nullptr;
    int count = collideShapes(a, b, &contacts);
    checkContacts(a, b, contacts, count);

    // The caller owns the buffer. With no contact it is null, which free accepts.
    std::free(contacts);
    shapeFree(a);
    shapeFree(b);
    bodyFree(bodyA);
    bodyFree(bodyB);
    return 0;
}
