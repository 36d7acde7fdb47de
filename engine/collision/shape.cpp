#include "engine/collision/shape.h"

#include <cstdint>
#include <cstdlib>

#include "engine/core/check.h"
#include "engine/solver/lanes.h"

namespace rigid2d {

std::atomic<uint32_t> nextShapeId{0};

void resetShapeIdCounter() { nextShapeId.store(0, std::memory_order_relaxed); }

namespace {

template <typename T>
T* allocateZeroed(int count = 1) {
    return static_cast<T*>(std::calloc(size_t(count), sizeof(T)));
}

float minf(float a, float b) { return a < b ? a : b; }
float maxf(float a, float b) { return a > b ? a : b; }

bool checkCircle(const char* function, const Body* body, float radius, Vec2 offset) {
    return checkNotNull(function, "body", body) && checkNotNegative(function, "radius", radius) &&
           checkFinite(function, "offset", offset);
}

bool checkSegment(const char* function, const Body* body, Vec2 endA, Vec2 endB, float radius) {
    if (!(checkNotNull(function, "body", body) && checkFinite(function, "endA", endA) &&
          checkFinite(function, "endB", endB) && checkNotNegative(function, "radius", radius))) {
        return false;
    }
    return (endA.x != endB.x || endA.y != endB.y) ||
           checkFail(function, "endA and endB must differ (both are (%.3g, %.3g))", double(endA.x), double(endA.y));
}

// Every vertex finite and distinct, every corner a right turn (clockwise with
// y up), and every vertex inside the line of every edge it is not on, which
// also refuses a star that turns right at every corner.
bool checkPolygonVertices(const char* function, int count, const Vec2* vertices) {
    for (int i = 0; i < count; i++) {
        Vec2 v = vertices[i];
        if (!isFinite(v)) {
            return checkFail(function, "vertex %d must be finite (got (%.3g, %.3g))", i, double(v.x), double(v.y));
        }
        for (int k = 0; k < i; k++) {
            if (vertices[k].x == v.x && vertices[k].y == v.y) {
                return checkFail(function, "vertices must differ (vertex %d repeats vertex %d)", i, k);
            }
        }
    }
    // Twice the signed area: negative for a clockwise outline.
    float area = 0.0f;
    for (int i = 0; i < count; i++) area += vecCross(vertices[i], vertices[(i + 1) % count]);
    for (int i = 0; i < count; i++) {
        Vec2 previous = vertices[(i + count - 1) % count];
        Vec2 v = vertices[i];
        float turn = vecCross(vecSub(v, previous), vecSub(vertices[(i + 1) % count], v));
        if (turn > 0.0f) {
            return checkFail(function, "vertices must %s (vertex %d turns left)",
                             area > 0.0f ? "wind clockwise" : "form a convex polygon", i);
        }
        if (turn == 0.0f) {
            return checkFail(function, "vertices must turn at every corner (vertex %d is in line with its neighbours)", i);
        }
    }
    for (int i = 0; i < count; i++) {
        Vec2 a = vertices[i];
        Vec2 edge = vecSub(vertices[(i + 1) % count], a);
        for (int k = 0; k < count; k++) {
            if (k == i || k == (i + 1) % count) continue;
            if (vecCross(edge, vecSub(vertices[k], a)) >= 0.0f) {
                return checkFail(function, "vertices must form a convex polygon (vertex %d lies outside edge %d)", k, i);
            }
        }
    }
    return true;
}

bool checkPolygon(const char* function, const Body* body, int count, const Vec2* vertices, Vec2 offset) {
    if (count < 3) {
        checkFail(function, "count must be >= 3 (got %d)", count);
        return false;
    }
    return checkNotNull(function, "body", body) && checkNotNull(function, "vertices", vertices) &&
           checkFinite(function, "offset", offset) && checkPolygonVertices(function, count, vertices);
}

}  // namespace

Shape* shapeInit(Shape* shape, ShapeType type, Body* body) {
    if (!(checkNotNull("shapeInit", "shape", shape) && checkNotNull("shapeInit", "body", body) &&
          checkNotNull("shapeInit", "shape->updateBounds", shape->updateBounds))) {
        return nullptr;
    }
    shape->type = type;
    shape->id = nextShapeId.fetch_add(1, std::memory_order_relaxed);
    shape->elasticity = 0.0f;
    shape->friction = 0.0f;
    shape->body = body;
    shape->surfaceVelocity = {0.0f, 0.0f};
    shape->collisionType = 0;
    shape->group = 0;
    shape->layers = 0xFFFF;
    shape->userData = nullptr;
    shape->world = nullptr;
    shape->sensor = 0;
    shape->contactEvents = 0;
    shapeUpdateBounds(shape);
    return shape;
}

BoundingBox shapeUpdateBounds(Shape* shape) {
    if (kChecked && !(checkNotNull("shapeUpdateBounds", "shape", shape) &&
                      checkNotNull("shapeUpdateBounds", "shape->body", shape->body))) {
        return {};
    }
    shape->bounds = shape->updateBounds(shape, shape->body->position, shape->body->rotation);
    return shape->bounds;
}

void shapeFree(Shape* shape) {
    if (shape == nullptr) return;
    if (shape->world != nullptr) {
        checkFail("shapeFree", "shape is in a world: take it out first (worldRemoveShape or worldRemoveStaticShape)");
        return;
    }
    if (shape->destroy != nullptr) shape->destroy(shape);
    std::free(shape);
}

// Every bit of the address takes part: allocators that keep each size class in
// its own region (2^40 apart under AddressSanitizer, for example) give shapes
// of different kinds the same low 32 bits.
uint32_t addressIdentity(const void* object) {
    uint64_t address = uint64_t(reinterpret_cast<uintptr_t>(object));
    return uint32_t((address * 0x9E3779B97F4A7C15ull) >> 32);
}

// The shape's id, not its address: feature ids and pair keys then come out
// the same in every copy of a world built the same way, whatever the
// allocator did, so a saved state restores into any such copy.
uint32_t shapeIdentity(const Shape* shape) { return shapeIdentityOfId(shape->id); }

// Mixed, so that hashPair(identity, index) of neighbouring ids never meet
// (hashPair is symmetric: hashPair(1, 2) == hashPair(2, 1)).
uint32_t shapeIdentityOfId(uint32_t id) { return uint32_t((uint64_t(id) * 0x9E3779B97F4A7C15ull) >> 32); }

CircleShape* circleShapeCreate(Body* body, float radius, Vec2 offset) {
    if (!checkCircle("circleShapeCreate", body, radius, offset)) return nullptr;
    auto* circle = allocateZeroed<CircleShape>();
    circle->center = offset;
    circle->radius = radius;
    circle->updateBounds = circleUpdateBounds;
    circle->destroy = nullptr;
    shapeInit(circle, ShapeType::Circle, body);
    return circle;
}

BoundingBox circleUpdateBounds(Shape* shape, Vec2 position, Vec2 rotation) {
    if (kChecked && !checkNotNull("circleUpdateBounds", "shape", shape)) return {};
    auto* circle = static_cast<CircleShape*>(shape);
    Vec2 c = vecAdd(position, vecRotate(circle->center, rotation));
    circle->worldCenter = c;
    float r = circle->radius;
    return {c.x - r, c.y - r, c.x + r, c.y + r};
}

SegmentShape* segmentShapeCreate(Body* body, Vec2 endA, Vec2 endB, float radius) {
    if (!checkSegment("segmentShapeCreate", body, endA, endB, radius)) return nullptr;
    return segmentShapeInit(allocateZeroed<SegmentShape>(), body, endA, endB, radius);
}

SegmentShape* segmentShapeInit(SegmentShape* segment, Body* body, Vec2 endA, Vec2 endB, float radius) {
    if (!(checkNotNull("segmentShapeInit", "segment", segment) &&
          checkSegment("segmentShapeInit", body, endA, endB, radius))) {
        return nullptr;
    }
    segment->endA = endA;
    segment->endB = endB;
    Vec2 u = vecNormalize(vecSub(endB, endA));
    segment->normal = {-u.y, u.x};
    segment->radius = radius;
    segment->updateBounds = segmentUpdateBounds;
    segment->destroy = nullptr;
    shapeInit(segment, ShapeType::Segment, body);
    return segment;
}

BoundingBox segmentUpdateBounds(Shape* shape, Vec2 position, Vec2 rotation) {
    if (kChecked && !checkNotNull("segmentUpdateBounds", "shape", shape)) return {};
    auto* segment = static_cast<SegmentShape*>(shape);
    Vec2 a = vecAdd(position, vecRotate(segment->endA, rotation));
    Vec2 b = vecAdd(position, vecRotate(segment->endB, rotation));
    segment->worldEndA = a;
    segment->worldEndB = b;
    segment->worldNormal = vecRotate(segment->normal, rotation);
    float r = segment->radius;
    return {minf(a.x, b.x) - r, minf(a.y, b.y) - r, maxf(a.x, b.x) + r, maxf(a.y, b.y) + r};
}

namespace {

// Where each part of a polygon's block lies, in bytes from its start. The
// world vertices, the axis lanes and the world axes come first, so that a
// pair test reads the first lines of each polygon rather than lines of
// separate blocks; then the body-local vertices and axes, and the same in
// lanes (vertices' x, y, then normals' x, y and distances, runs as the axis
// lanes'), which polyUpdateBounds reads. The block is zeroed, 16-byte
// aligned, and starts at worldVertices.
struct PolyBlock {
    size_t worldAxes, vertices, axes, localLanes, bytes;
};

size_t roundUp(size_t bytes, size_t unit) { return (bytes + unit - 1) / unit * unit; }

PolyBlock polyBlockOf(int count) {
    size_t vertexBytes = sizeof(Vec2) * size_t(count);
    size_t axisBytes = sizeof(PolyAxis) * size_t(count);
    size_t runBytes = sizeof(float) * size_t(polyAxisRunLength(count));
    PolyBlock block;
    block.worldAxes = polyAxisLanesOffset(count) + 3 * runBytes;
    block.vertices = block.worldAxes + axisBytes;
    block.axes = block.vertices + vertexBytes;
    block.localLanes = roundUp(block.axes + axisBytes, 16);
    block.bytes = block.localLanes + 5 * runBytes;
    return block;
}

// Points the arrays into block (zeroed, 16-byte aligned, polyBlockOf(count).bytes long).
void polyPlaceArrays(PolyShape* poly, int count, unsigned char* block) {
    PolyBlock layout = polyBlockOf(count);
    poly->worldVertices = reinterpret_cast<Vec2*>(block);
    poly->worldAxes = reinterpret_cast<PolyAxis*>(block + layout.worldAxes);
    poly->vertices = reinterpret_cast<Vec2*>(block + layout.vertices);
    poly->axes = reinterpret_cast<PolyAxis*>(block + layout.axes);
}

float* polyLocalLanes(const PolyShape* poly) {
    return reinterpret_cast<float*>(reinterpret_cast<unsigned char*>(poly->worldVertices) +
                                    polyBlockOf(poly->vertexCount).localLanes);
}

// Copies the body-local vertices and axes into their lanes.
void polyFillLocalLanes(PolyShape* poly) {
    float* local = polyLocalLanes(poly);
    int run = polyAxisRunLength(poly->vertexCount);
    for (int i = 0; i < poly->vertexCount; i++) {
        local[i] = poly->vertices[i].x;
        local[run + i] = poly->vertices[i].y;
        local[2 * run + i] = poly->axes[i].normal.x;
        local[3 * run + i] = poly->axes[i].normal.y;
        local[4 * run + i] = poly->axes[i].distance;
    }
}

// Fills poly's fields, its arrays placed in block, and its first world geometry.
PolyShape* polyShapeFill(PolyShape* poly, Body* body, int count, const Vec2* vertices, Vec2 offset,
                         unsigned char* block, bool withRecord) {
    poly->vertexCount = count;
    poly->arraysWithRecord = withRecord ? 1 : 0;
    polyPlaceArrays(poly, count, block);
    for (int i = 0; i < count; i++) {
        Vec2 a = vecAdd(vertices[i], offset);
        Vec2 b = vecAdd(vertices[(i + 1) % count], offset);
        Vec2 d = vecSub(b, a);
        Vec2 n = vecNormalize({-d.y, d.x});
        poly->vertices[i] = a;
        poly->axes[i] = {n, vecDot(n, a)};
    }
    polyFillLocalLanes(poly);
    poly->updateBounds = polyUpdateBounds;
    poly->destroy = polyDestroy;
    shapeInit(poly, ShapeType::Poly, body);
    return poly;
}

// The record's bytes before its arrays, when they share its allocation.
constexpr size_t kPolyRecordBytes = (sizeof(PolyShape) + 15) / 16 * 16;

}  // namespace

// The arrays follow the record in one allocation, so that the record's last
// line begins them and a pair test reads a run of neighbouring lines.
PolyShape* polyShapeCreate(Body* body, int count, const Vec2* vertices, Vec2 offset) {
    if (!checkPolygon("polyShapeCreate", body, count, vertices, offset)) return nullptr;
    auto* record = static_cast<unsigned char*>(std::calloc(1, kPolyRecordBytes + polyBlockOf(count).bytes));
    return polyShapeFill(reinterpret_cast<PolyShape*>(record), body, count, vertices, offset, record + kPolyRecordBytes,
                         true);
}

PolyShape* polyShapeInit(PolyShape* poly, Body* body, int count, const Vec2* vertices, Vec2 offset) {
    if (!(checkNotNull("polyShapeInit", "poly", poly) &&
          checkPolygon("polyShapeInit", body, count, vertices, offset))) {
        return nullptr;
    }
    auto* block = static_cast<unsigned char*>(std::calloc(1, polyBlockOf(count).bytes));
    return polyShapeFill(poly, body, count, vertices, offset, block, false);
}

namespace {

static_assert(kPolyAxisRun % lanes::kWidth == 0, "the lanes of a polygon hold whole lane groups");

// Four corners in world coordinates, one per lane.
struct CornerLanes {
    lanes::Lanes x, y, normalX, normalY, distance;
};

// The corners first to first + 3 from the body-local lanes: vecRotate,
// vecAdd and vecDot's operations in their order, lane by lane.
CornerLanes polyCornersInWorld(const float* local, int run, int first, Vec2 position, Vec2 rotation) {
    using namespace lanes;
    Lanes rx = splat(rotation.x), ry = splat(rotation.y);
    Lanes px = splat(position.x), py = splat(position.y);
    Lanes vx = loadFrom(local + first), vy = loadFrom(local + run + first);
    Lanes nx = loadFrom(local + 2 * run + first), ny = loadFrom(local + 3 * run + first);
    Lanes d = loadFrom(local + 4 * run + first);
    Lanes worldNx = sub(mul(nx, rx), mul(ny, ry));
    Lanes worldNy = add(mul(nx, ry), mul(ny, rx));
    return {add(px, sub(mul(vx, rx), mul(vy, ry))), add(py, add(mul(vx, ry), mul(vy, rx))), worldNx, worldNy,
            add(add(mul(px, worldNx), mul(py, worldNy)), d)};
}

// Four corners at a time in lanes: the axis lanes are stored as they are,
// then each corner is copied to the world arrays and grows the box in turn.
// kCount is the vertex count, or 0 to read it from the polygon: with the
// box's count known, the compiler lays the common box out straight.
template <int kCount>
BoundingBox polyUpdateBoundsOf(PolyShape* poly, Vec2 position, Vec2 rotation) {
    int count = kCount > 0 ? kCount : poly->vertexCount;
    int run = polyAxisRunLength(count);
    auto* block = reinterpret_cast<unsigned char*>(poly->worldVertices);
    const float* local = reinterpret_cast<const float*>(block + polyBlockOf(count).localLanes);
    float* __restrict axisLanes = reinterpret_cast<float*>(block + polyAxisLanesOffset(count));
    PolyAxis* __restrict worldAxes = poly->worldAxes;
    Vec2* __restrict worldVertices = poly->worldVertices;

    BoundingBox box = {};
    for (int first = 0; first < count; first += lanes::kWidth) {
        CornerLanes corners = polyCornersInWorld(local, run, first, position, rotation);
        lanes::storeTo(axisLanes + first, corners.normalX);
        lanes::storeTo(axisLanes + run + first, corners.normalY);
        lanes::storeTo(axisLanes + 2 * run + first, corners.distance);
        alignas(16) float x[lanes::kWidth];
        alignas(16) float y[lanes::kWidth];
        lanes::storeTo(x, corners.x);
        lanes::storeTo(y, corners.y);
        for (int k = 0; k < lanes::kWidth && first + k < count; k++) {
            int i = first + k;
            worldAxes[i] = {{axisLanes[i], axisLanes[run + i]}, axisLanes[2 * run + i]};
            Vec2 v = {x[k], y[k]};
            worldVertices[i] = v;
            if (i == 0) {
                box = {v.x, v.y, v.x, v.y};
                continue;
            }
            box.left = minf(box.left, v.x);
            box.bottom = minf(box.bottom, v.y);
            box.right = maxf(box.right, v.x);
            box.top = maxf(box.top, v.y);
        }
    }
    return box;
}

constexpr int kBoxCount = 4;

}  // namespace

BoundingBox polyUpdateBounds(Shape* shape, Vec2 position, Vec2 rotation) {
    if (kChecked && !checkNotNull("polyUpdateBounds", "shape", shape)) return {};
    auto* poly = static_cast<PolyShape*>(shape);
    if (poly->vertexCount == kBoxCount) return polyUpdateBoundsOf<kBoxCount>(poly, position, rotation);
    return polyUpdateBoundsOf<0>(poly, position, rotation);
}

void polyDestroy(Shape* shape) {
    if (kChecked && !checkNotNull("polyDestroy", "shape", shape)) return;
    auto* poly = static_cast<PolyShape*>(shape);
    if (!poly->arraysWithRecord) std::free(poly->worldVertices);
}

}  // namespace rigid2d
