#include "tools/testbed.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstring>

#include "bench/scaled_world.h"
#include "engine/core/body_links.h"
#include "demo/random.h"
#include "tools/scene_runner.h"

using namespace rigid2d;

namespace {

// A benchmark world: its recipe, stepped once a frame by 1/60 s.
struct BenchEntry {
    const char* name;
    ScaledWorld (*build)();
};

const BenchEntry kBenchWorlds[] = {
    {"Box pyramid, base 20 (impulse, 10 iterations)", [] { return buildBoxPyramid(20, 10, 0, 1); }},
    {"Large pyramid, base 20 (soft step, 4 substeps)", [] { return buildLargePyramid(20, 1, 1, 4); }},
    {"Large pyramid, base 100 (5050 boxes, soft step)", [] { return buildLargePyramid(100, 1, 1, 4); }},
    {"Pyramid row, 4 of base 10 (impulse)", [] { return buildPyramidRow(4, 10, 0, 10, 1); }},
    {"Joint grid, 20 x 20 (impulse)", [] { return buildJointGrid(20, 0, 10, 1); }},
    {"Wide pile, 400 boxes (impulse)", [] { return buildWidePile(400, 10); }},
};

constexpr int kBenchCount = int(sizeof kBenchWorlds / sizeof kBenchWorlds[0]);
constexpr float kBenchStep = 1.0f / 60.0f;
constexpr int kMaxSetting = 1000;

int running = -1;

// The drag's mouse joint, the world's last joint while a body is held, or
// null; which body it holds.
MouseJoint* mouse = nullptr;
int mouseBody = -1;
bool draggedThisFrame = false;

// What the testbed keeps beyond the world's own state: with the drag's
// joint, which body it holds and where (its joint record holds the rest).
struct TestbedFields {
    int32_t world;
    int32_t frame;
    uint32_t random;
    int32_t mouseBody;  // -1 when nothing is held
    Vec2 mouseAnchor;   // the held point, body-local
};

// The scenes and the joints' showcase worlds come first, then the
// benchmark worlds.
bool isScene(int index) { return index < kSceneCount; }

Body* bodyAt(int index) {
    if (index < 0 || index >= currentWorld->bodies->count) return nullptr;
    return static_cast<Body*>(currentWorld->bodies->items[index]);
}

// Lets go of the held body: its mouse joint leaves the world.
void release() {
    if (mouse == nullptr) return;
    jointFree(worldRemoveJoint(currentWorld, mouse));
    mouse = nullptr;
    mouseBody = -1;
}

// Holds body index at the world point: a mouse joint from the static body,
// pulling with at most kTestbedDragWeights times the body's weight.
void grab(int index, Vec2 point) {
    Body* body = bodyAt(index);
    float g = std::max(vecLength(currentWorld->gravity), 100.0f);
    mouse = mouseJointCreate(staticBody, body, point, kTestbedDragWeights * body->mass * g);
    worldAddJoint(currentWorld, mouse);
    mouseBody = index;
}

// Where a drag that begins at point takes hold of body: at point where it
// lies on the body (the user clicked it), else at the body's origin.
Vec2 grabPoint(Body* body, Vec2 point) {
    for (int i = 0; i < bodyShapeCount(body); i++) {
        if (shapePointQuery(bodyLinkedShape(body, i), point) != 0) return point;
    }
    return body->position;
}

// A frame's drag: the held body's point is pulled towards the cursor; the
// first frame of a drag grabs the body at the cursor.
void drag(const TestbedInput& input) {
    Body* body = bodyAt(input.body);
    if (body == nullptr || body->invMass == 0.0f || !std::isfinite(input.x) || !std::isfinite(input.y)) return;
    if (staticBody == nullptr) return;
    if (mouse != nullptr && mouseBody != input.body) release();
    if (mouse == nullptr) grab(input.body, grabPoint(body, {input.x, input.y}));
    mouseJointSetTarget(mouse, {input.x, input.y});
    draggedThisFrame = true;
}

bool settingInRange(int32_t value) { return value >= 1 && value <= kMaxSetting; }

}  // namespace

