/*
 * Gives callers the version string built into the library.
 */
#include "rigid2d/version.h"

namespace rigid2d {

// Expanded here, so it describes the linked library, not the caller's headers.
const char* libraryVersion() { return RIGID2D_VERSION_STRING; }

}  // namespace rigid2d
