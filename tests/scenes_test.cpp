// The seven demo scenes, run headless: what each init builds, demo 1's
// contact report, the extra work of the updates, long runs and rebuilding.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <numbers>
#include <string>
#include <vector>

#include "demo/demo.h"
#include "demo/random.h"
#include "demo/scenes/joint_showcase.h"
#include "demo/scenes/peg_field_and_frame.h"
#include "demo/scenes/stacking.h"
#include "demo/scenes/staircase.h"

using namespace rigid2d;

namespace {

// These constants index demoTable and are what currentDemo holds. They count from 0, so the scene
// the comments call demo 1 is index 0.
constexpr int kStaircaseBox = 0;
constexpr int kBoxPyramid = 1;
constexpr int kPegField = 2;
constexpr int kSpinningFrame = 3;
constexpr int kDominoPyramid = 4;
constexpr int kStaircaseCompound = 5;
constexpr int kJointShowcase = 6;

// Collects the shapes of one hash and sorts them by id, so the result doesn't depend on the order
// in which the hash visits them. Static and moving shapes draw ids from one counter, so an index
// into this vector is a rank within the one hash, not an id.
std::vector<Shape*> shapesById(SpatialHash* hash) {
    std::vector<Shape*> shapes;
    // The callback is a lambda without captures, so it can be passed as a plain function pointer;
    // the vector therefore travels through the void* argument.
    spatialHashEach(
        hash,
        [](void* shape, void* out) {
            static_cast<std::vector<Shape*>*>(out)->push_back(static_cast<Shape*>(shape));
        },
        &shapes);
    std::sort(shapes.begin(), shapes.end(), [](Shape* a, Shape* b) { return a->id < b->id; });
    return shapes;
}

// There is no bounds check: index must lie below world->bodies->count. The static body is not in
// this array and can't be reached here.
Body* bodyAt(World* world, int index) { return static_cast<Body*>(world->bodies->items[index]); }

// The stored void* is turned into a Joint* first and only then into T*, because a downcast has to
// start from the base type. Nothing checks that the joint really is a T, so callers rely on the
// order in which the scene adds its joints.
template <typename T>
T* jointAt(World* world, int index) {
    return static_cast<T*>(static_cast<Joint*>(world->joints->items[index]));
}

// Compares exactly, without a tolerance, so it suits only values that come out the same to the
// last bit, such as small whole numbers in float.
void expectVec(Vec2 v, float x, float y) {
    EXPECT_EQ(v.x, x);
    EXPECT_EQ(v.y, y);
}

// The type check must be fatal, because the cast after it is unchecked. A failed ASSERT leaves
// only this helper; the calling test goes on.
void expectSegment(const Shape* shape, Vec2 a, Vec2 b) {
    ASSERT_EQ(shape->type, ShapeType::Segment);
    auto* segment = static_cast<const SegmentShape*>(shape);
    expectVec(segment->endA, a.x, a.y);
    expectVec(segment->endB, b.x, b.y);
    EXPECT_EQ(segment->radius, 0.0f);
}

// Has to produce the same text as the demo's own report, since the results are compared as
// strings. The space flag keeps a blank where a minus sign would stand: (1, -2) becomes "( 1.000,
// -2.000)".
std::string formatVec(Vec2 v) {
    char text[64];
    std::snprintf(text, sizeof text, "(% .3f, % .3f)", double(v.x), double(v.y));
    return text;
}

// Plays the viewer's part: builds demos through the table, advances them a
// frame at a time and tears the running one down at the end.
struct SceneTest : testing::Test {
    // True from the first build() on; it keeps build() and TearDown() from destroying a scene when
    // none was built.
    bool running = false;

    // Resetting the generator here gives every test of this fixture the same random sequence,
    // whichever tests ran before it in the process.
    void SetUp() override {
        initCollisionTable();
        demoRandomReset();
    }
    void TearDown() override {
        if (running) demoAt(currentDemo).destroy();
    }

