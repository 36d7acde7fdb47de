/*
 * Holds a 2D rigid-body world and advances it step by step. worldStep prunes stale contact pairs,
 * then either updates velocities, collides, solves and updates positions, or, with solver 1,
 * collides and leaves the rest to softStep. Shapes found overlapping by the two spatial hashes go
 * through worldCollidePair, which keeps one ContactPair per touching couple in contactPairSet
 * across steps and lists it in contactPairList for the step that touched it. Freeing a pair
 * therefore means taking it out of the set, the list and, once a shape has been removed, the
 * pairsByShape index. Removals are refused during a step.
 */
#include "engine/world.h"

#include <cmath>
#include <cstdlib>
#include <vector>

#include "engine/check.h"
#include "engine/collision.h"
#include "engine/contact_batch.h"
#include "engine/contact_pair.h"
#include "engine/contact_pair_cache.h"
#include "engine/shape.h"
#include "engine/soft_collision.h"
#include "engine/soft_solver.h"
#include "engine/step_profile.h"
#include "engine/task_system.h"
#include "engine/threaded_collision.h"
#include "engine/threaded_solver.h"

namespace rigid2d {

// A global and not a field of World, so one value governs the pruning of all worlds in the
// process.
int contactPersistence = 3;

namespace {

// Key of a collision handler: two collision types, in either order.
struct TypePairKey {
    uint32_t first;
    uint32_t second;
};

// Carries two values through the single data pointer of hashSetInsert; handlerSetTrans copies them
// out, so it may live on the caller's stack.
struct HandlerValue {
    CollisionCallback callback;
    void* userData;
};

// Matches in either order because two shapes of the same type reach worldCollidePair in whatever
// order the spatial hash yields them, which may differ from the order stored in an earlier step. A
// key (B, A) must still find the pair kept as (A, B), or the pair would be made twice.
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
    // The entry's key, compared by address; not owned.
    Shape* shape;
    // The array belongs to the entry, the pairs in it to contactPairSet. Each pair stands in two
    // such arrays, one for each of its shapes.
    PtrArray* pairs;  // ContactPair*
};

int shapePairsEql(void* key, void* element) { return key == static_cast<ShapePairs*>(element)->shape; }

// Makes the entry when hashSetInsert meets a shape for the first time, with an empty list ready
// for pushes.
void* shapePairsTrans(void* key, void*) {
    auto* entry = static_cast<ShapePairs*>(std::calloc(1, sizeof(ShapePairs)));
    entry->shape = static_cast<Shape*>(key);
    entry->pairs = ptrArrayCreate(4);
    return entry;
}

// Leaves the pairs themselves alone, so it may run after they have been freed, as it does in
// worldDestroy and worldRemoveShapePairs.
void shapePairsFree(void* element, void*) {
    auto* entry = static_cast<ShapePairs*>(element);
    ptrArrayFree(entry->pairs);
    std::free(entry);
}

// Finds the shape's list or makes an empty one, so callers need no null test on the result.
// pairsByShape itself must exist already.
PtrArray* shapePairsOf(World* world, Shape* shape) {
    auto* entry = static_cast<ShapePairs*>(hashSetInsert(world->pairsByShape, shapeIdentity(shape), shape, nullptr));
    return entry->pairs;
}

// Keeps the index's invariant: while pairsByShape exists, a pair in contactPairSet is in the lists
// of both its shapes. Code that makes or frees pairs has to uphold it, since worldRemoveShapePairs
// finds what to free through these lists alone.
void indexContactPair(World* world, ContactPair* pair) {
    ptrArrayPush(shapePairsOf(world, pair->shapeA), pair);
    ptrArrayPush(shapePairsOf(world, pair->shapeB), pair);
}

// Reads the shapes from the pair, so it has to run before contactPairFree.
void unindexContactPair(World* world, ContactPair* pair) {
    ptrArrayRemove(shapePairsOf(world, pair->shapeA), pair);
    ptrArrayRemove(shapePairsOf(world, pair->shapeB), pair);
}

// Fits indexContactPair to hashSetEach, for the one walk that fills a new index from the pairs
// already in the set.
void indexEachContactPair(void* pair, void* world) {
    indexContactPair(static_cast<World*>(world), static_cast<ContactPair*>(pair));
}

// Runs inside hashSetInsert for a couple of shapes not yet in the set. Indexing the pair here,
// where the set creates it, means that callers which insert cannot forget the index.
void* contactPairSetTrans(void* key, void* data) {
    auto* k = static_cast<ShapePairKey*>(key);
    auto* world = static_cast<World*>(data);
    ContactPair* pair = contactPairCreate(k->first, k->second, world->stepCount);
    if (world->pairsByShape != nullptr) indexContactPair(world, pair);
    return pair;
}

// A handler registered for types (1, 2) is also found for (2, 1); handlerAccepts then works out
// which shape to pass first.
int handlerSetEql(void* key, void* element) {
    auto* k = static_cast<TypePairKey*>(key);
    auto* handler = static_cast<CollisionHandler*>(element);
    return (k->first == handler->typeA && k->second == handler->typeB) ||
           (k->second == handler->typeA && k->first == handler->typeB);
}

// Allocated with calloc because freeHandler and worldAddCollisionHandler release handlers with
// std::free.
void* handlerSetTrans(void* key, void* data) {
    auto* k = static_cast<TypePairKey*>(key);
    auto* value = static_cast<HandlerValue*>(data);
    auto* handler = static_cast<CollisionHandler*>(std::calloc(1, sizeof(CollisionHandler)));
    *handler = {k->first, k->second, value->callback, value->userData};
    return handler;
}

// These adapters give the functions the two-pointer signature of the container walks; the second
// argument is unused.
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
    // A pair that the last step did not touch still carries the index it had in an older list. If
    // it says 5 and slot 5 now holds another pair, or the list has only 3 entries, the pair is not
    // listed and nothing may be removed.
    if (index < 0 || index >= list->count || list->items[index] != pair) return;
    // Removing P from [P, Q, R] gives [R, Q]: R moves to slot 0, its listIndex becomes 0 and the
    // count drops to 2. If the pair is itself the last one, the two writes change nothing and
    // lowering the count is enough.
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
        // Both calls read the pair, and both would leave a dangling pointer behind if skipped, so
        // the free comes last.
        unindexContactPair(world, pair);
        worldUnlistContactPair(world, pair);
        contactPairFree(pair);
        // Zero makes hashSetFilter drop the element, which is already freed at this point; nonzero
        // keeps it.
        return 0;
    }
    return 1;
}

