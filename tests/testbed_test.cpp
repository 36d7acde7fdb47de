// The testbed: inputs reach the world only when valid, the timeline steps
// again through its kept frames to the same checksums and forgets them when
// new inputs come, and recordings written and read back replay to the
// checksum they were made with.
#include <gtest/gtest.h>

#include <string>

#include <cmath>
#include <limits>

#include "demo/demo.h"
#include "tools/testbed.h"

using namespace rigid2d;

namespace {

constexpr int kScene2 = 1;  // the box pyramid and ball
constexpr int kScene3 = 2;  // the peg field with its random rain

TestbedInput dragInput(int body, float x, float y) { return {int32_t(TestbedInputKind::Drag), body, x, y}; }

// Steps the timeline, dragging body 5 towards the left during frames 20 to 40.
void runWithDrag(Timeline* timeline, int frames) {
    for (int f = 1; f <= frames; f++) {
        TestbedInput drag = dragInput(5, -200.0f, 100.0f);
        bool dragging = f >= 20 && f < 40;
        timelineStep(timeline, &drag, dragging ? 1 : 0);
    }
}

struct TestbedTest : ::testing::Test {
    void TearDown() override { testbedUnload(); }
};

TEST_F(TestbedTest, EveryWorldLoadsAndSteps) {
    for (int index = 0; index < testbedWorldCount(); index++) {
        ASSERT_TRUE(testbedLoad(index)) << testbedWorldName(index);
        uint64_t start = worldChecksum(currentWorld);
        testbedAdvance(nullptr, 0);
        EXPECT_NE(worldChecksum(currentWorld), start) << testbedWorldName(index);
        EXPECT_EQ(testbedFrame(), 1);
    }
    EXPECT_FALSE(testbedLoad(testbedWorldCount()));
    EXPECT_EQ(testbedRunning(), -1);
}

TEST_F(TestbedTest, DragPullsTheBodyTowardsTheTarget) {
    ASSERT_TRUE(testbedLoad(kScene2));
    auto* body = static_cast<Body*>(currentWorld->bodies->items[5]);
    Vec2 target = {-200.0f, 100.0f};
    float before = vecLength(vecSub(body->position, target));
    TestbedInput drag = dragInput(5, target.x, target.y);
    // A mouse joint holds it and pulls it out of the pyramid to the target.
    for (int f = 0; f < 60; f++) testbedAdvance(&drag, 1);
    ASSERT_EQ(currentWorld->joints->count, 1);
    EXPECT_LT(vecLength(vecSub(body->position, target)), 0.25f * before);
    // A frame without the drag lets go: the joint leaves the world.
    testbedAdvance(nullptr, 0);
    EXPECT_EQ(currentWorld->joints->count, 0);
}

// Inputs a world must ignore: each leaves the frame as a frame without input.
TEST_F(TestbedTest, InvalidInputsChangeNothing) {
    const float nan = std::numeric_limits<float>::quiet_NaN();
    const TestbedInput ignored[] = {
        {int32_t(TestbedInputKind::Solver), 2, 0, 0},     {int32_t(TestbedInputKind::Iterations), 0, 0, 0},
        {int32_t(TestbedInputKind::Substeps), 1001, 0, 0}, {int32_t(TestbedInputKind::Gravity), 0, nan, 0},
        dragInput(-1, 0, 0),                               dragInput(1 << 20, 0, 0),
        dragInput(5, nan, 0),                              {99, 0, 0, 0},
    };
    ASSERT_TRUE(testbedLoad(kScene2));
    std::vector<unsigned char> start = testbedSaveState();
    testbedAdvance(nullptr, 0);
    uint64_t plain = worldChecksum(currentWorld);
    for (const TestbedInput& input : ignored) {
        ASSERT_EQ(testbedRestoreState(start.data(), start.size()), kStateOk);
        testbedAdvance(&input, 1);
        EXPECT_EQ(worldChecksum(currentWorld), plain) << "kind " << input.kind << " value " << input.body;
    }
}

TEST_F(TestbedTest, SettingsReachTheWorld) {
    ASSERT_TRUE(testbedLoad(kScene2));
    const TestbedInput inputs[] = {
        {int32_t(TestbedInputKind::Solver), 1, 0, 0},    {int32_t(TestbedInputKind::Iterations), 3, 0, 0},
        {int32_t(TestbedInputKind::Substeps), 6, 0, 0},  {int32_t(TestbedInputKind::Gravity), 0, 5.0f, -7.0f},
        {int32_t(TestbedInputKind::Sleeping), 1, 0, 0},  {int32_t(TestbedInputKind::Continuous), 1, 0, 0},
    };
    testbedAdvance(inputs, int(std::size(inputs)));
    EXPECT_EQ(currentWorld->solver, 1);
    EXPECT_EQ(currentWorld->iterations, 3);
    EXPECT_EQ(currentWorld->substeps, 6);
    EXPECT_EQ(currentWorld->gravity.x, 5.0f);
    EXPECT_EQ(currentWorld->gravity.y, -7.0f);
    EXPECT_TRUE(worldIsSleeping(currentWorld));
    EXPECT_TRUE(worldIsContinuous(currentWorld));
}

TEST_F(TestbedTest, ScrubbedBackTheFramesComeAgainWithTheirChecksums) {
    ASSERT_TRUE(testbedLoad(kScene3));
    Timeline timeline;
    timelineStart(&timeline, 1000);
    runWithDrag(&timeline, 120);
    std::vector<uint64_t> firstPass;
    for (int f = 0; f <= 120; f++) firstPass.push_back(timeline.ring[size_t(f)].checksum);
    ASSERT_TRUE(timelineSeek(&timeline, 10));  // before the drag, which the timeline replays
    EXPECT_EQ(worldChecksum(currentWorld), firstPass[10]);
    for (int f = 11; f <= 120; f++) {
        timelineStep(&timeline, nullptr, 0);
        ASSERT_EQ(worldChecksum(currentWorld), firstPass[size_t(f)]) << "frame " << f;
    }
    EXPECT_EQ(timeline.replayed, 110);
    EXPECT_EQ(timeline.mismatches, 0);
    // Into the middle of the drag: the world takes its mouse joint back.
    ASSERT_TRUE(timelineSeek(&timeline, 30));
    EXPECT_EQ(currentWorld->joints->count, 1);
    for (int f = 31; f <= 120; f++) {
        timelineStep(&timeline, nullptr, 0);
        ASSERT_EQ(worldChecksum(currentWorld), firstPass[size_t(f)]) << "frame " << f << ", from mid-drag";
    }
    EXPECT_EQ(currentWorld->joints->count, 0);
}

// The bridge breaks its own hinges: a frame from before a break, sought from
// after it, is found by playing the kept frames again, breaks included.
TEST_F(TestbedTest, ScrubbingAcrossAJointBreakComesBackExactly) {
    int bridge = -1;
    for (int i = 0; i < testbedWorldCount(); i++) {
        if (std::string(testbedWorldName(i)).find("ridge") != std::string::npos) bridge = i;
    }
    ASSERT_GE(bridge, 0);
    ASSERT_TRUE(testbedLoad(bridge));
    Timeline timeline;
    timelineStart(&timeline, 2000);
    int joints = currentWorld->joints->count;
    int broke = -1;
    std::vector<uint64_t> firstPass = {timeline.ring[0].checksum};
    for (int f = 1; f <= 900; f++) {
        timelineStep(&timeline, nullptr, 0);
        firstPass.push_back(worldChecksum(currentWorld));
        if (broke < 0 && currentWorld->joints->count < joints) broke = f;
    }
    ASSERT_GT(broke, 10) << "the bridge should break";
    ASSERT_TRUE(timelineSeek(&timeline, broke - 10));
    EXPECT_EQ(currentWorld->joints->count, joints);
    for (int f = broke - 9; f <= broke + 10; f++) {
        timelineStep(&timeline, nullptr, 0);
        ASSERT_EQ(worldChecksum(currentWorld), firstPass[size_t(f)]) << "frame " << f;
    }
    ASSERT_TRUE(timelineSeek(&timeline, broke + 5));
    EXPECT_EQ(worldChecksum(currentWorld), firstPass[size_t(broke + 5)]);
}

TEST_F(TestbedTest, AnInputInThePastCutsTheKeptFutureOff) {
    ASSERT_TRUE(testbedLoad(kScene2));
    Timeline timeline;
    timelineStart(&timeline, 1000);
    runWithDrag(&timeline, 60);
    ASSERT_TRUE(timelineSeek(&timeline, 30));
    TestbedInput drag = dragInput(7, 200.0f, 0.0f);
    timelineStep(&timeline, &drag, 1);
    EXPECT_EQ(timeline.current, 31);
    EXPECT_EQ(timeline.last, 31);
    EXPECT_EQ(timeline.replayed, 0);
}

// States grow as a world's pairs come: the ring lets its oldest frames go
// to keep within its budget, and counts exactly what it keeps.
TEST_F(TestbedTest, TheRingKeepsWithinItsByteBudget) {
    ASSERT_TRUE(testbedLoad(kScene2));
    Timeline timeline;
    size_t stateSize = testbedSaveState().size();
    timelineStart(&timeline, 1000, 20 * stateSize);
    for (int f = 0; f < 200; f++) timelineStep(&timeline, nullptr, 0);
    size_t kept = 0;
    for (int f = timeline.first; f <= timeline.last; f++) kept += timeline.ring[size_t(f) % timeline.ring.size()].state.size();
    EXPECT_EQ(kept, timeline.bytes);
    EXPECT_LE(timeline.bytes, 20 * stateSize + testbedSaveState().size());
    EXPECT_GT(timeline.first, 0);
    EXPECT_TRUE(timelineSeek(&timeline, timeline.first));
    ASSERT_TRUE(timelineSeek(&timeline, timeline.last - 5));
    TestbedInput drag = dragInput(5, 0.0f, 100.0f);
    timelineStep(&timeline, &drag, 1);  // cuts the kept future off
    kept = 0;
    for (const TimelineFrame& frame : timeline.ring) kept += frame.state.size();
    EXPECT_EQ(kept, timeline.bytes) << "the cut-off frames' states are gone";
}

TEST_F(TestbedTest, TheRingKeepsTheLastFrames) {
    ASSERT_TRUE(testbedLoad(kScene2));
    Timeline timeline;
    timelineStart(&timeline, 50);
    runWithDrag(&timeline, 120);
    EXPECT_EQ(timeline.first, 120 - 50 + 1);
    EXPECT_EQ(timeline.last, 120);
    ASSERT_TRUE(timelineSeek(&timeline, 0));  // clamped to the oldest kept frame
    EXPECT_EQ(timeline.current, timeline.first);
    EXPECT_EQ(worldChecksum(currentWorld), timeline.ring[size_t(timeline.first) % 50].checksum);
}

TEST_F(TestbedTest, CapacityHoldsThirtySecondsAtLeast) {
    const size_t mib = size_t(1) << 20;
    EXPECT_EQ(timelineCapacity(mib, 100 * mib), kTimelineSeconds * 60);
    EXPECT_EQ(timelineCapacity(1000, 3'000'000), 3000);
    EXPECT_EQ(timelineCapacity(1, 1000 * mib), 10 * 60 * 60);
}

TEST_F(TestbedTest, RecordingsReplayToTheirChecksum) {
    ASSERT_TRUE(testbedLoad(kScene3));
    Timeline timeline;
    timelineStart(&timeline, 1000);
    runWithDrag(&timeline, 30);
    timeline.first = 10;  // the recording starts inside the run, at a kept frame
    runWithDrag(&timeline, 60);
    TestbedRecording made = timelineRecording(timeline);
    std::vector<unsigned char> bytes = testbedRecordingWrite(made);
    testbedUnload();

    TestbedRecording read;
    std::string error;
    ASSERT_TRUE(testbedRecordingRead(bytes.data(), bytes.size(), &read, &error)) << error;
    EXPECT_EQ(read.frames.size(), size_t(80));
    ASSERT_TRUE(testbedReplay(read, &error)) << error;
    EXPECT_EQ(testbedFrame(), 90);
    EXPECT_EQ(worldChecksum(currentWorld), made.checksum);
}

TEST_F(TestbedTest, DamagedRecordingsAreRefused) {
    ASSERT_TRUE(testbedLoad(kScene2));
    Timeline timeline;
    timelineStart(&timeline, 100);
    runWithDrag(&timeline, 30);
    std::vector<unsigned char> good = testbedRecordingWrite(timelineRecording(timeline));
    struct Damage {
        const char* what;
        size_t at;     // byte changed, or the length kept when flip is 0
        int flip;
    };
    const Damage damages[] = {
        {"magic", 0, 1},          {"version", 8, 1},
        {"world index", 12, 0x40}, {"start state", 48 + 60, 1},
        {"truncated header", 20, 0}, {"truncated inputs", good.size() - 3, 0},
    };
    for (const Damage& d : damages) {
        std::vector<unsigned char> bytes = good;
        if (d.flip != 0) bytes[d.at] ^= uint8_t(d.flip);
        else bytes.resize(d.at);
        TestbedRecording read;
        std::string error;
        EXPECT_FALSE(testbedRecordingRead(bytes.data(), bytes.size(), &read, &error)) << d.what;
        EXPECT_FALSE(error.empty()) << d.what;
    }
}

}  // namespace
