// Sleeping as the rest of the engine sees it: the bodies a step integrates,
// the stage that puts islands to sleep, and the wakes that the world's edits
// and the collision phase call for. Every function does nothing while the
// world's sleeping is off, except where it says otherwise.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "engine/world/world.h"
#include "rigid2d/world.h"

namespace rigid2d {

struct IslandSet;

// Releases the islands; accepts null.
void islandSetFree(IslandSet* set);

// The awake bodies of a world with sleeping on, in world->bodies' order
// (rebuilt here when stale). Valid until the next wake or sleep.
const PtrArray* worldAwakeBodies(World* world);

// The bodies the step integrates and solves for: world->bodies, or with
// sleeping on the awake ones.
inline const PtrArray* worldStepBodies(World* world) {
    return world->internals->islands == nullptr ? world->bodies : worldAwakeBodies(world);
}

// Changes of worldStepBodies beyond the world's structure edits, for caches
// keyed by the bodies.
uint64_t worldStepBodyEdits(const World* world);

// The step's last stage: rest times, merging islands along this step's
// touching pairs, and putting to sleep the islands whose bodies have all
// rested long enough (each split first into the parts that still hang
// together). dt: the step's length, seconds.
void worldSleepStage(World* world, float dt);

// Inside the collision phase, on the calling thread: an awake body touches
// the sleeping body, whose island wakes now. Appends the island's pairs to
// woken, for the phase to collide afresh and list, so that the step solves
// them on contacts that depend on the bodies' poses alone.
void worldWakeInStep(World* world, Body* body, std::vector<ContactPair*>* woken);

// A pair is about to be freed: the islands of its bodies may come apart.
void worldSleepPairGone(World* world, const ContactPair* pair);

// Between steps: wakes body's island, if it sleeps.
void worldWakeBody(World* world, Body* body);

// Between steps: wakes every island the shape's removal touches (its body's,
// and those of the bodies its pairs hold).
void worldWakeShapeTouches(World* world, Shape* shape);

// Between steps: wakes every island (a change to the static shapes, or
// sleeping turned off).
void worldWakeAll(World* world);

// A joint was just added: both bodies wake, and their islands join.
void worldSleepJointAdded(World* world, Joint* joint);

// A joint is about to be taken out: both bodies wake.
void worldSleepJointRemoved(World* world, Joint* joint);

// A body was added or is about to be taken out of bodies.
void worldSleepBodyAdded(World* world, Body* body);
void worldSleepBodyRemoved(World* world, Body* body);

// Every body, shape and joint is gone: the islands start afresh (sleeping
// stays on if it was).
void worldSleepReset(World* world);

// Whether the shape lies in the sleeping hash.
bool worldShapeSleeps(const World* world, const Shape* shape);

// ---- Saved states ----------------------------------------------------------------
//
// Sleeping's part of a saved state is a run of 32-bit words: whether
// sleeping is on, each body's rest time, island and sleep, and the islands
// with their bodies (by place in world->bodies), their pairs (by index among
// the state's pairs), the free islands and the dirty ones.

// Appends the world's words to out; statePairs are the state's pairs in its
// order, every sleeping island's pairs among them.
void worldSleepSave(const World* world, const std::vector<ContactPair*>& statePairs, std::vector<uint32_t>* out);

// Whether the words could be restored into the world, whose state has
// pairCount pairs.
bool worldSleepCheck(const World* world, const uint32_t* words, size_t count, size_t pairCount);

// Restores checked words, once the state's bodies and pairs are in place
// (statePairs in the state's order): the islands, the bodies' sleep, the
// pairs' sleep and the shapes' hashes.
void worldSleepRestore(World* world, const uint32_t* words, size_t count, const std::vector<ContactPair*>& statePairs);

}  // namespace rigid2d
