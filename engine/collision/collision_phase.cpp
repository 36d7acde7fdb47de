#include "engine/collision/collision_phase.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "engine/collision/capsule_collision.h"
#include "engine/collision/collision.h"
#include "engine/collision/contact_pair.h"
#include "engine/collision/contact_pair_cache.h"
#include "engine/collision/contact_pair_set.h"
#include "engine/collision/shape.h"
#include "engine/collision/soft_collision.h"
#include "engine/collision/spatial_hash.h"
#include "engine/core/check.h"
#include "engine/core/prefetch.h"
#include "engine/step/step_profile.h"
#include "engine/step/task_system.h"
#include "engine/world/sleep.h"
#include "engine/world/world.h"

// The phase's order is that of one walk of the moving shapes in the active
// hash's walk order, each first querying the static hash, then querying and
// rebinning the active hash, so that each shape meets only the shapes binned
// before it. Here the active hash is rebinned first, in the same order; a
// shape's bins then hold, after its own bin, exactly the chain it would have
// met. The walk is cut into blocks of shapes that do not depend on the
// thread count; each block collects its candidates, runs their narrow phase
// and refreshes the pairs already in the set, and the calling thread then
// hands the blocks' pairs to the list in block order. With one thread the
// same blocks run in order on the calling thread.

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

struct CollisionBlock {
    std::vector<CollisionCandidate> withStatic;    // in the static queries' order
    std::vector<CollisionCandidate> withSleeping;  // in the sleeping hash's queries' order
    std::vector<CollisionCandidate> withActive;    // in the active queries' order
    int touched = 0;  // pairs of last step's list the block refreshed
    // Whether each of withStatic and withActive is settled (settledPairs),
    // and then its candidates' pairs in order.
    bool staticSettled = false;
    bool activeSettled = false;
    std::vector<ContactPair*> staticPairs;
    std::vector<ContactPair*> activePairs;
};

// A run of candidates whose pairs need nothing but their places in the list,
// reserved there from `at`, to be written after the hand-over.
struct ReservedRun {
    const std::vector<ContactPair*>* pairs;
    int at;
};

// Static shapes kept per moving shape; a query that meets more is not kept.
constexpr int kStaticMeetsKept = 2;

// What a moving shape's query of the static hash met, in order: while the
// shape covers the same cells of the same table, the query meets the same
// shapes in the same order, so they are met again without the buckets.
struct StaticMeets {
    const Shape* shape = nullptr;  // the querying shape, null when nothing is kept
    CellRange cells = {};           // the cells it covered
    uint64_t tableVersion = 0;      // the static table's version then
    int count = 0;                  // shapes met, or -1 when more than kept
    Shape* met[kStaticMeetsKept] = {};
};

// The phase's scratch, kept from step to step.
struct CollisionScratch {
    std::vector<CollisionBlock> blocks;
    std::vector<StaticMeets> staticMeets;  // by place in the active hash's walk
    std::vector<ReservedRun> reservedRuns;  // the hand-over's
    SpatialHashRebin rebin;
    std::vector<ContactPair*> wokenPairs;  // the pairs of an island woken in the hand-over
};

