// Demo 3: 300 pentagons rain through a staggered field of static pegs and are
// put back at the top once they leave it. Demo 4: a closed square frame of
// static segments turns the static body and tumbles a block of boxes.
#pragma once

#include "rigid2d/engine.h"

// Demo 3's bounds: a body lower than this, or farther from x = 0 than the
// limit, is put back above the window (the bounds themselves are inside).
constexpr float kPegFieldLowest = -260.0f;
constexpr float kPegFieldWidestX = 340.0f;
constexpr float kPegFieldRespawnY = 260.0f;

// Demo 4's frame turns at this many radians per second.
constexpr float kFrameAngularVelocity = 0.4f;

// A uniform x from -320 to 320 inclusive, from the next value of demoRandom.
float pegFieldRandomX();

// Demo 3.
void pegFieldInit();

// One world step of 1/60 s, then every body outside the bounds is put back;
// ticks is ignored.
void pegFieldUpdate(int ticks);

// Per-body function of worldEachBody: a body beyond the bounds moves to a
// random x at kPegFieldRespawnY and keeps its velocities. data is ignored.
void respawnFallenBody(rigid2d::Body* body, void* data);

// Demo 4.
void spinningFrameInit();

// Three substeps of 1/180 s, each turning the static body after the world step
// and rebinning the static shapes; ticks is ignored.
void spinningFrameUpdate(int ticks);
