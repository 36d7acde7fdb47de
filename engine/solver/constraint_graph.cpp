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

// Places per block of gatherByKey. Fixed, so that the blocks, and so the
// order within each key, are the same for every thread count.
constexpr int kGatherBlock = 1024;

// Fills sets->order with the places 0 to count - 1 by key (of `keys`), each
// key's places in place order, and keyBegin[0] to keyBegin[keys] with where
// each key's places begin; keyAt(i) gives place i's key, or -1 to leave it
// out. On the world's threads: each block of places counts its keys, then
// writes its places from where the blocks before it end in each key.
template <typename KeyAt>
void gatherByKey(World* world, ColourSets* sets, int count, int keys, int* keyBegin, KeyAt keyAt) {
    int blocks = (count + kGatherBlock - 1) / kGatherBlock;
    std::vector<int>& starts = sets->blockStarts;
    starts.assign(size_t(blocks) * size_t(keys), 0);
    int* at = starts.data();
    worldParallelFor(world, blocks, 1, [=](int begin, int end) {
        for (int k = begin; k < end; k++) {
            int* sizes = at + size_t(k) * size_t(keys);
            for (int i = k * kGatherBlock; i < std::min(count, (k + 1) * kGatherBlock); i++) {
                int key = keyAt(i);
                if (key >= 0) sizes[key] += 1;
            }
        }
    });
    keyBegin[0] = 0;
    for (int key = 0; key < keys; key++) {
        int place = keyBegin[key];
        for (int k = 0; k < blocks; k++) {
            int& start = at[size_t(k) * size_t(keys) + size_t(key)];
            int size = start;
            start = place;
            place += size;
        }
        keyBegin[key + 1] = place;
    }
    sets->order.resize(size_t(keyBegin[keys]));
    int* order = sets->order.data();
    worldParallelFor(world, blocks, 1, [=](int begin, int end) {
        for (int k = begin; k < end; k++) {
            int* cursor = at + size_t(k) * size_t(keys);
            for (int i = k * kGatherBlock; i < std::min(count, (k + 1) * kGatherBlock); i++) {
                int key = keyAt(i);
                if (key >= 0) order[cursor[key]++] = i;
            }
        }
    });
}

