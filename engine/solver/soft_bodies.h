// The soft step's bodies during a step: each body's velocities and its
// motion since the step began, in one compact array in a fixed order (the
// step's bodies in the world's order, then the other bodies the contacts
// meet, in the order the groups meet them). The contact passes stream 32
// bytes a body from it instead of reaching into the body records; the
// substeps integrate it; the records get the velocities back once, at the
// step's end. The joints solve on the body records through their function
// slots: a body that joints hold and no contact keeps its velocities in its
// record, and one that joints and contacts share is copied to its record
// before each joint pass and back after it.
#pragma once

#include <cstdint>
#include <vector>

#include "engine/core/body_motion.h"
#include "rigid2d/body.h"

namespace rigid2d {

struct World;

// One body's entry: 32 bytes, two halves of four floats that the lane
// passes load and transpose as they are.
struct alignas(32) SoftBodyState {
    Vec2 velocity;          // units/s
    float angularVelocity;  // rad/s
    float unused;           // pads the velocity half to four floats
    Vec2 move;              // position now minus position at the step's start
    Vec2 turn;              // rotation now times the conjugate of the rotation at the step's start
};

// Where an entry's body stood when the step began, and its inverse mass
// and moment, which hold for the whole step: the groups' preparation reads
// them here rather than in the scattered body records.
struct SoftBodyStart {
    Vec2 position;
    Vec2 rotation;
    float invMass;
    float invMoment;
};

// A step body's pose and accelerations while its substeps move it outside
// its record: a body no joint holds, whose record nothing reads until the
// step's last substep writes the pose back.
struct SoftBodyPose {
    BodyPose pose;
    Vec2 acceleration;          // gravity plus force over mass, units/s²
    float angularAcceleration;  // torque times inverse moment, rad/s²
};

// The per-world record, rebuilt every step; the soft solver owns it.
struct SoftBodies {
    std::vector<Body*> bodies;          // each entry's body
    std::vector<SoftBodyState> state;   // each entry's motion
    std::vector<SoftBodyStart> start;
    std::vector<SoftBodyPose> poses;  // for the step's bodies (entries 0 to stepped - 1); used where kSoftJointed is clear
    std::vector<uint8_t> flags;         // each entry's kSoftMovable, kSoftInPair and kSoftJointed
    int stepped = 0;                    // entries 0 to stepped - 1 are the step's bodies, which the substeps integrate
    std::vector<int32_t> shared;        // the entries both joints and contacts hold, in the joints' order
    uint32_t generation = 0;            // the current build's mark in the bodies' links
};

// An entry's flags: its body can move (contacts write it); a contact pair of
// the step holds it; a joint of the world holds it.
enum SoftBodyFlag : uint8_t { kSoftMovable = 1, kSoftInPair = 2, kSoftJointed = 4 };

// Whether an entry's velocities live in its body record during the substeps.
inline bool softOnlyJointed(uint8_t flags) { return (flags & (kSoftInPair | kSoftJointed)) == kSoftJointed; }

// Starts the step's arrays with the world's step bodies, loaded from their
// records.
void softBodiesBegin(World* world, SoftBodies* bodies);

// The entry of a body that a contact pair of the step holds, given the
// entry the colouring read (-1 if it had none); a body met for the first
// time that is not one of the step's bodies takes the next entry. Calling
// thread only, while the step's groups are made.
int32_t softBodyEntry(SoftBodies* bodies, Body* body, int32_t known);

// Marks an existing entry as held by a contact pair of the step, where a
// joint holds its body too (only there does the mark tell anything). Safe on
// the world's threads side by side, while no entry is added.
void softMarkInPair(SoftBodies* bodies, int32_t entry);

// Lists the entries both joints and contacts hold, once every joint is noted.
void softBodiesListShared(SoftBodies* bodies);

// Copies the shared entries' velocities to their body records, before a
// joint pass, or back from the records after it.
void softBodiesToRecords(World* world, SoftBodies* bodies);
void softBodiesFromRecords(World* world, SoftBodies* bodies);

// A substep's integration of the step's entries: gravity, forces and damping
// (dampingFactor taken over dt) into the velocities, first dropping each
// body's bias velocities when clearBias is set; bodyUpdateVelocity's
// arithmetic. A jointed body's record gets the new velocities too.
void softBodiesIntegrateVelocities(World* world, SoftBodies* bodies, float dampingFactor, float dt, bool clearBias);

// Moves the step's bodies by their entries' velocities over dt (their
// positions, angles and rotations, as bodyUpdatePosition does: in the
// records of the bodies joints hold, in the compact poses of the others
// until the last substep writes their records) and sets each entry's motion
// since the step began; substep (0 to substeps - 1) tells
// continuous steps' part of the walk (recording the start poses in the
// first, noting the bodies that may have moved far in the last).
void softBodiesIntegratePositions(World* world, SoftBodies* bodies, float dt, int substep, int substeps);

// Hands every entry's velocities back to its body record: the step's bodies
// all, the others where they can move (those only joints hold have them
// there already). Drops the step's bodies' bias velocities on the way: the
// last relax pass's joints left them, and the next step integrates afresh.
void softBodiesFinish(World* world, SoftBodies* bodies);

}  // namespace rigid2d
