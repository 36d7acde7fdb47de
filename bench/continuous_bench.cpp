// Continuous collision's targets and cost.
//
//   continuous_bench [--targets] [--seeds S]   the tunnelling counts
//   continuous_bench --cost [--rounds R] [--frames N] [--solver impulse|soft]
//   continuous_bench --world NAME --continuous on|off [--frames N] [--solver impulse|soft]
//
// --targets (the default) fires the target tables and prints how many shots
// end on the far side, with continuous steps on and, for comparison, off:
// 2 000 shots (circles of radius 2 and 4 x 4 boxes, half of the boxes
// spinning at up to 200 rad/s, 500 to 20 000 units/s, within 70 degrees of
// the wall's normal) at a thin wall (a segment of radius 0) and at a box
// wall 2 thick, on both solvers; 200 bullets (and the same shots not marked
// bullets) against a plank 2 thick of mass 10 000 moving at 200 units/s
// towards them; a 4 x 4 box spinning at 200 rad/s closing on a thin wall.
//
// --cost steps the seven scenes (N frames each, default 600) and the large
// pyramid (120 steps, then N / 3 timed) with continuous steps off and on,
// alternating, R rounds (default 5), and prints each world's median time
// and the median of its rounds' on/off ratios. --world runs one of them
// once (scene1 ... scene7, pyramid), for an instruction count under
// callgrind. --solver soft runs those worlds on the soft step: the scenes
// at its defaults (4 substeps of one iteration), the pyramid as the soft
// step's benchmarks build it (4 substeps of one iteration).
#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "bench/scaled_world.h"
#include "demo/demo.h"
#include "demo/random.h"
#include "tools/scene_runner.h"

using namespace rigid2d;

