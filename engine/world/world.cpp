/*
 * Builds and tears down a world and moves bodies, shapes and joints in and out of it. An edit is
 * checked first, then applied to the container, to the member's own world field and to its body's
 * links, and structureEdits is raised so that caches can tell the structure changed. Sleeping is
 * told along the way: removals tell it before the links it needs are cut, body and joint additions
 * once the links exist. Changes are refused while a step runs, since the step is walking these
 * containers. The world borrows its members: destroying it only makes them forget it, and freeing
 * them takes worldFreeChildren or worldDestroyBody.
 */
#include "engine/world/world.h"

#include <cstdlib>
#include <unordered_set>
#include <vector>

#include "engine/collision/collision.h"
#include "engine/collision/collision_phase.h"
#include "engine/collision/contact_pair_cache.h"
#include "engine/collision/contact_pair_set.h"
#include "engine/collision/shape.h"
#include "engine/core/body_links.h"
#include "engine/core/check.h"
#include "engine/solver/contact_batch.h"
#include "engine/solver/joint.h"
#include "engine/solver/soft_solver.h"
#include "engine/solver/solver_wave.h"
#include "engine/step/continuous.h"
#include "engine/step/task_system.h"
#include "engine/world/contact_events.h"
#include "engine/world/sensor.h"
#include "engine/world/sleep.h"

