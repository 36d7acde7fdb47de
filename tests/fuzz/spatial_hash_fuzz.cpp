// Bins random boxes, removes some of them (some after their box changed), and
// checks that spatialHashQueryRehash and spatialHashQuery report every pair of
// overlapping boxes that remain, no pair twice and no removed box, and that
// the hash walks the remaining boxes as one that never held the removed ones.
#include <cstdio>
#include <cstdlib>
#include <set>
#include <utility>
#include <vector>

#include "engine/collision/spatial_hash.h"
#include "tests/fuzz/fuzz_input.h"

using namespace rigid2d;

namespace {

struct Item {
    BoundingBox box;
};

[[noreturn]] void fail(const char* what) {
    std::fprintf(stderr, "spatial hash: %s\n", what);
    std::abort();
}

BoundingBox itemBounds(void* object) { return static_cast<Item*>(object)->box; }

using PairSet = std::set<std::pair<const Item*, const Item*>>;

struct Reports {
    PairSet seen;
    const Item* queryObject = nullptr;
    const std::set<const Item*>* removed = nullptr;
};

// The pair is stored with the lower address first, so a report of (a, b) followed by (b, a) counts
// as a duplicate. The removed set must be assigned before the first call, since it is read without
// a null check.
int recordPair(void* a, void* b, void* data) {
    auto* r = static_cast<Reports*>(data);
    auto* x = static_cast<const Item*>(a);
    auto* y = static_cast<const Item*>(b);
    if (x == y) fail("an object met itself");
    if (r->removed->count(x) || r->removed->count(y)) fail("a removed object was reported");
    if (r->queryObject != nullptr && x != r->queryObject) fail("query reported for another object");
    auto key = x < y ? std::make_pair(x, y) : std::make_pair(y, x);
    if (!r->seen.insert(key).second) fail("a pair was reported twice");
    return 1;
}

// Boxes that span at most a few dozen cells, anywhere on a wide grid.
BoundingBox randomBox(FuzzInput& in, float cellSize) {
    // With cells of 10, corners fall within 400 of the origin on each axis and sides are 0 to 30
    // long, so boxes of zero width or height can occur.
    float span = cellSize * 40.0f;
    float x = in.range(-span, span);
    float y = in.range(-span, span);
    float w = in.range(0.0f, cellSize * 3.0f);
    float h = in.range(0.0f, cellSize * 3.0f);
    return {x, y, x + w, y + h};
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    FuzzInput in(data, size);
    float cellSize = in.range(1.0f, 200.0f);
    int cellCount = 1 + in.byte() % 200;
    int count = 1 + in.byte() % 64;
    // Sized once and never grown, because the hash, the removed set and the pairs all identify an
    // item by its address.
    std::vector<Item> items(static_cast<size_t>(count));
    for (Item& item : items) item.box = randomBox(in, cellSize);

    SpatialHash* hash = spatialHashCreate(cellSize, cellCount, itemBounds);
    std::vector<uint32_t> ids;
    for (int i = 0; i < count; i++) {
        // Ids are unique: the byte adds at most 765, less than the step of 7919. Item 1 gets an id
        // from 7919 to 8684, and item 2 starts at 15838.
        ids.push_back(uint32_t(in.byte()) * 3u + uint32_t(i) * 7919u);
        spatialHashInsert(hash, &items[size_t(i)], ids.back(), items[size_t(i)].box);
    }
    // Resizes while the objects are already in. cellSize keeps its old value, so the fresh hash
    // below may have a different grid and must still be walked in the same order.
    if (in.byte() % 2) spatialHashResize(hash, cellSize * in.range(0.5f, 2.0f), 1 + in.byte() % 300);

    std::set<const Item*> removed;
    for (int i = 0; i < count; i++) {
        uint8_t choice = in.byte();
        if (choice % 4 != 0) continue;
        Item* item = &items[size_t(i)];
        // The choice is a multiple of 4 here, so this bit is set for 4 and 12 but not for 0 and 8.
        // The hash is not told of the new box, so removal must succeed even when the current box
        // no longer matches the cells the object was put in.
        if (choice & 4) item->box = randomBox(in, cellSize);  // moved without a rehash
        if (spatialHashRemove(hash, item, ids[size_t(i)]) != 1) fail("removal missed an object");
        if (spatialHashRemove(hash, item, ids[size_t(i)]) != 0) fail("an object was removed twice");
        removed.insert(item);
    }

    // The walk order of a hash that was only ever given the remaining boxes.
    SpatialHash* fresh = spatialHashCreate(cellSize, cellCount, itemBounds);
    // Uses the same ids and relative order as the first inserts. The boxes are the same too, since
    // only removed items had theirs changed.
    for (int i = 0; i < count; i++) {
        if (!removed.count(&items[size_t(i)])) spatialHashInsert(fresh, &items[size_t(i)], ids[size_t(i)], items[size_t(i)].box);
    }
    std::vector<void*> order[2];
    auto collect = [](void* object, void* list) { static_cast<std::vector<void*>*>(list)->push_back(object); };
    spatialHashEach(hash, collect, &order[0]);
    spatialHashEach(fresh, collect, &order[1]);
    if (order[0] != order[1]) fail("the walk order differs from a hash that never held the removed objects");
    spatialHashFree(fresh);

    // The expected answer from testing each remaining pair directly, at most 64 * 63 / 2 = 2016
    // tests.
    PairSet overlapping;
    for (int i = 0; i < count; i++) {
        if (removed.count(&items[size_t(i)])) continue;
        for (int j = i + 1; j < count; j++) {
            if (removed.count(&items[size_t(j)])) continue;
            if (bbIntersects(items[size_t(i)].box, items[size_t(j)].box)) {
                const Item* x = &items[size_t(i)];
                const Item* y = &items[size_t(j)];
                // Must order the addresses as recordPair does, or the lookups below would miss
                // pairs that were reported.
                overlapping.insert(x < y ? std::make_pair(x, y) : std::make_pair(y, x));
            }
        }
    }

    Reports rehash;
    rehash.removed = &removed;
    spatialHashQueryRehash(hash, recordPair, &rehash);
    for (const auto& pair : overlapping) {
        // Only a missing pair fails. Reported pairs whose boxes don't overlap are accepted.
        if (!rehash.seen.count(pair)) fail("rehash missed an overlapping pair");
    }

    for (int i = 0; i < count; i++) {
        if (removed.count(&items[size_t(i)])) continue;
        // Starts empty for each query, because a pair may rightly turn up twice overall: once from
        // each of its two boxes.
        Reports query;
        query.removed = &removed;
        query.queryObject = &items[size_t(i)];
        spatialHashQuery(hash, &items[size_t(i)], items[size_t(i)].box, recordPair, &query);
        for (const auto& pair : overlapping) {
            bool involves = pair.first == query.queryObject || pair.second == query.queryObject;
            if (involves && !query.seen.count(pair)) fail("query missed an overlapping box");
        }
    }

    spatialHashFree(hash);
    return 0;
}
