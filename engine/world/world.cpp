#include "engine/world/world.h"

#include <cmath>
#include <cstdlib>
#include <unordered_set>
#include <vector>

#include "engine/collision/collision.h"
#include "engine/collision/contact_pair.h"
#include "engine/collision/contact_pair_cache.h"
#include "engine/collision/shape.h"
#include "engine/collision/soft_collision.h"
#include "engine/collision/threaded_collision.h"
#include "engine/core/body_links.h"
#include "engine/core/check.h"
#include "engine/solver/contact_batch.h"
#include "engine/solver/soft_solver.h"
#include "engine/solver/threaded_solver.h"
#include "engine/step/step_profile.h"
#include "engine/step/task_system.h"

namespace rigid2d {

int contactPersistence = 3;

namespace {

// Key of a collision handler: two collision types, in either order.
struct TypePairKey {
    uint32_t first;
    uint32_t second;
};

struct HandlerValue {
    CollisionCallback callback;
    void* userData;
};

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
    auto* entry = static_cast<ShapePairs*>(hashSetInsert(world->pairsByShape, shapeIdentity(shape), shape, nullptr));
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
    if (world->pairsByShape != nullptr) indexContactPair(world, pair);
    return pair;
}

int handlerSetEql(void* key, void* element) {
    auto* k = static_cast<TypePairKey*>(key);
    auto* handler = static_cast<CollisionHandler*>(element);
    return (k->first == handler->typeA && k->second == handler->typeB) ||
           (k->second == handler->typeA && k->first == handler->typeB);
}

void* handlerSetTrans(void* key, void* data) {
    auto* k = static_cast<TypePairKey*>(key);
    auto* value = static_cast<HandlerValue*>(data);
    auto* handler = static_cast<CollisionHandler*>(std::calloc(1, sizeof(CollisionHandler)));
    *handler = {k->first, k->second, value->callback, value->userData};
    return handler;
}

void freeContactPair(void* pair, void*) { contactPairFree(static_cast<ContactPair*>(pair)); }
void freeHandler(void* handler, void*) { std::free(handler); }
void freeShape(void* shape, void*) { shapeFree(static_cast<Shape*>(shape)); }
void updateShapeBounds(void* shape, void*) { shapeUpdateBounds(static_cast<Shape*>(shape)); }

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

void worldQueryStatic(void* shape, void* data) {
    auto* world = static_cast<World*>(data);
    auto* s = static_cast<Shape*>(shape);
    spatialHashQuery(world->staticShapes, s, s->bounds, worldCollidePair, world);
}

// ---- Checks ------------------------------------------------------------------

bool checkWorld(const char* function, const World* world) {
    if (!checkNotNull(function, "world", world)) return false;
    return world->stepping == 0 ||
           checkFail(function, "the world is inside worldStep (a collision callback must not change the world)");
}

bool checkResize(const char* function, const World* world, float cellSize) {
    return checkWorld(function, world) && checkPositive(function, "cellSize", cellSize);
}

bool inHash(SpatialHash* hash, Shape* shape) { return hashSetFind(hash->handleSet, shape->id, shape) != nullptr; }

// A body, shape or joint goes into one world, once.
bool checkNotInAWorld(const char* function, const World* world, const char* name, const World* itsWorld) {
    if (itsWorld == nullptr) return true;
    return checkFail(function, itsWorld == world ? "%s was already added to this world" : "%s is in another world",
                     name);
}

bool checkBodyAdd(World* world, Body* body) {
    constexpr const char* fn = "worldAddBody";
    return checkWorld(fn, world) && checkNotNull(fn, "body", body) &&
           checkNotInAWorld(fn, world, "body", body->world);
}

bool checkShapeAdd(const char* function, World* world, Shape* shape, bool asStatic) {
    if (!(checkWorld(function, world) && checkNotNull(function, "shape", shape) &&
          checkNotNull(function, "shape->body", shape->body))) {
        return false;
    }
    if (shape->world == world && inHash(asStatic ? world->activeShapes : world->staticShapes, shape)) {
        return checkFail(function, "shape is already a %s shape of this world; a shape goes into one hash only",
                         asStatic ? "moving" : "static");
    }
    return checkNotInAWorld(function, world, "shape", shape->world);
}

bool checkJointAdd(World* world, Joint* joint) {
    constexpr const char* fn = "worldAddJoint";
    if (!(checkWorld(fn, world) && checkNotNull(fn, "joint", joint) && checkNotNull(fn, "joint->bodyA", joint->bodyA) &&
          checkNotNull(fn, "joint->bodyB", joint->bodyB) && checkNotNull(fn, "joint->preStep", joint->preStep) &&
          checkNotNull(fn, "joint->applyImpulse", joint->applyImpulse))) {
        return false;
    }
    const Body* a = joint->bodyA;
    const Body* b = joint->bodyB;
    if (bodyIsImmovable(a) && bodyIsImmovable(b)) {
        return checkFail(fn, "joint's bodies must not both be immovable (both have infinite mass and moment)");
    }
    // The joint's world is read only once the joint is known to be in one:
    // an application's own joint record may leave the field unset.
    if (bodyHasJoint(a, joint)) return checkNotInAWorld(fn, world, "joint", joint->world);
    return true;
}

bool checkBodyField(int index, const char* field, float value) {
    return isFinite(value) ||
           checkFail("worldStep", "body %d's %s must be finite (got %.3g)", index, field, double(value));
}

bool checkBodyField(int index, const char* field, Vec2 value) {
    return isFinite(value) || checkFail("worldStep", "body %d's %s must be finite (got (%.3g, %.3g))", index, field,
                                        double(value.x), double(value.y));
}

// Fields the application writes directly, checked before they enter a step.
bool checkBodyState(int index, const Body* body) {
    if (!(checkBodyField(index, "position", body->position) && checkBodyField(index, "velocity", body->velocity) &&
          checkBodyField(index, "force", body->force) && checkBodyField(index, "angle", body->angle) &&
          checkBodyField(index, "angularVelocity", body->angularVelocity) &&
          checkBodyField(index, "torque", body->torque) && checkBodyField(index, "rotation", body->rotation))) {
        return false;
    }
    bool inverses = isFinite(body->invMass) && body->invMass >= 0.0f && isFinite(body->invMoment) &&
                    body->invMoment >= 0.0f;
    return inverses || checkFail("worldStep",
                                 "body %d's invMass and invMoment must be finite and >= 0 (got %.3g and %.3g); "
                                 "set mass and moment with bodyInit",
                                 index, double(body->invMass), double(body->invMoment));
}

// The step's entry, tested in every build; checked builds also test every
// body's state.
bool checkStep(const World* world, float dt) {
    constexpr const char* fn = "worldStep";
    if (!(checkWorld(fn, world) && checkPositive(fn, "dt", dt))) return false;
    if (world->iterations < 1) return checkFail(fn, "world->iterations must be >= 1 (got %d)", world->iterations);
    if (world->solver != 0 && world->solver != 1) return checkFail(fn, "world->solver must be 0 or 1 (got %d)", world->solver);
    if (world->solver == 1 && world->substeps < 1) {
        return checkFail(fn, "world->substeps must be >= 1 (got %d)", world->substeps);
    }
    if (!(checkNotNegative(fn, "world->damping", world->damping) && checkFinite(fn, "world->gravity", world->gravity))) {
        return false;
    }
    if (!kChecked) return true;
    const PtrArray* bodies = world->bodies;
    for (int i = 0; i < bodies->count; i++) {
        if (!checkBodyState(i, static_cast<const Body*>(bodies->items[i]))) return false;
    }
    return true;
}

// ---- Letting go of the children ------------------------------------------------

void collectShape(void* shape, void* data) { static_cast<std::vector<Shape*>*>(data)->push_back(static_cast<Shape*>(shape)); }

std::vector<Shape*> worldShapes(World* world) {
    std::vector<Shape*> shapes;
    spatialHashEach(world->staticShapes, collectShape, &shapes);
    spatialHashEach(world->activeShapes, collectShape, &shapes);
    return shapes;
}

// Takes the world out of its children's records: its bodies, shapes and
// joints, and the bodies that carry them, forget it, so that the
// application may free or reuse them once the world is gone.
void worldLetGoOfChildren(World* world) {
    std::vector<Shape*> shapes = worldShapes(world);
    PtrArray* joints = world->joints;
    // Each carrying body once; the set's order decides nothing.
    std::unordered_set<Body*> carriers;
    for (Shape* shape : shapes) carriers.insert(shape->body);
    for (int i = 0; i < joints->count; i++) {
        auto* joint = static_cast<Joint*>(joints->items[i]);
        carriers.insert(joint->bodyA);
        carriers.insert(joint->bodyB);
    }
    for (Body* body : carriers) bodyUnlinkWorld(body, world);
    for (Shape* shape : shapes) shape->world = nullptr;
    for (int i = 0; i < joints->count; i++) static_cast<Joint*>(joints->items[i])->world = nullptr;
    PtrArray* bodies = world->bodies;
    for (int i = 0; i < bodies->count; i++) static_cast<Body*>(bodies->items[i])->world = nullptr;
}

SpatialHash* emptiedHash(SpatialHash* hash) {
    SpatialHash* empty = spatialHashCreate(hash->cellSize, hash->cellCount, hash->bbFunc);
    spatialHashFree(hash);
    return empty;
}

// Once the children are freed: every pair and every scratch that refers to
// them goes, the containers are emptied and the grids kept, so the world is
// as a new one with the same settings.
void worldEmpty(World* world) {
    hashSetEach(world->contactPairSet, freeContactPair, nullptr);
    hashSetFree(world->contactPairSet);
    world->contactPairSet = hashSetCreate(0, contactPairSetEql, contactPairSetTrans);
    world->contactPairList->count = 0;
    world->bodies->count = 0;
    world->joints->count = 0;
    world->staticShapes = emptiedHash(world->staticShapes);
    world->activeShapes = emptiedHash(world->activeShapes);
    if (world->pairsByShape != nullptr) hashSetEach(world->pairsByShape, shapePairsFree, nullptr);
    hashSetFree(world->pairsByShape);
    world->pairsByShape = nullptr;
    contactBatchesFree(world->contactBatches);
    world->contactBatches = contactBatchesCreate();
    contactPairCacheFree(world->contactPairCache);
    world->contactPairCache = contactPairCacheCreate();
    softSolverFree(world->softSolver);
    world->softSolver = nullptr;
    worldStateCacheFree(world->stateCache);
    world->stateCache = nullptr;
    threadedCollisionFree(world->threadedCollision);
    world->threadedCollision = nullptr;
    threadedSolverFree(world->threadedSolver);
    world->threadedSolver = nullptr;
    world->nextShapeId = 0;
    world->structureEdits += 1;
}

// Marks the world as inside a step until the step returns or a throwing
// check handler leaves it.
struct SteppingScope {
    World* world;
    explicit SteppingScope(World* w) : world(w) { world->stepping = 1; }
    ~SteppingScope() { world->stepping = 0; }
    SteppingScope(const SteppingScope&) = delete;
    SteppingScope& operator=(const SteppingScope&) = delete;
};

}  // namespace

