// Checked builds: every public entry point tests its preconditions before it
// acts, and a broken one is reported as one line that names the function, the
// argument and the value, such as
//   rigid2d: worldStep: dt must be finite and > 0 (got -0.0167)
//
// Checks are compiled in with RIGID2D_CHECKS, by default in Debug and
// sanitizer builds of the library; a release build checks nothing and runs
// exactly as if this header did not exist.
#pragma once

namespace rigid2d {

// Receives the line (without a newline) and the userData given with it. It
// may log, throw or end the program. If it returns, the call that broke its
// precondition returns at once without acting: creators return null.
using CheckHandler = void (*)(const char* message, void* userData);

// Installs handler for every thread; null restores the default handler, which
// prints the line to standard error and aborts.
void checkSetHandler(CheckHandler handler, void* userData);

// True when the library linked in was built with its checks.
bool checksEnabled();

}  // namespace rigid2d