// Frees a pair not touched for more than contactPersistence steps. A pair of
// last step's list goes only when contactPersistence is below 1; it leaves
// the list too, which then holds live pairs only.
int pruneStaleContactPair(void* element, void* data) {
    // Used while pairsByShape is null, so there are no per-shape lists to mend; worldPrunePairs
    // makes that choice.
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
    // The function that decides and frees: the indexed or the plain one.
    HashSetFilterFn prune;
    // Borrowed from worldStateSurvivors, not owned.
    std::vector<ContactPair*>* survivors;
};

int pruneNotingSurvivors(void* element, void* data) {
    auto* s = static_cast<SurvivorPrune*>(data);
    // On zero the pair has been freed, so it must not reach the list.
    if (s->prune(element, s->world) == 0) return 0;
    s->survivors->push_back(static_cast<ContactPair*>(element));
    return 1;
}

// Queries with the box stored in the shape, so worldCollide refreshes the boxes of all moving
// shapes before it starts these queries.
void worldQueryStatic(void* shape, void* data) {
    auto* world = static_cast<World*>(data);
    auto* s = static_cast<Shape*>(shape);
    spatialHashQuery(world->staticShapes, s, s->bounds, worldCollidePair, world);
}

// ---- Checks ------------------------------------------------------------------

int addedObjectEql(void* key, void* element) { return key == element; }
// The set stores the object's address as its own element, so nothing is allocated per entry and
// freeing the set is enough.
void* addedObjectTrans(void* key, void*) { return key; }

// Relies on checkFail returning false after its report, as do the other checks here, so that
// "condition || checkFail(...)" reads as the result of the check.
bool checkWorld(const char* function, const World* world) {
    if (!checkNotNull(function, "world", world)) return false;
    return world->stepping == 0 ||
           checkFail(function, "the world is inside worldStep (a collision callback must not change the world)");
}

bool checkResize(const char* function, const World* world, float cellSize) {
    return checkWorld(function, world) && checkPositive(function, "cellSize", cellSize);
}

// Records object as handed to the world; false (reported) if it was already.
bool checkFirstAdd(const char* function, World* world, const char* name, void* object) {
    // This records as well as checks, so it has to be the last test in a caller's chain: an object
    // refused by an earlier test stays unrecorded and can be added once it is corrected.
    uint32_t hash = addressIdentity(object);
    if (hashSetFind(world->addedObjects, hash, object) != nullptr) {
        return checkFail(function, "%s was already added to this world", name);
    }
    hashSetInsert(world->addedObjects, hash, object, nullptr);
    return true;
}

bool inHash(SpatialHash* hash, Shape* shape) { return hashSetFind(hash->handleSet, shape->id, shape) != nullptr; }

// Shapes need no entry in addedObjects, because the handle sets of the two hashes already tell
// whether a shape is in the world and on which side.
bool checkShapeAdd(const char* function, World* world, Shape* shape, bool asStatic) {
    if (!(checkWorld(function, world) && checkNotNull(function, "shape", shape) &&
          checkNotNull(function, "shape->body", shape->body))) {
        return false;
    }
    SpatialHash* into = asStatic ? world->staticShapes : world->activeShapes;
    SpatialHash* other = asStatic ? world->activeShapes : world->staticShapes;
    if (inHash(into, shape)) return checkFail(function, "shape was already added to this world");
    if (inHash(other, shape)) {
        // Names the side the shape is already on, the opposite of asStatic: adding a moving shape
        // as static reports "already a moving shape".
        return checkFail(function, "shape is already a %s shape of this world; a shape goes into one hash only",
                         asStatic ? "moving" : "static");
    }
    return true;
}