namespace {

// Whether two shapes may touch at all: boxes overlapping, other bodies, not
// both immovable, no common group, a common layer.
bool shapesMayCollide(const Shape* a, const Shape* b) {
    if (!bbIntersects(a->bounds, b->bounds)) return false;
    if (a->body == b->body) return false;
    // Two immovable bodies have no mass to share between them: their
    // contacts could only give infinite (and then NaN) impulses.
    if (bodyIsImmovable(a->body) && bodyIsImmovable(b->body)) return false;
    if (a->group != 0 && b->group != 0 && a->group == b->group) return false;
    return (a->layers & b->layers) != 0;
}

// The two shapes of a pair in the narrow phase's order: the lower kind first.
struct NarrowPhaseOrder {
    Shape* first;
    Shape* second;
};
NarrowPhaseOrder narrowPhaseOrder(Shape* a, Shape* b) { return a->type > b->type ? NarrowPhaseOrder{b, a} : NarrowPhaseOrder{a, b}; }

// The narrow phase of the world's solver for shapes a and b (in narrow-phase
// order): the number of contacts, written to a new buffer *contacts that the
// caller owns (untouched when none).
int worldNarrowPhase(const World* world, Shape* a, Shape* b, Contact** contacts) {
    if (a->type == ShapeType::Segment && b->type == ShapeType::Segment && world->internals->capsuleContacts) {
        return world->solver == 1 ? softCollideCapsules(a, b, contacts) : collideCapsules(a, b, contacts);
    }
    return world->solver == 1 ? softCollideShapes(a, b, contacts) : collideShapes(a, b, contacts);
}

// worldNarrowPhase, into the caller's room for kSoftClipContacts where the
// soft step clips the pair: then *contacts stays null and the contacts are
// in clipped; else they are in a new buffer *contacts that the caller owns.
int worldNarrowPhaseInto(const World* world, Shape* a, Shape* b, Contact* clipped, Contact** contacts) {
    if (world->solver == 1) {
        int count = softClipShapes(a, b, clipped);
        if (count >= 0) return count;
    }
    return worldNarrowPhase(world, a, b, contacts);
}

// The handler's verdict on new contacts of a and b (narrow-phase order).
bool handlerAccepts(const CollisionHandler* handler, Shape* a, Shape* b, Contact* contacts, int count) {
    // The callback sees the shapes in the order of the handler's types.
    return (a->collisionType == handler->typeA ? handler->callback(a, b, contacts, count, 1.0f, handler->userData)
                                               : handler->callback(b, a, contacts, count, -1.0f, handler->userData)) != 0;
}

static_assert(kSoftClipContacts <= kContactPairInlineContacts, "clipped contacts fit inside a pair");

// Stamps a pair found touching this step: its shapes in narrow-phase order
// and this step's stamp. *touched counts the pairs of last step's list
// refreshed.
void worldStampContactPair(const World* world, ContactPair* pair, Shape* a, Shape* b, int* touched) {
    // Unchanged shapes are not written again: blocks refresh pairs while
    // other threads read their shapes.
    if (pair->shapeA != a) pair->shapeA = a;
    if (pair->shapeB != b) pair->shapeB = b;
    if (pair->lastStep == world->stepCount - 1) *touched += 1;
    pair->lastStep = world->stepCount;
}

// A pair found touching this step: stamped, with the new contacts (the pair
// takes the buffer).
void worldRefreshContactPair(const World* world, ContactPair* pair, Shape* a, Shape* b, Contact* contacts, int count,
                             int* touched) {
    worldStampContactPair(world, pair, a, b, touched);
    contactPairInject(pair, contacts, count);
}

// Shapes per block of the walk. Fixed, so that which shapes share a block,
// and so each block's pair-cache walk, is the same for every thread count.
constexpr int kShapesPerBlock = kRebinHandlesPerBlock;

int blocksOf(int shapes) { return (shapes + kShapesPerBlock - 1) / kShapesPerBlock; }

// Blocks per range of the phase's passes: a world with fewer than two
// ranges' worth runs them on the calling thread, where waking the others
// would cost more than it gains.
int blocksPerRange() { return std::max(1, threadedMinimums.collisionBlocksPerRange); }

// Reserved runs (each of one block's candidates) per range of the pass that
// writes them into the list.
constexpr int kRunsPerRange = 16;

// The marks of the queries run on one thread: a handle met by the current
// query holds its stamp at its place in its hash's walk order. Stamps only
// grow, so a mark left by an earlier query, in any world, never matches.
struct QueryMarks {
    std::vector<uint32_t> marks;
    uint32_t current = 0;
};

thread_local QueryMarks queryMarks;

// One query's view of this thread's marks. A query of one bucket needs none:
// a chain holds each handle at most once.
struct QueryMeet {
    uint32_t* marks;  // null when the query covers one bucket
    uint32_t stamp;

