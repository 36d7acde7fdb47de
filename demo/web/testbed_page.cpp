// The testbed page's program: the testbed (tools/testbed.h) behind a small C
// interface that testbed.js calls through emscripten's ccall. Every number
// the page shows comes from here: the picture to draw, the timeline, the
// statistics and the recordings.
#include <emscripten.h>

#include <cinttypes>
#include <cstdio>
#include <deque>
#include <string>
#include <vector>

#include "demo/demo.h"
#include "tools/scene_runner.h"
#include "tools/testbed.h"

using namespace rigid2d;

namespace {

// Memory the timeline's states may take: 30 s of the 5050-box pyramid
// (about 840 KB a state) fit in it.
constexpr size_t kTimelineBudget = size_t(1750) << 20;

Timeline timeline;
std::vector<TestbedInput> pending;  // the user's inputs for the next frame
// A loaded recording's inputs still to play, one entry per frame.
std::deque<std::vector<TestbedInput>> script;
uint64_t scriptChecksum = 0;
int scriptState = 0;  // 0 none, 1 playing, 2 ended on its checksum, 3 ended elsewhere

std::vector<float> picture;
std::vector<unsigned char> recordingBytes;
char text[64];

const char* hex(uint64_t value) {
    std::snprintf(text, sizeof text, "%016" PRIx64, value);
    return text;
}

// The picture: per shape a record [kind, grey, count, x0, y0, ...] (kind 1 a
// closed outline, 2 an open line; grey 1 for a sleeping body's), then
// [3, count, ...] the body dots and [4, count, ...] the contact dots.
void addOutline(float kind, bool grey, const std::vector<Vec2>& points) {
    picture.push_back(kind);
    picture.push_back(grey ? 1.0f : 0.0f);
    picture.push_back(float(points.size()));
    for (Vec2 p : points) {
        picture.push_back(p.x);
        picture.push_back(p.y);
    }
}

// The viewer's outlines (demo/renderer.cpp): 15 rim points and the centre for
// a circle, the core line of a segment, a polygon's vertices.
void drawShape(void* object, void* data) {
    auto* shape = static_cast<Shape*>(object);
    bool grey = data != nullptr;
    std::vector<Vec2> points;
    switch (shape->type) {
        case ShapeType::Circle: {
            auto* circle = static_cast<CircleShape*>(shape);
            Vec2 centre = bodyLocalToWorld(circle->body, circle->center);
            constexpr float kStep = float(2.0 * 3.14159265358979323846 / 15.0);
            for (int i = 0; i < 15; i++) {
                float theta = float(double(i) * double(kStep)) + circle->body->angle;
                points.push_back({centre.x + circle->radius * float(std::cos(double(theta))),
                                  centre.y + circle->radius * float(std::sin(double(theta)))});
            }
            points.push_back(centre);
            addOutline(1.0f, grey, points);
            break;
        }
        case ShapeType::Segment: {
            auto* segment = static_cast<SegmentShape*>(shape);
            points = {bodyLocalToWorld(segment->body, segment->endA), bodyLocalToWorld(segment->body, segment->endB)};
            addOutline(2.0f, grey, points);
            break;
        }
        case ShapeType::Poly: {
            auto* poly = static_cast<PolyShape*>(shape);
            for (int i = 0; i < poly->vertexCount; i++) points.push_back(bodyLocalToWorld(poly->body, poly->vertices[i]));
            addOutline(1.0f, grey, points);
            break;
        }
    }
}

void startTimeline() {
    timelineStart(&timeline, timelineCapacity(testbedSaveState().size(), kTimelineBudget), kTimelineBudget);
}

}  // namespace