// The two function pointers are checked here because the solving passes call them without a test
// of their own.
bool checkJointAdd(World* world, Joint* joint) {
    constexpr const char* fn = "worldAddJoint";
    if (!(checkWorld(fn, world) && checkNotNull(fn, "joint", joint) && checkNotNull(fn, "joint->bodyA", joint->bodyA) &&
          checkNotNull(fn, "joint->bodyB", joint->bodyB) && checkNotNull(fn, "joint->preStep", joint->preStep) &&
          checkNotNull(fn, "joint->applyImpulse", joint->applyImpulse))) {
        return false;
    }
    const Body* a = joint->bodyA;
    const Body* b = joint->bodyB;
    // One immovable body is allowed, as when a joint ties a moving body to the ground; with two,
    // no impulse could move anything.
    if (bodyIsImmovable(a) && bodyIsImmovable(b)) {
        return checkFail(fn, "joint's bodies must not both be immovable (both have infinite mass and moment)");
    }
    return checkFirstAdd(fn, world, "joint", joint);
}

// index is the body's place in world->bodies, so that the message points to the body at fault.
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
    // Stops at the first bad field, so a failing body gives one report.
    if (!(checkBodyField(index, "position", body->position) && checkBodyField(index, "velocity", body->velocity) &&
          checkBodyField(index, "force", body->force) && checkBodyField(index, "angle", body->angle) &&
          checkBodyField(index, "angularVelocity", body->angularVelocity) &&
          checkBodyField(index, "torque", body->torque) && checkBodyField(index, "rotation", body->rotation))) {
        return false;
    }
    // Zero is valid and stands for infinite mass or moment. Both tests are needed: the inverse of
    // a zero mass is infinity, which passes >= 0 but not isFinite, while a negative inverse is
    // finite.
    bool inverses = isFinite(body->invMass) && body->invMass >= 0.0f && isFinite(body->invMoment) &&
                    body->invMoment >= 0.0f;
    return inverses || checkFail("worldStep",
                                 "body %d's invMass and invMoment must be finite and >= 0 (got %.3g and %.3g); "
                                 "set mass and moment with bodyInit",
                                 index, double(body->invMass), double(body->invMoment));
}

// Looks at every body before the step changes anything, so a refused step leaves the world as it
// was.
bool checkStep(const World* world, float dt) {
    constexpr const char* fn = "worldStep";
    if (!(checkWorld(fn, world) && checkPositive(fn, "dt", dt))) return false;
    if (world->iterations < 1) return checkFail(fn, "world->iterations must be >= 1 (got %d)", world->iterations);
    if (world->solver != 0 && world->solver != 1) return checkFail(fn, "world->solver must be 0 or 1 (got %d)", world->solver);
    // substeps matters to the soft solver alone, so with solver 0 its value is not looked at.
    if (world->solver == 1 && world->substeps < 1) {
        return checkFail(fn, "world->substeps must be >= 1 (got %d)", world->substeps);
    }
    if (!(checkNotNegative(fn, "world->damping", world->damping) && checkFinite(fn, "world->gravity", world->gravity))) {
        return false;
    }
    const PtrArray* bodies = world->bodies;
    for (int i = 0; i < bodies->count; i++) {
        if (!checkBodyState(i, static_cast<const Body*>(bodies->items[i]))) return false;
    }
    return true;
}

// Marks the world as inside a step until the step returns or a throwing
// check handler leaves it.
struct SteppingScope {
    World* world;
    explicit SteppingScope(World* w) : world(w) { world->stepping = 1; }
    ~SteppingScope() { world->stepping = 0; }
    // A copy's destructor would clear stepping while the step is still running, so copies are
    // ruled out.
    SteppingScope(const SteppingScope&) = delete;
    SteppingScope& operator=(const SteppingScope&) = delete;
};

}  // namespace

// Works on the stored boxes, which must be up to date. Group 0 means no group: two shapes of group
// 2 are kept apart, two of group 0 go on to the layer test. Layers are bit masks that must share a
// bit, so 1 and 3 may collide while 1 and 2 may not.
bool shapesMayCollide(const Shape* a, const Shape* b) {
    if (!bbIntersects(a->bounds, b->bounds)) return false;
    if (a->body == b->body) return false;
    if (a->group != 0 && b->group != 0 && a->group == b->group) return false;
    return (a->layers & b->layers) != 0;
}

// Returns the world's defaultHandler for types without a handler of their own, so callers use the
// result without a null test.
CollisionHandler* worldLookupHandler(World* world, uint32_t typeA, uint32_t typeB) {
    TypePairKey key = {typeA, typeB};
    return static_cast<CollisionHandler*>(hashSetFind(world->handlers, hashPair(typeA, typeB), &key));
}

// Returns the stored box without computing it: the spatial hashes see a shape's movement only
// after shapeUpdateBounds has run on it.
BoundingBox worldShapeBounds(void* shape) { return static_cast<Shape*>(shape)->bounds; }