bool shapesMayCollide(const Shape* a, const Shape* b) {
    if (!bbIntersects(a->bounds, b->bounds)) return false;
    if (a->body == b->body) return false;
    // Two immovable bodies have no mass to share between them: their
    // contacts could only give infinite (and then NaN) impulses.
    if (bodyIsImmovable(a->body) && bodyIsImmovable(b->body)) return false;
    if (a->group != 0 && b->group != 0 && a->group == b->group) return false;
    return (a->layers & b->layers) != 0;
}

CollisionHandler* worldLookupHandler(World* world, uint32_t typeA, uint32_t typeB) {
    TypePairKey key = {typeA, typeB};
    return static_cast<CollisionHandler*>(hashSetFind(world->handlers, hashPair(typeA, typeB), &key));
}

BoundingBox worldShapeBounds(void* shape) { return static_cast<Shape*>(shape)->bounds; }

int alwaysCollide(Shape*, Shape*, Contact*, int, float, void*) { return 1; }

World* worldCreate() { return worldInit(static_cast<World*>(std::calloc(1, sizeof(World)))); }

World* worldInit(World* world) {
    if (!checkNotNull("worldInit", "world", world)) return nullptr;
    ensureCollisionTable();
    world->iterations = 10;
    world->solver = 0;
    world->substeps = 4;
    world->gravity = {0.0f, 0.0f};
    world->damping = 1.0f;
    world->stepCount = 0;
    world->staticShapes = spatialHashCreate(100.0f, 1000, worldShapeBounds);
    world->activeShapes = spatialHashCreate(100.0f, 1000, worldShapeBounds);
    world->bodies = ptrArrayCreate(0);
    world->contactPairList = ptrArrayCreate(0);
    world->contactPairSet = hashSetCreate(0, contactPairSetEql, contactPairSetTrans);
    world->joints = ptrArrayCreate(0);
    world->handlers = hashSetCreate(0, handlerSetEql, handlerSetTrans);
    world->defaultHandler = {0, 0, alwaysCollide, nullptr};
    world->handlers->defaultValue = &world->defaultHandler;
    world->contactBatches = contactBatchesCreate();
    world->stepping = 0;
    world->nextShapeId = 0;
    world->inertJoints = 0;
    world->pairsByShape = nullptr;
    world->softSolver = nullptr;
    world->structureEdits = 0;
    world->stateCache = nullptr;
    world->contactPairCache = contactPairCacheCreate();
    world->taskSystem = TaskSystem{nullptr, nullptr, 1, nullptr};
    world->threadPool = nullptr;
    world->threadedCollision = nullptr;
    world->threadedSolver = nullptr;
    world->profile = nullptr;
    return world;
}

