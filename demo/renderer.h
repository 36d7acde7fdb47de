// Draws the simulation with immediate-mode OpenGL: every shape as an outline
// at its body's current pose and every contact point as a dot.
//
// The renderer sets no colour and reads only: display chooses black for the
// outlines, and opens the point batch in which drawContactPoints emits.
#pragma once

#include "rigid2d/engine.h"

// Per-object function for spatialHashEach: draws a shape by its kind, or
// prints "Bad enumeration in drawObject()." for an unknown kind and draws
// nothing. data is ignored.
void drawObject(void* shape, void* data);

void drawCircleShape(const rigid2d::CircleShape* circle);

// A line loop through 15 rim points, the first one in the direction of angle,
// closed through the centre, so one radius shows the angle.
void drawCircle(float x, float y, float radius, float angle);

// The core line only; the segment's radius is not drawn.
void drawSegmentShape(const rigid2d::SegmentShape* segment);

void drawPolyShape(const rigid2d::PolyShape* poly);

// Per-element function for ptrArrayEach: one vertex per contact of a
// ContactPair, inside a GL_POINTS batch opened by the caller. data is ignored.
void drawContactPoints(void* pair, void* data);
