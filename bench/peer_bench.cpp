// Peer benchmark: the same scenes built in this engine and in Box2D 2.4.1,
// stepped alternately in one process, timing each engine's steps.
//
// Every scene is built once in each engine from one list of box centres.
// After warm-up steps, each round times `steps` steps of one engine and then
// `steps` steps of the other (the order swaps every round, so neither engine
// always runs on a cache the other has just filled). A round gives a time per
// step for each engine and their ratio, ours / Box2D; the summary gives the
// medians over the rounds, the spread of single steps (median, 99th and 99.9th
// percentiles, slowest) and, over the wide piles of 1 000 to 64 000 boxes,
// each engine's growth exponent: the slope of log(time per step) over
// log(boxes), 1 for a cost that grows linearly with the world.
//
// Units: this engine works in its own units; Box2D in metres, at 0.1 m per
// unit, so gravity -100 units/s² becomes -10 m/s² and a 30-unit box is 3 m.
//
// Friction: this engine combines two shapes' coefficients by their product,
// Box2D by the square root of their product. Box2D fixtures get the square of
// the coefficient our shape has, so every pair of shapes gets the same
// coefficient in both engines.
//
// Threads: --threads N steps this engine's worlds on N threads; Box2D 2.4 has
// no threaded step and always runs on one.
#include <box2d/box2d.h>

#include <CLI/CLI.hpp>
#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <numbers>
#include <string>
#include <vector>

#include "rigid2d/engine.h"

using namespace rigid2d;