// Callback of the default handler: accepts every contact between types that have no handler.
int alwaysCollide(Shape*, Shape*, Contact*, int, float, void*) { return 1; }

// worldFree gives this memory back with std::free, hence calloc. A World held in other memory is
// paired with worldInit and worldDestroy instead.
World* worldCreate() { return worldInit(static_cast<World*>(std::calloc(1, sizeof(World)))); }

// Assigns the fields without reading their old values, so calling it on a live world would leak
// what that world holds.
World* worldInit(World* world) {
    if (kChecked && !checkNotNull("worldInit", "world", world)) return nullptr;
    ensureCollisionTable();
    world->iterations = 10;
    world->solver = 0;
    world->substeps = 4;
    world->gravity = {0.0f, 0.0f};
    // 1 means no loss: 1 to any power stays 1 in worldUpdateVelocities.
    world->damping = 1.0f;
    world->stepCount = 0;
    // Cell size 100 and cell count 1000 are starting values, which worldResizeStaticHash and
    // worldResizeActiveHash replace.
    world->staticShapes = spatialHashCreate(100.0f, 1000, worldShapeBounds);
    world->activeShapes = spatialHashCreate(100.0f, 1000, worldShapeBounds);
    world->bodies = ptrArrayCreate(0);
    world->contactPairList = ptrArrayCreate(0);
    world->contactPairSet = hashSetCreate(0, contactPairSetEql, contactPairSetTrans);
    world->joints = ptrArrayCreate(0);
    world->handlers = hashSetCreate(0, handlerSetEql, handlerSetTrans);
    world->defaultHandler = {0, 0, alwaysCollide, nullptr};
    // Points into the World itself, so an initialized World must not be copied or moved to another
    // address.
    world->handlers->defaultValue = &world->defaultHandler;
    world->contactBatches = contactBatchesCreate();
    world->stepping = 0;
    // Null in unchecked builds; code that uses it outside the checks has to test for that.
    world->addedObjects = kChecked ? hashSetCreate(0, addedObjectEql, addedObjectTrans) : nullptr;
    // Stays null until the first shape is removed. Creation and pruning of pairs test it to know
    // whether there is an index to keep.
    world->pairsByShape = nullptr;
    world->softSolver = nullptr;
    world->structureEdits = 0;
    world->stateCache = nullptr;
    world->contactPairCache = contactPairCacheCreate();
    // One thread: the phases run on the calling thread until a task system with more is set.
    world->taskSystem = TaskSystem{nullptr, nullptr, 1, nullptr};
    world->threadPool = nullptr;
    world->threadedCollision = nullptr;
    world->threadedSolver = nullptr;
    world->profile = nullptr;
    return world;
}

// Frees what the world allocated, but neither the World's own memory nor the bodies, shapes and
// joints added to it. To free those as well, call worldFreeChildren first, since it finds them
// through the containers that go here.
void worldDestroy(World* world) {
    if (kChecked && !checkWorld("worldDestroy", world)) return;
    spatialHashFree(world->staticShapes);
    spatialHashFree(world->activeShapes);
    ptrArrayFree(world->bodies);
    ptrArrayFree(world->joints);
    // Pairs are freed through the set, which holds all live ones. contactPairList repeats some of
    // them, so it is released as a bare array; freeing its items too would free them twice.
    hashSetEach(world->contactPairSet, freeContactPair, nullptr);
    hashSetFree(world->contactPairSet);
    ptrArrayFree(world->contactPairList);
    // The default handler is a field of World and not an element of this set, so it is not passed
    // to std::free.
    hashSetEach(world->handlers, freeHandler, nullptr);
    hashSetFree(world->handlers);
    contactBatchesFree(world->contactBatches);
    hashSetFree(world->addedObjects);
    if (world->pairsByShape != nullptr) hashSetEach(world->pairsByShape, shapePairsFree, nullptr);
    hashSetFree(world->pairsByShape);
    softSolverFree(world->softSolver);
    worldStateCacheFree(world->stateCache);
    contactPairCacheFree(world->contactPairCache);
    // The threads end before the data of the threaded phases is freed, so none outlives what its
    // tasks worked on.
    worldStopThreads(world);
    threadedCollisionFree(world->threadedCollision);
    threadedSolverFree(world->threadedSolver);
    delete world->profile;
}

// Accepts null. If a checked build refuses because the world is inside a step, neither the
// contents nor the memory is released.
void worldFree(World* world) {
    if (kChecked && world != nullptr && !checkWorld("worldFree", world)) return;
    if (world != nullptr) worldDestroy(world);
    std::free(world);
}

void worldAddBody(World* world, Body* body) {
    if (kChecked && !(checkWorld("worldAddBody", world) && checkNotNull("worldAddBody", "body", body) &&
                      checkFirstAdd("worldAddBody", world, "body", body))) {
        return;
    }
    ptrArrayPush(world->bodies, body);
    // Raised by each addition or removal of a body, shape or joint and by each handler change. The
    // threaded solver hands the count to contactBatchesLevelStart along with the pairs and bodies,
    // so new code that changes the world's structure has to raise it too.
    world->structureEdits += 1;
}

