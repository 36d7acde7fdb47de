// The contact pairs of one step in solving order, four pairs at a time where
// possible, so that one solver pass handles four pairs in lanes instead of
// one pair after another.
//
// Three units do the three jobs: contact_batch builds the packing order (and
// hands the results back), contact_levels orders the batches by levels for
// several threads, lane_solver prepares and solves them; batch_layout holds
// what they share. Each build keeps its scratch in its own record
// (BatchBuildScratch, LevelScratch).
//
// Results are bit for bit those of contactPairPreStep and
// contactPairApplyImpulse over the pair list in list order:
// - every body receives the impulses of its pairs in list order: a pair is
//   placed only after every earlier pair on either of its bodies, and the four
//   pairs of a batch have no body in common;
// - preparing or solving a pair reads and writes only its own contacts and its
//   two bodies;
// - each lane performs the scalar solver's operations in the scalar solver's
//   order (IEEE single precision, no fused multiply-add), so it rounds alike.
#pragma once

#include <cstdint>
#include <vector>

#include "engine/collision/contact_pair.h"
#include "engine/solver/lanes.h"
#include "rigid2d/ptr_array.h"
#include "rigid2d/world.h"

namespace rigid2d {

// The velocities of one body as the lane solver keeps them from the pre-step
// to contactBatchesFinish, with its inverse mass and moment: two groups of
// four floats, so that four bodies load into lanes with two transposes.
struct alignas(16) SolverBody {
    Vec2 velocity;
    Vec2 biasVelocity;
    float angularVelocity;
    float biasAngularVelocity;
    float invMass;
    float invMoment;
};

// What the packing order's build keeps between builds.
struct BatchBuildScratch {
    std::vector<ContactPair*> pairs;  // the list's pairs, in list order
    std::vector<int> waitCount;     // per pair: earlier pairs on its bodies not yet placed
    std::vector<int> next;          // per pair and side: the next pair on that body, or -1
    std::vector<int> ready[5];      // placeable pairs: by contact count 1 to 4, others in [0]
    std::vector<int> pairIndexA;  // per pair: its bodies' places, and its ready queue
    std::vector<int> pairIndexB;
    std::vector<uint8_t> pairQueue;
    // Open-addressed table of the bodies seen; an entry counts only while its
    // stamp is the current one.
    struct BodyEntry {
        uintptr_t key;     // the body's address
        uint32_t stamp;
        int lastOnBody;    // 2 * pair + side of the last pair seen on the body
        int index;         // the body's place in `bodies`
    };
    std::vector<BodyEntry> bodyTable;
    uint32_t stamp = 0;
};

// What the order by levels keeps between builds.
struct LevelScratch {
    std::vector<int> pairLevel;      // per pair
    std::vector<int> bodyFirstLevel; // per place
    std::vector<uint8_t> bodyUnchanging;
    std::vector<int> levelOrder;     // pairs by level, in list order within each
    std::vector<int> levelPairStart; // per level: its first pair in levelOrder; one more at the end
    std::vector<int> levelDummyStart;
    std::vector<size_t> levelGroupStart;
    std::vector<int> levelQueueCounts;  // per level: pairs in each ready queue (5 to a level)
    // The world's bodies by address, kept while its list of bodies stays as
    // it was: places in the list, found by the body's address and checked
    // against the list, so that a place found counts only if the list still
    // holds the body there.
    std::vector<int> placeTable;
    uint64_t placeEdits = 0;
    void* const* placeItems = nullptr;
    int placeCount = -1;
};

struct ContactBatches {
    // Groups of four: a batch of four pairs with the same number of contacts,
    // or one pair followed by three nulls, solved alone.
    std::vector<ContactPair*> slots;
    // The bodies of slots[k] as places in `bodies` and `state` (0 for an empty
    // slot), read without going through the pairs' shapes.
    std::vector<int> indexA;
    std::vector<int> indexB;
    // Every body of the pairs, in the order the list first names it, and its
    // velocities while the lane solver holds them (the Body's own fields are
    // stale from contactBatchesPreStep to contactBatchesFinish).
    std::vector<Body*> bodies;
    std::vector<SolverBody> state;
    std::vector<Vec2> positions;  // the bodies' positions, which the pre-step reads
    std::vector<int> shared;  // places of the bodies named by contactBatchesShareBody
    // Every batch's pair and contact fields, four lanes to a group; the
    // batched contacts live here from the pre-step to contactBatchesFinish.
    std::vector<LaneGroup> lanes;
    // The tuning of the pairs' world, taken at each build (the pre-step reads
    // its slop and bias factor).
    WorldTuning tuning = {};