int testbedWorldCount() { return kSceneCount + kBenchCount; }

const char* testbedWorldName(int index) {
    if (index < 0 || index >= testbedWorldCount()) return "";
    return isScene(index) ? sceneName(index) : kBenchWorlds[index - kSceneCount].name;
}

bool testbedLoad(int index) {
    testbedUnload();
    if (index < 0 || index >= testbedWorldCount()) return false;
    if (isScene(index)) {
        sceneStart(index);
    } else {
        ScaledWorld w = kBenchWorlds[index - kSceneCount].build();
        currentWorld = w.world;
        staticBody = w.staticBody;
        frameTicks = 0;
    }
    running = index;
    return true;
}

void testbedUnload() {
    if (running < 0) return;
    mouse = nullptr;  // freed with the world's joints
    mouseBody = -1;
    demoDestroy();  // every scene's destroy, and a scaled world's release
    currentWorld = nullptr;
    staticBody = nullptr;
    running = -1;
}

int testbedRunning() { return running; }

int testbedFrame() { return frameTicks; }

void testbedApply(const TestbedInput& input) {
    if (running < 0) return;
    World* world = currentWorld;
    switch (TestbedInputKind(input.kind)) {
        case TestbedInputKind::Drag:
            drag(input);
            break;
        case TestbedInputKind::Solver:
            if (input.body == 0 || input.body == 1) world->solver = input.body;
            break;
        case TestbedInputKind::Iterations:
            if (settingInRange(input.body)) world->iterations = input.body;
            break;
        case TestbedInputKind::Substeps:
            if (settingInRange(input.body)) world->substeps = input.body;
            break;
        case TestbedInputKind::Gravity:
            if (std::isfinite(input.x) && std::isfinite(input.y)) world->gravity = {input.x, input.y};
            break;
        case TestbedInputKind::Sleeping:
            worldSetSleeping(world, input.body != 0);
            break;
        case TestbedInputKind::Continuous:
            worldSetContinuous(world, input.body != 0);
            break;
    }
}

void testbedAdvance(const TestbedInput* inputs, int count) {
    if (running < 0) return;
    draggedThisFrame = false;
    for (int i = 0; i < count; i++) testbedApply(inputs[i]);
    if (!draggedThisFrame) release();  // a frame without a drag lets go
    if (isScene(running)) {
        sceneAdvanceFrame();
    } else {
        frameTicks += 1;
        worldStep(currentWorld, kBenchStep);
    }
}

std::vector<unsigned char> testbedSaveState() {
    if (running < 0) return {};
    TestbedFields fields = {running, frameTicks, demoRandomState(), mouseBody,
                            mouse != nullptr ? mouse->anchorB : Vec2{0.0f, 0.0f}};
    std::vector<unsigned char> state(sizeof fields + worldStateSize(currentWorld));
    std::memcpy(state.data(), &fields, sizeof fields);
    size_t written = worldSaveState(currentWorld, state.data() + sizeof fields, state.size() - sizeof fields);
    state.resize(written == 0 ? 0 : sizeof fields + written);
    return state;
}

