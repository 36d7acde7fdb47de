// Colouring the soft step's constraints. No two contact pairs of one colour
// share a movable body, and no two joints of one colour share any body, so
// the constraints of a colour may be solved in any grouping, in lanes or on
// threads, with the same bits. Colours come from the world's own orders (the
// pair list, the joints in the order added) and the pairs' history, never
// from thread counts, lane widths or addresses.
#pragma once

#include <cstdint>
#include <vector>

#include "rigid2d/world.h"

namespace rigid2d {

// Colours a constraint may take; bit c of a body's colour mask is colour c.
constexpr int kGraphColours = 24;
// The sets a step's constraints fall into: set 0 holds what fits no colour
// (solved alone, in order, before the colours), set 1 + c colour c.
constexpr int kColourSets = kGraphColours + 1;

// Within each colour the pairs come in runs by contact count: run 0 holds
// those of no contacts or of more than kPairRunRows, run r those of r
// contacts, each run in list order. The overflow is one run (run 0).
constexpr int kPairRunRows = 4;
constexpr int kPairRuns = kPairRunRows + 1;

// The run of a pair of `contacts` contacts in a colour.
inline int pairRunOf(int contacts) { return contacts >= 1 && contacts <= kPairRunRows ? contacts : 0; }

// One step's constraints by set, each set in the world's order (the pairs
// of a colour by run, see kPairRuns): the places (in the pair list, or among
// the joints) of set k's constraints are order[begin[k]] to
// order[begin[k + 1] - 1].
struct ColourSets {
    std::vector<int> order;
    int begin[kColourSets + 1] = {};
    // The pairs' runs: run r of set k is order[runBegin[k * kPairRuns + r]]
    // to order[runBegin[k * kPairRuns + r + 1] - 1].
    int runBegin[kColourSets * kPairRuns + 1] = {};
    int used = 0;  // one past the last set that holds anything
    // For each listed pair its bodies' colour masks (null for a body that
    // cannot move), its colour, its contact count, its bodies and their
    // entries in the soft step's arrays (-1 for a body that has none yet),
    // read with the rest, so that the groups are made without reading the
    // pairs or the bodies again.
    struct PairEntry {
        uint32_t* a;
        uint32_t* b;
        int colour;
        int contacts;
        Body* bodyA;
        Body* bodyB;
        int32_t entryA;
        int32_t entryB;
    };
    std::vector<PairEntry> pairs;
    std::vector<int> scratch;  // for each joint its set, while colouring
    std::vector<int> blockStarts;  // [block][set or run]: where each block of places writes each, while colouring
    // Per block of kColourBlock places, the pairs it leaves to colour in
    // list order (those that keep no colour), while colouring.
    std::vector<std::vector<int>> uncoloured;
    std::vector<uint32_t> partMasks;  // per part of the list, the colours its pairs kept, by soft entry
    std::vector<uint32_t> entryMasks;  // the pairs' bodies' colour masks, by soft entry, while colouring
    // The joints' colours depend only on the joints and on which bodies can
    // move: they are kept until the world's structure or a mass changes.
    bool jointsColoured = false;
    uint64_t structureEdits = 0;
    uint64_t massEdits = 0;

    int size(int set) const { return begin[set + 1] - begin[set]; }
    int runSize(int set, int run) const {
        return runBegin[set * kPairRuns + run + 1] - runBegin[set * kPairRuns + run];
    }
};

// Places per block of the colouring's walks of the pair list.
constexpr int kColourBlock = 128;

// The blocks of kColourBlock places that cover count places, and how many of
// them a range of such a walk on the world's threads takes at least.
inline int colourBlocksOf(int count) { return (count + kColourBlock - 1) / kColourBlock; }
int colourBlocksPerRange();

// Gives every pair of this step's list a colour, or the overflow: a pair
// that was listed with a colour in the last step keeps it, then each pair
// that begins touching, in list order, takes the lowest colour that neither
// of its movable bodies has. Fills *sets with the list's places by set and
// run; the entries' bodies' soft entries are those marked with generation,
// of which there are entryCount so far. Combines each pair's materials on
// the way (contactPairCombineMaterials), while its shapes are at hand. The
// colours are left in the entries: the caller gives each pair its colour
// and this step's stepCount (colour, colourStep) before the next step.
void graphColourPairs(World* world, ColourSets* sets, uint32_t generation, int entryCount);

// Colours the joints the step solves (not the inert ones) in the order
// added, each taking the lowest colour neither of its bodies has (an
// immovable body counts: a joint writes to both of its bodies). Fills *sets
// with the joints' places in world->joints by set; keeps what it found last
// time while no joint was added or removed and no mass set.
void graphColourJoints(World* world, ColourSets* sets);

// Checked builds: whether no two pairs of a colour share a movable body and
// no two joints of a colour share a body; reports the first that do.
bool graphCheckColours(World* world, const ColourSets& pairs, const ColourSets& joints);

}  // namespace rigid2d
