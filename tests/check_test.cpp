// Every broken precondition reaches the check handler with one line naming
// the function, the argument and the value, before the call acts: the calls
// an application makes between steps in every build, the per-step ones in
// checked builds (unchecked builds reach no handler for those, and run them
// where that is harmless).
#include <gtest/gtest.h>

#include <cmath>
#include <stdexcept>
#include <string>
#include <vector>

#include "engine/world/world.h"
#include "rigid2d/engine.h"

using namespace rigid2d;

namespace {

// Thrown by the handler below, so a refused call unwinds before it acts. The message travels as
// what(), and a catch of this type cannot mistake some other exception for a failed check.
struct CheckFailure : std::runtime_error {
    using std::runtime_error::runtime_error;
};

// Has the signature checkSetHandler expects. The user pointer is unused, and the exception keeps
// its own copy of the text, so the message may go away once the handler is left.
void throwCheckFailure(const char* message, void*) { throw CheckFailure(message); }

// A small world: a box body resting on a static floor, joined to a loose
// (never added) body, and a second immovable body.
struct CheckScene {
    // The world takes over body, shape, floor and joint when the constructor adds them. The other
    // three bodies stay with the scene, which must free them itself.
    World* world = worldCreate();
    // Immovable, because both mass and moment are infinite. It is never added as a body, yet it
    // carries the floor, which is in the world; the StaticBodyFreedUnderItsShapes row relies on
    // that.
    Body* ground = bodyCreate(INFINITY, INFINITY);
    Body* wall = bodyCreate(INFINITY, INFINITY);
    Body* body = bodyCreate(1.0f, 100.0f);
    // Outside the world but tied to it by the joint below. Rows use it where they need a movable
    // body that the world does not hold.
    Body* loose = bodyCreate(1.0f, 100.0f);
    Shape* shape = nullptr;
    Shape* floor = nullptr;
    Joint* joint = nullptr;

    CheckScene() {
        // Runs before any shape is created, so each scene starts from the same counter, whatever
        // rows ran earlier.
        resetShapeIdCounter();
        world->gravity = {0.0f, -100.0f};
        // The box reaches 15 below its centre, so its lower edge is at 14 - 15 = -1, one unit
        // under the floor at y = 0. The two touch in the very first step, which the rows with a
        // collision callback need.
        body->position = {0.0f, 14.0f};
        worldAddBody(world, body);
        shape = polyShapeCreate(body, 4, kBox, {0.0f, 0.0f});
        worldAddShape(world, shape);
        // The floor spans x from -100 to 100, well past the box's -15 to 15.
        floor = segmentShapeCreate(ground, {-100.0f, 0.0f}, {100.0f, 0.0f}, 0.0f);
        worldAddStaticShape(world, floor);
        // This is joint 0 of the world, the index a step's message prints. It counts as one joint
        // carried by body, which is why RemoveBodyThatCarriesAShape expects 1 shape and 1 joint.
        joint = distanceJointCreate(body, loose, {0.0f, 0.0f}, {0.0f, 0.0f});
        worldAddJoint(world, joint);
    }
    // The order matters: bodyFree refuses a body that still carries shapes or joints in a world,
    // so the world's contents go first and ground and loose after them. A destructor may not let
    // an exception out, so a check firing here under the throwing handler would end the whole test
    // program.
    ~CheckScene() {
        worldFreeChildren(world);
        worldFree(world);
        bodyFree(ground);
        bodyFree(wall);
        bodyFree(loose);
    }
    // The scene owns raw pointers, and a copy would free them a second time.
    CheckScene(const CheckScene&) = delete;
    CheckScene& operator=(const CheckScene&) = delete;

