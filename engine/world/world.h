// The world's records as the engine's other units see them: the hashes'
// bounds function, the handlers' lookup, the check every entry point makes,
// and what saving states keeps of a world.
#pragma once

#include <vector>

#include "rigid2d/contact_pair.h"
#include "rigid2d/world.h"

namespace rigid2d {

// The shape's bounds as of its last update; the spatial hashes' bbFunc.
BoundingBox worldShapeBounds(void* shape);

// The handler for two collision types (defaultHandler if none was added).
CollisionHandler* worldLookupHandler(World* world, uint32_t typeA, uint32_t typeB);

// True for a world that is not null and not inside worldStep; otherwise
// reports the broken call as function's and returns false.
bool checkWorld(const char* function, const World* world);

// Releases what saving and restoring states keep of a world; accepts null.
void worldStateCacheFree(WorldStateCache* cache);

// For a world that saves states (stateCache made): the list the step's prune
// fills with the pairs it keeps, emptied and marked as this step's.
std::vector<ContactPair*>* worldStateSurvivors(World* world);

// Marks that list out of date: pairs were freed outside a prune.
void worldStateForgetSurvivors(World* world);

}  // namespace rigid2d
