// Spatial queries: the per-shape tests against hand-worked geometry, the world
// queries' filters, order and once-only reports, a randomised comparison with
// a loop over every shape, and the cell walk behind the segment queries.
#include <gtest/gtest.h>

#include <algorithm>
#include <cfloat>
#include <cmath>
#include <cstdlib>
#include <random>
#include <set>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include "engine/collision/query.h"
#include "engine/collision/spatial_hash.h"
#include "rigid2d/engine.h"
#include "tests/brute_geometry.h"

using namespace rigid2d;

namespace {

// Checks the queries in layers, each resting on the one before. Hand-worked tables pin down the
// per-shape point, segment and box tests, and the random worlds then take those same functions as
// their reference, so what they exercise is the hashing, filtering and sorting around them.
// QueryWorld owns a world and turns its callback queries into vectors that the tests can compare.
// Shape casts are held against separate geometry from the brute namespace, and the cell walk
// against dense samples of the segment. The last part makes calls that must be refused and
// compares the messages reaching the check handler, which is set without naming a world and so has
// to be put back after use.
constexpr uint32_t kAllLayers = 0xFFFFFFFFu;

// ---- One shape ---------------------------------------------------------------

// Shapes on one body at (10, 20) turned a quarter (x, y) -> (-y, x), so that
// every test reads world geometry that differs from the body-local one.
struct TurnedShapes {
    // Declared first and posed in the constructor before any shape is made on it. Nothing here
    // refreshes the shapes afterwards, so their cached world geometry has to come out right at
    // creation.
    Body* body = bodyCreate(1.0f, 1.0f);
    Shape* circle = nullptr;   // centre (16, 20), radius 5
    Shape* thick = nullptr;    // (10, 20) to (20, 20), radius 5
    Shape* thin = nullptr;     // (0, 0) to (30, 40), radius 0
    Shape* box = nullptr;      // x 8 to 12, y 15 to 25
    Shape* diamond = nullptr;  // |x - 10| + |y - 20| <= 5

    TurnedShapes() {
        body->position = {10.0f, 20.0f};
        body->angle = 1.5707964f;
        // Written out exactly instead of being computed from the angle: the cosine of the nearest
        // float to a quarter turn is a tiny nonzero number, and the tables below test points lying
        // exactly on the outlines.
        body->rotation = {0.0f, 1.0f};
        // Traced through the turn: the offset (0, -6) becomes (6, 0), and adding the body's (10,
        // 20) gives the centre (16, 20).
        circle = circleShapeCreate(body, 5.0f, {0.0f, -6.0f});
        thick = segmentShapeCreate(body, {0.0f, 0.0f}, {0.0f, -10.0f}, 5.0f);
        thin = segmentShapeCreate(body, {-20.0f, 10.0f}, {20.0f, -20.0f}, 0.0f);
        // Corners run clockwise in local space, as in every polygon made here. The long side lies
        // along local x, so after the quarter turn it stands along world y: 4 wide and 10 high.
        const Vec2 box4x10[] = {{-5, -2}, {-5, 2}, {5, 2}, {5, -2}};
        box = polyShapeCreate(body, 4, box4x10, {0.0f, 0.0f});
        const Vec2 diamond5[] = {{-5, 0}, {0, 5}, {5, 0}, {0, -5}};
        diamond = polyShapeCreate(body, 4, diamond5, {0.0f, 0.0f});
    }
    // These shapes are in no world, so they are freed here, and before the body they point to.
    ~TurnedShapes() {
        for (Shape* shape : {circle, thick, thin, box, diamond}) shapeFree(shape);
        bodyFree(body);
    }
    // The destructor frees raw pointers, so a copy would free the same shapes and body a second
    // time.
    TurnedShapes(const TurnedShapes&) = delete;
    TurnedShapes& operator=(const TurnedShapes&) = delete;

