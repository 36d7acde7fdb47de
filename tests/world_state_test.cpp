// Saved states: stepping after a restore repeats the saved future bit for bit,
// in every scene and on both solvers, in the same world and in a second copy;
// damaged or foreign states are refused and leave the world as it was.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <string>
#include <utility>
#include <vector>

#include "demo/random.h"
#include "rigid2d/engine.h"
#include "rigid2d/world_state.h"
#include "tools/scene_runner.h"

using namespace rigid2d;

namespace {

struct SceneCase {
    int scene;  // the runner's index plus 1: the viewer's key for scenes 1 to 7
    SceneSolver solver;
};

void PrintTo(const SceneCase& c, std::ostream* os) { *os << "scene " << c.scene << ", " << sceneSolverName(c.solver); }

// The seven scenes, and the showcase worlds whose structure stays as built
// (the bridge's and the weld world's joints break, which a restore refuses
// to undo).
std::vector<SceneCase> allScenes() {
    std::vector<SceneCase> cases;
    for (SceneSolver solver : {SceneSolver::Impulse, SceneSolver::Soft}) {
        for (int scene = 1; scene <= kDemoCount; scene++) cases.push_back({scene, solver});
        for (const char* world : {"car", "door", "drag", "lift"}) cases.push_back({sceneIndexOf(world) + 1, solver});
    }
    return cases;
}

// A scene built for a test and released after it.
class QuietScene {
public:
    QuietScene(int scene, SceneSolver solver) {
        demoRandomReset();
        sceneStart(scene - 1, solver);
    }
    ~QuietScene() { sceneFinish(); }
    QuietScene(const QuietScene&) = delete;
    QuietScene& operator=(const QuietScene&) = delete;
};

// Scene 1 prints a line per contact: its frames run with standard output
// silenced (and only they, so that failures still show).
uint64_t runFrames(int frames) {
    int saved = stdoutSilence();
    for (int i = 0; i < frames; i++) sceneAdvanceFrame();
    stdoutRestore(saved);
    return worldChecksum(currentWorld);
}

class SceneRollback : public testing::TestWithParam<SceneCase> {};

TEST_P(SceneRollback, RestoredStatesRepeatTheFutureInTheSameWorldAndInACopy) {
    const SceneCase c = GetParam();
    std::vector<unsigned char> state;
    uint64_t straight = 0;
    {
        QuietScene scene(c.scene, c.solver);
        runFrames(300);
        state = sceneSaveState();
        ASSERT_FALSE(state.empty());
        straight = runFrames(700);

        ASSERT_EQ(sceneRestoreState(state), kStateOk);
        EXPECT_EQ(frameTicks, 300);
        EXPECT_EQ(runFrames(700), straight) << "restored into the same world";
    }
    demoRandomSetState(12345);  // the copy must take the sequence from the state
    QuietScene copy(c.scene, c.solver);
    ASSERT_EQ(sceneRestoreState(state), kStateOk);
    EXPECT_EQ(runFrames(700), straight) << "restored into a second copy";
}

INSTANTIATE_TEST_SUITE_P(AllScenes, SceneRollback, testing::ValuesIn(allScenes()),
                         [](const testing::TestParamInfo<SceneCase>& info) {
                             int scene = info.param.scene;
                             std::string name = scene <= kDemoCount ? "Scene" + std::to_string(scene)
                                                                    : sceneLabel(scene - 1);
                             return std::string(sceneSolverName(info.param.solver)) + name;
                         });

// The loop of a networked game: save every frame, and every frame go back
// eight frames and simulate them again.
TEST(Rollback, EveryFrameEightDeepEndsAsAStraightRun) {
    const int frames = 1000;
    const int depth = 8;
    uint64_t straight = 0;
    {
        QuietScene scene(4, SceneSolver::Impulse);
        straight = runFrames(frames);
    }
    QuietScene scene(4, SceneSolver::Impulse);
    std::vector<std::vector<unsigned char>> saved(frames + 1);
    saved[0] = sceneSaveState();
    for (int frame = 1; frame <= frames; frame++) {
        runFrames(1);
        saved[frame] = sceneSaveState();
        if (frame < depth) continue;
        ASSERT_EQ(sceneRestoreState(saved[frame - depth]), kStateOk);
        runFrames(depth);
        ASSERT_EQ(saved[frame], sceneSaveState()) << "frame " << frame;
    }
    EXPECT_EQ(worldChecksum(currentWorld), straight);
}

// ---- Refusals --------------------------------------------------------------------

// A small world with moving and static shapes, a joint and live pairs.
class SavedWorld : public testing::Test {
protected:
    void SetUp() override {
        scene_ = new QuietScene(2, SceneSolver::Impulse);
        runFrames(200);
        state_.resize(worldStateSize(currentWorld));
        ASSERT_EQ(worldSaveState(currentWorld, state_.data(), state_.size()), state_.size());
        runFrames(10);
        before_ = saveNow();
    }
    void TearDown() override { delete scene_; }

