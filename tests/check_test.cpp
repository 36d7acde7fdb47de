// Checked builds: every broken precondition reaches the check handler with
// one line naming the function, the argument and the value, before the call
// acts. Unchecked builds reach no handler for the same calls (those that run
// harmlessly without checks are run there too).
#include <gtest/gtest.h>

#include <cmath>
#include <stdexcept>
#include <string>
#include <vector>

#include "engine/world.h"
#include "rigid2d/engine.h"

using namespace rigid2d;

namespace {

struct CheckFailure : std::runtime_error {
    using std::runtime_error::runtime_error;
};

void throwCheckFailure(const char* message, void*) { throw CheckFailure(message); }

// A small world: a box body resting on a static floor, joined to a loose
// (never added) body, and a second immovable body.
struct CheckScene {
    World* world = worldCreate();
    Body* ground = bodyCreate(INFINITY, INFINITY);
    Body* wall = bodyCreate(INFINITY, INFINITY);
    Body* body = bodyCreate(1.0f, 100.0f);
    Body* loose = bodyCreate(1.0f, 100.0f);
    Shape* shape = nullptr;
    Shape* floor = nullptr;
    Joint* joint = nullptr;

    CheckScene() {
        resetShapeIdCounter();
        world->gravity = {0.0f, -100.0f};
        body->position = {0.0f, 14.0f};
        worldAddBody(world, body);
        shape = polyShapeCreate(body, 4, kBox, {0.0f, 0.0f});
        worldAddShape(world, shape);
        floor = segmentShapeCreate(ground, {-100.0f, 0.0f}, {100.0f, 0.0f}, 0.0f);
        worldAddStaticShape(world, floor);
        joint = distanceJointCreate(body, loose, {0.0f, 0.0f}, {0.0f, 0.0f});
        worldAddJoint(world, joint);
    }
    ~CheckScene() {
        worldFreeChildren(world);
        worldFree(world);
        bodyFree(ground);
        bodyFree(wall);
        bodyFree(loose);
    }
    CheckScene(const CheckScene&) = delete;
    CheckScene& operator=(const CheckScene&) = delete;

