// Timing the step's phases into the world's StepProfile while profiling is
// on; without a profile the scopes read no clock.
#pragma once

#include <chrono>

#include "engine/world/world.h"

namespace rigid2d {

// Adds the wall-clock time from its construction to its destruction to one
// field of the world's profile, if the world has one and field is not null.
class ProfileScope {
public:
    ProfileScope(const World* world, double StepProfile::*field)
        : field_(world->internals->profile != nullptr && field != nullptr ? &(world->internals->profile->*field) : nullptr) {
        if (field_ != nullptr) start_ = std::chrono::steady_clock::now();
    }
    ~ProfileScope() {
        if (field_ != nullptr) *field_ += std::chrono::duration<double>(std::chrono::steady_clock::now() - start_).count();
    }
    ProfileScope(const ProfileScope&) = delete;
    ProfileScope& operator=(const ProfileScope&) = delete;

private:
    double* field_;
    std::chrono::steady_clock::time_point start_;
};

// The profile field that times a phase left on the calling thread of a world
// with more threads; none on one thread.
inline double StepProfile::*aloneOrNone(const World* world, double StepProfile::*field) {
    return world->internals->taskSystem.threadCount > 1 ? field : nullptr;
}

}  // namespace rigid2d
