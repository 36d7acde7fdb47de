// The collision phase spread over the world's threads, with the one-thread
// phase's results: the same list of pairs in the same order, the same pair
// set, the same spatial-hash table, the handlers' callbacks called in the
// same order on the calling thread.
//
// The one-thread phase walks the moving shapes in the active hash's walk
// order, first querying the static hash for each, then querying and rebinning
// the active hash, so that each shape meets only the shapes binned before it.
// Here the active hash is rebinned first, in the same order; a shape's bins then hold, after its own bin, exactly the chain it
// would have met. The walk is cut into blocks of shapes that do not depend on
// the thread count; each block collects its candidates, runs their narrow
// phase and refreshes the pairs already in the set, and the calling thread
// then hands the blocks' pairs to the list in block order.
#pragma once

#include <vector>

#include "engine/collision/spatial_hash.h"
#include "engine/world/world.h"

namespace rigid2d {

// A pair of shapes found touching by the narrow phase.
struct CollisionCandidate {
    Shape* first;  // narrow-phase order
    Shape* second;
    ContactPair* pair;  // the pair in the set, or null for a new one
    // Contacts still to hand to the pair (null once handed over), and the
    // handler whose callback has yet to accept them (null if none has to).
    Contact* contacts;
    int count;
    CollisionHandler* handler;
};

// The objects one query has met, so that it reports each once: a short list,
// with a hashed table beside it once the list grows long.
struct QuerySeen {
    std::vector<const void*> items;
    std::vector<const void*> table;  // empty, or a power of two of slots
    void clear();
    bool insert(const void* object);  // true the first time
};

struct CollisionBlock {
    std::vector<CollisionCandidate> withStatic;  // in the static queries' order
    std::vector<CollisionCandidate> withActive;  // in the active queries' order
    QuerySeen seen;
};

struct ThreadedCollision {
    std::vector<CollisionBlock> blocks;
    SpatialHashRebin rebin;
    std::vector<std::vector<int>> staleBuckets;  // per part of the pair set's table
};

// Releases the scratch; accepts null.
void threadedCollisionFree(ThreadedCollision* collision);

// Whether the step's prune of stale pairs gains from the world's threads.
bool worldPrunesThreaded(const World* world);

// hashSetFilter(world->contactPairSet, prune, world) for a prune that drops
// the stale pairs (contactPairIsStale): the world's threads find the buckets
// that hold one, then prune runs over those alone, in the table's order, on
// the calling thread.
void worldPruneThreaded(World* world, HashSetFilterFn prune);

// Whether the world's collision phase gains from its threads.
bool worldCollidesThreaded(const World* world);

// The collision phase on the world's threads: every moving shape's box, its
// pairs with the static shapes, then with each other, listed in the
// one-thread order. The caller has taken last step's list into the pair
// cache and emptied the list.
void worldCollideThreaded(World* world);

}  // namespace rigid2d
