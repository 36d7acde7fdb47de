// The testbed: a catalogue of worlds (the seven scenes and benchmark worlds at
// a size that runs in real time), the user's inputs applied frame by frame, a
// timeline that keeps every frame's saved state in a ring, and recordings (a
// start state plus every frame's inputs) that replay to the same checksum.
//
// The web page (demo/web/testbed_page.cpp) drives it, and run-scene --replay
// plays its recordings natively. One testbed world runs at a time, in the
// demo globals (currentWorld, staticBody), as the viewer's scenes do.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "rigid2d/engine.h"

// Worlds in the catalogue: the seven scenes first (index 0 is the viewer's
// key '1'), then the benchmark worlds.
int testbedWorldCount();

// The catalogue entry's name, for index 0 to testbedWorldCount() - 1.
const char* testbedWorldName(int index);

// What a user does in one frame, applied before the frame's steps.
enum class TestbedInputKind : int32_t {
    Drag = 1,    // body held by a mouse joint pulling its point towards (x, y); a frame without one lets go
    Solver,      // world->solver = body (0 impulse, 1 soft step)
    Iterations,  // world->iterations = body
    Substeps,    // world->substeps = body
    Gravity,     // world->gravity = (x, y)
    Sleeping,    // worldSetSleeping(body != 0)
    Continuous,  // worldSetContinuous(body != 0)
};

// One input of a frame: what it does, an integer and a point whose meanings
// depend on the kind (TestbedInputKind). 16 bytes, stored as they are in a
// recording.
struct TestbedInput {
    int32_t kind;  // a TestbedInputKind
    int32_t body;  // the dragged body's index in world->bodies, or the setting's value
    float x;       // the drag's target or the gravity, x
    float y;       // the drag's target or the gravity, y
};

// A drag holds its body with a mouse joint (the world's last joint while it
// lasts) at the point under the cursor where the drag began, pulling it
// towards the cursor with at most this many times the body's weight (under
// the world's gravity, or 100 units/s² where that is weaker).
constexpr float kTestbedDragWeights = 50.0f;

// Builds catalogue entry index (the running one, if any, is released first):
// frame 0 of a fresh world, its settings those its recipe chooses. False, with
// nothing running, for an index out of range.
bool testbedLoad(int index);

// Releases the running world; nothing runs afterwards.
void testbedUnload();

// The running entry's index, or -1.
int testbedRunning();

// Frames run since the load (restores put it back to the frame restored).
int testbedFrame();

// Applies one input to the running world. Inputs out of range (a body index
// no body has, a static body, a solver other than 0 or 1, iterations or
// substeps below 1 or above 1000, a gravity that is not finite) do nothing.
void testbedApply(const TestbedInput& input);

// One frame: the inputs (count of them, read, not kept) in order, then the
// entry's steps (a scene's update, or one step of 1/60 s).
void testbedAdvance(const TestbedInput* inputs, int count);

// The running world's whole state: the entry, the frame, where the scenes'
// random sequence stands, then worldSaveState's bytes.
std::vector<unsigned char> testbedSaveState();

// Puts a state from testbedSaveState back; it must be of the running entry.
// Returns why it was refused (leaving everything as it was) or kStateOk.
rigid2d::StateError testbedRestoreState(const unsigned char* state, size_t size);

// The body under the world point (x, y) that a drag can move (finite mass),
// as its index in world->bodies, or -1.
int testbedPick(rigid2d::Vec2 point);

// ---- The timeline -----------------------------------------------------------

// One kept frame: its state, the inputs that led into it from the frame
// before, and its checksum (worldChecksum).
struct TimelineFrame {
    std::vector<unsigned char> state;  // from testbedSaveState
    std::vector<TestbedInput> inputs;  // applied when this frame was advanced to
    uint64_t checksum;                 // of the world at this frame
};

// The last frames of a run, in a ring: frames first to last are kept, and
// current is the one the world is at. Stepping from a frame before the last
// replays the kept inputs and compares each frame's checksum with the one it
// had; new inputs there cut the kept future off.
struct Timeline {
    std::vector<TimelineFrame> ring;  // capacity frames; frame f lives at f % capacity
    int first = 0;                    // oldest kept frame
    int last = 0;                     // newest kept frame
    int current = 0;                  // the frame the world is at
    int replayed = 0;                 // frames stepped again with kept inputs since the load
    int mismatches = 0;               // of those, frames whose checksum differed from the kept one
    double stepMillis = 0.0;          // the last timelineStep's frame, without keeping its state
    double saveMillis = 0.0;          // the last keeping of a state (testbedSaveState)
    double restoreMillis = 0.0;       // the last timelineSeek's restore
    size_t bytes = 0;                 // of the kept states
    size_t budget = SIZE_MAX;         // the kept states' bytes at most (but for the present one)
};

// The seconds the ring holds at least, at 60 frames a second, for the
// largest world it must hold them for.
constexpr int kTimelineSeconds = 30;

// The ring's length for states of stateSize bytes within budget bytes: as
// many as fit, at least kTimelineSeconds at 60 frames a second and at most
// ten minutes of them.
int timelineCapacity(size_t stateSize, size_t budget);

// Starts a timeline at the running world's present frame (kept as first,
// last and current) with capacity frames, whose states together keep within
// budget bytes: the oldest go first when they would not.
void timelineStart(Timeline* timeline, int capacity, size_t budget = SIZE_MAX);

// Advances the running world one frame. With no inputs at a frame before the
// last, the kept inputs of the next frame are replayed (and its checksum
// compared); with inputs, the kept frames after the current one are dropped
// and the frame is advanced with them. The new frame's state is kept.
void timelineStep(Timeline* timeline, const TestbedInput* inputs, int count);

// Puts the world back at kept frame (clamped to first..last). False when the
// state was refused.
bool timelineSeek(Timeline* timeline, int frame);

// ---- Recordings -------------------------------------------------------------

// A start state and the inputs of every frame after it, with the checksum the
// last frame ended on.
struct TestbedRecording {
    int32_t world = 0;                             // catalogue index
    std::vector<unsigned char> start;              // testbedSaveState of the first frame
    std::vector<std::vector<TestbedInput>> frames;  // each later frame's inputs
    uint64_t checksum = 0;                         // worldChecksum after the last frame
};

// The recording of a timeline's frames first to current.
TestbedRecording timelineRecording(const Timeline& timeline);

// The file form: magic "R2DTBREC", a version, the world index, the start
// frame, the random state, the frame count and the final checksum, the start
// world state in stateFileWrite's form, then per frame an input count and the
// inputs.
std::vector<unsigned char> testbedRecordingWrite(const TestbedRecording& recording);

// Reads a file form; false, with why in *error, when it is not one.
bool testbedRecordingRead(const unsigned char* data, size_t size, TestbedRecording* recording, std::string* error);

// Loads the recording's world, restores its start and runs its frames; the
// world is left running. Returns false, with why in *error, when the start
// state is refused.
bool testbedReplay(const TestbedRecording& recording, std::string* error);
