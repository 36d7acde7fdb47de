// Demos 2 and 5: stacks of polygons settling under 20 solver iterations.
// Demo 2 drops a pyramid of 105 boxes onto a heavy ball; demo 5 builds a
// pyramid of 144 upright and flat dominoes and pushes its last one.
#pragma once

// Demo 2.
void boxPyramidInit();

// One world step of 1/60 s; ticks is ignored.
void stepOnceUpdate(int ticks);

// Demo 5; it advances with stepTwiceUpdate.
void dominoPyramidInit();