    static constexpr Vec2 kBox[4] = {{-15, -15}, {-15, 15}, {15, 15}, {15, -15}};
};

const Vec2 kCounterClockwise[4] = {{-1, -1}, {1, -1}, {1, 1}, {-1, 1}};
const Vec2 kDented[5] = {{-2, -2}, {-2, 2}, {2, 2}, {0, 0}, {2, -2}};
const Vec2 kInLine[5] = {{-1, -1}, {-1, 0}, {-1, 1}, {1, 1}, {1, -1}};
const Vec2 kRepeated[5] = {{-1, -1}, {-1, 1}, {1, 1}, {1, 1}, {1, -1}};
const Vec2 kNotFinite[4] = {{-1, -1}, {-1, NAN}, {1, 1}, {1, -1}};
// A five-pointed star drawn in one stroke, clockwise: every corner turns
// right, yet it winds twice around its centre.
const Vec2 kStar[5] = {{0, 10}, {5.9f, -8.1f}, {-9.5f, 3.1f}, {9.5f, 3.1f}, {-5.9f, -8.1f}};

// A callback that tries to add a body to the world being stepped. It keeps
// the check's message and returns normally, so that the step finishes and
// releases what it holds; the row throws the message afterwards.
std::string callbackFailure;

int addBodyFromCallback(Shape*, Shape*, Contact*, int, float, void* world) {
    Body* body = bodyCreate(1.0f, 1.0f);
    try {
        worldAddBody(static_cast<World*>(world), body);
    } catch (const CheckFailure& failure) {
        callbackFailure = failure.what();
    }
    bodyFree(body);
    return 1;
}

// Read at run time, so that no build sees the negative size it would allocate.
volatile int negativeCount = -3;

int removeShapeFromCallback(Shape* first, Shape*, Contact*, int, float, void* world) {
    try {
        worldRemoveShape(static_cast<World*>(world), first);
    } catch (const CheckFailure& failure) {
        callbackFailure = failure.what();
    }
    return 1;
}

struct JointGuard {
    Joint* joint;
    ~JointGuard() { jointFree(joint); }
};

struct BrokenCall {
    const char* name;
    void (*call)(CheckScene& s);
    const char* message;
    bool harmlessUnchecked;  // without checks the call runs without crashing
};

const BrokenCall kBrokenCalls[] = {
    // Bodies
    {"ZeroMass", [](CheckScene&) { bodyFree(bodyCreate(0.0f, 1.0f)); },
     "rigid2d: bodyCreate: mass must be > 0 or INFINITY (got 0)", true},
    {"NegativeMoment", [](CheckScene&) { bodyFree(bodyCreate(1.0f, -2.0f)); },
     "rigid2d: bodyCreate: moment must be > 0 or INFINITY (got -2)", true},
    {"NaNMass", [](CheckScene& s) { bodyInit(s.loose, NAN, 1.0f); },
     "rigid2d: bodyInit: mass must be > 0 or INFINITY (got nan)", true},
    {"NullBody", [](CheckScene&) { bodyInit(nullptr, 1.0f, 1.0f); },
     "rigid2d: bodyInit: body must not be null", false},
    {"InfiniteAngle", [](CheckScene& s) { bodySetAngle(s.loose, INFINITY); },
     "rigid2d: bodySetAngle: angle must be finite (got inf)", true},
    {"NaNForce", [](CheckScene& s) { bodyApplyForce(s.loose, {NAN, 0.0f}, {0.0f, 0.0f}); },
     "rigid2d: bodyApplyForce: force must be finite (got (nan, 0))", true},
    {"PolygonMomentOfTwoVertices", [](CheckScene&) { polygonMoment(1.0f, 2, CheckScene::kBox, {0.0f, 0.0f}); },
     "rigid2d: polygonMoment: count must be >= 3 (got 2)", true},
    // Shapes
    {"NegativeRadius", [](CheckScene& s) { shapeFree(circleShapeCreate(s.body, -1.0f, {0.0f, 0.0f})); },
     "rigid2d: circleShapeCreate: radius must be finite and >= 0 (got -1)", true},
    {"InfiniteOffset", [](CheckScene& s) { shapeFree(circleShapeCreate(s.body, 1.0f, {INFINITY, 0.0f})); },
     "rigid2d: circleShapeCreate: offset must be finite (got (inf, 0))", true},
    {"ShapeOnNullBody", [](CheckScene&) { shapeFree(circleShapeCreate(nullptr, 1.0f, {0.0f, 0.0f})); },
     "rigid2d: circleShapeCreate: body must not be null", false},
    {"SegmentEndsCoincide", [](CheckScene& s) { shapeFree(segmentShapeCreate(s.ground, {1, 2}, {1, 2}, 0.0f)); },
     "rigid2d: segmentShapeCreate: endA and endB must differ (both are (1, 2))", true},
    {"SegmentEndNaN", [](CheckScene& s) { shapeFree(segmentShapeCreate(s.ground, {0, 0}, {NAN, 0}, 0.0f)); },
     "rigid2d: segmentShapeCreate: endB must be finite (got (nan, 0))", true},
    {"PolygonCounterClockwise",
     [](CheckScene& s) { shapeFree(polyShapeCreate(s.body, 4, kCounterClockwise, {0.0f, 0.0f})); },
     "rigid2d: polyShapeCreate: vertices must wind clockwise (vertex 0 turns left)", true},
    {"PolygonConcave", [](CheckScene& s) { shapeFree(polyShapeCreate(s.body, 5, kDented, {0.0f, 0.0f})); },
     "rigid2d: polyShapeCreate: vertices must form a convex polygon (vertex 3 turns left)", true},
    {"PolygonStar", [](CheckScene& s) { shapeFree(polyShapeCreate(s.body, 5, kStar, {0.0f, 0.0f})); },
     "rigid2d: polyShapeCreate: vertices must form a convex polygon (vertex 3 lies outside edge 0)", true},
    {"PolygonInLine", [](CheckScene& s) { shapeFree(polyShapeCreate(s.body, 5, kInLine, {0.0f, 0.0f})); },
     "rigid2d: polyShapeCreate: vertices must turn at every corner (vertex 1 is in line with its neighbours)",
     true},
    {"PolygonRepeatedVertex", [](CheckScene& s) { shapeFree(polyShapeCreate(s.body, 5, kRepeated, {0.0f, 0.0f})); },
     "rigid2d: polyShapeCreate: vertices must differ (vertex 3 repeats vertex 2)", true},
    {"PolygonVertexNaN", [](CheckScene& s) { shapeFree(polyShapeCreate(s.body, 4, kNotFinite, {0.0f, 0.0f})); },
     "rigid2d: polyShapeCreate: vertex 1 must be finite (got (-1, nan))", true},
    {"PolygonOfTwo", [](CheckScene& s) { shapeFree(polyShapeCreate(s.body, 2, CheckScene::kBox, {0.0f, 0.0f})); },
     "rigid2d: polyShapeCreate: count must be >= 3 (got 2)", true},
    {"PolygonNegativeCount",
     [](CheckScene& s) { shapeFree(polyShapeCreate(s.body, negativeCount, CheckScene::kBox, {0.0f, 0.0f})); },
     "rigid2d: polyShapeCreate: count must be >= 3 (got -3)", false},
    // Joints
    {"JointOfTwoImmovableBodies", [](CheckScene& s) { jointFree(hingeJointCreate(s.ground, s.wall, {0, 0})); },
     "rigid2d: hingeJointCreate: bodyA and bodyB must not both be immovable (both have infinite mass and moment)",
     true},
    {"JointOnNullBody", [](CheckScene& s) { jointFree(distanceJointCreate(nullptr, s.body, {0, 0}, {0, 0})); },
     "rigid2d: distanceJointCreate: bodyA must not be null", false},
    {"SlotGrooveEndsCoincide",
     [](CheckScene& s) { jointFree(slotJointCreate(s.ground, s.loose, {1, 1}, {1, 1}, {0, 0})); },
     "rigid2d: slotJointCreate: grooveA and grooveB must differ (both are (1, 1))", true},
    {"LimitMaxNaN",
     [](CheckScene& s) { jointFree(distanceLimitJointCreate(s.ground, s.loose, {0, 0}, {0, 0}, 0.0f, NAN)); },
     "rigid2d: distanceLimitJointCreate: max must be finite (got nan)", true},
    {"AddedJointOfTwoImmovableBodies",
     [](CheckScene& s) {
         JointGuard guard{distanceJointCreate(s.ground, s.loose, {0, 0}, {0, 0})};
         bodyInit(s.loose, INFINITY, INFINITY);  // the body became immovable after the joint was made
         worldAddJoint(s.world, guard.joint);
     },
     "rigid2d: worldAddJoint: joint's bodies must not both be immovable (both have infinite mass and moment)",
     false},
    // Adding to the world
    {"BodyAddedTwice", [](CheckScene& s) { worldAddBody(s.world, s.body); },
     "rigid2d: worldAddBody: body was already added to this world", false},
    {"ShapeAddedTwice", [](CheckScene& s) { worldAddShape(s.world, s.shape); },
     "rigid2d: worldAddShape: shape was already added to this world", true},
    {"ShapeAddedToBothHashes", [](CheckScene& s) { worldAddStaticShape(s.world, s.shape); },
     "rigid2d: worldAddStaticShape: shape is already a moving shape of this world; a shape goes into one hash only",
     false},
    {"JointAddedTwice", [](CheckScene& s) { worldAddJoint(s.world, s.joint); },
     "rigid2d: worldAddJoint: joint was already added to this world", false},
    {"NullShape", [](CheckScene& s) { worldAddShape(s.world, nullptr); },
     "rigid2d: worldAddShape: shape must not be null", false},
    {"ZeroCellSize", [](CheckScene& s) { worldResizeActiveHash(s.world, 0.0f, 1000); },
     "rigid2d: worldResizeActiveHash: cellSize must be finite and > 0 (got 0)", true},
    // Stepping
    {"NegativeDt", [](CheckScene& s) { worldStep(s.world, -1.0f / 60.0f); },
     "rigid2d: worldStep: dt must be finite and > 0 (got -0.0167)", true},
    {"InfiniteDt", [](CheckScene& s) { worldStep(s.world, INFINITY); },
     "rigid2d: worldStep: dt must be finite and > 0 (got inf)", true},
    {"NullWorld", [](CheckScene&) { worldStep(nullptr, 1.0f / 60.0f); },
     "rigid2d: worldStep: world must not be null", false},
    {"ZeroIterations",
     [](CheckScene& s) {
         s.world->iterations = 0;
         worldStep(s.world, 1.0f / 60.0f);
     },
     "rigid2d: worldStep: world->iterations must be >= 1 (got 0)", true},
    {"NegativeDamping",
     [](CheckScene& s) {
         s.world->damping = -0.5f;
         worldStep(s.world, 1.0f / 60.0f);
     },
     "rigid2d: worldStep: world->damping must be finite and >= 0 (got -0.5)", true},
    {"NaNGravity",
     [](CheckScene& s) {
         s.world->gravity.y = NAN;
         worldStep(s.world, 1.0f / 60.0f);
     },
     "rigid2d: worldStep: world->gravity must be finite (got (0, nan))", true},
    {"NaNPositionWrittenDirectly",
     [](CheckScene& s) {
         s.body->position.x = NAN;
         worldStep(s.world, 1.0f / 60.0f);
     },
     "rigid2d: worldStep: body 0's position must be finite (got (nan, 14))", true},
    {"InfiniteForceWrittenDirectly",
     [](CheckScene& s) {
         s.body->force = {0.0f, -INFINITY};
         worldStep(s.world, 1.0f / 60.0f);
     },
     "rigid2d: worldStep: body 0's force must be finite (got (0, -inf))", true},
    {"ChangedFromACollisionCallback",
     [](CheckScene& s) {
         callbackFailure.clear();
         worldAddCollisionHandler(s.world, 0, 0, addBodyFromCallback, s.world);
         worldStep(s.world, 1.0f / 60.0f);
         if (!callbackFailure.empty()) throw CheckFailure(callbackFailure);
     },
     "rigid2d: worldAddBody: the world is inside worldStep (a collision callback must not change the world)",
     false},
    // Removing from the world
    {"RemoveBodyNotInTheWorld", [](CheckScene& s) { worldRemoveBody(s.world, s.loose); },
     "rigid2d: worldRemoveBody: body is not in this world", true},
    {"RemoveStaticShapeThatIsMoving", [](CheckScene& s) { worldRemoveStaticShape(s.world, s.shape); },
     "rigid2d: worldRemoveStaticShape: shape is not a static shape of this world", true},
    {"RemoveJointNotInTheWorld",
     [](CheckScene& s) {
         JointGuard guard{distanceJointCreate(s.ground, s.loose, {0, 0}, {0, 0})};
         worldRemoveJoint(s.world, guard.joint);
     },
     "rigid2d: worldRemoveJoint: joint is not in this world", true},
    {"RemoveBodyThatCarriesAShape", [](CheckScene& s) { worldRemoveBody(s.world, s.body); },
     "rigid2d: worldRemoveBody: body still carries shape 0 in this world: remove its shapes and joints first", false},
    {"RemoveBodyThatIsJoined",
     [](CheckScene& s) {
         Body* body = bodyCreate(1.0f, 1.0f);
         worldAddBody(s.world, body);
         worldAddJoint(s.world, distanceJointCreate(body, s.body, {0, 0}, {0, 0}));
         worldRemoveBody(s.world, body);
     },
     "rigid2d: worldRemoveBody: body is still joined by joint 1 of this world: remove its shapes and joints first",
     false},
    {"RemovedFromACollisionCallback",
     [](CheckScene& s) {
         callbackFailure.clear();
         worldAddCollisionHandler(s.world, 0, 0, removeShapeFromCallback, s.world);
         worldStep(s.world, 1.0f / 60.0f);
         if (!callbackFailure.empty()) throw CheckFailure(callbackFailure);
     },
     "rigid2d: worldRemoveShape: the world is inside worldStep (a collision callback must not change the world)",
     true},
    // Narrow phase and containers
    {"CollideShapesInTheWrongOrder",
     [](CheckScene& s) {
         Contact* out = nullptr;
         collideShapes(s.shape, s.floor, &out);
         std::free(out);
     },
     "rigid2d: collideShapes: a's kind must not be above b's (got 2 and 1): pass the lower kind first", false},
    {"SpatialHashNegativeCellSize", [](CheckScene&) { spatialHashFree(spatialHashCreate(-1.0f, 10, worldShapeBounds)); },
     "rigid2d: spatialHashCreate: cellSize must be finite and > 0 (got -1)", true},
    {"HashSetWithoutEql", [](CheckScene&) { hashSetFree(hashSetCreate(0, nullptr, nullptr)); },
     "rigid2d: hashSetCreate: eql must not be null", true},
};

class BrokenPrecondition : public ::testing::TestWithParam<BrokenCall> {
protected:
    void SetUp() override { checkSetHandler(throwCheckFailure, nullptr); }
    void TearDown() override { checkSetHandler(nullptr, nullptr); }
};

TEST_P(BrokenPrecondition, ReachesTheHandlerWithItsMessageOnlyInCheckedBuilds) {
    const BrokenCall& broken = GetParam();
    CheckScene scene;
    if (checksEnabled()) {
        try {
            broken.call(scene);
            ADD_FAILURE() << "no check reached the handler; expected: " << broken.message;
        } catch (const CheckFailure& failure) {
            EXPECT_STREQ(failure.what(), broken.message);
        }
        EXPECT_EQ(scene.world->stepping, 0);
    } else if (broken.harmlessUnchecked) {
        EXPECT_NO_THROW(broken.call(scene));
    } else {
        GTEST_SKIP() << "unchecked, this call would crash or corrupt the world";
    }
}

INSTANTIATE_TEST_SUITE_P(Table, BrokenPrecondition, ::testing::ValuesIn(kBrokenCalls),
                         [](const ::testing::TestParamInfo<BrokenCall>& info) { return info.param.name; });

// A handler that returns: each refused call comes back without acting.
TEST(CheckHandler, WhenItReturnsTheBrokenCallDoesNothing) {
    if (!checksEnabled()) GTEST_SKIP() << "the library was built without checks";
    std::vector<std::string> messages;
    checkSetHandler([](const char* message, void* log) { static_cast<std::vector<std::string>*>(log)->push_back(message); },
                    &messages);
    {
        CheckScene scene;
        worldAddBody(scene.world, scene.body);
        EXPECT_EQ(scene.world->bodies->count, 1);
        EXPECT_EQ(polyShapeCreate(scene.body, 4, kCounterClockwise, {0.0f, 0.0f}), nullptr);
        EXPECT_EQ(bodyCreate(0.0f, 1.0f), nullptr);
        Vec2 before = scene.body->position;
        worldStep(scene.world, -1.0f);
        EXPECT_EQ(scene.world->stepCount, 0);
        EXPECT_EQ(scene.body->position.y, before.y);
    }
    checkSetHandler(nullptr, nullptr);
    ASSERT_EQ(messages.size(), 4u);
    EXPECT_EQ(messages[0], "rigid2d: worldAddBody: body was already added to this world");
    EXPECT_EQ(messages[3], "rigid2d: worldStep: dt must be finite and > 0 (got -1)");
}

TEST(CheckHandlerDeathTest, TheDefaultPrintsTheLineAndAborts) {
    if (!checksEnabled()) GTEST_SKIP() << "the library was built without checks";
    ::testing::FLAGS_gtest_death_test_style = "threadsafe";
    EXPECT_DEATH(
        {
            World* world = worldCreate();
            worldStep(world, -1.0f / 60.0f);
        },
        "^rigid2d: worldStep: dt must be finite and > 0 \\(got -0\\.0167\\)\n$");
}

TEST(CheckHandler, ChecksAreOnExactlyInCheckedBuilds) {
    // The build defines RIGID2D_EXPECT_CHECKS for the library it links, so a
    // build that lost (or gained) its checks fails here.
#if defined(RIGID2D_EXPECT_CHECKS)
    EXPECT_TRUE(checksEnabled());
#else
    EXPECT_FALSE(checksEnabled());
#endif
}

}  // namespace