    // Starts a query of a hash of `handles` handles over `buckets` buckets
    // (2 standing for any more than one).
    static QueryMeet start(int handles, int buckets) {
        if (buckets <= 1) return {nullptr, 0};
        QueryMarks& q = queryMarks;
        if (q.marks.size() < size_t(handles)) q.marks.resize(size_t(handles), 0);
        q.current += 1;
        if (q.current == 0) {
            std::fill(q.marks.begin(), q.marks.end(), 0);
            q.current = 1;
        }
        return {q.marks.data(), q.current};
    }
    // True the first time the query meets the handle.
    bool first(const SpatialHashHandle* handle) const {
        if (marks == nullptr) return true;
        uint32_t& mark = marks[size_t(handle->walkIndex)];
        if (mark == stamp) return false;
        mark = stamp;
        return true;
    }
};

struct CollideContext {
    World* world;
    ContactPairCache* cache;
    size_t cursor;  // this block's walk of last step's list
    int touched;    // pairs of last step's list refreshed
    // The handler last looked up, for the pair of types typeA and typeB;
    // the world's handlers do not change while blocks run.
    CollisionHandler* handler;
    uint32_t typeA;
    uint32_t typeB;
};

CollisionHandler* lookupHandler(CollideContext& c, uint32_t typeA, uint32_t typeB) {
    if (c.handler == nullptr || c.typeA != typeA || c.typeB != typeB) {
        c.handler = worldLookupHandler(c.world, typeA, typeB);
        c.typeA = typeA;
        c.typeB = typeB;
    }
    return c.handler;
}

// For two shapes that may collide: the narrow phase, the pair's lookup, and
// for a pair already in the set that needs no callback, its new contacts.
// The rest waits for the hand-over.
void collideCandidate(CollideContext& c, Shape* a, Shape* b, std::vector<CollisionCandidate>& out) {
    NarrowPhaseOrder order = narrowPhaseOrder(a, b);
    World* world = c.world;
    CollisionHandler* handler = lookupHandler(c, order.first->collisionType, order.second->collisionType);
    if (handler->callback == nullptr) return;
    Contact clipped[kSoftClipContacts];
    Contact* contacts = nullptr;
    int count = worldNarrowPhaseInto(world, order.first, order.second, clipped, &contacts);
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
        worldStampContactPair(world, pair, order.first, order.second, &c.touched);
        if (contacts == nullptr) {
            contactPairInjectCopy(pair, clipped, count);
        } else {
            contactPairInject(pair, contacts, count);
        }
        out.push_back({order.first, order.second, pair, nullptr, 0, nullptr});
        return;
    }
    if (contacts == nullptr) {
        // The candidate keeps its contacts until the hand-over.
        contacts = static_cast<Contact*>(std::malloc(sizeof(Contact) * size_t(kSoftClipContacts)));
        std::memcpy(contacts, clipped, sizeof(Contact) * size_t(count));
    }
    out.push_back({order.first, order.second, pair, contacts, count, mustAsk ? handler : nullptr});
}

// Calls meet(other) for each object of a bucket's chain that the query has
// not met yet.
template <typename Meet>
void meetOnce(const QueryMeet& query, const SpatialHashBin* bin, const void* self, Meet meet) {
    for (; bin != nullptr; bin = bin->next) {
        void* other = bin->handle->object;
        if (other == nullptr || other == self || !query.first(bin->handle)) continue;
        meet(other);
    }
}

// The shapes of a hash that is not rebinned (the static or the sleeping
// one) in the buckets of the shape's box, each once, in the order
// spatialHashQuery meets them.
void querySettled(CollideContext& c, SpatialHash* hash, std::vector<CollisionCandidate>& out, Shape* shape) {
    CellRange cells = spatialHashCells(hash, shape->bounds);
    QueryMeet query = QueryMeet::start(hash->walkCount, cells.i0 == cells.i1 && cells.j0 == cells.j1 ? 1 : 2);
    spatialHashEachBucketOf(hash, cells, [&](uint32_t bucket) {
        meetOnce(query, hash->table[bucket], shape, [&](void* object) {
            auto* other = static_cast<Shape*>(object);
            if (shapesMayCollide(shape, other)) collideCandidate(c, shape, other, out);
        });
    });
}

