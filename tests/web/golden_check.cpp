// The golden results outside GoogleTest, for builds that have none (the
// WebAssembly builds under node and in a browser page): every scene on both
// solvers, run for 1000 frames as the viewer runs it, must end in the recorded
// state. Prints one line per case and a last line
//   "golden: N of 14 cases match"
// and exits with status 0 only when all of them do.
#include <cinttypes>
#include <cstdio>

#include "demo/random.h"
#include "tests/golden_cases.h"
#include "tools/scene_runner.h"

using namespace rigid2d;

namespace {

// Runs the case's scene and reports whether it ends where it was recorded.
bool checkCase(const golden::GoldenCase& c, SceneSolver solver) {
    demoRandomReset();
    int saved = stdoutSilence();  // scene 1 prints a line per contact
    sceneStart(c.scene - 1, solver);
    WorldCensus start = worldCensus(currentWorld);
    for (int frame = 0; frame < golden::kGoldenFrames; frame++) sceneAdvanceFrame();
    stdoutRestore(saved);
    uint64_t checksum = worldChecksum(currentWorld);
    bool same = start.bodies == c.bodies && start.movingShapes == c.movingShapes &&
                start.staticShapes == c.staticShapes && frameTicks == golden::kGoldenFrames &&
                currentWorld->stepCount == golden::kGoldenFrames * c.stepsPerFrame && checksum == c.checksum;
    std::printf("scene %d %-7s 0x%016" PRIx64 " %s\n", c.scene, sceneSolverName(solver), checksum,
                same ? "matches" : "DIFFERS");
    if (!same) std::printf("  expected 0x%016" PRIx64 "\n", c.checksum);
    sceneFinish();
    return same;
}

}  // namespace

int main() {
    int cases = 0;
    int matching = 0;
    for (const golden::GoldenCase& c : golden::kGoldenCases) {
        matching += checkCase(c, SceneSolver::Impulse) ? 1 : 0;
        cases++;
    }
    for (const golden::GoldenCase& c : golden::kSoftGoldenCases) {
        matching += checkCase(c, SceneSolver::Soft) ? 1 : 0;
        cases++;
    }
    std::printf("golden: %d of %d cases match\n", matching, cases);
    std::fflush(stdout);
    return matching == cases ? 0 : 1;
}
