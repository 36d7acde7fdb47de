// Worlds built straight from engine calls, outside the demo globals, for the
// benchmarks that scale a scene's recipe: scene_bench, pyramid_steps and
// thread_scaling.
// They use the materials, masses, time steps and solver settings of the scene
// they scale.
#pragma once

#include "rigid2d/engine.h"

// A world with its own immovable body for the static shapes. Both belong to
// whoever made them with scaledWorldCreate, who releases them with
// scaledWorldFree; the static body is never added to the world.
struct ScaledWorld {
    rigid2d::World* world;
    rigid2d::Body* staticBody;
};

// Begins as every scene does: fills the collision table (a filtered benchmark
// run may not have started any scene first), makes the static body, restarts
// shape ids from 0 and makes the world. iterations: the solver's iterations
// per step; gravity: the world's acceleration in world units per s².
ScaledWorld scaledWorldCreate(int iterations, rigid2d::Vec2 gravity);

// Releases the world with everything handed to it, then the static body.
void scaledWorldFree(ScaledWorld w);

// Bucket count for a hash holding the given number of shapes: ten per shape,
// at least 999.
int scaledCellCount(int shapes);

// Adds a segment from a to b (world coordinates, no radius) on w's static
// body, elasticity 1 and friction 1, as a static shape the world then owns.
void addStaticSegment(ScaledWorld w, rigid2d::Vec2 a, rigid2d::Vec2 b);

// The four corners of a box centred on its body, in the scenes' order: bottom
// left, top left, top right, bottom right (y up).
struct Box {
    rigid2d::Vec2 vertices[4];
};

// A box width wide and height high (world units).
Box boxOf(float width, float height);

// Adds a body of the given mass at position (world coordinates) with one
// polygon shape of count vertices (read, not kept; in the body's frame, no
// offset), elasticity 0 and the given friction. The world owns both; the body
// is returned for joints or later edits.
rigid2d::Body* addPolyBody(ScaledWorld w, int count, const rigid2d::Vec2* vertices, float mass,
                           rigid2d::Vec2 position, float friction);

// Scene 2's boxes, 30 x 30 and 2 apart each way, in a pyramid with base boxes
// in its bottom row (base * (base + 1) / 2 in all), standing just above the
// floor, between walls 200 beyond it on both sides (no ball). iterations,
// solver and substeps go to the world's fields of those names (solver 0 is
// the impulse solver, 1 the soft step). The caller owns the result.
ScaledWorld buildBoxPyramid(int base, int iterations, int solver, int substeps);

// The soft step's large pyramid: 30 x 30 boxes of mass 1 and friction 0.8,
// base boxes in the bottom row, 32 apart in a row and each row resting on
// the one below (rows touching), on a static floor. The impulse solver at
// iterations, or (solver 1) the soft step at substeps of one iteration.
ScaledWorld buildLargePyramid(int base, int solver, int iterations, int substeps);

// Many pyramids: floors x floors pyramids of base boxes (as the large
// pyramid's), `floors` pyramids on each of `floors` static floors 400 apart.
ScaledWorld buildManyPyramids(int floors, int base, int solver, int iterations, int substeps);

// A row of pyramids: count pyramids of base boxes (as the large pyramid's)
// side by side on one static floor.
ScaledWorld buildPyramidRow(int count, int base, int solver, int iterations, int substeps);

// A joint grid: side x side circles of mass 1, 30 apart, radius 12, all in
// one group (they never collide), each hinged at the midpoint to the one
// above and to the one on its left. The top row's middle seven are fixed:
// their places are the static body's, and their hinges hold on to it.
ScaledWorld buildJointGrid(int side, int solver, int iterations, int substeps);

// The box pyramid's time step, in seconds.
constexpr float kBoxPyramidStep = 1.0f / 60.0f;

// Steps the box pyramid's benchmarks run before they time anything.
constexpr int kBoxPyramidWarmUpSteps = 120;

// The peer benchmark's wide pile: ten rows of boxes / 10 boxes of 30 x 30
// (boxes rounded down to whole columns), 1 unit apart each way, mass 1 and
// friction 0.8, the bottom row resting on a floor at y = 0 that reaches about
// 100 beyond the pile at both ends and at least to x = ±2000; gravity -100.
// The active hash has 40-unit cells and 4 buckets per box, the static hash one
// bucket per 40-unit cell of the floor. iterations: the solver's iterations
// per step (the impulse solver). The caller owns the result.
ScaledWorld buildWidePile(int boxes, int iterations);

// The wide pile's time step, in seconds.
constexpr float kWidePileStep = 1.0f / 60.0f;

// Steps the wide pile's benchmarks run before they time anything.
constexpr int kWidePileWarmUpSteps = 120;
