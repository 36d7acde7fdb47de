/*
 * Reports failed preconditions through one process-wide handler. Each value test returns true when
 * its rule holds; otherwise checkFail builds a message, hands it to the handler and returns false,
 * which the test passes on so that its caller can leave early. The handler and its data pointer
 * are changed and read together under a mutex.
 */
#include "engine/core/check.h"

#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <mutex>

namespace rigid2d {

namespace {

// Prints the line; a checked build then stops, a release build lets the
// broken call return without acting.
void defaultHandler(const char* message, void*) {
    std::fprintf(stderr, "%s\n", message);
    std::fflush(stderr);
    if (kChecked) std::abort();
}

std::mutex handlerMutex;
CheckHandler installedHandler = defaultHandler;
void* installedData = nullptr;

}  // namespace

void checkSetHandler(CheckHandler handler, void* userData) {
    std::lock_guard<std::mutex> lock(handlerMutex);
    // A null handler restores the default and drops userData with it.
    installedHandler = handler != nullptr ? handler : defaultHandler;
    installedData = handler != nullptr ? userData : nullptr;
}

bool checksEnabled() { return kChecked; }

bool checkFail(const char* function, const char* format, ...) {
    char message[512];
    int used = std::snprintf(message, sizeof message, "rigid2d: %s: ", function);
    va_list args;
    va_start(args, format);
    std::vsnprintf(message + used, sizeof message - size_t(used), format, args);
    va_end(args);

    CheckHandler handler;
    void* data;
    {
        // The pair is copied under the lock and called outside it, so a handler may itself call
        // checkSetHandler without deadlock. A replaced handler can therefore still be running on
        // another thread, and its data must outlive that call.
        std::lock_guard<std::mutex> lock(handlerMutex);
        handler = installedHandler;
        data = installedData;
    }
    handler(message, data);
    return false;
}

void checkUnreachable(const char* function, const char* what) {
    if (!kChecked) return;
    checkFail(function, "unreachable: %s", what);
    // Reached when the installed handler returns, so a checked build stops even then.
    std::abort();
}

bool checkFailNull(const char* function, const char* name) {
    return checkFail(function, "%s must not be null", name);
}

bool checkFinite(const char* function, const char* name, float value) {
    return isFinite(value) || checkFail(function, "%s must be finite (got %.3g)", name, double(value));
}

bool checkFinite(const char* function, const char* name, Vec2 value) {
    return isFinite(value) ||
           checkFail(function, "%s must be finite (got (%.3g, %.3g))", name, double(value.x), double(value.y));
}

bool checkPositive(const char* function, const char* name, float value) {
    return (isFinite(value) && value > 0.0f) ||
           checkFail(function, "%s must be finite and > 0 (got %.3g)", name, double(value));
}

bool checkNotNegative(const char* function, const char* name, float value) {
    return (isFinite(value) && value >= 0.0f) ||
           checkFail(function, "%s must be finite and >= 0 (got %.3g)", name, double(value));
}

bool checkMass(const char* function, const char* name, float value) {
    // A NaN fails the comparison and is reported, while INFINITY passes, which an isFinite test
    // would refuse.
    return value > 0.0f || checkFail(function, "%s must be > 0 or INFINITY (got %.3g)", name, double(value));
}

}  // namespace rigid2d
