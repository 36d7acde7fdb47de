#include "engine/collision/collision_phase.h"

#include <cstdlib>

#include "engine/collision/collision.h"
#include "engine/collision/contact_pair.h"
#include "engine/collision/contact_pair_cache.h"
#include "engine/collision/contact_pair_set.h"
#include "engine/collision/shape.h"
#include "engine/collision/soft_collision.h"
#include "engine/collision/threaded_collision.h"
#include "engine/core/check.h"
#include "engine/step/step_profile.h"
#include "engine/world/world.h"

namespace rigid2d {

namespace {

void updateShapeBounds(void* shape, void*) { shapeUpdateBounds(static_cast<Shape*>(shape)); }

void worldQueryStatic(void* shape, void* data) {
    auto* world = static_cast<World*>(data);
    auto* s = static_cast<Shape*>(shape);
    spatialHashQuery(world->staticShapes, s, s->bounds, worldCollidePair, world);
}

// Every moving shape's world geometry and box, then its pairs with the static
// shapes and with each other, which make the new list.
void worldCollide(World* world) {
    contactPairCacheTake(world->internals->contactPairCache, world->contactPairList);
    world->contactPairList->count = 0;
    if (worldCollidesThreaded(world)) {
        worldCollideThreaded(world);
    } else {
        spatialHashEach(world->activeShapes, updateShapeBounds, nullptr);
        spatialHashEach(world->activeShapes, worldQueryStatic, world);
        spatialHashQueryRehash(world->activeShapes, worldCollidePair, world);
    }
    contactPairCacheClear(world->internals->contactPairCache);
}

}  // namespace

void worldCollidePhase(World* world) {
    ProfileScope timing(world, &StepProfile::collide);
    ProfileScope alone(world, worldCollidesThreaded(world) ? nullptr : aloneOrNone(world, &StepProfile::collideOnOneThread));
    worldCollide(world);
    if (kChecked) worldCheckPairList(world);
}

bool shapesMayCollide(const Shape* a, const Shape* b) {
    if (!bbIntersects(a->bounds, b->bounds)) return false;
    if (a->body == b->body) return false;
    // Two immovable bodies have no mass to share between them: their
    // contacts could only give infinite (and then NaN) impulses.
    if (bodyIsImmovable(a->body) && bodyIsImmovable(b->body)) return false;
    if (a->group != 0 && b->group != 0 && a->group == b->group) return false;
    return (a->layers & b->layers) != 0;
}

int worldCollidePair(void* first, void* second, void* data) {
    auto* a = static_cast<Shape*>(first);
    auto* b = static_cast<Shape*>(second);
    auto* world = static_cast<World*>(data);
    if (!shapesMayCollide(a, b)) return 0;

    NarrowPhaseOrder order = narrowPhaseOrder(a, b);
    Shape* sa = order.first;
    Shape* sb = order.second;
    // A pair met last step in this place of the list needs no lookup; for
    // any other, the set's bucket is fetched while the narrow phase runs.
    ContactPair* known = contactPairCacheFind(world->internals->contactPairCache, sa, sb);
    uint32_t hash = shapePairHash(sa, sb);
    HashSet* pairs = world->contactPairSet;
    if (known == nullptr) hashSetPrefetch(pairs, hash);

    CollisionHandler* handler = worldLookupHandler(world, sa->collisionType, sb->collisionType);
    if (handler->callback == nullptr) return 0;

    Contact* contacts = nullptr;
    int count = worldNarrowPhase(world, sa, sb, &contacts);
    if (count == 0) return 0;
    if (!handlerAccepts(handler, sa, sb, contacts, count)) {
        std::free(contacts);
        return 0;
    }

    ShapePairKey key = {sa, sb};
    auto* pair = known != nullptr ? known : static_cast<ContactPair*>(hashSetInsert(pairs, hash, &key, world));
    worldRefreshContactPair(world, pair, sa, sb, contacts, count);
    worldListContactPair(world, pair);
    return count;
}

NarrowPhaseOrder narrowPhaseOrder(Shape* a, Shape* b) { return a->type > b->type ? NarrowPhaseOrder{b, a} : NarrowPhaseOrder{a, b}; }

int worldNarrowPhase(const World* world, Shape* a, Shape* b, Contact** contacts) {
    return world->solver == 1 ? softCollideShapes(a, b, contacts) : collideShapes(a, b, contacts);
}

bool handlerAccepts(const CollisionHandler* handler, Shape* a, Shape* b, Contact* contacts, int count) {
    // The callback sees the shapes in the order of the handler's types.
    return (a->collisionType == handler->typeA ? handler->callback(a, b, contacts, count, 1.0f, handler->userData)
                                               : handler->callback(b, a, contacts, count, -1.0f, handler->userData)) != 0;
}

void worldRefreshContactPair(const World* world, ContactPair* pair, Shape* a, Shape* b, Contact* contacts, int count) {
    // Unchanged shapes are not written again: the threaded collision phase
    // refreshes pairs while other threads read their shapes.
    if (pair->shapeA != a) pair->shapeA = a;
    if (pair->shapeB != b) pair->shapeB = b;
    pair->lastStep = world->stepCount;
    contactPairInject(pair, contacts, count);
}

void worldListContactPair(World* world, ContactPair* pair) {
    pair->listIndex = world->contactPairList->count;
    ptrArrayPush(world->contactPairList, pair);
}

}  // namespace rigid2d
