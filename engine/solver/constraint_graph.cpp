#include "engine/solver/constraint_graph.h"

#include <algorithm>
#include <atomic>
#include <bit>
#include <cstddef>

#include "engine/collision/contact_pair.h"
#include "engine/core/body_links.h"
#include "engine/core/check.h"
#include "engine/core/prefetch.h"
#include "engine/solver/joint.h"
#include "engine/step/task_system.h"
#include "engine/world/world.h"
#include "rigid2d/contact_pair.h"
#include "rigid2d/joint.h"
#include "rigid2d/shape.h"

namespace rigid2d {

namespace {

uint32_t maskOf(const uint32_t* colours) { return colours != nullptr ? *colours : 0; }

// The lowest colour in neither mask, or -1.
int lowestFreeColour(uint32_t used) {
    int colour = std::countr_zero(~used);
    return colour < kGraphColours ? colour : -1;
}

// Set 0 is the overflow, set 1 + c colour c.
int setOf(int colour) { return colour < 0 ? 0 : 1 + colour; }

// Places per block of gatherSets. Fixed, so that the blocks, and so the
// order within each set, are the same for every thread count.
constexpr int kGatherBlock = 4096;

// Fills sets with the places 0 to count - 1 by set, each set in place order;
// setAt(i) gives place i's set, or -1 to leave it out. On the world's
// threads: each block of places counts its sets, then writes its places from
// where the blocks before it end in each set.
template <typename SetAt>
void gatherSets(World* world, ColourSets* sets, int count, SetAt setAt) {
    int blocks = (count + kGatherBlock - 1) / kGatherBlock;
    std::vector<int>& starts = sets->blockStarts;
    starts.assign(size_t(blocks) * kColourSets, 0);
    int* at = starts.data();
    worldParallelFor(world, blocks, 1, [=](int begin, int end) {
        for (int k = begin; k < end; k++) {
            int* sizes = at + size_t(k) * kColourSets;
            for (int i = k * kGatherBlock; i < std::min(count, (k + 1) * kGatherBlock); i++) {
                int set = setAt(i);
                if (set >= 0) sizes[set] += 1;
            }
        }
    });
    sets->begin[0] = 0;
    sets->used = 0;
    for (int set = 0; set < kColourSets; set++) {
        int place = sets->begin[set];
        for (int k = 0; k < blocks; k++) {
            int size = at[size_t(k) * kColourSets + size_t(set)];
            at[size_t(k) * kColourSets + size_t(set)] = place;
            place += size;
        }
        sets->begin[set + 1] = place;
        if (place != sets->begin[set]) sets->used = set + 1;
    }
    sets->order.resize(size_t(sets->begin[kColourSets]));
    int* order = sets->order.data();
    worldParallelFor(world, blocks, 1, [=](int begin, int end) {
        for (int k = begin; k < end; k++) {
            int* cursor = at + size_t(k) * kColourSets;
            for (int i = k * kGatherBlock; i < std::min(count, (k + 1) * kGatherBlock); i++) {
                int set = setAt(i);
                if (set >= 0) order[cursor[set]++] = i;
            }
        }
    });
}

struct PairBodies {
    uint32_t* a;
    uint32_t* b;
};

// Takes colour c for the bodies when neither has it; false if one has.
bool takeColour(PairBodies bodies, int colour) {
    uint32_t bit = uint32_t(1) << colour;
    if (((maskOf(bodies.a) | maskOf(bodies.b)) & bit) != 0) return false;
    if (bodies.a != nullptr) *bodies.a |= bit;
    if (bodies.b != nullptr) *bodies.b |= bit;
    return true;
}

}  // namespace

namespace {

// The body's entry in the soft step's arrays of this generation, or -1.
int32_t softEntryOf(const Body* body, uint32_t generation) {
    const BodyLinks* links = body->links;
    return links->softGeneration == generation ? links->softEntry : -1;
}

// Where a movable body's colour mask lives while the pairs are coloured: in
// the compact masks by its soft entry, or, for a body without one, in its
// links (cleared once the pairs are read).
uint32_t* pairMaskOf(Body* body, int32_t entry, uint32_t* entryMasks) {
    if (bodyIsImmovable(body)) return nullptr;
    return entry >= 0 ? &entryMasks[entry] : &body->links->colours;
}

// How many pairs ahead the colouring's read of the pairs asks for each
// record of the chain pair, shapes, bodies, links: each is asked for once
// the record that points to it has had time to arrive.
constexpr int kAheadPair = 24;
constexpr int kAheadShapes = 16;
constexpr int kAheadBodies = 8;
constexpr int kAheadLinks = 4;

RIGID2D_PREFETCH_INLINE void prefetchShape(const Shape* shape) {
    prefetchBytes(&shape->body, offsetof(Shape, world) - offsetof(Shape, body));  // the body and the materials
}

RIGID2D_PREFETCH_INLINE void prefetchBody(const Body* body) {
    prefetchLine(&body->invMass);
    prefetchLine(&body->links);
}

// Asks for what pair i + kAhead... of the list's count will need.
RIGID2D_PREFETCH_INLINE void prefetchPairsAhead(void* const* items, int i, int count) {
    auto pairAt = [items](int k) { return static_cast<const ContactPair*>(items[k]); };
    if (i + kAheadPair < count) prefetchBytes(items[i + kAheadPair], offsetof(ContactPair, inlineContacts));
    if (i + kAheadShapes < count) {
        prefetchShape(pairAt(i + kAheadShapes)->shapeA);
        prefetchShape(pairAt(i + kAheadShapes)->shapeB);
    }
    if (i + kAheadBodies < count) {
        prefetchBody(pairAt(i + kAheadBodies)->shapeA->body);
        prefetchBody(pairAt(i + kAheadBodies)->shapeB->body);
    }
    if (i + kAheadLinks < count) {
        for (const Shape* shape : {pairAt(i + kAheadLinks)->shapeA, pairAt(i + kAheadLinks)->shapeB}) {
            if (shape->body->links != nullptr) prefetchLine(&shape->body->links->softEntry);
        }
    }
}

}  // namespace

void graphColourPairs(World* world, ColourSets* sets, uint32_t generation, int entryCount) {
    const PtrArray* list = world->contactPairList;
    int count = list->count;
    int step = world->stepCount;
    // One pass over the pairs, on the world's threads, gathers what the
    // colouring needs (each pair's body masks and the colour it may keep)
    // into one compact array, which the other passes read; a last pass
    // writes the colours back. The masks start cleared.
    std::vector<ColourSets::PairEntry>& entries = sets->pairs;
    entries.resize(size_t(count));
    sets->entryMasks.assign(size_t(entryCount), 0);
    uint32_t* masks = sets->entryMasks.data();
    void** items = list->items;
    std::atomic<bool> unentered{false};  // a movable body without an entry keeps its mask in its links
    worldParallelFor(world, count, threadedMinimums.softPairsPerRange, [=, &entries, &unentered](int begin, int end) {
        for (int i = begin; i < end; i++) {
            prefetchPairsAhead(items, i, count);
            auto* pair = static_cast<ContactPair*>(items[i]);
            contactPairCombineMaterials(pair);  // while its shapes are at hand
            bool keeps = pair->colour >= 0 && pair->colourStep == step - 1;
            Body* a = pair->shapeA->body;
            Body* b = pair->shapeB->body;
            int32_t entryA = softEntryOf(a, generation);
            int32_t entryB = softEntryOf(b, generation);
            ColourSets::PairEntry& e = entries[size_t(i)];
            e = {pairMaskOf(a, entryA, masks), pairMaskOf(b, entryB, masks), keeps ? pair->colour : kColourNone,
                 pair->contactCount, a, b, entryA, entryB};
            if ((e.a != nullptr && entryA < 0) || (e.b != nullptr && entryB < 0)) {
                unentered.store(true, std::memory_order_relaxed);
            }
        }
    });
    if (unentered.load(std::memory_order_relaxed)) {
        for (const ColourSets::PairEntry& e : entries) {
            if (e.a != nullptr && e.entryA < 0) *e.a = 0;
            if (e.b != nullptr && e.entryB < 0) *e.b = 0;
        }
    }
    // Pairs listed with a colour last step keep it. One whose colour a body
    // already has (the body became movable since) takes another.
    for (ColourSets::PairEntry& e : entries) {
        if (e.colour >= 0 && !takeColour({e.a, e.b}, e.colour)) e.colour = kColourNone;
    }
    // The others, and the overflow of last step, in list order.
    for (ColourSets::PairEntry& e : entries) {
        if (e.colour >= 0) continue;
        e.colour = lowestFreeColour(maskOf(e.a) | maskOf(e.b));
        if (e.colour >= 0) takeColour({e.a, e.b}, e.colour);
    }
    worldParallelFor(world, count, threadedMinimums.softPairsPerRange, [=, &entries](int begin, int end) {
        for (int i = begin; i < end; i++) {
            auto* pair = static_cast<ContactPair*>(items[i]);
            pair->colour = entries[size_t(i)].colour;
            pair->colourStep = step;
        }
    });
    const ColourSets::PairEntry* coloured = entries.data();
    gatherSets(world, sets, count, [coloured](int i) { return setOf(coloured[i].colour); });
}

void graphColourJoints(World* world, ColourSets* sets) {
    uint64_t edits = world->internals->structureEdits;
    uint64_t masses = bodyMassEdits.load(std::memory_order_relaxed);
    if (sets->jointsColoured && sets->structureEdits == edits && sets->massEdits == masses) return;
    sets->jointsColoured = true;
    sets->structureEdits = edits;
    sets->massEdits = masses;
    const PtrArray* joints = world->joints;
    auto jointAt = [joints](int i) { return static_cast<Joint*>(joints->items[i]); };
    for (int i = 0; i < joints->count; i++) {
        jointAt(i)->bodyA->links->colours = 0;
        jointAt(i)->bodyB->links->colours = 0;
    }
    std::vector<int>& setOfJoint = sets->scratch;
    setOfJoint.assign(size_t(joints->count), -1);
    for (int i = 0; i < joints->count; i++) {
        Joint* joint = jointAt(i);
        if (jointIsInert(joint)) continue;
        PairBodies bodies = {&joint->bodyA->links->colours, &joint->bodyB->links->colours};
        int c = lowestFreeColour(*bodies.a | *bodies.b);
        if (c >= 0) takeColour(bodies, c);
        setOfJoint[size_t(i)] = setOf(c);
    }
    gatherSets(world, sets, joints->count, [&](int i) { return setOfJoint[size_t(i)]; });
}

namespace {

// Whether the bodies of each colour's constraints are all different;
// bodiesOf(place, out) appends the bodies of a constraint that count.
template <typename BodiesOf>
bool coloursAreDisjoint(const char* kind, const ColourSets& sets, BodiesOf bodiesOf) {
    std::vector<const Body*> bodies;
    for (int c = 0; c < kGraphColours; c++) {
        bodies.clear();
        for (int n = sets.begin[1 + c]; n < sets.begin[2 + c]; n++) bodiesOf(sets.order[size_t(n)], bodies);
        std::sort(bodies.begin(), bodies.end());
        if (std::adjacent_find(bodies.begin(), bodies.end()) != bodies.end()) {
            return checkFail("worldStep", "two %s of colour %d share a body", kind, c);
        }
    }
    return true;
}

}  // namespace

bool graphCheckColours(World* world, const ColourSets& pairs, const ColourSets& joints) {
    const PtrArray* list = world->contactPairList;
    bool pairsDisjoint = coloursAreDisjoint("contact pairs", pairs, [list](int i, std::vector<const Body*>& out) {
        const auto* pair = static_cast<const ContactPair*>(list->items[i]);
        for (const Body* body : {pair->shapeA->body, pair->shapeB->body}) {
            if (!bodyIsImmovable(body)) out.push_back(body);
        }
    });
    const PtrArray* all = world->joints;
    bool jointsDisjoint = coloursAreDisjoint("joints", joints, [all](int i, std::vector<const Body*>& out) {
        const auto* joint = static_cast<const Joint*>(all->items[i]);
        out.push_back(joint->bodyA);
        out.push_back(joint->bodyB);
    });
    return pairsDisjoint && jointsDisjoint;
}

}  // namespace rigid2d