// Not refused during a step, unlike the calls that change the world.
void worldEachBody(World* world, void (*fn)(Body* body, void* data), void* data) {
    if (kChecked && !(checkNotNull("worldEachBody", "world", world) && checkNotNull("worldEachBody", "fn", fn))) return;
    PtrArray* bodies = world->bodies;
    for (int i = 0; i < bodies->count; i++) fn(static_cast<Body*>(bodies->items[i]), data);
}

// Frees the bodies, shapes and joints but leaves their addresses in the containers, so the world
// must not be stepped afterwards, just destroyed. A body that was never added, such as one
// carrying static shapes only, is not reached and stays with its owner.
void worldFreeChildren(World* world) {
    if (kChecked && !checkWorld("worldFreeChildren", world)) return;
    spatialHashEach(world->staticShapes, freeShape, nullptr);
    spatialHashEach(world->activeShapes, freeShape, nullptr);
    PtrArray* bodies = world->bodies;
    for (int i = 0; i < bodies->count; i++) bodyFree(static_cast<Body*>(bodies->items[i]));
    PtrArray* joints = world->joints;
    for (int i = 0; i < joints->count; i++) jointFree(static_cast<Joint*>(joints->items[i]));
}

void worldAddShape(World* world, Shape* shape) {
    if (kChecked && !checkShapeAdd("worldAddShape", world, shape, false)) return;
    // The box given here is provisional: each step refreshes the boxes of moving shapes before it
    // queries them.
    spatialHashInsert(world->activeShapes, shape, shape->id, shape->bounds);
    world->structureEdits += 1;
}

void worldAddStaticShape(World* world, Shape* shape) {
    if (kChecked && !checkShapeAdd("worldAddStaticShape", world, shape, true)) return;
    // Filed under the box the shape has now. Steps do not refresh static shapes, so moving one
    // later calls for worldRehashStatic.
    spatialHashInsert(world->staticShapes, shape, shape->id, shape->bounds);
    world->structureEdits += 1;
}

void worldAddJoint(World* world, Joint* joint) {
    if (kChecked && !checkJointAdd(world, joint)) return;
    ptrArrayPush(world->joints, joint);
    world->structureEdits += 1;
}

// ---- Removal -------------------------------------------------------------------

namespace {

// Refused in every build during a step: the step is walking the containers.
bool worldAcceptsRemoval(const char* function, const World* world, const void* object, const char* name) {
    // Checked builds report the reason for a refusal; the others just return false, and the caller
    // then returns null.
    if (kChecked) return checkWorld(function, world) && checkNotNull(function, name, object);
    return world != nullptr && object != nullptr && world->stepping == 0;
}

// Lets a removed body or joint be added again without checkFirstAdd taking it for a duplicate.
void forgetAddedObject(World* world, void* object) {
    if (world->addedObjects != nullptr) hashSetRemove(world->addedObjects, addressIdentity(object), object);
}

// Frees every pair the shape is in, taking it out of the pair set, out of the
// last step's list (where only pairs touched in that step can be) and out of
// its other shape's pairs.
void worldRemoveShapePairs(World* world, Shape* shape) {
    // The survivors are kept as plain pointers to pairs, some of which may be freed below, so the
    // list is dropped first.
    worldStateForgetSurvivors(world);
    // The first removal pays for a walk over all pairs. From then on contactPairSetTrans and the
    // indexed prune keep the lists current, so later removals visit just the shape's own pairs.
    if (world->pairsByShape == nullptr) {
        world->pairsByShape = hashSetCreate(0, shapePairsEql, shapePairsTrans);
        hashSetEach(world->contactPairSet, indexEachContactPair, world);
    }
    uint32_t identity = shapeIdentity(shape);
    // The shape's own entry leaves the index before the loop, so the list being walked is not
    // changed by the removals inside it. No entry means the shape is in no pair.
    auto* entry = static_cast<ShapePairs*>(hashSetRemove(world->pairsByShape, identity, shape));
    if (entry == nullptr) return;
    PtrArray* pairs = entry->pairs;
    for (int i = 0; i < pairs->count; i++) {
        auto* pair = static_cast<ContactPair*>(pairs->items[i]);
        Shape* other = pair->shapeA == shape ? pair->shapeB : pair->shapeA;
        ShapePairKey key = {pair->shapeA, pair->shapeB};
        hashSetRemove(world->contactPairSet, shapePairHash(pair->shapeA, pair->shapeB), &key);
        // stepCount has already moved on when a shape is removed: pairs touched in step 7 carry
        // lastStep 7 while stepCount is 8, so they are the ones with 8 - 1. Older pairs are not in
        // the list.
        if (pair->lastStep == world->stepCount - 1) worldUnlistContactPair(world, pair);
        // Without this the other shape's list would keep a pointer to the freed pair.
        if (other != shape) ptrArrayRemove(shapePairsOf(world, other), pair);
        contactPairFree(pair);
    }
    shapePairsFree(entry, nullptr);
}

// Checked builds: a body is removed only once nothing in the world uses it.
struct BodyUse {
    const Body* body;
    // Null until a shape is found.
    const Shape* shape;
};

void findShapeOnBody(void* object, void* data) {
    auto* use = static_cast<BodyUse*>(data);
    auto* shape = static_cast<Shape*>(object);
    // The walk goes on after a match, so the null test keeps the first shape found for the
    // message.
    if (use->shape == nullptr && shape->body == use->body) use->shape = shape;
}

// Shapes and joints hold plain pointers to their bodies, which a later step would follow.
// Searching all of them is slow, so worldRemoveBody does it in checked builds alone.
bool checkBodyUnused(World* world, const Body* body) {
    BodyUse use = {body, nullptr};
    spatialHashEach(world->activeShapes, findShapeOnBody, &use);
    spatialHashEach(world->staticShapes, findShapeOnBody, &use);
    if (use.shape != nullptr) {
        return checkFail("worldRemoveBody", "body still carries shape %u in this world: remove its shapes and joints first",
                         use.shape->id);
    }
    const PtrArray* joints = world->joints;
    for (int i = 0; i < joints->count; i++) {
        auto* joint = static_cast<const Joint*>(joints->items[i]);
        if (joint->bodyA == body || joint->bodyB == body) {
            return checkFail("worldRemoveBody", "body is still joined by joint %d of this world: remove its shapes and joints first", i);
        }
    }
    return true;
}

Shape* worldRemoveShapeFrom(const char* function, World* world, Shape* shape, bool isStatic) {
    if (!worldAcceptsRemoval(function, world, shape, "shape")) return nullptr;
    SpatialHash* from = isStatic ? world->staticShapes : world->activeShapes;
    // The hash decides whether the shape belongs to the world on this side. Pairs are touched only
    // after it agrees, so a shape passed to the wrong function loses nothing.
    if (!spatialHashRemove(from, shape, shape->id)) {
        if (kChecked) {
            checkFail(function, "shape is not a %s shape of this world", isStatic ? "static" : "moving");
        }
        return nullptr;
    }
    worldRemoveShapePairs(world, shape);
    world->structureEdits += 1;
    // The shape now belongs to the caller, who may free it, since no pair refers to it any more.
    return shape;
}

}  // namespace

