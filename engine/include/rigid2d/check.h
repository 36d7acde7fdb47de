// Precondition checks. A broken precondition is reported as one line that
// names the function, the argument and the value, such as
//   rigid2d: worldStep: dt must be finite and > 0 (got -0.0167)
// and the call is refused: it returns at once without acting (creators
// return null, removals return null).
//
// Every build tests the preconditions of the calls an application makes
// between steps: the creators and setters (null bodies, polygon counts,
// winding and convexity, masses and moments, non-finite values), adding and
// removing (null, a second add, an object of another world or of the wrong
// kind, a body that still carries shapes or joints), bodyFree of a body in a
// world, and the step's entry (dt, iterations, substeps, a step from inside a
// step). Checked builds (RIGID2D_CHECKS, by default in Debug and sanitizer
// builds of the library) also test what runs per body, pair and joint inside
// the step: every body's state as it enters a step, the joints' and the
// containers' arguments.
#pragma once

namespace rigid2d {

// Receives the line (without a newline) and the userData given with it. It
// may log, throw or end the program. If it returns, the call that broke its
// precondition returns at once without acting: creators return null.
using CheckHandler = void (*)(const char* message, void* userData);

// Installs handler for every thread; null restores the default handler, which
// prints the line to standard error and then, in a checked build, aborts (in
// a release build it returns, and the call is refused).
void checkSetHandler(CheckHandler handler, void* userData);

// True when the library linked in was built with its checks (the per-step
// checks and the aborting default handler).
bool checksEnabled();

}  // namespace rigid2d
