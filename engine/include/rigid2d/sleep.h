// Sleeping: groups of bodies that have come to rest stop costing a step
// until something touches them.
//
// Bodies joined by touching contacts or joints form islands (immovable bodies
// join none). With sleeping on (worldSetSleeping), an island falls asleep
// once every body in it has stayed below its speed thresholds for its time;
// its bodies' velocities are then zero, and the step skips them: they are not
// integrated, their shapes are not rebinned, pairs of two sleeping bodies are
// not collided and neither solver sees them. Their pairs and impulses stay,
// so a woken island goes on as it was. Queries and removal find sleeping
// bodies as any others.
//
// An island wakes, as a whole, within the step in which an awake body that
// moves begins touching one of its bodies, and at once (between steps) when a
// joint to it is added or removed, a shape touching it is removed, the static
// shapes are rehashed or regridded, or the application wakes one of its
// bodies. bodyApplyForce, applyDampedSpring, bodySetAngle and bodySetMass
// wake the body by themselves; after writing a sleeping body's position,
// velocity or angular velocity directly, or applying bodyApplyImpulse (the
// solvers' own primitive, which never wakes), call bodyWake.
#pragma once

namespace rigid2d {

struct Body;
struct World;

// When bodies may fall asleep; each world keeps its own (WorldTuning::sleep).
struct SleepTuning {
    float linearSpeed;   // speed below which a body counts as resting, units/s (1.5)
    float angularSpeed;  // angular speed below which it counts as resting, rad/s (0.05)
    float time;          // seconds every body of an island must rest before it sleeps (0.5)
};

// The sleep tuning of every world made from now on; a world reads its own
// copy. Write it while no other thread makes a world.
extern SleepTuning sleepTuning;

// What sleeping keeps of a body. The engine writes it, except through
// bodySetSleepThreshold and bodySetAlwaysAwake.
struct BodySleep {
    float linearSpeed;   // the body's own resting speed, units/s; negative: the world's
    float angularSpeed;  // its own resting angular speed, rad/s; negative: the world's
    float time;          // its own resting time before sleep, s; negative: the world's
    float restTime;      // seconds it has rested, while awake
    int island;          // its island among its world's, or -1 (none yet, or immovable)
    unsigned char sleeping;     // non-zero while its island sleeps
    unsigned char alwaysAwake;  // non-zero: it, and so its island, never sleeps
};

// Turns sleeping on or off (the default) between steps. Off, every result is
// as in a world that never had it; turning it off wakes every island.
void worldSetSleeping(World* world, bool on);

// Whether sleeping is on.
bool worldIsSleeping(const World* world);

// The number of the world's bodies that are awake (every body while sleeping
// is off).
int worldAwakeBodyCount(const World* world);

// Whether the body sleeps.
bool bodyIsSleeping(const Body* body);

// Wakes the body's island, between steps; does nothing to an awake body or
// a body in no world.
void bodyWake(Body* body);

// Sets the body's own thresholds: it rests while slower than linearSpeed
// (units/s) and angularSpeed (rad/s), and its island may sleep once it has
// rested for time seconds. A negative value takes the world's.
void bodySetSleepThreshold(Body* body, float linearSpeed, float angularSpeed, float time);

// Keeps the body, and so its island, awake always (on), or lets it sleep
// again (off, the default). Turning it on wakes the body.
void bodySetAlwaysAwake(Body* body, bool on);

}  // namespace rigid2d