Body* worldRemoveBody(World* world, Body* body) {
    if (!worldAcceptsRemoval("worldRemoveBody", world, body, "body")) return nullptr;
    // Without the record of added objects this is simply true, and ptrArrayRemove below decides
    // alone.
    bool added = world->addedObjects == nullptr ||
                 hashSetFind(world->addedObjects, addressIdentity(body), body) != nullptr;
    // Skipped for a body that was never added: one that carries static shapes would otherwise be
    // reported as still in use, when the real reason is that it is not in the world's list.
    if (kChecked && added && !checkBodyUnused(world, body)) return nullptr;
    if (!added || !ptrArrayRemove(world->bodies, body)) {
        if (kChecked) checkFail("worldRemoveBody", "body is not in this world");
        return nullptr;
    }
    forgetAddedObject(world, body);
    world->structureEdits += 1;
    return body;
}

Shape* worldRemoveShape(World* world, Shape* shape) {
    return worldRemoveShapeFrom("worldRemoveShape", world, shape, false);
}

Shape* worldRemoveStaticShape(World* world, Shape* shape) {
    return worldRemoveShapeFrom("worldRemoveStaticShape", world, shape, true);
}

Joint* worldRemoveJoint(World* world, Joint* joint) {
    if (!worldAcceptsRemoval("worldRemoveJoint", world, joint, "joint")) return nullptr;
    if (!ptrArrayRemove(world->joints, joint)) {
        if (kChecked) checkFail("worldRemoveJoint", "joint is not in this world");
        return nullptr;
    }
    forgetAddedObject(world, joint);
    world->structureEdits += 1;
    return joint;
}

CollisionHandler* worldAddCollisionHandler(World* world, uint32_t typeA, uint32_t typeB,
                                           CollisionCallback callback, void* userData) {
    if (kChecked && !checkWorld("worldAddCollisionHandler", world)) return nullptr;
    uint32_t hash = hashPair(typeA, typeB);
    TypePairKey key = {typeA, typeB};
    // hashSetInsert would return an existing handler with its old callback, so the old one is
    // removed first. It is matched in either order: registering (2, 1) replaces (1, 2).
    std::free(hashSetRemove(world->handlers, hash, &key));
    HandlerValue value = {callback, userData};
    world->structureEdits += 1;
    return static_cast<CollisionHandler*>(hashSetInsert(world->handlers, hash, &key, &value));
}

void worldResizeStaticHash(World* world, float cellSize, int cellCount) {
    if (kChecked && !checkResize("worldResizeStaticHash", world, cellSize)) return;
    spatialHashResize(world->staticShapes, cellSize, cellCount);
    // Nothing in a step files the static shapes again, so they have to be put into the new cells
    // here.
    spatialHashRehash(world->staticShapes);
}

