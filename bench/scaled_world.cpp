/*
 * Builds ready-to-step benchmark worlds: box pyramids, a hinged grid of circles and a wide pile.
 * Each builder starts from a common world and static body, sizes the hash tables before adding
 * shapes, then places everything by arithmetic alone, so equal arguments give equal starting
 * layouts. Fixed segments hang on the static body, which is never added to the world. ScaledWorld
 * is passed by value, but its copies point to the same world and body, so helpers change the
 * caller's world and only one copy may be freed.
 */
#include "bench/scaled_world.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <vector>

using namespace rigid2d;

// The shape id counter is reset before any shape exists, so numbering does not carry on from a
// world built earlier in the process.
ScaledWorld scaledWorldCreate(int iterations, Vec2 gravity) {
    initCollisionTable();
    ScaledWorld w;
    w.staticBody = bodyCreate(INFINITY, INFINITY);
    resetShapeIdCounter();
    w.world = worldCreate();
    w.world->iterations = iterations;
    w.world->gravity = gravity;
    return w;
}

// The children go first, while the world that leads to them still exists. The static body needs
// its own call because it was never added to the world.
void scaledWorldFree(ScaledWorld w) {
    worldFreeChildren(w.world);
    worldFree(w.world);
    bodyFree(w.staticBody);
}

// The minimum of 999 holds up to 99 shapes; the 5050 boxes of a base 100 pyramid get 50500.
int scaledCellCount(int shapes) { return std::max(999, 10 * shapes); }

void addStaticSegment(ScaledWorld w, Vec2 a, Vec2 b) {
    SegmentShape* segment = segmentShapeCreate(w.staticBody, a, b, 0.0f);
    segment->elasticity = 1.0f;
    segment->friction = 1.0f;
    worldAddStaticShape(w.world, segment);
}

// Corners run clockwise from the lower left with y up, centred on the origin, so a body's position
// is its box's centre.
Box boxOf(float width, float height) {
    float hw = width / 2.0f;
    float hh = height / 2.0f;
    return {{{-hw, -hh}, {-hw, hh}, {hw, hh}, {hw, -hh}}};
}

Body* addPolyBody(ScaledWorld w, int count, const Vec2* vertices, float mass, Vec2 position,
                  float friction) {
    Body* body = bodyCreate(mass, polygonMoment(mass, count, vertices, {0.0f, 0.0f}));
    body->position = position;
    worldAddBody(w.world, body);
    PolyShape* shape = polyShapeCreate(body, count, vertices, {0.0f, 0.0f});
    shape->elasticity = 0.0f;
    shape->friction = friction;
    worldAddShape(w.world, shape);
    return body;
}

ScaledWorld buildBoxPyramid(int base, int iterations, int solver, int substeps) {
    ScaledWorld w = scaledWorldCreate(iterations, {0.0f, -100.0f});
    w.world->solver = solver;
    w.world->substeps = substeps;
    int boxes = base * (base + 1) / 2;
    worldResizeStaticHash(w.world, 40.0f, 999);
    worldResizeActiveHash(w.world, 40.0f, scaledCellCount(boxes));

    // The bottom row reaches 16 * (base - 1) + 15 from the centre, so 201 units stay free on
    // either side: for base 100, 1599 against walls at 1800.
    float halfWidth = 16.0f * float(base) + 200.0f;
    addStaticSegment(w, {-halfWidth, -240.0f}, {-halfWidth, 240.0f});
    addStaticSegment(w, {halfWidth, -240.0f}, {halfWidth, 240.0f});
    addStaticSegment(w, {-halfWidth, -240.0f}, {halfWidth, -240.0f});

    Box box = boxOf(30.0f, 30.0f);
    for (int row = 0; row < base; row++) {  // bottom row first
        int count = base - row;
        int x0 = -16 * (count - 1);
        // The first centre is 17 above the floor, 15 of half height plus a gap of 2, and the pitch
        // of 32 leaves the same gap between rows, so the boxes start apart and drop into contact.
        int y = -240 + 17 + 32 * row;
        for (int k = 0; k < count; k++) {
            addPolyBody(w, 4, box.vertices, 1.0f, {float(x0 + 32 * k), float(y)}, 0.8f);
        }
    }
    return w;
}

namespace {

void useSolver(ScaledWorld w, int solver, int substeps) {
    w.world->solver = solver;
    w.world->substeps = substeps;
}

// A pyramid of base boxes whose bottom row rests on y = floorY, centred on x.
void addTouchingPyramid(ScaledWorld w, int base, float x, float floorY) {
    Box box = boxOf(30.0f, 30.0f);
    for (int row = 0; row < base; row++) {
        int count = base - row;
        float x0 = x - 16.0f * float(count - 1);
        // Rows are exactly one box height apart and start 15 above the floor, so faces touch
        // vertically from the start; sideways a gap of 2 remains.
        float y = floorY + 15.0f + 30.0f * float(row);
        for (int k = 0; k < count; k++) addPolyBody(w, 4, box.vertices, 1.0f, {x0 + 32.0f * float(k), y}, 0.8f);
    }
}

}  // namespace

ScaledWorld buildLargePyramid(int base, int solver, int iterations, int substeps) {
    ScaledWorld w = scaledWorldCreate(iterations, {0.0f, -100.0f});
    useSolver(w, solver, substeps);
    worldResizeStaticHash(w.world, 40.0f, 999);
    worldResizeActiveHash(w.world, 40.0f, scaledCellCount(base * (base + 1) / 2));
    float halfWidth = 16.0f * float(base) + 200.0f;
    addStaticSegment(w, {-halfWidth, 0.0f}, {halfWidth, 0.0f});
    addTouchingPyramid(w, base, 0.0f, 0.0f);
    return w;
}

