// Demo 7: every joint kind and the damped spring in one scene. Three chains of
// seven links span between two points of the static body (hinge, distance
// limit and distance joints), one link hangs in a slot, and a car of a chassis
// and two sprung wheels drops above the left ramp.
#pragma once

#include "rigid2d/engine.h"

// The car, owned by the world; set by jointShowcaseInit and valid only while
// demo 7 runs (demoDestroy leaves them dangling).
extern rigid2d::Body* chassisBody;
extern rigid2d::Body* rightWheel;  // 45 to the right of the chassis
extern rigid2d::Body* leftWheel;   // 45 to the left of the chassis

// Demo 7.
void jointShowcaseInit();

// One 30 x 14 link at (x, y), body and shape added to currentWorld. Its ends
// are the body-local points (-15, 0) and (15, 0).
rigid2d::Body* makeChainLink(float x, float y);

// Three substeps of 1/180 s, the wheel springs recomputed before each one;
// ticks is ignored.
void springCarUpdate(int ticks);