void worldResizeActiveHash(World* world, float cellSize, int cellCount) {
    if (kChecked && !checkResize("worldResizeActiveHash", world, cellSize)) return;
    // No rehash here, as the moving shapes are filed again in each step's collision phase.
    spatialHashResize(world->activeShapes, cellSize, cellCount);
}

void worldRehashStatic(World* world) {
    if (kChecked && !checkWorld("worldRehashStatic", world)) return;
    // Boxes first, then the rehash, which reads the stored boxes through worldShapeBounds.
    spatialHashEach(world->staticShapes, updateShapeBounds, nullptr);
    spatialHashRehash(world->staticShapes);
}

// Called by the spatial hashes for each candidate couple, static or moving. Returns the number of
// contacts, or 0 if the couple was filtered out, does not touch or was refused. In those cases an
// existing pair is not stamped, so it ages until the prune takes it.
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
    // A handler registered with a null callback turns off collisions between its two types, before
    // any geometry is computed.
    if (handler->callback == nullptr) return 0;

    Contact* contacts = nullptr;
    int count = worldNarrowPhase(world, sa, sb, &contacts);
    if (count == 0) return 0;
    if (!handlerAccepts(handler, sa, sb, contacts, count)) {
        // Until worldRefreshContactPair passes them on, the contacts belong to this function, so a
        // refusal has to free them.
        std::free(contacts);
        return 0;
    }

    ShapePairKey key = {sa, sb};
    // The set returns the pair it already has for these shapes or makes one through
    // contactPairSetTrans, which needs the world as its data. A pair known from the cache is
    // already in the set.
    auto* pair = known != nullptr ? known : static_cast<ContactPair*>(hashSetInsert(pairs, hash, &key, world));
    worldRefreshContactPair(world, pair, sa, sb, contacts, count);
    worldListContactPair(world, pair);
    return count;
}

// Puts the lower shape type first, so that the narrow phase meets each mix of types in one order:
// types 2 and 0 become 0 and 2. Equal types keep the order they came in.
NarrowPhaseOrder narrowPhaseOrder(Shape* a, Shape* b) { return a->type > b->type ? NarrowPhaseOrder{b, a} : NarrowPhaseOrder{a, b}; }

// The contacts come from the collision code that belongs to the chosen solver.
int worldNarrowPhase(const World* world, Shape* a, Shape* b, Contact** contacts) {
    return world->solver == 1 ? softCollideShapes(a, b, contacts) : collideShapes(a, b, contacts);
}

// A handler for types (1, 2) that meets shapes of types 2 and 1 gets them swapped, with -1 instead
// of 1 to say that the contacts were computed for the opposite order. A nonzero answer accepts the
// collision.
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
    // The stamp by which the prune judges a pair's age and worldRemoveShapePairs tells whether it
    // is in the current list.
    pair->lastStep = world->stepCount;
    contactPairInject(pair, contacts, count);
}

void worldListContactPair(World* world, ContactPair* pair) {
    // The count before the push is the slot the pair is about to take: with 3 pairs listed, it
    // gets index 3. worldUnlistContactPair depends on this match.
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
    // The joints' bodies are marked after the batches are built and before the first solve,
    // because the store and load around each joint pass exchange the marked bodies.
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
    // Each iteration solves contacts, then joints, so the joints work on velocities the contacts
    // have just changed and the next iteration answers what the joints did.
    for (int iteration = 0; iteration < world->iterations; iteration++) {
        contactBatchesApplyImpulses(batches);
        worldJointsInBatches(world, [&] { worldApplyJointImpulses(world); });
    }
    // Runs once after the last iteration, and before worldUpdatePositions moves the bodies with
    // the solved velocities.
    contactBatchesFinish(batches);
}

// The collision phase: every moving shape's world geometry and box, then its
// pairs with the static shapes and with each other, which make the new list.
void worldCollide(World* world) {
    // Takes last step's list before the count is reset, so that worldCollidePair can recognize
    // pairs that come up again in the same place.
    contactPairCacheTake(world->contactPairCache, world->contactPairList);
    world->contactPairList->count = 0;
    if (worldCollidesThreaded(world)) {
        worldCollideThreaded(world);
    } else {
        // A full walk of its own, since a query may meet any other moving shape, whose box has to
        // be current by then.
        spatialHashEach(world->activeShapes, updateShapeBounds, nullptr);
        spatialHashEach(world->activeShapes, worldQueryStatic, world);
        spatialHashQueryRehash(world->activeShapes, worldCollidePair, world);
    }
    // The cache holds plain pointers to pairs, which a shape removal or the next prune may free.
    contactPairCacheClear(world->contactPairCache);
}

}  // namespace

// Searches, insertions and removals in contactPairSet all need the same hash for a pair, so they
// should get it here and not call hashPair themselves.
uint32_t shapePairHash(const Shape* a, const Shape* b) { return hashPair(shapeIdentity(b), shapeIdentity(a)); }