void worldDestroy(World* world) {
    if (!checkWorld("worldDestroy", world)) return;
    worldLetGoOfChildren(world);
    spatialHashFree(world->staticShapes);
    spatialHashFree(world->activeShapes);
    ptrArrayFree(world->bodies);
    ptrArrayFree(world->joints);
    hashSetEach(world->contactPairSet, freeContactPair, nullptr);
    hashSetFree(world->contactPairSet);
    ptrArrayFree(world->contactPairList);
    hashSetEach(world->handlers, freeHandler, nullptr);
    hashSetFree(world->handlers);
    contactBatchesFree(world->contactBatches);
    if (world->pairsByShape != nullptr) hashSetEach(world->pairsByShape, shapePairsFree, nullptr);
    hashSetFree(world->pairsByShape);
    softSolverFree(world->softSolver);
    worldStateCacheFree(world->stateCache);
    contactPairCacheFree(world->contactPairCache);
    worldStopThreads(world);
    threadedCollisionFree(world->threadedCollision);
    threadedSolverFree(world->threadedSolver);
    delete world->profile;
}

void worldFree(World* world) {
    if (world != nullptr && !checkWorld("worldFree", world)) return;
    if (world != nullptr) worldDestroy(world);
    std::free(world);
}

void worldAddBody(World* world, Body* body) {
    if (!checkBodyAdd(world, body)) return;
    ptrArrayPush(world->bodies, body);
    body->world = world;
    world->structureEdits += 1;
}