namespace {

constexpr float kMetresPerUnit = 0.1f;
constexpr float kDt = 1.0f / 60.0f;
constexpr float kGravity = -100.0f;  // units/s²
constexpr int kBox2DVelocityIterations = 8;
constexpr int kBox2DPositionIterations = 3;

enum class SceneKind { Pyramid, Tumbler, Pile };

// The broad-phase settings of this engine's world for one scene; Box2D's
// dynamic tree needs none.
struct HashSettings {
    float activeCell;
    int activeBucketsPerBox;
    float staticCell;
    int staticBuckets;  // 0: one per cell of the floor
};

struct PeerScene {
    const char* name;
    SceneKind kind;
    int size;        // pyramid: boxes in the base row; tumbler and pile: boxes
    float maxRatio;  // target for the median ratio; 0 means none
    HashSettings hash;
};

constexpr HashSettings kPyramidHash = {40.0f, 4, 40.0f, 999};
constexpr HashSettings kTumblerHash = {16.0f, 4, 100.0f, 999};
constexpr HashSettings kPileHash = {40.0f, 4, 40.0f, 0};

const PeerScene kScenes[] = {
    {"pyramid-20", SceneKind::Pyramid, 20, 0.0f, kPyramidHash},
    {"pyramid-50", SceneKind::Pyramid, 50, 0.5f, kPyramidHash},
    {"pyramid-100", SceneKind::Pyramid, 100, 0.5f, kPyramidHash},
    {"tumbler-500", SceneKind::Tumbler, 500, 0.0f, kTumblerHash},
    {"tumbler-2000", SceneKind::Tumbler, 2000, 0.3f, kTumblerHash},
    {"pile-1000", SceneKind::Pile, 1000, 0.0f, kPileHash},
    {"pile-4000", SceneKind::Pile, 4000, 0.0f, kPileHash},
    {"pile-16000", SceneKind::Pile, 16000, 0.0f, kPileHash},
    {"pile-64000", SceneKind::Pile, 64000, 0.0f, kPileHash},
};

// ---- Geometry shared by both engines (units) --------------------------------

// Pyramid: 30 x 30 boxes, 31 apart in a row (1 unit gap), rows 30 apart (each
// row starts on the one below), the bottom row resting on a floor at y = 0
// that reaches x = ±2000.
constexpr float kPyramidBox = 30.0f;
constexpr float kPyramidPitch = 31.0f;
constexpr float kPyramidRowPitch = 30.0f;
constexpr float kFloorHalfLength = 2000.0f;
constexpr float kPyramidFriction = 0.8f;

// Tumbler: 12 x 12 boxes, 13 apart, in rows of 70 from just above the bottom
// of a closed 1000 x 1000 frame that turns counter-clockwise about its centre.
constexpr float kTumblerBox = 12.0f;
constexpr float kTumblerPitch = 13.0f;
constexpr int kTumblerColumns = 70;
constexpr float kFrameHalf = 500.0f;
constexpr float kFrameAngularVelocity = 0.25f;  // rad/s
constexpr float kTumblerBoxFriction = 0.7f;
constexpr float kFrameFriction = 1.0f;

// Pile: ten rows of 30 x 30 boxes 1 unit apart each way, the bottom row
// resting on the floor, which reaches 100 beyond the pile at both ends.
constexpr int kPileRows = 10;
constexpr float kPileBox = 30.0f;
constexpr float kPilePitch = 31.0f;
constexpr float kPileFriction = 0.8f;

int pileColumns(const PeerScene& scene) { return scene.size / kPileRows; }

// Box centres, bottom row first, left to right; a pyramid's apex is last.
std::vector<Vec2> sceneBoxCentres(const PeerScene& scene) {
    std::vector<Vec2> centres;
    if (scene.kind == SceneKind::Pyramid) {
        for (int row = 0; row < scene.size; row++) {
            int count = scene.size - row;
            float x0 = -0.5f * kPyramidPitch * float(count - 1);
            float y = 0.5f * kPyramidBox + kPyramidRowPitch * float(row);
            for (int k = 0; k < count; k++) centres.push_back({x0 + kPyramidPitch * float(k), y});
        }
    } else if (scene.kind == SceneKind::Pile) {
        int columns = pileColumns(scene);
        float x0 = -0.5f * kPilePitch * float(columns - 1);
        for (int row = 0; row < kPileRows; row++) {
            for (int k = 0; k < columns; k++) {
                centres.push_back({x0 + kPilePitch * float(k), 0.5f * kPileBox + kPilePitch * float(row)});
            }
        }
    } else {
        float x0 = -0.5f * kTumblerPitch * float(kTumblerColumns - 1);
        float y0 = -kFrameHalf + 0.5f * kTumblerBox + 1.0f;
        for (int n = 0; n < scene.size; n++) {
            centres.push_back({x0 + kTumblerPitch * float(n % kTumblerColumns),
                               y0 + kTumblerPitch * float(n / kTumblerColumns)});
        }
    }
    return centres;
}

float sceneBoxSize(const PeerScene& scene) {
    switch (scene.kind) {
        case SceneKind::Pyramid: return kPyramidBox;
        case SceneKind::Tumbler: return kTumblerBox;
        case SceneKind::Pile: return kPileBox;
    }
    return 0.0f;
}

// Half the length of the floor under a pyramid or a pile.
float floorHalfLength(const PeerScene& scene) {
    if (scene.kind != SceneKind::Pile) return kFloorHalfLength;
    return std::max(kFloorHalfLength, 0.5f * kPilePitch * float(pileColumns(scene)) + 100.0f);
}

float sceneFriction(const PeerScene& scene) {
    return scene.kind == SceneKind::Pile ? kPileFriction : kPyramidFriction;
}

// The frame's sides, in the order scene 4 builds its smaller frame.
struct Side {
    Vec2 a, b;
};
constexpr Side kFrameSides[4] = {
    {{-kFrameHalf, -kFrameHalf}, {-kFrameHalf, kFrameHalf}},
    {{-kFrameHalf, kFrameHalf}, {kFrameHalf, kFrameHalf}},
    {{kFrameHalf, kFrameHalf}, {kFrameHalf, -kFrameHalf}},
    {{kFrameHalf, -kFrameHalf}, {-kFrameHalf, -kFrameHalf}},
};

// What a world looks like after the run, to show both did comparable work.
struct Census {
    int contacts;      // contact points of the last step
    Vec2 apex;         // pyramid: centre of the top box (units)
    int outside;       // tumbler: boxes whose centre left the frame
    float frameAngle;  // tumbler: radians turned, less whole turns
};

// Whether a point given in the frame's own coordinates lies inside it.
bool insideFrame(float x, float y) {
    return std::fabs(x) < kFrameHalf && std::fabs(y) < kFrameHalf;
}

// ---- This engine ------------------------------------------------------------

struct OurWorld {
    World* world;
    Body* staticBody;
    std::vector<Body*> boxes;
    bool turning;  // the static body turns and is rehashed after every step
};

void ourAddStaticSegment(OurWorld& w, Vec2 a, Vec2 b, float friction) {
    SegmentShape* segment = segmentShapeCreate(w.staticBody, a, b, 0.0f);
    segment->elasticity = 1.0f;
    segment->friction = friction;
    worldAddStaticShape(w.world, segment);
}

// threads: what the world steps on (worldSetThreadCount).
OurWorld ourWorldCreate(const PeerScene& scene, const std::vector<Vec2>& centres, int threads) {
    OurWorld w;
    w.staticBody = bodyCreate(INFINITY, INFINITY);
    resetShapeIdCounter();
    w.world = worldCreate();
    w.world->gravity = {0.0f, kGravity};
    w.turning = scene.kind == SceneKind::Tumbler;
    int boxCount = int(centres.size());
    int staticBuckets = scene.hash.staticBuckets;
    if (staticBuckets == 0) staticBuckets = int(2.0f * floorHalfLength(scene) / scene.hash.staticCell) + 1;
    worldResizeStaticHash(w.world, scene.hash.staticCell, staticBuckets);
    worldResizeActiveHash(w.world, scene.hash.activeCell,
                          scene.hash.activeBucketsPerBox * boxCount);

    float boxFriction;
    if (scene.kind != SceneKind::Tumbler) {
        float half = floorHalfLength(scene);
        ourAddStaticSegment(w, {-half, 0.0f}, {half, 0.0f}, sceneFriction(scene));
        boxFriction = sceneFriction(scene);
    } else {
        for (const Side& side : kFrameSides) ourAddStaticSegment(w, side.a, side.b, kFrameFriction);
        w.staticBody->angularVelocity = kFrameAngularVelocity;
        boxFriction = kTumblerBoxFriction;
    }

    float h = 0.5f * sceneBoxSize(scene);
    const Vec2 box[4] = {{-h, -h}, {-h, h}, {h, h}, {h, -h}};
    for (Vec2 centre : centres) {
        Body* body = bodyCreate(1.0f, polygonMoment(1.0f, 4, box, {0.0f, 0.0f}));
        body->position = centre;
        worldAddBody(w.world, body);
        PolyShape* shape = polyShapeCreate(body, 4, box, {0.0f, 0.0f});
        shape->elasticity = 0.0f;
        shape->friction = boxFriction;
        worldAddShape(w.world, shape);
        w.boxes.push_back(body);
    }
    worldSetThreadCount(w.world, threads);
    return w;
}

void ourWorldStep(OurWorld& w) {
    worldStep(w.world, kDt);
    if (w.turning) {
        bodyUpdatePosition(w.staticBody, kDt);
        worldRehashStatic(w.world);
    }
}

void ourWorldFree(OurWorld& w) {
    worldFreeChildren(w.world);
    worldFree(w.world);
    bodyFree(w.staticBody);
}

Census ourCensus(const OurWorld& w) {
    Census census = {};
    for (int i = 0; i < w.world->contactPairList->count; i++) {
        census.contacts +=
            static_cast<const ContactPair*>(w.world->contactPairList->items[i])->contactCount;
    }
    census.apex = w.boxes.back()->position;
    census.frameAngle = w.staticBody->angle;
    for (const Body* body : w.boxes) {
        Vec2 local = vecUnrotate(body->position, w.staticBody->rotation);
        if (!insideFrame(local.x, local.y)) census.outside++;
    }
    return census;
}

// ---- Box2D ------------------------------------------------------------------

struct PeerWorld {
    b2World* world;
    b2Body* frame;  // the tumbler's kinematic frame, or null
    std::vector<b2Body*> boxes;
};

b2Vec2 toMetres(Vec2 v) { return b2Vec2(v.x * kMetresPerUnit, v.y * kMetresPerUnit); }

void peerAddEdge(b2Body* body, Vec2 a, Vec2 b, float friction) {
    b2EdgeShape edge;
    edge.SetTwoSided(toMetres(a), toMetres(b));
    b2FixtureDef fixture;
    fixture.shape = &edge;
    fixture.friction = friction * friction;
    fixture.restitution = 0.0f;
    body->CreateFixture(&fixture);
}

PeerWorld peerWorldCreate(const PeerScene& scene, const std::vector<Vec2>& centres,
                          bool continuous) {
    PeerWorld w;
    w.world = new b2World(b2Vec2(0.0f, kGravity * kMetresPerUnit));
    w.world->SetAllowSleeping(false);
    w.world->SetContinuousPhysics(continuous);
    w.frame = nullptr;

    float boxFriction;
    if (scene.kind != SceneKind::Tumbler) {
        b2BodyDef floorDef;
        b2Body* floor = w.world->CreateBody(&floorDef);
        float half = floorHalfLength(scene);
        peerAddEdge(floor, {-half, 0.0f}, {half, 0.0f}, sceneFriction(scene));
        boxFriction = sceneFriction(scene);
    } else {
        b2BodyDef frameDef;
        frameDef.type = b2_kinematicBody;
        frameDef.angularVelocity = kFrameAngularVelocity;
        w.frame = w.world->CreateBody(&frameDef);
        for (const Side& side : kFrameSides) peerAddEdge(w.frame, side.a, side.b, kFrameFriction);
        boxFriction = kTumblerBoxFriction;
    }

    float h = 0.5f * sceneBoxSize(scene) * kMetresPerUnit;
    b2PolygonShape box;
    box.SetAsBox(h, h);
    b2FixtureDef fixture;
    fixture.shape = &box;
    fixture.density = 1.0f;
    fixture.friction = boxFriction * boxFriction;
    fixture.restitution = 0.0f;
    for (Vec2 centre : centres) {
        b2BodyDef def;
        def.type = b2_dynamicBody;
        def.position = toMetres(centre);
        b2Body* body = w.world->CreateBody(&def);
        body->CreateFixture(&fixture);
        w.boxes.push_back(body);
    }
    return w;
}

void peerWorldStep(PeerWorld& w) {
    w.world->Step(kDt, kBox2DVelocityIterations, kBox2DPositionIterations);
}

void peerWorldFree(PeerWorld& w) { delete w.world; }

Census peerCensus(const PeerWorld& w) {
    Census census = {};
    for (b2Contact* c = w.world->GetContactList(); c != nullptr; c = c->GetNext()) {
        if (c->IsTouching()) census.contacts += c->GetManifold()->pointCount;
    }
    b2Vec2 apex = w.boxes.back()->GetPosition();
    census.apex = {apex.x / kMetresPerUnit, apex.y / kMetresPerUnit};
    if (w.frame != nullptr) {
        census.frameAngle = float(std::fmod(double(w.frame->GetAngle()), 2.0 * std::numbers::pi));
        for (const b2Body* body : w.boxes) {
            b2Vec2 local = w.frame->GetLocalPoint(body->GetPosition());
            if (!insideFrame(local.x / kMetresPerUnit, local.y / kMetresPerUnit)) census.outside++;
        }
    }
    return census;
}

// ---- Timing -------------------------------------------------------------------

// Times steps one by one, so that the slow ones show, and gives the mean
// seconds per step; each step's seconds are appended to `each`.
template <typename Step>
double secondsPerStep(int steps, Step step, std::vector<double>& each) {
    using Clock = std::chrono::steady_clock;
    Clock::time_point start = Clock::now();
    Clock::time_point before = start;
    for (int i = 0; i < steps; i++) {
        step();
        Clock::time_point after = Clock::now();
        each.push_back(std::chrono::duration<double>(after - before).count());
        before = after;
    }
    return std::chrono::duration<double>(before - start).count() / steps;
}

double median(std::vector<double> values) {
    std::sort(values.begin(), values.end());
    size_t n = values.size();
    return n % 2 == 1 ? values[n / 2] : 0.5 * (values[n / 2 - 1] + values[n / 2]);
}

// How even one engine's steps were: the median, the 99th and 99.9th
// percentiles (nearest rank) and the slowest step, in seconds.
struct StepSpread {
    double median, p99, p999, maximum;
};

StepSpread spreadOf(std::vector<double> steps) {
    std::sort(steps.begin(), steps.end());
    auto rank = [&steps](double p) {
        size_t k = size_t(std::ceil(p * double(steps.size())));
        return steps[std::clamp<size_t>(k, 1, steps.size()) - 1];
    };
    return {median(steps), rank(0.99), rank(0.999), steps.back()};
}

struct Options {
    int rounds = 7;
    int steps = 60;
    int warmUp = 120;
    bool continuous = true;  // Box2D's default: time of impact against static and kinematic bodies
    int threads = 1;         // this engine's; Box2D steps on one
    std::vector<std::string> scenes;
};

struct SceneResult {
    const PeerScene* scene;
    int boxes;
    double ours;  // median over rounds of seconds per step
    double peer;
    double ratio;  // median over rounds of ours / peer
    StepSpread ourSteps;  // over every timed step
    StepSpread peerSteps;
    Census ourCensus;
    Census peerCensus;
};

SceneResult runScene(const PeerScene& scene, const Options& options) {
    std::vector<Vec2> centres = sceneBoxCentres(scene);
    OurWorld ours = ourWorldCreate(scene, centres, options.threads);
    PeerWorld peer = peerWorldCreate(scene, centres, options.continuous);
    auto stepOurs = [&ours] { ourWorldStep(ours); };
    auto stepPeer = [&peer] { peerWorldStep(peer); };

    for (int i = 0; i < options.warmUp; i++) {
        stepOurs();
        stepPeer();
    }

    std::printf("%s: %d boxes, %d warm-up steps, %d rounds of %d steps\n", scene.name,
                int(centres.size()), options.warmUp, options.rounds, options.steps);
    std::vector<double> ourTimes, peerTimes, ratios, ourSteps, peerSteps;
    for (int round = 0; round < options.rounds; round++) {
        double ourTime, peerTime;
        if (round % 2 == 0) {
            ourTime = secondsPerStep(options.steps, stepOurs, ourSteps);
            peerTime = secondsPerStep(options.steps, stepPeer, peerSteps);
        } else {
            peerTime = secondsPerStep(options.steps, stepPeer, peerSteps);
            ourTime = secondsPerStep(options.steps, stepOurs, ourSteps);
        }
        ourTimes.push_back(ourTime);
        peerTimes.push_back(peerTime);
        ratios.push_back(ourTime / peerTime);
        std::printf("  round %d: ours %9.1f us/step, Box2D %9.1f us/step, ratio %.3f\n", round + 1,
                    ourTime * 1e6, peerTime * 1e6, ourTime / peerTime);
    }

    SceneResult result = {&scene,           int(centres.size()), median(ourTimes),  median(peerTimes),
                          median(ratios),   spreadOf(ourSteps),  spreadOf(peerSteps), ourCensus(ours),
                          peerCensus(peer)};
    ourWorldFree(ours);
    peerWorldFree(peer);
    return result;
}

void printCensus(const SceneResult& r) {
    const Census& a = r.ourCensus;
    const Census& b = r.peerCensus;
    if (r.scene->kind != SceneKind::Tumbler) {
        float built = r.scene->kind == SceneKind::Pyramid
                          ? 0.5f * kPyramidBox + kPyramidRowPitch * float(r.scene->size - 1)
                          : 0.5f * kPileBox + kPilePitch * float(kPileRows - 1);
        std::printf(
            "  %-13s last box's centre (%.1f, %.1f) / (%.1f, %.1f), built at height %.1f; "
            "contacts %d / %d\n",
            r.scene->name, a.apex.x, a.apex.y, b.apex.x, b.apex.y, built, a.contacts, b.contacts);
    } else {
        std::printf(
            "  %-13s frame turned %.3f / %.3f rad; boxes outside the frame %d / %d; "
            "contacts %d / %d\n",
            r.scene->name, a.frameAngle, b.frameAngle, a.outside, b.outside, a.contacts,
            b.contacts);
    }
}

// The least-squares slope of log(time per step) over log(boxes): how a step's
// cost grows with the world (1 is linear).
double growthExponent(const std::vector<SceneResult>& piles, double SceneResult::*time) {
    double n = double(piles.size()), sx = 0, sy = 0, sxx = 0, sxy = 0;
    for (const SceneResult& r : piles) {
        double x = std::log(double(r.boxes));
        double y = std::log(r.*time);
        sx += x;
        sy += y;
        sxx += x * x;
        sxy += x * y;
    }
    return (n * sxy - sx * sy) / (n * sxx - sx * sx);
}

void printGrowth(const std::vector<SceneResult>& results) {
    std::vector<SceneResult> piles;
    for (const SceneResult& r : results) {
        if (r.scene->kind == SceneKind::Pile) piles.push_back(r);
    }
    if (piles.size() < 2) return;
    const SceneResult& small = piles.front();
    const SceneResult& large = piles.back();
    auto perBody = [](const SceneResult& r, double t) { return t / double(r.boxes); };
    std::printf("\nWide piles, %d to %d boxes:\n", small.boxes, large.boxes);
    std::printf("  %-6s growth exponent %.3f, cost per body at %d boxes %.2f times that at %d\n", "ours",
                growthExponent(piles, &SceneResult::ours), large.boxes,
                perBody(large, large.ours) / perBody(small, small.ours), small.boxes);
    std::printf("  %-6s growth exponent %.3f, cost per body at %d boxes %.2f times that at %d\n", "Box2D",
                growthExponent(piles, &SceneResult::peer), large.boxes,
                perBody(large, large.peer) / perBody(small, small.peer), small.boxes);
}

void printSummary(const std::vector<SceneResult>& results) {
    std::printf("\n%-13s %6s %15s %15s %13s %8s\n", "scene", "boxes", "ours us/step",
                "Box2D us/step", "median ratio", "target");
    for (const SceneResult& r : results) {
        char target[32] = "-";
        if (r.scene->maxRatio > 0.0f) {
            std::snprintf(target, sizeof target, "<= %.1f %s", double(r.scene->maxRatio),
                          r.ratio <= r.scene->maxRatio ? "met" : "missed");
        }
        std::printf("%-13s %6d %15.1f %15.1f %13.3f %s\n", r.scene->name, r.boxes, r.ours * 1e6,
                    r.peer * 1e6, r.ratio, target);
    }
    std::printf("\nEvery timed step, us (ours / Box2D); per body, ns at the median:\n");
    std::printf("%-13s %19s %19s %19s %19s %15s\n", "scene", "median", "99%", "99.9%", "max", "per body");
    for (const SceneResult& r : results) {
        const StepSpread& a = r.ourSteps;
        const StepSpread& b = r.peerSteps;
        auto pair = [](double x, double y) {
            char text[40];
            std::snprintf(text, sizeof text, "%.1f / %.1f", x * 1e6, y * 1e6);
            return std::string(text);
        };
        std::printf("%-13s %19s %19s %19s %19s %15s\n", r.scene->name, pair(a.median, b.median).c_str(),
                    pair(a.p99, b.p99).c_str(), pair(a.p999, b.p999).c_str(), pair(a.maximum, b.maximum).c_str(),
                    pair(a.median / r.boxes * 1e3, b.median / r.boxes * 1e3).c_str());
    }
    printGrowth(results);
    std::printf("\nAfter the run (ours / Box2D):\n");
    for (const SceneResult& r : results) printCensus(r);
}

}  // namespace

