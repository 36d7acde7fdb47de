// Demos 1 and 6: a box, or a body of a box and a bouncy wheel, tumbling down
// a staircase of 50 steps inside the arena walls. Also the update that
// advances demos 1, 5 and 6 by two half-frame steps.
#pragma once

#include "rigid2d/engine.h"

// Collision type of demo 1's box; the stairs and walls keep type 0.
constexpr uint32_t kReportingBoxType = 1;

// Demo 1: the box reports every contact with the static shapes on stdout.
void staircaseBoxInit();

// Demo 6: one spinning body carrying a box and a wheel.
void staircaseCompoundInit();

// Two world steps of 1/120 s; ticks is ignored.
void stepTwiceUpdate(int ticks);

// Demo 1's handler for the box against the static shapes: prints one line
// "Collision at (x, y). (typeA - typeB) datum" per contact, where datum is the
// int userData points to, and accepts the contacts.
int reportCollision(rigid2d::Shape* a, rigid2d::Shape* b, rigid2d::Contact* contacts, int count, float normalCoef,
                    void* userData);
