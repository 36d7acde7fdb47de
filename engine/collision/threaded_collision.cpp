#include "engine/collision/threaded_collision.h"

#include <algorithm>
#include <cstdlib>

#include "engine/collision/collision_phase.h"
#include "engine/collision/contact_pair.h"
#include "engine/collision/contact_pair_cache.h"
#include "engine/collision/contact_pair_set.h"
#include "engine/collision/shape.h"
#include "engine/collision/spatial_hash.h"
#include "engine/step/step_profile.h"
#include "engine/step/task_system.h"
#include "engine/world/world.h"

namespace rigid2d {

namespace {

// Shapes per block of the walk. Fixed, so that which shapes share a block,
// and so each block's pair-cache walk, is the same for every thread count.
constexpr int kShapesPerBlock = kRebinHandlesPerBlock;
// Shapes per range of the bounds update.
constexpr int kShapesPerBoundsRange = 256;

// Buckets of the pair set's table per part of the prune's search.
constexpr int kBucketsPerPrunePart = 2048;

constexpr size_t kSeenListMax = 16;

size_t seenSlot(const std::vector<const void*>& table, const void* object) {
    size_t mask = table.size() - 1;
    size_t i = size_t((uint64_t(reinterpret_cast<uintptr_t>(object)) * 0x9E3779B97F4A7C15ull) >> 32) & mask;
    while (table[i] != nullptr && table[i] != object) i = (i + 1) & mask;
    return i;
}

}  // namespace

void QuerySeen::clear() {
    // Only queries that met many objects made a table; it is about four
    // slots per object they met.
    if (!table.empty()) std::fill(table.begin(), table.end(), nullptr);
    items.clear();
}

bool QuerySeen::insert(const void* object) {
    if (items.size() < kSeenListMax && table.empty()) {
        for (const void* item : items) {
            if (item == object) return false;
        }
        items.push_back(object);
        return true;
    }
    if (4 * (items.size() + 1) > table.size()) {
        table.assign(std::max<size_t>(64, 2 * table.size()), nullptr);
        for (const void* item : items) table[seenSlot(table, item)] = item;
    }
    size_t slot = seenSlot(table, object);
    if (table[slot] != nullptr) return false;
    table[slot] = object;
    items.push_back(object);
    return true;
}

namespace {

struct CollideContext {
    World* world;
    ContactPairCache* cache;
    size_t cursor;  // this block's walk of last step's list
};

// What worldCollidePair does up to the list: filters, narrow phase, the pair's
// lookup, and for a pair already in the set that needs no callback, its new
// contacts. The rest waits for the hand-over.
void collideCandidate(CollideContext& c, Shape* a, Shape* b, std::vector<CollisionCandidate>& out) {
    if (!shapesMayCollide(a, b)) return;
    NarrowPhaseOrder order = narrowPhaseOrder(a, b);
    World* world = c.world;
    CollisionHandler* handler = worldLookupHandler(world, order.first->collisionType, order.second->collisionType);
    if (handler->callback == nullptr) return;
    Contact* contacts = nullptr;
    int count = worldNarrowPhase(world, order.first, order.second, &contacts);
    if (count == 0) return;

    ContactPair* pair = contactPairCacheFindAt(c.cache, &c.cursor, order.first, order.second);
    if (pair == nullptr) {
        ShapePairKey key = {order.first, order.second};
        uint32_t hash = shapePairHash(order.first, order.second);
        pair = static_cast<ContactPair*>(hashSetFind(world->contactPairSet, hash, &key));
        if (pair != nullptr) contactPairCacheFollow(c.cache, &c.cursor, pair);
    }
    // alwaysCollide accepts everything and touches nothing, so it need not
    // wait for its turn. A pair whose shapes come in the other order waits
    // too: other threads read the shapes of pairs while they look for theirs.
    bool mustAsk = handler->callback != alwaysCollide;
    if (pair != nullptr && !mustAsk && pair->shapeA == order.first && pair->shapeB == order.second) {
        worldRefreshContactPair(world, pair, order.first, order.second, contacts, count);
        out.push_back({order.first, order.second, pair, nullptr, 0, nullptr});
        return;
    }
    out.push_back({order.first, order.second, pair, contacts, count, mustAsk ? handler : nullptr});
}

// The static shapes in the buckets of the shape's box, each once, in the
// order spatialHashQuery meets them.
void queryStatic(CollideContext& c, CollisionBlock& block, Shape* shape) {
    SpatialHash* hash = c.world->staticShapes;
    block.seen.clear();
    spatialHashEachBucket(hash, shape->bounds, [&](uint32_t bucket) {
        for (SpatialHashBin* bin = hash->table[bucket]; bin != nullptr; bin = bin->next) {
            void* other = bin->handle->object;
            if (other == nullptr || other == shape || !block.seen.insert(other)) continue;
            collideCandidate(c, shape, static_cast<Shape*>(other), block.withStatic);
        }
    });
}

// The shapes binned before this one in the buckets of its box, each once, in
// the order its turn of spatialHashQueryRehash meets them: in each of its
// bins' buckets, the chain below its own bin. bins: the handle's bins, one
// per bucket, in binning order.
void queryActive(CollideContext& c, CollisionBlock& block, SpatialHashHandle* handle, int firstBin, int bins) {
    SpatialHash* hash = c.world->activeShapes;
    void* object = handle->object;
    block.seen.clear();
    for (int k = 0; k < bins; k++) {
        for (SpatialHashBin* bin = spatialHashBinAt(hash, firstBin + k)->next; bin != nullptr; bin = bin->next) {
            void* other = bin->handle->object;
            if (other == nullptr || other == object || !block.seen.insert(other)) continue;
            collideCandidate(c, static_cast<Shape*>(object), static_cast<Shape*>(other), block.withActive);
        }
    }
}

// The candidates of the shapes of one block of the rebin, which is one block
// of the walk.
void collideBlock(World* world, CollisionBlock& block, const SpatialHashRebinBlock& bins,
                  SpatialHashHandle* const* handles, int begin, int end) {
    block.withStatic.clear();
    block.withActive.clear();
    CollideContext c = {world, world->internals->contactPairCache, 0};
    for (int i = begin; i < end; i++) queryStatic(c, block, static_cast<Shape*>(handles[i]->object));
    int bin = bins.firstBin;
    for (int i = begin; i < end; i++) {
        int count = bins.counts[size_t(i - begin)];
        queryActive(c, block, handles[i], bin, count);
        bin += count;
    }
}

// Hands a candidate to the list as worldCollidePair would have: the callback,
// the pair's insertion if it is new, its new contacts.
void handOver(World* world, const CollisionCandidate& candidate) {
    if (candidate.handler != nullptr &&
        !handlerAccepts(candidate.handler, candidate.first, candidate.second, candidate.contacts, candidate.count)) {
        std::free(candidate.contacts);
        return;
    }
    ContactPair* pair = candidate.pair;
    if (pair == nullptr) {
        ShapePairKey key = {candidate.first, candidate.second};
        uint32_t hash = shapePairHash(candidate.first, candidate.second);
        pair = static_cast<ContactPair*>(hashSetInsert(world->contactPairSet, hash, &key, world));
    }
    if (candidate.contacts != nullptr) {
        worldRefreshContactPair(world, pair, candidate.first, candidate.second, candidate.contacts, candidate.count);
    }
    worldListContactPair(world, pair);
}

// spatialHashQueryRehash's rebin of the active hash, without its queries.
void rebinActive(World* world, ThreadedCollision* t) {
    SpatialHash* hash = world->activeShapes;
    SpatialHashRebin& rebin = t->rebin;
    int blocks = spatialHashRebinStart(hash, &rebin, 4 * world->internals->taskSystem.threadCount);
    int parts = rebin.partCount;
    worldParallelFor(world, blocks, 1, [&](int begin, int end) {
        for (int k = begin; k < end; k++) spatialHashRebinCollect(hash, &rebin, k);
    });
    spatialHashRebinPlan(hash, &rebin);
    // The clear reads the old bins, which the fill and the link reuse.
    worldParallelFor(world, parts, 1, [&](int begin, int end) {
        for (int k = begin; k < end; k++) spatialHashRebinClear(hash, &rebin, k);
    });
    worldParallelFor(world, parts + blocks, 1, [&](int begin, int end) {
        for (int k = begin; k < end; k++) {
            if (k < parts) {
                spatialHashRebinLink(hash, &rebin, k);
            } else {
                spatialHashRebinFill(hash, &rebin, k - parts);
            }
        }
    });
    spatialHashRebinFinish(hash, &rebin);
}

ThreadedCollision* threadedCollisionOf(World* world) {
    if (world->internals->threadedCollision == nullptr) world->internals->threadedCollision = new ThreadedCollision();
    return world->internals->threadedCollision;
}

}  // namespace

void threadedCollisionFree(ThreadedCollision* collision) { delete collision; }

bool worldPrunesThreaded(const World* world) {
    return world->internals->taskSystem.threadCount > 1 && world->contactPairSet->entryCount >= threadedMinimums.livePairs;
}

void worldPruneThreaded(World* world, HashSetFilterFn prune) {
    ThreadedCollision* t = threadedCollisionOf(world);
    HashSet* set = world->contactPairSet;
    int parts = (set->size + kBucketsPerPrunePart - 1) / kBucketsPerPrunePart;
    if (int(t->staleBuckets.size()) < parts) t->staleBuckets.resize(size_t(parts));
    worldParallelFor(world, parts, 1, [world, set, t](int begin, int end) {
        for (int part = begin; part < end; part++) {
            std::vector<int>& stale = t->staleBuckets[size_t(part)];
            stale.clear();
            int last = std::min(set->size, (part + 1) * kBucketsPerPrunePart);
            for (int bucket = part * kBucketsPerPrunePart; bucket < last; bucket++) {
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
        for (int bucket : t->staleBuckets[size_t(part)]) hashSetFilterBuckets(set, bucket, bucket + 1, prune, world);
    }
}

bool worldCollidesThreaded(const World* world) {
    return world->internals->taskSystem.threadCount >= std::max(2, threadedMinimums.collisionThreads) &&
           world->activeShapes->handleSet->entryCount >= threadedMinimums.movingShapes;
}

void worldCollideThreaded(World* world) {
    ThreadedCollision* t = threadedCollisionOf(world);
    SpatialHash* active = world->activeShapes;
    int count = 0;
    SpatialHashHandle* const* handles = spatialHashWalkHandles(active, &count);

    worldParallelFor(world, count, kShapesPerBoundsRange, [handles](int begin, int end) {
        for (int i = begin; i < end; i++) shapeUpdateBounds(static_cast<Shape*>(handles[i]->object));
    });
    rebinActive(world, t);
    // The static queries as spatialHashQuery would have stamped them.
    spatialHashAdvanceStamps(world->staticShapes, uint32_t(count));

    int blockCount = (count + kShapesPerBlock - 1) / kShapesPerBlock;
    if (int(t->blocks.size()) < blockCount) t->blocks.resize(size_t(blockCount));
    worldParallelFor(world, blockCount, 1, [world, t, handles, count](int begin, int end) {
        for (int k = begin; k < end; k++) {
            int first = k * kShapesPerBlock;
            collideBlock(world, t->blocks[size_t(k)], t->rebin.blocks[size_t(k)], handles, first,
                         std::min(count, first + kShapesPerBlock));
        }
    });
    ProfileScope handing(world, &StepProfile::collideOnOneThread);
    for (int k = 0; k < blockCount; k++) {
        for (const CollisionCandidate& candidate : t->blocks[size_t(k)].withStatic) handOver(world, candidate);
    }
    for (int k = 0; k < blockCount; k++) {
        for (const CollisionCandidate& candidate : t->blocks[size_t(k)].withActive) handOver(world, candidate);
    }
}

}  // namespace rigid2d