void worldEachBody(World* world, void (*fn)(Body* body, void* data), void* data) {
    if (!(checkNotNull("worldEachBody", "world", world) && checkNotNull("worldEachBody", "fn", fn))) return;
    PtrArray* bodies = world->bodies;
    for (int i = 0; i < bodies->count; i++) fn(static_cast<Body*>(bodies->items[i]), data);
}

void worldFreeChildren(World* world) {
    if (!checkWorld("worldFreeChildren", world)) return;
    worldLetGoOfChildren(world);
    spatialHashEach(world->staticShapes, freeShape, nullptr);
    spatialHashEach(world->activeShapes, freeShape, nullptr);
    PtrArray* bodies = world->bodies;
    for (int i = 0; i < bodies->count; i++) bodyFree(static_cast<Body*>(bodies->items[i]));
    PtrArray* joints = world->joints;
    for (int i = 0; i < joints->count; i++) jointFree(static_cast<Joint*>(joints->items[i]));
    worldEmpty(world);
}

namespace {

void worldInsertShape(World* world, Shape* shape, SpatialHash* into) {
    shape->id = world->nextShapeId++;
    spatialHashInsert(into, shape, shape->id, shape->bounds);
    shape->world = world;
    bodyLinkShape(shape->body, shape);
    world->structureEdits += 1;
}

}  // namespace

