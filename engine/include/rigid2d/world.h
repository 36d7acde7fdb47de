// The world: owner of the simulation's containers, collision handlers and
// contact pairs, advanced one fixed step at a time by worldStep.
//
// Bodies, shapes and joints are made by the application and handed over; the
// world releases them in worldFreeChildren, or one body with everything on it
// in worldDestroyBody. A body kept out of bodies (an immovable static body) is
// never integrated; the application releases it.
//
// A world and everything in it belong to one thread at a time. Different
// threads may each create and step worlds of their own, and a world may spread
// its own step over several threads (rigid2d/task_system.h).
#pragma once

#include <cstdint>

#include "rigid2d/body.h"
#include "rigid2d/collision.h"
#include "rigid2d/contact_pair.h"
#include "rigid2d/hash_set.h"
#include "rigid2d/joint.h"
#include "rigid2d/ptr_array.h"
#include "rigid2d/shape.h"
#include "rigid2d/sleep.h"
#include "rigid2d/soft_step.h"
#include "rigid2d/spatial_hash.h"
#include "rigid2d/task_system.h"
#include "rigid2d/vector.h"

namespace rigid2d {

// Accepts (non-zero) or rejects (0) the count new contacts of a pair of shapes,
// called from inside worldStep. A contact normal times normalCoef points from
// first towards second, the shapes being given in the order of the handler's
// two collision types. userData is the handler's. The callback may read and
// edit the contacts, but must not add or free anything in the world.
using CollisionCallback = int (*)(Shape* first, Shape* second, Contact* contacts, int count,
                                  float normalCoef, void* userData);

struct StepProfile;
struct WorldInternals;

// The contact solver of a world (worldSetSolver).
enum SolverKind {
    // Impulses with bias velocities for position correction: iterations
    // passes over every contact and joint per step (10 by default).
    kSolverImpulse = 0,
    // The soft step: substeps per step (4), each with iterations passes of
    // soft contacts and joints (1 by default), then a relax pass.
    kSolverSoftStep = 1,
};

// The callback of a pair of collision types, found by the two types in
// either order.
struct CollisionHandler {
    uint32_t typeA;  // the first collision type; the callback sees its shape first
    uint32_t typeB;  // the second collision type
    CollisionCallback callback;  // null suppresses the narrow phase
    void* userData;  // passed to the callback unchanged
};

// Steps a contact pair survives without being found touching (3). The
// default of every world made from now on (WorldTuning); a world reads its
// own copy.
extern int contactPersistence;

// A world's tuning values, filled when the world is made from the
// process-wide values of the same names (contactBiasFactor, collisionSlop,
// contactPersistence, jointBiasFactor, softContactTuning, sleepTuning), which stay the
// defaults of new worlds. The application may change a world's between
// steps, so two worlds, on two threads, may be tuned differently.
struct WorldTuning {
    float contactBiasFactor;  // share of the excess penetration removed per step (0.1)
    float collisionSlop;      // penetration tolerated without correction, world units (0.1)
    int contactPersistence;   // steps a contact pair survives without being found touching (3)
    float jointBiasFactor;    // share of a joint's position error corrected per step (0.1)
    SoftContactTuning soft;   // the soft step's contacts
    SleepTuning sleep;        // when bodies fall asleep, while sleeping is on (worldSetSleeping)
};

// A world as the application sees it. The fields above stepCount are the
// application's to write between steps; the rest are the world's, to read.
// The step's own state is behind internals.
struct World {
    int iterations;  // solver passes per step (10); per substep for the soft step (1)
    Vec2 gravity;    // acceleration of every body, world units per s² (0, 0)
    float damping;   // share of velocity that survives one second (1, none lost)
    // The contact solver, a SolverKind: set it with worldSetSolver, which
    // also sets its defaults, between steps.
    int solver;
    int substeps;  // substeps per step of the soft step (4)
    WorldTuning tuning;  // from the process-wide values when the world was made
    int stepCount;  // steps taken so far
    SpatialHash* staticShapes;  // the static shapes, binned once (worldRehashStatic)
    SpatialHash* activeShapes;  // the moving shapes, rebinned every step
    // The shapes of sleeping bodies (worldSetSleeping), binned when their
    // bodies fall asleep, on the active hash's grid.
    SpatialHash* sleepingShapes;
    PtrArray* bodies;           // Body*, in the order added
    PtrArray* contactPairList;  // ContactPair* touched in the current step (in solving order until a removal)
    HashSet* contactPairSet;    // every live ContactPair
    PtrArray* joints;           // Joint*, in the order added
    HashSet* handlers;          // CollisionHandler by two collision types
    CollisionHandler defaultHandler;  // for pairs of types without a handler: accepts every contact
    WorldInternals* internals;        // the step's caches, scratch and threads; the engine's alone
};

// An empty world with its defaults: the impulse solver at 10 iterations, no
// gravity, no damping, and
// both spatial hashes of 100-unit cells in 1 000 buckets. Fills the collision
// table the first time any world is made. Release it with worldFree (after
// worldFreeChildren, if it should release its children too).
World* worldCreate();
// Fills a caller-provided record as worldCreate does and returns it.
World* worldInit(World* world);
// Releases what the world owns (containers, contact pairs, handlers), not its
// bodies, shapes or joints, nor the record. The bodies, shapes and joints
// left in it are out of any world afterwards: the application may free them.
void worldDestroy(World* world);
// worldDestroy, then the record; accepts null.
void worldFree(World* world);

// Hands a movable body to the world, which integrates it every step from now
// on. Refused when the body is already in a world.
void worldAddBody(World* world, Body* body);
// Calls fn for every body in the order added; fn sees bodies that it adds too.
void worldEachBody(World* world, void (*fn)(Body* body, void* data), void* data);
// Releases every shape, body and joint handed to the world (not the static
// body, which was never added) with every contact pair, and leaves the world
// empty and ready for another level: its settings (iterations, gravity,
// damping, the solver, the hashes' grids, the handlers, threads) stay, and
// the next shape added is numbered 0 again, so a level built again gives the
// same results as in a new world.
void worldFreeChildren(World* world);

// Takes body out of the world with all its shapes (moving or static) and all
// the joints that hold it, and frees them all: the body, its shapes and
// those joints. body is a body of this world, or a body kept out of bodies
// (such as the static body) whose shapes or joints are in it. Between steps.
void worldDestroyBody(World* world, Body* body);

// Hands a shape on a moving body to the world; it collides from the next
// step. The world numbers it: its id becomes the count of shapes added
// before it. Refused when the shape is already in a world.
void worldAddShape(World* world, Shape* shape);
// Hands a shape on the static body to the world. Static shapes are binned
// once; after moving the static body call worldRehashStatic.
void worldAddStaticShape(World* world, Shape* shape);
// Hands a joint to the world, solved every step from now on, in the order
// added. Refused when the joint is already in a world or both its bodies are
// immovable.
void worldAddJoint(World* world, Joint* joint);

// Removal, between steps. Each takes the object out of the world and hands it
// back to the caller (who may free it or add it again), or reports and
// returns null, changing nothing, when the object is not in the world, is of
// the other kind, or the world is inside worldStep. The world then steps as
// if the object had never been added, except for the impulses it left in the
// pairs of other objects.

// Takes a body out of bodies, keeping the order of the others. Refused while
// the body carries shapes or joints in the world: remove them first, or use
// worldDestroyBody.
Body* worldRemoveBody(World* world, Body* body);
// Takes a moving shape out of the world with every contact pair it is in.
Shape* worldRemoveShape(World* world, Shape* shape);
// Takes a static shape out of the world with every contact pair it is in.
Shape* worldRemoveStaticShape(World* world, Shape* shape);
// Takes a joint out of joints, keeping the order of the others.
Joint* worldRemoveJoint(World* world, Joint* joint);

// Sets the callback for contacts between shapes of collisionType typeA and
// typeB (in either order); the world owns the returned record. Replaces (and
// releases) any handler for the same two types. Pairs without a handler of
// their own use defaultHandler, which accepts every contact.
CollisionHandler* worldAddCollisionHandler(World* world, uint32_t typeA, uint32_t typeB,
                                           CollisionCallback callback, void* userData);

// Regrids the static hash into square cells cellSize wide (world units) and at
// least cellCount buckets, and rebins its shapes.
void worldResizeStaticHash(World* world, float cellSize, int cellCount);
// Regrids the active hash the same way; the next step rebins its shapes.
void worldResizeActiveHash(World* world, float cellSize, int cellCount);
// Call after moving the static body: refreshes and rebins the static shapes.
void worldRehashStatic(World* world);

// Advances the world by dt seconds (finite and > 0; a fixed step such as
// 1/60 gives the steadiest results). Refused, with nothing changed, for such
// a dt, for iterations or substeps below 1, and from inside a step (a
// collision callback); nothing may be added to or changed in the world from
// inside the step, and such calls are refused too.
void worldStep(World* world, float dt);

// Called at the end of every worldStep, once the step is over, with the
// callback's data: it may read, query and edit the world as between steps.
// For an application whose frame steps several times (the scenes do), it is
// where each step's events (worldContactEvents) can be read.
using PostStepCallback = void (*)(World* world, void* data);

// Sets the world's post-step callback (null for none, the default).
void worldSetPostStepCallback(World* world, PostStepCallback callback, void* data);

// Chooses the world's contact solver and sets its defaults: for the impulse
// solver iterations 10; for the soft step substeps 4 and iterations 1. Set
// iterations and substeps after it to tune them. Between steps.
void worldSetSolver(World* world, SolverKind solver);

// Turns continuous steps on or off (the default) between steps. With them
// on, after positions are integrated, every movable body that moved further
// in the step than half its thinnest part (turning counts: its turn times
// its reach) is swept from its pose at the step's start to its pose at the
// end against the immovable shapes (static shapes and the shapes of
// immovable bodies), and bullets (bodySetBullet) against every body. At the
// first touch the body is put back where it was just before it, and its
// velocity into the surface there is taken out (kept as a bounce of the two
// shapes' elasticity), so that it ends the step short of the surface and
// the next step's contacts take over. Pairs that groups, layers or a
// handler without a callback keep apart are not swept; a handler's callback
// is not asked. Results are the same bits at every thread count. Off, the
// world steps exactly as it did without them. Saved states carry the
// setting and the bullets.
void worldSetContinuous(World* world, bool on);

// Whether the world's continuous steps are on (worldSetContinuous).
bool worldIsContinuous(const World* world);

// Turns the world's capsule contacts on (on true) or off (false, the
// default), between steps. On, every segment pair collides as two capsules:
// thick segments with thick segments, and a thick one with a segment of
// radius 0, with up to two contact points whose feature ids carry impulses
// from step to step, on either solver. Two segments of radius 0 are lines,
// with no area, and never touch. Off, segment pairs go to the collision
// table's segment-segment entry (empty unless the application filled it, so
// segments never collide with segments), and every result is as in a world
// that never had the option. Changing it wakes every sleeping island; saved
// states hold it in their structure fingerprint.
void worldSetCapsuleContacts(World* world, bool on);

// Whether the world's capsule contacts are on.
bool worldUsesCapsuleContacts(const World* world);

// Where the last step's time went: wall-clock seconds on the thread that
// called worldStep. Phases spread over the world's threads count the time
// until all their threads are done; the *OnOneThread parts are those that
// run on the calling thread alone however many threads the world has (0 on
// one thread, where everything does).
struct StepProfile {
    double step;        // the whole step
    double prune;       // freeing the pairs no longer touching
    double velocities;  // gravity, damping and forces into velocities
    double collide;     // boxes, candidate pairs, narrow phase, the list of pairs
    double collideOnOneThread;  // of which: the pairs handed to the list in order, the callbacks
    double solve;       // contacts and joints: ordering, pre-step, iterations
    double solveOnOneThread;    // of which: the pairs' levels, the joints, passes too short to spread
    double positions;   // velocities into positions
    int awakeBodies;    // bodies awake at the step's end (every body while sleeping is off)
};

// Turns the step's profile on (every later step fills it) or off (the
// default; steps then read no clock).
void worldSetProfiling(World* world, bool on);

// The last step's profile, or null while profiling is off; the world owns it,
// and the next step overwrites it.
const StepProfile* worldStepProfile(const World* world);

// The default handler's callback: accepts every contact.
int alwaysCollide(Shape* first, Shape* second, Contact* contacts, int count, float normalCoef,
                  void* userData);

}  // namespace rigid2d
