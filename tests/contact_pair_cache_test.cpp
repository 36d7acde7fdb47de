// Finding a step's pairs through last step's list: the cache gives exactly the
// pair the set would, or nothing, and the list it is taken from never holds a
// freed pair.
#include <gtest/gtest.h>

#include <cmath>
#include <set>
#include <vector>

#include "engine/collision/contact_pair_cache.h"
#include "engine/collision/contact_pair_set.h"
#include "rigid2d/engine.h"

using namespace rigid2d;

namespace {

// Six pairs over seven shapes; only the pairs' shapes are read.
struct CachedList {
    Shape shapes[7] = {};
    ContactPair pairs[6] = {};
    PtrArray* list = ptrArrayCreate(0);
    ContactPairCache* cache = contactPairCacheCreate();

    CachedList() {
        for (int i = 0; i < 6; i++) {
            pairs[i].shapeA = &shapes[i];
            pairs[i].shapeB = &shapes[i + 1];
            ptrArrayPush(list, &pairs[i]);
        }
        contactPairCacheTake(cache, list);
    }
    ~CachedList() {
        ptrArrayFree(list);
        contactPairCacheFree(cache);
    }
    // The index of the pair found for shapes a and b, or -1.
    int find(int a, int b) {
        ContactPair* pair = contactPairCacheFind(cache, &shapes[a], &shapes[b]);
        return pair == nullptr ? -1 : int(pair - pairs);
    }
};

TEST(ContactPairCache, FindsLastStepsPairsAheadOfItsPlaceInEitherShapeOrder) {
    struct Query {
        int a, b;
        int found;  // pair index, or -1
    };
    struct Case {
        const char* name;
        std::vector<Query> queries;
    };
    const Case cases[] = {
        {"the same order", {{0, 1, 0}, {1, 2, 1}, {2, 3, 2}, {3, 4, 3}, {4, 5, 4}, {5, 6, 5}}},
        {"shapes swapped", {{1, 0, 0}, {2, 1, 1}}},
        {"pairs that stopped touching are stepped over", {{0, 1, 0}, {3, 4, 3}, {4, 5, 4}}},
        {"a new pair is not found and moves nothing", {{0, 6, -1}, {0, 1, 0}, {1, 2, 1}}},
        {"a pair already passed is not found again", {{2, 3, 2}, {0, 1, -1}, {3, 4, 3}}},
        {"nor a pair beyond the window of four", {{4, 5, -1}, {0, 1, 0}, {4, 5, 4}}},
        {"nothing after the end", {{2, 3, 2}, {5, 6, 5}, {5, 6, -1}, {0, 1, -1}}},
    };
    for (const Case& c : cases) {
        CachedList cached;
        for (size_t q = 0; q < c.queries.size(); q++) {
            const Query& query = c.queries[q];
            EXPECT_EQ(cached.find(query.a, query.b), query.found) << c.name << ", query " << q;
        }
    }
}

TEST(ContactPairCache, AClearedOrEmptyCacheFindsNothing) {
    CachedList cached;
    contactPairCacheClear(cached.cache);
    EXPECT_EQ(cached.find(0, 1), -1);
    cached.list->count = 0;
    contactPairCacheTake(cached.cache, cached.list);
    EXPECT_EQ(cached.find(0, 1), -1);
}

// Boxes bouncing on a floor, so that pairs end and begin again.
struct BouncingBoxes {
    World* world = worldCreate();
    Body* ground = bodyCreate(INFINITY, INFINITY);
    std::vector<Shape*> boxes;

    BouncingBoxes() {
        resetShapeIdCounter();
        world->gravity = {0.0f, -300.0f};
        Shape* floor = segmentShapeCreate(ground, {-500, 0}, {500, 0}, 0.0f);
        floor->elasticity = 1.0f;
        worldAddStaticShape(world, floor);
        const Vec2 box[4] = {{-10, -10}, {-10, 10}, {10, 10}, {10, -10}};
        for (int i = 0; i < 12; i++) {
            Body* body = bodyCreate(1.0f, polygonMoment(1.0f, 4, box, {0, 0}));
            body->position = {float(i % 6) * 19.0f - 50.0f, 15.0f + float(i / 6) * 25.0f + float(i % 3) * 7.0f};
            worldAddBody(world, body);
            Shape* shape = polyShapeCreate(body, 4, box, {0, 0});
            shape->elasticity = 0.9f;
            shape->friction = 0.3f;
            worldAddShape(world, shape);
            boxes.push_back(shape);
        }
    }
    ~BouncingBoxes() {
        worldFreeChildren(world);
        worldFree(world);
        bodyFree(ground);
    }
    BouncingBoxes(const BouncingBoxes&) = delete;
    BouncingBoxes& operator=(const BouncingBoxes&) = delete;

    // Every listed pair is once in the list, is the set's pair for its shapes
    // and was touched in the last step.
    void expectListOfLivePairs(int step) const {
        std::set<ContactPair*> seen;
        const PtrArray* list = world->contactPairList;
        for (int i = 0; i < list->count; i++) {
            auto* pair = static_cast<ContactPair*>(list->items[i]);
            ASSERT_TRUE(seen.insert(pair).second) << "step " << step;
            ShapePairKey key = {pair->shapeA, pair->shapeB};
            ASSERT_EQ(hashSetFind(world->contactPairSet, shapePairHash(pair->shapeA, pair->shapeB), &key), pair)
                << "step " << step;
            ASSERT_EQ(pair->lastStep, world->stepCount - 1) << "step " << step;
        }
    }
};

// Pairs freed by the prune while still listed (no persistence) and pairs freed
// by a removal leave the list; a shape added again gets a new pair. Freed
// pairs used through the cache would show here, and in the sanitizer build.
TEST(ContactPairCache, PairsFreedBetweenStepsAreNeverFoundThroughIt) {
    for (int persistence : {0, 3}) {
        int saved = contactPersistence;
        contactPersistence = persistence;
        BouncingBoxes world;
        int listed = 0;
        for (int step = 0; step < 240; step++) {
            if (step % 40 == 20) {
                Shape* shape = world.boxes[size_t(step / 40) % world.boxes.size()];
                ASSERT_EQ(worldRemoveShape(world.world, shape), shape);
                world.expectListOfLivePairs(step);
                worldAddShape(world.world, shape);
            }
            worldStep(world.world, 1.0f / 60.0f);
            world.expectListOfLivePairs(step);
            listed += world.world->contactPairList->count;
        }
        contactPersistence = saved;
        EXPECT_GT(listed, 240) << "persistence " << persistence << ": the boxes hardly touched";
    }
}

}  // namespace