StateError testbedRestoreState(const unsigned char* state, size_t size) {
    TestbedFields fields;
    if (running < 0 || size < sizeof fields) return kStateTruncated;
    std::memcpy(&fields, state, sizeof fields);
    if (fields.world != running) return kStateStructureDiffers;
    if (fields.mouseBody != -1 && (bodyAt(fields.mouseBody) == nullptr || staticBody == nullptr)) {
        return kStateCorrupted;
    }
    // The world takes the structure the state was saved with: the drag's
    // joint on the body it held then, holding the same point. Should the
    // restore be refused, the world goes back to what it was.
    bool restructure = mouseBody != fields.mouseBody;
    std::vector<unsigned char> before;
    if (restructure) {
        before = testbedSaveState();
        release();
        if (fields.mouseBody >= 0) grab(fields.mouseBody, bodyAt(fields.mouseBody)->position);
    }
    if (mouse != nullptr) mouse->anchorB = fields.mouseAnchor;
    StateError error = worldRestoreState(currentWorld, state + sizeof fields, size - sizeof fields);
    if (error != kStateOk) {
        if (restructure) testbedRestoreState(before.data(), before.size());
        return error;
    }
    frameTicks = fields.frame;
    demoRandomSetState(fields.random);
    return kStateOk;
}

int testbedPick(Vec2 point) {
    if (running < 0) return -1;
    Body* found = nullptr;
    auto take = [](Shape* shape, void* data) {
        auto* body = static_cast<Body**>(data);
        if (*body == nullptr && shape->body->invMass != 0.0f) *body = shape->body;
    };
    worldPointQuery(currentWorld, point, 0xFFFFFFFFu, 0, take, &found);
    for (int i = 0; found != nullptr && i < currentWorld->bodies->count; i++) {
        if (currentWorld->bodies->items[i] == found) return i;
    }
    return -1;
}

// ---- The timeline -----------------------------------------------------------

int timelineCapacity(size_t stateSize, size_t budget) {
    constexpr int kLeast = kTimelineSeconds * 60;
    constexpr int kMost = 10 * 60 * 60;
    size_t fit = budget / std::max<size_t>(stateSize, 1);
    return int(std::clamp<size_t>(fit, kLeast, kMost));
}

namespace {

TimelineFrame& frameAt(Timeline* timeline, int frame) {
    return timeline->ring[size_t(frame) % timeline->ring.size()];
}

using Clock = std::chrono::steady_clock;

double millisSince(Clock::time_point start) {
    return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
}

// Keeps the present frame's state, then lets the oldest frames go while the
// states together exceed the budget (a world's states grow as its pairs
// come), keeping the present.
void keepPresent(Timeline* timeline, std::vector<TestbedInput> inputs) {
    TimelineFrame& kept = frameAt(timeline, timeline->current);
    Clock::time_point start = Clock::now();
    timeline->bytes -= kept.state.size();
    kept.state = testbedSaveState();
    timeline->bytes += kept.state.size();
    timeline->saveMillis = millisSince(start);
    kept.inputs = std::move(inputs);
    kept.checksum = worldChecksum(currentWorld);
    while (timeline->bytes > timeline->budget && timeline->first < timeline->current) {
        TimelineFrame& oldest = frameAt(timeline, timeline->first);
        timeline->bytes -= oldest.state.size();
        std::vector<unsigned char>().swap(oldest.state);
        timeline->first += 1;
    }
}

}  // namespace

void timelineStart(Timeline* timeline, int capacity, size_t budget) {
    timeline->ring.assign(size_t(std::max(capacity, 2)), TimelineFrame{});
    timeline->bytes = 0;
    timeline->budget = budget;
    timeline->first = timeline->last = timeline->current = testbedFrame();
    timeline->replayed = timeline->mismatches = 0;
    keepPresent(timeline, {});
}

