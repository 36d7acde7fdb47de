#include "engine/collision/contact_pair_set.h"

#include <algorithm>
#include <cstdlib>
#include <vector>

#include "engine/collision/contact_pair.h"
#include "engine/collision/shape.h"
#include "engine/core/check.h"
#include "engine/step/step_profile.h"
#include "engine/step/task_system.h"
#include "engine/world/sleep.h"
#include "engine/world/world.h"

namespace rigid2d {

// The prune's scratch: per part of the pair set's table, its buckets that
// hold a stale pair.
struct PruneScratch {
    std::vector<std::vector<int>> staleBuckets;
    // With sleeping on: the lists of the last steps, by step modulo their
    // count. A pair goes stale the step after it has gone contactPersistence
    // steps untouched, so once steps are noted from recentFrom on, the step's
    // prune needs to look only at the pairs of one list, not at all the
    // sleeping ones.
    std::vector<std::vector<ContactPair*>> recentLists;
    std::vector<int> recentSteps;      // the step whose list each slot holds
    int recentFrom = kNoRecentSteps;   // the first of the steps noted since the last gap
    int recentPersistence = -1;        // contactPersistence while they were noted
    static constexpr int kNoRecentSteps = 0x7FFFFFFF;
    // Without sleeping: for each of the last steps, by step modulo their
    // count, the pairs of its list that the step after it did not touch. A
    // pair goes stale contactPersistence + 1 steps after the last step that
    // touched it, so it is in the noted pairs of that step.
    std::vector<std::vector<ContactPair*>> untouchedLists;
    std::vector<int> untouchedSteps;       // the step whose list each slot's pairs left
    int untouchedFrom = kNoRecentSteps;    // the first step noted since the last gap
    int untouchedPersistence = -1;         // contactPersistence while they were noted
    int untouchedNotedAt = -1;             // the step whose collision phase noted last
};

namespace {

int contactPairSetEql(void* key, void* element) {
    auto* k = static_cast<ShapePairKey*>(key);
    auto* pair = static_cast<ContactPair*>(element);
    return (k->first == pair->shapeA && k->second == pair->shapeB) ||
           (k->second == pair->shapeA && k->first == pair->shapeB);
}

// ---- The pairs of each shape -------------------------------------------------
//
// Kept only once a shape has been removed, so that a world that removes
// nothing does no more work than before.

struct ShapePairs {
    Shape* shape;
    PtrArray* pairs;  // ContactPair*
};

int shapePairsEql(void* key, void* element) { return key == static_cast<ShapePairs*>(element)->shape; }

void* shapePairsTrans(void* key, void*) {
    auto* entry = static_cast<ShapePairs*>(std::calloc(1, sizeof(ShapePairs)));
    entry->shape = static_cast<Shape*>(key);
    entry->pairs = ptrArrayCreate(4);
    return entry;
}

void shapePairsFree(void* element, void*) {
    auto* entry = static_cast<ShapePairs*>(element);
    ptrArrayFree(entry->pairs);
    std::free(entry);
}

PtrArray* shapePairsOf(World* world, Shape* shape) {
    auto* entry = static_cast<ShapePairs*>(hashSetInsert(world->internals->pairsByShape, shapeIdentity(shape), shape, nullptr));
    return entry->pairs;
}

void indexContactPair(World* world, ContactPair* pair) {
    ptrArrayPush(shapePairsOf(world, pair->shapeA), pair);
    ptrArrayPush(shapePairsOf(world, pair->shapeB), pair);
}

void unindexContactPair(World* world, ContactPair* pair) {
    ptrArrayRemove(shapePairsOf(world, pair->shapeA), pair);
    ptrArrayRemove(shapePairsOf(world, pair->shapeB), pair);
}

void indexEachContactPair(void* pair, void* world) {
    indexContactPair(static_cast<World*>(world), static_cast<ContactPair*>(pair));
}

void* contactPairSetTrans(void* key, void* data) {
    auto* k = static_cast<ShapePairKey*>(key);
    auto* world = static_cast<World*>(data);
    ContactPair* pair = contactPairCreate(k->first, k->second, world->stepCount);
    if (world->internals->pairsByShape != nullptr) indexContactPair(world, pair);
    return pair;
}

void freeContactPair(void* pair, void*) { contactPairFree(static_cast<ContactPair*>(pair)); }

// Takes a pair out of the last step's list in constant time, moving the last
// pair into its place: the list's order matters only while the step that
// fills it runs.
void worldUnlistContactPair(World* world, ContactPair* pair) {
    PtrArray* list = world->contactPairList;
    int index = pair->listIndex;
    if (index < 0 || index >= list->count || list->items[index] != pair) return;
    auto* last = static_cast<ContactPair*>(list->items[list->count - 1]);
    list->items[index] = last;
    last->listIndex = index;
    list->count -= 1;
}

// As pruneStaleContactPair, for a world that keeps the pairs of each shape.
int pruneStaleIndexedContactPair(void* element, void* data) {
    auto* pair = static_cast<ContactPair*>(element);
    auto* world = static_cast<World*>(data);
    if (contactPairIsStale(world, pair)) {
        unindexContactPair(world, pair);
        worldUnlistContactPair(world, pair);
        worldSleepPairGone(world, pair);
        contactPairFree(pair);
        return 0;
    }
    return 1;
}

// Frees a pair not touched for more than contactPersistence steps. A pair of
// last step's list goes only when contactPersistence is below 1; it leaves
// the list too, which then holds live pairs only.
int pruneStaleContactPair(void* element, void* data) {
    auto* pair = static_cast<ContactPair*>(element);
    auto* world = static_cast<World*>(data);
    if (contactPairIsStale(world, pair)) {
        worldUnlistContactPair(world, pair);
        worldSleepPairGone(world, pair);
        contactPairFree(pair);
        return 0;
    }
    return 1;
}

// A prune that also lists the pairs it keeps, for a world that saves states:
// after the step, every live pair the step did not touch is among them.
struct SurvivorPrune {
    World* world;
    HashSetFilterFn prune;
    std::vector<ContactPair*>* survivors;
};

int pruneNotingSurvivors(void* element, void* data) {
    auto* s = static_cast<SurvivorPrune*>(data);
    if (s->prune(element, s->world) == 0) return 0;
    s->survivors->push_back(static_cast<ContactPair*>(element));
    return 1;
}

PruneScratch* pruneScratchOf(World* world) {
    if (world->internals->prune == nullptr) world->internals->prune = new PruneScratch();
    return world->internals->prune;
}

// Drops the stale pairs with prune: the world's threads find the buckets
// that hold one, then prune filters those alone, in the table's order, on
// the calling thread, as one filter of the whole table would.
void pruneStaleBuckets(World* world, HashSetFilterFn prune) {
    PruneScratch* scratch = pruneScratchOf(world);
    HashSet* set = world->contactPairSet;
    int perPart = std::max(1, threadedMinimums.pruneBucketsPerPart);
    int parts = (set->size + perPart - 1) / perPart;
    if (int(scratch->staleBuckets.size()) < parts) scratch->staleBuckets.resize(size_t(parts));
    // Parts per range, so that a range searches prunePairsPerRange pairs on
    // average: a large table of few pairs is searched on the calling thread.
    int pairsPerPart = std::max(1, set->entryCount / std::max(1, parts));
    int perRange = std::max(1, (threadedMinimums.prunePairsPerRange + pairsPerPart - 1) / pairsPerPart);
    worldParallelFor(world, parts, perRange, [world, set, scratch, perPart](int begin, int end) {
        for (int part = begin; part < end; part++) {
            std::vector<int>& stale = scratch->staleBuckets[size_t(part)];
            stale.clear();
            int last = std::min(set->size, (part + 1) * perPart);
            for (int bucket = part * perPart; bucket < last; bucket++) {
                for (HashSetEntry* entry = set->table[bucket]; entry != nullptr; entry = entry->next) {
                    if (contactPairIsStale(world, static_cast<const ContactPair*>(entry->element))) {
                        stale.push_back(bucket);
                        break;
                    }
                }
            }
        }
    });
    for (int part = 0; part < parts; part++) {
        for (int bucket : scratch->staleBuckets[size_t(part)]) hashSetFilterBuckets(set, bucket, bucket + 1, prune, world);
    }
}

// Forgets the untouched pairs noted so far.
void forgetUntouched(PruneScratch* scratch) {
    for (std::vector<ContactPair*>& list : scratch->untouchedLists) list.clear();
    std::fill(scratch->untouchedSteps.begin(), scratch->untouchedSteps.end(), -1);
    scratch->untouchedFrom = PruneScratch::kNoRecentSteps;
    scratch->untouchedNotedAt = -1;
}

// Whether the untouched pairs are noted, and may be used, in this world: no
// islands (whose pairs sleep untouched), no saved states, and pairs that
// outlive at least the step after their last touch.
bool notesUntouched(const World* world) {
    return world->internals->islands == nullptr && world->internals->stateCache == nullptr &&
           world->tuning.contactPersistence >= 1;
}

// For a world that notes its untouched pairs, when they reach back far
// enough: frees the stale pairs among those of the list of contactPersistence
// + 1 steps ago that the step after it did not touch, the only pairs that can
// have gone stale since the last prune. Otherwise false.
bool pruneUntouched(World* world, HashSetFilterFn prune) {
    PruneScratch* scratch = world->internals->prune;
    int persistence = world->tuning.contactPersistence;
    if (scratch == nullptr || !notesUntouched(world) || scratch->untouchedPersistence != persistence) return false;
    int step = world->stepCount - persistence - 1;
    if (scratch->untouchedLists.empty() || step < scratch->untouchedFrom) return false;
    size_t slot = size_t(step) % scratch->untouchedLists.size();
    if (scratch->untouchedSteps[slot] != step) return false;
    HashSet* set = world->contactPairSet;
    for (ContactPair* pair : scratch->untouchedLists[slot]) {
        if (!contactPairIsStale(world, pair)) continue;
        ShapePairKey key = {pair->shapeA, pair->shapeB};
        hashSetRemove(set, shapePairHash(pair->shapeA, pair->shapeB), &key);
        prune(pair, world);
    }
    scratch->untouchedLists[slot].clear();
    scratch->untouchedSteps[slot] = -1;
    return true;
}

// Builds the per-shape index from the set, the first time it is needed.
void ensurePairIndex(World* world) {
    if (world->internals->pairsByShape != nullptr) return;
    world->internals->pairsByShape = hashSetCreate(0, shapePairsEql, shapePairsTrans);
    hashSetEach(world->contactPairSet, indexEachContactPair, world);
}

// The noted list of `step`, or null when that step was not noted.
std::vector<ContactPair*>* recentListOf(PruneScratch* scratch, int step) {
    if (scratch->recentLists.empty() || step < scratch->recentFrom) return nullptr;
    size_t slot = size_t(step) % scratch->recentLists.size();
    return scratch->recentSteps[slot] == step ? &scratch->recentLists[slot] : nullptr;
}

// For a sleeping world whose recent lists reach back far enough: frees the
// stale pairs of the list noted contactPersistence + 1 steps ago, the only
// pairs that can have gone stale since the last prune. Otherwise false.
bool pruneRecent(World* world, HashSetFilterFn prune) {
    PruneScratch* scratch = world->internals->prune;
    if (scratch == nullptr || world->internals->islands == nullptr ||
        scratch->recentPersistence != world->tuning.contactPersistence) {
        return false;
    }
    std::vector<ContactPair*>* list = recentListOf(scratch, world->stepCount - world->tuning.contactPersistence - 1);
    if (list == nullptr) return false;
    HashSet* set = world->contactPairSet;
    for (ContactPair* pair : *list) {
        if (!contactPairIsStale(world, pair)) continue;
        ShapePairKey key = {pair->shapeA, pair->shapeB};
        hashSetRemove(set, shapePairHash(pair->shapeA, pair->shapeB), &key);
        prune(pair, world);
    }
    list->clear();
    return true;
}

void freePairIndex(World* world) {
    if (world->internals->pairsByShape != nullptr) hashSetEach(world->internals->pairsByShape, shapePairsFree, nullptr);
    hashSetFree(world->internals->pairsByShape);
    world->internals->pairsByShape = nullptr;
}

}  // namespace

uint32_t shapePairHash(const Shape* a, const Shape* b) { return hashPair(shapeIdentity(b), shapeIdentity(a)); }

HashSet* contactPairSetCreate() { return hashSetCreate(0, contactPairSetEql, contactPairSetTrans); }

void worldPrunePairs(World* world) {
    ProfileScope timing(world, &StepProfile::prune);
    HashSetFilterFn prune = world->internals->pairsByShape != nullptr ? pruneStaleIndexedContactPair : pruneStaleContactPair;
    if (world->internals->stateCache != nullptr) {
        SurvivorPrune survivors = {world, prune, worldStateSurvivors(world)};
        hashSetFilter(world->contactPairSet, pruneNotingSurvivors, &survivors);
    } else if (!pruneRecent(world, prune) && !pruneUntouched(world, prune)) {
        pruneStaleBuckets(world, prune);
    }
}

void worldNoteUntouchedPairs(World* world, ContactPair* const* previous, size_t count, int touched) {
    PruneScratch* scratch = pruneScratchOf(world);
    if (!notesUntouched(world)) {
        if (scratch->untouchedNotedAt >= 0) forgetUntouched(scratch);
        return;
    }
    int persistence = world->tuning.contactPersistence;
    if (scratch->untouchedPersistence != persistence) {
        scratch->untouchedPersistence = persistence;
        scratch->untouchedLists.assign(size_t(persistence) + 2, {});
        scratch->untouchedSteps.assign(size_t(persistence) + 2, -1);
        forgetUntouched(scratch);
    }
    int step = world->stepCount;
    // Last step's list holds every pair it touched only if that step's
    // phase was noted too, with nothing forgotten since.
    if (scratch->untouchedNotedAt == step - 1) {
        int last = step - 1;
        if (scratch->untouchedFrom == PruneScratch::kNoRecentSteps) scratch->untouchedFrom = last;
        size_t slot = size_t(last) % scratch->untouchedLists.size();
        std::vector<ContactPair*>& untouched = scratch->untouchedLists[slot];
        untouched.clear();
        if (size_t(touched) != count) {
            for (size_t i = 0; i < count; i++) {
                if (previous[i]->lastStep == last) untouched.push_back(previous[i]);
            }
        }
        scratch->untouchedSteps[slot] = last;
    } else {
        scratch->untouchedFrom = PruneScratch::kNoRecentSteps;
    }
    scratch->untouchedNotedAt = step;
}

void worldNoteRecentPairs(World* world) {
    PruneScratch* scratch = pruneScratchOf(world);
    int persistence = world->tuning.contactPersistence;
    if (persistence < 0 || scratch->recentPersistence != persistence) {
        worldForgetRecentPairs(world);
        if (persistence < 0) return;
        scratch->recentPersistence = persistence;
        scratch->recentLists.assign(size_t(persistence) + 2, {});
        scratch->recentSteps.assign(size_t(persistence) + 2, -1);
    }
    int step = world->stepCount;
    if (scratch->recentFrom == PruneScratch::kNoRecentSteps) scratch->recentFrom = step;
    size_t slot = size_t(step) % scratch->recentLists.size();
    const PtrArray* list = world->contactPairList;
    scratch->recentLists[slot].assign(reinterpret_cast<ContactPair* const*>(list->items),
                                      reinterpret_cast<ContactPair* const*>(list->items) + list->count);
    scratch->recentSteps[slot] = step;
}

void worldNoteWokenPair(World* world, ContactPair* pair) {
    PruneScratch* scratch = world->internals->prune;
    if (scratch == nullptr) return;
    if (std::vector<ContactPair*>* list = recentListOf(scratch, pair->lastStep)) list->push_back(pair);
}

void worldForgetRecentPairs(World* world) {
    PruneScratch* scratch = world->internals->prune;
    if (scratch == nullptr) return;
    forgetUntouched(scratch);
    for (std::vector<ContactPair*>& list : scratch->recentLists) list.clear();
    std::fill(scratch->recentSteps.begin(), scratch->recentSteps.end(), -1);
    scratch->recentFrom = PruneScratch::kNoRecentSteps;
}

void worldListContactPair(World* world, ContactPair* pair) {
    pair->listIndex = world->contactPairList->count;
    ptrArrayPush(world->contactPairList, pair);
}

bool worldPairIsListed(const World* world, const ContactPair* pair) {
    const PtrArray* list = world->contactPairList;
    return pair->listIndex >= 0 && pair->listIndex < list->count && list->items[pair->listIndex] == pair;
}

const PtrArray* worldPairsOfShape(World* world, Shape* shape) {
    ensurePairIndex(world);
    auto* entry = static_cast<ShapePairs*>(hashSetFind(world->internals->pairsByShape, shapeIdentity(shape), shape));
    return entry != nullptr ? entry->pairs : nullptr;
}

void worldRemoveShapePairs(World* world, Shape* shape) {
    worldStateForgetSurvivors(world);
    worldForgetRecentPairs(world);
    ensurePairIndex(world);
    uint32_t identity = shapeIdentity(shape);
    auto* entry = static_cast<ShapePairs*>(hashSetRemove(world->internals->pairsByShape, identity, shape));
    if (entry == nullptr) return;
    PtrArray* pairs = entry->pairs;
    for (int i = 0; i < pairs->count; i++) {
        auto* pair = static_cast<ContactPair*>(pairs->items[i]);
        Shape* other = pair->shapeA == shape ? pair->shapeB : pair->shapeA;
        ShapePairKey key = {pair->shapeA, pair->shapeB};
        hashSetRemove(world->contactPairSet, shapePairHash(pair->shapeA, pair->shapeB), &key);
        if (pair->lastStep == world->stepCount - 1) worldUnlistContactPair(world, pair);
        if (other != shape) ptrArrayRemove(shapePairsOf(world, other), pair);
        worldSleepPairGone(world, pair);
        contactPairFree(pair);
    }
    shapePairsFree(entry, nullptr);
}

void pruneScratchFree(PruneScratch* scratch) { delete scratch; }

bool worldCheckPairList(World* world) {
    const PtrArray* list = world->contactPairList;
    // The step that filled the list: this one inside a step, else the last.
    int filledAt = world->internals->stepping != 0 ? world->stepCount : world->stepCount - 1;
    for (int i = 0; i < list->count; i++) {
        auto* pair = static_cast<ContactPair*>(list->items[i]);
        ShapePairKey key = {pair->shapeA, pair->shapeB};
        if (hashSetFind(world->contactPairSet, shapePairHash(pair->shapeA, pair->shapeB), &key) != pair) {
            return checkFail("worldStep", "listed pair %d is not the live pair of its shapes", i);
        }
        if (pair->lastStep != filledAt || pair->listIndex != i) {
            return checkFail("worldStep", "listed pair %d (touched at step %d, the list's step %d) says it is at %d", i,
                             pair->lastStep, filledAt, pair->listIndex);
        }
    }
    return true;
}

void worldForgetContactPair(World* world, ContactPair* pair) {
    worldForgetRecentPairs(world);
    if (world->internals->pairsByShape != nullptr) unindexContactPair(world, pair);
}

void worldFreeContactPairs(World* world) {
    worldForgetRecentPairs(world);
    hashSetEach(world->contactPairSet, freeContactPair, nullptr);
    hashSetFree(world->contactPairSet);
    world->contactPairSet = nullptr;
    freePairIndex(world);
}

void worldClearContactPairs(World* world) {
    worldFreeContactPairs(world);
    world->contactPairSet = contactPairSetCreate();
    world->contactPairList->count = 0;
}

}  // namespace rigid2d
