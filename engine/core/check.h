// The precondition tests shared by the engine's units. Two kinds of use:
//   if (!someCheck("functionName", ...)) return ...;
// at the entry points that the application calls between steps (creators,
// setters, adding, removing, the step's entry), which cost nothing measurable
// and run in every build; and
//   if (kChecked && !someCheck("functionName", ...)) return ...;
// in the functions that run per body, per pair or per joint inside a step,
// which only checked builds test.
#pragma once

#include <cmath>

#include "rigid2d/check.h"
#include "rigid2d/vector.h"

namespace rigid2d {

#if defined(RIGID2D_CHECKS)
inline constexpr bool kChecked = true;
#else
inline constexpr bool kChecked = false;
#endif

// Reports "rigid2d: function: " followed by the formatted text to the
// installed handler; always false, so a check can return it.
bool checkFail(const char* function, const char* format, ...) __attribute__((format(printf, 2, 3)));

inline bool isFinite(float v) { return std::isfinite(v); }
inline bool isFinite(Vec2 v) { return std::isfinite(v.x) && std::isfinite(v.y); }

// A case the code's invariants rule out: checked builds report it and stop
// there; other builds go on, as the caller's fallback allows.
[[gnu::cold]] void checkUnreachable(const char* function, const char* what);

// Reports "name must not be null"; false.
bool checkFailNull(const char* function, const char* name);

// Each of these is true when the value meets the rule, and otherwise reports
// "name must ..." with the value and returns false.
template <typename Pointer>
bool checkNotNull(const char* function, const char* name, Pointer pointer) {
    return pointer != nullptr || checkFailNull(function, name);
}
bool checkFinite(const char* function, const char* name, float value);
bool checkFinite(const char* function, const char* name, Vec2 value);
bool checkPositive(const char* function, const char* name, float value);  // finite and > 0
bool checkNotNegative(const char* function, const char* name, float value);  // finite and >= 0
// > 0, and INFINITY allowed: a mass or a moment.
bool checkMass(const char* function, const char* name, float value);

}  // namespace rigid2d