void timelineStep(Timeline* timeline, const TestbedInput* inputs, int count) {
    int next = timeline->current + 1;
    if (count == 0 && next <= timeline->last) {
        // The kept future: its inputs again, and its checksum to compare.
        TimelineFrame& kept = frameAt(timeline, next);
        std::vector<TestbedInput> again = kept.inputs;
        uint64_t before = kept.checksum;
        Clock::time_point start = Clock::now();
        testbedAdvance(again.data(), int(again.size()));
        timeline->stepMillis = millisSince(start);
        timeline->current = next;
        keepPresent(timeline, std::move(again));
        timeline->replayed += 1;
        if (frameAt(timeline, next).checksum != before) timeline->mismatches += 1;
        return;
    }
    // A kept future cut off goes, and so does the frame the ring wraps onto.
    for (int f = next; f <= std::max(timeline->last, next); f++) {
        TimelineFrame& slot = frameAt(timeline, f);
        timeline->bytes -= slot.state.size();
        std::vector<unsigned char>().swap(slot.state);
    }
    Clock::time_point start = Clock::now();
    testbedAdvance(inputs, count);
    timeline->stepMillis = millisSince(start);
    timeline->current = timeline->last = next;
    int capacity = int(timeline->ring.size());
    if (timeline->last - timeline->first >= capacity) timeline->first = timeline->last - capacity + 1;
    keepPresent(timeline, std::vector<TestbedInput>(inputs, inputs + count));
}

namespace {

// A frame whose world had another structure (a world that breaks its own
// joints): the world is built again, the first kept frame restored and the
// kept inputs played up to the frame, so that the world's own edits happen
// again.
StateError seekByReplay(Timeline* timeline, int frame) {
    int index = testbedRunning();
    const std::vector<unsigned char>& first = frameAt(timeline, timeline->first).state;
    std::vector<unsigned char> now = testbedSaveState();
    testbedLoad(index);
    StateError error = testbedRestoreState(first.data(), first.size());
    if (error != kStateOk) {
        testbedLoad(index);  // as it stood: the world it was is gone, its state goes back
        testbedRestoreState(now.data(), now.size());
        return error;
    }
    for (int f = timeline->first + 1; f <= frame; f++) {
        const std::vector<TestbedInput>& inputs = frameAt(timeline, f).inputs;
        testbedAdvance(inputs.data(), int(inputs.size()));
    }
    return kStateOk;
}

}  // namespace

bool timelineSeek(Timeline* timeline, int frame) {
    frame = std::clamp(frame, timeline->first, timeline->last);
    const std::vector<unsigned char>& state = frameAt(timeline, frame).state;
    Clock::time_point start = Clock::now();
    StateError error = testbedRestoreState(state.data(), state.size());
    if (error == kStateStructureDiffers) error = seekByReplay(timeline, frame);
    timeline->restoreMillis = millisSince(start);
    if (error != kStateOk) return false;
    timeline->current = frame;
    return true;
}

// ---- Recordings -------------------------------------------------------------

TestbedRecording timelineRecording(const Timeline& timeline) {
    auto at = [&](int frame) -> const TimelineFrame& { return timeline.ring[size_t(frame) % timeline.ring.size()]; };
    TestbedRecording recording;
    recording.world = testbedRunning();
    recording.start = at(timeline.first).state;
    for (int f = timeline.first + 1; f <= timeline.current; f++) recording.frames.push_back(at(f).inputs);
    recording.checksum = at(timeline.current).checksum;
    return recording;
}

namespace {

constexpr char kRecordingMagic[8] = {'R', '2', 'D', 'T', 'B', 'R', 'E', 'C'};
constexpr uint32_t kRecordingVersion = 2;

struct RecordingHeader {
    char magic[8];
    uint32_t version;
    int32_t world;
    int32_t frame;
    uint32_t random;
    uint32_t frameCount;
    uint32_t stateFileBytes;
    int32_t mouseBody;  // the body a drag held at the start, or -1
    Vec2 mouseAnchor;   // the point it held, body-local
    uint32_t reserved;  // 0
    uint64_t checksum;
};

template <typename T>
void append(std::vector<unsigned char>* out, const T& value) {
    const auto* bytes = reinterpret_cast<const unsigned char*>(&value);
    out->insert(out->end(), bytes, bytes + sizeof value);
}

// Reads values in order from a byte range, refusing to read past its end.
struct Reader {
    const unsigned char* at;
    const unsigned char* end;

    bool take(void* out, size_t bytes) {
        if (size_t(end - at) < bytes) return false;
        if (bytes != 0) std::memcpy(out, at, bytes);  // an empty vector's data may be null
        at += bytes;
        return true;
    }
};

}  // namespace

