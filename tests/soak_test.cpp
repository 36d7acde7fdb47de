// Long runs: every scene for 20 000 frames and a thousand scene switches in
// one process. Their purpose is the sanitizer build, where any out-of-bounds
// access, use after free, undefined behaviour or leak fails the run.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <unistd.h>

#include "demo/demo.h"

using namespace rigid2d;

namespace {

constexpr int kSoakFrames = 20000;
constexpr int kSwitches = 1000;

// Scene 1 prints a line per contact; a soak has no use for them.
struct QuietStdout {
    int saved;
    QuietStdout() {
        std::fflush(stdout);
        saved = dup(1);
        FILE* null = std::fopen("/dev/null", "w");
        dup2(fileno(null), 1);
        std::fclose(null);
    }
    ~QuietStdout() {
        std::fflush(stdout);
        dup2(saved, 1);
        close(saved);
    }
};

void runFrames(int frames) {
    for (int i = 0; i < frames; i++) {
        frameTicks += 1;
        demoAt(currentDemo).update(frameTicks);
    }
}

void startDemo(int index) {
    currentDemo = index;
    frameTicks = 0;
    demoAt(index).init();
}

bool allPositionsFinite() {
    PtrArray* bodies = currentWorld->bodies;
    for (int i = 0; i < bodies->count; i++) {
        auto* body = static_cast<Body*>(bodies->items[i]);
        if (!std::isfinite(body->position.x) || !std::isfinite(body->position.y) || !std::isfinite(body->angle)) {
            return false;
        }
    }
    return true;
}

class SceneSoak : public testing::TestWithParam<int> {};

TEST_P(SceneSoak, RunsTwentyThousandFrames) {
    initCollisionTable();
    QuietStdout quiet;
    startDemo(GetParam());
    for (int chunk = 0; chunk < kSoakFrames / 1000; chunk++) {
        runFrames(1000);
        ASSERT_TRUE(allPositionsFinite()) << "after " << (chunk + 1) * 1000 << " frames";
    }
    EXPECT_EQ(frameTicks, kSoakFrames);
    demoAt(currentDemo).destroy();
}

INSTANTIATE_TEST_SUITE_P(AllScenes, SceneSoak, testing::Range(0, kDemoCount),
                         [](const testing::TestParamInfo<int>& info) { return "Scene" + std::to_string(info.param + 1); });

TEST(SceneSwitching, AThousandSwitchesInOneProcess) {
    initCollisionTable();
    QuietStdout quiet;
    startDemo(0);
    unsigned next = 1;
    for (int i = 0; i < kSwitches; i++) {
        // The keyboard's order of events: destroy the running demo, then build the next.
        demoAt(currentDemo).destroy();
        next = next * 5 + 3;  // a fixed walk over all seven scenes, repeats included
        startDemo(int(next % kDemoCount));
        runFrames(1 + int(next % 3));
        ASSERT_EQ(frameTicks, 1 + int(next % 3));
    }
    demoAt(currentDemo).destroy();
}

}  // namespace