int main(int argc, char** argv) {
    Options options;
    std::vector<std::string> names;
    for (const PeerScene& scene : kScenes) names.push_back(scene.name);

    CLI::App app{
        "Steps the same scenes in this engine and in Box2D, alternately, and compares "
        "the time per step."};
    app.add_option("--rounds", options.rounds, "timed rounds per scene")
        ->check(CLI::PositiveNumber);
    app.add_option("--steps", options.steps, "steps of each engine per round")
        ->check(CLI::PositiveNumber);
    app.add_option("--warmup", options.warmUp, "untimed steps before the first round")
        ->check(CLI::NonNegativeNumber);
    app.add_option("--scene", options.scenes, "scenes to run (default: all)")
        ->check(CLI::IsMember(names));
    app.add_option("--threads", options.threads, "threads this engine steps on (Box2D 2.4 steps on one)")
        ->check(CLI::Range(1, 256));
    bool discrete = false;
    app.add_flag("--box2d-discrete", discrete,
                 "switch off Box2D's continuous collision (on by default; this engine has none)");
    CLI11_PARSE(app, argc, argv);
    options.continuous = !discrete;

    initCollisionTable();
    World* probe = worldCreate();
    int ourIterations = probe->iterations;  // the default, left as it is
    worldFree(probe);
    std::printf(
        "Box2D (b2_version %d.%d.%d): %d velocity and %d position iterations, no sleeping, "
        "continuous collision %s, one thread (Box2D 2.4 has no threaded step); this engine: "
        "%d iterations on %d thread%s. dt 1/60 s, gravity -100 units/s^2, %.1f m per unit.\n\n",
        b2_version.major, b2_version.minor, b2_version.revision, kBox2DVelocityIterations,
        kBox2DPositionIterations, options.continuous ? "on" : "off", ourIterations, options.threads,
        options.threads == 1 ? "" : "s", double(kMetresPerUnit));

    std::vector<SceneResult> results;
    for (const PeerScene& scene : kScenes) {
        bool wanted = options.scenes.empty() ||
                      std::find(options.scenes.begin(), options.scenes.end(), scene.name) !=
                          options.scenes.end();
        if (wanted) results.push_back(runScene(scene, options));
    }
    printSummary(results);
    return 0;
}
