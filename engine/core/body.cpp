/*
 * Keeps a body's record: its mass, pose, accumulated forces and the list of shapes and joints it
 * carries in a world. Forces add up until bodyResetForces; bodyUpdateVelocity turns them into
 * velocity and bodyUpdatePosition turns velocity into movement. Movement works on a BodyPose
 * copied out of the record and written back, so solvers can run the same arithmetic outside it.
 * Angle and rotation are stored together, and the setters for mass, angle and force wake a
 * sleeping body.
 */
#include "rigid2d/body.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <vector>

#include "engine/core/body_links.h"
#include "engine/core/body_motion.h"
#include "engine/core/check.h"
#include "engine/core/rotation.h"
#include "rigid2d/joint.h"
#include "rigid2d/shape.h"

namespace rigid2d {

namespace {

// 2π rounded to a 32-bit float, the divisor of every angle wrap.
constexpr double kTwoPi = 6.2831854820251465;

// The remainder of angle by 2π; an angle already inside (-2π, 2π) is its own
// remainder, which saves the call in nearly every step.
float wrapAngle(float angle) {
    double a = double(angle);
    if (std::fabs(a) < kTwoPi) return angle;
    // fmod keeps the sign of its first argument, so 7 becomes about 0.717 and -7 about -0.717; the
    // result is not shifted into [0, 2π).
    return float(std::fmod(a, kTwoPi));
}

bool checkMassProperties(const char* function, float mass, float moment) {
    return checkMass(function, "mass", mass) && checkMass(function, "moment", moment);
}

// The inverses are what the step multiplies by, so they must change together with mass and moment.
// An infinite mass has an inverse of 0, and forces then leave the velocity alone.
void bodyStoreMass(Body* body, float mass, float moment) {
    body->mass = mass;
    body->invMass = 1.0f / mass;
    body->moment = moment;
    body->invMoment = 1.0f / moment;
}

}  // namespace

Body* bodyCreate(float mass, float moment) {
    // Checked before allocating, so a refused mass leaves nothing to release. A failed calloc is
    // caught by bodyInit's own null check.
    if (!checkMassProperties("bodyCreate", mass, moment)) return nullptr;
    return bodyInit(static_cast<Body*>(std::calloc(1, sizeof(Body))), mass, moment);
}

// Meant for storage that carries no links: the links pointer is overwritten with null, not
// released.
Body* bodyInit(Body* body, float mass, float moment) {
    if (!(checkNotNull("bodyInit", "body", body) && checkMassProperties("bodyInit", mass, moment))) {
        return nullptr;
    }
    // Awake, on the world's thresholds: set first, as bodySetAngle reads it.
    body->sleep = {-1.0f, -1.0f, -1.0f, 0.0f, -1, 0, 0};
    bodyStoreMass(body, mass, moment);
    body->position = {0.0f, 0.0f};
    body->velocity = {0.0f, 0.0f};
    body->force = {0.0f, 0.0f};
    bodySetAngle(body, 0.0f);
    body->angularVelocity = 0.0f;
    body->torque = 0.0f;
    body->biasVelocity = {0.0f, 0.0f};
    body->biasAngularVelocity = 0.0f;
    body->userData = nullptr;
    body->world = nullptr;
    body->links = nullptr;
    body->bullet = false;
    return body;
}

std::atomic<uint64_t> bodyMassEdits{0};

void bodySetMass(Body* body, float mass, float moment) {
    if (!(checkNotNull("bodySetMass", "body", body) && checkMassProperties("bodySetMass", mass, moment))) return;
    bodyStoreMass(body, mass, moment);
    // Relaxed order keeps the count exact across threads but does not publish the new mass to
    // them. Masses set by bodyInit are not counted.
    bodyMassEdits.fetch_add(1, std::memory_order_relaxed);
    if (body->sleep.sleeping) bodyWake(body);
}

// A refused call leaves the body whole and still allocated. Shapes and joints are counted even
// when the body itself is in no world, since they would be left pointing at released memory.
void bodyFree(Body* body) {
    if (body == nullptr) return;
    if (body->world != nullptr) {
        checkFail("bodyFree", "body is in a world: take it out first (worldRemoveBody), or use worldDestroyBody");
        return;
    }
    int shapes = bodyShapeCount(body);
    int joints = bodyJointCount(body);
    if (shapes + joints != 0) {
        checkFail("bodyFree",
                  "body still carries %d shape(s) and %d joint(s) in a world: remove them first, or use worldDestroyBody",
                  shapes, joints);
        return;
    }
    // The links were made with new and the body with calloc, so each needs its own release, the
    // links first because the body holds their pointer.
    delete body->links;
    std::free(body);
}

int bodyShapeCount(const Body* body) {
    if (!checkNotNull("bodyShapeCount", "body", body)) return 0;
    return body->links == nullptr ? 0 : int(body->links->shapes.size());
}

int bodyJointCount(const Body* body) {
    if (!checkNotNull("bodyJointCount", "body", body)) return 0;
    return body->links == nullptr ? 0 : int(body->links->joints.size());
}

// Walks the live list, so fn must not link or unlink shapes of this body: that would invalidate
// the iteration.
void bodyEachShape(Body* body, void (*fn)(Shape* shape, void* data), void* data) {
    if (!(checkNotNull("bodyEachShape", "body", body) && checkNotNull("bodyEachShape", "fn", fn))) return;
    if (body->links == nullptr) return;
    for (Shape* shape : body->links->shapes) fn(shape, data);
}

// As with bodyEachShape, fn must not change this body's joint list during the walk.
void bodyEachJoint(Body* body, void (*fn)(Joint* joint, void* data), void* data) {
    if (!(checkNotNull("bodyEachJoint", "body", body) && checkNotNull("bodyEachJoint", "fn", fn))) return;
    if (body->links == nullptr) return;
    for (Joint* joint : body->links->joints) fn(joint, data);
}

namespace {

// Made on first use, so a null links pointer simply means that nothing was ever linked; bodyFree
// releases it.
BodyLinks* linksOf(Body* body) {
    if (body->links == nullptr) body->links = new BodyLinks;
    return body->links;
}

template <typename T>
void eraseOne(std::vector<T*>& items, const T* item) {
    auto at = std::find(items.begin(), items.end(), item);
    // Removes the first match and keeps the order of the rest, which callers see through the index
    // and each functions.
    if (at != items.end()) items.erase(at);
}

}  // namespace

void bodyLinkShape(Body* body, Shape* shape) { linksOf(body)->shapes.push_back(shape); }

void bodyUnlinkShape(Body* body, const Shape* shape) {
    if (body->links != nullptr) eraseOne(body->links->shapes, shape);
}

void bodyLinkJoint(Body* body, Joint* joint) { linksOf(body)->joints.push_back(joint); }

void bodyUnlinkJoint(Body* body, const Joint* joint) {
    if (body->links != nullptr) eraseOne(body->links->joints, joint);
}

Shape* bodyLinkedShape(const Body* body, int index) { return body->links->shapes[size_t(index)]; }

Joint* bodyLinkedJoint(const Body* body, int index) { return body->links->joints[size_t(index)]; }

bool bodyHasJoint(const Body* body, const Joint* joint) {
    if (body->links == nullptr) return false;
    const std::vector<Joint*>& joints = body->links->joints;
    return std::find(joints.begin(), joints.end(), joint) != joints.end();
}

// Reads the world field of each shape and joint, so it must run while they are still alive and
// before those fields are cleared. The emptied links record stays with the body.
void bodyUnlinkWorld(Body* body, const World* world) {
    if (body->links == nullptr) return;
    std::erase_if(body->links->shapes, [=](const Shape* shape) { return shape->world == world; });
    std::erase_if(body->links->joints, [=](const Joint* joint) { return joint->world == world; });
}

void bodySetAngle(Body* body, float angle) {
    if (!(checkNotNull("bodySetAngle", "body", body) && checkFinite("bodySetAngle", "angle", angle))) {
        return;
    }
    // The stored angle is wrapped, while the rotation comes from the angle as given; poseAdvance
    // does the same.
    body->angle = wrapAngle(angle);
    body->rotation = rotationFromAngle(angle);
    if (body->sleep.sleeping) bodyWake(body);
}

void bodyUpdateVelocity(Body* body, Vec2 gravity, float dampingFactor, float dt) {
    constexpr const char* fn = "bodyUpdateVelocity";
    if (kChecked && !(checkNotNull(fn, "body", body) && checkFinite(fn, "gravity", gravity) &&
                      checkNotNegative(fn, "dampingFactor", dampingFactor) && checkPositive(fn, "dt", dt))) {
        return;
    }
    // Gravity is an acceleration and is added without regard to mass; the force is scaled by the
    // inverse mass.
    Vec2 acceleration = vecAdd(gravity, vecScale(body->force, body->invMass));
    // Damping acts on the old velocity, not on this step's gain: 10 with a factor of 0.9, an
    // acceleration of -10 and a dt of 0.1 gives 9 - 1 = 8. Run before bodyUpdatePosition, this
    // makes the body move by its new velocity.
    body->velocity = vecAdd(vecScale(body->velocity, dampingFactor), vecScale(acceleration, dt));
    body->angularVelocity = body->angularVelocity * dampingFactor + body->torque * body->invMoment * dt;
}

void bodyUpdatePosition(Body* body, float dt) {
    if (kChecked && !(checkNotNull("bodyUpdatePosition", "body", body) && checkPositive("bodyUpdatePosition", "dt", dt))) {
        return;
    }
    bodyAdvance(body, body->velocity, body->angularVelocity, dt);
}

BodyPose bodyPoseOf(const Body* body) {
    return {body->position, body->angle, body->rotation, body->biasVelocity, body->biasAngularVelocity};
}

// Writes the fields as they are, with no checks, wrapping or waking; angle and rotation must
// already agree.
void bodySetPose(Body* body, const BodyPose& pose) {
    body->position = pose.position;
    body->angle = pose.angle;
    body->rotation = pose.rotation;
    body->biasVelocity = pose.biasVelocity;
    body->biasAngularVelocity = pose.biasAngularVelocity;
}

float poseTurnedAngle(const BodyPose& pose, float angularVelocity, float dt) {
    return pose.angle + (angularVelocity + pose.biasAngularVelocity) * dt;
}

void poseAdvanceTurned(BodyPose* pose, Vec2 velocity, float angularVelocity, float dt, Vec2 rotation) {
    pose->position = vecAdd(pose->position, vecScale(vecAdd(velocity, pose->biasVelocity), dt));
    pose->angle = wrapAngle(poseTurnedAngle(*pose, angularVelocity, dt));
    pose->rotation = rotation;
    // Cleared once used, so that a position correction moves the body in one step and is not
    // repeated in the next.
    pose->biasVelocity = {0.0f, 0.0f};
    pose->biasAngularVelocity = 0.0f;
}

void poseAdvance(BodyPose* pose, Vec2 velocity, float angularVelocity, float dt) {
    poseAdvanceTurned(pose, velocity, angularVelocity, dt, rotationFromAngle(poseTurnedAngle(*pose, angularVelocity, dt)));
}

void bodyAdvanceTurned(Body* body, Vec2 velocity, float angularVelocity, float dt, Vec2 rotation) {
    BodyPose pose = bodyPoseOf(body);
    poseAdvanceTurned(&pose, velocity, angularVelocity, dt, rotation);
    bodySetPose(body, pose);
}

void bodyAdvance(Body* body, Vec2 velocity, float angularVelocity, float dt) {
    BodyPose pose = bodyPoseOf(body);
    poseAdvance(&pose, velocity, angularVelocity, dt);
    bodySetPose(body, pose);
}

void bodyResetForces(Body* body) {
    if (!checkNotNull("bodyResetForces", "body", body)) return;
    body->force = {0.0f, 0.0f};
    body->torque = 0.0f;
}

void bodyApplyForce(Body* body, Vec2 force, Vec2 offset) {
    constexpr const char* fn = "bodyApplyForce";
    if (!(checkNotNull(fn, "body", body) && checkFinite(fn, "force", force) &&
          checkFinite(fn, "offset", offset))) {
        return;
    }
    body->force = vecAdd(body->force, force);
    // The offset runs from the body's position in world axes, not body axes: an offset of (2, 0)
    // with a force of (0, 3) adds a torque of 6.
    body->torque += vecCross(offset, force);
    if (body->sleep.sleeping) bodyWake(body);
}

namespace {

Vec2 anchorVelocity(const Body* body, Vec2 r) {
    return vecAdd(body->velocity, vecScale(vecPerp(r), body->angularVelocity));
}

}  // namespace

void applyDampedSpring(Body* bodyA, Body* bodyB, Vec2 anchorA, Vec2 anchorB, float restLength,
                       float stiffness, float damping, float dt) {
    constexpr const char* fn = "applyDampedSpring";
    if (!(checkNotNull(fn, "bodyA", bodyA) && checkNotNull(fn, "bodyB", bodyB) &&
          checkFinite(fn, "anchorA", anchorA) && checkFinite(fn, "anchorB", anchorB) &&
          checkFinite(fn, "restLength", restLength) && checkFinite(fn, "stiffness", stiffness) &&
          checkNotNegative(fn, "damping", damping) && checkPositive(fn, "dt", dt))) {
        return;
    }
    Vec2 r1 = vecRotate(anchorA, bodyA->rotation);
    Vec2 r2 = vecRotate(anchorB, bodyB->rotation);
    Vec2 delta = vecSub(vecAdd(bodyB->position, r2), vecAdd(bodyA->position, r1));
    float dist = vecLength(delta);
    // Anchors at one place give no direction; a zero normal then makes the whole force zero
    // instead of dividing by zero.
    Vec2 n = dist == 0.0f ? Vec2{0.0f, 0.0f} : vecScale(delta, 1.0f / dist);

    // Positive when stretched, which pulls A along n towards B: length 3, rest length 2 and
    // stiffness 10 give 10.
    float springForce = (dist - restLength) * stiffness;
    float vrn = vecDot(vecSub(anchorVelocity(bodyB, r2), anchorVelocity(bodyA, r1)), n);
    // The damping that would cancel the closing or parting speed in one step, turning left aside.
    // With inverse masses of 1 and 1 and a dt of 0.1 it is 5; a damping of 8 is cut to 5, and a
    // speed of 2 gives a force of 10, which changes the speed by 10 * 0.1 * 2 = 2.
    float critical = 1.0f / ((bodyA->invMass + bodyB->invMass) * dt);
    float usedDamping = damping < critical ? damping : critical;
    float f = usedDamping * vrn + springForce;

    Vec2 force = vecScale(n, f);
    // Equal and opposite forces join the bodies' totals and act at the next bodyUpdateVelocity,
    // whose dt should match the one given here for the damping limit to hold.
    bodyApplyForce(bodyA, force, r1);
    bodyApplyForce(bodyB, vecNeg(force), r2);
}

}  // namespace rigid2d