    // Clockwise with y pointing up, as polyShapeCreate demands: up the left side, across the top,
    // down the right side. The first two edges are (0, 30) and (30, 0), whose cross product is 0*0
    // - 30*30 = -900, a right turn.
    static constexpr Vec2 kBox[4] = {{-15, -15}, {-15, 15}, {15, 15}, {15, -15}};
};

// Every corner turns left. At vertex 0 the edges are (0, -2) and (2, 0), with cross product 0*0 -
// (-2)*2 = 4, so the message names vertex 0.
const Vec2 kCounterClockwise[4] = {{-1, -1}, {1, -1}, {1, 1}, {-1, 1}};
// Vertex 3 is pushed in to the centre. The edges there are (-2, -2) and (2, -2), with cross
// product 4 + 4 = 8, a left turn among right turns, so the outline is concave rather than wound
// the wrong way.
const Vec2 kDented[5] = {{-2, -2}, {-2, 2}, {2, 2}, {0, 0}, {2, -2}};
// Vertex 1 lies halfway up the left side. Both its edges are (0, 1), so the cross product is 0 and
// the corner turns neither way.
const Vec2 kInLine[5] = {{-1, -1}, {-1, 0}, {-1, 1}, {1, 1}, {1, -1}};
// Vertices 2 and 3 are the same point, which leaves an edge of length zero. The row expects this
// to be reported as a repeat, not as a corner in line with its neighbours.
const Vec2 kRepeated[5] = {{-1, -1}, {-1, 1}, {1, 1}, {1, 1}, {1, -1}};
// A single bad component is enough. The message still prints the whole vertex, (-1, nan).
const Vec2 kNotFinite[4] = {{-1, -1}, {-1, NAN}, {1, 1}, {1, -1}};
// A five-pointed star drawn in one stroke, clockwise: every corner turns
// right, yet it winds twice around its centre.
const Vec2 kStar[5] = {{0, 10}, {5.9f, -8.1f}, {-9.5f, 3.1f}, {9.5f, 3.1f}, {-5.9f, -8.1f}};

// A callback that tries to add a body to the world being stepped. It keeps
// the check's message and returns normally, so that the step finishes and
// releases what it holds; the row throws the message afterwards.
std::string callbackFailure;

// The world to change arrives through the handler's user pointer. The catch keeps the exception
// from unwinding through the running worldStep.
int addBodyFromCallback(Shape*, Shape*, Contact*, int, float, void* world) {
    Body* body = bodyCreate(1.0f, 1.0f);
    try {
        worldAddBody(static_cast<World*>(world), body);
    } catch (const CheckFailure& failure) {
        // Copies the text, since the exception object is gone once the catch block ends.
        callbackFailure = failure.what();
    }
    // The refused add left the body outside the world, so it is still this function's to free.
    // bodyFree would itself refuse a body that a world holds.
    bodyFree(body);
    return 1;
}

// Read at run time, so that no build sees the negative size it would allocate.
volatile int negativeCount = -3;

// The pair is the scene's box and floor. The row expects the complaint about being inside
// worldStep whichever of them comes first, so that check has to come before any about the shape
// itself.
int removeShapeFromCallback(Shape* first, Shape*, Contact*, int, float, void* world) {
    try {
        worldRemoveShape(static_cast<World*>(world), first);
    } catch (const CheckFailure& failure) {
        callbackFailure = failure.what();
    }
    return 1;
}

// Frees a joint that was never added to a world, also when the row's call throws. Unwinding
// destroys the guard before the test's catch block runs, and so before the scene frees the bodies
// the joint refers to.
struct JointGuard {
    Joint* joint;
    ~JointGuard() { jointFree(joint); }
};

// The same for a body that stays outside every world. A body that was added belongs to its world
// and must not be put in a guard.
struct BodyGuard {
    Body* body;
    ~BodyGuard() { bodyFree(body); }
};

// Where a broken call reaches the handler.
enum Reach {
    // The call must be refused with its message whether or not the library has its checks on.
    kEveryBuild,
    kCheckedBuilds,           // unchecked, the call runs without crashing
    kCheckedBuildsOnlyCrash,  // unchecked, the call would crash or corrupt the world
};

// One row of the table. The test builds a new scene for each row, so a call may spoil the scene as
// it likes, provided the scene's destructor can still free it.
struct BrokenCall {
    // Becomes the last part of the test's name, so it must be unique in the table and made of
    // letters and digits, as GoogleTest requires.
    const char* name;
    // A plain function pointer, so the lambdas in the table cannot capture. What they need comes
    // from the scene or from the constants above.
    void (*call)(CheckScene& s);
    // Compared as a whole, so a changed word or number format in the library needs the same change
    // here.
    const char* message;
    Reach reach;
};

// Tries a nested step. Under a handler that returns, the inner worldStep comes back refused, the
// catch is not entered and callbackFailure stays empty; the test of common mistakes uses it that
// way.
int stepFromCallback(Shape*, Shape*, Contact*, int, float, void* world) {
    try {
        worldStep(static_cast<World*>(world), 1.0f / 60.0f);
    } catch (const CheckFailure& failure) {
        callbackFailure = failure.what();
    }
    return 1;
}

// Rows that expect a creator to refuse still wrap it in the matching free. When the check throws,
// the free is not reached; when a call does hand back an object, it does not leak. Each row breaks
// one rule and keeps its other arguments valid, so that the message can name just one culprit.
const BrokenCall kBrokenCalls[] = {
    // Bodies
    {"ZeroMass", [](CheckScene&) { bodyFree(bodyCreate(0.0f, 1.0f)); },
     "rigid2d: bodyCreate: mass must be > 0 or INFINITY (got 0)", kEveryBuild},
    {"NegativeMoment", [](CheckScene&) { bodyFree(bodyCreate(1.0f, -2.0f)); },
     "rigid2d: bodyCreate: moment must be > 0 or INFINITY (got -2)", kEveryBuild},
    {"NaNMass", [](CheckScene& s) { bodyInit(s.loose, NAN, 1.0f); },
     "rigid2d: bodyInit: mass must be > 0 or INFINITY (got nan)", kEveryBuild},
    {"NullBody", [](CheckScene&) { bodyInit(nullptr, 1.0f, 1.0f); },
     "rigid2d: bodyInit: body must not be null", kEveryBuild},
    {"InfiniteAngle", [](CheckScene& s) { bodySetAngle(s.loose, INFINITY); },
     "rigid2d: bodySetAngle: angle must be finite (got inf)", kEveryBuild},
    {"NaNForce", [](CheckScene& s) { bodyApplyForce(s.loose, {NAN, 0.0f}, {0.0f, 0.0f}); },
     "rigid2d: bodyApplyForce: force must be finite (got (nan, 0))", kEveryBuild},
    {"PolygonMomentOfTwoVertices", [](CheckScene&) { polygonMoment(1.0f, 2, CheckScene::kBox, {0.0f, 0.0f}); },
     "rigid2d: polygonMoment: count must be >= 3 (got 2)", kEveryBuild},
    // Shapes
    {"NegativeRadius", [](CheckScene& s) { shapeFree(circleShapeCreate(s.body, -1.0f, {0.0f, 0.0f})); },
     "rigid2d: circleShapeCreate: radius must be finite and >= 0 (got -1)", kEveryBuild},
    {"InfiniteOffset", [](CheckScene& s) { shapeFree(circleShapeCreate(s.body, 1.0f, {INFINITY, 0.0f})); },
     "rigid2d: circleShapeCreate: offset must be finite (got (inf, 0))", kEveryBuild},
    {"ShapeOnNullBody", [](CheckScene&) { shapeFree(circleShapeCreate(nullptr, 1.0f, {0.0f, 0.0f})); },
     "rigid2d: circleShapeCreate: body must not be null", kEveryBuild},
    {"SegmentEndsCoincide", [](CheckScene& s) { shapeFree(segmentShapeCreate(s.ground, {1, 2}, {1, 2}, 0.0f)); },
     "rigid2d: segmentShapeCreate: endA and endB must differ (both are (1, 2))", kEveryBuild},
    {"SegmentEndNaN", [](CheckScene& s) { shapeFree(segmentShapeCreate(s.ground, {0, 0}, {NAN, 0}, 0.0f)); },
     "rigid2d: segmentShapeCreate: endB must be finite (got (nan, 0))", kEveryBuild},
    {"PolygonCounterClockwise",
     [](CheckScene& s) { shapeFree(polyShapeCreate(s.body, 4, kCounterClockwise, {0.0f, 0.0f})); },
     "rigid2d: polyShapeCreate: vertices must wind clockwise (vertex 0 turns left)", kEveryBuild},
    {"PolygonConcave", [](CheckScene& s) { shapeFree(polyShapeCreate(s.body, 5, kDented, {0.0f, 0.0f})); },
     "rigid2d: polyShapeCreate: vertices must form a convex polygon (vertex 3 turns left)", kEveryBuild},
    {"PolygonStar", [](CheckScene& s) { shapeFree(polyShapeCreate(s.body, 5, kStar, {0.0f, 0.0f})); },
     "rigid2d: polyShapeCreate: vertices must form a convex polygon (vertex 3 lies outside edge 0)", kEveryBuild},
    {"PolygonInLine", [](CheckScene& s) { shapeFree(polyShapeCreate(s.body, 5, kInLine, {0.0f, 0.0f})); },
     "rigid2d: polyShapeCreate: vertices must turn at every corner (vertex 1 is in line with its neighbours)",
     kEveryBuild},
    {"PolygonRepeatedVertex", [](CheckScene& s) { shapeFree(polyShapeCreate(s.body, 5, kRepeated, {0.0f, 0.0f})); },
     "rigid2d: polyShapeCreate: vertices must differ (vertex 3 repeats vertex 2)", kEveryBuild},
    {"PolygonVertexNaN", [](CheckScene& s) { shapeFree(polyShapeCreate(s.body, 4, kNotFinite, {0.0f, 0.0f})); },
     "rigid2d: polyShapeCreate: vertex 1 must be finite (got (-1, nan))", kEveryBuild},
    {"PolygonOfTwo", [](CheckScene& s) { shapeFree(polyShapeCreate(s.body, 2, CheckScene::kBox, {0.0f, 0.0f})); },
     "rigid2d: polyShapeCreate: count must be >= 3 (got 2)", kEveryBuild},
    {"PolygonNegativeCount",
     [](CheckScene& s) { shapeFree(polyShapeCreate(s.body, negativeCount, CheckScene::kBox, {0.0f, 0.0f})); },
     "rigid2d: polyShapeCreate: count must be >= 3 (got -3)", kEveryBuild},
    // Joints
    {"JointOfTwoImmovableBodies", [](CheckScene& s) { jointFree(hingeJointCreate(s.ground, s.wall, {0, 0})); },
     "rigid2d: hingeJointCreate: bodyA and bodyB must not both be immovable (both have infinite mass and moment)",
     kEveryBuild},
    {"JointOnNullBody", [](CheckScene& s) { jointFree(distanceJointCreate(nullptr, s.body, {0, 0}, {0, 0})); },
     "rigid2d: distanceJointCreate: bodyA must not be null", kEveryBuild},
    {"SlotGrooveEndsCoincide",
     [](CheckScene& s) { jointFree(slotJointCreate(s.ground, s.loose, {1, 1}, {1, 1}, {0, 0})); },
     "rigid2d: slotJointCreate: grooveA and grooveB must differ (both are (1, 1))", kEveryBuild},
    {"LimitMaxNaN",
     [](CheckScene& s) { jointFree(distanceLimitJointCreate(s.ground, s.loose, {0, 0}, {0, 0}, 0.0f, NAN)); },
     "rigid2d: distanceLimitJointCreate: max must be finite (got nan)", kEveryBuild},
    {"AddedJointOfTwoImmovableBodies",
     [](CheckScene& s) {
         // Made while loose is still movable. With both bodies immovable from the start, the
         // creator could refuse first and the row would see its message instead of
         // worldAddJoint's.
         JointGuard guard{distanceJointCreate(s.ground, s.loose, {0, 0}, {0, 0})};
         bodySetMass(s.loose, INFINITY, INFINITY);  // the body became immovable after the joint was made
         // The refusal leaves the joint outside the world, so the guard may free it.
         worldAddJoint(s.world, guard.joint);
     },
     "rigid2d: worldAddJoint: joint's bodies must not both be immovable (both have infinite mass and moment)",
     kEveryBuild},
    {"HingeMotorOfNullJoint", [](CheckScene&) { hingeJointSetMotor(nullptr, 1.0f, 1.0f); },
     "rigid2d: hingeJointSetMotor: joint must not be null", kEveryBuild},
    {"HingeMotorNegativeTorque",
     [](CheckScene& s) {
         // The creators return a Joint*, and the cast to HingeJoint in the next line is right
         // because this joint has just been made by hingeJointCreate. The rows below follow the
         // same pattern for the other kinds.
         JointGuard guard{hingeJointCreate(s.ground, s.loose, {0, 0})};
         hingeJointSetMotor(static_cast<HingeJoint*>(guard.joint), 1.0f, -5.0f);
     },
     "rigid2d: hingeJointSetMotor: maxTorque must be finite and >= 0 (got -5)", kEveryBuild},
    {"HingeMotorSpeedNaN",
     [](CheckScene& s) {
         JointGuard guard{hingeJointCreate(s.ground, s.loose, {0, 0})};
         // The torque is valid here, so the message has to name the speed.
         hingeJointSetMotor(static_cast<HingeJoint*>(guard.joint), NAN, 5.0f);
     },
     "rigid2d: hingeJointSetMotor: speed must be finite (got nan)", kEveryBuild},
    {"HingeLimitInfinite",
     [](CheckScene& s) {
         JointGuard guard{hingeJointCreate(s.ground, s.loose, {0, 0})};
         // An infinite limit is refused, even as a way to say that there is no limit on that side.
         hingeJointSetLimits(static_cast<HingeJoint*>(guard.joint), -INFINITY, 0.0f);
     },
     "rigid2d: hingeJointSetLimits: lower must be finite (got -inf)", kEveryBuild},
    {"HingeLimitBeyondAHalfTurn",
     [](CheckScene& s) {
         JointGuard guard{hingeJointCreate(s.ground, s.loose, {0, 0})};
         // Both limits are finite and in order, so the range is what fails: 4 is above pi, about
         // 3.14.
         hingeJointSetLimits(static_cast<HingeJoint*>(guard.joint), 0.0f, 4.0f);
     },
     "rigid2d: hingeJointSetLimits: lower and upper must lie within [-pi, pi] (got 0 and 4)", kEveryBuild},
    {"HingeAngleOfNullJoint", [](CheckScene&) { hingeJointAngle(nullptr); },
     "rigid2d: hingeJointAngle: joint must not be null", kEveryBuild},
    {"SliderWithoutAxis", [](CheckScene& s) { jointFree(sliderJointCreate(s.ground, s.loose, {0, 0}, {0, 0})); },
     "rigid2d: sliderJointCreate: axis must not be (0, 0)", kEveryBuild},
    {"SliderAnchorNaN", [](CheckScene& s) { jointFree(sliderJointCreate(s.ground, s.loose, {NAN, 0}, {1, 0})); },
     "rigid2d: sliderJointCreate: anchor must be finite (got (nan, 0))", kEveryBuild},
    {"SliderOfTwoImmovableBodies", [](CheckScene& s) { jointFree(sliderJointCreate(s.ground, s.wall, {0, 0}, {1, 0})); },
     "rigid2d: sliderJointCreate: bodyA and bodyB must not both be immovable (both have infinite mass and moment)",
     kEveryBuild},
    {"SliderMotorNegativeForce",
     [](CheckScene& s) {
         JointGuard guard{sliderJointCreate(s.ground, s.loose, {0, 0}, {1, 0})};
         sliderJointSetMotor(static_cast<SliderJoint*>(guard.joint), 1.0f, -1.0f);
     },
     "rigid2d: sliderJointSetMotor: maxForce must be finite and >= 0 (got -1)", kEveryBuild},
    {"SliderLimitNaN",
     [](CheckScene& s) {
         JointGuard guard{sliderJointCreate(s.ground, s.loose, {0, 0}, {1, 0})};
         // The lower limit is valid, so the check must look at each limit separately and name
         // upper.
         sliderJointSetLimits(static_cast<SliderJoint*>(guard.joint), 0.0f, NAN);
     },
     "rigid2d: sliderJointSetLimits: upper must be finite (got nan)", kEveryBuild},
    {"SliderTranslationOfNullJoint", [](CheckScene&) { sliderJointTranslation(nullptr); },
     "rigid2d: sliderJointTranslation: joint must not be null", kEveryBuild},
    {"WeldPointNaN", [](CheckScene& s) { jointFree(weldJointCreate(s.ground, s.loose, {0, NAN})); },
     "rigid2d: weldJointCreate: point must be finite (got (0, nan))", kEveryBuild},
    {"WeldOnNullBody", [](CheckScene& s) { jointFree(weldJointCreate(s.ground, nullptr, {0, 0})); },
     "rigid2d: weldJointCreate: bodyB must not be null", kEveryBuild},
    {"WeldSpringNegativeFrequency",
     [](CheckScene& s) {
         JointGuard guard{weldJointCreate(s.ground, s.loose, {0, 0})};
         // Zero would pass for a weld, whose rule is >= 0, so the row needs a negative frequency.
         weldJointSetSpring(static_cast<WeldJoint*>(guard.joint), -1.0f, 0.5f);
     },
     "rigid2d: weldJointSetSpring: frequency must be finite and >= 0 (got -1)", kEveryBuild},
    {"WeldSpringDampingInfinite",
     [](CheckScene& s) {
         JointGuard guard{weldJointCreate(s.ground, s.loose, {0, 0})};
         // The frequency is valid, which shows that the damping ratio has a check of its own.
         weldJointSetSpring(static_cast<WeldJoint*>(guard.joint), 2.0f, INFINITY);
     },
     "rigid2d: weldJointSetSpring: dampingRatio must be finite and >= 0 (got inf)", kEveryBuild},
    {"WheelAxisInfinite", [](CheckScene& s) { jointFree(wheelJointCreate(s.ground, s.loose, {0, 0}, {INFINITY, 1})); },
     "rigid2d: wheelJointCreate: axis must be finite (got (inf, 1))", kEveryBuild},
    {"WheelOfTwoImmovableBodies", [](CheckScene& s) { jointFree(wheelJointCreate(s.wall, s.ground, {0, 0}, {0, 1})); },
     "rigid2d: wheelJointCreate: bodyA and bodyB must not both be immovable (both have infinite mass and moment)",
     kEveryBuild},
    {"WheelSpringNaN",
     [](CheckScene& s) {
         JointGuard guard{wheelJointCreate(s.ground, s.loose, {0, 0}, {0, 1})};
         // NaN compares false with everything, so a check written as "refuse when below 0" would
         // let it through. The message shows that the value must be finite as well.
         wheelJointSetSpring(static_cast<WheelJoint*>(guard.joint), NAN, 0.5f);
     },
     "rigid2d: wheelJointSetSpring: frequency must be finite and >= 0 (got nan)", kEveryBuild},
    {"WheelMotorNegativeTorque",
     [](CheckScene& s) {
         JointGuard guard{wheelJointCreate(s.ground, s.loose, {0, 0}, {0, 1})};
         wheelJointSetMotor(static_cast<WheelJoint*>(guard.joint), 1.0f, -2.0f);
     },
     "rigid2d: wheelJointSetMotor: maxTorque must be finite and >= 0 (got -2)", kEveryBuild},
    {"WheelMotorOfNullJoint", [](CheckScene&) { wheelJointSetMotor(nullptr, 1.0f, 2.0f); },
     "rigid2d: wheelJointSetMotor: joint must not be null", kEveryBuild},
    {"MouseOnAMovableGround", [](CheckScene& s) { jointFree(mouseJointCreate(s.body, s.loose, {0, 0}, 10.0f)); },
     "rigid2d: mouseJointCreate: ground must be immovable (infinite mass and moment); it is the joint's bodyA",
     kEveryBuild},
    {"MouseWithoutForce", [](CheckScene& s) { jointFree(mouseJointCreate(s.ground, s.loose, {0, 0}, 0.0f)); },
     "rigid2d: mouseJointCreate: maxForce must be finite and > 0 (got 0)", kEveryBuild},
    {"MouseOfAnImmovableBody", [](CheckScene& s) { jointFree(mouseJointCreate(s.ground, s.wall, {0, 0}, 10.0f)); },
     "rigid2d: mouseJointCreate: bodyA and bodyB must not both be immovable (both have infinite mass and moment)",
     kEveryBuild},
    {"MouseTargetNaN",
     [](CheckScene& s) {
         JointGuard guard{mouseJointCreate(s.ground, s.loose, {0, 0}, 10.0f)};
         // The joint is made with a valid target and spoiled afterwards, so the setter has to do
         // its own checking.
         mouseJointSetTarget(static_cast<MouseJoint*>(guard.joint), {NAN, 1.0f});
     },
     "rigid2d: mouseJointSetTarget: target must be finite (got (nan, 1))", kEveryBuild},
    {"MouseSpringOfNoFrequency",
     [](CheckScene& s) {
         JointGuard guard{mouseJointCreate(s.ground, s.loose, {0, 0}, 10.0f)};
         // Zero is refused here, unlike for the weld and wheel springs, whose messages allow it.
         mouseJointSetSpring(static_cast<MouseJoint*>(guard.joint), 0.0f, 0.7f);
     },
     "rigid2d: mouseJointSetSpring: frequency must be finite and > 0 (got 0)", kEveryBuild},
    {"MouseMaxForceNegative",
     [](CheckScene& s) {
         JointGuard guard{mouseJointCreate(s.ground, s.loose, {0, 0}, 10.0f)};
         // The creator's own limit on maxForce is tested by MouseWithoutForce with 0; this row
         // covers the setter, with a negative value.
         mouseJointSetMaxForce(static_cast<MouseJoint*>(guard.joint), -3.0f);
     },
     "rigid2d: mouseJointSetMaxForce: maxForce must be finite and > 0 (got -3)", kEveryBuild},
    {"ReactionOfNullJoint", [](CheckScene&) { jointReactionForce(nullptr, 60.0f); },
     "rigid2d: jointReactionForce: joint must not be null", kEveryBuild},
    {"ReactionOverNoTime", [](CheckScene& s) { jointReactionTorque(s.joint, 0.0f); },
     "rigid2d: jointReactionTorque: invDt must be finite and > 0 (got 0)", kEveryBuild},
    // Adding to the world
    {"BodyAddedTwice", [](CheckScene& s) { worldAddBody(s.world, s.body); },
     "rigid2d: worldAddBody: body was already added to this world", kEveryBuild},
    {"ShapeAddedTwice", [](CheckScene& s) { worldAddShape(s.world, s.shape); },
     "rigid2d: worldAddShape: shape was already added to this world", kEveryBuild},
    {"ShapeAddedToBothHashes", [](CheckScene& s) { worldAddStaticShape(s.world, s.shape); },
     "rigid2d: worldAddStaticShape: shape is already a moving shape of this world; a shape goes into one hash only",
     kEveryBuild},
    {"JointAddedTwice", [](CheckScene& s) { worldAddJoint(s.world, s.joint); },
     "rigid2d: worldAddJoint: joint was already added to this world", kEveryBuild},
    {"NullShape", [](CheckScene& s) { worldAddShape(s.world, nullptr); },
     "rigid2d: worldAddShape: shape must not be null", kEveryBuild},
    {"ZeroCellSize", [](CheckScene& s) { worldResizeActiveHash(s.world, 0.0f, 1000); },
     "rigid2d: worldResizeActiveHash: cellSize must be finite and > 0 (got 0)", kEveryBuild},
    // Stepping
    {"NegativeDt", [](CheckScene& s) { worldStep(s.world, -1.0f / 60.0f); },
     "rigid2d: worldStep: dt must be finite and > 0 (got -0.0167)", kEveryBuild},
    {"InfiniteDt", [](CheckScene& s) { worldStep(s.world, INFINITY); },
     "rigid2d: worldStep: dt must be finite and > 0 (got inf)", kEveryBuild},
    {"NullWorld", [](CheckScene&) { worldStep(nullptr, 1.0f / 60.0f); },
     "rigid2d: worldStep: world must not be null", kEveryBuild},
    {"ZeroIterations",
     [](CheckScene& s) {
         // iterations is a plain field that anyone may write, so worldStep is the first place that
         // can notice a bad value. The same holds for damping and gravity in the next rows.
         s.world->iterations = 0;
         worldStep(s.world, 1.0f / 60.0f);
     },
     "rigid2d: worldStep: world->iterations must be >= 1 (got 0)", kEveryBuild},
    {"NegativeDamping",
     [](CheckScene& s) {
         s.world->damping = -0.5f;
         worldStep(s.world, 1.0f / 60.0f);
     },
     "rigid2d: worldStep: world->damping must be finite and >= 0 (got -0.5)", kEveryBuild},
    {"NaNGravity",
     [](CheckScene& s) {
         // Only y is spoiled; x keeps the scene's 0, hence (0, nan) in the message.
         s.world->gravity.y = NAN;
         worldStep(s.world, 1.0f / 60.0f);
     },
     "rigid2d: worldStep: world->gravity must be finite (got (0, nan))", kEveryBuild},
    {"NaNPositionWrittenDirectly",
     [](CheckScene& s) {
         // Written past any setter, so only a look at every body in each step can find it, and
         // that is left to checked builds. The message's 14 is the y the scene gave the body, and
         // body 0 is the one body in the world.
         s.body->position.x = NAN;
         worldStep(s.world, 1.0f / 60.0f);
     },
     "rigid2d: worldStep: body 0's position must be finite (got (nan, 14))", kCheckedBuilds},
    {"InfiniteForceWrittenDirectly",
     [](CheckScene& s) {
         // An infinite force would become an infinite velocity once it is integrated, so checked
         // builds stop it before the step acts.
         s.body->force = {0.0f, -INFINITY};
         worldStep(s.world, 1.0f / 60.0f);
     },
     "rigid2d: worldStep: body 0's force must be finite (got (0, -inf))", kCheckedBuilds},
    {"ChangedFromACollisionCallback",
     [](CheckScene& s) {
         // The string is shared by all rows with a callback, so text left by an earlier one must
         // go first.
         callbackFailure.clear();
         // The scene's shapes match the pair 0, 0 without being given a type. The world itself is
         // passed as the user pointer, which the callback casts back.
         worldAddCollisionHandler(s.world, 0, 0, addBodyFromCallback, s.world);
         worldStep(s.world, 1.0f / 60.0f);
         // Thrown after worldStep has returned, so the test sees the usual exception while the
         // outer step has ended normally. If the callback never ran, the string is empty, nothing
         // is thrown, and the test reports that no check reached the handler.
         if (!callbackFailure.empty()) throw CheckFailure(callbackFailure);
     },
     "rigid2d: worldAddBody: the world is inside worldStep (a collision callback must not change the world)",
     kEveryBuild},
    {"SteppedFromACollisionCallback",
     [](CheckScene& s) {
         callbackFailure.clear();
         // The outer step is legal; the refusal comes from the second worldStep, made inside it.
         worldAddCollisionHandler(s.world, 0, 0, stepFromCallback, s.world);
         worldStep(s.world, 1.0f / 60.0f);
         if (!callbackFailure.empty()) throw CheckFailure(callbackFailure);
     },
     "rigid2d: worldStep: the world is inside worldStep (a collision callback must not change the world)",
     kEveryBuild},
    {"ContinuousOfNoWorld", [](CheckScene&) { worldSetContinuous(nullptr, true); },
     "rigid2d: worldSetContinuous: world must not be null", kEveryBuild},
    {"BulletOfNoBody", [](CheckScene&) { bodySetBullet(nullptr, true); }, "rigid2d: bodySetBullet: body must not be null",
     kEveryBuild},
    {"UnknownSolver", [](CheckScene& s) { worldSetSolver(s.world, SolverKind(7)); },
     "rigid2d: worldSetSolver: solver must be kSolverImpulse or kSolverSoftStep (got 7)", kEveryBuild},
    // Sleeping
    {"SleepingOfNoWorld", [](CheckScene&) { worldSetSleeping(nullptr, true); },
     "rigid2d: worldSetSleeping: world must not be null", kEveryBuild},
    {"NaNSleepThreshold", [](CheckScene& s) { bodySetSleepThreshold(s.loose, 1.0f, NAN, 0.5f); },
     "rigid2d: bodySetSleepThreshold: angularSpeed must be finite (got nan)", kEveryBuild},
    {"WakeNoBody", [](CheckScene&) { bodyWake(nullptr); }, "rigid2d: bodyWake: body must not be null", kEveryBuild},
    // Events
    {"EventsOfNoShape", [](CheckScene&) { shapeSetContactEvents(nullptr, true); },
     "rigid2d: shapeSetContactEvents: shape must not be null", kEveryBuild},
    {"NegativeHitThreshold", [](CheckScene& s) { worldSetHitEventThreshold(s.world, -1.0f); },
     "rigid2d: worldSetHitEventThreshold: speed must be finite and >= 0 (got -1)", kEveryBuild},
    {"JointWhoseBodiesBecameImmovable",
     [](CheckScene& s) {
         // The scene's joint ties loose to body, and it was made and added while both could move.
         // Making both immovable now gets past the checks of the creator and of worldAddJoint, so
         // the step is left to report it.
         bodySetMass(s.loose, INFINITY, INFINITY);
         bodySetMass(s.body, INFINITY, INFINITY);
         worldStep(s.world, 1.0f / 60.0f);
     },
     "rigid2d: worldStep: joint 0's bodies are both immovable; it does nothing", kCheckedBuilds},
    {"BodyAddedToAnotherWorld",
     [](CheckScene& s) {
         // A full second scene with its own world. It is destroyed while the exception unwinds,
         // before s, and must not have taken over anything that s will free.
         CheckScene other;
         worldAddBody(other.world, s.body);
     },
     "rigid2d: worldAddBody: body is in another world", kEveryBuild},
    {"ShapeAddedToAnotherWorld",
     [](CheckScene& s) {
         // Building this scene resets the shape counter again, so its shapes can have the same ids
         // as those of s. The expected message therefore depends on which world the shape is in,
         // not on its id.
         CheckScene other;
         worldAddShape(other.world, s.shape);
     },
     "rigid2d: worldAddShape: shape is in another world", kEveryBuild},
    // Removing from the world
    {"RemoveBodyNotInTheWorld", [](CheckScene& s) { worldRemoveBody(s.world, s.loose); },
     "rigid2d: worldRemoveBody: body is not in this world", kEveryBuild},
    {"RemoveStaticShapeThatIsMoving", [](CheckScene& s) { worldRemoveStaticShape(s.world, s.shape); },
     "rigid2d: worldRemoveStaticShape: shape is a moving shape of this world: use worldRemoveShape", kEveryBuild},
    {"RemoveJointNotInTheWorld",
     [](CheckScene& s) {
         // Joins two bodies the scene already has but is never added, so the guard and not the
         // world has to free it.
         JointGuard guard{distanceJointCreate(s.ground, s.loose, {0, 0}, {0, 0})};
         worldRemoveJoint(s.world, guard.joint);
     },
     "rigid2d: worldRemoveJoint: joint is not in this world", kEveryBuild},
    {"RemoveBodyThatCarriesAShape", [](CheckScene& s) { worldRemoveBody(s.world, s.body); },
     "rigid2d: worldRemoveBody: body still carries 1 shape(s) and 1 joint(s): remove them first, or use worldDestroyBody",
     kEveryBuild},
    {"RemoveBodyThatIsJoined",
     [](CheckScene& s) {
         // Needs no guard: once added, the body belongs to the world, and since the removal is
         // refused it is still there for the scene's destructor to free.
         Body* body = bodyCreate(1.0f, 1.0f);
         worldAddBody(s.world, body);
         // The world takes the joint over too. The new body has no shape, so the message counts 0
         // shapes and 1 joint.
         worldAddJoint(s.world, distanceJointCreate(body, s.body, {0, 0}, {0, 0}));
         worldRemoveBody(s.world, body);
     },
     "rigid2d: worldRemoveBody: body still carries 0 shape(s) and 1 joint(s): remove them first, or use worldDestroyBody",
     kEveryBuild},
    {"DestroyBodyNotInTheWorld",
     [](CheckScene& s) {
         // A new body is needed because loose would not do: it is outside the world too, but it
         // carries the scene's joint, and this message is for a body that carries nothing.
         BodyGuard guard{bodyCreate(1.0f, 1.0f)};
         worldDestroyBody(s.world, guard.body);
     },
     "rigid2d: worldDestroyBody: body is not in this world and carries nothing in it", kEveryBuild},
    {"DestroyBodyOfAnotherWorld",
     [](CheckScene& s) {
         // The refusal must leave other.body alone, because other's destructor frees it when the
         // scope is left.
         CheckScene other;
         worldDestroyBody(s.world, other.body);
     },
     "rigid2d: worldDestroyBody: body is in another world", kEveryBuild},
    {"BodyFreedInTheWorld", [](CheckScene& s) { bodyFree(s.body); },
     "rigid2d: bodyFree: body is in a world: take it out first (worldRemoveBody), or use worldDestroyBody",
     kEveryBuild},
    {"StaticBodyFreedUnderItsShapes", [](CheckScene& s) { bodyFree(s.ground); },
     "rigid2d: bodyFree: body still carries 1 shape(s) and 0 joint(s) in a world: remove them first, or use "
     "worldDestroyBody",
     kEveryBuild},
    {"ShapeFreedInTheWorld", [](CheckScene& s) { shapeFree(s.floor); },
     "rigid2d: shapeFree: shape is in a world: take it out first (worldRemoveShape or worldRemoveStaticShape)",
     kEveryBuild},
    {"RemovedFromACollisionCallback",
     [](CheckScene& s) {
         // Same pattern as the other callback rows: clear, register, step, then throw what the
         // callback kept.
         callbackFailure.clear();
         worldAddCollisionHandler(s.world, 0, 0, removeShapeFromCallback, s.world);
         worldStep(s.world, 1.0f / 60.0f);
         if (!callbackFailure.empty()) throw CheckFailure(callbackFailure);
     },
     "rigid2d: worldRemoveShape: the world is inside worldStep (a collision callback must not change the world)",
     kEveryBuild},
    // Narrow phase and containers
    {"CollideShapesInTheWrongOrder",
     [](CheckScene& s) {
         // Starts as null, so the free below is harmless if the call returns without allocating.
         Contact* out = nullptr;
         // The box is a polygon, kind 2, and the floor a segment, kind 1. The legal order would be
         // the floor first.
         collideShapes(s.shape, s.floor, &out);
         std::free(out);
     },
     "rigid2d: collideShapes: a's kind must not be above b's (got 2 and 1): pass the lower kind first", kCheckedBuildsOnlyCrash},
    {"SpatialHashNegativeCellSize", [](CheckScene&) { spatialHashFree(spatialHashCreate(-1.0f, 10, worldShapeBounds)); },
     "rigid2d: spatialHashCreate: cellSize must be finite and > 0 (got -1)", kCheckedBuilds},
    {"HashSetWithoutEql", [](CheckScene&) { hashSetFree(hashSetCreate(0, nullptr, nullptr)); },
     "rigid2d: hashSetCreate: eql must not be null", kCheckedBuilds},
};

// GoogleTest finds this by argument lookup, so it must stay in the namespace of BrokenCall.
// Without it a failing row would be printed as the raw bytes of the struct.
void PrintTo(const BrokenCall& c, std::ostream* os) { *os << c.name; }

// Installs the throwing handler around each row. The handler is shared by the whole process, so it
// has to be taken out again or later tests would get exceptions.
class BrokenPrecondition : public ::testing::TestWithParam<BrokenCall> {
protected:
    void SetUp() override { checkSetHandler(throwCheckFailure, nullptr); }
    // A null handler brings back the library's default, which the last tests in this file rely on.
    void TearDown() override { checkSetHandler(nullptr, nullptr); }
};

// Takes one of three paths by the row's reach and the library's build: the call must throw its
// message, must run quietly, or is skipped because running it would do damage.
TEST_P(BrokenPrecondition, ReachesTheHandlerWithItsMessage) {
    const BrokenCall& broken = GetParam();
    // Built outside the try block, so a check that fires during the set-up fails the test by
    // itself and is not compared with the row's message.
    CheckScene scene;
    if (broken.reach == kEveryBuild || checksEnabled()) {
        try {
            broken.call(scene);
            // Reached only when the call returned, that is, when nothing was refused.
            ADD_FAILURE() << "no check reached the handler; expected: " << broken.message;
        } catch (const CheckFailure& failure) {
            EXPECT_STREQ(failure.what(), broken.message);
        }
        // Holds after every refusal, including one thrown out of worldStep. A world left marked as
        // stepping would refuse each later change and step.
        EXPECT_EQ(scene.world->internals->stepping, 0);
    } else if (broken.reach == kCheckedBuilds) {
        // The handler throws, so the absence of an exception also shows that an unchecked build
        // reports nothing for this row.
        EXPECT_NO_THROW(broken.call(scene));
    } else {
        GTEST_SKIP() << "unchecked, this call would crash or corrupt the world";
    }
}

// Names each test after its row, as in
// Table/BrokenPrecondition.ReachesTheHandlerWithItsMessage/ZeroMass, so a single row can be picked
// with a filter.
INSTANTIATE_TEST_SUITE_P(Table, BrokenPrecondition, ::testing::ValuesIn(kBrokenCalls),
                         [](const ::testing::TestParamInfo<BrokenCall>& info) { return info.param.name; });

// A handler that returns: each refused call comes back without acting.
TEST(CheckHandler, WhenItReturnsTheBrokenCallDoesNothing) {
    // Declared outside the block below, so it outlives the scene and is still there if a check
    // fires while the scene is being destroyed.
    std::vector<std::string> messages;
    // The lambda captures nothing, so it converts to the handler's function pointer; the vector
    // reaches it through the user pointer. Storing a std::string copies the text.
    checkSetHandler([](const char* message, void* log) { static_cast<std::vector<std::string>*>(log)->push_back(message); },
                    &messages);
    {
        // The block ends the scene's life before the handler is reset. A complaint from its
        // destructor would thus be logged as a fifth message and fail the count below.
        CheckScene scene;
        worldAddBody(scene.world, scene.body);
        // Still the one body from the scene; the second add did not put it in the list twice.
        EXPECT_EQ(scene.world->bodies->count, 1);
        // A refused creator returns null, so a caller with a returning handler has to test the
        // result before using it.
        EXPECT_EQ(polyShapeCreate(scene.body, 4, kCounterClockwise, {0.0f, 0.0f}), nullptr);
        EXPECT_EQ(bodyCreate(0.0f, 1.0f), nullptr);
        Vec2 before = scene.body->position;
        worldStep(scene.world, -1.0f);
        // A refused step is not counted.
        EXPECT_EQ(scene.world->stepCount, 0);
        EXPECT_EQ(scene.body->position.y, before.y);
    }
    checkSetHandler(nullptr, nullptr);
    // Stops the test before messages[3] is read from a shorter list. The handler is reset first,
    // because ASSERT returns from the test at once. The four messages come from the add, the two
    // creators and the step, in that order.
    ASSERT_EQ(messages.size(), 4u);
    EXPECT_EQ(messages[0], "rigid2d: worldAddBody: body was already added to this world");
    EXPECT_EQ(messages[3], "rigid2d: worldStep: dt must be finite and > 0 (got -1)");
}

TEST(CheckHandlerDeathTest, TheDefaultPrintsTheLineAndAborts) {
    if (!checksEnabled()) GTEST_SKIP() << "the library was built without checks";
    ::testing::FLAGS_gtest_death_test_style = "threadsafe";
    // The statement runs in a child process, so the abort does not end the test program, and the
    // world needs no freeing. -1/60 is -0.016666..., printed to three significant digits as
    // -0.0167. The anchors ^ and $ allow nothing else on stderr, and the brackets and dots of the
    // text are escaped.
    EXPECT_DEATH(
        {
            World* world = worldCreate();
            worldStep(world, -1.0f / 60.0f);
        },
        "^rigid2d: worldStep: dt must be finite and > 0 \\(got -0\\.0167\\)\n$");
}

// The mistakes newcomers make, one after another in one world with a handler
// that lets every refused call return: each is reported once, and the world
// goes on stepping with every body finite, in every build (the sanitizer
// builds watch the memory).
TEST(CheckHandler, EveryCommonMistakeIsReportedAndRefusedAndTheWorldGoesOn) {
    std::vector<std::string> messages;
    checkSetHandler([](const char* message, void* log) { static_cast<std::vector<std::string>*>(log)->push_back(message); },
                    &messages);
    {
        CheckScene s;
        Body* other = bodyCreate(1.0f, 100.0f);
        // Both boxes are 30 wide, with centres 10 apart in x and 6 in y, so they overlap by 20 and
        // 24. Its lower edge is at 20 - 15 = 5, clear of the floor.
        other->position = {10.0f, 20.0f};  // overlapping the scene's box
        worldAddBody(s.world, other);
        worldAddShape(s.world, polyShapeCreate(other, 4, CheckScene::kBox, {0.0f, 0.0f}));
        // One end is s.body, which stays movable to the end, so this joint is never one of the
        // inert ones counted below.
        Joint* pinned = distanceJointCreate(s.body, other, {0, 0}, {0, 0});
        worldAddJoint(s.world, pinned);
        size_t expected = 0;
        // Compares the running total, so a missing message and one too many both fail. ASSERT
        // leaves only the lambda, not the test, so the mistakes that follow are still tried.
        auto expectReported = [&](const char* what) {
            expected += 1;
            ASSERT_EQ(messages.size(), expected) << what;
        };

        EXPECT_EQ(polyShapeCreate(s.body, negativeCount, CheckScene::kBox, {0.0f, 0.0f}), nullptr);
        expectReported("polygon with count -3");
        EXPECT_EQ(circleShapeCreate(nullptr, 1.0f, {0.0f, 0.0f}), nullptr);
        expectReported("null body to a shape creator");
        worldAddBody(s.world, nullptr);
        expectReported("null body to worldAddBody");
        worldAddBody(s.world, other);
        expectReported("a body added twice");
        EXPECT_EQ(bodyCreate(0.0f, 1.0f), nullptr);
        expectReported("mass 0");
        EXPECT_EQ(bodyCreate(NAN, 1.0f), nullptr);
        expectReported("mass NaN");
        worldStep(s.world, 0.0f);
        expectReported("dt 0 with an overlap");
        // The refused step did not count, although the two boxes overlap and would have given it
        // work to do.
        EXPECT_EQ(s.world->stepCount, 0);
        Joint* rigid = distanceJointCreate(s.ground, s.loose, {0, 0}, {0, 0});
        // The body stays immovable for the rest of the test, and the joint made near the end
        // depends on it.
        bodySetMass(s.loose, INFINITY, INFINITY);
        worldAddJoint(s.world, rigid);
        expectReported("a joint whose two bodies are both immovable");
        // The world refused the joint, so it still belongs to the test.
        jointFree(rigid);
        callbackFailure.clear();
        worldAddCollisionHandler(s.world, 0, 0, stepFromCallback, s.world);
        worldStep(s.world, 1.0f / 60.0f);
        // At least one and not exactly one, because the callback runs for each touching pair and
        // each run makes its own refused call.
        EXPECT_GE(messages.size(), expected + 1) << "worldStep from inside a collision callback";
        // Takes the real total as the new base, so the later exact counts hold however many pairs
        // touched.
        expected = messages.size();
        // Replaces the callback for the same pair. Left in place, it would add messages in each of
        // the 60 steps below and break their count.
        worldAddCollisionHandler(s.world, 0, 0, alwaysCollide, nullptr);
        // Refused, so other is still alive and in the world, and the lines below may go on using
        // it.
        bodyFree(other);
        expectReported("bodyFree on a body still in the world");

        // A joint whose bodies became immovable after it was added does
        // nothing; checked builds report it every step.
        Joint* inert = distanceJointCreate(other, s.loose, {0, 0}, {0, 0});
        // Accepted, because other can still move at this point.
        worldAddJoint(s.world, inert);
        // Now neither end of the new joint can move. Both inverse masses are zero, so a solver
        // that divided by their sum would produce values that are not finite, which the loop at
        // the end would find.
        bodySetMass(other, INFINITY, INFINITY);
        other->angularVelocity = 2.0f;
        // One second of simulated time, and one report per step in checked builds.
        for (int i = 0; i < 60; i++) worldStep(s.world, 1.0f / 60.0f);
        // Exactly 60 more messages in checked builds, as a single joint is inert: the scene's
        // joint and pinned both still have the movable s.body at one end.
        EXPECT_EQ(messages.size(), expected + (checksEnabled() ? 60u : 0u));
        // Covers s.body and other. The scene's remaining bodies were never added, so they are not
        // in this list.
        for (int i = 0; i < s.world->bodies->count; i++) {
            const Body* body = static_cast<const Body*>(s.world->bodies->items[i]);
            EXPECT_TRUE(std::isfinite(body->position.x) && std::isfinite(body->position.y) &&
                        std::isfinite(body->velocity.x) && std::isfinite(body->velocity.y) &&
                        std::isfinite(body->angularVelocity))
                << "body " << i;
        }
    }
    // Comes after the block, so the scene was destroyed with the logging handler still in place,
    // and before messages goes out of scope, since the handler holds its address.
    checkSetHandler(nullptr, nullptr);
}

// Without checked mode the default handler prints the line and lets the
// refused call return.
TEST(CheckHandler, TheDefaultOfAReleaseBuildPrintsTheLineAndRefusesTheCall) {
    // The opposite condition to the death test's: in any given build one of the two runs and the
    // other is skipped.
    if (checksEnabled()) GTEST_SKIP() << "checked builds abort (CheckHandlerDeathTest)";
    World* world = worldCreate();
    Body* body = bodyCreate(1.0f, 1.0f);
    worldAddBody(world, body);
    ::testing::internal::CaptureStderr();
    // No handler is set, so this reaches the default one, which must print and return here instead
    // of aborting.
    worldStep(world, 0.0f);
    std::string printed = ::testing::internal::GetCapturedStderr();
    // Compares everything captured, newline included, so a second line or a prefix would fail.
    EXPECT_EQ(printed, "rigid2d: worldStep: dt must be finite and > 0 (got 0)\n");
    EXPECT_EQ(world->stepCount, 0);
    // Frees the body along with the world's other contents, so it must not be freed separately.
    worldFreeChildren(world);
    worldFree(world);
}

// checksEnabled() is the library's own answer, while the macro is seen by this test as it is
// compiled; the test compares the two.
TEST(CheckHandler, ChecksAreOnExactlyInCheckedBuilds) {
    // The build defines RIGID2D_EXPECT_CHECKS for the library it links, so a
    // build that lost (or gained) its checks fails here.
#if defined(RIGID2D_EXPECT_CHECKS)
    EXPECT_TRUE(checksEnabled());
#else
    // Without the macro the library must have its checks off, so a checked library linked into a
    // plain build fails too.
    EXPECT_FALSE(checksEnabled());
#endif
}

}  // namespace
