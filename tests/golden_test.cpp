// Golden results: every scene, run headless for 1000 frames exactly as the
// viewer runs it, must end in the recorded state, so that any change of
// results shows up. Also checks that the state checksum sees every bit of
// the motion state it covers and nothing else.
#include <gtest/gtest.h>

#include <algorithm>
#include <cinttypes>
#include <cmath>
#include <cstdio>
#include <string>
#include <vector>

#include "demo/random.h"
#include "engine/collision/shape.h"
#include "engine/solver/soft_lanes.h"
#include "tests/golden_cases.h"
#include "tools/scene_runner.h"

using namespace rigid2d;
using golden::GoldenCase;
using golden::hex;
using golden::kGoldenCases;
using golden::kGoldenFrames;
using golden::kSoftGoldenCases;

namespace {

// ---- The checksum ----------------------------------------------------------

// A world of bodies with distinct, non-trivial motion states.
struct ChecksumWorld {
    World* world = worldCreate();

    ChecksumWorld() {
        for (int i = 0; i < 2; i++) {
            Body* body = bodyCreate(1.0f + float(i), 2.0f);
            body->position = {1.5f + float(i), -2.25f};
            bodySetAngle(body, 0.3f * float(i + 1));
            body->velocity = {-7.0f, 3.0f + float(i)};
            body->angularVelocity = 0.75f;
            worldAddBody(world, body);
        }
    }
    ~ChecksumWorld() {
        worldFreeChildren(world);
        worldFree(world);
    }
    Body* body(int i) { return static_cast<Body*>(world->bodies->items[i]); }
};

TEST(WorldChecksum, EmptyWorldIsTheFnvOffsetBasis) {
    World* world = worldCreate();
    EXPECT_EQ(hex(worldChecksum(world)), hex(0xcbf29ce484222325ull));
    worldFree(world);
}

struct FieldCase {
    const char* name;
    float* (*field)(Body* body);
    bool covered;
};

const FieldCase kFieldCases[] = {
    {"position.x", [](Body* b) { return &b->position.x; }, true},
    {"position.y", [](Body* b) { return &b->position.y; }, true},
    {"angle", [](Body* b) { return &b->angle; }, true},
    {"velocity.x", [](Body* b) { return &b->velocity.x; }, true},
    {"velocity.y", [](Body* b) { return &b->velocity.y; }, true},
    {"angularVelocity", [](Body* b) { return &b->angularVelocity; }, true},
    {"force.x", [](Body* b) { return &b->force.x; }, false},
    {"biasVelocity.y", [](Body* b) { return &b->biasVelocity.y; }, false},
    {"torque", [](Body* b) { return &b->torque; }, false},
};

TEST(WorldChecksum, SeesOneUlpOfEveryMotionFieldOfEveryBodyAndNothingElse) {
    for (const FieldCase& c : kFieldCases) {
        for (int index = 0; index < 2; index++) {
            ChecksumWorld w;
            uint64_t before = worldChecksum(w.world);
            float* value = c.field(w.body(index));
            *value = std::nextafter(*value, INFINITY);
            uint64_t after = worldChecksum(w.world);
            if (c.covered) {
                EXPECT_NE(after, before) << c.name << " of body " << index;
            } else {
                EXPECT_EQ(after, before) << c.name << " of body " << index;
            }
        }
    }
}

TEST(WorldChecksum, TellsNegativeZeroFromZero) {
    ChecksumWorld w;
    w.body(0)->angularVelocity = 0.0f;
    uint64_t positive = worldChecksum(w.world);
    w.body(0)->angularVelocity = -0.0f;
    EXPECT_NE(worldChecksum(w.world), positive);
}

TEST(WorldChecksum, DependsOnTheOrderOfBodies) {
    ChecksumWorld w;
    uint64_t before = worldChecksum(w.world);
    std::swap(w.world->bodies->items[0], w.world->bodies->items[1]);
    EXPECT_NE(worldChecksum(w.world), before);
}

// ---- The scenes ------------------------------------------------------------

class GoldenScene : public testing::TestWithParam<GoldenCase> {};

// Runs the case's scene on solver for kGoldenFrames frames and checks where
// it ends.
void expectRecordedState(const GoldenCase& c, SceneSolver solver) {
    demoRandomReset();  // scene 3's positions must not depend on the tests run before
    int saved = stdoutSilence();  // scene 1 prints a line per contact
    sceneStart(c.scene - 1, solver);
    WorldCensus start = worldCensus(currentWorld);
    for (int frame = 0; frame < kGoldenFrames; frame++) sceneAdvanceFrame();
    stdoutRestore(saved);

    EXPECT_EQ(start.bodies, c.bodies);
    EXPECT_EQ(start.movingShapes, c.movingShapes);
    EXPECT_EQ(start.staticShapes, c.staticShapes);
    EXPECT_EQ(frameTicks, kGoldenFrames);
    EXPECT_EQ(currentWorld->stepCount, kGoldenFrames * c.stepsPerFrame);
    EXPECT_EQ(hex(worldChecksum(currentWorld)), hex(c.checksum))
        << "scene " << c.scene << " (" << sceneName(c.scene - 1) << ") on the "
        << sceneSolverName(solver) << " solver after " << kGoldenFrames << " frames";
    sceneFinish();
}

TEST_P(GoldenScene, EndsInTheRecordedState) { expectRecordedState(GetParam(), SceneSolver::Impulse); }

class SoftGoldenScene : public testing::TestWithParam<GoldenCase> {};

TEST_P(SoftGoldenScene, EndsInTheRecordedState) { expectRecordedState(GetParam(), SceneSolver::Soft); }

// The soft step's lane kinds (four lanes: SSE2 or plain floats; eight: AVX2
// where the processor has it) all end where the recorded run did.
TEST_P(SoftGoldenScene, EndsInTheRecordedStateAtEveryLaneWidth) {
    for (int width : {4, 8}) {
        if (!softUseLaneWidth(width)) {
            EXPECT_EQ(width, 8) << "every build has four-lane kernels";
            continue;
        }
        SCOPED_TRACE("lane width " + std::to_string(width));
        expectRecordedState(GetParam(), SceneSolver::Soft);
    }
    softUseLaneWidth(softLaneKernels8() != nullptr ? 8 : 4);
}

INSTANTIATE_TEST_SUITE_P(AllScenes, SoftGoldenScene, testing::ValuesIn(kSoftGoldenCases),
                         [](const testing::TestParamInfo<GoldenCase>& info) {
                             return "Scene" + std::to_string(info.param.scene);
                         });

// The polygon tests tell contacts apart by featureId, the hashPair of a shape's
// identity and a vertex or end index. Two shapes that may touch (not both
// static) must not share one, or a contact inherits the impulses of another
// feature and the results depend on where the allocator put the shapes.
struct Feature {
    uint32_t featureId;
    const Shape* shape;
    bool isStatic;
    int index;
};

struct FeatureList {
    std::vector<Feature>* features;
    bool isStatic;
};

void collectFeatures(void* object, void* data) {
    const Shape* shape = static_cast<const Shape*>(object);
    FeatureList* list = static_cast<FeatureList*>(data);
    int count = 0;  // a circle's single contact always has featureId 0
    if (shape->type == ShapeType::Segment) count = 2;
    if (shape->type == ShapeType::Poly) count = static_cast<const PolyShape*>(shape)->vertexCount;
    for (int i = 0; i < count; i++) {
        list->features->push_back(
            {hashPair(shapeIdentity(shape), uint32_t(i)), shape, list->isStatic, i});
    }
}

TEST_P(GoldenScene, ShapesThatMayTouchHaveDistinctFeatureIds) {
    demoRandomReset();
    sceneStart(GetParam().scene - 1);
    std::vector<Feature> features;
    FeatureList moving = {&features, false};
    FeatureList fixed = {&features, true};
    spatialHashEach(currentWorld->activeShapes, collectFeatures, &moving);
    spatialHashEach(currentWorld->staticShapes, collectFeatures, &fixed);
    std::sort(features.begin(), features.end(),
              [](const Feature& a, const Feature& b) { return a.featureId < b.featureId; });
    for (size_t i = 0; i < features.size(); i++) {
        const Feature& a = features[i];
        for (size_t k = i + 1; k < features.size() && features[k].featureId == a.featureId; k++) {
            const Feature& b = features[k];
            if (a.isStatic && b.isStatic) continue;
            ADD_FAILURE() << "shape " << a.shape->id << " (" << a.shape << ") index " << a.index
                          << " and shape " << b.shape->id << " (" << b.shape << ") index "
                          << b.index << " share featureId " << hex(a.featureId)
                          << "; their identities are " << hex(shapeIdentity(a.shape)) << " and "
                          << hex(shapeIdentity(b.shape));
        }
    }
    sceneFinish();
}

INSTANTIATE_TEST_SUITE_P(AllScenes, GoldenScene, testing::ValuesIn(kGoldenCases),
                         [](const testing::TestParamInfo<GoldenCase>& info) {
                             return "Scene" + std::to_string(info.param.scene);
                         });

constexpr int kPegFieldIndex = 2;  // key 3

TEST(GoldenRandom, ResetMakesThePegFieldStartTheSameEveryTime) {
    demoRandomReset();
    sceneStart(kPegFieldIndex);
    uint64_t first = worldChecksum(currentWorld);
    sceneFinish();

    sceneStart(kPegFieldIndex);  // the sequence goes on: different positions
    uint64_t continued = worldChecksum(currentWorld);
    sceneFinish();

    demoRandomReset();
    sceneStart(kPegFieldIndex);
    uint64_t reset = worldChecksum(currentWorld);
    sceneFinish();

    EXPECT_NE(continued, first);
    EXPECT_EQ(reset, first);
}

}  // namespace