void worldAddShape(World* world, Shape* shape) {
    if (!checkShapeAdd("worldAddShape", world, shape, false)) return;
    worldInsertShape(world, shape, world->activeShapes);
}

void worldAddStaticShape(World* world, Shape* shape) {
    if (!checkShapeAdd("worldAddStaticShape", world, shape, true)) return;
    worldInsertShape(world, shape, world->staticShapes);
}

void worldAddJoint(World* world, Joint* joint) {
    if (!checkJointAdd(world, joint)) return;
    ptrArrayPush(world->joints, joint);
    joint->world = world;
    bodyLinkJoint(joint->bodyA, joint);
    if (joint->bodyB != joint->bodyA) bodyLinkJoint(joint->bodyB, joint);
    world->structureEdits += 1;
}

// ---- Removal -------------------------------------------------------------------

namespace {

// Refused during a step: the step is walking the containers.
bool worldAcceptsRemoval(const char* function, const World* world, const void* object, const char* name) {
    return checkWorld(function, world) && checkNotNull(function, name, object);
}

// Frees every pair the shape is in, taking it out of the pair set, out of the
// last step's list (where only pairs touched in that step can be) and out of
// its other shape's pairs.
void worldRemoveShapePairs(World* world, Shape* shape) {
    worldStateForgetSurvivors(world);
    if (world->pairsByShape == nullptr) {
        world->pairsByShape = hashSetCreate(0, shapePairsEql, shapePairsTrans);
        hashSetEach(world->contactPairSet, indexEachContactPair, world);
    }
    uint32_t identity = shapeIdentity(shape);
    auto* entry = static_cast<ShapePairs*>(hashSetRemove(world->pairsByShape, identity, shape));
    if (entry == nullptr) return;
    PtrArray* pairs = entry->pairs;
    for (int i = 0; i < pairs->count; i++) {
        auto* pair = static_cast<ContactPair*>(pairs->items[i]);
        Shape* other = pair->shapeA == shape ? pair->shapeB : pair->shapeA;
        ShapePairKey key = {pair->shapeA, pair->shapeB};
        hashSetRemove(world->contactPairSet, shapePairHash(pair->shapeA, pair->shapeB), &key);
        if (pair->lastStep == world->stepCount - 1) worldUnlistContactPair(world, pair);
        if (other != shape) ptrArrayRemove(shapePairsOf(world, other), pair);
        contactPairFree(pair);
    }
    shapePairsFree(entry, nullptr);
}

// A body is removed only once nothing in the world uses it.
bool checkBodyUnused(const Body* body) {
    int shapes = bodyShapeCount(body);
    int joints = bodyJointCount(body);
    if (shapes + joints == 0) return true;
    return checkFail("worldRemoveBody",
                     "body still carries %d shape(s) and %d joint(s): remove them first, or use worldDestroyBody", shapes,
                     joints);
}

// Takes a shape known to be in the world out of its hash, its pairs and its
// body's shapes.
void worldTakeOutShape(World* world, Shape* shape, SpatialHash* from) {
    spatialHashRemove(from, shape, shape->id);
    worldRemoveShapePairs(world, shape);
    bodyUnlinkShape(shape->body, shape);
    shape->world = nullptr;
    world->structureEdits += 1;
}

Shape* worldRemoveShapeFrom(const char* function, World* world, Shape* shape, bool isStatic) {
    if (!worldAcceptsRemoval(function, world, shape, "shape")) return nullptr;
    if (shape->world != world) {
        checkFail(function, "shape is not in this world");
        return nullptr;
    }
    SpatialHash* from = isStatic ? world->staticShapes : world->activeShapes;
    if (!inHash(from, shape)) {
        checkFail(function, "shape is a %s shape of this world: use %s", isStatic ? "moving" : "static",
                  isStatic ? "worldRemoveShape" : "worldRemoveStaticShape");
        return nullptr;
    }
    worldTakeOutShape(world, shape, from);
    return shape;
}

// Takes a joint known to be in the world out of joints and its bodies' joints.
void worldTakeOutJoint(World* world, Joint* joint) {
    ptrArrayRemove(world->joints, joint);
    bodyUnlinkJoint(joint->bodyA, joint);
    bodyUnlinkJoint(joint->bodyB, joint);
    joint->world = nullptr;
    world->structureEdits += 1;
}

// Everything on body is in this world, and body is in it or in none.
bool checkBodyToDestroy(World* world, Body* body) {
    constexpr const char* fn = "worldDestroyBody";
    if (!worldAcceptsRemoval(fn, world, body, "body")) return false;
    if (body->world != nullptr && body->world != world) return checkFail(fn, "body is in another world");
    int shapes = bodyShapeCount(body);
    int joints = bodyJointCount(body);
    if (body->world == nullptr && shapes + joints == 0) {
        return checkFail(fn, "body is not in this world and carries nothing in it");
    }
    for (int i = 0; i < shapes; i++) {
        if (bodyLinkedShape(body, i)->world != world) return checkFail(fn, "body carries a shape of another world");
    }
    for (int i = 0; i < joints; i++) {
        if (bodyLinkedJoint(body, i)->world != world) return checkFail(fn, "body is held by a joint of another world");
    }
    return true;
}

}  // namespace