    // Maps the table letters to shapes. Every letter without a case of its own gives the diamond,
    // so a new shape needs both a letter and a case here.
    Shape* get(char kind) const {
        switch (kind) {
            case 'c': return circle;
            case 'k': return thick;
            case 't': return thin;
            case 'b': return box;
            default: return diamond;
        }
    }
};

// Guards the tables: if the turn or the cached geometry were off, this test fails by name, where
// otherwise many table rows would fail for no visible reason. Exact comparison works because the
// rotation is exactly (0, 1) and all the coordinates are small whole numbers.
TEST(ShapeQueryGeometry, TheTurnedShapesAreWhereTheTablesExpectThem) {
    TurnedShapes s;
    auto* circle = static_cast<CircleShape*>(s.circle);
    EXPECT_EQ(circle->worldCenter.x, 16.0f);
    EXPECT_EQ(circle->worldCenter.y, 20.0f);
    auto* thin = static_cast<SegmentShape*>(s.thin);
    EXPECT_EQ(thin->worldEndA.x, 0.0f);
    EXPECT_EQ(thin->worldEndA.y, 0.0f);
    EXPECT_EQ(thin->worldEndB.x, 30.0f);
    EXPECT_EQ(thin->worldEndB.y, 40.0f);
    EXPECT_EQ(s.box->bounds.left, 8.0f);
    EXPECT_EQ(s.box->bounds.top, 25.0f);
    EXPECT_EQ(s.diamond->bounds.left, 5.0f);
    EXPECT_EQ(s.diamond->bounds.right, 15.0f);
}

struct PointCase {
    char shape;  // c circle, k thick segment, t thin segment, b box, d diamond
    Vec2 point;
    int inside;
};

// Rim points use 3-4-5 triangles so that the distance is exact in floats: (13, 16) is (-3, -4)
// from the circle's centre, and 9 + 16 equals 5 squared. The diamond rows go by its sum rule: (13,
// 23) gives 3 + 3 = 6, more than 5, though it lies well within the diamond's bounds.
const PointCase kPointCases[] = {
    {'c', {16, 20}, 1}, {'c', {11, 20}, 1},       {'c', {13, 16}, 1},    // centre, leftmost, 3-4-5 rim
    {'c', {12.9f, 16}, 0}, {'c', {21.01f, 20}, 0},                       // just outside the rim
    {'k', {15, 20}, 1}, {'k', {15, 25}, 1},       {'k', {15, 25.01f}, 0},  // core, side, past the side
    {'k', {23, 24}, 1}, {'k', {23.1f, 24}, 0},    {'k', {5, 20}, 1},     // rounded ends, 3-4-5
    {'k', {4.99f, 20}, 0},
    {'t', {15, 20}, 1}, {'t', {0, 0}, 1},         {'t', {30, 40}, 1},    // on the line, both ends
    {'t', {33, 44}, 0}, {'t', {-3, -4}, 0},       {'t', {15, 20.01f}, 0},  // extensions, beside it
    {'b', {8, 15}, 1},  {'b', {12, 20}, 1},       {'b', {10, 20}, 1},    // corner, edge, inside
    {'b', {12.01f, 20}, 0}, {'b', {7.99f, 15}, 0},
    {'d', {10, 20}, 1}, {'d', {5.5f, 20}, 1},     {'d', {4.99f, 20}, 0},  // centre, by a vertex
    {'d', {12, 22}, 1}, {'d', {13, 23}, 0},       {'d', {13, 19}, 1},    // inside, beyond an edge
    {'d', {6, 17}, 0},
};

// Points on the outline count as inside. All rows share one test, so the failure message has to
// carry the letter and the point to tell which row went wrong.
TEST(ShapePointQuery, FindsThePointsOfTheOutlineAndInsideOnly) {
    TurnedShapes s;
    for (const PointCase& c : kPointCases) {
        EXPECT_EQ(shapePointQuery(s.get(c.shape), c.point), c.inside)
            << "shape " << c.shape << " point (" << c.point.x << ", " << c.point.y << ")";
    }
}

// The fraction and normal are compared only when a hit is expected, so the rows for misses leave
// them zero.
struct SegmentCase {
    const char* name;
    char shape;
    Vec2 a;
    Vec2 b;
    int hit;
    float fraction;
    Vec2 normal;
};

// Fractions are distance to the outline over segment length: from x = 0 to 32 the circle's rim at
// 11 gives 11 / 32 = 0.34375. ThickEnd345 runs 10 units towards the end at (20, 20) and stops 5
// short, at (23, 24), hence 0.5. A start on or inside the shape gives fraction 0 with the normal
// against the direction of travel, or a zero normal when the segment is a single point. A normal
// on the thin segment faces the side the query came from.
const SegmentCase kSegmentCases[] = {
    {"CircleFromTheLeft", 'c', {0, 20}, {32, 20}, 1, 0.34375f, {-1, 0}},
    {"CircleGrazed", 'c', {0, 25}, {32, 25}, 1, 0.5f, {0, 1}},
    {"CircleMissedByAHair", 'c', {0, 25.01f}, {32, 25.01f}, 0, 0, {}},
    {"CircleReachedAtTheEnd", 'c', {0, 20}, {11, 20}, 1, 1.0f, {-1, 0}},
    {"CircleStoppedShort", 'c', {0, 20}, {10.9f, 20}, 0, 0, {}},
    {"CircleBehind", 'c', {30, 20}, {40, 20}, 0, 0, {}},
    {"CircleFromInside", 'c', {16, 20}, {26, 20}, 1, 0.0f, {-1, 0}},
    {"CircleFromItsRimOutwards", 'c', {11, 20}, {0, 20}, 1, 0.0f, {1, 0}},
    {"CirclePointInside", 'c', {16, 20}, {16, 20}, 1, 0.0f, {0, 0}},
    {"CirclePointOutside", 'c', {0, 0}, {0, 0}, 0, 0, {}},
    {"ThickSideFromAbove", 'k', {15, 30}, {15, 10}, 1, 0.25f, {0, 1}},
    {"ThickSideFromBelow", 'k', {15, 10}, {15, 30}, 1, 0.25f, {0, -1}},
    {"ThickEndHeadOn", 'k', {0, 20}, {30, 20}, 1, 1.0f / 6.0f, {-1, 0}},
    {"ThickEnd345", 'k', {26, 28}, {20, 20}, 1, 0.5f, {0.6f, 0.8f}},
    {"ThickGrazedAlongItsSide", 'k', {0, 25}, {30, 25}, 1, 1.0f / 3.0f, {0, 1}},
    {"ThickMissedAlongItsSide", 'k', {0, 25.01f}, {30, 25.01f}, 0, 0, {}},
    {"ThinCrossed", 't', {0, 40}, {30, 0}, 1, 0.5f, {-0.8f, 0.6f}},
    {"ThinCrossedAtItsEnd", 't', {-10, 0}, {10, 0}, 1, 0.5f, {-0.8f, 0.6f}},
    {"ThinAlongItsLine", 't', {-3, -4}, {60, 80}, 1, 1.0f / 21.0f, {-0.6f, -0.8f}},
    {"ThinParallel", 't', {1, 0}, {31, 40}, 0, 0, {}},
    {"ThinPastItsEnd", 't', {31, 40}, {40, 35}, 0, 0, {}},
    {"BoxFromTheLeft", 'b', {0, 20}, {20, 20}, 1, 0.4f, {-1, 0}},
    {"BoxAlongItsTopEdge", 'b', {0, 25}, {20, 25}, 1, 0.4f, {-1, 0}},
    {"BoxThroughACornerTieKeepsTheLowerEdge", 'b', {4, 29}, {12, 21}, 1, 0.5f, {-1, 0}},
    {"BoxTouchedAtACornerOnly", 'b', {6, 23}, {10, 27}, 1, 0.5f, {-1, 0}},
    {"BoxFromInside", 'b', {10, 20}, {10, 30}, 1, 0.0f, {0, -1}},
    {"BoxMissedAbove", 'b', {0, 25.01f}, {20, 25.01f}, 0, 0, {}},
    {"BoxLeftBehind", 'b', {0, 20}, {-10, 20}, 0, 0, {}},
    {"DiamondMissedPastItsCorner", 'd', {13, 30}, {13, 23}, 0, 0, {}},
};

// Parameterised so that each table row runs as a test of its own and one bad row does not hide the
// others.
class ShapeSegmentQueryCase : public ::testing::TestWithParam<SegmentCase> {};

// Compares the record with the table, then with itself: the reported point must agree with the
// reported fraction and must pass the shape's own point query.
TEST_P(ShapeSegmentQueryCase, ReportsTheFirstPointReached) {
    const SegmentCase& c = GetParam();
    TurnedShapes s;
    Shape* shape = s.get(c.shape);
    // Filled with -1, which no hit can produce as a fraction, so that a write to the record on a
    // miss would show.
    SegmentQueryHit hit = {nullptr, -1.0f, {-1.0f, -1.0f}, {-1.0f, -1.0f}};
    ASSERT_EQ(shapeSegmentQuery(shape, c.a, c.b, &hit), c.hit);
    if (!c.hit) {
        EXPECT_EQ(hit.fraction, -1.0f) << "a miss leaves the record alone";
        return;
    }
    EXPECT_EQ(hit.shape, shape);
    EXPECT_NEAR(hit.fraction, c.fraction, 1e-6f);
    // Uses the fraction just reported and not the table's, so this checks that point and fraction
    // agree. The tolerance is wider than for the fraction because the coordinates are up to tens
    // of units in size.
    EXPECT_NEAR(hit.point.x, c.a.x + hit.fraction * (c.b.x - c.a.x), 1e-4f);
    EXPECT_NEAR(hit.point.y, c.a.y + hit.fraction * (c.b.y - c.a.y), 1e-4f);
    EXPECT_NEAR(hit.normal.x, c.normal.x, 1e-6f);
    EXPECT_NEAR(hit.normal.y, c.normal.y, 1e-6f);
    EXPECT_EQ(shapePointQuery(shape, hit.point), 1) << "the point reached lies on the shape";
}

// The row name becomes part of the test name, so names must be unique and made of letters, digits
// and underscores.
INSTANTIATE_TEST_SUITE_P(Table, ShapeSegmentQueryCase, ::testing::ValuesIn(kSegmentCases),
                         [](const ::testing::TestParamInfo<SegmentCase>& info) { return info.param.name; });

// The box is given as left, bottom, right, top.
struct BoxCase {
    char shape;
    BoundingBox box;
    int overlaps;
};

// Several rows overlap the shape's bounds but not the shape. The thick segment against {24, 15,
// 26, 16} is one: the nearest corner, (24, 16), is 4 across and 4 down from the end at (20, 20),
// about 5.66 away and past the radius of 5. For the thin segment the corner (15, 20) lies exactly
// on the line and counts, while (15.5, 20) is below it and does not.
const BoxCase kBoxCases[] = {
    {'c', {15, 19, 17, 21}, 1},   {'c', {5, 19, 11, 21}, 1},    {'c', {5, 19, 10.99f, 21}, 0},
    {'c', {10, 12, 13, 16}, 1},   {'c', {10, 12, 12.9f, 16}, 0},  // a corner on the rim; bounds overlap
    {'c', {15, 20, 16, 21}, 1},   {'c', {0, 0, 40, 40}, 1},
    {'k', {14, 25, 16, 26}, 1},   {'k', {23, 24, 26, 27}, 1},   {'k', {23.1f, 24, 26, 27}, 0},
    {'k', {12, 0, 13, 40}, 1},    {'k', {24, 15, 26, 16}, 0},
    {'t', {14, 19, 16, 21}, 1},   {'t', {15, 16, 17, 20}, 1},   {'t', {15.5f, 16, 17, 20}, 0},
    {'t', {30, 40, 31, 41}, 1},   {'t', {31, 41, 33, 45}, 0},
    {'b', {12, 25, 13, 26}, 1},   {'b', {0, 0, 9, 16}, 1},      {'b', {12.01f, 25, 13, 26}, 0},
    {'d', {15, 19, 16, 21}, 1},   {'d', {13, 23, 16, 26}, 0},   {'d', {12, 21, 16, 26}, 1},
};

TEST(ShapeBoxQuery, CountsTouchingButNotTheCornersOfTheBounds) {
    TurnedShapes s;
    for (const BoxCase& c : kBoxCases) {
        EXPECT_EQ(shapeBoxQuery(s.get(c.shape), c.box), c.overlaps)
            << "shape " << c.shape << " box " << c.box.left << ", " << c.box.bottom << " to " << c.box.right << ", "
            << c.box.top;
    }
}

// ---- A world -----------------------------------------------------------------

struct QueryWorld {
    World* world;
    // Infinite mass and inertia, and not added to the world, so it does not move. It keeps the
    // pose it was created with, which is why static shapes can be described directly in world
    // coordinates.
    Body* ground = bodyCreate(INFINITY, INFINITY);

    // Restarts the id counter before making anything, so that two worlds built by the same calls
    // give their shapes the same ids. The comparison of ids between two worlds below depends on
    // it. Both hashes are resized while still empty.
    explicit QueryWorld(float cellSize = 100.0f, int cellCount = 1000) {
        resetShapeIdCounter();
        world = worldCreate();
        worldResizeStaticHash(world, cellSize, cellCount);
        worldResizeActiveHash(world, cellSize, cellCount);
    }
    // The order matters: the children include static shapes that point to ground, so they go
    // before it, and ground needs its own call because it was not added to the world.
    ~QueryWorld() {
        worldFreeChildren(world);
        worldFree(world);
        bodyFree(ground);
    }
    QueryWorld(const QueryWorld&) = delete;
    QueryWorld& operator=(const QueryWorld&) = delete;