// One past the last of the sets that holds anything.
int setsUsed(const ColourSets& sets) {
    int used = 0;
    for (int set = 0; set < kColourSets; set++) {
        if (sets.size(set) > 0) used = set + 1;
    }
    return used;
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

namespace {

// The colouring's scratch for one pair list, and what its pass found.
struct PairColouring {
    World* world;
    ColourSets* sets;
    uint32_t generation;
    uint32_t* masks;  // by soft entry
    int count;
    int step;
    std::atomic<bool> unentered{false};  // a movable body without an entry keeps its mask in its links
    std::atomic<bool> clashed{false};    // two pairs kept one colour on one movable body
};

// Keeps colour c on an entry's mask in kept (a part's masks, by soft entry);
// false if the mask had it.
bool keepOn(uint32_t* kept, int32_t entry, uint32_t bit) {
    uint32_t& mask = kept[entry];
    bool free = (mask & bit) == 0;
    mask |= bit;
    return free;
}

// Gathers pair i's entry: its bodies, their masks and entries, the colour it
// may keep.
ColourSets::PairEntry gatherPair(PairColouring& c, ContactPair* pair) {
    contactPairCombineMaterials(pair);  // while its shapes are at hand
    bool keeps = pair->colour >= 0 && pair->colourStep == c.step - 1;
    Body* a = pair->shapeA->body;
    Body* b = pair->shapeB->body;
    int32_t entryA = softEntryOf(a, c.generation);
    int32_t entryB = softEntryOf(b, c.generation);
    return {pairMaskOf(a, entryA, c.masks), pairMaskOf(b, entryB, c.masks), keeps ? pair->colour : kColourNone,
            pair->contactCount, a, b, entryA, entryB};
}

// The colouring's pass over blocks begin to end of kColourBlock pairs:
// gathers each pair's entry and, where the bodies' masks are all in the
// compact masks, keeps the colour it had on the masks `kept` (by soft
// entry); lists per block the pairs left to colour.
void gatherAndKeep(PairColouring& c, uint32_t* kept, int begin, int end) {
    void** items = c.world->contactPairList->items;
    ColourSets::PairEntry* entries = c.sets->pairs.data();
    for (int k = begin; k < end; k++) {
        std::vector<int>& uncoloured = c.sets->uncoloured[size_t(k)];
        uncoloured.clear();
        for (int i = k * kColourBlock; i < std::min(c.count, (k + 1) * kColourBlock); i++) {
            prefetchPairsAhead(items, i, c.count);
            ColourSets::PairEntry& e = entries[i];
            e = gatherPair(c, static_cast<ContactPair*>(items[i]));
            bool inLinks = (e.a != nullptr && e.entryA < 0) || (e.b != nullptr && e.entryB < 0);
            if (inLinks) c.unentered.store(true, std::memory_order_relaxed);
            if (e.colour < 0) {
                uncoloured.push_back(i);
                continue;
            }
            if (inLinks) continue;
            uint32_t bit = uint32_t(1) << e.colour;
            bool free = e.a == nullptr || keepOn(kept, e.entryA, bit);
            free = (e.b == nullptr || keepOn(kept, e.entryB, bit)) && free;
            if (!free) c.clashed.store(true, std::memory_order_relaxed);
        }
    }
}

// The gather and keep over the list in parts, side by side on the world's
// threads, each keeping colours on masks of its own; then the parts' masks
// are ORed into the compact masks, entry by entry. A bit two parts both
// hold is a clash.
void gatherAndKeepInParts(PairColouring& c, int blocks, int parts, int entryCount) {
    std::vector<uint32_t>& partMasks = c.sets->partMasks;
    partMasks.resize(size_t(parts) * size_t(entryCount));
    uint32_t* kept = partMasks.data();
    worldParallelFor(c.world, parts, 1, [&c, kept, blocks, parts, entryCount](int begin, int end) {
        for (int p = begin; p < end; p++) {
            uint32_t* own = kept + size_t(p) * size_t(entryCount);
            std::fill(own, own + entryCount, 0u);
            gatherAndKeep(c, own, p * blocks / parts, (p + 1) * blocks / parts);
        }
    });
    uint32_t* masks = c.masks;
    worldParallelFor(c.world, entryCount, threadedMinimums.softBodiesPerRange, [=, &c](int begin, int end) {
        bool clash = false;
        for (int i = begin; i < end; i++) {
            uint32_t all = 0;
            for (int p = 0; p < parts; p++) {
                uint32_t mask = kept[size_t(p) * size_t(entryCount) + size_t(i)];
                clash = clash || (all & mask) != 0;
                all |= mask;
            }
            masks[i] = all;
        }
        if (clash) c.clashed.store(true, std::memory_order_relaxed);
    });
}

// Gives a pair the lowest colour neither of its bodies has, or the overflow.
void takeLowestFreeColour(ColourSets::PairEntry& e) {
    e.colour = lowestFreeColour(maskOf(e.a) | maskOf(e.b));
    if (e.colour >= 0) takeColour({e.a, e.b}, e.colour);
}

// The colouring in list order on the calling thread, from cleared masks:
// the pairs listed with a colour last step keep it, one whose colour a body
// already has (the body became movable since) takes another; then the
// others, and the overflow of last step.
void colourInOrder(PairColouring& c) {
    std::vector<ColourSets::PairEntry>& entries = c.sets->pairs;
    std::fill(c.sets->entryMasks.begin(), c.sets->entryMasks.end(), 0u);
    for (const ColourSets::PairEntry& e : entries) {
        if (e.a != nullptr && e.entryA < 0) *e.a = 0;
        if (e.b != nullptr && e.entryB < 0) *e.b = 0;
    }
    for (ColourSets::PairEntry& e : entries) {
        if (e.colour >= 0 && !takeColour({e.a, e.b}, e.colour)) e.colour = kColourNone;
    }
    for (ColourSets::PairEntry& e : entries) {
        if (e.colour < 0) takeLowestFreeColour(e);
    }
}

// The new pairs, and the overflow of last step, in list order.
void colourTheRest(PairColouring& c, int blocks) {
    ColourSets::PairEntry* entries = c.sets->pairs.data();
    for (int k = 0; k < blocks; k++) {
        for (int i : c.sets->uncoloured[size_t(k)]) takeLowestFreeColour(entries[i]);
    }
}

}  // namespace

int colourBlocksPerRange() { return std::max(1, threadedMinimums.softPairsPerRange / kColourBlock); }

void graphColourPairs(World* world, ColourSets* sets, uint32_t generation, int entryCount) {
    const PtrArray* list = world->contactPairList;
    int count = list->count;
    // One pass over the pairs, on the world's threads, gathers what the
    // colouring needs (each pair's body masks and the colour it may keep)
    // into one compact array, and keeps the pairs' colours: in a valid
    // colouring the ORs of the kept colours' bits give the same masks
    // however the pairs are split. Only the pairs left over are coloured in
    // list order on the calling thread. Where a body keeps its mask in its
    // links, or two pairs kept one colour on one body (it became movable),
    // the colouring runs again in list order.
    sets->pairs.resize(size_t(count));
    sets->entryMasks.assign(size_t(entryCount), 0);
    int blocks = colourBlocksOf(count);
    if (sets->uncoloured.size() < size_t(blocks)) sets->uncoloured.resize(size_t(blocks));
    PairColouring c = {world, sets, generation, sets->entryMasks.data(), count, world->stepCount};
    int threads = world->internals->taskSystem.threadCount;
    int blocksPerRange = colourBlocksPerRange();
    if (threads > 1 && blocks >= 2 * blocksPerRange) {
        gatherAndKeepInParts(c, blocks, std::min(threads, blocks / blocksPerRange), entryCount);
    } else {
        gatherAndKeep(c, c.masks, 0, blocks);
    }
    if (c.unentered.load(std::memory_order_relaxed) || c.clashed.load(std::memory_order_relaxed)) {
        colourInOrder(c);
    } else {
        colourTheRest(c, blocks);
    }
    const ColourSets::PairEntry* coloured = sets->pairs.data();
    gatherByKey(world, sets, count, kColourSets * kPairRuns, sets->runBegin, [coloured](int i) {
        int colour = coloured[i].colour;
        return setOf(colour) * kPairRuns + (colour < 0 ? 0 : pairRunOf(coloured[i].contacts));
    });
    for (int set = 0; set <= kColourSets; set++) sets->begin[set] = sets->runBegin[set * kPairRuns];
    sets->used = setsUsed(*sets);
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
    gatherByKey(world, sets, joints->count, kColourSets, sets->begin, [&](int i) { return setOfJoint[size_t(i)]; });
    sets->used = setsUsed(*sets);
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