    // Replaces the running scene. The generator is deliberately left alone here, so building the
    // peg field twice continues its sequence instead of repeating it. Pointers to bodies, shapes
    // and joints taken before the call belong to the old scene and must not be used after it.
    void build(int index) {
        if (running) demoAt(currentDemo).destroy();
        // This must follow the destroy call above, which still needs the old index to find the
        // running scene's entry.
        currentDemo = index;
        frameTicks = 0;
        demoAt(index).init();
        running = true;
    }
    // Demo 1 reports its contacts on stdout; kept out of the test log.
    void frame() {
        // The count goes up before the update, so the first update after build() is passed 1, not
        // 0.
        frameTicks++;
        // googletest allows only one stdout capture at a time, so frame() can't be called for this
        // demo while a test is capturing output itself.
        if (currentDemo == kStaircaseBox) testing::internal::CaptureStdout();
        demoAt(currentDemo).update(frameTicks);
        // Fetching the text also ends the capture; the result is dropped.
        if (currentDemo == kStaircaseBox) testing::internal::GetCapturedStdout();
    }
    void frames(int n) {
        for (int i = 0; i < n; i++) frame();
    }
    Body* body(int index) const { return bodyAt(currentWorld, index); }
};

// ---------------------------------------------------------------------------
// The table and the contents every scene starts with.

struct SceneCase {
    // Becomes the suffix of the generated test names, so it must be unique and hold only letters,
    // digits and underscores.
    const char* name;
    int index;
    DemoInitFn init;
    DemoUpdateFn update;
    int bodies;
    // Counted apart from the bodies because one body may carry several shapes: the compound
    // staircase scene has 1 body and 2 moving shapes.
    int movingShapes;
    // For the staircase scenes this is 103: three walls plus 50 steps of two segments each.
    int staticShapes;
    // The joint showcase has 27: three chains of 8 joints, one slot and two axles.
    int joints;
    int iterations;
    float gravityY;
    float staticCellSize;
    int staticCells;
    float activeCellSize;
    int activeCells;
};

// Bucket counts are the primes at or above the requested ones: 99 -> 131,
// 999 and 1000 -> 1031, 2999 -> 4099; untouched hashes keep 100 and 1031.
const SceneCase kScenes[] = {
    {"StaircaseBox", kStaircaseBox, staircaseBoxInit, stepTwiceUpdate, 1, 1, 103, 0, 10, -100.0f,
     20.0f, 1031, 100.0f, 1031},
    {"BoxPyramid", kBoxPyramid, boxPyramidInit, stepOnceUpdate, 106, 106, 3, 0, 20, -100.0f, 40.0f,
     1031, 40.0f, 1031},
    {"PegField", kPegField, pegFieldInit, pegFieldUpdate, 300, 300, 54, 0, 5, -100.0f, 40.0f, 1031,
     30.0f, 4099},
    {"SpinningFrame", kSpinningFrame, spinningFrameInit, spinningFrameUpdate, 21, 21, 4, 0, 10,
     -600.0f, 200.0f, 131, 30.0f, 1031},
    {"DominoPyramid", kDominoPyramid, dominoPyramidInit, stepTwiceUpdate, 144, 144, 1, 0, 20,
     -300.0f, 40.0f, 1031, 40.0f, 4099},
    {"StaircaseCompound", kStaircaseCompound, staircaseCompoundInit, stepTwiceUpdate, 1, 2, 103, 0,
     10, -100.0f, 20.0f, 1031, 100.0f, 1031},
    {"JointShowcase", kJointShowcase, jointShowcaseInit, springCarUpdate, 25, 25, 6, 27, 10,
     -300.0f, 50.0f, 1031, 50.0f, 1031},
};

// googletest finds this overload by argument lookup and prints the scene's name in failure
// messages; without it the struct would be shown as raw bytes.
void PrintTo(const SceneCase& c, std::ostream* os) { *os << c.name; }

// Joins the scene fixture with a parameter, so the test body below runs once for each row of
// kScenes, each time in a fresh fixture.
struct SceneContents : SceneTest, testing::WithParamInterface<SceneCase> {};

// Checks the row of the function table first, then builds the scene through that table and
// compares the world before any step has run.
TEST_P(SceneContents, TableEntryAndWorldAsBuilt) {
    const SceneCase& c = GetParam();
    EXPECT_EQ(demoTable.init[c.index], c.init);
    EXPECT_EQ(demoTable.update[c.index], c.update);
    EXPECT_EQ(demoTable.destroy[c.index], demoDestroy);

    build(c.index);
    World* world = currentWorld;
    EXPECT_EQ(world->bodies->count, c.bodies);
    EXPECT_EQ(world->activeShapes->handleSet->entryCount, c.movingShapes);
    EXPECT_EQ(world->staticShapes->handleSet->entryCount, c.staticShapes);
    EXPECT_EQ(world->joints->count, c.joints);
    EXPECT_EQ(world->iterations, c.iterations);
    EXPECT_EQ(world->gravity.x, 0.0f);
    EXPECT_EQ(world->gravity.y, c.gravityY);
    EXPECT_EQ(world->damping, 1.0f);
    // Building a scene must not advance it: a count of 0 shows that init ran no world step.
    EXPECT_EQ(world->stepCount, 0);
    EXPECT_EQ(world->staticShapes->cellSize, c.staticCellSize);
    EXPECT_EQ(world->staticShapes->cellCount, c.staticCells);
    EXPECT_EQ(world->activeShapes->cellSize, c.activeCellSize);
    EXPECT_EQ(world->activeShapes->cellCount, c.activeCells);

    // The static body: immovable, at the origin, outside the world.
    EXPECT_EQ(staticBody->invMass, 0.0f);
    EXPECT_EQ(staticBody->invMoment, 0.0f);
    expectVec(staticBody->position, 0.0f, 0.0f);
    for (int i = 0; i < world->bodies->count; i++) EXPECT_NE(body(i), staticBody);

    // Shape ids restart at 0 in every scene and number every shape once.
    EXPECT_EQ(nextShapeId, uint32_t(c.movingShapes + c.staticShapes));
    for (Shape* shape : shapesById(world->staticShapes)) {
        EXPECT_EQ(shape->body, staticBody);
        EXPECT_EQ(shape->elasticity, 1.0f);
        EXPECT_EQ(shape->friction, 1.0f);
    }
    for (Shape* shape : shapesById(world->activeShapes)) {
        // The array stores void*, and viewing it as Body* lets std::find compare its entries with
        // shape->body. The check fails for a moving shape hung on the static body or on a body
        // that was never added to the world.
        Body** begin = reinterpret_cast<Body**>(world->bodies->items);
        EXPECT_NE(std::find(begin, begin + world->bodies->count, shape->body),
                  begin + world->bodies->count);
    }
}

// The last argument names the instances, giving for example
// Scenes/SceneContents.TableEntryAndWorldAsBuilt/PegField.
INSTANTIATE_TEST_SUITE_P(Scenes, SceneContents, testing::ValuesIn(kScenes),
                         [](const auto& info) { return std::string(info.param.name); });

// ---------------------------------------------------------------------------
// Demos 1 and 6: the staircase and its bodies.

TEST_F(SceneTest, StaircaseRunsFromTheLeftWallTopToBelowTheFloor) {
    // Both scenes must have the same staircase. The trace adds the demo's index to failures, since
    // the checks are otherwise identical.
    for (int demo : {kStaircaseBox, kStaircaseCompound}) {
        SCOPED_TRACE(demo);
        build(demo);
        std::vector<Shape*> s = shapesById(currentWorld->staticShapes);
        // Fatal, because the indexing below would run past the end of a shorter vector.
        ASSERT_EQ(s.size(), 103u);
        expectSegment(s[0], {-320, -240}, {-320, 240});
        expectSegment(s[1], {320, -240}, {320, 240});
        expectSegment(s[2], {-320, -240}, {320, -240});
        // Treads and risers alternate, 10 x 10 each step.
        expectSegment(s[3], {-320, 240}, {-310, 240});
        expectSegment(s[4], {-310, 240}, {-310, 230});
        expectSegment(s[5], {-310, 230}, {-300, 230});
        // Step n, counted from 0, has its tread at s[3 + 2n], starting at (-320 + 10n, 240 - 10n),
        // and its riser right after it. The last step is n = 49: its tread is s[101] and starts at
        // (170, -250), already below the floor at -240.
        expectSegment(s[101], {170, -250}, {180, -250});
        expectSegment(s[102], {180, -250}, {180, -260});
    }
}

// The box spans x from -295 to -265. The highest tread under it is step 2, from x = -300 to -290
// at y = 220, while the tread at 230 ends at x = -300, left of the box. With half a side of 15 the
// box's underside is at 225, hence the gap of 5.
TEST_F(SceneTest, StaircaseBoxStartsFiveAboveATread) {
    build(kStaircaseBox);
    Body* box = body(0);
    expectVec(box->position, -280.0f, 240.0f);
    EXPECT_EQ(box->angle, 0.0f);
    EXPECT_EQ(box->mass, 1.0f);
    // A solid box of mass m has the moment m (w^2 + h^2) / 12; for 30 x 30 and mass 1 that is 150.
    EXPECT_NEAR(box->moment, (30.0 * 30.0 + 30.0 * 30.0) / 12.0, 1e-4);
    Shape* shape = shapesById(currentWorld->activeShapes)[0];
    ASSERT_EQ(shape->type, ShapeType::Poly);
    EXPECT_EQ(shape->body, box);
    // Type 1 sets the box apart from the stairs, which report type 0; the step-by-step report test
    // expects exactly this pair in its lines.
    EXPECT_EQ(shape->collisionType, 1u);
    EXPECT_EQ(shape->elasticity, 0.0f);
    EXPECT_EQ(shape->friction, 1.5f);
    EXPECT_EQ(shape->bounds.bottom, 225.0f);  // the tread below lies at 220
    EXPECT_EQ(shape->bounds.left, -295.0f);
    EXPECT_EQ(shape->bounds.right, -265.0f);
    EXPECT_EQ(currentWorld->handlers->entryCount, 1);
}

TEST_F(SceneTest, StaircaseCompoundCarriesABoxBelowAndAWheelAbove) {
    build(kStaircaseCompound);
    Body* b = body(0);
    expectVec(b->position, -280.0f, 250.0f);
    EXPECT_EQ(b->angularVelocity, 1.0f);
    // Box 14 x 30 centred 15 below the origin plus a disc of radius 25 centred
    // 15 above it.
    double expected = (14.0 * 14.0 + 30.0 * 30.0) / 12.0 + 225.0 + (225.0 + 625.0 / 2.0);
    // Each part counts with mass 1 and is moved to the body's origin by adding its squared offset:
    // 91.33 + 225 for the box and 312.5 + 225 for the disc, 853.83 in all. Floats of that size lie
    // about 6e-5 apart, so the tolerance covers several rounding steps.
    EXPECT_NEAR(b->moment, expected, 1e-3);

    std::vector<Shape*> s = shapesById(currentWorld->activeShapes);
    ASSERT_EQ(s.size(), 2u);
    ASSERT_EQ(s[0]->type, ShapeType::Poly);
    auto* box = static_cast<PolyShape*>(s[0]);
    ASSERT_EQ(box->vertexCount, 4);
    // The box's corners are in body coordinates and already include the offset: centred at (0,
    // -15) with half sizes 7 and 15, it runs from y = -30 up to the origin.
    expectVec(box->vertices[0], -7.0f, -30.0f);
    expectVec(box->vertices[2], 7.0f, 0.0f);
    EXPECT_EQ(box->elasticity, 0.0f);
    EXPECT_EQ(box->friction, 1.5f);
    ASSERT_EQ(s[1]->type, ShapeType::Circle);
    auto* wheel = static_cast<CircleShape*>(s[1]);
    expectVec(wheel->center, 0.0f, 15.0f);
    EXPECT_EQ(wheel->radius, 25.0f);
    EXPECT_EQ(wheel->elasticity, 0.9f);
    EXPECT_EQ(wheel->friction, 1.5f);
    EXPECT_EQ(wheel->body, b);
    EXPECT_EQ(box->body, b);
}

// ---------------------------------------------------------------------------
// Demo 1's report.

TEST(ReportCollision, PrintsOneLinePerContactAndAccepts) {
    // Value-initialised on the stack and never put into a world; only the collision type is set,
    // because only that appears in the expected text.
    Shape first{};
    first.collisionType = 1;
    Shape second{};
    second.collisionType = 4000000000u;  // beyond int: printed as unsigned long
    Contact contacts[2]{};
    contacts[0].point = {1.0f, -2.0f};
    contacts[1].point = {0.5f, 3.0f};
    int datum = 7;

    testing::internal::CaptureStdout();
    // The float argument is -1 here and 1 in the call below; neither value shows up in the output
    // or changes the result.
    int accepted = reportCollision(&first, &second, contacts, 2, -1.0f, &datum);
    std::string out = testing::internal::GetCapturedStdout();
    EXPECT_EQ(accepted, 1);
    EXPECT_EQ(out,
              "Collision at ( 1.000, -2.000). (1 - 4000000000) 7\n"
              "Collision at ( 0.500,  3.000). (1 - 4000000000) 7\n");

    testing::internal::CaptureStdout();
    // With no contacts the function prints nothing and still returns 1, so the return value
    // doesn't depend on how many contacts there were.
    accepted = reportCollision(&first, &second, contacts, 0, 1.0f, &datum);
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
    EXPECT_EQ(accepted, 1);
}

// Each world step prints exactly one line per contact of the box, box first
// (types 1 and 0) with the datum 42, and nothing while the box is free.
TEST_F(SceneTest, StaircaseBoxReportsEveryContactOfEveryStep) {
    build(kStaircaseBox);
    int silentSteps = 0;
    int reportingSteps = 0;
    for (int step = 0; step < 1200; step++) {
        testing::internal::CaptureStdout();
        // Steps the world directly instead of calling frame(), which would start a second capture,
        // throw the text away and merge several steps into one.
        worldStep(currentWorld, 1.0f / 120.0f);
        std::string out = testing::internal::GetCapturedStdout();

        std::string expected;
        // The pairs left in the list after the step must reproduce what was printed during it, in
        // the same order of pairs and of contacts within a pair.
        PtrArray* pairs = currentWorld->contactPairList;
        for (int p = 0; p < pairs->count; p++) {
            auto* pair = static_cast<ContactPair*>(pairs->items[p]);
            for (int i = 0; i < pair->contactCount; i++) {
                expected += "Collision at " + formatVec(pair->contacts[i].point) + ". (1 - 0) 42\n";
            }
        }
        // Comparing the whole text also catches doubled, missing or reordered lines, and any
        // output in a step without contacts, where expected is empty.
        ASSERT_EQ(out, expected) << "step " << step;
        (pairs->count == 0 ? silentSteps : reportingSteps)++;
        // At a gravity of 100 the first step of 1/120 s moves the box by about 0.007, far less
        // than the gap of 5.
        if (step == 0) {
            EXPECT_EQ(out, "") << "the box starts 5 above the stairs";
        }
    }
    // Both kinds of step must have occurred, otherwise one half of the comparison above would
    // never have been put to the test.
    EXPECT_GT(silentSteps, 0);
    EXPECT_GT(reportingSteps, 0);
    // Accepted contacts keep their response: the box ends up low on the stairs,
    // not sunk through them.
    EXPECT_LT(body(0)->position.y, 200.0f);
    EXPECT_GT(body(0)->position.y, -240.0f);
}

// ---------------------------------------------------------------------------
// Demos 2 and 5: stacks.

TEST_F(SceneTest, BoxPyramidRowsAndBall) {
    build(kBoxPyramid);
    // Row i from the top holds i + 1 boxes, 32 apart, its left box at -16 i.
    for (int i = 0; i < 14; i++) {
        for (int k = 0; k <= i; k++) {
            // The rows above row i hold 1 + 2 + ... + i = i (i + 1) / 2 boxes, which is the index
            // of its first box. Row 13 therefore runs from 91 to 104, and the ball follows at 105.
            Body* box = body(i * (i + 1) / 2 + k);
            expectVec(box->position, float(-16 * i + 32 * k), float(300 - 32 * i));
        }
    }
    expectVec(body(0)->position, 0.0f, 300.0f);
    expectVec(body(91)->position, -208.0f, -116.0f);  // bottom row: 109 above the floor
    expectVec(body(104)->position, 208.0f, -116.0f);
    EXPECT_NEAR(body(50)->moment, 150.0, 1e-4);

    Body* ball = body(105);
    expectVec(ball->position, 0.0f, -225.0f);
    EXPECT_EQ(ball->mass, 10.0f);
    EXPECT_NEAR(ball->moment, 10.0 * 15.0 * 15.0 / 2.0, 1e-3);
    std::vector<Shape*> s = shapesById(currentWorld->activeShapes);
    // The ball's shape is created after the boxes' shapes, so it has the highest id and sorts to
    // the end.
    Shape* last = s.back();
    ASSERT_EQ(last->type, ShapeType::Circle);
    EXPECT_EQ(last->body, ball);
    EXPECT_EQ(static_cast<CircleShape*>(last)->radius, 15.0f);
    EXPECT_EQ(last->bounds.bottom, -240.0f);  // resting on the floor
    EXPECT_EQ(last->friction, 0.9f);
    EXPECT_EQ(s[0]->friction, 0.8f);
    EXPECT_EQ(s[0]->elasticity, 0.0f);
}

TEST_F(SceneTest, DominoLayersTouchExactly) {
    build(kDominoPyramid);
    expectSegment(shapesById(currentWorld->staticShapes)[0], {-600, -240}, {600, -240});
    std::vector<Shape*> dominoes = shapesById(currentWorld->activeShapes);
    ASSERT_EQ(dominoes.size(), 144u);

    int flat = 0;
    for (Shape* d : dominoes) {
        EXPECT_EQ(d->friction, 0.6f);
        EXPECT_EQ(d->elasticity, 0.0f);
        // The literal is the float nearest to a quarter turn. The comparison may be exact because
        // the bodies haven't moved yet; any other angle must be exactly 0.
        if (d->body->angle == 1.5707964f) {
            flat++;
        } else {
            EXPECT_EQ(d->body->angle, 0.0f);
        }
    }
    // Over nine rows the odd numbers 1 + 3 + ... + 17 add up to 9^2 = 81, which leaves 63 of the
    // 144 dominoes upright.
    EXPECT_EQ(flat, 81);  // 2i - 1 lying in row i

    // Boxes of the dominoes, exact up to the rounding of the quarter turn.
    const float eps = 1e-3f;
    // Length shared by two intervals: 0..6 and 4..10 give 2, intervals that only touch give 0, and
    // a gap gives a negative number.
    auto overlap = [](float a0, float a1, float b0, float b1) {
        return std::min(a1, b1) - std::max(a0, b0);
    };
    int onFloor = 0;
    for (Shape* d : dominoes) {
        BoundingBox a = d->bounds;
        bool supported = std::fabs(a.bottom + 240.0f) < eps;
        // The bool adds 0 or 1. It has to be counted here, before the inner loop may set supported
        // because of a neighbour.
        onFloor += supported;
        for (Shape* e : dominoes) {
            if (e == d) continue;
            BoundingBox b = e->bounds;
            float ox = overlap(a.left, a.right, b.left, b.right);
            float oy = overlap(a.bottom, a.top, b.bottom, b.top);
            // Two boxes intersect only if they overlap along both axes. Dominoes that merely touch
            // have an overlap near 0 along one of them, which eps lets pass.
            EXPECT_FALSE(ox > eps && oy > eps) << "dominoes " << d->id << " and " << e->id;
            // A domino rests on another when they share some width and its underside meets the
            // other's top. One such neighbour is enough.
            if (ox > eps && std::fabs(a.bottom - b.top) < eps) supported = true;
        }
        EXPECT_TRUE(supported) << "domino " << d->id << " hangs at " << a.bottom;
    }
    EXPECT_EQ(onFloor, 9);

    // The pushed one: the bottom row's right-hand end.
    Body* last = body(143);
    expectVec(last->position, 227.0f, -174.0f);
    expectVec(last->velocity, 20.0f, 0.0f);
    EXPECT_EQ(last->angularVelocity, -1.0f);
    expectVec(body(0)->position, -30.0f, 196.0f);  // top upright
    EXPECT_NEAR(last->moment, (6.0 * 6.0 + 40.0 * 40.0) / 12.0, 1e-4);
    // All the motion comes from the last domino; the others must start at rest.
    for (int i = 0; i < 143; i++) expectVec(body(i)->velocity, 0.0f, 0.0f);
}

// ---------------------------------------------------------------------------
// Demo 3: the peg field and the respawn.

TEST_F(SceneTest, PegsInStaggeredRowsAndPentagonsAbove) {
    build(kPegField);
    std::vector<Shape*> pegs = shapesById(currentWorld->staticShapes);
    ASSERT_EQ(pegs.size(), 54u);
    // Column by column; six rows 70 apart from -240; odd rows 40 to the right.
    for (int column = 0; column < 9; column++) {
        for (int row = 0; row < 6; row++) {
            // Ids follow the order of creation, with the six rows of a column side by side, so
            // column 8, row 5 is the last peg, number 53.
            Shape* shape = pegs[column * 6 + row];
            ASSERT_EQ(shape->type, ShapeType::Poly);
            auto* peg = static_cast<PolyShape*>(shape);
            ASSERT_EQ(peg->vertexCount, 3);
            float x = float(-320 + 80 * column + (row % 2) * 40);
            float y = float(-240 + 70 * row);
            // The pegs hang on the static body, which lies unturned at the origin, so their
            // vertices can be written directly in world coordinates.
            expectVec(peg->vertices[0], x - 15.0f, y - 15.0f);
            expectVec(peg->vertices[1], x, y + 10.0f);
            expectVec(peg->vertices[2], x + 15.0f, y - 15.0f);
        }
    }
    // The last peg worked out by hand: x = -320 + 640 + 40 = 360, y = -240 + 350 = 110, and the
    // tip is 10 higher.
    expectVec(static_cast<PolyShape*>(pegs[53])->vertices[1], 360.0f, 120.0f);

    std::vector<Shape*> pentagons = shapesById(currentWorld->activeShapes);
    auto* first = static_cast<PolyShape*>(pentagons[0]);
    ASSERT_EQ(first->vertexCount, 5);
    // Clockwise from (10, 0), circumradius 10.
    EXPECT_EQ(first->vertices[0].x, 10.0f);
    EXPECT_EQ(first->vertices[0].y, 0.0f);
    EXPECT_NEAR(first->vertices[1].x, 10.0 * std::cos(2.0 * std::numbers::pi / 5.0), 1e-5);
    EXPECT_NEAR(first->vertices[1].y, -10.0 * std::sin(2.0 * std::numbers::pi / 5.0), 1e-5);
    EXPECT_EQ(first->friction, 0.4f);
    EXPECT_EQ(first->elasticity, 0.0f);
    // Regular pentagon: m R^2 / 6 (1 + 2 cos^2(pi / 5)).
    double c = std::cos(std::numbers::pi / 5.0);
    // With mass 1 and R = 10 this gives 16.667 * (1 + 2 * 0.6545), about 38.48.
    EXPECT_NEAR(body(0)->moment, 100.0 / 6.0 * (1.0 + 2.0 * c * c), 1e-3);
    // The generator's first value is 16838, so the first x is
    // 16838 / 32767 * 640 - 320.
    EXPECT_NEAR(body(0)->position.x, 8.877224, 1e-5);
    for (int i = 0; i < 300; i++) {
        // Every pentagon starts at the same height, and only x is random. The generator's 0 maps
        // to -320 and its 32767 to 320, so both limits can be reached.
        EXPECT_EQ(body(i)->position.y, 350.0f);
        EXPECT_GE(body(i)->position.x, -320.0f);
        EXPECT_LE(body(i)->position.x, 320.0f);
    }
}

TEST(DemoRandom, FifteenBitsSameSequenceAfterReset) {
    demoRandomReset();
    std::vector<int> first;
    bool sawHigh = false;
    for (int i = 0; i < 10000; i++) {
        int r = demoRandom();
        ASSERT_GE(r, 0);
        ASSERT_LE(r, 32767);
        // Values from 16384 up need the highest of the fifteen bits; without this check a
        // generator with a narrower range would pass the two limits above.
        sawHigh = sawHigh || r >= 16384;
        if (i < 100) first.push_back(r);
    }
    EXPECT_TRUE(sawHigh);
    EXPECT_EQ(first[0], 16838);  // the classic LCG's first value from state 1
    demoRandomReset();
    for (int r : first) EXPECT_EQ(demoRandom(), r);
}

// init must not reset the generator: 600 draws in a row have to explain the positions of both
// builds.
TEST_F(SceneTest, RebuildingThePegFieldContinuesTheSequence) {
    build(kPegField);
    std::vector<float> xs;
    // Copied as plain numbers, because the next build() destroys these bodies.
    for (int i = 0; i < 300; i++) xs.push_back(body(i)->position.x);
    build(kPegField);
    for (int i = 0; i < 300; i++) xs.push_back(body(i)->position.x);

    demoRandomReset();
    for (float x : xs) {
        // The arithmetic runs in double and is rounded to float once at the end. It has to match
        // the scene's formula exactly, as the comparison has no tolerance.
        EXPECT_EQ(x, float(double(demoRandom()) / 32767.0 * 640.0 - 320.0));
    }
}

struct RespawnCase {
    Vec2 position;
    bool respawns;
};

// The bounds themselves still count as inside, so nextafter supplies the first float beyond each
// one. There is no upper bound: a body at y = 1000 stays where it is.
TEST(RespawnFallenBody, PutsBackOnlyBodiesBeyondTheBounds) {
    const float below = std::nextafter(-260.0f, -INFINITY);
    const float beyond = std::nextafter(340.0f, INFINITY);
    const RespawnCase cases[] = {
        {{0.0f, -260.0f}, false}, {{0.0f, below}, true},       {{340.0f, 0.0f}, false},
        {{-340.0f, 0.0f}, false}, {{beyond, 0.0f}, true},      {{-beyond, 100.0f}, true},
        {{0.0f, 1000.0f}, false}, {{-340.0f, -260.0f}, false}, {{500.0f, -500.0f}, true},
    };
    for (const RespawnCase& c : cases) {
        SCOPED_TRACE(testing::Message() << c.position.x << ", " << c.position.y);
        Body* b = bodyCreate(1.0f, 1.0f);
        b->position = c.position;
        b->velocity = {3.0f, -50.0f};
        bodySetAngle(b, 0.5f);
        b->angularVelocity = 2.0f;
        demoRandomReset();
        // Draws the x that the respawn will draw next; the reset after it rewinds the generator,
        // so respawnFallenBody gets the same first value.
        float expectedX = pegFieldRandomX();
        demoRandomReset();
        respawnFallenBody(b, nullptr);
        if (c.respawns) {
            expectVec(b->position, expectedX, 260.0f);
        } else {
            expectVec(b->position, c.position.x, c.position.y);
        }
        // A respawn changes the position only. Velocity, angle and spin survive in both kinds of
        // case.
        expectVec(b->velocity, 3.0f, -50.0f);
        EXPECT_EQ(b->angle, 0.5f);
        EXPECT_EQ(b->angularVelocity, 2.0f);
        // The body was never added to a world, so no scene teardown would release it.
        bodyFree(b);
    }
}

TEST_F(SceneTest, PegFieldKeepsItsPentagonsInsideTheBounds) {
    build(kPegField);
    int respawned = 0;
    for (int f = 0; f < 600; f++) {
        frame();
        ASSERT_EQ(currentWorld->bodies->count, 300);
        for (int i = 0; i < 300; i++) {
            Body* b = body(i);
            // These bounds can hold at the end of every frame only if the respawn comes after the
            // world step; the other way round, a step could leave a pentagon outside.
            ASSERT_GE(b->position.y, -260.0f);
            ASSERT_LE(std::fabs(b->position.x), 340.0f);
            // A respawned pentagon hasn't been stepped again yet when the frame ends, so it is
            // still at exactly 260 and can be recognised by an exact comparison.
            if (b->position.y == 260.0f) {
                respawned++;
                EXPECT_LT(b->velocity.y, 0.0f) << "a respawned pentagon keeps falling";
            }
        }
    }
    EXPECT_GT(respawned, 0);
}

// ---------------------------------------------------------------------------
// Demo 4: the spinning frame.

TEST_F(SceneTest, SpinningFrameAndBlockOfBoxes) {
    build(kSpinningFrame);
    std::vector<Shape*> frame = shapesById(currentWorld->staticShapes);
    ASSERT_EQ(frame.size(), 4u);
    expectSegment(frame[0], {-200, -200}, {-200, 200});
    expectSegment(frame[1], {-200, 200}, {200, 200});
    expectSegment(frame[2], {200, 200}, {200, -200});
    expectSegment(frame[3], {200, -200}, {-200, -200});
    // The static body has no inverse mass, yet it carries a spin; the update has to turn it, as it
    // isn't among the world's bodies.
    EXPECT_EQ(staticBody->angularVelocity, 0.4f);

    // Three columns of seven, one block from (-180, -165) to (0, 45).
    for (int column = 0; column < 3; column++) {
        for (int row = 0; row < 7; row++) {
            expectVec(body(column * 7 + row)->position, float(-150 + 60 * column),
                      float(-150 + 30 * row));
        }
    }
    // Starts inside out, so that the first box replaces all four sides and the loop needs no
    // special case.
    BoundingBox block = {INFINITY, INFINITY, -INFINITY, -INFINITY};
    for (Shape* box : shapesById(currentWorld->activeShapes)) {
        block.left = std::min(block.left, box->bounds.left);
        block.bottom = std::min(block.bottom, box->bounds.bottom);
        block.right = std::max(block.right, box->bounds.right);
        block.top = std::max(block.top, box->bounds.top);
        EXPECT_EQ(box->friction, 0.7f);
    }
    // The boxes are 60 x 30 and their centres 60 and 30 apart, so they touch: 3 * 60 = 180 across
    // from -180 to 0, and 7 * 30 = 210 up from -165 to 45.
    EXPECT_EQ(block.left, -180.0f);
    EXPECT_EQ(block.bottom, -165.0f);
    EXPECT_EQ(block.right, 0.0f);
    EXPECT_EQ(block.top, 45.0f);
    EXPECT_NEAR(body(0)->moment, (60.0 * 60.0 + 30.0 * 30.0) / 12.0, 1e-3);
}

// Query callback that appends each shape it is given to the vector passed as data. The same shape
// may be appended more than once without harm, as the caller only searches for it.
int reportFound(void*, void* found, void* data) {
    static_cast<std::vector<void*>*>(data)->push_back(found);
    return 0;
}

TEST_F(SceneTest, SpinningFrameTurnsTheStaticBodyAndItsHash) {
    build(kSpinningFrame);
    std::vector<Shape*> walls = shapesById(currentWorld->staticShapes);
    for (int f = 1; f <= 60; f++) {
        frame();
        // Each frame consists of three world steps, so a frame turns the body by 3 * 0.4 / 180,
        // about 0.00667.
        EXPECT_EQ(currentWorld->stepCount, 3 * f);
        expectVec(staticBody->position, 0.0f, 0.0f);
        expectVec(staticBody->velocity, 0.0f, 0.0f);
        EXPECT_EQ(staticBody->angularVelocity, 0.4f);
        EXPECT_NEAR(staticBody->angle, 0.4 * f / 60.0, 1e-5);
    }
    // After one second the frame has turned by 0.4: each wall's world ends
    // follow the body and a query at the turned midpoint of each wall finds it.
    Vec2 r = staticBody->rotation;
    EXPECT_NEAR(r.x, std::cos(0.4), 1e-5);
    EXPECT_NEAR(r.y, std::sin(0.4), 1e-5);
    for (Shape* shape : walls) {
        auto* wall = static_cast<SegmentShape*>(shape);
        // The ends are worked out afresh from the body's present rotation and compared with those
        // cached in the shape, which stay right only if the update refreshes the static shapes
        // after turning the body.
        Vec2 a = bodyLocalToWorld(staticBody, wall->endA);
        Vec2 b = bodyLocalToWorld(staticBody, wall->endB);
        EXPECT_NEAR(wall->worldEndA.x, a.x, 1e-3);
        EXPECT_NEAR(wall->worldEndA.y, a.y, 1e-3);
        EXPECT_NEAR(wall->worldEndB.x, b.x, 1e-3);
        EXPECT_NEAR(wall->worldEndB.y, b.y, 1e-3);
        EXPECT_NEAR(wall->bounds.left, std::min(a.x, b.x), 1e-3);
        EXPECT_NEAR(wall->bounds.top, std::max(a.y, b.y), 1e-3);

        // The left wall's midpoint, for example, has moved from (-200, 0) to about (-184.2,
        // -77.9).
        Vec2 mid = vecScale(vecAdd(a, b), 0.5f);
        std::vector<void*> found;
        spatialHashQuery(currentWorld->staticShapes, nullptr,
                         {mid.x - 0.5f, mid.y - 0.5f, mid.x + 0.5f, mid.y + 0.5f}, reportFound,
                         &found);
        EXPECT_NE(std::find(found.begin(), found.end(), shape), found.end())
            << "wall " << shape->id;
    }
}

// ---------------------------------------------------------------------------
// Demo 7: chains, slot and car.

TEST_F(SceneTest, JointShowcaseAsBuilt) {
    build(kJointShowcase);
    std::vector<Shape*> statics = shapesById(currentWorld->staticShapes);
    expectSegment(statics[3], {-320, 70}, {0, -240});
    expectSegment(statics[4], {0, -240}, {320, -200});
    expectSegment(statics[5], {200, -240}, {320, -100});

    // Three chains of seven links 40 apart from x = -100: hinge, limit, distance.
    const float heights[3] = {100.0f, 50.0f, 150.0f};
    for (int chain = 0; chain < 3; chain++) {
        for (int k = 0; k < 7; k++) {
            Body* link = body(chain * 7 + k);
            // The links are 30 wide and 40 apart, which leaves gaps of 10. The last link of a
            // chain is centred at x = 140.
            expectVec(link->position, float(-100 + 40 * k), heights[chain]);
            EXPECT_NEAR(link->moment, (30.0 * 30.0 + 14.0 * 14.0) / 12.0, 1e-3);
        }
    }

    // Hinges: pivots in the gaps, the outer ones 5 beyond the end links.
    auto* h0 = jointAt<HingeJoint>(currentWorld, 0);
    EXPECT_EQ(h0->bodyA, staticBody);
    EXPECT_EQ(h0->bodyB, body(0));
    // On the static body an anchor is a world position: 20 to the left of the first link's centre
    // at -100, the same point as anchorB on that link.
    expectVec(h0->anchorA, -120.0f, 100.0f);
    expectVec(h0->anchorB, -20.0f, 0.0f);
    for (int k = 1; k <= 6; k++) {
        auto* h = jointAt<HingeJoint>(currentWorld, k);
        EXPECT_EQ(h->bodyA, body(k - 1));
        EXPECT_EQ(h->bodyB, body(k));
        expectVec(h->anchorA, 20.0f, 0.0f);
        expectVec(h->anchorB, -20.0f, 0.0f);
    }
    auto* h7 = jointAt<HingeJoint>(currentWorld, 7);
    EXPECT_EQ(h7->bodyA, body(6));
    EXPECT_EQ(h7->bodyB, staticBody);
    expectVec(h7->anchorB, 160.0f, 100.0f);

    // Limits: link ends 10 apart, allowed 10 to 25.
    auto* l0 = jointAt<DistanceLimitJoint>(currentWorld, 8);
    EXPECT_EQ(l0->bodyA, staticBody);
    // The first link's left end is at -100 - 15 = -115, so the gap to this anchor is 10, the lower
    // limit.
    expectVec(l0->anchorA, -125.0f, 50.0f);
    expectVec(l0->anchorB, -15.0f, 0.0f);
    auto* l7 = jointAt<DistanceLimitJoint>(currentWorld, 15);
    EXPECT_EQ(l7->bodyB, staticBody);
    expectVec(l7->anchorA, 15.0f, 0.0f);
    expectVec(l7->anchorB, 165.0f, 50.0f);
    for (int j = 8; j < 16; j++) {
        auto* l = jointAt<DistanceLimitJoint>(currentWorld, j);
        EXPECT_EQ(l->min, 10.0f);
        EXPECT_EQ(l->max, 25.0f);
    }

    // Distance joints keep the 10 they start with.
    auto* d0 = jointAt<DistanceJoint>(currentWorld, 16);
    EXPECT_EQ(d0->bodyA, staticBody);
    expectVec(d0->anchorA, -125.0f, 150.0f);
    auto* d7 = jointAt<DistanceJoint>(currentWorld, 23);
    expectVec(d7->anchorB, 165.0f, 150.0f);
    for (int j = 16; j < 24; j++) {
        EXPECT_EQ(jointAt<DistanceJoint>(currentWorld, j)->restDistance, 10.0f);
    }

    // The slot link's left end starts 1.5 above the groove line.
    Body* slotLink = body(21);
    expectVec(slotLink->position, 190.0f, 200.0f);
    auto* slot = jointAt<SlotJoint>(currentWorld, 24);
    EXPECT_EQ(slot->bodyA, staticBody);
    EXPECT_EQ(slot->bodyB, slotLink);
    expectVec(slot->grooveA, 0.0f, 195.0f);
    expectVec(slot->grooveB, 250.0f, 200.0f);
    // The link's left end is at x = 190 - 15 = 175 and y = 200, where the groove's height is 195 +
    // 5 * 175 / 250 = 198.5.
    expectVec(slot->anchorB, -15.0f, 0.0f);

    // The car.
    EXPECT_EQ(chassisBody, body(22));
    // The car's globals must refer to bodies of the current world. Their indices 22, 23 and 24 are
    // also used by the reference frame, which can't go through the globals.
    EXPECT_EQ(rightWheel, body(23));
    EXPECT_EQ(leftWheel, body(24));
    expectVec(chassisBody->position, -200.0f, 100.0f);
    expectVec(rightWheel->position, -155.0f, 75.0f);
    expectVec(leftWheel->position, -245.0f, 75.0f);
    EXPECT_EQ(chassisBody->mass, 10.0f);
    EXPECT_NEAR(chassisBody->moment, 10.0 * (40.0 * 40.0 + 30.0 * 30.0) / 12.0, 1e-2);
    EXPECT_EQ(rightWheel->mass, 0.3f);
    EXPECT_NEAR(rightWheel->moment, 0.3 * 15.0 * 15.0 / 2.0, 1e-4);
    for (int j : {25, 26}) {
        auto* axle = jointAt<DistanceJoint>(currentWorld, j);
        EXPECT_EQ(axle->bodyA, chassisBody);
        EXPECT_EQ(axle->bodyB, j == 25 ? rightWheel : leftWheel);
        // The wheels sit 45 to the side of the chassis and 25 below it, so the rest length between
        // the centres is about 51.48.
        EXPECT_NEAR(axle->restDistance, std::hypot(45.0, 25.0), 1e-4);
    }
    std::vector<Shape*> moving = shapesById(currentWorld->activeShapes);
    // In this scene each body carries one shape, made in the same order, so shape and body indices
    // agree.
    ASSERT_EQ(moving[23]->type, ShapeType::Circle);
    EXPECT_EQ(moving[23]->body, rightWheel);
    EXPECT_EQ(static_cast<CircleShape*>(moving[23])->radius, 15.0f);
    EXPECT_EQ(moving[23]->friction, 2.5f);
    EXPECT_EQ(moving[22]->friction, 1.0f);
    EXPECT_EQ(moving[0]->friction, 1.0f);
}

// Distance between two anchors in world space, each given in its own body's coordinates. For a
// hinge, whose anchors mark one point, the result is the joint's error itself.
float anchorDistance(const Joint* joint, Vec2 anchorA, Vec2 anchorB) {
    Vec2 a = bodyLocalToWorld(joint->bodyA, anchorA);
    Vec2 b = bodyLocalToWorld(joint->bodyB, anchorB);
    return vecLength(vecSub(b, a));
}

// Joints are soft (a share of the error is corrected per step), and the hinge
// and distance chains start taut, so they can only sag by stretching a little;
// the slot link starts 1.5 off its groove line.
TEST_F(SceneTest, JointShowcaseChainsAndSlotHoldTheirLimits) {
    build(kJointShowcase);
    const float pinTolerance = 0.5f;
    const float limitTolerance = 1.5f;
    const float slotTolerance = 2.5f;
    Vec2 grooveA = {0.0f, 195.0f};
    Vec2 grooveB = {250.0f, 200.0f};
    // Having unit length, this vector makes the cross product below the distance from the groove
    // line and the dot product the position along it.
    Vec2 along = vecNormalize(vecSub(grooveB, grooveA));
    float grooveLength = vecLength(vecSub(grooveB, grooveA));
    for (int f = 0; f < 600; f++) {
        frame();
        for (int j = 0; j < 8; j++) {
            auto* h = jointAt<HingeJoint>(currentWorld, j);
            ASSERT_LT(anchorDistance(h, h->anchorA, h->anchorB), pinTolerance) << "hinge " << j;
        }
        for (int j = 8; j < 16; j++) {
            auto* l = jointAt<DistanceLimitJoint>(currentWorld, j);
            float d = anchorDistance(l, l->anchorA, l->anchorB);
            ASSERT_GT(d, 10.0f - limitTolerance) << "limit " << j;
            ASSERT_LT(d, 25.0f + limitTolerance) << "limit " << j;
        }
        for (int j = 16; j < 24; j++) {
            auto* d = jointAt<DistanceJoint>(currentWorld, j);
            ASSERT_NEAR(anchorDistance(d, d->anchorA, d->anchorB), 10.0f, pinTolerance) << j;
        }
        Vec2 p = vecSub(bodyLocalToWorld(body(21), {-15.0f, 0.0f}), grooveA);
        // At the start p is (175, 5), which gives about 1.5 off the line, so the tolerance must
        // exceed that initial error.
        ASSERT_LT(std::fabs(vecCross(along, p)), slotTolerance) << "off the groove line";
        float t = vecDot(along, p);
        // The slot must also hold the link between the groove's two ends, from 0 to about 250.05
        // along the line.
        ASSERT_GT(t, -slotTolerance);
        ASSERT_LT(t, grooveLength + slotTolerance);
        for (int j : {25, 26}) {
            auto* axle = jointAt<DistanceJoint>(currentWorld, j);
            // Both anchors are the bodies' centres, matching the rest length, so this holds
            // however the wheel and chassis turn.
            ASSERT_NEAR(anchorDistance(axle, {0, 0}, {0, 0}), axle->restDistance, pinTolerance);
        }
    }
    // The limit chain sags: some gap opens beyond its starting 10.
    float widest = 0.0f;
    // Joints 8 and 15 fasten the chain to the static body; only the six between links are
    // measured, once, after the last frame.
    for (int j = 9; j < 15; j++) {
        auto* l = jointAt<DistanceLimitJoint>(currentWorld, j);
        widest = std::max(widest, anchorDistance(l, l->anchorA, l->anchorB));
    }
    EXPECT_GT(widest, 12.0f);
}

// ---------------------------------------------------------------------------
// Every update against the sequence of world calls it stands for, on a twin
// world built by the same init.

struct Twin {
    // Kept here because the next init overwrites the globals currentWorld and staticBody. The test
    // that holds a Twin has to free it.
    World* world;
    Body* staticBody;
};

// One frame of the given demo, written out as plain world calls. Every frame covers 1/60 s, split
// into one, two or three equal steps. The step lengths are float literals because the comparison
// is exact, and a step differing in the last bit would make the two worlds drift apart.
void runReferenceFrame(int demo, Twin t) {
    auto steps = [&](int n, float dt) {
        for (int i = 0; i < n; i++) worldStep(t.world, dt);
    };
    switch (demo) {
    case kStaircaseBox:
    case kDominoPyramid:
    case kStaircaseCompound:
        steps(2, 0.008333334f);
        break;
    case kBoxPyramid:
        steps(1, 0.016666668f);
        break;
    case kPegField:
        steps(1, 0.016666668f);
        // The respawn comes after the step and visits the bodies in the world's order, which
        // decides which body gets which random value.
        worldEachBody(t.world, respawnFallenBody, nullptr);
        break;
    case kSpinningFrame:
        for (int i = 0; i < 3; i++) {
            // The order matters: the step runs against the walls as they stand, then the body
            // turns, then the rehash brings the walls into line for the next step.
            worldStep(t.world, 0.0055555557f);
            bodyUpdatePosition(t.staticBody, 0.0055555557f);
            worldRehashStatic(t.world);
        }
        break;
    case kJointShowcase: {
        // Taken from the twin by index, as chassisBody and the wheel globals belong to the scene
        // built later.
        Body* chassis = bodyAt(t.world, 22);
        Body* right = bodyAt(t.world, 23);
        Body* left = bodyAt(t.world, 24);
        for (int i = 0; i < 3; i++) {
            // The forces are cleared before every step, so that each step sees the springs' force
            // once instead of a growing sum.
            bodyResetForces(chassis);
            bodyResetForces(right);
            bodyResetForces(left);
            applyDampedSpring(chassis, right, {40, 15}, {0, 0}, 50, 150, 10, 0.0055555557f);
            applyDampedSpring(chassis, left, {-40, 15}, {0, 0}, 50, 150, 10, 0.0055555557f);
            worldStep(t.world, 0.0055555557f);
        }
        break;
    }
    }
}

struct UpdateSequence : SceneTest, testing::WithParamInterface<SceneCase> {};

TEST_P(UpdateSequence, MatchesItsWorldCalls) {
    const SceneCase& c = GetParam();
    demoRandomReset();
    // Called directly rather than through build(), so running stays false and the build() below
    // doesn't destroy the twin.
    demoAt(c.index).init();
    Twin twin = {currentWorld, staticBody};
    // Without this second reset the peg field would start from different positions than its twin.
    demoRandomReset();
    build(c.index);

    // The twin runs first; the scene then draws the same random values for
    // its respawns as the twin did.
    const int frameCount = 120;
    // Demo 1's handler prints during these steps too. The capture has to end before frames(),
    // which opens its own for that demo.
    testing::internal::CaptureStdout();
    for (int f = 0; f < frameCount; f++) runReferenceFrame(c.index, twin);
    testing::internal::GetCapturedStdout();
    demoRandomReset();
    // Skips the 300 draws that building the peg field used up, so its first respawn gets the 301st
    // value, as the twin's did. In the other scenes the condition ends the loop at once.
    for (int i = 0; i < currentWorld->bodies->count && c.index == kPegField; i++) demoRandom();
    frames(frameCount);
    ASSERT_EQ(twin.world->bodies->count, currentWorld->bodies->count);
    EXPECT_EQ(twin.world->stepCount, currentWorld->stepCount);
    for (int i = 0; i < currentWorld->bodies->count; i++) {
        Body* a = bodyAt(twin.world, i);
        Body* b = body(i);
        // Exact equality is required: two worlds built alike and stepped by the same calls must go
        // through the same rounding. A tolerance would hide a call in the wrong order.
        ASSERT_EQ(a->position.x, b->position.x) << "body " << i;
        ASSERT_EQ(a->position.y, b->position.y) << "body " << i;
        ASSERT_EQ(a->velocity.x, b->velocity.x) << "body " << i;
        ASSERT_EQ(a->velocity.y, b->velocity.y) << "body " << i;
        ASSERT_EQ(a->angle, b->angle) << "body " << i;
        ASSERT_EQ(a->angularVelocity, b->angularVelocity) << "body " << i;
    }
    // This matters for the spinning frame, whose static body turns without being in the world's
    // list.
    EXPECT_EQ(twin.staticBody->angle, staticBody->angle);

    // The static body is outside the world, so it is freed separately. The fixture releases only
    // the scene that build() made.
    worldFreeChildren(twin.world);
    worldFree(twin.world);
    bodyFree(twin.staticBody);
}

INSTANTIATE_TEST_SUITE_P(Scenes, UpdateSequence, testing::ValuesIn(kScenes),
                         [](const auto& info) { return std::string(info.param.name); });

// ---------------------------------------------------------------------------
// Long runs and rebuilding.

struct LongRun : SceneTest, testing::WithParamInterface<SceneCase> {};

// Runs 3000 frames, or 50 simulated seconds, through the scene's own update.
TEST_P(LongRun, ThreeThousandFramesStayFinite) {
    const SceneCase& c = GetParam();
    build(c.index);
    for (int f = 1; f <= 3000; f++) {
        frame();
        // Looking at every hundredth frame is enough to find a NaN, since it stays NaN through
        // every later sum.
        if (f % 100 != 0) continue;
        ASSERT_EQ(currentWorld->bodies->count, c.bodies);
        for (int i = 0; i < c.bodies; i++) {
            Body* b = body(i);
            ASSERT_TRUE(std::isfinite(b->position.x) && std::isfinite(b->position.y))
                << "body " << i << " at frame " << f;
            ASSERT_TRUE(std::isfinite(b->angle)) << "body " << i << " at frame " << f;
        }
    }
    EXPECT_EQ(frameTicks, 3000);
}

INSTANTIATE_TEST_SUITE_P(Scenes, LongRun, testing::ValuesIn(kScenes),
                         [](const auto& info) { return std::string(info.param.name); });

// The keyboard's switch, many times over: each rebuild starts afresh, and the
// sanitizer build's leak check at exit sees everything released.
TEST_F(SceneTest, SwitchingThroughAllScenesRebuildsThemFromScratch) {
    build(kStaircaseBox);
    for (int round = 0; round < 4; round++) {
        for (const SceneCase& c : kScenes) {
            build(c.index);
            EXPECT_EQ(currentDemo, c.index);
            EXPECT_EQ(currentWorld->stepCount, 0);
            EXPECT_EQ(currentWorld->bodies->count, c.bodies);
            // If the id counter weren't reset on each build, this would exceed the scene's own
            // number of shapes from the second build on.
            EXPECT_EQ(nextShapeId, uint32_t(c.movingShapes + c.staticShapes));
            frames(5);
            EXPECT_EQ(frameTicks, 5);
        }
        // The showcase is the last row of kScenes and therefore already running, so this destroys
        // and rebuilds the same scene. The chassis must be back at its starting place after having
        // moved for five frames.
        build(kJointShowcase);  // the same key again
        EXPECT_EQ(currentWorld->stepCount, 0);
        expectVec(chassisBody->position, -200.0f, 100.0f);
    }
}

}  // namespace