    // The pose is set before the body is returned, so shapes made on it afterwards start from the
    // right place.
    Body* movingBody(Vec2 position, float angle = 0.0f) {
        Body* body = bodyCreate(1.0f, 100.0f);
        body->position = position;
        bodySetAngle(body, angle);
        worldAddBody(world, body);
        return body;
    }
    Shape* staticShape(Shape* shape) {
        worldAddStaticShape(world, shape);
        return shape;
    }
    Shape* movingShape(Shape* shape) {
        worldAddShape(world, shape);
        return shape;
    }
    // Corners go clockwise from the lower left, the same order as the other polygons here.
    Shape* staticBox(BoundingBox b) {
        const Vec2 corners[] = {{b.left, b.bottom}, {b.left, b.top}, {b.right, b.top}, {b.right, b.bottom}};
        return staticShape(polyShapeCreate(ground, 4, corners, {0.0f, 0.0f}));
    }
    // Each call makes a new body, so two boxes from here move independently even when they are
    // placed on the same spot.
    Shape* movingBox(Vec2 center, float w, float h) {
        const Vec2 corners[] = {{-w / 2, -h / 2}, {-w / 2, h / 2}, {w / 2, h / 2}, {w / 2, -h / 2}};
        return movingShape(polyShapeCreate(movingBody(center), 4, corners, {0.0f, 0.0f}));
    }
    Shape* movingCircle(Vec2 center, float radius) {
        return movingShape(circleShapeCreate(movingBody(center), radius, {0.0f, 0.0f}));
    }

    // The wrappers keep the order in which the query reports, because several tests compare whole
    // vectors and not just their contents.
    std::vector<Shape*> point(Vec2 p, uint32_t layers = kAllLayers, uint32_t group = 0) {
        std::vector<Shape*> found;
        worldPointQuery(world, p, layers, group, collect, &found);
        return found;
    }
    std::vector<Shape*> box(BoundingBox b, uint32_t layers = kAllLayers, uint32_t group = 0) {
        std::vector<Shape*> found;
        worldBoxQuery(world, b, layers, group, collect, &found);
        return found;
    }
    std::vector<SegmentQueryHit> segment(Vec2 a, Vec2 b, uint32_t layers = kAllLayers, uint32_t group = 0) {
        std::vector<SegmentQueryHit> hits;
        // The callback is a plain function pointer, so the lambda captures nothing and reaches the
        // vector through the data argument. Each hit is copied out, so the result does not depend
        // on how long the reported record lasts.
        worldSegmentQuery(
            world, a, b, layers, group,
            [](const SegmentQueryHit* hit, void* data) { static_cast<std::vector<SegmentQueryHit>*>(data)->push_back(*hit); },
            &hits);
        return hits;
    }

    // Static so that it can be passed as a plain callback. The data argument must be the address
    // of a vector of shape pointers.
    static void collect(Shape* shape, void* data) { static_cast<std::vector<Shape*>*>(data)->push_back(shape); }
};

// Keeps order and repeats, so callers can check both from the result.
std::vector<Shape*> shapesOf(const std::vector<SegmentQueryHit>& hits) {
    std::vector<Shape*> shapes;
    for (const SegmentQueryHit& hit : hits) shapes.push_back(hit.shape);
    return shapes;
}

// Expected results for two shapes with fixed filters. A shape is found when its layers share a bit
// with the query's, unless the query's group is nonzero and equals the shape's.
struct FilterCase {
    uint32_t layers;
    uint32_t group;
    bool findsStatic;  // layers 0b01, group 0
    bool findsMoving;  // layers 0b10, group 7
};

// Group 7 removes the moving shape even when its layer matches, as in {0b11, 7}, while group 8
// matches neither shape and so removes nothing. Group 0 in the query excludes no shape, not even
// the static one whose own group is 0.
const FilterCase kFilterCases[] = {
    {0b01, 0, true, false}, {0b10, 0, false, true}, {0b11, 0, true, true}, {0b100, 0, false, false},
    {0b11, 7, true, false}, {0b11, 8, true, true},  {0b10, 7, false, false},
};

// Runs every filter through four world queries over the same two overlapping shapes. The expected
// vector is ordered, static shape first.
TEST(WorldQueryFilter, LayersAndGroupAsCollisionsUseThem) {
    QueryWorld w;
    Shape* still = w.staticShape(circleShapeCreate(w.ground, 10.0f, {0.0f, 0.0f}));
    still->layers = 0b01;
    Shape* moving = w.movingBox({5.0f, 0.0f}, 10.0f, 10.0f);
    moving->layers = 0b10;
    moving->group = 7;
    for (const FilterCase& c : kFilterCases) {
        std::vector<Shape*> expected;
        if (c.findsStatic) expected.push_back(still);
        if (c.findsMoving) expected.push_back(moving);
        SCOPED_TRACE("layers " + std::to_string(c.layers) + " group " + std::to_string(c.group));
        EXPECT_EQ(w.point({2.0f, 0.0f}, c.layers, c.group), expected);
        EXPECT_EQ(w.box({1.0f, -1.0f, 3.0f, 1.0f}, c.layers, c.group), expected);
        // The segment order agrees with the expected one by distance as well: going up x = 2, the
        // circle of radius 10 is entered near y = -9.8 and the box at y = -5.
        EXPECT_EQ(shapesOf(w.segment({2.0f, -20.0f}, {2.0f, 20.0f}, c.layers, c.group)), expected);
        SegmentQueryHit first;
        EXPECT_EQ(worldSegmentQueryFirst(w.world, {2.0f, -20.0f}, {2.0f, 20.0f}, c.layers, c.group, &first),
                  expected.empty() ? 0 : 1);
    }
}

// After a step, a moving shape's cached geometry is the pose the step
// collided, from before the step moved its body.
TEST(WorldQuery, FindsMovingShapesWhereTheLastStepCollidedThem) {
    QueryWorld w;
    // At 600 units a second, a step of 1/60 moves the ball by 10. The first step collides it at y
    // = 100 and leaves the body at 90; the second collides it at 90. With radius 5, the point at y
    // = 88 is therefore found only after the second step.
    Shape* ball = w.movingCircle({0.0f, 100.0f}, 5.0f);
    ball->body->velocity = {0.0f, -600.0f};
    // Finding the ball before any step shows that adding a shape already makes it visible to
    // queries.
    EXPECT_EQ(w.point({0.0f, 100.0f}), std::vector<Shape*>{ball});

    worldStep(w.world, 1.0f / 60.0f);
    ASSERT_NEAR(ball->body->position.y, 90.0f, 1e-3f);
    EXPECT_EQ(w.point({0.0f, 100.0f}), std::vector<Shape*>{ball});
    EXPECT_TRUE(w.point({0.0f, 88.0f}).empty()) << "inside the body's new pose, not yet collided there";

    worldStep(w.world, 1.0f / 60.0f);
    EXPECT_EQ(w.point({0.0f, 88.0f}), std::vector<Shape*>{ball});
    EXPECT_TRUE(w.point({0.0f, 100.0f}).empty());
}

// Small cells: each shape spans hundreds of them, and a 7-bucket table puts
// many cells in every bucket.
TEST(WorldQuery, ReportsEachShapeOnceWhateverTheCellsItSpans) {
    // The slab is 200 units on a side, about 20 by 20 cells of 10, so with 7 buckets the same
    // bucket comes up many times in one query. A missing check for repeats would show as extra
    // entries in the vectors.
    for (int buckets : {7, 1000}) {
        QueryWorld w(10.0f, buckets);
        Shape* slab = w.staticBox({-100.0f, -100.0f, 100.0f, 100.0f});
        Shape* ball = w.movingCircle({0.0f, 0.0f}, 50.0f);
        worldStep(w.world, 1.0f / 60.0f);
        std::vector<Shape*> both = {slab, ball};
        EXPECT_EQ(w.point({1.0f, 1.0f}), both);
        EXPECT_EQ(w.box({-300.0f, -300.0f, 300.0f, 300.0f}), both);
        // The ray enters the slab at x = -100, well before the ball of radius 50, so slab then
        // ball is also the order by fraction.
        EXPECT_EQ(shapesOf(w.segment({-300.0f, -250.0f}, {300.0f, 250.0f})), both);
        // Starting inside both shapes makes both fractions 0, and the static slab is reported
        // first on that tie.
        EXPECT_EQ(shapesOf(w.segment({5.0f, 5.0f}, {-300.0f, 0.0f})), both) << "from inside both";
        // More cells than a walk could visit: every bucket once instead.
        EXPECT_EQ(w.box({-FLT_MAX, -FLT_MAX, FLT_MAX, FLT_MAX}), both);
        EXPECT_EQ(shapesOf(w.segment({-1e15f, 0.0f}, {1e15f, 1.0f})), both);
    }
}

TEST(WorldSegmentQuery, SortsByFractionAndReportsStaticShapesFirstOnATie) {
    QueryWorld w;
    // Made far to near, so that ids run against the order along the ray.
    Shape* far = w.movingBox({70.0f, 0.0f}, 10.0f, 10.0f);
    Shape* circle = w.movingCircle({15.0f, 0.0f}, 5.0f);
    Shape* box = w.movingBox({15.0f, 0.0f}, 10.0f, 10.0f);
    Shape* wall = w.staticShape(segmentShapeCreate(w.ground, {10.0f, -5.0f}, {10.0f, 5.0f}, 0.0f));
    // The circle and the box overlap, but the queries below still see them where they were placed,
    // since the step caches their geometry before it moves the bodies.
    worldStep(w.world, 1.0f / 60.0f);

    // The wall, the box's left edge and the circle's rim are all reached at x = 10.
    std::vector<SegmentQueryHit> hits = w.segment({0.0f, 0.0f}, {40.0f, 0.0f});
    // The far box begins at x = 65, beyond the end at 40, so three shapes are left, each met at 10
    // / 40 = 0.25.
    ASSERT_EQ(hits.size(), 3u);
    for (const SegmentQueryHit& hit : hits) EXPECT_EQ(hit.fraction, 0.25f);
    EXPECT_EQ(hits[0].shape, wall);
    // Ties among the moving shapes keep the order the walk met them: at x = 10
    // that is the order a point query at x = 10 finds them.
    std::vector<Shape*> atTheTie = w.point({10.0f, 0.0f});
    ASSERT_EQ(atTheTie.size(), 3u);
    EXPECT_EQ(shapesOf(hits), atTheTie);

    SegmentQueryHit first;
    // The single-hit query has to settle the tie the same way as the sorted list, in favour of the
    // static shape.
    ASSERT_EQ(worldSegmentQueryFirst(w.world, {0.0f, 0.0f}, {40.0f, 0.0f}, kAllLayers, 0, &first), 1);
    EXPECT_EQ(first.shape, wall);

    std::vector<SegmentQueryHit> longer = w.segment({0.0f, 0.0f}, {100.0f, 0.0f});
    ASSERT_EQ(longer.size(), 4u);
    EXPECT_EQ(longer[3].shape, far);
    // The segment now runs to 100, so the far box's left edge at 65 gives 0.65, and the three tied
    // shapes move to 0.1.
    EXPECT_EQ(longer[3].fraction, 0.65f);
    // Compared as a set because the two moving shapes are still tied, and here it only matters
    // that both come between the wall and the far box.
    EXPECT_EQ(std::set<Shape*>({hits[1].shape, hits[2].shape}), std::set<Shape*>({circle, box}));
}

// The same world built twice, the second time with other addresses for its
// shapes: every query reports the same shapes in the same order.
std::vector<uint32_t> queryIdsOfAWorld(bool scatterAddresses) {
    std::vector<void*> padding;
    // With only 31 buckets many cells share one, so an order that came from addresses would have
    // plenty of chances to show.
    QueryWorld w(20.0f, 31);
    // The fixed seed makes both calls draw the same coordinates. Scattering must not draw from it,
    // or the two worlds would differ in more than their addresses.
    std::mt19937 random(7);
    std::uniform_real_distribution<float> coordinate(-100.0f, 100.0f);
    for (int k = 0; k < 60; k++) {
        // Blocks of changing size, from 16 to 304 bytes, shift where the next shapes land. They
        // stay allocated until the queries are done, since a block freed at once could be handed
        // straight back and undo the shift.
        if (scatterAddresses) padding.push_back(std::malloc(size_t(16 + 48 * (k % 7))));
        Vec2 at = {coordinate(random), coordinate(random)};
        if (k % 3 == 0) {
            w.staticShape(circleShapeCreate(w.ground, 8.0f, at));
        } else if (k % 3 == 1) {
            w.movingCircle(at, 12.0f);
        } else {
            w.movingBox(at, 20.0f, 14.0f);
        }
    }
    worldStep(w.world, 1.0f / 60.0f);
    std::vector<uint32_t> ids;
    for (Shape* shape : w.box({-60.0f, -60.0f, 60.0f, 60.0f})) ids.push_back(shape->id);
    for (Shape* shape : w.point({0.0f, 0.0f})) ids.push_back(shape->id);
    for (const SegmentQueryHit& hit : w.segment({-120.0f, -80.0f}, {120.0f, 90.0f})) ids.push_back(hit.shape->id);
    for (void* p : padding) std::free(p);
    return ids;
}

TEST(WorldQuery, OrderDoesNotDependOnAddresses) {
    std::vector<uint32_t> plain = queryIdsOfAWorld(false);
    // Keeps the comparison from passing on empty or very short lists.
    EXPECT_GT(plain.size(), 20u);
    EXPECT_EQ(queryIdsOfAWorld(true), plain);
}

// A shape removed after its box moved leaves bins behind in its old cells,
// with a null object, until the next rehash.
TEST(WorldQuery, SkipsTheLeftoverBinsOfARemovedShape) {
    QueryWorld w;
    Shape* ball = w.movingCircle({0.0f, 0.0f}, 10.0f);
    Shape* kept = w.movingCircle({0.0f, 0.0f}, 5.0f);
    worldStep(w.world, 1.0f / 60.0f);
    // The new position and bounds are set without a step, so the hash still has the ball in the
    // cells around the origin when it is removed.
    ball->body->position = {500.0f, 500.0f};
    shapeUpdateBounds(ball);
    ASSERT_EQ(worldRemoveShape(w.world, ball), ball);
    EXPECT_EQ(w.point({0.0f, 0.0f}), std::vector<Shape*>{kept});
    // Covers both the old place at the origin and the new one at (500, 500), so the removed ball
    // would turn up if either still held it.
    EXPECT_EQ(w.box({-600.0f, -600.0f, 600.0f, 600.0f}), std::vector<Shape*>{kept});
    EXPECT_EQ(shapesOf(w.segment({-50.0f, 0.0f}, {600.0f, 0.0f})), std::vector<Shape*>{kept});
    // The removed ball no longer belongs to the world, so the world's clean-up will not free it.
    // This must come before the end of the scope, where that clean-up frees its body.
    shapeFree(ball);
}

// ---- Randomised comparison with a loop over every shape ---------------------

struct RandomWorld {
    QueryWorld w;
    std::vector<Shape*> shapes;
    std::mt19937 random;