// querySettled of the static hash, through what the shape's last query met
// when it covers the same cells of the same table.
void queryStatic(CollideContext& c, StaticMeets& kept, std::vector<CollisionCandidate>& out, Shape* shape) {
    SpatialHash* hash = c.world->staticShapes;
    CellRange cells = spatialHashCells(hash, shape->bounds);
    if (kept.shape != shape || kept.tableVersion != hash->tableVersion || !(kept.cells == cells)) {
        kept.shape = shape;
        kept.cells = cells;
        kept.tableVersion = hash->tableVersion;
        kept.count = 0;
        QueryMeet query = QueryMeet::start(hash->walkCount, cells.i0 == cells.i1 && cells.j0 == cells.j1 ? 1 : 2);
        spatialHashEachBucketOf(hash, cells, [&](uint32_t bucket) {
            meetOnce(query, hash->table[bucket], shape, [&](void* object) {
                if (kept.count < 0) return;
                if (kept.count == kStaticMeetsKept) {
                    kept.count = -1;
                    return;
                }
                kept.met[kept.count++] = static_cast<Shape*>(object);
            });
        });
    }
    if (kept.count < 0) {
        querySettled(c, hash, out, shape);
        return;
    }
    for (int k = 0; k < kept.count; k++) {
        if (shapesMayCollide(shape, kept.met[k])) collideCandidate(c, shape, kept.met[k], out);
    }
}

// An immovable body that does not move cannot wake what sleeps against it.
bool mayWake(const Body* body) {
    return !bodyIsImmovable(body) || body->velocity.x != 0.0f || body->velocity.y != 0.0f ||
           body->angularVelocity != 0.0f;
}

// The shapes binned before this one in the buckets of its box, each once, in
// the order its turn of spatialHashQueryRehash meets them: in each of its
// bins' buckets, the chain below its own bin. bins: the handle's bins, one
// per bucket, in binning order.
void queryActive(CollideContext& c, CollisionBlock& block, SpatialHashHandle* handle, int firstBin, int bins) {
    SpatialHash* hash = c.world->activeShapes;
    auto* shape = static_cast<Shape*>(handle->object);
    QueryMeet query = QueryMeet::start(hash->walkCount, bins);
    for (int k = 0; k < bins; k++) {
        meetOnce(query, spatialHashBinAt(hash, firstBin + k)->next, shape, [&](void* object) {
            auto* other = static_cast<Shape*>(object);
            if (shapesMayCollide(shape, other)) collideCandidate(c, shape, other, block.withActive);
        });
    }
}

// Whether every candidate needs only its place in the list: its pair is in
// the set, already refreshed, and no callback has to see it. Then pairs holds
// the candidates' pairs in order.
bool settledPairs(const std::vector<CollisionCandidate>& candidates, std::vector<ContactPair*>& pairs) {
    pairs.clear();
    for (const CollisionCandidate& candidate : candidates) {
        if (candidate.pair == nullptr || candidate.contacts != nullptr || candidate.handler != nullptr) {
            pairs.clear();
            return false;
        }
        pairs.push_back(candidate.pair);
    }
    return true;
}

// The candidates of the shapes of one block of the rebin, which is one block
// of the walk.
void collideBlock(World* world, CollisionBlock& block, const SpatialHashRebinBlock& bins, StaticMeets* staticMeets,
                  SpatialHashHandle* const* handles, int begin, int end) {
    block.withStatic.clear();
    block.withSleeping.clear();
    block.withActive.clear();
    CollideContext c = {world, world->internals->contactPairCache, 0, 0, nullptr, 0, 0};
    // A static hash without objects meets nothing (bins a removal left hold
    // none), so its queries are skipped as the sleeping hash's are.
    if (world->staticShapes->handleSet->entryCount > 0) {
        for (int i = begin; i < end; i++) {
            queryStatic(c, staticMeets[i], block.withStatic, static_cast<Shape*>(handles[i]->object));
        }
    }
    if (world->sleepingShapes->handleSet->entryCount > 0) {
        for (int i = begin; i < end; i++) {
            auto* shape = static_cast<Shape*>(handles[i]->object);
            if (mayWake(shape->body)) querySettled(c, world->sleepingShapes, block.withSleeping, shape);
        }
    }
    int bin = bins.firstBin;
    for (int i = begin; i < end; i++) {
        int count = bins.counts[size_t(i - begin)];
        queryActive(c, block, handles[i], bin, count);
        bin += count;
    }
    block.touched = c.touched;
    block.staticSettled = settledPairs(block.withStatic, block.staticPairs);
    block.activeSettled = settledPairs(block.withActive, block.activePairs);
}