namespace rigid2d {

// Process-wide default, copied by worldInit into the new world's tuning; a later change here does
// not reach worlds that already exist.
int contactPersistence = 3;

namespace {

// Key of a collision handler: two collision types, in either order.
struct TypePairKey {
    uint32_t first;
    uint32_t second;
};

// The part of a new handler that the key does not hold. It lives on the caller's stack only for
// the length of the insert, so handlerSetTrans must copy its fields.
struct HandlerValue {
    CollisionCallback callback;
    void* userData;
};

// Matches in either order: the key {2, 5} finds a handler stored with typeA 5 and typeB 2. The set
// compares only within a hash, so both orders must also hash alike.
int handlerSetEql(void* key, void* element) {
    auto* k = static_cast<TypePairKey*>(key);
    auto* handler = static_cast<CollisionHandler*>(element);
    return (k->first == handler->typeA && k->second == handler->typeB) ||
           (k->second == handler->typeA && k->first == handler->typeB);
}

// Turns a key and a HandlerValue into the heap record the set stores. The record keeps the types
// in the order given at registration.
void* handlerSetTrans(void* key, void* data) {
    auto* k = static_cast<TypePairKey*>(key);
    auto* value = static_cast<HandlerValue*>(data);
    auto* handler = static_cast<CollisionHandler*>(std::calloc(1, sizeof(CollisionHandler)));
    *handler = {k->first, k->second, value->callback, value->userData};
    return handler;
}

// Must stay std::free, since handlerSetTrans allocates the record with calloc.
void freeHandler(void* handler, void*) { std::free(handler); }
void freeShape(void* shape, void*) { shapeFree(static_cast<Shape*>(shape)); }
void updateShapeBounds(void* shape, void*) { shapeUpdateBounds(static_cast<Shape*>(shape)); }

// ---- Checks ------------------------------------------------------------------

bool checkResize(const char* function, const World* world, float cellSize) {
    return checkWorld(function, world) && checkPositive(function, "cellSize", cellSize);
}

// Looks up by the id the shape was inserted under, so a shape's id must not change while it is in
// a hash. The pointer is compared as well as the id.
bool inHash(SpatialHash* hash, Shape* shape) { return hashSetFind(hash->handleSet, shape->id, shape) != nullptr; }

// A body, shape or joint goes into one world, once.
bool checkNotInAWorld(const char* function, const World* world, const char* name, const World* itsWorld) {
    if (itsWorld == nullptr) return true;
    // Both messages take the name as their one argument, so either can be chosen here.
    return checkFail(function, itsWorld == world ? "%s was already added to this world" : "%s is in another world",
                     name);
}

bool checkBodyAdd(World* world, Body* body) {
    constexpr const char* fn = "worldAddBody";
    return checkWorld(fn, world) && checkNotNull(fn, "body", body) &&
           checkNotInAWorld(fn, world, "body", body->world);
}

// Only checks. The body is required because insertion links the shape to it and, for a moving
// shape, wakes it.
bool checkShapeAdd(const char* function, World* world, Shape* shape, bool asStatic) {
    if (!(checkWorld(function, world) && checkNotNull(function, "shape", shape) &&
          checkNotNull(function, "shape->body", shape->body))) {
        return false;
    }
    // Looks in the opposite hash just to give a more exact message. A shape that is already in
    // this world by another route is still refused by the check below.
    if (shape->world == world && inHash(asStatic ? world->activeShapes : world->staticShapes, shape)) {
        return checkFail(function, "shape is already a %s shape of this world; a shape goes into one hash only",
                         asStatic ? "moving" : "static");
    }
    return checkNotInAWorld(function, world, "shape", shape->world);
}

// The pointers are checked before the bodies are read. preStep and applyImpulse are required too,
// because an application may supply its own joint record.
bool checkJointAdd(World* world, Joint* joint) {
    constexpr const char* fn = "worldAddJoint";
    if (!(checkWorld(fn, world) && checkNotNull(fn, "joint", joint) && checkNotNull(fn, "joint->bodyA", joint->bodyA) &&
          checkNotNull(fn, "joint->bodyB", joint->bodyB) && checkNotNull(fn, "joint->preStep", joint->preStep) &&
          checkNotNull(fn, "joint->applyImpulse", joint->applyImpulse))) {
        return false;
    }
    const Body* a = joint->bodyA;
    const Body* b = joint->bodyB;
    // With infinite mass and moment on both sides, no impulse could move either body, so the joint
    // could never be satisfied.
    if (bodyIsImmovable(a) && bodyIsImmovable(b)) {
        return checkFail(fn, "joint's bodies must not both be immovable (both have infinite mass and moment)");
    }
    // The joint's world is read only once the joint is known to be in one:
    // an application's own joint record may leave the field unset.
    if (bodyHasJoint(a, joint)) return checkNotInAWorld(fn, world, "joint", joint->world);
    return true;
}

// ---- Letting go of the children ------------------------------------------------

void collectShape(void* shape, void* data) { static_cast<std::vector<Shape*>*>(data)->push_back(static_cast<Shape*>(shape)); }

// Gathers the pointers into a separate list, so that callers can change the shapes' records
// without walking the hashes meanwhile. Sleeping shapes and sensors are included, as neither is in
// the static or active hash.
std::vector<Shape*> worldShapes(World* world) {
    std::vector<Shape*> shapes;
    spatialHashEach(world->staticShapes, collectShape, &shapes);
    spatialHashEach(world->activeShapes, collectShape, &shapes);
    spatialHashEach(world->sleepingShapes, collectShape, &shapes);
    worldEachSensor(world, [](Shape* sensor, void* list) { collectShape(sensor, list); }, &shapes);
    return shapes;
}

// Takes the world out of its children's records: its bodies, shapes and
// joints, and the bodies that carry them, forget it, so that the
// application may free or reuse them once the world is gone.
void worldLetGoOfChildren(World* world) {
    // Taken first, while the hashes and the sensor list still lead to the shapes.
    std::vector<Shape*> shapes = worldShapes(world);
    PtrArray* joints = world->joints;
    // Each carrying body once; the set's order decides nothing.
    std::unordered_set<Body*> carriers;
    // Carriers are found through shapes and joints because a body may carry them without having
    // been added to bodies itself, as an anchor for static shapes may.
    for (Shape* shape : shapes) carriers.insert(shape->body);
    for (int i = 0; i < joints->count; i++) {
        auto* joint = static_cast<Joint*>(joints->items[i]);
        carriers.insert(joint->bodyA);
        carriers.insert(joint->bodyB);
    }
    // Runs while the shapes and joints still name this world; their own fields are cleared only
    // after the bodies have dropped their links.
    for (Body* body : carriers) bodyUnlinkWorld(body, world);
    for (Shape* shape : shapes) shape->world = nullptr;
    for (int i = 0; i < joints->count; i++) static_cast<Joint*>(joints->items[i])->world = nullptr;
    PtrArray* bodies = world->bodies;
    for (int i = 0; i < bodies->count; i++) {
        auto* body = static_cast<Body*>(bodies->items[i]);
        body->world = nullptr;
        // The island index means something only within this world's islands, so it goes back to -1
        // and the body can enter another world awake and with no rest time.
        body->sleep.sleeping = 0;
        body->sleep.island = -1;
        body->sleep.restTime = 0.0f;
    }
}

// Frees the scratch the step makes at first use (the soft step's, the saved
// states', the threaded phases'); the next use makes it anew.
void worldFreeLazyScratch(WorldInternals* internals) {
    // Each pointer is nulled after its free because worldEmpty keeps the internals in use: a stale
    // pointer would be taken for scratch already made.
    softSolverFree(internals->softSolver);
    internals->softSolver = nullptr;
    worldStateCacheFree(internals->stateCache);
    internals->stateCache = nullptr;
    collisionScratchFree(internals->collision);
    internals->collision = nullptr;
    pruneScratchFree(internals->prune);
    internals->prune = nullptr;
    solverWaveFree(internals->solverWave);
    internals->solverWave = nullptr;
    continuousScratchFree(internals->continuousScratch);
    internals->continuousScratch = nullptr;
}

// Frees the hash it is given and returns a new one with the same cell size, count and bounds
// function. The caller must store the result over the old pointer.
SpatialHash* emptiedHash(SpatialHash* hash) {
    SpatialHash* empty = spatialHashCreate(hash->cellSize, hash->cellCount, hash->bbFunc);
    spatialHashFree(hash);
    return empty;
}

// Once the children are freed: every pair and every scratch that refers to
// them goes, the containers are emptied and the grids kept, so the world is
// as a new one with the same settings.
void worldEmpty(World* world) {
    // By now the children's memory is gone, so the pointers left in the containers must be
    // dropped, not followed. Settings, tuning and collision handlers are left as they are.
    worldClearContactPairs(world);
    world->bodies->count = 0;
    world->joints->count = 0;
    // Kept in step with joints by hand, so emptying that list has to clear the count too.
    world->internals->weldJoints = 0;
    world->staticShapes = emptiedHash(world->staticShapes);
    world->activeShapes = emptiedHash(world->activeShapes);
    world->sleepingShapes = emptiedHash(world->sleepingShapes);
    worldSleepReset(world);
    worldEventsFree(world->internals->events);
    world->internals->events = nullptr;
    contactBatchesFree(world->internals->contactBatches);
    world->internals->contactBatches = contactBatchesCreate();
    contactPairCacheFree(world->internals->contactPairCache);
    world->internals->contactPairCache = contactPairCacheCreate();
    worldFreeLazyScratch(world->internals);
    // Numbering restarts, so the next shape inserted into a hash gets id 0, as in a new world.
    world->internals->nextShapeId = 0;
    // Raised rather than reset to zero: a cache that remembers an earlier count must see a
    // different one.
    world->internals->structureEdits += 1;
}

}  // namespace

// Returns the world's own tuning, or for null the current process-wide defaults. The null result
// refers to one record per thread that the next null call on that thread refills, so copy it to
// keep it.
const WorldTuning& tuningOf(const World* world) {
    if (world != nullptr) return world->tuning;
    thread_local WorldTuning process;
    // Filled by position, so the order must follow the fields of WorldTuning.
    process = {contactBiasFactor, collisionSlop, contactPersistence, jointBiasFactor, softContactTuning, sleepTuning};
    return process;
}

// The common gate for edits: fails on null, and on a world whose step is running. Functions that
// only read, such as worldEachBody, check for null alone and so stay usable from a callback.
bool checkWorld(const char* function, const World* world) {
    if (!checkNotNull(function, "world", world)) return false;
    return world->internals->stepping == 0 ||
           checkFail(function, "the world is inside worldStep (a collision callback must not change the world)");
}

// The order of the types does not matter. A pair with no handler of its own gets
// world->defaultHandler, which worldInit sets as the set's default value.
CollisionHandler* worldLookupHandler(World* world, uint32_t typeA, uint32_t typeB) {
    TypePairKey key = {typeA, typeB};
    return static_cast<CollisionHandler*>(hashSetFind(world->handlers, hashPair(typeA, typeB), &key));
}

// Bounds function of the three hashes. It returns the stored bounds without recomputing them, so a
// shape that moved needs shapeUpdateBounds before a rehash can place it rightly.
BoundingBox worldShapeBounds(void* shape) { return static_cast<Shape*>(shape)->bounds; }

// Callback of the default handler: returning 1 lets the pair collide.
int alwaysCollide(Shape*, Shape*, Contact*, int, float, void*) { return 1; }

// Returns null if the allocation fails, since worldInit refuses null. Release the result with
// worldFree.
World* worldCreate() { return worldInit(static_cast<World*>(std::calloc(1, sizeof(World)))); }

// Sets up memory the caller provides and overwrites the pointers in it without freeing anything,
// so a live world must go through worldDestroy first. Pair it with worldDestroy, or with worldFree
// if the memory came from malloc or calloc.
World* worldInit(World* world) {
    if (!checkNotNull("worldInit", "world", world)) return nullptr;
    ensureCollisionTable();
    world->iterations = 10;
    world->solver = 0;
    world->substeps = 4;
    // A copy, so the world's tuning can then be changed without touching the defaults or other
    // worlds.
    world->tuning = tuningOf(nullptr);
    world->gravity = {0.0f, 0.0f};
    world->damping = 1.0f;
    world->stepCount = 0;
    world->staticShapes = spatialHashCreate(100.0f, 1000, worldShapeBounds);
    world->activeShapes = spatialHashCreate(100.0f, 1000, worldShapeBounds);
    world->sleepingShapes = spatialHashCreate(100.0f, 1000, worldShapeBounds);
    world->bodies = ptrArrayCreate(0);
    world->contactPairList = ptrArrayCreate(0);
    world->contactPairSet = contactPairSetCreate();
    world->joints = ptrArrayCreate(0);
    world->handlers = hashSetCreate(0, handlerSetEql, handlerSetTrans);
    world->defaultHandler = {0, 0, alwaysCollide, nullptr};
    // Points into the world record itself, so the record must not be copied or moved to another
    // address after this.
    world->handlers->defaultValue = &world->defaultHandler;
    // Zero-filled: not stepping, no shape numbered yet, no scratch made yet.
    world->internals = new WorldInternals{};
    world->internals->contactBatches = contactBatchesCreate();
    world->internals->contactPairCache = contactPairCacheCreate();
    world->internals->taskSystem = TaskSystem{nullptr, nullptr, 1, nullptr};
    return world;
}

// Releases what the world owns but neither the record nor the children, which remain the
// application's.
void worldDestroy(World* world) {
    if (!checkWorld("worldDestroy", world)) return;
    // Must come first: it finds the children through the hashes, sensors and lists freed below.
    worldLetGoOfChildren(world);
    spatialHashFree(world->staticShapes);
    spatialHashFree(world->activeShapes);
    spatialHashFree(world->sleepingShapes);
    islandSetFree(world->internals->islands);
    worldEventsFree(world->internals->events);
    ptrArrayFree(world->bodies);
    ptrArrayFree(world->joints);
    worldFreeContactPairs(world);
    ptrArrayFree(world->contactPairList);
    // The records are freed one by one before the set that leads to them.
    hashSetEach(world->handlers, freeHandler, nullptr);
    hashSetFree(world->handlers);
    contactBatchesFree(world->internals->contactBatches);
    contactPairCacheFree(world->internals->contactPairCache);
    // The threads stop before the scratch and the internals are freed, so no worker is left
    // holding memory that has gone.
    worldStopThreads(world);
    worldFreeLazyScratch(world->internals);
    delete world->internals->profile;
    delete world->internals;
    world->internals = nullptr;
}

// Accepts null. A refused call leaves the world whole.
void worldFree(World* world) {
    // Checked here as well as in worldDestroy, because a refusal there would only return, and the
    // record would then be freed in the middle of a step.
    if (world != nullptr && !checkWorld("worldFree", world)) return;
    if (world != nullptr) worldDestroy(world);
    std::free(world);
}

void worldAddBody(World* world, Body* body) {
    if (!checkBodyAdd(world, body)) return;
    ptrArrayPush(world->bodies, body);
    body->world = world;
    // Only ever raised here, never cleared, so a world without bullets can leave it at zero.
    if (body->bullet) world->internals->bulletsMarked = 1;
    world->internals->structureEdits += 1;
    // Told last, when the body is already in bodies and names this world.
    worldSleepBodyAdded(world, body);
}

// Visits in the order of bodies. The count is read again on each turn, so a body that fn appends
// is visited as well.
void worldEachBody(World* world, void (*fn)(Body* body, void* data), void* data) {
    if (!(checkNotNull("worldEachBody", "world", world) && checkNotNull("worldEachBody", "fn", fn))) return;
    PtrArray* bodies = world->bodies;
    for (int i = 0; i < bodies->count; i++) fn(static_cast<Body*>(bodies->items[i]), data);
}

// Frees the shapes, bodies and joints for good, leaving the world usable. Only bodies that were
// added are freed; one that merely carried shapes or joints stays the application's.
void worldFreeChildren(World* world) {
    if (!checkWorld("worldFreeChildren", world)) return;
    // Cuts the links while all the records are still alive; once freeing starts, none of them may
    // be reached through another.
    worldLetGoOfChildren(world);
    spatialHashEach(world->staticShapes, freeShape, nullptr);
    spatialHashEach(world->activeShapes, freeShape, nullptr);
    spatialHashEach(world->sleepingShapes, freeShape, nullptr);
    worldEachSensor(world, [](Shape* sensor, void*) { shapeFree(sensor); }, nullptr);
    PtrArray* bodies = world->bodies;
    for (int i = 0; i < bodies->count; i++) bodyFree(static_cast<Body*>(bodies->items[i]));
    PtrArray* joints = world->joints;
    for (int i = 0; i < joints->count; i++) jointFree(static_cast<Joint*>(joints->items[i]));
    // Until this runs, the containers still hold pointers to freed memory.
    worldEmpty(world);
}

namespace {

// A sensor goes into the world's sensors instead of a hash, numbered apart.
void worldInsertShape(World* world, Shape* shape, SpatialHash* into) {
    // For a sensor the into argument goes unused.
    if (shape->sensor != 0) {
        worldAddSensor(world, shape);
    } else {
        // The id is the shape's key in the hash, so it is set before the insert. Ids rise in order
        // of insertion, and a shape removed and added again gets a new one.
        shape->id = world->internals->nextShapeId++;
        spatialHashInsert(into, shape, shape->id, shape->bounds);
    }
    worldEventsShapeAdded(world, shape);
    shape->world = world;
    bodyLinkShape(shape->body, shape);
    world->internals->structureEdits += 1;
}

}  // namespace

// The shape can always go into activeShapes, because its body is awake by the time it is inserted.
void worldAddShape(World* world, Shape* shape) {
    if (!checkShapeAdd("worldAddShape", world, shape, false)) return;
    worldWakeBody(world, shape->body);  // a sleeping body's shapes sleep with it
    worldInsertShape(world, shape, world->activeShapes);
}

void worldAddStaticShape(World* world, Shape* shape) {
    if (!checkShapeAdd("worldAddStaticShape", world, shape, true)) return;
    worldInsertShape(world, shape, world->staticShapes);
}

void worldAddJoint(World* world, Joint* joint) {
    if (!checkJointAdd(world, joint)) return;
    ptrArrayPush(world->joints, joint);
    // worldTakeOutJoint lowers this by the same test, so a joint's type must not change while it
    // is in the world.
    if (jointTypeOf(joint) == JointType::Weld) world->internals->weldJoints += 1;
    joint->world = world;
    bodyLinkJoint(joint->bodyA, joint);
    // A joint with the same body at both ends is linked to it once, not twice.
    if (joint->bodyB != joint->bodyA) bodyLinkJoint(joint->bodyB, joint);
    world->internals->structureEdits += 1;
    worldSleepJointAdded(world, joint);
}

// ---- Removal -------------------------------------------------------------------

namespace {

// Refused during a step: the step is walking the containers.
bool worldAcceptsRemoval(const char* function, const World* world, const void* object, const char* name) {
    return checkWorld(function, world) && checkNotNull(function, name, object);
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
// from: the shape's hash, or null for a sensor.
void worldTakeOutShape(World* world, Shape* shape, SpatialHash* from) {
    // Told first, while the shape still has its body, its world and its pairs.
    worldEventsShapeRemoved(world, shape);
    if (from == nullptr) {
        worldRemoveSensor(world, shape);
    } else {
        // Has to precede worldRemoveShapePairs: the shape's pairs lead to the other bodies whose
        // islands must wake.
        worldWakeShapeTouches(world, shape);
        if (from == world->sleepingShapes) from = world->activeShapes;  // woken back into it
        spatialHashRemove(from, shape, shape->id);
        worldRemoveShapePairs(world, shape);
    }
    // Only the links are cut; the shape itself is not freed, which is left to the caller.
    bodyUnlinkShape(shape->body, shape);
    shape->world = nullptr;
    world->internals->structureEdits += 1;
}

// Returns the shape, now the caller's to free or reuse, or null when refused, in which case
// nothing has changed.
Shape* worldRemoveShapeFrom(const char* function, World* world, Shape* shape, bool isStatic) {
    if (!worldAcceptsRemoval(function, world, shape, "shape")) return nullptr;
    if (shape->world != world) {
        checkFail(function, "shape is not in this world");
        return nullptr;
    }
    if (shape->sensor != 0) {  // either call takes a sensor out
        worldTakeOutShape(world, shape, nullptr);
        return shape;
    }
    SpatialHash* from = isStatic ? world->staticShapes : world->activeShapes;
    // A sleeping shape still counts as a moving one, so worldRemoveShape accepts it and the caller
    // need not know that it sleeps.
    if (!isStatic && inHash(world->sleepingShapes, shape)) from = world->sleepingShapes;
    // The shape is known to be in this world, so missing this hash means it is of the other kind,
    // and the message names the call to use.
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
    // Comes before the unlinking, as sleeping must still see the joint in place to wake both
    // bodies.
    worldSleepJointRemoved(world, joint);
    ptrArrayRemove(world->joints, joint);
    if (jointTypeOf(joint) == JointType::Weld) world->internals->weldJoints -= 1;
    bodyUnlinkJoint(joint->bodyA, joint);
    bodyUnlinkJoint(joint->bodyB, joint);
    joint->world = nullptr;
    world->internals->structureEdits += 1;
}

// Takes a body known to be in the world out of bodies.
void worldTakeOutBody(World* world, Body* body) {
    // Comes before the body leaves the list, while its place there and its world still hold.
    worldSleepBodyRemoved(world, body);
    ptrArrayRemove(world->bodies, body);
    body->world = nullptr;
    world->internals->structureEdits += 1;
}

// Everything on body is in this world, and body is in it or in none.
bool checkBodyToDestroy(World* world, Body* body) {
    constexpr const char* fn = "worldDestroyBody";
    if (!worldAcceptsRemoval(fn, world, body, "body")) return false;
    // A body with no world is allowed, since it may carry shapes or joints here without having
    // been added.
    if (body->world != nullptr && body->world != world) return checkFail(fn, "body is in another world");
    int shapes = bodyShapeCount(body);
    int joints = bodyJointCount(body);
    if (body->world == nullptr && shapes + joints == 0) {
        return checkFail(fn, "body is not in this world and carries nothing in it");
    }
    // The shapes and joints are all checked before anything is freed, so a refusal never leaves a
    // body half destroyed.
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
    // Refuses rather than detaching anything: shapes or joints left behind would go on pointing at
    // a body outside the world.
    if (!checkBodyUnused(body)) return nullptr;
    worldTakeOutBody(world, body);
    return body;
}

// Frees the body with its shapes and joints, so pointers to any of them are invalid afterwards.
// Joints go even though another body holds their other end.
void worldDestroyBody(World* world, Body* body) {
    if (!checkBodyToDestroy(world, body)) return;
    // Ends because worldTakeOutShape unlinks the shape, which lowers the count by one on each
    // turn.
    while (bodyShapeCount(body) > 0) {
        Shape* shape = bodyLinkedShape(body, bodyShapeCount(body) - 1);
        // Chosen anew for each shape, because taking out the first may wake the body: with two
        // sleeping shapes, the first is found in sleepingShapes and the second already in
        // activeShapes.
        SpatialHash* from = shape->sensor != 0                     ? nullptr
                            : inHash(world->activeShapes, shape)   ? world->activeShapes
                            : inHash(world->sleepingShapes, shape) ? world->sleepingShapes
                                                                   : world->staticShapes;
        worldTakeOutShape(world, shape, from);
        shapeFree(shape);
    }
    while (bodyJointCount(body) > 0) {
        Joint* joint = bodyLinkedJoint(body, bodyJointCount(body) - 1);
        // Unlinks the joint from both bodies, so the one that survives keeps no pointer to the
        // joint freed next.
        worldTakeOutJoint(world, joint);
        jointFree(joint);
    }
    // Skipped for a body that was never added, which is still freed below.
    if (body->world == world) worldTakeOutBody(world, body);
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

// Registers a handler, replacing one for the same two types in either order: adding (5, 2) after
// (2, 5) leaves one handler. A pointer returned for the earlier one is then invalid.
CollisionHandler* worldAddCollisionHandler(World* world, uint32_t typeA, uint32_t typeB,
                                           CollisionCallback callback, void* userData) {
    if (!checkWorld("worldAddCollisionHandler", world)) return nullptr;
    uint32_t hash = hashPair(typeA, typeB);
    TypePairKey key = {typeA, typeB};
    // The old record must leave the set before the insert, or the insert would meet an equal
    // element. Freeing null, when there was none, does nothing.
    std::free(hashSetRemove(world->handlers, hash, &key));
    HandlerValue value = {callback, userData};
    world->internals->structureEdits += 1;
    return static_cast<CollisionHandler*>(hashSetInsert(world->handlers, hash, &key, &value));
}

void worldResizeStaticHash(World* world, float cellSize, int cellCount) {
    if (!checkResize("worldResizeStaticHash", world, cellSize)) return;
    // Sleeping islands wake before the static grid changes, so they meet it awake in the next
    // step.
    worldWakeAll(world);
    spatialHashResize(world->staticShapes, cellSize, cellCount);
    spatialHashRehash(world->staticShapes);
}

void worldResizeActiveHash(World* world, float cellSize, int cellCount) {
    if (!checkResize("worldResizeActiveHash", world, cellSize)) return;
    spatialHashResize(world->activeShapes, cellSize, cellCount);
    // The sleeping hash gets the same grid as the active one, as in worldInit; shapes pass between
    // the two as islands sleep and wake.
    spatialHashResize(world->sleepingShapes, cellSize, cellCount);
    spatialHashRehash(world->sleepingShapes);
}

// For use after static shapes were moved: wakes the islands resting on them, then refreshes the
// bounds and the grid.
void worldRehashStatic(World* world) {
    if (!checkWorld("worldRehashStatic", world)) return;
    worldWakeAll(world);
    worldRebinStaticShapes(world);
}

// The bare work, with no check of the world and no waking, which are left to the caller. Bounds
// come first because the rehash places shapes by their stored bounds.
void worldRebinStaticShapes(World* world) {
    spatialHashEach(world->staticShapes, updateShapeBounds, nullptr);
    spatialHashRehash(world->staticShapes);
}

void worldSetCapsuleContacts(World* world, bool on) {
    if (!checkWorld("worldSetCapsuleContacts", world)) return;
    // Setting the value it already has returns early, so it does not wake the world for nothing.
    if (on == world->internals->capsuleContacts) return;
    // Sleeping islands keep the pairs the old rule made, and two sleeping
    // bodies are not collided: woken, every pair meets the new rule next step.
    worldWakeAll(world);
    world->internals->capsuleContacts = on;
}

// Gives false for a null world. Reads only, so it may be called during a step.
bool worldUsesCapsuleContacts(const World* world) {
    return checkNotNull("worldUsesCapsuleContacts", "world", world) && world->internals->capsuleContacts;
}

// Also resets iterations and substeps, so set your own values after this call, not before. An
// unknown solver is refused and leaves the three as they were.
void worldSetSolver(World* world, SolverKind solver) {
    if (!checkWorld("worldSetSolver", world)) return;
    if (solver != kSolverImpulse && solver != kSolverSoftStep) {
        checkFail("worldSetSolver", "solver must be kSolverImpulse or kSolverSoftStep (got %d)", int(solver));
        return;
    }
    world->solver = solver;
    // The impulse solver gets 10 iterations, the same as a new world, and the soft step 1; both
    // get 4 substeps.
    world->iterations = solver == kSolverImpulse ? 10 : 1;
    world->substeps = 4;
}

}  // namespace rigid2d