    RandomWorld(float cellSize, int buckets, uint32_t seed) : w(cellSize, buckets), random(seed) {
        for (int k = 0; k < 160; k++) add(k % 2 == 0, cellSize);
    }

    float uniform(float lo, float hi) { return std::uniform_real_distribution<float>(lo, hi)(random); }
    bool chance(float p) { return uniform(0.0f, 1.0f) < p; }
    // Now and then on a cell boundary, to exercise the rounding there.
    float coordinate(float cellSize, float range) {
        // With cells of 20, a draw of 47 that gets rounded becomes round(2.35) * 20 = 40, exactly
        // on a boundary.
        float v = uniform(-range, range);
        return chance(0.2f) ? std::round(v / cellSize) * cellSize : v;
    }
    // Draws inside braces are evaluated from left to right, so x always takes its numbers before y
    // and the sequence stays the same across compilers.
    Vec2 point(float cellSize, float range) { return {coordinate(cellSize, range), coordinate(cellSize, range)}; }

    // Clockwise points on a circle, at least 0.3 rad apart.
    std::vector<Vec2> convexOutline(float radius) {
        for (;;) {
            int count = 3 + int(random() % 6);
            std::vector<float> angles;
            for (int i = 0; i < count; i++) angles.push_back(uniform(0.0f, 6.2831853f));
            // Falling angles give clockwise points, the order used for every polygon here.
            std::sort(angles.rbegin(), angles.rend());
            // The gap across the wrap from the smallest angle back to the largest is not between
            // neighbours in the list, so it is checked on its own.
            bool spread = angles.front() - angles.back() < 6.2831853f - 0.3f;
            for (int i = 1; i < count; i++) spread = spread && angles[size_t(i - 1)] - angles[size_t(i)] >= 0.3f;
            if (!spread) continue;
            std::vector<Vec2> outline;
            for (float angle : angles) {
                outline.push_back({radius * float(std::cos(double(angle))), radius * float(std::sin(double(angle)))});
            }
            return outline;
        }
    }