// For code elsewhere that frees a pair; call it before the free, since the pair's shapes are read.
// It touches neither the set nor the list.
void worldForgetContactPair(World* world, ContactPair* pair) {
    if (world->pairsByShape != nullptr) unindexContactPair(world, pair);
}

// Works directly on the bodies, so while a contact solver holds their velocities the call has to
// stand between contactBatchesStoreShared and contactBatchesLoadShared. Joints run one after
// another in list order.
void worldPreStepJoints(World* world, float invDt) {
    PtrArray* joints = world->joints;
    for (int i = 0; i < joints->count; i++) {
        auto* joint = static_cast<Joint*>(joints->items[i]);
        joint->preStep(joint, invDt);
    }
}

void worldApplyJointImpulses(World* world) {
    PtrArray* joints = world->joints;
    for (int i = 0; i < joints->count; i++) {
        auto* joint = static_cast<Joint*>(joints->items[i]);
        joint->applyImpulse(joint);
    }
}

namespace {

// Frees the pairs not found touching for more than contactPersistence steps.
void worldPrunePairs(World* world) {
    ProfileScope timing(world, &StepProfile::prune);
    HashSetFilterFn prune = world->pairsByShape != nullptr ? pruneStaleIndexedContactPair : pruneStaleContactPair;
    // Tested before the threaded prune, so a world that saves states prunes on the calling thread,
    // where one list can collect the survivors.
    if (world->stateCache != nullptr) {
        SurvivorPrune survivors = {world, prune, worldStateSurvivors(world)};
        hashSetFilter(world->contactPairSet, pruneNotingSurvivors, &survivors);
    } else if (worldPrunesThreaded(world)) {
        worldPruneThreaded(world, prune);
    } else {
        hashSetFilter(world->contactPairSet, prune, world);
    }
}

// With damping 0.25 and dt 0.5 the factor is 4 to the power -0.5, or 0.5; two such steps leave
// 0.25 of the velocity, just as one step of length 1 does. Damping 0 makes the base infinite and
// the factor 0.
void worldUpdateVelocities(World* world, float dt) {
    ProfileScope timing(world, &StepProfile::velocities);
    // damping^dt: the loss per unit of time does not depend on the step length.
    float dampingFactor = float(std::pow(double(1.0f / world->damping), double(-dt)));
    void** bodies = world->bodies->items;
    Vec2 gravity = world->gravity;
    // The lambda copies the array pointer and the numbers. Each body is in one range and is
    // updated on its own, so the ranges may run in any order.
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
    // Two timers over the same call: collide counts the phase in any case, the other just when a
    // world with several threads ran it on one.
    ProfileScope alone(world, worldCollidesThreaded(world) ? nullptr : aloneOrNone(world, &StepProfile::collideOnOneThread));
    worldCollide(world);
}

void worldSolve(World* world, float invDt) {
    ProfileScope timing(world, &StepProfile::solve);
    // The threaded path does the same work in 1 + iterations passes: pass 0 stands for
    // worldPreStep and the rest for the loop of worldApplyImpulses, so 10 iterations make 11
    // passes.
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
    if (kChecked && !checkStep(world, dt)) return;
    // Set after the checks, since checkStep refuses a world already marked as stepping.
    SteppingScope scope(world);
    // Cleared before the step's own timer starts, so the figures describe one step and are not
    // summed over many.
    if (world->profile != nullptr) *world->profile = StepProfile{};
    ProfileScope timing(world, &StepProfile::step);
    float invDt = 1.0f / dt;

    // Has to come before the collision phase: a pair freed here may still be in last step's list,
    // and it must leave that list before the pair cache takes it over.
    worldPrunePairs(world);
    if (world->solver == 1) {
        // Collide once at the step's start, then the soft substeps.
        worldCollidePhase(world);
        {
            ProfileScope solving(world, &StepProfile::solve);
            ProfileScope alone(world, aloneOrNone(world, &StepProfile::solveOnOneThread));
            softStep(world, dt);
        }
        // Raised last, so that all pairs touched in this step carry the same stamp and afterwards
        // read as stepCount - 1.
        world->stepCount += 1;
        return;
    }
    // Gravity and forces enter the velocities before the solve, so the contacts can cancel the
    // motion into each other before positions change.
    worldUpdateVelocities(world, dt);
    worldCollidePhase(world);
    worldSolve(world, invDt);
    worldUpdatePositions(world, dt);
    world->stepCount += 1;
}

// Turning it on twice keeps the current figures; turning it off frees them, along with the target
// of any pointer worldStepProfile has returned.
void worldSetProfiling(World* world, bool on) {
    if (kChecked && !checkWorld("worldSetProfiling", world)) return;
    if (!on) {
        delete world->profile;
        world->profile = nullptr;
    } else if (world->profile == nullptr) {
        world->profile = new StepProfile{};
    }
}

// Null while profiling is off. The result belongs to the world and is overwritten by the next
// step, so copy it to keep it.
const StepProfile* worldStepProfile(const World* world) {
    if (kChecked && !checkNotNull("worldStepProfile", "world", world)) return nullptr;
    return world->profile;
}

}  // namespace rigid2d
