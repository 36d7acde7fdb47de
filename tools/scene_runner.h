// Runs the demo scenes without a window, frame by frame exactly as the viewer
// does, and summarises a world's state: a checksum of every body's motion
// state, its counts of bodies, shapes, pairs and contacts, and its kinetic
// energy. Shared by run-scene, the golden-results test and the benchmarks.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "demo/demo.h"
#include "demo/scenes/showcase.h"

// The scenes the runner knows: the viewer's seven (index 0 to kDemoCount - 1,
// key '1' is index 0), then the joints' showcase worlds (demo/scenes/showcase.h).
constexpr int kSceneCount = kDemoCount + kShowcaseCount;

// Title of scene index 0 to kSceneCount - 1.
const char* sceneName(int index);

// How the command line names scene index: its key ("1" to "7") or its
// showcase world's name ("car").
std::string sceneLabel(int index);

// The index of the scene that text names (a key or a showcase world's
// name), or -1.
int sceneIndexOf(const std::string& text);

// The solvers a scene can run on: the impulse solver its init chooses (as in
// the viewer), or the soft step (world->solver = 1) at its defaults of 4
// substeps of one iteration each, set after the init.
enum class SceneSolver { Impulse, Soft };

// The solver's name on the command line: "impulse" or "soft".
const char* sceneSolverName(SceneSolver solver);

// Reads a solver's name; false, leaving *solver alone, for any other text.
bool sceneSolverParse(const char* name, SceneSolver* solver);

// Builds scene index as the viewer does at start or on its key: the collision
// table is filled, currentDemo = index, frameTicks = 0, then the scene's init;
// then, for the soft step, the world's solver settings; then the threads the
// world steps on (worldSetThreadCount: 1, the viewer's, is the calling thread
// alone; the results are the same for every count); then, with sleeping,
// worldSetSleeping.
void sceneStart(int index, SceneSolver solver = SceneSolver::Impulse, int threadCount = 1, bool sleeping = false);

// One displayed frame: frameTicks += 1, then the running scene's update.
void sceneAdvanceFrame();

// The running scene's destroy.
void sceneFinish();

// The running scene's whole state: which demo runs, frameTicks, where the
// scenes' random sequence stands, then its world's state (worldSaveState).
std::vector<unsigned char> sceneSaveState();

// Puts a state from sceneSaveState back into the running scene, which must be
// the same demo built by the same init (this run of it or a later one).
// Returns why it was refused, leaving the scene as it was, or kStateOk.
rigid2d::StateError sceneRestoreState(const std::vector<unsigned char>& state);

// What a world holds and what its last step found.
struct WorldCensus {
    int bodies;
    int movingShapes;
    int staticShapes;
    int livePairs;      // pairs kept in contactPairSet
    int touchingPairs;  // pairs touched in the last step
    int contacts;       // contacts of the pairs touched in the last step
};

WorldCensus worldCensus(const rigid2d::World* world);

// Contacts of the pairs touched in the last step; cheap next to a step.
int worldLastStepContacts(const rigid2d::World* world);

// Translational plus rotational kinetic energy of the bodies of finite mass,
// summed in double precision.
double worldKineticEnergy(const rigid2d::World* world);

// Sends standard output to the null device until stdoutRestore (scene 1
// prints a line per contact). Returns the descriptor to restore, or -1 when
// nothing was redirected.
int stdoutSilence();
void stdoutRestore(int saved);

// The cores this process may run on: its CPU affinity's where the platform
// tells it (taskset narrows it), else std::thread::hardware_concurrency(); at
// least 1.
int usableCores();
