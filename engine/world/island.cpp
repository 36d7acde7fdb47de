/*
 * Keeps the record of which body belongs to which island, in a pool of islands named by index.
 * Freed slots are handed out again before the pool grows, and creating, merging or removing
 * changes a body's sleep.island together with the member lists. Growing the pool may move every
 * island, so an Island reference must not be kept across islandCreate.
 */
#include "engine/world/island.h"

#include <algorithm>

namespace rigid2d {

int islandCreate(IslandSet* set, Body* body) {
    int index;
    if (!set->freeIslands.empty()) {
        index = set->freeIslands.back();
        set->freeIslands.pop_back();
    } else {
        index = int(set->islands.size());
        set->islands.emplace_back();
    }
    Island& island = set->islands[size_t(index)];
    island.used = true;
    island.sleeping = false;
    island.dirty = false;
    island.bodies.assign(1, body);
    island.pairs.clear();
    body->sleep.island = index;
    return index;
}

void islandRelease(IslandSet* set, int index) {
    Island& island = set->islands[size_t(index)];
    island.bodies.clear();
    island.pairs.clear();
    island.used = false;
    island.sleeping = false;
    island.dirty = false;
    set->freeIslands.push_back(index);
}

// Pairs held by the freed island are dropped with it, so islands should be woken, and their pairs
// handed back, before they merge.
int islandMerge(IslandSet* set, int a, int b) {
    if (set->islands[size_t(b)].bodies.size() > set->islands[size_t(a)].bodies.size()) std::swap(a, b);
    Island& into = set->islands[size_t(a)];
    Island& from = set->islands[size_t(b)];
    for (Body* body : from.bodies) body->sleep.island = a;
    into.bodies.insert(into.bodies.end(), from.bodies.begin(), from.bodies.end());
    // Read before islandRelease, which clears the flag.
    bool dirty = from.dirty;
    islandRelease(set, b);
    if (dirty) islandMarkDirty(set, a);
    return a;
}

void islandMarkDirty(IslandSet* set, int index) {
    Island& island = set->islands[size_t(index)];
    if (island.dirty) return;
    island.dirty = true;
    set->dirty.push_back(index);
}

void islandRemoveBody(IslandSet* set, Body* body) {
    int index = body->sleep.island;
    body->sleep.island = -1;
    if (index < 0) return;
    Island& island = set->islands[size_t(index)];
    std::erase(island.bodies, body);
    if (island.bodies.empty()) islandRelease(set, index);
}

}  // namespace rigid2d
