// What a settled world costs with sleeping on: a row of 60 pyramids of base
// 10 (3 300 boxes) on one floor, and many pyramids (20 x 20 pyramids of base
// 10 on 20 floors, 22 000 boxes), each on the impulse solver and on the soft
// step.
//
//   sleep_bench [--settle SECONDS] [--steps N] [--rounds R] [--solver NAME] [--world NAME]
//
// For each world and solver two copies are built, one with sleeping off and
// one with it on, and both step for the settling time. Then come R rounds,
// each timing N steps of both copies, the awake one first in odd rounds and
// second in even ones, so that a slow moment of a shared machine falls on
// both. The table gives the share of bodies asleep after settling, the
// median milliseconds per step of each copy, and their ratio.
#include <CLI/CLI.hpp>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <string>
#include <vector>

#include "bench/scaled_world.h"

using namespace rigid2d;

namespace {

using Clock = std::chrono::steady_clock;

constexpr float kStep = 1.0f / 60.0f;

struct Recipe {
    const char* name;
    ScaledWorld (*build)(int solver);
};

ScaledWorld buildRow(int solver) { return buildPyramidRow(60, 10, solver, solver == 0 ? 10 : 1, 4); }
ScaledWorld buildMany(int solver) { return buildManyPyramids(20, 10, solver, solver == 0 ? 10 : 1, 4); }

double millisecondsPerStep(World* world, int steps) {
    Clock::time_point start = Clock::now();
    for (int i = 0; i < steps; i++) worldStep(world, kStep);
    return std::chrono::duration<double, std::milli>(Clock::now() - start).count() / steps;
}

double median(std::vector<double> values) {
    std::sort(values.begin(), values.end());
    return values[values.size() / 2];
}

void run(const Recipe& recipe, int solver, float settle, int steps, int rounds) {
    ScaledWorld awake = recipe.build(solver);
    ScaledWorld sleepy = recipe.build(solver);
    worldSetSleeping(sleepy.world, true);
    int settleSteps = int(settle / kStep + 0.5f);
    for (int i = 0; i < settleSteps; i++) {
        worldStep(awake.world, kStep);
        worldStep(sleepy.world, kStep);
    }
    int bodies = sleepy.world->bodies->count;
    double asleep = 1.0 - double(worldAwakeBodyCount(sleepy.world)) / double(bodies);
    std::vector<double> awakeTimes;
    std::vector<double> sleepyTimes;
    for (int round = 0; round < rounds; round++) {
        if (round % 2 == 0) awakeTimes.push_back(millisecondsPerStep(awake.world, steps));
        sleepyTimes.push_back(millisecondsPerStep(sleepy.world, steps));
        if (round % 2 != 0) awakeTimes.push_back(millisecondsPerStep(awake.world, steps));
    }
    double a = median(awakeTimes);
    double s = median(sleepyTimes);
    std::printf("%-14s %-8s %7d %9.1f %% %10.3f %10.4f %8.2f %%\n", recipe.name, solver == 0 ? "impulse" : "soft",
                bodies, 100.0 * asleep, a, s, 100.0 * s / a);
    std::fflush(stdout);
    scaledWorldFree(awake);
    scaledWorldFree(sleepy);
}

}  // namespace

int main(int argc, char** argv) {
    CLI::App app{"Step times of settled worlds with sleeping off and on"};
    float settle = 10.0f;
    int steps = 60;
    int rounds = 5;
    std::string solverName = "both";
    std::string worldName = "all";
    app.add_option("--settle", settle, "seconds both copies step before timing")->check(CLI::PositiveNumber);
    app.add_option("--steps", steps, "steps per timed round")->check(CLI::PositiveNumber);
    app.add_option("--rounds", rounds, "timed rounds")->check(CLI::PositiveNumber);
    app.add_option("--solver", solverName, "impulse, soft or both")->check(CLI::IsMember({"impulse", "soft", "both"}));
    app.add_option("--world", worldName, "row, many or all")->check(CLI::IsMember({"row", "many", "all"}));
    CLI11_PARSE(app, argc, argv);

    const Recipe recipes[] = {{"pyramid row", buildRow}, {"many pyramids", buildMany}};
    std::printf("%-14s %-8s %7s %11s %10s %10s %10s\n", "world", "solver", "bodies", "asleep", "awake ms",
                "asleep ms", "ratio");
    for (const Recipe& recipe : recipes) {
        if (worldName != "all" && (worldName == "row") != (recipe.build == buildRow)) continue;
        for (int solver = 0; solver < 2; solver++) {
            if (solverName != "both" && (solverName == "soft") != (solver == 1)) continue;
            run(recipe, solver, settle, steps, rounds);
        }
    }
    return 0;
}
