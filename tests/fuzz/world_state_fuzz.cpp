// Fuzzes the readers of saved states. Each input is either a whole file form
// or raw state (tried as it is), or a list of edits to a valid state of a
// small world: bytes changed, the length cut or grown. Whatever the input, a
// refused state must leave the world exactly as it was, and an accepted one
// must be consistent.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "fuzz_input.h"
#include "rigid2d/engine.h"

using namespace rigid2d;

namespace {

[[noreturn]] void fail(const char* what) {
    std::fprintf(stderr, "world state: %s\n", what);
    std::abort();
}

struct Fixture {
    World* world = nullptr;
    Body* ground = nullptr;
    std::vector<unsigned char> state;  // the world after 40 steps
    std::vector<unsigned char> file;   // its file form
};

PolyShape* addBox(World* world, Vec2 position) {
    const Vec2 box[4] = {{-10, -10}, {-10, 10}, {10, 10}, {10, -10}};
    Body* body = bodyCreate(1.0f, polygonMoment(1.0f, 4, box, {0, 0}));
    body->position = position;
    worldAddBody(world, body);
    PolyShape* shape = polyShapeCreate(body, 4, box, {0, 0});
    shape->friction = 0.5f;
    worldAddShape(world, shape);
    return shape;
}

// A floor, a stack of boxes, a ball and a hinge to the ground, settled for a
// while so that pairs, contacts and impulses are live.
Fixture& fixture() {
    static Fixture f = [] {
        Fixture made;
        resetShapeIdCounter();
        made.world = worldCreate();
        made.world->gravity = {0.0f, -100.0f};
        made.ground = bodyCreate(INFINITY, INFINITY);
        SegmentShape* floor = segmentShapeCreate(made.ground, {-200, 0}, {200, 0}, 1.0f);
        floor->friction = 0.8f;
        worldAddStaticShape(made.world, floor);
        for (int i = 0; i < 4; i++) addBox(made.world, {0.0f, 11.0f + 21.0f * float(i)});
        Body* ball = bodyCreate(1.0f, circleMoment(1.0f, 0.0f, 5.0f, {0, 0}));
        ball->position = {40.0f, 6.0f};
        worldAddBody(made.world, ball);
        worldAddShape(made.world, circleShapeCreate(ball, 5.0f, {0, 0}));
        worldAddJoint(made.world, hingeJointCreate(made.ground, ball, {40.0f, 30.0f}));
        for (int i = 0; i < 40; i++) worldStep(made.world, 1.0f / 60.0f);
        made.state.resize(worldStateSize(made.world));
        worldSaveState(made.world, made.state.data(), made.state.size());
        made.file.resize(stateFileSize(made.state.size()));
        stateFileWrite(made.state.data(), made.state.size(), made.file.data(), made.file.size());
        return made;
    }();
    return f;
}

std::vector<unsigned char> saveNow(const World* world) {
    std::vector<unsigned char> now(worldStateSize(world));
    worldSaveState(world, now.data(), now.size());
    return now;
}

// Restores bytes as a state; a refusal must leave the world untouched, and
// an accepted state must save and restore again to the same state. (Its
// values may be anything, NaN included, so it is not stepped: a checked
// build would stop at the first one.)
void tryState(Fixture& f, const void* bytes, size_t size) {
    std::vector<unsigned char> before = saveNow(f.world);
    if (worldRestoreState(f.world, bytes, size) != kStateOk) {
        if (saveNow(f.world) != before) fail("a refused state changed the world");
        return;
    }
    std::vector<unsigned char> accepted = saveNow(f.world);
    if (worldRestoreState(f.world, accepted.data(), accepted.size()) != kStateOk) fail("a saved state was refused");
    if (saveNow(f.world) != accepted) fail("a restored state saved differently");
}

void tryFile(Fixture& f, const void* bytes, size_t size) {
    const void* state = nullptr;
    size_t stateSize = 0;
    if (stateFileRead(bytes, size, &state, &stateSize) == kStateOk) tryState(f, state, stateSize);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    Fixture& f = fixture();
    FuzzInput in(data, size);
    uint8_t mode = in.byte() % 4;
    if (mode == 0) {
        tryFile(f, data + 1, size - (size > 0 ? 1 : 0));
    } else if (mode == 1) {
        tryState(f, data + 1, size - (size > 0 ? 1 : 0));
    } else {
        // Edits to the valid state (mode 2) or to its file form (mode 3).
        std::vector<unsigned char> bytes = mode == 2 ? f.state : f.file;
        while (!in.empty()) {
            uint8_t op = in.byte();
            size_t at = size_t(in.u32()) % (bytes.size() + 1);
            if (op % 4 == 0) {
                bytes.resize(at);
            } else if (op % 4 == 1) {
                bytes.insert(bytes.begin() + long(at), in.byte());
            } else if (at < bytes.size()) {
                bytes[at] = op % 4 == 2 ? uint8_t(bytes[at] ^ in.byte()) : in.byte();
            }
        }
        if (mode == 2) {
            tryState(f, bytes.data(), bytes.size());
        } else {
            tryFile(f, bytes.data(), bytes.size());
        }
    }
    // Back to the saved moment for the next input; the valid state must take.
    if (worldRestoreState(f.world, f.state.data(), f.state.size()) != kStateOk) fail("the valid state was refused");
    return 0;
}
