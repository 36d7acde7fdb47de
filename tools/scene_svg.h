// Pictures a world the way the viewer draws a frame, as an SVG document of
// the 1024 x 768 window: black outlines of the moving and then the static
// shapes at their bodies' current poses (the shapes of sleeping bodies in
// grey), blue body dots and red dots at the contacts of the last step, under
// the viewer's projection.
#pragma once

#include <cstdio>

#include "rigid2d/engine.h"

// Window pixel of a world point: the window shows x from -320 to 320 and y
// from -240 to 240 (y up), shifted by half a world unit, 1.6 pixels per unit.
struct SvgPoint {
    double x;
    double y;
};

SvgPoint svgPixel(rigid2d::Vec2 world);

// Writes the whole document; the caller checks the stream for errors.
void worldWriteSvg(const rigid2d::World* world, std::FILE* out);