    static std::vector<unsigned char> saveNow() {
        std::vector<unsigned char> now(worldStateSize(currentWorld));
        worldSaveState(currentWorld, now.data(), now.size());
        return now;
    }
    void expectUntouched() const { EXPECT_EQ(saveNow(), before_); }

    QuietScene* scene_ = nullptr;
    std::vector<unsigned char> state_;
    std::vector<unsigned char> before_;  // the world's state before a refused restore
};

// Right after a restore the world saves the very state it was given, also
// when the steps since the save pruned pairs that the restore made again.
TEST_F(SavedWorld, ARestoredWorldSavesTheStateItWasGiven) {
    runFrames(30);
    ASSERT_EQ(worldRestoreState(currentWorld, state_.data(), state_.size()), kStateOk);
    EXPECT_EQ(saveNow(), state_);
    runFrames(1);
    ASSERT_EQ(worldRestoreState(currentWorld, state_.data(), state_.size()), kStateOk);
    EXPECT_EQ(saveNow(), state_);
}

TEST_F(SavedWorld, SaveNeedsTheWholeSizeAndWritesNothingWhenShort) {
    const size_t needed = worldStateSize(currentWorld);
    std::vector<unsigned char> small(needed - 1, 0xAB);
    EXPECT_EQ(worldSaveState(currentWorld, small.data(), small.size()), 0u);
    EXPECT_EQ(small, std::vector<unsigned char>(needed - 1, 0xAB));
    EXPECT_EQ(worldSaveState(currentWorld, nullptr, 0), 0u);
}

TEST_F(SavedWorld, DamagedStatesAreRefusedAndLeaveTheWorldAsItWas) {
    struct Damage {
        const char* name;
        size_t offset;  // byte changed (or the length cut to, for truncation)
        bool truncate;
        StateError expected;
    };
    const Damage damages[] = {
        {"empty", 0, true, kStateTruncated},
        {"half a header", 12, true, kStateTruncated},
        {"one byte short", state_.size() - 1, true, kStateTruncated},
        {"magic", 0, false, kStateForeign},
        {"layout version", 4, false, kStateWrongVersion},
        {"fingerprint", 8, false, kStateStructureDiffers},
        {"body count", 24 + 28, false, kStateStructureDiffers},
        {"pair count", 24 + 28 + 12, false, kStateCorrupted},
        {"contact count", 24 + 28 + 20, false, kStateCorrupted},
    };
    for (const Damage& d : damages) {
        std::vector<unsigned char> damaged = state_;
        if (d.truncate) {
            damaged.resize(d.offset);
        } else {
            damaged[d.offset] ^= 0x5A;
        }
        EXPECT_EQ(worldRestoreState(currentWorld, damaged.data(), damaged.size()), d.expected) << d.name;
        expectUntouched();
    }
    std::vector<unsigned char> longer = state_;
    longer.push_back(0);
    EXPECT_EQ(worldRestoreState(currentWorld, longer.data(), longer.size()), kStateCorrupted);
    expectUntouched();
}

// A state that names the same two shapes twice, even in the other order,
// would list one pair twice.
TEST_F(SavedWorld, ARepeatedPairIsRefused) {
    uint32_t counts[6];  // bodies, static bodies, joints, pairs, listed, contacts
    std::memcpy(counts, state_.data() + 24 + 28, sizeof(counts));
    ASSERT_GE(counts[3], 2u);
    ASSERT_EQ(counts[2], 0u);  // no joint records lie between the bodies and the pairs
    const size_t firstPair = 24 + 28 + 24 + size_t(counts[0] + counts[1]) * 56;
    for (bool swapped : {false, true}) {
        std::vector<unsigned char> damaged = state_;
        uint32_t ids[2];
        std::memcpy(ids, damaged.data() + firstPair, sizeof(ids));
        if (swapped) std::swap(ids[0], ids[1]);
        std::memcpy(damaged.data() + firstPair + 16, ids, sizeof(ids));  // the second pair joins the first's shapes
        EXPECT_EQ(worldRestoreState(currentWorld, damaged.data(), damaged.size()), kStateCorrupted) << swapped;
        expectUntouched();
    }
}

// Values a step cannot take (they would make shapes cover unbounded space).
TEST_F(SavedWorld, NonFiniteValuesAndSkewedRotationsAreRefused) {
    const size_t firstBody = 24 + 28 + 24;
    const struct {
        const char* name;
        size_t offset;
        float value;
    } cases[] = {
        {"a position", firstBody, std::nanf("")},
        {"a velocity", firstBody + 8, INFINITY},
        {"a rotation", firstBody + 48, 3.0f},
        {"the last contact's impulse", state_.size() - 4, -INFINITY},
    };
    for (const auto& c : cases) {
        std::vector<unsigned char> damaged = state_;
        std::memcpy(damaged.data() + c.offset, &c.value, sizeof(float));
        EXPECT_EQ(worldRestoreState(currentWorld, damaged.data(), damaged.size()), kStateCorrupted) << c.name;
        expectUntouched();
    }
}

TEST_F(SavedWorld, AChangedStructureIsRefused) {
    Body* extra = bodyCreate(1.0f, 1.0f);
    worldAddBody(currentWorld, extra);
    before_ = saveNow();
    EXPECT_EQ(worldRestoreState(currentWorld, state_.data(), state_.size()), kStateStructureDiffers);
    expectUntouched();
    EXPECT_EQ(worldRemoveBody(currentWorld, extra), extra);
    bodyFree(extra);
    EXPECT_EQ(worldRestoreState(currentWorld, state_.data(), state_.size()), kStateOk);

    // Another world altogether.
    World* other = worldCreate();
    other->stepCount = 7;
    EXPECT_EQ(worldRestoreState(other, state_.data(), state_.size()), kStateStructureDiffers);
    EXPECT_EQ(other->stepCount, 7);
    worldFree(other);
}

TEST_F(SavedWorld, TheFileFormRefusesDamageAndSaysWhich) {
    std::vector<unsigned char> file(stateFileSize(state_.size()));
    ASSERT_EQ(stateFileWrite(state_.data(), state_.size(), file.data(), file.size()), file.size());
    const void* payload = nullptr;
    size_t payloadSize = 0;
    ASSERT_EQ(stateFileRead(file.data(), file.size(), &payload, &payloadSize), kStateOk);
    EXPECT_EQ(payloadSize, state_.size());
    EXPECT_EQ(std::memcmp(payload, state_.data(), state_.size()), 0);

    struct Damage {
        const char* name;
        size_t offset;
        bool truncate;
        StateError expected;
    };
    const size_t header = file.size() - state_.size();
    const Damage damages[] = {
        {"nothing", 0, true, kStateTruncated},
        {"header only", header, true, kStateTruncated},
        {"last byte missing", file.size() - 1, true, kStateTruncated},
        {"magic", 2, false, kStateForeign},
        {"format version", 8, false, kStateWrongVersion},
        {"checksum", header - 1, false, kStateCorrupted},
        {"a body's position", header + 24 + 28 + 24 + 3, false, kStateCorrupted},
        {"the last contact", file.size() - 2, false, kStateCorrupted},
    };
    for (const Damage& d : damages) {
        std::vector<unsigned char> damaged = file;
        if (d.truncate) {
            damaged.resize(d.offset);
        } else {
            damaged[d.offset] ^= 0x01;
        }
        EXPECT_EQ(stateFileRead(damaged.data(), damaged.size(), &payload, &payloadSize), d.expected) << d.name;
    }
    std::vector<unsigned char> tooSmall(file.size() - 1);
    EXPECT_EQ(stateFileWrite(state_.data(), state_.size(), tooSmall.data(), tooSmall.size()), 0u);
}

// ---- Joints ----------------------------------------------------------------------

// A world of jointed bodies under gravity on one solver, built alike each time.
class JointedWorld {
public:
    JointedWorld(SolverKind solver, void (*build)(World* world, Body* ground)) {
        resetShapeIdCounter();
        world = worldCreate();
        worldSetSolver(world, solver);
        world->gravity = {0.0f, -100.0f};
        ground = bodyCreate(INFINITY, INFINITY);
        build(world, ground);
    }
    ~JointedWorld() {
        worldFreeChildren(world);
        worldFree(world);
        bodyFree(ground);
    }
    JointedWorld(const JointedWorld&) = delete;
    JointedWorld& operator=(const JointedWorld&) = delete;

