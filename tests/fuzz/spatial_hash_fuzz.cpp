// Bins random boxes and checks that spatialHashQueryRehash and
// spatialHashQuery report every pair of overlapping boxes, and no pair twice.
#include <cstdio>
#include <cstdlib>
#include <set>
#include <utility>
#include <vector>

#include "engine/spatial_hash.h"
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
};

int recordPair(void* a, void* b, void* data) {
    auto* r = static_cast<Reports*>(data);
    auto* x = static_cast<const Item*>(a);
    auto* y = static_cast<const Item*>(b);
    if (x == y) fail("an object met itself");
    if (r->queryObject != nullptr && x != r->queryObject) fail("query reported for another object");
    auto key = x < y ? std::make_pair(x, y) : std::make_pair(y, x);
    if (!r->seen.insert(key).second) fail("a pair was reported twice");
    return 1;
}

// Boxes that span at most a few dozen cells, anywhere on a wide grid.
BoundingBox randomBox(FuzzInput& in, float cellSize) {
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
    std::vector<Item> items(static_cast<size_t>(count));
    for (Item& item : items) item.box = randomBox(in, cellSize);

    SpatialHash* hash = spatialHashCreate(cellSize, cellCount, itemBounds);
    for (int i = 0; i < count; i++) {
        spatialHashInsert(hash, &items[size_t(i)], uint32_t(in.byte()) * 3u + uint32_t(i) * 7919u, items[size_t(i)].box);
    }
    if (in.byte() % 2) spatialHashResize(hash, cellSize * in.range(0.5f, 2.0f), 1 + in.byte() % 300);

    PairSet overlapping;
    for (int i = 0; i < count; i++) {
        for (int j = i + 1; j < count; j++) {
            if (bbIntersects(items[size_t(i)].box, items[size_t(j)].box)) {
                const Item* x = &items[size_t(i)];
                const Item* y = &items[size_t(j)];
                overlapping.insert(x < y ? std::make_pair(x, y) : std::make_pair(y, x));
            }
        }
    }

    Reports rehash;
    spatialHashQueryRehash(hash, recordPair, &rehash);
    for (const auto& pair : overlapping) {
        if (!rehash.seen.count(pair)) fail("rehash missed an overlapping pair");
    }

    for (int i = 0; i < count; i++) {
        Reports query;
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