    // Static shapes all sit on ground and get their place from the offset; moving ones get it from
    // a body of their own and only a small offset. Degenerate sizes are mixed in on purpose:
    // circles of radius 0, segments of radius 0 and exactly level segments.
    void add(bool isStatic, float cellSize) {
        Body* body = isStatic ? w.ground : w.movingBody(point(cellSize, 150.0f), uniform(-3.0f, 3.0f));
        Vec2 offset = isStatic ? point(cellSize, 150.0f) : Vec2{uniform(-5.0f, 5.0f), uniform(-5.0f, 5.0f)};
        Shape* shape = nullptr;
        switch (random() % 3) {
            case 0: shape = circleShapeCreate(body, chance(0.1f) ? 0.0f : uniform(1.0f, 15.0f), offset); break;
            case 1: {
                Vec2 along = {uniform(-40.0f, 40.0f), chance(0.3f) ? 0.0f : uniform(-40.0f, 40.0f)};
                // Keeps the two ends of a segment from coinciding.
                if (along.x == 0.0f && along.y == 0.0f) along.x = 1.0f;
                float radius = chance(0.4f) ? 0.0f : uniform(0.5f, 6.0f);
                shape = segmentShapeCreate(body, offset, vecAdd(offset, along), radius);
                break;
            }
            default: {
                std::vector<Vec2> outline = convexOutline(uniform(2.0f, 25.0f));
                shape = polyShapeCreate(body, int(outline.size()), outline.data(), offset);
            }
        }
        // Layers run from 1 to 3 and so have at least one bit set; groups run from 0 to 2. Queries
        // draw from the same ranges, so each filter both lets through and rejects a fair share.
        shape->layers = 1u + uint32_t(random() % 3);
        shape->group = uint32_t(random() % 3);
        if (isStatic) {
            w.staticShape(shape);
        } else {
            w.movingShape(shape);
        }
        shapes.push_back(shape);
    }

