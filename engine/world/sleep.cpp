/*
 * Puts groups of resting bodies to sleep, wakes them, and saves and restores that state. In a
 * step, worldSleepStage counts rest times, merges the islands of touching bodies and puts an
 * island to sleep once all its bodies have rested long enough; its shapes move to the sleeping
 * hash and its touching pairs stay with it. Waking has two halves: wakeIsland clears the flags and
 * hands the pairs back, and flushWoken moves the shapes, which must happen before the island's
 * body list changes. A null island set means sleeping is off, and the stage and the wake functions
 * then do nothing.
 */
#include "engine/world/sleep.h"

#include <cmath>
#include <cstring>
#include <unordered_map>
#include <vector>

#include "engine/collision/contact_pair_set.h"
#include "engine/collision/shape.h"
#include "engine/collision/spatial_hash.h"
#include "engine/core/body_links.h"
#include "engine/core/check.h"
#include "engine/world/contact_events.h"
#include "engine/world/island.h"
#include "engine/world/world.h"
#include "rigid2d/sleep.h"

namespace rigid2d {

// The stage below reads its thresholds from the world's own tuning.sleep, not from here.
SleepTuning sleepTuning = {1.5f, 0.05f, 0.5f};

namespace {

// Null for a null world, one without internals, or one with sleeping off, so callers need a single
// test.
IslandSet* islandsOf(const World* world) {
    return world != nullptr && world->internals != nullptr ? world->internals->islands : nullptr;
}

// Moves the body's shapes that are in `from` into `into`. A shape that
// falls asleep takes its box and world geometry at the body's pose, so that
// what awake shapes meet of it depends on that pose alone.
void moveShapes(Body* body, SpatialHash* from, SpatialHash* into, bool fallingAsleep) {
    if (body->links == nullptr) return;
    for (Shape* shape : body->links->shapes) {
        // A shape that was not in the first hash is skipped, so a body whose shapes have already
        // moved can be passed again without inserting them twice.
        if (spatialHashRemove(from, shape, shape->id) == 0) continue;
        // Done between removal and insertion, so that the shape is binned at its fresh box. A
        // waking shape keeps the box it slept with.
        if (fallingAsleep) shapeUpdateBounds(shape);
        spatialHashInsert(into, shape, shape->id, shape->bounds);
    }
}

// After shapes came or went: both hashes walk by shape id, as if they had
// held their shapes from the start, and the sleeping hash's chains follow
// that walk, so that its contents alone decide what its queries meet.
void settleHashes(World* world) {
    // Ordering comes before the rehash, because the sleeping hash's chains are rebuilt by walking
    // its shapes in that order.
    spatialHashOrderByKey(world->activeShapes);
    spatialHashOrderByKey(world->sleepingShapes);
    spatialHashRehash(world->sleepingShapes);
}

// The shapes of the islands woken since the last call go back to the active
// hash.
void flushWoken(World* world, IslandSet* set) {
    // Returning here also spares the reordering of both hashes when nothing woke.
    if (set->woken.empty()) return;
    for (int index : set->woken) {
        // The shapes are found through the island's body list, so this must run before a woken
        // island is merged, split or loses a body; otherwise the shapes of the bodies that left it
        // would stay in the sleeping hash.
        for (Body* body : set->islands[size_t(index)].bodies) moveShapes(body, world->sleepingShapes, world->activeShapes, false);
    }
    set->woken.clear();
    settleHashes(world);
}

// Rebuilds the awake list in the world's body order, so that its order does not depend on the
// order in which islands woke. Whatever changes a sleeping flag or the world's bodies must set
// awakeStale, or the step goes on with the old list.
void refreshAwake(World* world, IslandSet* set) {
    if (!set->awakeStale) return;
    set->awake.clear();
    const PtrArray* bodies = world->bodies;
    for (int i = 0; i < bodies->count; i++) {
        if (static_cast<const Body*>(bodies->items[i])->sleep.sleeping == 0) set->awake.push_back(bodies->items[i]);
    }
    set->awakeStale = false;
    set->awakeEdits += 1;
}

// Wakes an island. Inside a step its pairs go to *inStep, for the collision
// phase to collide afresh; between steps (inStep null) they count as touched
// in the last one. Its shapes wait in the sleeping hash for flushWoken.
void wakeIsland(World* world, IslandSet* set, int index, std::vector<ContactPair*>* inStep) {
    Island& island = set->islands[size_t(index)];
    // Several bodies may ask for the same island, for example both ends of a pair; only the first
    // call does anything, so the island enters woken once.
    if (!island.sleeping) return;
    island.sleeping = false;
    for (Body* body : island.bodies) {
        body->sleep.sleeping = 0;
        // The island has to rest for the full time again before it can go back to sleep.
        body->sleep.restTime = 0.0f;
    }
    for (ContactPair* pair : island.pairs) {
        pair->sleeping = 0;
        worldEventsPairWakes(world, pair);
        if (inStep != nullptr) {
            inStep->push_back(pair);
        } else {
            // Dates the pair to the step before the current count: with stepCount at 120 the pair
            // is marked 119.
            pair->lastStep = world->stepCount - 1;
            worldNoteWokenPair(world, pair);
        }
    }
    // The pairs have been handed back, so the awake island must no longer hold them.
    island.pairs.clear();
    set->woken.push_back(index);
    set->awakeStale = true;
}

// Does nothing for a body that is awake or in no island, so callers may pass immovable bodies
// without testing them first.
void wakeBody(World* world, IslandSet* set, const Body* body, std::vector<ContactPair*>* inStep) {
    if (body->sleep.sleeping != 0 && body->sleep.island >= 0) wakeIsland(world, set, body->sleep.island, inStep);
}

// The body's own threshold, or the world's where it has none.
float ownOr(float own, float world) { return own >= 0.0f ? own : world; }

// Adds dt to the body's rest time while it moves slower than its
// thresholds; otherwise starts it again.
void updateRest(Body* body, const SleepTuning& tuning, float dt) {
    float linear = ownOr(body->sleep.linearSpeed, tuning.linearSpeed);
    float angular = ownOr(body->sleep.angularSpeed, tuning.angularSpeed);
    Vec2 v = body->velocity;
    float w = body->angularVelocity;
    // Speeds are compared squared, which needs no square root. With a linear threshold of 1.5 the
    // limit is 2.25: a velocity of (1, 1) gives 2 and rests, while (1.5, 0.5) gives 2.5 and does
    // not. A speed exactly at the limit still rests.
    bool resting = body->sleep.alwaysAwake == 0 && v.x * v.x + v.y * v.y <= linear * linear && w * w <= angular * angular;
    // One fast step loses all the rest gathered so far. With dt at 1/64 and a required time of
    // 0.5, a body needs 32 slow steps in a row.
    body->sleep.restTime = resting ? body->sleep.restTime + dt : 0.0f;
}

// The body's own time counts here, so bodies of one island may need different rests; sleepyIslands
// waits for the slowest.
bool restedLongEnough(const Body* body, const SleepTuning& tuning) {
    return body->sleep.restTime >= ownOr(body->sleep.time, tuning.time);
}

// The two bodies of a pair or joint that an island holds together: both
// movable and distinct.
bool joinsIslands(const Body* a, const Body* b) { return a != b && !bodyIsImmovable(a) && !bodyIsImmovable(b); }

// Merges the islands of the step's touching pairs, in list order.
void mergeTouching(World* world, IslandSet* set) {
    const PtrArray* list = world->contactPairList;
    for (int i = 0; i < list->count; i++) {
        const auto* pair = static_cast<const ContactPair*>(list->items[i]);
        const Body* a = pair->shapeA->body;
        const Body* b = pair->shapeB->body;
        // The island indices are read afresh for each pair, since islandMerge rewrites them. Take
        // three lone bodies in islands 0, 1 and 2: a pair of the first two merges 1 into 0, and a
        // pair of the last two then sees islands 0 and 2 and merges those.
        if (!joinsIslands(a, b) || a->sleep.island == b->sleep.island) continue;
        if (a->sleep.island >= 0 && b->sleep.island >= 0) islandMerge(set, a->sleep.island, b->sleep.island);
    }
}

// Gives every awake movable body an island and updates its rest time;
// immovable ones leave theirs.
void restBodies(World* world, IslandSet* set, float dt) {
    const SleepTuning& tuning = world->tuning.sleep;
    // Creating and freeing islands leaves the awake list alone, so it can be walked while that
    // happens.
    for (void* item : set->awake) {
        auto* body = static_cast<Body*>(item);
        if (bodyIsImmovable(body)) {
            // A body may have become immovable since it was given an island; left there, it would
            // tie its neighbours together.
            if (body->sleep.island >= 0) islandRemoveBody(set, body);
            continue;
        }
        if (body->sleep.island < 0) islandCreate(set, body);
        updateRest(body, tuning, dt);
    }
}

// The awake islands all of whose bodies rested long enough, in the order
// the awake bodies first name them.
std::vector<int> sleepyIslands(World* world, IslandSet* set) {
    enum : uint8_t { kUnseen, kSleepy, kAwake };
    // Sized by the islands that exist now, so this must run after splitOneDirty, which may add
    // some.
    std::vector<uint8_t> state(set->islands.size(), kUnseen);
    std::vector<int> seen;
    const SleepTuning& tuning = world->tuning.sleep;
    for (void* item : set->awake) {
        const auto* body = static_cast<const Body*>(item);
        int island = body->sleep.island;
        if (island < 0) continue;
        uint8_t& s = state[size_t(island)];
        if (s == kUnseen) seen.push_back(island);
        // One restless body settles the matter for its island: with a required time of 0.5, rests
        // of 0.6 and 0.3 make it kSleepy and then kAwake, and later bodies cannot turn it back.
        if (s != kAwake) s = restedLongEnough(body, tuning) ? kSleepy : kAwake;
    }
    std::erase_if(seen, [&](int island) { return state[size_t(island)] != kSleepy; });
    return seen;
}

// The parts of the given islands that still hang together through this
// step's touching pairs and the joints: each island keeps its first part
// and the others become islands of their own. Gives every part.
std::vector<int> splitIslands(World* world, IslandSet* set, const std::vector<int>& islands) {
    // A union-find over the bodies of all the given islands: place numbers the bodies in island
    // order, and parent starts with each body as its own root.
    std::unordered_map<const Body*, int> place;
    std::vector<int> parent;
    for (int index : islands) {
        for (const Body* body : set->islands[size_t(index)].bodies) {
            place.emplace(body, int(parent.size()));
            parent.push_back(int(parent.size()));
        }
    }
    auto root = [&](int i) {
        while (parent[size_t(i)] != i) i = parent[size_t(i)] = parent[size_t(parent[size_t(i)])];
        return i;
    };
    auto join = [&](const Body* a, const Body* b) {
        if (!joinsIslands(a, b)) return;
        auto ia = place.find(a);
        auto ib = place.find(b);
        // Bodies outside the given islands have no place, so their pairs and joints are passed
        // over.
        if (ia == place.end() || ib == place.end()) return;
        int ra = root(ia->second);
        int rb = root(ib->second);
        // The lower root wins, so a part's root is its earliest body and the outcome does not
        // depend on the order of the joins.
        if (ra != rb) parent[size_t(std::max(ra, rb))] = std::min(ra, rb);
    };
    const PtrArray* list = world->contactPairList;
    for (int i = 0; i < list->count; i++) {
        const auto* pair = static_cast<const ContactPair*>(list->items[i]);
        join(pair->shapeA->body, pair->shapeB->body);
    }
    for (int i = 0; i < world->joints->count; i++) {
        const auto* joint = static_cast<const Joint*>(world->joints->items[i]);
        join(joint->bodyA, joint->bodyB);
    }
    std::vector<int> parts;
    for (int index : islands) {
        // Taken out of the island first, because the loop refills it and islandCreate may move the
        // islands in memory. For the same reason the islands are looked up by index each time
        // below.
        std::vector<Body*> bodies = std::move(set->islands[size_t(index)].bodies);
        // Parts in the order of their first body; the first keeps the island.
        std::unordered_map<int, int> islandOfRoot;
        set->islands[size_t(index)].bodies.clear();
        for (Body* body : bodies) {
            int r = root(place[body]);
            auto found = islandOfRoot.find(r);
            if (found == islandOfRoot.end()) {
                // Suppose island 4 holds bodies at places 0, 1 and 2, and only 0 and 2 touch. Body
                // 0 has root 0 and keeps island 4, body 1 is its own root and gets a new island,
                // and body 2 finds root 0 and joins island 4.
                int island = islandOfRoot.empty() ? index : islandCreate(set, body);
                islandOfRoot.emplace(r, island);
                parts.push_back(island);
                if (island != index) continue;  // islandCreate placed the body
                found = islandOfRoot.find(r);
            }
            set->islands[size_t(found->second)].bodies.push_back(body);
            body->sleep.island = found->second;
        }
    }
    return parts;
}

// Splits the first awake island marked dirty, so that a body that left an
// island does not keep the rest of it awake.
void splitOneDirty(World* world, IslandSet* set) {
    // Splits at most one island per step, which spreads the cost; dirtyNext remembers where to go
    // on in the next step.
    while (set->dirtyNext < set->dirty.size()) {
        int index = set->dirty[set->dirtyNext++];
        Island& island = set->islands[size_t(index)];
        // The entry may be out of date: its island may have been freed, already split or put to
        // sleep since it was marked.
        if (!island.used || !island.dirty || island.sleeping) continue;
        // Cleared before the split, since splitIslands may grow the set and leave this reference
        // dangling.
        island.dirty = false;
        splitIslands(world, set, {index});
        break;
    }
    // The list is emptied only once every entry has been taken, so that dirtyNext never points
    // past entries still waiting.
    if (set->dirtyNext == set->dirty.size()) {
        set->dirty.clear();
        set->dirtyNext = 0;
    }
}

// Puts the islands to sleep: their bodies stop, their touching pairs of this
// step are kept with them, their shapes move to the sleeping hash.
void sleepIslands(World* world, IslandSet* set, const std::vector<int>& islands) {
    // All bodies are flagged before the pair list is walked, because the walk below finds each
    // pair's holder by those flags.
    for (int index : islands) {
        Island& island = set->islands[size_t(index)];
        island.sleeping = true;
        island.pairs.clear();
        for (Body* body : island.bodies) {
            body->sleep.sleeping = 1;
            // The bias velocities are cleared as well, so that a woken body starts from a full
            // stop.
            body->velocity = {0.0f, 0.0f};
            body->angularVelocity = 0.0f;
            body->biasVelocity = {0.0f, 0.0f};
            body->biasAngularVelocity = 0.0f;
            moveShapes(body, world->activeShapes, world->sleepingShapes, true);
        }
    }
    const PtrArray* list = world->contactPairList;
    for (int i = 0; i < list->count; i++) {
        auto* pair = static_cast<ContactPair*>(list->items[i]);
        const Body* a = pair->shapeA->body;
        const Body* b = pair->shapeB->body;
        // A pair with an immovable body is held by its sleeping side. Two movable bodies that
        // touch were merged into one island earlier in the stage, so either of them names the
        // right holder.
        const Body* holder = a->sleep.sleeping != 0 ? a : b->sleep.sleeping != 0 ? b : nullptr;
        if (holder == nullptr) continue;
        pair->sleeping = 1;
        worldEventsPairSleeps(world, pair);
        // Filed in list order, which is also the order in which wakeIsland hands the pairs back.
        set->islands[size_t(holder->sleep.island)].pairs.push_back(pair);
    }
    set->awakeStale = true;
    settleHashes(world);
}

bool checkBody(const char* function, const Body* body) { return checkNotNull(function, "body", body); }

}  // namespace

// Deleting null does nothing, so the set of a world with sleeping off may be passed as it is.
void islandSetFree(IslandSet* set) { delete set; }

// Needs sleeping to be on. The view is one per thread and points into the set's own list, so it
// holds only until the next call on that thread or the next rebuild of the list.
const PtrArray* worldAwakeBodies(World* world) {
    IslandSet* set = islandsOf(world);
    refreshAwake(world, set);
    thread_local PtrArray view;
    view = {int(set->awake.size()), int(set->awake.size()), set->awake.data()};
    return &view;
}

// Two equal counts from the same island set mean the awake list was not rebuilt in between. A
// replaced set starts from zero again.
uint64_t worldStepBodyEdits(const World* world) {
    const IslandSet* set = islandsOf(world);
    return set == nullptr ? 0 : set->awakeEdits;
}

// The order matters. Woken shapes move while their islands are still whole; every movable awake
// body then has an island before touching pairs merge them; and the sleepy islands are picked only
// after the merge, so that a restless neighbour keeps the whole group awake.
void worldSleepStage(World* world, float dt) {
    IslandSet* set = islandsOf(world);
    if (set == nullptr) return;
    worldNoteRecentPairs(world);
    flushWoken(world, set);
    refreshAwake(world, set);
    restBodies(world, set, dt);
    mergeTouching(world, set);
    splitOneDirty(world, set);
    std::vector<int> sleepy = sleepyIslands(world, set);
    if (sleepy.empty()) return;
    // Sleepy islands are split first, so that bodies that no longer hang together sleep, and later
    // wake, apart.
    sleepIslands(world, set, splitIslands(world, set, sleepy));
}

// Losing a touch may leave an island in two parts, so it is only marked here; the search for parts
// waits for the stage. When both bodies share an island the second mark does nothing.
void worldSleepPairGone(World* world, const ContactPair* pair) {
    IslandSet* set = islandsOf(world);
    if (set == nullptr) return;
    const Body* a = pair->shapeA->body;
    const Body* b = pair->shapeB->body;
    if (!joinsIslands(a, b)) return;
    for (const Body* body : {a, b}) {
        if (body->sleep.island >= 0) islandMarkDirty(set, body->sleep.island);
    }
}

// The shapes stay in the sleeping hash after this call, until the next flushWoken, which
// worldSleepStage runs before it changes any island.
void worldWakeInStep(World* world, Body* body, std::vector<ContactPair*>* woken) {
    if (IslandSet* set = islandsOf(world)) wakeBody(world, set, body, woken);
}

// For use between steps: the pairs count as touched in the last step and the shapes return to the
// active hash at once.
void worldWakeBody(World* world, Body* body) {
    IslandSet* set = islandsOf(world);
    if (set == nullptr) return;
    wakeBody(world, set, body, nullptr);
    flushWoken(world, set);
}

// Wakes what the shape touches as well as its own body. For a shape of an immovable body, which is
// in no island, it is the pairs that lead to the bodies resting on it.
void worldWakeShapeTouches(World* world, Shape* shape) {
    IslandSet* set = islandsOf(world);
    if (set == nullptr) return;
    wakeBody(world, set, shape->body, nullptr);
    const PtrArray* pairs = worldPairsOfShape(world, shape);
    for (int i = 0; pairs != nullptr && i < pairs->count; i++) {
        const auto* pair = static_cast<const ContactPair*>(pairs->items[i]);
        wakeBody(world, set, pair->shapeA->body, nullptr);
        wakeBody(world, set, pair->shapeB->body, nullptr);
    }
    // One flush after all the wakes, so that the hashes are put in order once.
    flushWoken(world, set);
}

// Goes by island index, so the pairs are handed back in an order that depends only on the islands.
void worldWakeAll(World* world) {
    IslandSet* set = islandsOf(world);
    if (set == nullptr) return;
    for (size_t i = 0; i < set->islands.size(); i++) {
        if (set->islands[i].used && set->islands[i].sleeping) wakeIsland(world, set, int(i), nullptr);
    }
    flushWoken(world, set);
}

namespace {

// Wakes both bodies of a joint that comes or goes, between steps.
void wakeJointBodies(World* world, IslandSet* set, const Joint* joint) {
    wakeBody(world, set, joint->bodyA, nullptr);
    wakeBody(world, set, joint->bodyB, nullptr);
    flushWoken(world, set);
}

}  // namespace

// Both bodies are woken first, because merging drops the pairs that a sleeping island holds. A
// body that has not been through a stage yet has no island and gets one here. Nothing merges
// unless both bodies are movable and in this world.
void worldSleepJointAdded(World* world, Joint* joint) {
    IslandSet* set = islandsOf(world);
    if (set == nullptr) return;
    wakeJointBodies(world, set, joint);
    Body* a = joint->bodyA;
    Body* b = joint->bodyB;
    if (!joinsIslands(a, b) || a->world != world || b->world != world) return;
    if (a->sleep.island < 0) islandCreate(set, a);
    if (b->sleep.island < 0) islandCreate(set, b);
    if (a->sleep.island != b->sleep.island) islandMerge(set, a->sleep.island, b->sleep.island);
}

void worldSleepJointRemoved(World* world, Joint* joint) {
    IslandSet* set = islandsOf(world);
    if (set == nullptr) return;
    wakeJointBodies(world, set, joint);
    // Where the joint's two bodies share an island, one mark covers both; an immovable first body
    // has no island to mark.
    if (joint->bodyA->sleep.island >= 0) islandMarkDirty(set, joint->bodyA->sleep.island);
}

// The body starts awake and without an island; restBodies gives it one in the next stage if it is
// movable.
void worldSleepBodyAdded(World* world, Body* body) {
    IslandSet* set = islandsOf(world);
    if (set == nullptr) return;
    body->sleep.sleeping = 0;
    body->sleep.island = -1;
    body->sleep.restTime = 0.0f;
    set->awakeStale = true;
}

// The island is woken and its shapes are moved while the body is still a member, since flushWoken
// finds shapes through the member list. Only then does the body leave, and the awake list is
// rebuilt without it.
void worldSleepBodyRemoved(World* world, Body* body) {
    IslandSet* set = islandsOf(world);
    if (set == nullptr) return;
    wakeBody(world, set, body, nullptr);
    flushWoken(world, set);
    islandRemoveBody(set, body);
    body->sleep.restTime = 0.0f;
    set->awakeStale = true;
}

// Replaces only the set. The bodies keep their sleep.island values, which name islands the new set
// does not have, so bodies that stay need those fields set again.
void worldSleepReset(World* world) {
    if (world->internals->islands == nullptr) return;
    delete world->internals->islands;
    world->internals->islands = new IslandSet();
}

// Asks the hash and not the body's flag, so a shape woken inside a step still counts as sleeping
// until flushWoken moves it.
bool worldShapeSleeps(const World* world, const Shape* shape) {
    return hashSetFind(world->sleepingShapes->handleSet, shape->id, const_cast<Shape*>(shape)) != nullptr;
}

void worldSetSleeping(World* world, bool on) {
    if (!checkWorld("worldSetSleeping", world)) return;
    if (on == (world->internals->islands != nullptr)) return;
    if (!on) {
        // Waking comes before the set is deleted, as the sleeping islands hold pairs and have
        // shapes in the sleeping hash that must go back first.
        worldWakeAll(world);
        const PtrArray* bodies = world->bodies;
        for (int i = 0; i < bodies->count; i++) {
            auto* body = static_cast<Body*>(bodies->items[i]);
            body->sleep.island = -1;
            body->sleep.restTime = 0.0f;
        }
        delete world->internals->islands;
        world->internals->islands = nullptr;
        return;
    }
    IslandSet* set = new IslandSet();
    world->internals->islands = set;
    const PtrArray* bodies = world->bodies;
    for (int i = 0; i < bodies->count; i++) {
        auto* body = static_cast<Body*>(bodies->items[i]);
        body->sleep.island = -1;
        body->sleep.restTime = 0.0f;
        // Every movable body starts alone. Joints merge islands just below, and touching pairs do
        // so in the next stage.
        if (!bodyIsImmovable(body)) islandCreate(set, body);
    }
    for (int i = 0; i < world->joints->count; i++) {
        const auto* joint = static_cast<const Joint*>(world->joints->items[i]);
        const Body* a = joint->bodyA;
        const Body* b = joint->bodyB;
        if (joinsIslands(a, b) && a->sleep.island >= 0 && b->sleep.island >= 0 && a->sleep.island != b->sleep.island) {
            islandMerge(set, a->sleep.island, b->sleep.island);
        }
    }
}

bool worldIsSleeping(const World* world) {
    return checkNotNull("worldIsSleeping", "world", world) && world->internals->islands != nullptr;
}

// Counts from the bodies' flags, since the set's awake list may be stale. Immovable bodies with a
// clear flag count too, and with sleeping off every body does.
int worldAwakeBodyCount(const World* world) {
    if (!checkNotNull("worldAwakeBodyCount", "world", world)) return 0;
    const IslandSet* set = world->internals->islands;
    if (set == nullptr) return world->bodies->count;
    int awake = 0;
    const PtrArray* bodies = world->bodies;
    for (int i = 0; i < bodies->count; i++) awake += static_cast<const Body*>(bodies->items[i])->sleep.sleeping == 0;
    return awake;
}

bool bodyIsSleeping(const Body* body) { return checkBody("bodyIsSleeping", body) && body->sleep.sleeping != 0; }

// Wakes the body's whole island. A body already awake returns early and keeps the rest time it has
// gathered.
void bodyWake(Body* body) {
    if (!checkBody("bodyWake", body) || body->sleep.sleeping == 0) return;
    World* world = body->world;
    if (world == nullptr || !checkWorld("bodyWake", world)) return;
    worldWakeBody(world, body);
}

// Any finite value is taken: a negative one, such as -1, makes ownOr use the world's threshold
// instead. Nothing is stored if one check fails, and a sleeping body is not woken.
void bodySetSleepThreshold(Body* body, float linearSpeed, float angularSpeed, float time) {
    constexpr const char* fn = "bodySetSleepThreshold";
    if (!(checkBody(fn, body) && checkFinite(fn, "linearSpeed", linearSpeed) &&
          checkFinite(fn, "angularSpeed", angularSpeed) && checkFinite(fn, "time", time))) {
        return;
    }
    body->sleep.linearSpeed = linearSpeed;
    body->sleep.angularSpeed = angularSpeed;
    body->sleep.time = time;
}

// While this is on, updateRest holds the body's rest time at zero; once it is off, the time counts
// up from there.
void bodySetAlwaysAwake(Body* body, bool on) {
    if (!checkBody("bodySetAlwaysAwake", body)) return;
    body->sleep.alwaysAwake = on ? 1 : 0;
    if (on) bodyWake(body);
}

// ---- Saved states ----------------------------------------------------------------

namespace {

// Copies the bits rather than the number, so that a restored rest time is exactly the saved one.
uint32_t wordOf(float x) {
    uint32_t w;
    std::memcpy(&w, &x, sizeof w);
    return w;
}

float floatOf(uint32_t w) {
    float x;
    std::memcpy(&x, &w, sizeof x);
    return x;
}

// The flags add up in one word: a used, sleeping island is 3, and 7 is the highest value readSleep
// accepts.
enum IslandFlag : uint32_t { kIslandUsed = 1, kIslandSleeping = 2, kIslandDirty = 4 };

// Must match the words worldSleepSave writes for each body, since readSleep uses it to check that
// enough remain.
constexpr size_t kWordsPerBody = 3;  // rest time, island, sleeping

// Reads the words in order, refusing to run past their end.
struct WordReader {
    const uint32_t* at;
    const uint32_t* end;
    // At the end of the words it returns false and leaves *out as it was.
    bool take(uint32_t* out) {
        if (at == end) return false;
        *out = *at++;
        return true;
    }
};

}  // namespace

// Writes an on word, three counts, the bodies' records, the islands with their members, then the
// free and dirty lists; readSleep takes them in the same order. With sleeping off a single 0 is
// written. Two bodies in one awake island, with nothing free or dirty, take 1 + 3 + 6 + 5 = 15
// words.
void worldSleepSave(const World* world, const std::vector<ContactPair*>& statePairs, std::vector<uint32_t>* out) {
    const IslandSet* set = islandsOf(world);
    out->push_back(set != nullptr ? 1 : 0);
    if (set == nullptr) return;
    const PtrArray* bodies = world->bodies;
    std::unordered_map<const Body*, uint32_t> place;
    for (int i = 0; i < bodies->count; i++) place.emplace(static_cast<const Body*>(bodies->items[i]), uint32_t(i));
    std::unordered_map<const ContactPair*, uint32_t> pairIndex;
    for (const Island& island : set->islands) {
        // The index of pairs is built only if some island holds pairs, which spares a world with
        // nothing asleep the work.
        if (!island.pairs.empty()) {
            for (size_t i = 0; i < statePairs.size(); i++) pairIndex.emplace(statePairs[i], uint32_t(i));
            break;
        }
    }
    out->push_back(uint32_t(set->islands.size()));
    out->push_back(uint32_t(set->freeIslands.size()));
    out->push_back(uint32_t(set->dirty.size() - set->dirtyNext));
    for (int i = 0; i < bodies->count; i++) {
        const BodySleep& sleep = static_cast<const Body*>(bodies->items[i])->sleep;
        out->push_back(wordOf(sleep.restTime));
        // A body without an island writes -1 as the largest 32-bit word, and the cast in readSleep
        // turns it back.
        out->push_back(uint32_t(sleep.island));
        out->push_back(sleep.sleeping);
    }
    for (const Island& island : set->islands) {
        out->push_back((island.used ? kIslandUsed : 0u) | (island.sleeping ? kIslandSleeping : 0u) |
                       (island.dirty ? kIslandDirty : 0u));
        out->push_back(uint32_t(island.bodies.size()));
        out->push_back(uint32_t(island.pairs.size()));
        for (const Body* body : island.bodies) out->push_back(place.at(body));
        // Throws if the pair is not among statePairs, so the caller must include the pairs of
        // sleeping islands there.
        for (const ContactPair* pair : island.pairs) out->push_back(pairIndex.at(pair));
    }
    // Kept in order, because islandCreate takes the last one first and a restored world must hand
    // out the same indices.
    for (int index : set->freeIslands) out->push_back(uint32_t(index));
    for (size_t i = set->dirtyNext; i < set->dirty.size(); i++) out->push_back(uint32_t(set->dirty[i]));
}

namespace {

// Reads sleeping's words into a fresh island set and the bodies' records,
// checking every index; applies nothing unless `into` is given.
bool readSleep(const World* world, const uint32_t* words, size_t count, size_t pairCount, IslandSet* into,
               std::vector<BodySleep>* bodySleep, const std::vector<ContactPair*>* statePairs) {
    WordReader r{words, words + count};
    uint32_t on = 0;
    if (!r.take(&on) || on > 1) return false;
    if (on == 0) return r.at == r.end;
    uint32_t islands = 0, free = 0, dirty = 0;
    if (!(r.take(&islands) && r.take(&free) && r.take(&dirty))) return false;
    auto bodies = size_t(world->bodies->count);
    // Checked once for all bodies, before the resize, so the takes in the loop below cannot run
    // out.
    if (size_t(r.end - r.at) < bodies * kWordsPerBody) return false;
    bodySleep->resize(bodies);
    for (size_t i = 0; i < bodies; i++) {
        BodySleep& sleep = (*bodySleep)[i];
        uint32_t rest = 0, island = 0, sleeping = 0;
        r.take(&rest);
        r.take(&island);
        r.take(&sleeping);
        sleep.restTime = floatOf(rest);
        sleep.island = int(island);
        sleep.sleeping = sleeping != 0 ? 1 : 0;
        // With two islands the indices -1, 0 and 1 are accepted. A rest time that is not finite is
        // refused.
        if (!std::isfinite(sleep.restTime) || sleeping > 1 || (sleep.island < -1 || sleep.island >= int(islands))) {
            return false;
        }
    }
    if (into != nullptr) into->islands.assign(islands, Island{});
    for (uint32_t k = 0; k < islands; k++) {
        uint32_t flags = 0, bodyCount = 0, pairs = 0;
        if (!(r.take(&flags) && r.take(&bodyCount) && r.take(&pairs)) || flags > 7) return false;
        // Covers both lists of this island, so the takes in the two loops below need no check of
        // their own.
        if (size_t(r.end - r.at) < size_t(bodyCount) + pairs) return false;
        Island* island = into != nullptr ? &into->islands[k] : nullptr;
        if (island != nullptr) {
            island->used = (flags & kIslandUsed) != 0;
            island->sleeping = (flags & kIslandSleeping) != 0;
            island->dirty = (flags & kIslandDirty) != 0;
        }
        for (uint32_t b = 0; b < bodyCount; b++) {
            uint32_t at = 0;
            r.take(&at);
            // The island's list and the body's own record must name the same island.
            if (at >= bodies || (*bodySleep)[at].island != int(k)) return false;
            if (island != nullptr) island->bodies.push_back(static_cast<Body*>(world->bodies->items[at]));
        }
        for (uint32_t p = 0; p < pairs; p++) {
            uint32_t index = 0;
            r.take(&index);
            if (index >= pairCount) return false;
            if (island != nullptr) island->pairs.push_back((*statePairs)[index]);
        }
    }
    // The rest must be exactly the two lists, so words left over are refused as well as missing
    // ones.
    if (size_t(r.end - r.at) != size_t(free) + dirty) return false;
    for (uint32_t i = 0; i < free + dirty; i++) {
        uint32_t index = 0;
        r.take(&index);
        if (index >= islands) return false;
        if (into != nullptr) (i < free ? into->freeIslands : into->dirty).push_back(int(index));
    }
    return true;
}

}  // namespace

// A dry run of the restore: with no set to fill, readSleep only checks, and the world is left
// unchanged.
bool worldSleepCheck(const World* world, const uint32_t* words, size_t count, size_t pairCount) {
    std::vector<BodySleep> bodySleep;
    return readSleep(world, words, count, pairCount, nullptr, &bodySleep, nullptr);
}

// The words must already have passed worldSleepCheck for this world and this number of pairs: the
// first word is read directly and the result of readSleep is not looked at. The bodies' poses must
// be restored before, because the sleeping shapes take their boxes from them.
void worldSleepRestore(World* world, const uint32_t* words, size_t count, const std::vector<ContactPair*>& statePairs) {
    if (words[0] == 0 && world->internals->islands == nullptr) return;
    // Start from every shape awake, the islands forgotten: they may name
    // pairs the restore has freed. Each sleeping shape leaves its hash at the
    // box it was binned with.
    std::vector<Shape*> sleepingShapes;
    // The shapes are gathered first, so that the hash is not changed while it is being walked.
    spatialHashEach(
        world->sleepingShapes,
        [](void* shape, void* list) { static_cast<std::vector<Shape*>*>(list)->push_back(static_cast<Shape*>(shape)); },
        &sleepingShapes);
    for (Shape* shape : sleepingShapes) spatialHashRemove(world->sleepingShapes, shape, shape->id);
    for (Shape* shape : sleepingShapes) spatialHashInsert(world->activeShapes, shape, shape->id, shape->bounds);
    // Every pair starts as awake; those that the restored islands hold are flagged again below.
    for (ContactPair* pair : statePairs) pair->sleeping = 0;
    delete world->internals->islands;
    world->internals->islands = nullptr;
    const PtrArray* bodies = world->bodies;
    if (words[0] == 0) {
        for (int i = 0; i < bodies->count; i++) {
            BodySleep& sleep = static_cast<Body*>(bodies->items[i])->sleep;
            sleep.sleeping = 0;
            sleep.island = -1;
            sleep.restTime = 0.0f;
        }
        settleHashes(world);
        return;
    }
    auto* set = new IslandSet();
    world->internals->islands = set;
    std::vector<BodySleep> bodySleep;
    readSleep(world, words, count, statePairs.size(), set, &bodySleep, &statePairs);
    for (const Island& island : set->islands) {
        for (ContactPair* pair : island.pairs) pair->sleeping = 1;
    }
    for (int i = 0; i < bodies->count; i++) {
        auto* body = static_cast<Body*>(bodies->items[i]);
        const BodySleep& from = bodySleep[size_t(i)];
        // Only the three saved fields are copied. The body's own thresholds and alwaysAwake are
        // not in the words, and copying the whole record would overwrite them.
        body->sleep.restTime = from.restTime;
        body->sleep.island = from.island;
        body->sleep.sleeping = from.sleeping;
        if (body->sleep.sleeping != 0) moveShapes(body, world->activeShapes, world->sleepingShapes, true);
    }
    settleHashes(world);
    worldForgetRecentPairs(world);
}

}  // namespace rigid2d
