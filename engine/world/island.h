// Islands: the groups of movable bodies joined by touching contacts or
// joints, which fall asleep and wake as one.
//
// Islands are kept incrementally: two islands merge when a pair of their
// bodies touches or a joint joins them, and an island that may have come
// apart is split only when it is about to fall asleep. Immovable bodies join
// no island, so a floor does not tie together everything that rests on it.
// Every choice follows the world's own orders (its bodies, its pair list, its
// joints), never addresses or thread counts.
#pragma once

#include <cstdint>
#include <vector>

#include "rigid2d/body.h"
#include "rigid2d/contact_pair.h"

namespace rigid2d {

struct Island {
    std::vector<Body*> bodies;  // in the order they joined
    // While asleep: the pairs its bodies touched when it fell asleep, in the
    // order of that step's list; they go back to the list when it wakes.
    std::vector<ContactPair*> pairs;
    bool used = false;      // false while in the free list
    bool sleeping = false;
    // A touch or joint between its bodies has gone since it was last split:
    // it may have come apart.
    bool dirty = false;
};

struct IslandSet {
    std::vector<Island> islands;
    std::vector<int> freeIslands;  // unused islands; the last freed is taken first
    // The world's bodies in their order, without the sleeping ones: those
    // the step integrates. Rebuilt when stale.
    std::vector<void*> awake;
    bool awakeStale = true;
    uint64_t awakeEdits = 0;  // rebuilds of awake so far
    // Islands woken whose shapes are still in the sleeping hash.
    std::vector<int> woken;
    // Islands marked dirty, in the order marked; an entry whose island has
    // since been split, merged away or freed is passed over.
    std::vector<int> dirty;
    size_t dirtyNext = 0;  // the first entry of dirty not yet taken
};

// Marks an island as possibly come apart.
void islandMarkDirty(IslandSet* set, int index);

// A new island holding body alone; gives its index.
int islandCreate(IslandSet* set, Body* body);

// Joins islands a and b (different, both in use): the smaller one's bodies
// join the larger, after its own (a on a tie); the smaller is freed. Gives
// the island that remains.
int islandMerge(IslandSet* set, int a, int b);

// Takes body out of its island, freeing the island when it empties.
void islandRemoveBody(IslandSet* set, Body* body);

// Frees an island whose bodies have all gone to other islands.
void islandRelease(IslandSet* set, int index);

}  // namespace rigid2d