extern "C" {

EMSCRIPTEN_KEEPALIVE int tb_world_count() { return testbedWorldCount(); }

EMSCRIPTEN_KEEPALIVE const char* tb_world_name(int index) { return testbedWorldName(index); }

// Builds a world of the catalogue and starts its timeline at frame 0.
EMSCRIPTEN_KEEPALIVE int tb_load(int index) {
    pending.clear();
    script.clear();
    scriptState = 0;
    if (!testbedLoad(index)) return 0;
    startTimeline();
    return 1;
}

// Queues an input for the next frame (TestbedInputKind and its values).
EMSCRIPTEN_KEEPALIVE void tb_input(int kind, int body, float x, float y) {
    pending.push_back({kind, body, x, y});
}

// One frame: the queued inputs (or a loaded recording's next frame), the step,
// and the new state kept in the timeline.
EMSCRIPTEN_KEEPALIVE void tb_step() {
    if (testbedRunning() < 0) return;
    if (pending.empty() && !script.empty()) {
        pending = script.front();
        script.pop_front();
    }
    timelineStep(&timeline, pending.data(), int(pending.size()));
    pending.clear();
    if (scriptState == 1 && script.empty()) {
        scriptState = worldChecksum(currentWorld) == scriptChecksum ? 2 : 3;
    }
}

// Puts the world back at a kept frame; 1 when it was restored.
EMSCRIPTEN_KEEPALIVE int tb_seek(int frame) {
    return timelineSeek(&timeline, frame) ? 1 : 0;
}

EMSCRIPTEN_KEEPALIVE int tb_first() { return timeline.first; }
EMSCRIPTEN_KEEPALIVE int tb_last() { return timeline.last; }
EMSCRIPTEN_KEEPALIVE int tb_current() { return timeline.current; }
EMSCRIPTEN_KEEPALIVE int tb_capacity() { return int(timeline.ring.size()); }
EMSCRIPTEN_KEEPALIVE int tb_replayed() { return timeline.replayed; }
EMSCRIPTEN_KEEPALIVE int tb_mismatches() { return timeline.mismatches; }

// The present world's checksum, 16 hexadecimal digits.
EMSCRIPTEN_KEEPALIVE const char* tb_checksum() { return hex(testbedRunning() < 0 ? 0 : worldChecksum(currentWorld)); }

// The checksum kept for a frame of the timeline.
EMSCRIPTEN_KEEPALIVE const char* tb_checksum_at(int frame) {
    if (frame < timeline.first || frame > timeline.last) return "";
    return hex(timeline.ring[size_t(frame) % timeline.ring.size()].checksum);
}

// The movable body under a world point, or -1.
EMSCRIPTEN_KEEPALIVE int tb_pick(float x, float y) { return testbedPick({x, y}); }

// The position of body index, x then y, or nothing (NaN) without one.
EMSCRIPTEN_KEEPALIVE float tb_body_x(int index) {
    if (testbedRunning() < 0 || index < 0 || index >= currentWorld->bodies->count) return 0.0f / 0.0f;
    return static_cast<Body*>(currentWorld->bodies->items[index])->position.x;
}
EMSCRIPTEN_KEEPALIVE float tb_body_y(int index) {
    if (testbedRunning() < 0 || index < 0 || index >= currentWorld->bodies->count) return 0.0f / 0.0f;
    return static_cast<Body*>(currentWorld->bodies->items[index])->position.y;
}

// A statistic by number: 0 step ms, 1 save ms, 2 restore ms, 3 state bytes,
// 4 bodies, 5 live pairs, 6 contacts, 7 awake bodies, 8 solver, 9 iterations,
// 10 substeps, 11 gravity x, 12 gravity y, 13 sleeping, 14 continuous,
// 15 frame, 16 recording state (0 none, 1 playing, 2 same checksum, 3 other).
EMSCRIPTEN_KEEPALIVE double tb_stat(int which) {
    if (testbedRunning() < 0) return 0.0;
    const World* w = currentWorld;
    switch (which) {
        case 0: return timeline.stepMillis;
        case 1: return timeline.saveMillis;
        case 2: return timeline.restoreMillis;
        case 3: return double(worldStateSize(w));
        case 4: return w->bodies->count;
        case 5: return w->contactPairSet->entryCount;
        case 6: return worldLastStepContacts(w);
        case 7: return worldAwakeBodyCount(w);
        case 8: return w->solver;
        case 9: return w->iterations;
        case 10: return w->substeps;
        case 11: return w->gravity.x;
        case 12: return w->gravity.y;
        case 13: return worldIsSleeping(w);
        case 14: return worldIsContinuous(w);
        case 15: return testbedFrame();
        case 16: return scriptState;
        default: return 0.0;
    }
}

// Builds the picture (see addOutline); returns its floats, tb_picture_size long.
EMSCRIPTEN_KEEPALIVE const float* tb_picture() {
    picture.clear();
    if (testbedRunning() < 0) return picture.data();
    spatialHashEach(currentWorld->activeShapes, drawShape, nullptr);
    int grey = 1;
    spatialHashEach(currentWorld->sleepingShapes, drawShape, &grey);
    spatialHashEach(currentWorld->staticShapes, drawShape, nullptr);
    std::vector<Vec2> dots;
    for (int i = 0; i < currentWorld->bodies->count; i++) {
        dots.push_back(static_cast<Body*>(currentWorld->bodies->items[i])->position);
    }
    addOutline(3.0f, false, dots);
    dots.clear();
    for (int i = 0; i < currentWorld->contactPairList->count; i++) {
        auto* pair = static_cast<ContactPair*>(currentWorld->contactPairList->items[i]);
        for (int k = 0; k < pair->contactCount; k++) dots.push_back(pair->contacts[k].point);
    }
    addOutline(4.0f, false, dots);
    return picture.data();
}

EMSCRIPTEN_KEEPALIVE int tb_picture_size() { return int(picture.size()); }

// The recording of the timeline's kept frames up to the present; its bytes,
// tb_recording_size long, stay until the next call.
EMSCRIPTEN_KEEPALIVE const unsigned char* tb_recording() {
    recordingBytes = testbedRecordingWrite(timelineRecording(timeline));
    return recordingBytes.data();
}

EMSCRIPTEN_KEEPALIVE int tb_recording_size() { return int(recordingBytes.size()); }

// Room for a recording of size bytes that the page copies in before
// tb_play_recording.
EMSCRIPTEN_KEEPALIVE unsigned char* tb_recording_buffer(int size) {
    recordingBytes.assign(size_t(size), 0);
    return recordingBytes.data();
}

// Loads the recording in the buffer: its world at its start state, then its
// frames' inputs play one frame at a time. Returns the world's index, or -1
// (with the reason printed) when it is not a recording.
EMSCRIPTEN_KEEPALIVE int tb_play_recording() {
    TestbedRecording recording;
    std::string error;
    if (!testbedRecordingRead(recordingBytes.data(), recordingBytes.size(), &recording, &error) ||
        !testbedLoad(recording.world)) {
        std::printf("Not replayed: %s\n", error.c_str());
        return -1;
    }
    pending.clear();
    if (testbedRestoreState(recording.start.data(), recording.start.size()) != kStateOk) {
        std::printf("Not replayed: its start state was refused\n");
        return -1;
    }
    startTimeline();
    script.assign(recording.frames.begin(), recording.frames.end());
    scriptChecksum = recording.checksum;
    scriptState = script.empty() ? (worldChecksum(currentWorld) == scriptChecksum ? 2 : 3) : 1;
    return recording.world;
}

// The checksum a loaded recording ended on when it was made.
EMSCRIPTEN_KEEPALIVE const char* tb_recording_checksum() { return hex(scriptChecksum); }

}  // extern "C"

int main() {
    initCollisionTable();
    return 0;
}