Body* worldRemoveBody(World* world, Body* body) {
    if (!worldAcceptsRemoval("worldRemoveBody", world, body, "body")) return nullptr;
    if (body->world != world) {
        checkFail("worldRemoveBody", "body is not in this world");
        return nullptr;
    }
    if (!checkBodyUnused(body)) return nullptr;
    ptrArrayRemove(world->bodies, body);
    body->world = nullptr;
    world->structureEdits += 1;
    return body;
}

void worldDestroyBody(World* world, Body* body) {
    if (!checkBodyToDestroy(world, body)) return;
    while (bodyShapeCount(body) > 0) {
        Shape* shape = bodyLinkedShape(body, bodyShapeCount(body) - 1);
        worldTakeOutShape(world, shape, inHash(world->activeShapes, shape) ? world->activeShapes : world->staticShapes);
        shapeFree(shape);
    }
    while (bodyJointCount(body) > 0) {
        Joint* joint = bodyLinkedJoint(body, bodyJointCount(body) - 1);
        worldTakeOutJoint(world, joint);
        jointFree(joint);
    }
    if (body->world == world) {
        ptrArrayRemove(world->bodies, body);
        body->world = nullptr;
        world->structureEdits += 1;
    }
    bodyFree(body);
}

Shape* worldRemoveShape(World* world, Shape* shape) {
    return worldRemoveShapeFrom("worldRemoveShape", world, shape, false);
}

Shape* worldRemoveStaticShape(World* world, Shape* shape) {
    return worldRemoveShapeFrom("worldRemoveStaticShape", world, shape, true);
}

Joint* worldRemoveJoint(World* world, Joint* joint) {
    if (!worldAcceptsRemoval("worldRemoveJoint", world, joint, "joint")) return nullptr;
    // The joint's world field is read only once the joint is known to be in
    // a world: an application's own joint record may leave it unset.
    if (!(joint->bodyA != nullptr && bodyHasJoint(joint->bodyA, joint) && joint->world == world)) {
        checkFail("worldRemoveJoint", "joint is not in this world");
        return nullptr;
    }
    worldTakeOutJoint(world, joint);
    return joint;
}

CollisionHandler* worldAddCollisionHandler(World* world, uint32_t typeA, uint32_t typeB,
                                           CollisionCallback callback, void* userData) {
    if (!checkWorld("worldAddCollisionHandler", world)) return nullptr;
    uint32_t hash = hashPair(typeA, typeB);
    TypePairKey key = {typeA, typeB};
    std::free(hashSetRemove(world->handlers, hash, &key));
    HandlerValue value = {callback, userData};
    world->structureEdits += 1;
    return static_cast<CollisionHandler*>(hashSetInsert(world->handlers, hash, &key, &value));
}

void worldResizeStaticHash(World* world, float cellSize, int cellCount) {
    if (!checkResize("worldResizeStaticHash", world, cellSize)) return;
    spatialHashResize(world->staticShapes, cellSize, cellCount);
    spatialHashRehash(world->staticShapes);
}

void worldResizeActiveHash(World* world, float cellSize, int cellCount) {
    if (!checkResize("worldResizeActiveHash", world, cellSize)) return;
    spatialHashResize(world->activeShapes, cellSize, cellCount);
}