    // The order by levels (contactBatchesLevelStart to contactBatchesLevelEmit),
    // for solvers that run batches of one level at the same time. A pair's
    // level is one more than the highest level of the earlier pairs on its
    // bodies, so that the pairs, and the batches, of one level have no body in
    // common. The world's bodies take their places in `bodies` by their index
    // in its list; bodies of pairs outside it follow.
    bool leveled = false;
    std::vector<int> levelStart;  // batches of level l: [levelStart[l], levelStart[l + 1])
    std::vector<size_t> laneOffset;  // per batch: its first group in lanes
    // The most levels between the first and the last pair of one body.
    int levelSpan = 0;
    // Bodies of infinite mass whose velocities no finite impulse changes get
    // one place of their own per pair side, after the bodies' places, copied
    // from the body's (dummySource): pairs on such a body then neither wait
    // for each other nor write to one place at the same time.
    std::vector<int> dummySource;
    std::vector<int> bodyLevels;     // per place: 1 + its last level so far (0: in no pair, or unchanging)
    // Scratch kept between builds: the packing order's, and the order by
    // levels' (which also uses the packing order's per-pair arrays and body
    // table).
    BatchBuildScratch build;
    LevelScratch levels;
};

ContactBatches* contactBatchesCreate();
void contactBatchesFree(ContactBatches* batches);

// Orders the pairs of the list (ContactPair*), given in list order.
void contactBatchesBuild(ContactBatches* batches, const PtrArray* pairs);

// The order by levels (see `leveled`), four pairs of one level and one
// contact count to a batch. Solving the batches level by level gives the bits
// of contactBatchesBuild's order: every body still sees its pairs in list
// order. Its steps, in this order; a step given a range may be split into
// ranges that run at the same time:
//   contactBatchesLevelStart, once: pairs is the list of ContactPair* in
//     list order, bodies the world's list of Body* (neither kept beyond the
//     step), bodyEdits the world's count of structure edits;
//   contactBatchesLevelLoad over the world's bodies: velocities and positions;
//   contactBatchesLevelPlace over the pairs: the places of their bodies;
//   contactBatchesLevelOrder, once: the pairs' levels and the batches' room;
//     returns the number of levels;
//   contactBatchesLevelEmit over the levels: their batches.
void contactBatchesLevelStart(ContactBatches* batches, const PtrArray* pairs, const PtrArray* bodies,
                              uint64_t bodyEdits);
void contactBatchesLevelLoad(ContactBatches* batches, int begin, int end);
void contactBatchesLevelPlace(ContactBatches* batches, int begin, int end);
int contactBatchesLevelOrder(ContactBatches* batches);
void contactBatchesLevelEmit(ContactBatches* batches, int begin, int end);

// Checked builds' test of the build's invariant: the pairs solved side by
// side (the four of a batch; every batch of one level of a leveled build)
// name no body place twice. Reports the first breach and returns false.
bool contactBatchesCheck(const ContactBatches* batches);


// For a leveled build: the pre-step (pass 0) or one iteration (pass > 0) of
// batches [begin, end); the batches must have no body in common with any
// batch run at the same time.
void contactBatchesRunBatches(ContactBatches* batches, int pass, int begin, int end, float invDt);

// For a leveled build, in two parts that may each be split into ranges:
// the prepared fields and impulses of batches [begin, end) back to their
// contacts, and the velocities of places [begin, end) of `bodies` back to the
// bodies the pairs changed.
void contactBatchesFinishBatches(const ContactBatches* batches, int begin, int end);
void contactBatchesFinishBodies(const ContactBatches* batches, int begin, int end);

// contactPairPreStep for every pair of the last build.
void contactBatchesPreStep(ContactBatches* batches, float invDt);

// One solver iteration over every pair of the last build.
void contactBatchesApplyImpulses(ContactBatches* batches);

// Hands what the pre-step prepared and the iterations accumulated back to the
// batched contacts and the bodies' velocities back to the bodies; call it
// after the last iteration, before anything else reads the contacts or the
// bodies.
void contactBatchesFinish(const ContactBatches* batches);

// Between contactBatchesPreStep and contactBatchesFinish, the solver holds the
// velocities of the pairs' bodies. Code that reads or changes a body's
// velocities in between (the joints) names the body once after the build;
// before each of its passes it puts the solver's velocities of every named
// body into the body, and afterwards takes the bodies' back. Bodies of no
// pair are ignored.
void contactBatchesShareBody(ContactBatches* batches, const Body* body);
void contactBatchesStoreShared(const ContactBatches* batches);
void contactBatchesLoadShared(ContactBatches* batches);

}  // namespace rigid2d