// The hand-over's state. A world without islands or sleepers reads no place
// in the list while it hands over, so the pairs of settled runs (see
// settledPairs) are reserved in the list in their turn, and written with their
// places afterwards on the world's threads, as worldListContactPair would
// have written them; before any callback runs, the runs so far are written.
struct HandOver {
    World* world;
    bool reserves;                   // settled runs are reserved, not handed over one by one
    std::vector<ReservedRun>* runs;  // the runs reserved so far
    size_t written;                  // runs already written
    int touched;                     // pairs of last step's list refreshed by the hand-over
};

// Writes the reserved runs from the first not yet written: the pairs into the
// list and their places into the pairs.
void writeReservedRuns(HandOver& h, bool spread) {
    void** items = h.world->contactPairList->items;
    const ReservedRun* runs = h.runs->data() + h.written;
    auto write = [items, runs](int begin, int end) {
        for (int r = begin; r < end; r++) {
            const std::vector<ContactPair*>& pairs = *runs[r].pairs;
            int at = runs[r].at;
            for (size_t i = 0; i < pairs.size(); i++) {
                items[at + int(i)] = pairs[i];
                pairs[i]->listIndex = at + int(i);
            }
        }
    };
    int count = int(h.runs->size() - h.written);
    if (spread) {
        worldParallelFor(h.world, count, kRunsPerRange, write);
    } else if (count > 0) {
        write(0, count);
    }
    h.written = h.runs->size();
}

// Hands a candidate to the list as worldCollidePair would have: the callback,
// the pair's insertion if it is new, its new contacts.
void handOver(HandOver& h, const CollisionCandidate& candidate) {
    World* world = h.world;
    if (candidate.handler != nullptr) {
        if (h.reserves) writeReservedRuns(h, false);
        if (!handlerAccepts(candidate.handler, candidate.first, candidate.second, candidate.contacts, candidate.count)) {
            std::free(candidate.contacts);
            return;
        }
    }
    ContactPair* pair = candidate.pair;
    if (pair == nullptr) {
        ShapePairKey key = {candidate.first, candidate.second};
        uint32_t hash = shapePairHash(candidate.first, candidate.second);
        pair = static_cast<ContactPair*>(hashSetInsert(world->contactPairSet, hash, &key, world));
    }
    if (candidate.contacts != nullptr) {
        worldRefreshContactPair(world, pair, candidate.first, candidate.second, candidate.contacts, candidate.count,
                                &h.touched);
    }
    // A pair that a woken island brought back is listed already.
    if (world->internals->islands == nullptr || !worldPairIsListed(world, pair)) worldListContactPair(world, pair);
}

// Hands over a run of candidates; pairs: theirs when the run is settled.
void handOverRun(HandOver& h, const std::vector<CollisionCandidate>& candidates, const std::vector<ContactPair*>& pairs,
                 bool settled) {
    if (h.reserves && settled) {
        if (pairs.empty()) return;
        PtrArray* list = h.world->contactPairList;
        h.runs->push_back({&pairs, list->count});
        list->count += int(pairs.size());
        return;
    }
    for (const CollisionCandidate& candidate : candidates) handOver(h, candidate);
}

// Gives the list room for `count` pairs, so that reserving runs and pushing
// pairs do not move it.
void reserveList(PtrArray* list, int count) {
    if (list->capacity >= count) return;
    list->capacity = std::max(count, 2 * list->capacity);
    list->items = static_cast<void**>(std::realloc(list->items, size_t(list->capacity) * sizeof(void*)));
}