void worldRehashStatic(World* world) {
    if (!checkWorld("worldRehashStatic", world)) return;
    spatialHashEach(world->staticShapes, updateShapeBounds, nullptr);
    spatialHashRehash(world->staticShapes);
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
    ContactPair* known = contactPairCacheFind(world->contactPairCache, sa, sb);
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

namespace {

// Runs fn, a pass over the joints, while the contact solver holds the bodies'
// velocities: the joints' bodies get the solver's velocities before and give
// theirs back after.
template <typename Fn>
void worldJointsInBatches(World* world, Fn fn) {
    ContactBatches* batches = world->contactBatches;
    contactBatchesStoreShared(batches);
    fn();
    contactBatchesLoadShared(batches);
}

// Every body sees its pairs' warm starts and impulses in list order;
// ContactBatches only prepares and solves side by side pairs that share no
// body.
void worldPreStep(World* world, float invDt) {
    PtrArray* pairs = world->contactPairList;
    ContactBatches* batches = world->contactBatches;
    contactBatchesBuild(batches, pairs);
    PtrArray* joints = world->joints;
    for (int i = 0; i < joints->count; i++) {
        auto* joint = static_cast<Joint*>(joints->items[i]);
        contactBatchesShareBody(batches, joint->bodyA);
        contactBatchesShareBody(batches, joint->bodyB);
    }
    contactBatchesPreStep(batches, invDt);
    worldJointsInBatches(world, [&] { worldPreStepJoints(world, invDt); });
}

void worldApplyImpulses(World* world) {
    ContactBatches* batches = world->contactBatches;
    for (int iteration = 0; iteration < world->iterations; iteration++) {
        contactBatchesApplyImpulses(batches);
        worldJointsInBatches(world, [&] { worldApplyJointImpulses(world); });
    }
    contactBatchesFinish(batches);
}

// The collision phase: every moving shape's world geometry and box, then its
// pairs with the static shapes and with each other, which make the new list.
void worldCollide(World* world) {
    contactPairCacheTake(world->contactPairCache, world->contactPairList);
    world->contactPairList->count = 0;
    if (worldCollidesThreaded(world)) {
        worldCollideThreaded(world);
    } else {
        spatialHashEach(world->activeShapes, updateShapeBounds, nullptr);
        spatialHashEach(world->activeShapes, worldQueryStatic, world);
        spatialHashQueryRehash(world->activeShapes, worldCollidePair, world);
    }
    contactPairCacheClear(world->contactPairCache);
}

}  // namespace

uint32_t shapePairHash(const Shape* a, const Shape* b) { return hashPair(shapeIdentity(b), shapeIdentity(a)); }

void worldForgetContactPair(World* world, ContactPair* pair) {
    if (world->pairsByShape != nullptr) unindexContactPair(world, pair);
}

namespace {

// A joint between two immovable bodies has no mass to solve for (its
// effective mass would be infinite): it is left out of the step.
bool jointIsInert(const Joint* joint) { return bodyIsImmovable(joint->bodyA) && bodyIsImmovable(joint->bodyB); }

}  // namespace

void worldPreStepJoints(World* world, float invDt) {
    PtrArray* joints = world->joints;
    int inert = 0;
    for (int i = 0; i < joints->count; i++) {
        auto* joint = static_cast<Joint*>(joints->items[i]);
        if (jointIsInert(joint)) {
            if (kChecked) checkFail("worldStep", "joint %d's bodies are both immovable; it does nothing", i);
            inert += 1;
            continue;
        }
        joint->preStep(joint, invDt);
    }
    world->inertJoints = inert;
}

void worldApplyJointImpulses(World* world) {
    PtrArray* joints = world->joints;
    bool skipInert = world->inertJoints != 0;
    for (int i = 0; i < joints->count; i++) {
        auto* joint = static_cast<Joint*>(joints->items[i]);
        if (skipInert && jointIsInert(joint)) continue;
        joint->applyImpulse(joint);
    }
}

namespace {

// Frees the pairs not found touching for more than contactPersistence steps.
void worldPrunePairs(World* world) {
    ProfileScope timing(world, &StepProfile::prune);
    HashSetFilterFn prune = world->pairsByShape != nullptr ? pruneStaleIndexedContactPair : pruneStaleContactPair;
    if (world->stateCache != nullptr) {
        SurvivorPrune survivors = {world, prune, worldStateSurvivors(world)};
        hashSetFilter(world->contactPairSet, pruneNotingSurvivors, &survivors);
    } else if (worldPrunesThreaded(world)) {
        worldPruneThreaded(world, prune);
    } else {
        hashSetFilter(world->contactPairSet, prune, world);
    }
}

void worldUpdateVelocities(World* world, float dt) {
    ProfileScope timing(world, &StepProfile::velocities);
    // damping^dt: the loss per unit of time does not depend on the step length.
    float dampingFactor = float(std::pow(double(1.0f / world->damping), double(-dt)));
    void** bodies = world->bodies->items;
    Vec2 gravity = world->gravity;
    worldParallelFor(world, world->bodies->count, threadedMinimums.bodiesPerRange, [=](int begin, int end) {
        for (int i = begin; i < end; i++) bodyUpdateVelocity(static_cast<Body*>(bodies[i]), gravity, dampingFactor, dt);
    });
}

// The profile field that times a phase left on the calling thread of a world
// with more threads; none on one thread.
double StepProfile::*aloneOrNone(const World* world, double StepProfile::*field) {
    return world->taskSystem.threadCount > 1 ? field : nullptr;
}

void worldCollidePhase(World* world) {
    ProfileScope timing(world, &StepProfile::collide);
    ProfileScope alone(world, worldCollidesThreaded(world) ? nullptr : aloneOrNone(world, &StepProfile::collideOnOneThread));
    worldCollide(world);
}

void worldSolve(World* world, float invDt) {
    ProfileScope timing(world, &StepProfile::solve);
    if (worldSolvesThreaded(world)) {
        worldSolveThreaded(world, invDt);
        return;
    }
    ProfileScope alone(world, aloneOrNone(world, &StepProfile::solveOnOneThread));
    worldPreStep(world, invDt);
    worldApplyImpulses(world);
}

void worldUpdatePositions(World* world, float dt) {
    ProfileScope timing(world, &StepProfile::positions);
    void** bodies = world->bodies->items;
    worldParallelFor(world, world->bodies->count, threadedMinimums.bodiesPerRange, [=](int begin, int end) {
        for (int i = begin; i < end; i++) bodyUpdatePosition(static_cast<Body*>(bodies[i]), dt);
    });
}

}  // namespace

void worldStep(World* world, float dt) {
    if (!checkStep(world, dt)) return;
    SteppingScope scope(world);
    if (world->profile != nullptr) *world->profile = StepProfile{};
    ProfileScope timing(world, &StepProfile::step);
    float invDt = 1.0f / dt;

    worldPrunePairs(world);
    if (world->solver == 1) {
        // Collide once at the step's start, then the soft substeps.
        worldCollidePhase(world);
        {
            ProfileScope solving(world, &StepProfile::solve);
            ProfileScope alone(world, aloneOrNone(world, &StepProfile::solveOnOneThread));
            softStep(world, dt);
        }
        world->stepCount += 1;
        return;
    }
    worldUpdateVelocities(world, dt);
    worldCollidePhase(world);
    worldSolve(world, invDt);
    worldUpdatePositions(world, dt);
    world->stepCount += 1;
}

void worldSetSolver(World* world, SolverKind solver) {
    if (!checkWorld("worldSetSolver", world)) return;
    if (solver != kSolverImpulse && solver != kSolverSoftStep) {
        checkFail("worldSetSolver", "solver must be kSolverImpulse or kSolverSoftStep (got %d)", int(solver));
        return;
    }
    world->solver = solver;
    world->iterations = solver == kSolverImpulse ? 10 : 1;
    world->substeps = 4;
}

void worldSetProfiling(World* world, bool on) {
    if (!checkWorld("worldSetProfiling", world)) return;
    if (!on) {
        delete world->profile;
        world->profile = nullptr;
    } else if (world->profile == nullptr) {
        world->profile = new StepProfile{};
    }
}

const StepProfile* worldStepProfile(const World* world) {
    if (!checkNotNull("worldStepProfile", "world", world)) return nullptr;
    return world->profile;
}

}  // namespace rigid2d
