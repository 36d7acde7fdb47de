// The joints' showcase worlds, run headless on both solvers: each does what
// it is there to show, its joints keep their limits and forces, and long
// runs stay finite.
#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "demo/random.h"
#include "demo/scenes/showcase.h"
#include "tools/scene_runner.h"

using namespace rigid2d;

namespace {

constexpr float kQuarterTurn = 1.5707964f;

int indexOf(const char* name) { return sceneIndexOf(name); }

// A showcase world built for a test and torn down after it.
class ShowcaseRun {
public:
    ShowcaseRun(const char* name, SceneSolver solver) {
        demoRandomReset();
        sceneStart(indexOf(name), solver);
    }
    ~ShowcaseRun() { sceneFinish(); }
    ShowcaseRun(const ShowcaseRun&) = delete;
    ShowcaseRun& operator=(const ShowcaseRun&) = delete;

    Body* body(int i) const { return static_cast<Body*>(currentWorld->bodies->items[i]); }
    template <typename T>
    T* joint(int i) const {
        return static_cast<T*>(static_cast<Joint*>(currentWorld->joints->items[i]));
    }
};

class Showcase : public testing::TestWithParam<SceneSolver> {};

std::string solverName(const testing::TestParamInfo<SceneSolver>& info) {
    return info.param == SceneSolver::Soft ? "Soft" : "Impulse";
}

TEST(ShowcaseWorlds, RunByTheirNamesAfterTheViewersScenes) {
    for (int k = 0; k < kShowcaseCount; k++) {
        EXPECT_EQ(sceneIndexOf(showcaseWorlds[k].name), kDemoCount + k);
        EXPECT_EQ(sceneLabel(kDemoCount + k), showcaseWorlds[k].name);
        EXPECT_STREQ(sceneName(kDemoCount + k), showcaseWorlds[k].title);
    }
    EXPECT_EQ(sceneIndexOf("7"), kDemoCount - 1);
    EXPECT_EQ(sceneIndexOf("8"), -1);
    EXPECT_EQ(sceneIndexOf("Car"), -1);
}

// The car drives to either end of the road and back, upright, its wheels on
// their suspension.
TEST_P(Showcase, CarDrivesBothWaysOnItsSuspension) {
    ShowcaseRun run("car", GetParam());
    Body* chassis = run.body(0);
    float left = 0.0f;
    float right = 0.0f;
    for (int f = 0; f < 900; f++) {
        sceneAdvanceFrame();
        left = std::fmin(left, chassis->position.x);
        right = std::fmax(right, chassis->position.x);
        ASSERT_LT(std::fabs(chassis->angle), 0.6f) << "frame " << f;
        for (int j = 0; j < 2; j++) {
            auto* wheel = run.joint<WheelJoint>(j);
            ASSERT_NEAR(wheel->translation, 0.0f, 10.0f) << "frame " << f;
            ASSERT_NEAR(wheel->acrossError, 0.0f, 0.5f) << "frame " << f;
        }
    }
    EXPECT_LT(left, -200.0f);
    EXPECT_GT(right, 200.0f);
}

// The swing door turns one way only, within its limits; the gate opens to
// its upper limit and closes to its lower one; most balls get through.
TEST_P(Showcase, DoorsKeepTheirLimits) {
    ShowcaseRun run("door", GetParam());
    auto* door = run.joint<HingeJoint>(0);
    auto* gate = run.joint<HingeJoint>(1);
    float gateHighest = 0.0f;
    float gateLowestAfter = kQuarterTurn;
    for (int f = 1; f <= 600; f++) {
        sceneAdvanceFrame();
        float doorAngle = hingeJointAngle(door);
        float gateAngle = hingeJointAngle(gate);
        ASSERT_GT(doorAngle, -0.01f) << "frame " << f;
        ASSERT_LT(doorAngle, kQuarterTurn + 0.01f) << "frame " << f;
        ASSERT_GT(gateAngle, -0.01f) << "frame " << f;
        ASSERT_LT(gateAngle, kQuarterTurn + 0.01f) << "frame " << f;
        gateHighest = std::fmax(gateHighest, gateAngle);
        if (f > 300) gateLowestAfter = std::fmin(gateLowestAfter, gateAngle);
    }
    EXPECT_GT(gateHighest, kQuarterTurn - 0.01f);
    EXPECT_LT(gateLowestAfter, 0.01f);
    int through = 0;
    for (int i = 3; i < currentWorld->bodies->count; i++) through += run.body(i)->position.x > door->bodyB->position.x;
    EXPECT_GE(through, 7);
}

// The light crates cross the bridge; the heavy one, dropped at frame 240,
// breaks hinges, which the world no longer has.
TEST_P(Showcase, BridgeBreaksUnderTheHeavyCrateOnly) {
    ShowcaseRun run("bridge", GetParam());
    int hinges = currentWorld->joints->count;
    for (int f = 1; f < 240; f++) sceneAdvanceFrame();
    EXPECT_EQ(currentWorld->joints->count, hinges);
    for (int f = 240; f <= 400; f++) sceneAdvanceFrame();
    EXPECT_LT(currentWorld->joints->count, hinges);
    EXPECT_GT(currentWorld->joints->count, 0);
}

// The cursor's pull never exceeds its limit, and the crate keeps up with it
// but for where the pile holds it back.
TEST_P(Showcase, DraggedCrateFollowsTheCursorWithinThePull) {
    ShowcaseRun run("drag", GetParam());
    auto* cursor = run.joint<MouseJoint>(0);
    int near = 0;
    for (int f = 1; f <= 720; f++) {
        sceneAdvanceFrame();
        ASSERT_LE(vecLength(jointReactionForce(cursor, 1.0f / kShowcaseDt)), cursor->maxForce * 1.00001f);
        near += vecLength(vecSub(bodyLocalToWorld(cursor->bodyB, cursor->anchorB), cursor->target)) < 15.0f;
    }
    EXPECT_GT(near, 600);
}

// The lift and the pusher stay within their limits and bring the boxes onto
// the shelf.
TEST_P(Showcase, LiftAndPusherDeliverTheBoxesToTheShelf) {
    ShowcaseRun run("lift", GetParam());
    for (int f = 1; f <= 600; f++) {
        sceneAdvanceFrame();
        for (int j = 0; j < 2; j++) {
            auto* slider = run.joint<SliderJoint>(j);
            float travel = sliderJointTranslation(slider);
            ASSERT_GT(travel, slider->lowerTranslation - 0.5f) << "slider " << j << " frame " << f;
            ASSERT_LT(travel, slider->upperTranslation + 0.5f) << "slider " << j << " frame " << f;
            ASSERT_NEAR(slider->lockError.x, 0.0f, 0.5f);
        }
    }
    for (int i = 2; i < 5; i++) {
        EXPECT_LT(run.body(i)->position.x, -155.0f) << "box " << i;
        EXPECT_GT(run.body(i)->position.y, 0.0f) << "box " << i;
    }
}

// The cantilever holds its load within two units of level; the glued
// cluster lands and breaks in part.
TEST_P(Showcase, WeldsHoldTheBeamAndTheGlueBreaksInPart) {
    ShowcaseRun run("weld", GetParam());
    Body* tip = run.body(4);
    int welds = currentWorld->joints->count;
    float sag = 0.0f;
    for (int f = 1; f <= 600; f++) {
        sceneAdvanceFrame();
        sag = std::fmax(sag, 60.0f - bodyLocalToWorld(tip, {15.0f, 0.0f}).y);
    }
    EXPECT_LT(sag, 2.0f);
    int broken = welds - currentWorld->joints->count;
    EXPECT_GT(broken, 0);
    EXPECT_LT(broken, 6);
}

INSTANTIATE_TEST_SUITE_P(Solvers, Showcase, testing::Values(SceneSolver::Impulse, SceneSolver::Soft), solverName);

struct LongRunCase {
    int world;  // index in showcaseWorlds
    SceneSolver solver;
};

class ShowcaseLongRun : public testing::TestWithParam<LongRunCase> {};

TEST_P(ShowcaseLongRun, TwoThousandFramesStayFinite) {
    const LongRunCase& c = GetParam();
    ShowcaseRun run(showcaseWorlds[c.world].name, c.solver);
    for (int f = 1; f <= 2000; f++) {
        sceneAdvanceFrame();
        if (f % 100 != 0) continue;
        for (int i = 0; i < currentWorld->bodies->count; i++) {
            Body* b = run.body(i);
            ASSERT_TRUE(std::isfinite(b->position.x) && std::isfinite(b->position.y) && std::isfinite(b->angle))
                << "body " << i << " at frame " << f;
            ASSERT_LT(std::fabs(b->position.x), 400.0f) << "body " << i << " at frame " << f;
        }
    }
}

std::vector<LongRunCase> longRunCases() {
    std::vector<LongRunCase> cases;
    for (SceneSolver solver : {SceneSolver::Impulse, SceneSolver::Soft}) {
        for (int k = 0; k < kShowcaseCount; k++) cases.push_back({k, solver});
    }
    return cases;
}

INSTANTIATE_TEST_SUITE_P(Worlds, ShowcaseLongRun, testing::ValuesIn(longRunCases()),
                         [](const testing::TestParamInfo<LongRunCase>& info) {
                             return std::string(info.param.solver == SceneSolver::Soft ? "Soft" : "Impulse") +
                                    showcaseWorlds[info.param.world].name;
                         });

}  // namespace