// spatialHashQueryRehash's rebin of the active hash, without its queries.
void rebinActive(World* world, CollisionScratch* scratch) {
    SpatialHash* hash = world->activeShapes;
    SpatialHashRebin& rebin = scratch->rebin;
    // A world of fewer than two ranges of blocks rebins on the calling
    // thread, in one part.
    int threads = world->internals->taskSystem.threadCount;
    int perRange = blocksPerRange();
    bool spreads = threads > 1 && blocksOf(hash->handleSet->entryCount) >= 2 * perRange;
    int blocks = spatialHashRebinStart(hash, &rebin, spreads ? 4 * threads : 1);
    int parts = rebin.partCount;
    int partsPerRange = spreads ? 1 : parts + blocks;
    worldParallelFor(world, blocks, perRange, [&](int begin, int end) {
        for (int k = begin; k < end; k++) spatialHashRebinCollect(hash, &rebin, k);
    });
    if (!spatialHashRebinKeepsTable(hash, &rebin)) {
        spatialHashRebinPlan(hash, &rebin);
        // The clear reads the old bins, which the fill and the link reuse.
        worldParallelFor(world, parts, partsPerRange, [&](int begin, int end) {
            for (int k = begin; k < end; k++) spatialHashRebinClear(hash, &rebin, k);
        });
        worldParallelFor(world, parts + blocks, partsPerRange, [&](int begin, int end) {
            for (int k = begin; k < end; k++) {
                if (k < parts) {
                    spatialHashRebinLink(hash, &rebin, k);
                } else {
                    spatialHashRebinFill(hash, &rebin, k - parts);
                }
            }
        });
    }
    spatialHashRebinFinish(hash, &rebin);
}

// Wakes the sleeping body's island, if it still sleeps, and lists its pairs
// that touch on contacts found afresh.
void wakeTouched(World* world, Body* sleeper, std::vector<ContactPair*>* woken, int* touched) {
    woken->clear();
    worldWakeInStep(world, sleeper, woken);
    for (ContactPair* pair : *woken) {
        if (worldPairIsListed(world, pair)) continue;
        Contact* contacts = nullptr;
        int count = worldNarrowPhase(world, pair->shapeA, pair->shapeB, &contacts);
        if (count == 0) continue;
        worldRefreshContactPair(world, pair, pair->shapeA, pair->shapeB, contacts, count, touched);
        worldListContactPair(world, pair);
    }
}

// How far ahead the walk over the moving shapes' handles asks for what it
// reads: the handle kShapesAhead on, its shape half as far, and that shape's
// body a quarter as far, each read through the one asked for before.
constexpr int kShapesAhead = 16;

RIGID2D_PREFETCH_INLINE void prefetchShapesAhead(SpatialHashHandle* const* handles, int i, int end) {
    if (i + kShapesAhead < end) prefetchLine(handles[i + kShapesAhead]);
    // The header and a circle's fields; a polygon's arrays follow its record.
    if (i + kShapesAhead / 2 < end) prefetchBytes(handles[i + kShapesAhead / 2]->object, sizeof(CircleShape));
    if (i + kShapesAhead / 4 < end) {
        const Body* body = static_cast<const Shape*>(handles[i + kShapesAhead / 4]->object)->body;
        prefetchBytes(body, offsetof(Body, rotation) + sizeof(Vec2));
    }
}

// Every moving shape's box from its body's pose.
void updateBounds(SpatialHashHandle* const* handles, int begin, int end) {
    for (int i = begin; i < end; i++) {
        prefetchShapesAhead(handles, i, end);
        shapeUpdateBounds(static_cast<Shape*>(handles[i]->object));
    }
}

CollisionScratch* collisionScratchOf(World* world) {
    if (world->internals->collision == nullptr) world->internals->collision = new CollisionScratch();
    return world->internals->collision;
}