    // The filter rule written out a second time, apart from the engine, so that a change in the
    // engine's version shows up as a mismatch.
    bool accepts(const Shape* shape, uint32_t layers, uint32_t group) const {
        return (shape->layers & layers) != 0 && !(group != 0 && shape->group == group);
    }
};

// Order is dropped here, but repeats are not: a shorter set than list means that some shape was
// reported more than once.
std::set<Shape*> asSet(const std::vector<Shape*>& shapes) {
    std::set<Shape*> set(shapes.begin(), shapes.end());
    EXPECT_EQ(set.size(), shapes.size()) << "a shape was reported twice";
    return set;
}

// For each of 150 rounds, asks one point, one box and one segment query and compares each with a
// loop over the list. The asserts return from this function alone, so the caller has to test for a
// fatal failure itself.
void expectWorldMatchesBruteForce(RandomWorld& r, float cellSize) {
    for (int q = 0; q < 150; q++) {
        uint32_t layers = 1u + uint32_t(r.random() % 3);
        uint32_t group = uint32_t(r.random() % 3);
        Vec2 p = r.point(cellSize, 200.0f);
        std::set<Shape*> underPoint;
        for (Shape* shape : r.shapes) {
            if (r.accepts(shape, layers, group) && shapePointQuery(shape, p)) underPoint.insert(shape);
        }
        ASSERT_EQ(asSet(r.w.point(p, layers, group)), underPoint) << "point " << p.x << ", " << p.y;

        Vec2 corner = r.point(cellSize, 200.0f);
        // One box in ten has zero width, which is allowed since left may equal right.
        Vec2 size = {r.chance(0.1f) ? 0.0f : r.uniform(0.0f, 80.0f), r.uniform(0.0f, 80.0f)};
        BoundingBox box = {corner.x, corner.y, corner.x + size.x, corner.y + size.y};
        std::set<Shape*> inBox;
        for (Shape* shape : r.shapes) {
            if (r.accepts(shape, layers, group) && shapeBoxQuery(shape, box)) inBox.insert(shape);
        }
        ASSERT_EQ(asSet(r.w.box(box, layers, group)), inBox) << "box at " << box.left << ", " << box.bottom;

        Vec2 a = r.point(cellSize, 200.0f);
        // Covers the awkward segments: a single point now and then, long ones reaching out to
        // 1500, and on the next line exactly vertical ones.
        Vec2 b = r.chance(0.05f) ? a : r.point(cellSize, r.chance(0.2f) ? 1500.0f : 200.0f);
        if (r.chance(0.1f)) b.x = a.x;
        std::vector<SegmentQueryHit> bruteHits;
        for (Shape* shape : r.shapes) {
            SegmentQueryHit hit;
            if (r.accepts(shape, layers, group) && shapeSegmentQuery(shape, a, b, &hit)) bruteHits.push_back(hit);
        }
        std::vector<SegmentQueryHit> hits = r.w.segment(a, b, layers, group);
        SCOPED_TRACE("segment " + std::to_string(a.x) + ", " + std::to_string(a.y) + " to " + std::to_string(b.x) +
                     ", " + std::to_string(b.y));
        // Must be an assert: the lookup below uses its result without testing it, which holds only
        // when both sides contain the same shapes.
        ASSERT_EQ(asSet(shapesOf(hits)), asSet(shapesOf(bruteHits)));
        for (size_t i = 0; i < hits.size(); i++) {
            if (i > 0) {
                EXPECT_LE(hits[i - 1].fraction, hits[i].fraction);
            }
            auto same = std::find_if(bruteHits.begin(), bruteHits.end(),
                                     [&](const SegmentQueryHit& h) { return h.shape == hits[i].shape; });
            // Exact equality is wanted, because the world query should return the fraction of the
            // same per-shape test and not work out its own.
            EXPECT_EQ(hits[i].fraction, same->fraction);
        }
        SegmentQueryHit first;
        int found = worldSegmentQueryFirst(r.w.world, a, b, layers, group, &first);
        ASSERT_EQ(found, hits.empty() ? 0 : 1);
        if (found) {
            // Comparing with the front of the sorted list also checks that both queries break ties
            // alike.
            EXPECT_EQ(first.shape, hits[0].shape);
            EXPECT_EQ(first.fraction, hits[0].fraction);
        }
    }
}

struct GridCase {
    float cellSize;
    int buckets;
    int steps;
};

// Coarse and fine cells; tables large, small and far smaller than the cells
// a query covers (every bucket visited instead); before and after a step.
const GridCase kGridCases[] = {
    {20.0f, 1009, 0}, {20.0f, 1009, 1}, {7.0f, 97, 1}, {50.0f, 7, 1}, {3.0f, 4001, 2},
};

TEST(WorldQueryRandomised, MatchesALoopOverEveryShape) {
    uint32_t seed = 1;
    for (const GridCase& g : kGridCases) {
        SCOPED_TRACE("cell " + std::to_string(g.cellSize) + " buckets " + std::to_string(g.buckets));
        // A new seed for each row, so every grid is tried with a different world.
        RandomWorld r(g.cellSize, g.buckets, seed++);
        for (int s = 0; s < g.steps; s++) worldStep(r.w.world, 1.0f / 60.0f);
        expectWorldMatchesBruteForce(r, g.cellSize);
        // Without this a fatal failure would end only the helper, and the remaining grids would
        // add their own failures to the output.
        if (HasFatalFailure()) return;
    }
}

// ---- Shape casts -------------------------------------------------------------

// A cast shape on a body of its own, out of the world.
struct CastShape {
    Body* body = bodyCreate(1.0f, 1.0f);
    Shape* shape;
    explicit CastShape(Shape* (*make)(Body*)) : shape(make(body)) {}
    ~CastShape() {
        shapeFree(shape);
        bodyFree(body);
    }
};

Shape* castBox(Body* body) {
    const Vec2 corners[] = {{-2, -2}, {-2, 2}, {2, 2}, {2, -2}};
    return polyShapeCreate(body, 4, corners, {0.0f, 0.0f});
}
Shape* castBall(Body* body) { return circleShapeCreate(body, 2.0f, {0.0f, 0.0f}); }

TEST(WorldShapeCast, StopsWhereTheOutlinesTouch) {
    QueryWorld w;
    Shape* floor = w.staticShape(segmentShapeCreate(w.ground, {-100, 0}, {100, 0}, 1.0f));
    Shape* wall = w.staticBox({50, 0, 52, 100});
    float slop = w.world->tuning.collisionSlop;
    // The fraction and normal count only when a shape is expected; a null shape stands for a miss.
    struct Case {
        const char* name;
        Shape* (*make)(Body*);
        float angle;
        Vec2 a;
        Vec2 b;
        Shape* hit;
        float fraction;
        Vec2 normal;
    };
    // The ball going right has radius 2, so it meets the wall at x = 50 when its centre is at 48,
    // after 48 of 60 units. The ball going along at y = 3.5 stays 0.5 above the floor's top at 1,
    // and ends at x = 40, short of the wall. The ball starting at y = 1 moves away from the floor
    // and is still reported, since an overlap at the start counts as a hit at fraction 0.
    const Case cases[] = {
        // The box's bottom (y - 2) meets the floor's top (1) after 7 of 10.
        {"box down", castBox, 0.0f, {0, 10}, {0, 0}, floor, 0.7f, {0, 1}},
        // Turned an eighth, its corner (y - 2.83) goes first.
        {"turned box down", castBox, 0.7853982f, {0, 10}, {0, 0}, floor, (10.0f - 1.0f - 2.8284271f) / 10.0f, {0, 1}},
        {"ball right", castBall, 0.0f, {0, 20}, {60, 20}, wall, 48.0f / 60.0f, {-1, 0}},
        {"ball along, clear of both", castBall, 0.0f, {-40, 3.5f}, {40, 3.5f}, nullptr, 0, {0, 0}},
        // Inside the floor's outline but clear of its core: the outline's normal.
        {"starting inside the outline", castBall, 0.0f, {0, 1}, {0, 30}, floor, 0.0f, {0, 1}},
        // Inside the wall's core: against the sweep.
        {"starting inside the core", castBall, 0.0f, {51, 50}, {30, 50}, wall, 0.0f, {1, 0}},
    };
    for (const Case& c : cases) {
        CastShape cast(c.make);
        ShapeCastHit hit = {nullptr, -1.0f, {0, 0}, {0, 0}};
        int found = worldShapeCast(w.world, cast.shape, c.angle, c.a, c.b, kAllLayers, 0, &hit);
        ASSERT_EQ(found, c.hit != nullptr ? 1 : 0) << c.name;
        if (!found) {
            EXPECT_EQ(hit.fraction, -1.0f) << c.name << ": a miss leaves the record alone";
            continue;
        }
        EXPECT_EQ(hit.shape, c.hit) << c.name;
        float length = vecLength(vecSub(c.b, c.a));
        // The cast may stop early but not late. Up to a quarter of the collision slop is allowed
        // before the contact, divided by the sweep length to turn a distance into a fraction; the
        // 1e-5 on both sides is for rounding.
        EXPECT_LE(hit.fraction, c.fraction + 1e-5f) << c.name;
        EXPECT_GE(hit.fraction, c.fraction - 0.25f * slop / length - 1e-5f) << c.name;
        EXPECT_NEAR(hit.normal.x, c.normal.x, 1e-4f) << c.name;
        EXPECT_NEAR(hit.normal.y, c.normal.y, 1e-4f) << c.name;
    }
}

TEST(WorldShapeCast, FiltersAsTheOtherQueriesAndSkipsItsOwnBody) {
    QueryWorld w;
    // Two slabs under the mover, low with its top at -8 and high with its top at -28. A downward
    // cast reaches the second only when the first is filtered out.
    Shape* low = w.staticBox({-50, -10, 50, -8});
    low->layers = 0b01;
    low->group = 7;
    Shape* high = w.staticBox({-50, -30, 50, -28});
    high->layers = 0b10;
    Body* mover = w.movingBody({0, 0});
    Shape* own = w.movingShape(castBall(mover));
    Shape* beside = w.movingShape(castBox(mover));
    struct Case {
        uint32_t layers;
        uint32_t group;
        Shape* hit;
    };
    // In the last row the group removes the first slab and the layers remove the second, so
    // nothing is left to hit.
    const Case cases[] = {{kAllLayers, 0, low}, {0b10, 0, high}, {kAllLayers, 7, high}, {0b01, 7, nullptr}};
    for (const Case& c : cases) {
        ShapeCastHit hit;
        int found = worldShapeCast(w.world, own, 0.0f, {0, 0}, {0, -60}, c.layers, c.group, &hit);
        ASSERT_EQ(found, c.hit != nullptr ? 1 : 0) << c.layers << " " << c.group;
        if (found) {
            EXPECT_EQ(hit.shape, c.hit);
        }
    }
    ShapeCastHit hit;
    // The ball and the box overlap from the start, so without the rule about the shared body this
    // cast would report the ball at fraction 0.
    EXPECT_EQ(worldShapeCast(w.world, beside, 0.0f, {0, 0}, {0, 5}, kAllLayers, 0, &hit), 0)
        << "the ball on the same body is not hit";
}

// The outline gap of the cast shape at fraction f of its sweep and a
// world shape as it was last collided.
double castGap(const Shape* cast, float angle, Vec2 a, Vec2 b, double f, const Shape* other) {
    Vec2 at = {float(a.x + (b.x - a.x) * f), float(a.y + (b.y - a.y) * f)};
    return brute::outlineGap(brute::coreAt(cast, at, double(angle)), brute::worldCore(other));
}

// Random casts of every kind through the random world, after a step: the
// shape hit touches the cast shape at the fraction reported (within the
// tolerance), no shape overlaps it at any sampled fraction before that, and
// a miss overlaps nothing anywhere.
TEST(WorldShapeCast, MatchesABruteForceSweep) {
    RandomWorld r(20.0f, 1009, 5);
    worldStep(r.w.world, 1.0f / 60.0f);
    brute::ShapeMaker maker(11);
    float tolerance = 0.25f * r.w.world->tuning.collisionSlop;
    int hits = 0;
    int later = 0;  // hits after the start
    for (int q = 0; q < 90; q++) {
        Shape* cast = maker.make(q % 3, q % 2 == 0, 3.0);
        uint32_t layers = 1u + uint32_t(r.random() % 3);
        uint32_t group = uint32_t(r.random() % 3);
        float angle = r.uniform(-3.0f, 3.0f);
        Vec2 a = r.point(20.0f, 200.0f);
        Vec2 b = r.point(20.0f, 200.0f);
        SCOPED_TRACE("cast " + std::to_string(q));
        ShapeCastHit hit;
        int found = worldShapeCast(r.w.world, cast, angle, a, b, layers, group, &hit);
        // A miss is checked over the whole sweep, a hit only over the part before it.
        double end = found ? double(hit.fraction) : 1.0;
        for (Shape* other : r.shapes) {
            // A hit at the very start has nothing before it to sample.
            if (!r.accepts(other, layers, group) || end == 0.0) continue;
            for (int k = 0; k < 600; k++) {
                double f = end * k / 600.0;
                // The small negative allowance absorbs rounding and the difference between the
                // engine's arithmetic and the reference. It is a distance, not a fraction.
                ASSERT_GT(castGap(cast, angle, a, b, f, other), -0.01) << "overlaps shape " << other->id << " at " << f;
            }
        }
        if (!found) continue;
        hits += 1;
        ASSERT_TRUE(r.accepts(hit.shape, layers, group));
        double gap = castGap(cast, angle, a, b, hit.fraction, hit.shape);
        // A hit at fraction 0 may be deep inside the shape, so only later hits must have a gap
        // that is not negative.
        if (hit.fraction > 0.0f) {
            later += 1;
            EXPECT_GT(gap, -0.01) << "a later hit is no overlap";
        }
        EXPECT_LT(gap, tolerance + 0.01);
        EXPECT_NEAR(vecLength(hit.normal), 1.0f, 1e-4f);
        brute::Core core = brute::worldCore(hit.shape);
        if (hit.fraction > 0.0f) {
            // A point on the outline is exactly one radius away from the core, which is what this
            // measures.
            EXPECT_NEAR(brute::pointCore(core, {hit.point.x, hit.point.y}), core.radius, 0.01);
        }
    }
    // Guards against a one-sided sample: of the 90 casts, more than 15 must hit after the start,
    // and at least 6 must miss.
    EXPECT_GT(later, 15);
    EXPECT_LT(hits, 85);
}

// ---- The cell walk -----------------------------------------------------------

using Cell = std::pair<int32_t, int32_t>;

// Collects the cells in visiting order. The visitor returns 1 to carry on, and the walk's own
// count has to match the number of calls.
std::vector<Cell> walkCells(const SpatialHash* hash, Vec2 a, Vec2 b) {
    std::vector<Cell> cells;
    int64_t count = spatialHashSegmentCells(
        hash, a, b,
        [](int32_t i, int32_t j, void* data) {
            static_cast<std::vector<Cell>*>(data)->push_back({i, j});
            return 1;
        },
        &cells);
    EXPECT_EQ(count, int64_t(cells.size()));
    return cells;
}

// Uses the engine's own rounding from coordinate to cell, so the walk is held to the cells that
// shapes are actually filed under.
Cell cellOf(Vec2 p, float size) { return {spatialHashCellCoord(p.x, size), spatialHashCellCoord(p.y, size)}; }

// A table needs a bounds function, but the ones made with this hold no objects, so its result does
// not matter.
BoundingBox noBounds(void*) { return {0.0f, 0.0f, 0.0f, 0.0f}; }

// Every cell of a dense sample of points along the segment, and of the points
// just either side of each cell boundary it crosses, must be visited; each
// cell once; strips in the direction of travel; and not many more cells than
// the segment crosses.
void expectWalkCovers(const SpatialHash* hash, Vec2 a, Vec2 b) {
    float size = hash->cellSize;
    std::vector<Cell> cells = walkCells(hash, a, b);
    std::set<Cell> visited(cells.begin(), cells.end());
    SCOPED_TRACE("segment " + std::to_string(a.x) + ", " + std::to_string(a.y) + " to " + std::to_string(b.x) + ", " +
                 std::to_string(b.y));
    ASSERT_EQ(visited.size(), cells.size()) << "a cell was visited twice";
    ASSERT_FALSE(cells.empty());

    Vec2 d = vecSub(b, a);
    std::vector<Vec2> samples;
    // 4097 evenly spaced points, both ends included. Even so they can jump over a cell that is
    // only clipped at a corner, which is why points around each boundary are added below.
    for (int n = 0; n <= 4096; n++) samples.push_back(vecAdd(a, vecScale(d, float(n) / 4096.0f)));
    for (int axis = 0; axis < 2; axis++) {
        float from = axis == 0 ? a.x : a.y;
        float span = axis == 0 ? d.x : d.y;
        if (span == 0.0f) continue;
        // One extra boundary on each side allows for rounding in the division; those off the
        // segment are dropped by the test on t.
        float low = std::floor(std::min(from, from + span) / size) - 1.0f;
        float high = std::ceil(std::max(from, from + span) / size) + 1.0f;
        for (int k = int(low); k <= int(high); k++) {
            if (k == 0) continue;  // cell 0 spans -size to size: 0 is no boundary
            float edge = float(k) * size;
            float t = (edge - from) / span;
            if (t < 0.0f || t > 1.0f) continue;
            // A boundary value belongs to one of its two cells, so the next float below and the
            // next above are tried too, which brings in both.
            for (float x : {std::nextafter(edge, -INFINITY), edge, std::nextafter(edge, INFINITY)}) {
                if (x < std::min(from, from + span) || x > std::max(from, from + span)) continue;
                float other = axis == 0 ? a.y + t * d.y : a.x + t * d.x;
                samples.push_back(axis == 0 ? Vec2{x, other} : Vec2{other, x});
            }
        }
    }
    for (Vec2 p : samples) {
        ASSERT_TRUE(visited.count(cellOf(p, size))) << "missed the cell of " << p.x << ", " << p.y;
    }

    bool steep = std::fabs(d.y) > std::fabs(d.x);
    // Widened to 64 bits before subtracting, so cells far apart on either side of zero cannot
    // overflow.
    int64_t columns = std::abs(int64_t(cellOf(b, size).first) - cellOf(a, size).first);
    int64_t rows = std::abs(int64_t(cellOf(b, size).second) - cellOf(a, size).second);
    // A line crossing c column and r row boundaries passes through about c + r + 1 cells. Twice
    // that leaves room for neighbours visited for the sake of rounding.
    EXPECT_LE(int64_t(cells.size()), 2 * (columns + rows + 1)) << "too many cells for the crossings";
    for (size_t i = 1; i < cells.size(); i++) {
        // Strips are rows for a steep segment and columns otherwise; an exact diagonal counts as
        // not steep. Only the strip number is tested, so the order of cells within one strip is
        // left open.
        int32_t before = steep ? cells[i - 1].second : cells[i - 1].first;
        int32_t now = steep ? cells[i].second : cells[i].first;
        int32_t towards = steep ? (b.y >= a.y ? 1 : -1) : (b.x >= a.x ? 1 : -1);
        EXPECT_GE((now - before) * towards, 0) << "strips out of order";
    }
}

struct WalkCase {
    Vec2 a;
    Vec2 b;
};

// Cells of 100: cell 0 spans -100 to 100, cell 1 100 to 200, cell -1 -200 to -100.
const WalkCase kWalkCases[] = {
    {{-350, -20}, {350, 40}},     {{-350, 40}, {350, -20}},   {{20, -350}, {-40, 350}},   // across cell 0
    {{-150, -150}, {150, 150}},   {{150, 150}, {-150, -150}}, {{-250, 90}, {250, 110}},   // diagonals
    {{100, -300}, {100, 300}},    {{-100, -300}, {-100, 300}}, {{-300, 200}, {300, 200}},  // on boundaries
    {{0, 0}, {0, 0}},             {{100, 100}, {100, 100}},   {{-99.99f, 5}, {-100.01f, 5}},
    {{-1000, -999}, {1000, 1001}}, {{3, -2000}, {-7, 2000}},  {{-150, -100}, {50, 100}},
};

TEST(SegmentCellWalk, VisitsEveryCellTheSegmentCrossesInOrder) {
    SpatialHash* hash = spatialHashCreate(100.0f, 101, noBounds);
    for (const WalkCase& c : kWalkCases) expectWalkCovers(hash, c.a, c.b);
    spatialHashFree(hash);

    std::mt19937 random(11);
    std::uniform_real_distribution<float> coordinate(-3000.0f, 3000.0f);
    for (float size : {1.0f, 37.5f, 250.0f}) {
        SpatialHash* grid = spatialHashCreate(size, 101, noBounds);
        for (int n = 0; n < 300; n++) {
            Vec2 a = {coordinate(random), coordinate(random)};
            Vec2 b = {coordinate(random), coordinate(random)};
            // Every fifth segment starts on a cell boundary, and every seventh is nearly vertical,
            // drifting at most 30 units sideways.
            if (n % 5 == 0) a.x = std::round(a.x / size) * size;
            if (n % 7 == 0) b = {a.x + coordinate(random) * 0.01f, b.y};
            // Spread over up to about 8500 units, 4097 samples would lie some 2 units apart and
            // jump over cells of size 1. Cut to a twentieth, they are about 0.1 apart.
            if (size == 1.0f) b = vecAdd(a, vecScale(vecSub(b, a), 0.05f));  // keep the sample dense
            expectWalkCovers(grid, a, b);
            // Leaves the inner loop only, so that the grid is still freed below.
            if (HasFatalFailure()) break;
        }
        spatialHashFree(grid);
    }
}

// The segment spans about a hundred cells of 10. The visitor returns 0 on its fifth call, and that
// last cell is still part of the returned count.
TEST(SegmentCellWalk, EndsWhenTheVisitorSaysSo) {
    SpatialHash* hash = spatialHashCreate(10.0f, 101, noBounds);
    int calls = 0;
    int64_t count = spatialHashSegmentCells(
        hash, {0.0f, 0.0f}, {1000.0f, 0.0f},
        [](int32_t, int32_t, void* data) { return ++*static_cast<int*>(data) < 5 ? 1 : 0; }, &calls);
    EXPECT_EQ(calls, 5);
    EXPECT_EQ(count, 5);
    spatialHashFree(hash);
}

// A long ray through a world of four million buckets and five shapes visits
// a few thousand cells, as many as it crosses, not the table.
TEST(SegmentCellWalk, ARayThroughAHugeSparseTableVisitsOnlyTheCellsItCrosses) {
    QueryWorld w(100.0f, 1000);
    worldResizeStaticHash(w.world, 100.0f, 4'000'000);
    // At least, and not exactly, because the table may be made larger than asked.
    ASSERT_GE(w.world->staticShapes->cellCount, 4'000'000);
    Vec2 a = {-100000.0f, -40000.0f};
    Vec2 b = {100000.0f, 60000.0f};
    std::vector<Shape*> along;
    for (int k = 1; k <= 5; k++) {
        // Centres lie on the ray at sixths of its length, so it passes through all five and meets
        // them in the order they were made.
        Vec2 at = vecAdd(a, vecScale(vecSub(b, a), float(k) / 6.0f));
        along.push_back(w.staticShape(circleShapeCreate(w.ground, 20.0f, at)));
    }
    std::vector<Cell> cells = walkCells(w.world->staticShapes, a, b);
    EXPECT_GE(cells.size(), 2000u);  // 2000 columns and 1000 rows of 100 units
    // Crossing 2000 columns and 1000 rows takes about 3000 cells; the limit is twice that, the
    // same allowance as in the random walks.
    EXPECT_LE(cells.size(), 6000u);
    EXPECT_EQ(shapesOf(w.segment(a, b)), along);
    SegmentQueryHit first;
    // Cast from the far end, so the circle made last is the first one reached.
    ASSERT_EQ(worldSegmentQueryFirst(w.world, b, a, kAllLayers, 0, &first), 1);
    EXPECT_EQ(first.shape, along.back());
}

// ---- Refused calls -----------------------------------------------------------

std::vector<std::string> checkMessages;

// The handler is a plain function with no test object to write to, hence the list at file level.
// The message is copied into a string and does not rely on the pointer staying valid.
void recordCheck(const char* message, void*) { checkMessages.push_back(message); }

struct StepQueries {
    World* world;
    int reported = 0;
};

// Tries every world query from inside the step; each must report nothing.
int queryFromCallback(Shape* first, Shape*, Contact*, int, float, void* data) {
    auto* q = static_cast<StepQueries*>(data);
    auto count = [](Shape*, void* n) { ++*static_cast<int*>(n); };
    worldPointQuery(q->world, {0.0f, 0.0f}, kAllLayers, 0, count, &q->reported);
    worldBoxQuery(q->world, {-50.0f, -50.0f, 50.0f, 50.0f}, kAllLayers, 0, count, &q->reported);
    worldSegmentQuery(
        q->world, {-50.0f, 0.0f}, {50.0f, 0.0f}, kAllLayers, 0,
        [](const SegmentQueryHit*, void* n) { ++*static_cast<int*>(n); }, &q->reported);
    SegmentQueryHit hit;
    q->reported += worldSegmentQueryFirst(q->world, {-50.0f, 0.0f}, {50.0f, 0.0f}, kAllLayers, 0, &hit);
    ShapeCastHit cast;
    q->reported += worldShapeCast(q->world, first, 0.0f, {-50.0f, 0.0f}, {50.0f, 0.0f}, kAllLayers, 0, &cast);
    return 1;
}

TEST(WorldQuery, IsRefusedInsideTheStepInEveryBuild) {
    checkMessages.clear();
    // This handler returns instead of throwing, so each refused query goes back to the callback
    // and the next one is tried.
    checkSetHandler(recordCheck, nullptr);
    {
        QueryWorld w;
        w.movingCircle({0.0f, 0.0f}, 10.0f);
        // Centres 5 apart with radii of 10 make one colliding pair.
        w.movingCircle({5.0f, 0.0f}, 10.0f);
        StepQueries queries = {w.world};
        worldAddCollisionHandler(w.world, 0, 0, queryFromCallback, &queries);
        worldStep(w.world, 1.0f / 60.0f);
        EXPECT_EQ(queries.reported, 0);
        EXPECT_EQ(w.point({0.0f, 0.0f}).size(), 2u) << "between steps the same query finds both";
    }
    checkSetHandler(nullptr, nullptr);
    const char* functions[] = {"worldPointQuery", "worldBoxQuery", "worldSegmentQuery", "worldSegmentQueryFirst",
                               "worldShapeCast"};
    // Five messages mean that the callback ran exactly once. The total of 0 alone would also hold
    // if it had never run. The assert protects the indexing below.
    ASSERT_EQ(checkMessages.size(), 5u);
    for (int i = 0; i < 5; i++) {
        EXPECT_EQ(checkMessages[size_t(i)],
                  std::string("rigid2d: ") + functions[i] + ": the world is inside worldStep (query it between steps)");
    }
}

// The call gets a working world and a valid shape, so a row can break one argument and leave the
// rest sound. Its lambda captures nothing and can therefore be stored as a function pointer.
struct BrokenQuery {
    const char* name;
    void (*call)(QueryWorld& w, Shape* shape);
    const char* message;
};

// Stands in for a valid callback where some other argument is the broken one.
void ignoreShape(Shape*, void*) {}
void ignoreHit(const SegmentQueryHit*, void*) {}

// Messages are compared in full, so the wording and the way numbers are printed are both fixed
// here, including nan and inf. Changing a check's text means changing its row.
const BrokenQuery kBrokenQueries[] = {
    {"NaNPoint", [](QueryWorld& w, Shape*) { worldPointQuery(w.world, {NAN, 0.0f}, kAllLayers, 0, ignoreShape, nullptr); },
     "rigid2d: worldPointQuery: point must be finite (got (nan, 0))"},
    {"NullPointCallback", [](QueryWorld& w, Shape*) { worldPointQuery(w.world, {0.0f, 0.0f}, kAllLayers, 0, nullptr, nullptr); },
     "rigid2d: worldPointQuery: fn must not be null"},
    {"NullWorld", [](QueryWorld&, Shape*) { worldBoxQuery(nullptr, {0, 0, 1, 1}, kAllLayers, 0, ignoreShape, nullptr); },
     "rigid2d: worldBoxQuery: world must not be null"},
    {"InvertedBox", [](QueryWorld& w, Shape*) { worldBoxQuery(w.world, {2, 0, 1, 1}, kAllLayers, 0, ignoreShape, nullptr); },
     "rigid2d: worldBoxQuery: box must have left <= right and bottom <= top (got left 2, bottom 0, right 1, top 1)"},
    {"InfiniteBox", [](QueryWorld& w, Shape*) { worldBoxQuery(w.world, {0, 0, INFINITY, 1}, kAllLayers, 0, ignoreShape, nullptr); },
     "rigid2d: worldBoxQuery: box must be finite (got left 0, bottom 0, right inf, top 1)"},
    {"NaNSegmentStart", [](QueryWorld& w, Shape*) { worldSegmentQuery(w.world, {NAN, 0}, {1, 1}, kAllLayers, 0, ignoreHit, nullptr); },
     "rigid2d: worldSegmentQuery: a must be finite (got (nan, 0))"},
    {"NullSegmentCallback", [](QueryWorld& w, Shape*) { worldSegmentQuery(w.world, {0, 0}, {1, 1}, kAllLayers, 0, nullptr, nullptr); },
     "rigid2d: worldSegmentQuery: fn must not be null"},
    {"InfiniteSegmentEnd",
     [](QueryWorld& w, Shape*) {
         SegmentQueryHit hit;
         worldSegmentQueryFirst(w.world, {0, 0}, {1, -INFINITY}, kAllLayers, 0, &hit);
     },
     "rigid2d: worldSegmentQueryFirst: b must be finite (got (1, -inf))"},
    {"NullFirstHit", [](QueryWorld& w, Shape*) { worldSegmentQueryFirst(w.world, {0, 0}, {1, 1}, kAllLayers, 0, nullptr); },
     "rigid2d: worldSegmentQueryFirst: out must not be null"},
    {"NullCastShape",
     [](QueryWorld& w, Shape*) {
         ShapeCastHit hit;
         worldShapeCast(w.world, nullptr, 0.0f, {0, 0}, {1, 1}, kAllLayers, 0, &hit);
     },
     "rigid2d: worldShapeCast: shape must not be null"},
    {"NaNCastAngle",
     [](QueryWorld& w, Shape* s) {
         ShapeCastHit hit;
         worldShapeCast(w.world, s, NAN, {0, 0}, {1, 1}, kAllLayers, 0, &hit);
     },
     "rigid2d: worldShapeCast: angle must be finite (got nan)"},
    {"InfiniteCastEnd",
     [](QueryWorld& w, Shape* s) {
         ShapeCastHit hit;
         worldShapeCast(w.world, s, 0.0f, {0, 0}, {INFINITY, 1}, kAllLayers, 0, &hit);
     },
     "rigid2d: worldShapeCast: b must be finite (got (inf, 1))"},
    {"NullCastHit", [](QueryWorld& w, Shape* s) { worldShapeCast(w.world, s, 0.0f, {0, 0}, {1, 1}, kAllLayers, 0, nullptr); },
     "rigid2d: worldShapeCast: out must not be null"},
    {"NullShape", [](QueryWorld&, Shape*) { shapePointQuery(nullptr, {0, 0}); },
     "rigid2d: shapePointQuery: shape must not be null"},
    {"NaNShapePoint", [](QueryWorld&, Shape* s) { shapePointQuery(s, {0, NAN}); },
     "rigid2d: shapePointQuery: point must be finite (got (0, nan))"},
    {"NullShapeHit", [](QueryWorld&, Shape* s) { shapeSegmentQuery(s, {0, 0}, {1, 0}, nullptr); },
     "rigid2d: shapeSegmentQuery: out must not be null"},
    {"InvertedShapeBox", [](QueryWorld&, Shape* s) { shapeBoxQuery(s, {0, 3, 1, 2}); },
     "rigid2d: shapeBoxQuery: box must have left <= right and bottom <= top (got left 0, bottom 3, right 1, top 2)"},
};

// A type of its own, so that the handler below catches failed checks and leaves any other
// exception to the test framework.
struct CheckFailure : std::runtime_error {
    using std::runtime_error::runtime_error;
};

class BrokenQueryCase : public ::testing::TestWithParam<BrokenQuery> {
protected:
    void SetUp() override {
        // Throwing leaves the refused call at once, before it can go on to use the bad argument.
        checkSetHandler([](const char* message, void*) { throw CheckFailure(message); }, nullptr);
    }
    // Runs after a failed test as well, so the throwing handler does not leak into the tests that
    // follow.
    void TearDown() override { checkSetHandler(nullptr, nullptr); }
};

TEST_P(BrokenQueryCase, ReachesTheHandlerInEveryBuild) {
    const BrokenQuery& broken = GetParam();
    QueryWorld w;
    Shape* shape = w.movingCircle({0.0f, 0.0f}, 10.0f);
    try {
        broken.call(w, shape);
        // Reached only when the call came back without a failed check.
        ADD_FAILURE() << "no check reached the handler; expected: " << broken.message;
    } catch (const CheckFailure& failure) {
        EXPECT_STREQ(failure.what(), broken.message);
    }
}

INSTANTIATE_TEST_SUITE_P(Table, BrokenQueryCase, ::testing::ValuesIn(kBrokenQueries),
                         [](const ::testing::TestParamInfo<BrokenQuery>& info) { return info.param.name; });

}  // namespace