namespace {

// floors floors 400 apart, each with count pyramids of base boxes side by side.
ScaledWorld buildPyramidFloors(int floors, int count, int base, int solver, int iterations, int substeps) {
    ScaledWorld w = scaledWorldCreate(iterations, {0.0f, -100.0f});
    useSolver(w, solver, substeps);
    // A pyramid is 32 * base - 2 wide, so neighbours stand 42 apart at the bottom: base 10 gives
    // 318 in a pitch of 360.
    float pitch = 32.0f * float(base) + 40.0f;
    float halfWidth = 0.5f * pitch * float(count);
    // A floor is one shape but crosses many cells, so the table is sized by the 40-unit cells
    // crossed: ten pyramids of base 10 span 3600, or 90 cells per floor.
    worldResizeStaticHash(w.world, 40.0f, scaledCellCount(floors * int(2.0f * halfWidth / 40.0f)));
    worldResizeActiveHash(w.world, 40.0f, scaledCellCount(floors * count * base * (base + 1) / 2));
    for (int f = 0; f < floors; f++) {
        // With several floors a pyramid, 30 * base tall, must stay below the next one: base 13
        // reaches 390, base 14 would reach 420 and cut through it.
        float floorY = 400.0f * float(f);
        addStaticSegment(w, {-halfWidth, floorY}, {halfWidth, floorY});
        for (int k = 0; k < count; k++) addTouchingPyramid(w, base, -halfWidth + pitch * (float(k) + 0.5f), floorY);
    }
    return w;
}

}  // namespace

ScaledWorld buildManyPyramids(int floors, int base, int solver, int iterations, int substeps) {
    return buildPyramidFloors(floors, floors, base, solver, iterations, substeps);
}

ScaledWorld buildPyramidRow(int count, int base, int solver, int iterations, int substeps) {
    return buildPyramidFloors(1, count, base, solver, iterations, substeps);
}

ScaledWorld buildJointGrid(int side, int solver, int iterations, int substeps) {
    ScaledWorld w = scaledWorldCreate(iterations, {0.0f, -100.0f});
    useSolver(w, solver, substeps);
    constexpr float kPitch = 30.0f;
    // Circles 24 across on a pitch of 30 leave 6 between neighbours, so the hinges alone hold the
    // grid together.
    constexpr float kRadius = 0.4f * kPitch;
    worldResizeActiveHash(w.world, 40.0f, scaledCellCount(side * side));
    std::vector<Body*> grid(size_t(side) * size_t(side), nullptr);
    auto at = [&](int row, int column) -> Body*& { return grid[size_t(row) * size_t(side) + size_t(column)]; };
    auto place = [&](int row, int column) { return Vec2{kPitch * float(column - side / 2), -kPitch * float(row)}; };
    for (int row = 0; row < side; row++) {
        for (int column = 0; column < side; column++) {
            // Up to seven nodes in the middle of the top row, columns 47 to 53 for side 100, are
            // the static body itself and get no circle; the rest of the grid hangs from them.
            if (row == 0 && std::abs(column - side / 2) <= 3) {
                at(row, column) = w.staticBody;  // fixed
                continue;
            }
            Body* body = bodyCreate(1.0f, circleMoment(1.0f, 0.0f, kRadius, {0.0f, 0.0f}));
            body->position = place(row, column);
            worldAddBody(w.world, body);
            CircleShape* circle = circleShapeCreate(body, kRadius, {0.0f, 0.0f});
            circle->group = 1;
            circle->friction = 0.6f;
            worldAddShape(w.world, circle);
            at(row, column) = body;
        }
    }
    auto hinge = [&](Body* a, Body* b, Vec2 pivot) {
        // Adjacent fixed nodes are the same body, so a hinge between them would join it to itself.
        if (a == w.staticBody && b == w.staticBody) return;
        worldAddJoint(w.world, hingeJointCreate(a, b, pivot));
    };
    // Runs once the grid is full. Linking only upwards and to the left makes each neighbouring
    // pair once, with the pivot midway between them; side 100 gives 19800 pairs, less the 6
    // between fixed nodes.
    for (int row = 0; row < side; row++) {
        for (int column = 0; column < side; column++) {
            Vec2 p = place(row, column);
            if (row > 0) hinge(at(row - 1, column), at(row, column), {p.x, p.y + 0.5f * kPitch});
            if (column > 0) hinge(at(row, column - 1), at(row, column), {p.x - 0.5f * kPitch, p.y});
        }
    }
    return w;
}

ScaledWorld buildWidePile(int boxes, int iterations) {
    // Always ten rows, so a count that is not a multiple of ten is rounded down: 1005 builds 1000
    // boxes, and fewer than ten builds none.
    int columns = boxes / 10;
    ScaledWorld w = scaledWorldCreate(iterations, {0.0f, -100.0f});
    // The minimum of 2000 decides up to 122 columns; beyond that the floor extends 100.5 past the
    // outermost box.
    float half = std::max(2000.0f, 15.5f * float(columns) + 100.0f);
    worldResizeActiveHash(w.world, 40.0f, 4 * boxes);
    worldResizeStaticHash(w.world, 40.0f, int(2.0f * half / 40.0f) + 1);
    addStaticSegment(w, {-half, 0.0f}, {half, 0.0f});
    Box box = boxOf(30.0f, 30.0f);
    float x0 = -15.5f * float(columns - 1);
    for (int row = 0; row < 10; row++) {
        for (int k = 0; k < columns; k++) {
            addPolyBody(w, 4, box.vertices, 1.0f, {x0 + 31.0f * float(k), 15.0f + 31.0f * float(row)}, 0.8f);
        }
    }
    return w;
}
