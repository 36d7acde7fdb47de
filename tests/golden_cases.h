// The recorded end states of the seven scenes after 1000 frames, on the
// impulse solver each scene's init chooses and on the soft step. Shared by
// the native golden test and the WebAssembly golden check.
#pragma once

#include <cinttypes>
#include <cstdint>
#include <cstdio>
#include <ostream>
#include <string>

namespace golden {

inline constexpr int kGoldenFrames = 1000;

struct GoldenCase {
    int scene;  // its key in the viewer
    int stepsPerFrame;
    int bodies;
    int movingShapes;
    int staticShapes;
    uint64_t checksum;  // after kGoldenFrames frames
};

// The checksums were recorded from the release build (g++) and agree with the
// sanitizer build and with clang++. A change here is a change of the engine's
// or a scene's results: update a value only when that change is intended (see
// docs/tools.md). The other columns follow from the scene recipes.
inline constexpr GoldenCase kGoldenCases[] = {
    {1, 2, 1, 1, 103, 0xefe1ba2a947a498dull},
    {2, 1, 106, 106, 3, 0x78b842e3e09581ecull},
    {3, 1, 300, 300, 54, 0x327b1a5b56d180e0ull},
    {4, 3, 21, 21, 4, 0xa0f7fc7319cbfb42ull},
    {5, 2, 144, 144, 1, 0x337da321b676976aull},
    {6, 2, 1, 2, 103, 0x06ee4595d315b129ull},
    {7, 3, 25, 25, 6, 0x50f67246018d58acull},
};

// The same scenes on the soft step (4 substeps of one iteration), which has
// its own results, held as firmly across builds.
inline constexpr GoldenCase kSoftGoldenCases[] = {
    {1, 2, 1, 1, 103, 0x66854b4242a63f1full},
    {2, 1, 106, 106, 3, 0xd906f8cf103ae873ull},
    {3, 1, 300, 300, 54, 0x3c5946836631e5b0ull},
    {4, 3, 21, 21, 4, 0x93212f90c55772cfull},
    {5, 2, 144, 144, 1, 0x69046870f76eb1a2ull},
    {6, 2, 1, 2, 103, 0x16c2f99b10753ba5ull},
    {7, 3, 25, 25, 6, 0xa773063a1dda2848ull},
};

// How test listings name a case.
inline void PrintTo(const GoldenCase& c, std::ostream* os) { *os << "scene " << c.scene; }

// A checksum as 0x and sixteen hex digits, so that a failure shows both in full.
inline std::string hex(uint64_t value) {
    char text[19];
    std::snprintf(text, sizeof text, "0x%016" PRIx64, value);
    return text;
}

}  // namespace golden