std::vector<unsigned char> testbedRecordingWrite(const TestbedRecording& recording) {
    TestbedFields fields;
    if (recording.start.size() < sizeof fields) return {};
    std::memcpy(&fields, recording.start.data(), sizeof fields);
    const unsigned char* worldState = recording.start.data() + sizeof fields;
    size_t worldBytes = recording.start.size() - sizeof fields;
    std::vector<unsigned char> file(stateFileSize(worldBytes));
    file.resize(stateFileWrite(worldState, worldBytes, file.data(), file.size()));
    if (file.empty()) return {};

    RecordingHeader header = {};
    std::memcpy(header.magic, kRecordingMagic, sizeof header.magic);
    header.version = kRecordingVersion;
    header.world = recording.world;
    header.frame = fields.frame;
    header.random = fields.random;
    header.mouseBody = fields.mouseBody;
    header.mouseAnchor = fields.mouseAnchor;
    header.frameCount = uint32_t(recording.frames.size());
    header.stateFileBytes = uint32_t(file.size());
    header.checksum = recording.checksum;
    std::vector<unsigned char> out;
    append(&out, header);
    out.insert(out.end(), file.begin(), file.end());
    for (const std::vector<TestbedInput>& inputs : recording.frames) {
        append(&out, uint32_t(inputs.size()));
        for (const TestbedInput& input : inputs) append(&out, input);
    }
    return out;
}

bool testbedRecordingRead(const unsigned char* data, size_t size, TestbedRecording* recording, std::string* error) {
    Reader reader = {data, data + size};
    RecordingHeader header;
    if (!reader.take(&header, sizeof header) || std::memcmp(header.magic, kRecordingMagic, sizeof header.magic) != 0) {
        *error = "not a testbed recording";
        return false;
    }
    if (header.version != kRecordingVersion) {
        *error = "a recording of another version";
        return false;
    }
    if (header.world < 0 || header.world >= testbedWorldCount() || size_t(reader.end - reader.at) < header.stateFileBytes) {
        *error = "a damaged recording";
        return false;
    }
    const void* worldState = nullptr;
    size_t worldBytes = 0;
    StateError stateError = stateFileRead(reader.at, header.stateFileBytes, &worldState, &worldBytes);
    if (stateError != kStateOk) {
        *error = std::string("its start state is ") + stateErrorName(stateError);
        return false;
    }
    reader.at += header.stateFileBytes;
    TestbedFields fields = {header.world, header.frame, header.random, header.mouseBody, header.mouseAnchor};
    recording->world = header.world;
    recording->start.resize(sizeof fields + worldBytes);
    std::memcpy(recording->start.data(), &fields, sizeof fields);
    std::memcpy(recording->start.data() + sizeof fields, worldState, worldBytes);
    recording->checksum = header.checksum;
    recording->frames.assign(header.frameCount, {});
    for (std::vector<TestbedInput>& inputs : recording->frames) {
        uint32_t count = 0;
        if (!reader.take(&count, sizeof count) || size_t(reader.end - reader.at) / sizeof(TestbedInput) < count) {
            *error = "a truncated recording";
            return false;
        }
        inputs.resize(count);
        reader.take(inputs.data(), count * sizeof(TestbedInput));
    }
    return true;
}

bool testbedReplay(const TestbedRecording& recording, std::string* error) {
    if (!testbedLoad(recording.world)) {
        *error = "no such world";
        return false;
    }
    StateError stateError = testbedRestoreState(recording.start.data(), recording.start.size());
    if (stateError != kStateOk) {
        *error = std::string("its start state is ") + stateErrorName(stateError);
        return false;
    }
    for (const std::vector<TestbedInput>& inputs : recording.frames) testbedAdvance(inputs.data(), int(inputs.size()));
    return true;
}
