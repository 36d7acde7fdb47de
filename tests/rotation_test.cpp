#include <gtest/gtest.h>

#include <algorithm>
#include <bit>
#include <cfloat>
#include <cmath>
#include <cstdint>
#include <limits>
#include <vector>

#include "engine/core/rotation.h"

using namespace rigid2d;

namespace {

uint32_t bitsOf(float f) { return std::bit_cast<uint32_t>(f); }

bool sameBits(Vec2 a, Vec2 b) { return bitsOf(a.x) == bitsOf(b.x) && bitsOf(a.y) == bitsOf(b.y); }

// How far the double v lies from the nearest point halfway between two
// floats, as a fraction of |v|.
double halfwayDistance(double v) {
    float f = float(v);
    float neighbour = std::nextafter(f, double(f) < v ? INFINITY : -INFINITY);
    double halfway = (double(f) + double(neighbour)) / 2.0;
    return std::fabs(v - halfway) / std::fabs(v);
}

// The library's doubles, whose floats vecFromAngle gives.
double libraryCos(float angle) { return std::cos(double(angle)); }
double librarySin(float angle) { return std::sin(double(angle)); }

struct Outcome {
    int angles = 0;
    int refused = 0;
};

// Checks one angle: rotationFromAngle gives vecFromAngle's bits; the fast
// form gives them too whenever it answers, answers when both library doubles
// are far from halfway and refuses when either is very near it. The two
// bounds sit on either side of the fast form's slack (2^-44 of the result,
// its error below 2^-47).
void checkAngle(float angle, Outcome* outcome) {
    Vec2 library = vecFromAngle(angle);
    ASSERT_TRUE(sameBits(rotationFromAngle(angle), library)) << std::hexfloat << angle;
    Vec2 fast;
    bool answered = rotationFromAngleFast(angle, &fast);
    outcome->angles++;
    if (!answered) outcome->refused++;
    if (answered) {
        ASSERT_TRUE(sameBits(fast, library)) << std::hexfloat << angle;
    }
    double nearest = std::fmin(halfwayDistance(libraryCos(angle)), halfwayDistance(librarySin(angle)));
    bool inRange = std::fabs(angle) <= kRotationFastBound;
    if (!inRange) {
        ASSERT_FALSE(answered) << "beyond the bound: " << std::hexfloat << angle;
    } else if (nearest < 0x1p-45) {
        ASSERT_FALSE(answered) << "near halfway: " << std::hexfloat << angle;
    } else if (nearest > 0x1p-41) {
        ASSERT_TRUE(answered) << "far from halfway: " << std::hexfloat << angle;
    }
}

// rotationsFromAngles over angles, in calls of 1 to 11 angles (whole groups
// of four and remainders), against vecFromAngle.
void checkSideBySide(const std::vector<float>& angles) {
    std::vector<Vec2> rotations(angles.size());
    size_t begin = 0;
    for (int count = 1; begin < angles.size(); count = count % 11 + 1) {
        int n = int(std::min(angles.size() - begin, size_t(count)));
        rotationsFromAngles(angles.data() + begin, rotations.data() + begin, n);
        begin += size_t(n);
    }
    for (size_t i = 0; i < angles.size(); i++) {
        ASSERT_TRUE(sameBits(rotations[i], vecFromAngle(angles[i]))) << std::hexfloat << angles[i];
    }
}

TEST(Rotation, MatchesTheLibraryOnASampleOfTheRange) {
    // Every 541st bit pattern of both signs: about 4.2 million angles spread
    // evenly over the floats' scale, from the denormals to the bound.
    Outcome outcome;
    std::vector<float> sample;
    uint32_t last = bitsOf(kRotationFastBound);
    for (uint32_t sign : {0u, 0x80000000u}) {
        for (uint32_t bits = 0; bits <= last; bits += 541) {
            checkAngle(std::bit_cast<float>(bits | sign), &outcome);
            if (testing::Test::HasFatalFailure()) return;
            sample.push_back(std::bit_cast<float>(bits | sign));
        }
    }
    checkSideBySide(sample);
    EXPECT_GT(outcome.angles, 4000000);
    // The rounding test refuses rarely (its slack is 2^-44 of the result).
    EXPECT_LT(outcome.refused, outcome.angles / 10000);
}

TEST(Rotation, MatchesTheLibraryAtTheHardCases) {
    std::vector<float> angles = {0.0f, -0.0f, std::numeric_limits<float>::denorm_min(), -1e-40f, 1e-39f, FLT_MIN,
                                 -FLT_MIN, 1e-20f, 1e-8f, -3e-4f, kRotationFastBound, -kRotationFastBound,
                                 std::nextafter(kRotationFastBound, 0.0f), std::nextafter(kRotationFastBound, INFINITY),
                                 -std::nextafter(kRotationFastBound, INFINITY), 1025.0f, 1e6f, -1e30f, FLT_MAX,
                                 INFINITY, -INFINITY, std::numeric_limits<float>::quiet_NaN()};
    // The floats nearest each multiple of π/2 within the bound, and a few
    // floats on either side: where the reduced angle is smallest.
    for (int k = -660; k <= 660; k++) {
        float nearest = float(double(k) * (M_PI / 2.0));
        float below = nearest, above = nearest;
        for (int step = 0; step < 3; step++) {
            angles.push_back(below);
            angles.push_back(above);
            below = std::nextafter(below, -INFINITY);
            above = std::nextafter(above, INFINITY);
        }
    }
    Outcome outcome;
    for (float angle : angles) {
        checkAngle(angle, &outcome);
        if (testing::Test::HasFatalFailure()) return;
    }
    checkSideBySide(angles);
}

TEST(Rotation, LeavesAnglesWhoseDoublesAreNearlyHalfwayToTheLibrary) {
    // sin a = a - a^3/6 + ... crosses a halfway point below a where a^3/6 is
    // half of a's unit in the last place, near a = 5.6e-4; cos a = 1 - a^2/2
    // crosses the halfway points below 1 as a runs over [2^-12, 2^-11]. Each
    // window holds angles within 2^-45 of halfway, which the fast form must
    // leave to the library.
    struct Window {
        float from, to;
    };
    for (Window window : {Window{5.5e-4f, 5.7e-4f}, Window{-5.7e-4f, -5.5e-4f}, Window{0x1p-12f, 0x1p-11f}}) {
        Outcome outcome;
        std::vector<float> angles;
        for (float angle = window.from; angle <= window.to; angle = std::nextafter(angle, INFINITY)) {
            checkAngle(angle, &outcome);
            if (testing::Test::HasFatalFailure()) return;
            angles.push_back(angle);
        }
        EXPECT_GT(outcome.refused, 0) << window.from;
        checkSideBySide(angles);
    }
}

}  // namespace
