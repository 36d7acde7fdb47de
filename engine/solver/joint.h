// Pieces of the joint solvers exposed for the world's solvers and for tests.
#pragma once

#include <cstdint>
#include <cstdlib>

#include "engine/core/prefetch.h"
#include "rigid2d/joint.h"
#include "rigid2d/world.h"

namespace rigid2d {

// The engine's joint kinds, told apart by their preStep slots; saved states
// name them by these numbers.
enum class JointType : uint32_t { Other = 0, Distance, DistanceLimit, Hinge, Slot, Slider, Weld, Wheel, Mouse };

// The kind of a joint; Other for a kind of the application's own.
JointType jointTypeOf(const Joint* joint);

// What a joint gave bodyB in its last step (on the soft step, its last
// substep): a linear impulse at B's anchor and an angular impulse.
struct JointImpulse {
    Vec2 linear;
    float angular;
};

// The joint's last impulse; zero for a kind of the application's own.
JointImpulse jointLastImpulse(const Joint* joint);
// The same of each kind with a unit of its own.
JointImpulse sliderJointLastImpulse(const SliderJoint* joint);
JointImpulse weldJointLastImpulse(const WeldJoint* joint);
JointImpulse wheelJointLastImpulse(const WheelJoint* joint);
JointImpulse mouseJointLastImpulse(const MouseJoint* joint);

// What every joint creator checks of its bodies: both there, not both
// immovable; false after reporting otherwise, as function's.
bool jointCheckBodies(const char* function, const Body* bodyA, const Body* bodyB);
// A joint's axis or direction: finite and not (0, 0).
bool jointCheckAxis(const char* function, const char* name, Vec2 axis);
// A spring's settings: frequency (Hz) and dampingRatio finite and >= 0.
bool jointCheckSpring(const char* function, float frequency, float dampingRatio);
// What every preStep slot checks in checked builds.
bool jointCheckPreStep(const char* function, const Joint* joint, float invDt);

// A zero-filled record of a joint kind with its header set: the bodies, the
// two slots, no world yet. The caller owns it (jointFree).
template <typename Kind>
Kind* jointAllocate(Body* bodyA, Body* bodyB, JointPreStepFn preStep, JointApplyImpulseFn applyImpulse) {
    auto* joint = static_cast<Kind*>(std::calloc(1, sizeof(Kind)));
    joint->bodyA = bodyA;
    joint->bodyB = bodyB;
    joint->preStep = preStep;
    joint->applyImpulse = applyImpulse;
    joint->world = nullptr;
    return joint;
}

// How far ahead of the joint it is at a walk of the joints asks for records.
constexpr int kJointsAhead = 16;

// In a walk of joints[begin, end) at i: asks for the first size bytes of
// the record kJointsAhead on, and with kBodies for the bodies of the joint
// half as far on, whose record was asked for earlier. Changes nothing.
template <bool kBodies>
RIGID2D_PREFETCH_INLINE void prefetchJointsAhead(void* const* joints, int i, int end, size_t size) {
    if (i + kJointsAhead < end) prefetchBytes(joints[i + kJointsAhead], size);
    if (kBodies && i + kJointsAhead / 2 < end) {
        const auto* joint = static_cast<const Joint*>(joints[i + kJointsAhead / 2]);
        prefetchLine(joint->bodyA);
        prefetchLine(joint->bodyB);
    }
}

// Keeps the across-groove part of an impulse, and the along-groove part only
// where an end pushes the anchor back into the groove.
Vec2 slotJointClampImpulse(const SlotJoint* joint, Vec2 impulse);

// A joint between two immovable bodies has no mass to solve for (its
// effective mass would be infinite): it is left out of the step.
bool jointIsInert(const Joint* joint);

// A joint of a sleeping island is left out of the step until it wakes.
bool jointSleeps(const Joint* joint);

// Wakes the joint's sleeping bodies: a setter changed what the joint does.
void jointWakeBodies(Joint* joint);

// Every joint's preStep for a step of 1 / invDt seconds, in the order added;
// a joint whose bodies are both immovable, or that sleeps, is left out of
// the step.
void worldPreStepJoints(World* world, float invDt);
// One applyImpulse of every joint the pre-step kept, in the order added;
// then the rigid welds' further passes (kRigidWeldPasses).
void worldApplyJointImpulses(World* world);

// How many times each of a solver's passes over the joints solves a rigid
// weld: once among all the joints, then again in passes over the rigid
// welds alone, in the same order. Each pass carries a load only part of the
// way along a beam of welded bodies, and the weld is meant to be stiff.
constexpr int kRigidWeldPasses = 3;

// Whether a hinge's motor or limits are on, which turn its bodies besides
// holding the pivot.
bool hingeTurnsUnderControl(const HingeJoint* joint);

// Whether the joint is a weld without a spring.
bool jointIsRigidWeld(const Joint* joint);

}  // namespace rigid2d
