// The shapes and joints of a body that are in a world, kept by the world as
// it adds and removes them, so that a body can be taken out with everything
// on it.
#pragma once

#include <atomic>
#include <cstdint>
#include <vector>

#include "rigid2d/body.h"

namespace rigid2d {

// Calls of bodySetMass so far, on bodies of any world: a body that becomes
// movable or immovable changes which joints a step leaves out.
extern std::atomic<uint64_t> bodyMassEdits;

struct BodyLinks {
    std::vector<Shape*> shapes;  // in the order added
    std::vector<Joint*> joints;
    // The constraint colours the body takes part in, one bit each, while the
    // soft step colours its constraints.
    uint32_t colours = 0;
    // The body's entry in the soft step's compact arrays, valid while
    // softGeneration is its world's current one (soft_bodies.h).
    int32_t softEntry = -1;
    uint32_t softGeneration = 0;
    // The body's entry among the soft step's hinge bodies, valid while
    // hingeGeneration is its world's current one (soft_hinges.h).
    int32_t hingeEntry = -1;
    uint32_t hingeGeneration = 0;
};

// Notes that shape, on body, went into a world.
void bodyLinkShape(Body* body, Shape* shape);
// Forgets shape; nothing happens if it is not among the body's shapes.
void bodyUnlinkShape(Body* body, const Shape* shape);
// Notes that joint, which holds body, went into a world.
void bodyLinkJoint(Body* body, Joint* joint);
// Forgets joint; nothing happens if it is not among the body's joints.
void bodyUnlinkJoint(Body* body, const Joint* joint);
// Whether joint is among the body's joints.
bool bodyHasJoint(const Body* body, const Joint* joint);
// The index-th of the body's shapes (0 <= index < bodyShapeCount).
Shape* bodyLinkedShape(const Body* body, int index);
// The index-th of the body's joints (0 <= index < bodyJointCount).
Joint* bodyLinkedJoint(const Body* body, int index);
// Forgets every shape and joint of the body that is in world.
void bodyUnlinkWorld(Body* body, const World* world);

}  // namespace rigid2d