namespace {

constexpr float kStep = 1.0f / 60.0f;
constexpr float kPi = 3.14159265f;
const Vec2 kSquare[] = {{-2, -2}, {-2, 2}, {2, 2}, {2, -2}};

// A shot: a circle of radius 2 or a 4 x 4 box of mass 1, in group 1 (shots
// never meet each other), at x = -30 (or where put) moving at speed within
// 70 degrees of +x.
Body* fireShot(World* world, std::mt19937& random, bool box, float speed, Vec2 at, float spread) {
    auto uniform = [&](float lo, float hi) { return std::uniform_real_distribution<float>(lo, hi)(random); };
    float moment = box ? polygonMoment(1.0f, 4, kSquare, {0, 0}) : circleMoment(1.0f, 0.0f, 2.0f, {0, 0});
    Body* body = bodyCreate(1.0f, moment);
    body->position = at;
    float angle = uniform(-spread, spread) * kPi / 180.0f;
    body->velocity = {speed * float(std::cos(double(angle))), speed * float(std::sin(double(angle)))};
    if (box) {
        bodySetAngle(body, uniform(-kPi, kPi));
        if (random() % 2 == 0) body->angularVelocity = uniform(-200.0f, 200.0f);
    }
    worldAddBody(world, body);
    Shape* shape = box ? static_cast<Shape*>(polyShapeCreate(body, 4, kSquare, {0, 0}))
                       : static_cast<Shape*>(circleShapeCreate(body, 2.0f, {0, 0}));
    shape->group = 1;
    worldAddShape(world, shape);
    return body;
}

float tableSpeed(int i, int count) { return 500.0f * float(std::pow(40.0, double(i) / double(count - 1))); }

// Shots at a wall along x = 0 (thick: x from 0 to 2) after 30 steps: how
// many end beyond it.
int wallShots(bool thick, int solver, bool continuous, int count, unsigned seed = 17) {
    World* world = worldCreate();
    Body* ground = bodyCreate(INFINITY, INFINITY);
    worldSetSolver(world, SolverKind(solver));
    worldSetContinuous(world, continuous);
    if (thick) {
        const Vec2 wall[] = {{0, -12000}, {0, 12000}, {2, 12000}, {2, -12000}};
        worldAddStaticShape(world, polyShapeCreate(ground, 4, wall, {0, 0}));
    } else {
        worldAddStaticShape(world, segmentShapeCreate(ground, {0, -12000}, {0, 12000}, 0.0f));
    }
    std::mt19937 random(seed);
    std::vector<Body*> shots;
    for (int i = 0; i < count; i++) {
        shots.push_back(fireShot(world, random, i % 2 == 1, tableSpeed(i, count), {-30.0f, float(i % 50) * 10.0f}, 70.0f));
    }
    for (int s = 0; s < 30; s++) worldStep(world, kStep);
    int far = 0;
    for (const Body* shot : shots) far += shot->position.x > (thick ? 1.0f : 0.0f);
    worldFreeChildren(world);
    worldFree(world);
    bodyFree(ground);
    return far;
}

// Shots at a heavy plank moving at 200 units/s towards them, after 30 steps:
// how many end beyond its middle.
int plankShots(int solver, bool bullets, int count) {
    World* world = worldCreate();
    worldSetSolver(world, SolverKind(solver));
    worldSetContinuous(world, true);
    const Vec2 board[] = {{-1, -1000}, {-1, 1000}, {1, 1000}, {1, -1000}};
    Body* plank = bodyCreate(10000.0f, polygonMoment(10000.0f, 4, board, {0, 0}));
    plank->velocity = {-200.0f, 0.0f};
    worldAddBody(world, plank);
    worldAddShape(world, polyShapeCreate(plank, 4, board, {0, 0}));
    std::mt19937 random(23);
    std::vector<Body*> shots;
    for (int i = 0; i < count; i++) {
        Body* shot = fireShot(world, random, i % 2 == 1, tableSpeed(i, count), {-40.0f, -950.0f + 9.5f * float(i)}, 20.0f);
        bodySetBullet(shot, bullets);
        shots.push_back(shot);
    }
    for (int s = 0; s < 30; s++) worldStep(world, kStep);
    int far = 0;
    for (const Body* shot : shots) far += shot->position.x > plank->position.x;
    worldFreeChildren(world);
    worldFree(world);
    return far;
}

// A 4 x 4 box spinning at 200 rad/s closing on a thin wall at 300 units/s:
// 1 if it ends beyond the wall after 2 s.
int spinningBox(int solver, bool continuous) {
    World* world = worldCreate();
    Body* ground = bodyCreate(INFINITY, INFINITY);
    worldSetSolver(world, SolverKind(solver));
    worldSetContinuous(world, continuous);
    worldAddStaticShape(world, segmentShapeCreate(ground, {0, -1000}, {0, 1000}, 0.0f));
    std::mt19937 random(1);
    Body* box = fireShot(world, random, true, 300.0f, {-30.0f, 0.0f}, 0.0f);
    box->angularVelocity = 200.0f;
    for (int s = 0; s < 120; s++) worldStep(world, kStep);
    int far = box->position.x > 0.0f;
    worldFreeChildren(world);
    worldFree(world);
    bodyFree(ground);
    return far;
}

void printTargets() {
    const char* solvers[] = {"impulse", "soft"};
    std::printf("%-44s %8s %12s %12s\n", "table", "solver", "far (on)", "far (off)");
    for (int solver : {0, 1}) {
        for (bool thick : {false, true}) {
            const char* name = thick ? "2000 shots, box wall 2 thick" : "2000 shots, thin wall (segment, radius 0)";
            std::printf("%-44s %8s %7d/2000 %7d/2000\n", name, solvers[solver], wallShots(thick, solver, true, 2000),
                        wallShots(thick, solver, false, 2000));
        }
    }
    for (int solver : {0, 1}) {
        std::printf("%-44s %8s %8d/200 %8d/200\n", "200 bullets, plank at 200 units/s (off: not bullets)", solvers[solver],
                    plankShots(solver, true, 200), plankShots(solver, false, 200));
    }
    for (int solver : {0, 1}) {
        std::printf("%-44s %8s %10d/1 %10d/1\n", "box spinning at 200 rad/s, thin wall", solvers[solver],
                    spinningBox(solver, true), spinningBox(solver, false));
    }
}

// ---- Cost -------------------------------------------------------------------

const char* kWorldNames[] = {"scene1", "scene2", "scene3", "scene4", "scene5", "scene6", "scene7", "pyramid"};
constexpr int kWorldCount = 8;

// Seconds to run world index (0-6 the scenes, 7 the large pyramid) with
// continuous steps on or off, on the impulse solver or the soft step.
double runWorld(int index, bool continuous, int frames, bool soft) {
    using Clock = std::chrono::steady_clock;
    if (index < 7) {
        demoRandomReset();
        int saved = stdoutSilence();
        sceneStart(index, soft ? SceneSolver::Soft : SceneSolver::Impulse);
        worldSetContinuous(currentWorld, continuous);
        Clock::time_point start = Clock::now();
        for (int f = 0; f < frames; f++) sceneAdvanceFrame();
        double seconds = std::chrono::duration<double>(Clock::now() - start).count();
        sceneFinish();
        stdoutRestore(saved);
        return seconds;
    }
    ScaledWorld w = soft ? buildLargePyramid(100, 1, 1, 4) : buildLargePyramid(100, 0, 10, 1);
    worldSetContinuous(w.world, continuous);
    for (int s = 0; s < kBoxPyramidWarmUpSteps; s++) worldStep(w.world, kBoxPyramidStep);
    Clock::time_point start = Clock::now();
    for (int s = 0; s < frames / 3; s++) worldStep(w.world, kBoxPyramidStep);
    double seconds = std::chrono::duration<double>(Clock::now() - start).count();
    scaledWorldFree(w);
    return seconds;
}

double median(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    size_t n = v.size();
    return n % 2 == 1 ? v[n / 2] : 0.5 * (v[n / 2 - 1] + v[n / 2]);
}

void printCost(int rounds, int frames, bool soft) {
    std::printf("%-8s %12s %12s %10s\n", "world", "off (ms)", "on (ms)", "on/off");
    for (int index = 0; index < kWorldCount; index++) {
        std::vector<double> off, on, ratios;
        for (int r = 0; r < rounds; r++) {
            bool onFirst = r % 2 == 1;
            double first = runWorld(index, onFirst, frames, soft);
            double second = runWorld(index, !onFirst, frames, soft);
            double timeOn = onFirst ? first : second;
            double timeOff = onFirst ? second : first;
            on.push_back(timeOn);
            off.push_back(timeOff);
            ratios.push_back(timeOn / timeOff);
        }
        std::printf("%-8s %12.2f %12.2f %10.4f\n", kWorldNames[index], 1e3 * median(off), 1e3 * median(on), median(ratios));
    }
}

int countOf(const char* text) {
    char* end = nullptr;
    long value = std::strtol(text, &end, 10);
    if (*text == '\0' || *end != '\0' || value < 1 || value > 1000000) return 0;
    return int(value);
}

// The wall tables with continuous steps on, drawn afresh from seeds 18 to
// 17 + seeds (the targets' table is seed 17): how many shots end beyond.
void printSeeds(int seeds) {
    const char* solvers[] = {"impulse", "soft"};
    std::printf("%-44s %8s %6s %12s\n", "table", "solver", "seed", "far (on)");
    for (int solver : {0, 1}) {
        for (bool thick : {false, true}) {
            const char* name = thick ? "2000 shots, box wall 2 thick" : "2000 shots, thin wall (segment, radius 0)";
            int total = 0;
            for (int k = 1; k <= seeds; k++) {
                int far = wallShots(thick, solver, true, 2000, unsigned(17 + k));
                total += far;
                if (far != 0) std::printf("%-44s %8s %6d %7d/2000\n", name, solvers[solver], 17 + k, far);
            }
            std::printf("%-44s %8s %6s %7d/%d\n", name, solvers[solver], "all", total, 2000 * seeds);
        }
    }
}

void usage(FILE* to) {
    std::fprintf(to,
                 "Usage: continuous_bench [--targets] [--seeds S]\n"
                 "       continuous_bench --cost [--rounds R] [--frames N] [--solver impulse|soft]\n"
                 "       continuous_bench --world NAME --continuous on|off [--frames N] [--solver impulse|soft]\n"
                 "  --targets            shots through walls and a moving plank, on and off (the default)\n"
                 "  --seeds S            also the wall tables, continuous on, drawn from S more seeds\n"
                 "  --cost               the seven scenes and the large pyramid, off and on, alternating\n"
                 "  --rounds R           rounds of --cost (default 5)\n"
                 "  --frames N           frames per scene (default 600; the pyramid times N / 3 steps)\n"
                 "  --world NAME         run one world once: scene1 ... scene7 or pyramid\n"
                 "  --continuous on|off  for --world\n"
                 "  --solver NAME        for --cost and --world: impulse (the default) or soft\n"
                 "  -h, --help           this text\n");
}

int refuse(const char* what, const char* argument) {
    std::fprintf(stderr, "continuous_bench: %s: %s\n", what, argument);
    usage(stderr);
    return 2;
}

}  // namespace