// Every moving shape's box, its pairs with the static shapes, then with each
// other, on the world's threads; then the calling thread hands the blocks'
// pairs to the list in block order, the pairs with the static shapes first.
// Returns how many pairs of last step's list it refreshed.
int collideBlocks(World* world) {
    CollisionScratch* scratch = collisionScratchOf(world);
    SpatialHash* active = world->activeShapes;
    int count = 0;
    SpatialHashHandle* const* handles = spatialHashWalkHandles(active, &count);

    worldParallelFor(world, count, blocksPerRange() * kShapesPerBlock,
                     [handles](int begin, int end) { updateBounds(handles, begin, end); });
    rebinActive(world, scratch);
    // The static queries as spatialHashQuery would have stamped them. A
    // fresh walk order numbers the static handles for the queries' marks.
    spatialHashAdvanceStamps(world->staticShapes, uint32_t(count));
    int staticCount = 0;
    spatialHashWalkHandles(world->staticShapes, &staticCount);
    if (world->sleepingShapes->handleSet->entryCount > 0) spatialHashWalkHandles(world->sleepingShapes, &staticCount);

    int blockCount = blocksOf(count);
    if (int(scratch->blocks.size()) < blockCount) scratch->blocks.resize(size_t(blockCount));
    if (scratch->staticMeets.size() < size_t(count)) scratch->staticMeets.resize(size_t(count));
    worldParallelFor(world, blockCount, blocksPerRange(), [world, scratch, handles, count](int begin, int end) {
        for (int k = begin; k < end; k++) {
            int first = k * kShapesPerBlock;
            collideBlock(world, scratch->blocks[size_t(k)], scratch->rebin.blocks[size_t(k)],
                         scratch->staticMeets.data(), handles, first, std::min(count, first + kShapesPerBlock));
        }
    });
    bool reserves = world->internals->islands == nullptr && world->sleepingShapes->handleSet->entryCount == 0;
    HandOver h = {world, reserves, &scratch->reservedRuns, 0, 0};
    scratch->reservedRuns.clear();
    {
        ProfileScope handing(world, aloneOrNone(world, &StepProfile::collideOnOneThread));
        if (reserves) {
            size_t candidates = 0;
            for (int k = 0; k < blockCount; k++) {
                const CollisionBlock& block = scratch->blocks[size_t(k)];
                candidates += block.withStatic.size() + block.withActive.size();
            }
            reserveList(world->contactPairList, int(candidates));
        }
        for (int k = 0; k < blockCount; k++) {
            const CollisionBlock& block = scratch->blocks[size_t(k)];
            handOverRun(h, block.withStatic, block.staticPairs, block.staticSettled);
        }
        for (int k = 0; k < blockCount; k++) {
            for (const CollisionCandidate& candidate : scratch->blocks[size_t(k)].withSleeping) {
                Body* sleeper =
                    candidate.first->body->sleep.sleeping != 0 ? candidate.first->body : candidate.second->body;
                wakeTouched(world, sleeper, &scratch->wokenPairs, &h.touched);
                handOver(h, candidate);
            }
        }
        for (int k = 0; k < blockCount; k++) {
            const CollisionBlock& block = scratch->blocks[size_t(k)];
            handOverRun(h, block.withActive, block.activePairs, block.activeSettled);
        }
    }
    if (reserves) writeReservedRuns(h, true);
    int touched = h.touched;
    for (int k = 0; k < blockCount; k++) touched += scratch->blocks[size_t(k)].touched;
    return touched;
}

}  // namespace

void collisionScratchFree(CollisionScratch* scratch) { delete scratch; }

void worldCollidePhase(World* world) {
    ProfileScope timing(world, &StepProfile::collide);
    contactPairCacheTake(world->internals->contactPairCache, world->contactPairList);
    world->contactPairList->count = 0;
    int touched = collideBlocks(world);
    const std::vector<ContactPair*>& previous = world->internals->contactPairCache->previous;
    worldNoteUntouchedPairs(world, previous.data(), previous.size(), touched);
    contactPairCacheClear(world->internals->contactPairCache);
    if (kChecked) worldCheckPairList(world);
}

}  // namespace rigid2d
