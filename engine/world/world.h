// The world's records as the engine's other units see them: the hashes'
// bounds function, the handlers' lookup, the check every entry point makes,
// and what saving states keeps of a world.
#pragma once

#include <atomic>
#include <vector>

#include "rigid2d/contact_pair.h"
#include "rigid2d/world.h"

namespace rigid2d {

struct ContactBatches;
struct ContinuousScratch;
struct ContactPairCache;
struct SoftSolver;
struct ThreadPool;
struct CollisionScratch;
struct PruneScratch;
struct SolverWave;
struct WorldStateCache;
struct IslandSet;
struct WorldEvents;

// What a world keeps for its step alone: made with the world, freed with it.
struct WorldInternals {
    ContactBatches* contactBatches;  // the solver's order of the pairs, rebuilt every step
    int stepping;                    // non-zero while worldStep runs
    uint32_t nextShapeId;            // the id of the next shape added (0 in a new world)
    int inertJoints;                 // joints this step leaves out: both bodies immovable, or asleep
    int weldJoints;                  // welds among joints; the solvers' further weld passes only run with some
    bool capsuleContacts;            // segments collide with segments (worldSetCapsuleContacts)
    // The live pairs of each shape, so that removing a shape finds its pairs
    // without a walk over all of them; made at the first removal of a shape
    // (null until then) and kept up to date from then on.
    HashSet* pairsByShape;
    SoftSolver* softSolver;  // the soft step's scratch, made at its first step (null until then)
    // Adds and removals so far, so that saving and restoring states can keep
    // their view of the structure from one call to the next.
    uint64_t structureEdits;
    WorldStateCache* stateCache;  // made at the first save or restore (null until then)
    // Last step's pairs in list order while a step finds this step's pairs.
    ContactPairCache* contactPairCache;
    // Where the step's parallel work runs (worldSetThreadCount,
    // worldSetTaskSystem): threadCount 1, the calling thread alone, by default.
    TaskSystem taskSystem;
    ThreadPool* threadPool;  // the pool of worldSetThreadCount, or null
    // The collision phase's and the prune's scratch, made at their first use
    // (null until then).
    CollisionScratch* collision;
    PruneScratch* prune;
    // The impulse solver's wave, made at its first use (null until then).
    SolverWave* solverWave;
    StepProfile* profile;  // the last step's times while profiling is on (worldSetProfiling), else null
    IslandSet* islands;    // the islands while sleeping is on (worldSetSleeping), else null
    WorldEvents* events;   // events and sensors, made at their first use (null until then)
    PostStepCallback postStep;  // worldSetPostStepCallback's, or null
    void* postStepData;
    // Continuous steps: on (worldSetContinuous) or off; whether a body of
    // the world may be a bullet (set when one is marked or added, so that
    // states of worlds that never had one need not look); the sweeps'
    // scratch, made at the first continuous step (null until then); and
    // whether this step's position walk noted a body that may have moved
    // far (set by the walk on any thread, cleared by the continuous phase).
    int continuous;
    int bulletsMarked;
    ContinuousScratch* continuousScratch;
    std::atomic<int> continuousMovedFar;
};

// The shape's bounds as of its last update; the spatial hashes' bbFunc.
BoundingBox worldShapeBounds(void* shape);

// worldRehashStatic without its wake: refreshes and rebins the static shapes.
void worldRebinStaticShapes(World* world);

// The handler for two collision types (defaultHandler if none was added).
CollisionHandler* worldLookupHandler(World* world, uint32_t typeA, uint32_t typeB);

// The tuning an object of world follows: the world's own, or for an object
// in no world (a shape or joint used on its own) the process-wide values.
const WorldTuning& tuningOf(const World* world);

// True for a world that is not null and not inside worldStep; otherwise
// reports the broken call as function's and returns false.
bool checkWorld(const char* function, const World* world);

// Releases what saving and restoring states keep of a world; accepts null.
void worldStateCacheFree(WorldStateCache* cache);

// For a world that saves states (stateCache made): the list the step's prune
// fills with the pairs it keeps, emptied and marked as this step's.
std::vector<ContactPair*>* worldStateSurvivors(World* world);

// Marks that list out of date: pairs were freed outside a prune.
void worldStateForgetSurvivors(World* world);

}  // namespace rigid2d