int main(int argc, char** argv) {
    initCollisionTable();
    bool cost = false;
    int rounds = 5;
    int seeds = 0;
    int frames = 600;
    int world = -1;
    int continuous = -1;
    SceneSolver solver = SceneSolver::Impulse;
    for (int i = 1; i < argc; i++) {
        std::string a = argv[i];
        bool hasValue = i + 1 < argc;
        if (a == "-h" || a == "--help") {
            usage(stdout);
            return 0;
        } else if (a == "--targets") {
            cost = false;
        } else if (a == "--cost") {
            cost = true;
        } else if (a == "--seeds" && hasValue) {
            seeds = countOf(argv[++i]);
            if (seeds == 0) return refuse("not a count from 1 to 1000000", argv[i]);
        } else if ((a == "--rounds" || a == "--frames") && hasValue) {
            int value = countOf(argv[++i]);
            if (value == 0) return refuse("not a count from 1 to 1000000", argv[i]);
            (a == "--rounds" ? rounds : frames) = value;
        } else if (a == "--world" && hasValue) {
            std::string name = argv[++i];
            for (int k = 0; k < kWorldCount; k++) world = name == kWorldNames[k] ? k : world;
            if (world < 0) return refuse("unknown world", argv[i]);
        } else if (a == "--continuous" && hasValue) {
            std::string value = argv[++i];
            if (value != "on" && value != "off") return refuse("--continuous takes on or off, not", argv[i]);
            continuous = value == "on";
        } else if (a == "--solver" && hasValue) {
            if (!sceneSolverParse(argv[++i], &solver)) return refuse("--solver takes impulse or soft, not", argv[i]);
        } else {
            return refuse("unknown argument", argv[i]);
        }
    }
    if (world >= 0) {
        if (continuous < 0) return refuse("--world needs", "--continuous on|off");
        std::printf("%s continuous %s: %.2f ms\n", kWorldNames[world], continuous ? "on" : "off",
                    1e3 * runWorld(world, continuous != 0, frames, solver == SceneSolver::Soft));
        return 0;
    }
    if (cost) {
        printCost(rounds, frames, solver == SceneSolver::Soft);
    } else {
        printTargets();
        if (seeds > 0) printSeeds(seeds);
    }
    return 0;
}