    uint64_t run(int steps) {
        for (int i = 0; i < steps; i++) worldStep(world, 1.0f / 60.0f);
        return worldChecksum(world);
    }
    std::vector<unsigned char> save() const {
        std::vector<unsigned char> state(worldStateSize(world));
        worldSaveState(world, state.data(), state.size());
        return state;
    }
    Joint* joint(int i) const { return static_cast<Joint*>(world->joints->items[i]); }

    World* world;
    Body* ground;
};

Body* addLink(World* world, Vec2 position) {
    Body* body = bodyCreate(1.0f, 150.0f);
    body->position = position;
    worldAddBody(world, body);
    return body;
}

struct JointRollbackCase {
    const char* name;
    void (*build)(World* world, Body* ground);  // bodies and joints with their settings
    void (*meddle)(const JointedWorld& w);      // changes the joints' settings between steps
};

const JointRollbackCase kJointRollbacks[] = {
    {"HingeMotorAndLimits",
     [](World* world, Body* ground) {
         Body* arm = addLink(world, {20.0f, 0.0f});
         Body* tip = addLink(world, {60.0f, 0.0f});
         auto* shoulder = hingeJointCreate(ground, arm, {0.0f, 0.0f});
         hingeJointSetMotor(shoulder, 2.0f, 3000.0f);
         hingeJointSetLimits(shoulder, -0.5f, 0.8f);
         worldAddJoint(world, shoulder);
         auto* elbow = hingeJointCreate(arm, tip, {40.0f, 0.0f});
         hingeJointSetLimits(elbow, -0.3f, 0.3f);
         worldAddJoint(world, elbow);
     },
     [](const JointedWorld& w) {
         hingeJointSetMotor(static_cast<HingeJoint*>(w.joint(0)), -3.0f, 100.0f);
         hingeJointSetLimits(static_cast<HingeJoint*>(w.joint(1)), 1.0f, -1.0f);
     }},
    // A lift driven up into its upper limit, a box hinged to it.
    {"SliderMotorAndLimits",
     [](World* world, Body* ground) {
         Body* platform = addLink(world, {0.0f, 0.0f});
         auto* lift = sliderJointCreate(ground, platform, {0.0f, 0.0f}, {0.2f, 1.0f});
         sliderJointSetMotor(lift, 40.0f, 500.0f);
         sliderJointSetLimits(lift, -10.0f, 30.0f);
         worldAddJoint(world, lift);
         Body* load = addLink(world, {30.0f, 0.0f});
         worldAddJoint(world, hingeJointCreate(platform, load, {10.0f, 0.0f}));
     },
     [](const JointedWorld& w) {
         sliderJointSetMotor(static_cast<SliderJoint*>(w.joint(0)), -20.0f, 50.0f);
         sliderJointSetLimits(static_cast<SliderJoint*>(w.joint(0)), -5.0f, 5.0f);
     }},
    // A beam of three welded links off the ground, the last weld soft.
    {"WeldRigidAndSoft",
     [](World* world, Body* ground) {
         Body* previous = ground;
         for (int i = 0; i < 3; i++) {
             Body* link = addLink(world, {20.0f + 40.0f * float(i), 0.0f});
             auto* weld = weldJointCreate(previous, link, {40.0f * float(i), 0.0f});
             if (i == 2) weldJointSetSpring(weld, 3.0f, 0.2f);
             worldAddJoint(world, weld);
             previous = link;
         }
     },
     [](const JointedWorld& w) {
         weldJointSetSpring(static_cast<WeldJoint*>(w.joint(2)), 1.0f, 0.0f);
         weldJointSetSpring(static_cast<WeldJoint*>(w.joint(0)), 2.0f, 1.0f);
     }},
    // A chassis hinged to the ground with two driven, sprung wheels.
    {"WheelSpringAndMotor",
     [](World* world, Body* ground) {
         Body* chassis = addLink(world, {0.0f, 0.0f});
         worldAddJoint(world, hingeJointCreate(ground, chassis, {0.0f, 0.0f}));
         for (float x : {-20.0f, 20.0f}) {
             Body* wheel = addLink(world, {x, -15.0f});
             auto* joint = wheelJointCreate(chassis, wheel, {x, -15.0f}, {0.0f, 1.0f});
             wheelJointSetSpring(joint, 3.0f, 0.3f);
             wheelJointSetMotor(joint, 4.0f, 300.0f);
             worldAddJoint(world, joint);
         }
     },
     [](const JointedWorld& w) {
         wheelJointSetMotor(static_cast<WheelJoint*>(w.joint(1)), -2.0f, 50.0f);
         wheelJointSetSpring(static_cast<WheelJoint*>(w.joint(2)), 6.0f, 1.0f);
     }},
    // A link dragged by a corner towards a cursor, another hinged to it.
    {"MouseTargetAndSpring",
     [](World* world, Body* ground) {
         Body* link = addLink(world, {0.0f, 0.0f});
         auto* mouse = mouseJointCreate(ground, link, {10.0f, 5.0f}, 2000.0f);
         mouseJointSetTarget(mouse, {80.0f, 40.0f});
         worldAddJoint(world, mouse);
         Body* tail = addLink(world, {-40.0f, 0.0f});
         worldAddJoint(world, hingeJointCreate(link, tail, {-20.0f, 0.0f}));
     },
     [](const JointedWorld& w) {
         auto* mouse = static_cast<MouseJoint*>(w.joint(0));
         mouseJointSetTarget(mouse, {-50.0f, 10.0f});
         mouseJointSetSpring(mouse, 2.0f, 0.1f);
         mouseJointSetMaxForce(mouse, 300.0f);
     }},
};

struct JointRollbackParam {
    JointRollbackCase c;
    SolverKind solver;
};

class JointRollback : public testing::TestWithParam<JointRollbackParam> {};

// A restore brings back the joints' impulses and settings: stepping on
// repeats the saved future though the settings were changed since the save,
// in the same world and in a copy.
TEST_P(JointRollback, RepeatsTheFutureWhateverTheSettingsBecame) {
    const JointRollbackParam& p = GetParam();
    JointedWorld w(p.solver, p.c.build);
    w.run(40);
    std::vector<unsigned char> state = w.save();
    uint64_t straight = w.run(80);

    p.c.meddle(w);
    w.run(3);
    ASSERT_EQ(worldRestoreState(w.world, state.data(), state.size()), kStateOk);
    EXPECT_EQ(w.run(80), straight) << "restored into the same world";

    JointedWorld copy(p.solver, p.c.build);
    ASSERT_EQ(worldRestoreState(copy.world, state.data(), state.size()), kStateOk);
    EXPECT_EQ(copy.run(80), straight) << "restored into a copy";

    // The meddling matters: without the restore the future differs.
    JointedWorld meddled(p.solver, p.c.build);
    meddled.run(40);
    p.c.meddle(meddled);
    EXPECT_NE(meddled.run(80), straight);
}

std::vector<JointRollbackParam> jointRollbackParams() {
    std::vector<JointRollbackParam> params;
    for (SolverKind solver : {kSolverImpulse, kSolverSoftStep}) {
        for (const JointRollbackCase& c : kJointRollbacks) params.push_back({c, solver});
    }
    return params;
}

INSTANTIATE_TEST_SUITE_P(Kinds, JointRollback, testing::ValuesIn(jointRollbackParams()),
                         [](const testing::TestParamInfo<JointRollbackParam>& info) {
                             return std::string(info.param.solver == kSolverSoftStep ? "Soft" : "Impulse") +
                                    info.param.c.name;
                         });

// A state names its joint records' sizes by the kinds, which a damaged
// record cannot change: a value that is not finite, or a flag that is
// neither 0 nor 1, is refused.
TEST(JointRollbackDamage, ANonFiniteImpulseOrABrokenFlagIsRefused) {
    JointedWorld w(kSolverImpulse, kJointRollbacks[0].build);
    w.run(10);
    std::vector<unsigned char> state = w.save();
    uint32_t counts[6];
    std::memcpy(counts, state.data() + 24 + 28, sizeof(counts));
    const size_t firstJoint = 24 + 28 + 24 + size_t(counts[0] + counts[1]) * 56;
    const size_t limitsOnFlag = firstJoint + 7 * 4;  // the first hinge's: impulse (2), motor, limits (2), speed, torque
    uint32_t flag;
    std::memcpy(&flag, state.data() + limitsOnFlag, 4);
    ASSERT_EQ(flag, 1u);
    std::vector<unsigned char> before = w.save();
    for (size_t offset : {firstJoint, limitsOnFlag}) {
        std::vector<unsigned char> damaged = state;
        const uint32_t bad = 0x7fc00000u;  // a NaN, and no flag
        std::memcpy(damaged.data() + offset, &bad, 4);
        EXPECT_EQ(worldRestoreState(w.world, damaged.data(), damaged.size()), kStateCorrupted) << offset;
        EXPECT_EQ(w.save(), before);
    }
}

TEST(StateErrors, EachHasItsOwnName) {
    std::vector<std::string> names;
    for (StateError e : {kStateOk, kStateTruncated, kStateCorrupted, kStateForeign, kStateWrongVersion,
                         kStateStructureDiffers, kStateWorldStepping}) {
        names.push_back(stateErrorName(e));
    }
    EXPECT_EQ(names[1], "truncated");
    for (size_t i = 0; i < names.size(); i++) {
        for (size_t j = i + 1; j < names.size(); j++) EXPECT_NE(names[i], names[j]);
    }
}

}  // namespace
