// How a step's time falls with the threads it runs on: the 5 050-box pyramid
// (BM_BoxPyramid/100's world) and the 16 000-box wide pile (BM_WidePile/16000's)
// on 1, 2, 4 and 8 threads and on as many as the machine has cores, leaving
// out counts above the cores. With --soft, the soft step's worlds instead:
// the large pyramid, many pyramids and the joint grid (scene_bench's
// BM_LargePyramidSoft4, BM_ManyPyramidsSoft4 and BM_JointGridSoft4).
//
//   thread_scaling [--threads LIST] [--steps N] [--warm-up N] [--repeat R]
//                  [--svg PATH] [--csv PATH] [--wave-always] [--soft]
//
// --wave-always runs the contact solver's passes as a wave over the threads
// however few batch solves each of its times holds (the engine otherwise
// runs them on the calling thread below 256), to show what the wave costs
// where it does not pay.
//
// For each world, one copy is built per thread count, set to its count
// (worldSetThreadCount) and warmed up. Then come R rounds; a round times N
// steps of every copy, one copy after another, starting one count further on
// than the round before, and each copy goes on from where its last round left
// it. The results do not depend on the thread count, so in every round each
// count is timed on the same stretch of the same simulation, close together in
// time: a slow moment of a shared machine falls on every count of a round
// rather than on every round of one count. The figure of a count is the
// median over the rounds of its milliseconds per step, and its speed-up is
// the one-thread figure over it. One thread is always timed, as the reference.
//
// Each copy ends after the same steps; a copy whose checksum (worldChecksum)
// differs from the one-thread copy's is reported and the program exits with 1.
#include <CLI/CLI.hpp>

#include <algorithm>
#include <chrono>
#include <cinttypes>
#include <cmath>
#include <cstdio>
#include <string>
#include <thread>
#include <vector>

#include "bench/scaled_world.h"
#include "engine/step/task_system.h"
#include "tools/scene_runner.h"

using namespace rigid2d;

namespace {

using Clock = std::chrono::steady_clock;

constexpr int kMaxThreads = 256;  // worldSetThreadCount takes larger counts as this

// A world to time, built afresh for every thread count.
struct WorldRecipe {
    const char* name;  // in the table, the CSV file and the plot's legend
    ScaledWorld (*build)();
    float step;       // seconds per step
    int warmUpSteps;  // untimed steps before the first round, unless --warm-up says
};

ScaledWorld buildPyramid() { return buildBoxPyramid(100, 20, 0, 1); }
ScaledWorld buildPile() { return buildWidePile(16000, 10); }

const WorldRecipe kRecipes[] = {
    {"pyramid-5050", buildPyramid, kBoxPyramidStep, kBoxPyramidWarmUpSteps},
    {"pile-16000", buildPile, kWidePileStep, kWidePileWarmUpSteps},
};

// The soft step's worlds, at 4 substeps of one iteration.
const WorldRecipe kSoftRecipes[] = {
    {"soft-pyramid", [] { return buildLargePyramid(100, 1, 1, 4); }, kBoxPyramidStep, kBoxPyramidWarmUpSteps},
    {"soft-pyramids", [] { return buildManyPyramids(20, 10, 1, 1, 4); }, kBoxPyramidStep, kBoxPyramidWarmUpSteps},
    {"soft-grid", [] { return buildJointGrid(100, 1, 1, 4); }, kBoxPyramidStep, kBoxPyramidWarmUpSteps},
};

struct Options {
    std::vector<int> threads;  // sorted, no repeats, 1 first
    int steps = 200;           // timed steps per copy and round
    int warmUp = -1;           // -1: each world's own
    int repeat = 5;            // rounds
    std::string svgPath;
    std::string csvPath;
    bool waveAlways = false;
};

// One copy's figures.
struct CountResult {
    int threads;
    std::vector<double> msPerStep;  // one per round
    uint64_t checksum;              // after the last round
    double median;                  // of msPerStep
    double speedUp;                 // the one-thread median over this one
    StepProfile phases;             // summed over every timed step (worldStepProfile)
    int profiledSteps;
};

struct WorldResult {
    const char* name;
    int bodies;
    std::vector<CountResult> counts;  // in the order of Options::threads
};

// The middle value, or the mean of the two middle ones; values not empty.
double median(std::vector<double> values) {
    std::sort(values.begin(), values.end());
    size_t n = values.size();
    return n % 2 == 1 ? values[n / 2] : 0.5 * (values[n / 2 - 1] + values[n / 2]);
}

// 1, 2, 4, 8 and cores, those not above cores.
std::vector<int> defaultThreadCounts(int cores) {
    std::vector<int> counts;
    for (int n : {1, 2, 4, 8, cores}) {
        if (n <= cores) counts.push_back(n);
    }
    return counts;
}

// Sorted, without repeats, with 1 in.
std::vector<int> normalisedCounts(std::vector<int> counts) {
    counts.push_back(1);
    std::sort(counts.begin(), counts.end());
    counts.erase(std::unique(counts.begin(), counts.end()), counts.end());
    return counts;
}

void addProfile(StepProfile& sum, const StepProfile& step) {
    sum.step += step.step;
    sum.prune += step.prune;
    sum.velocities += step.velocities;
    sum.collide += step.collide;
    sum.collideOnOneThread += step.collideOnOneThread;
    sum.solve += step.solve;
    sum.solveOnOneThread += step.solveOnOneThread;
    sum.positions += step.positions;
}

// Milliseconds per step over steps steps of dt seconds; each step's profile
// is added to the copy's.
double timeSteps(World* world, float dt, int steps, CountResult& result) {
    Clock::time_point start = Clock::now();
    for (int i = 0; i < steps; i++) {
        worldStep(world, dt);
        addProfile(result.phases, *worldStepProfile(world));
    }
    result.profiledSteps += steps;
    return std::chrono::duration<double, std::milli>(Clock::now() - start).count() / steps;
}

// Builds and warms up a copy of the recipe's world per thread count, times
// the rounds, printing a line per round, and frees the copies.
WorldResult runWorld(const WorldRecipe& recipe, const Options& options) {
    int warmUp = options.warmUp >= 0 ? options.warmUp : recipe.warmUpSteps;
    std::vector<ScaledWorld> copies;
    WorldResult result = {recipe.name, 0, {}};
    for (int threads : options.threads) {
        ScaledWorld w = recipe.build();
        worldSetThreadCount(w.world, threads);
        // Reading the clock a dozen times a step costs nothing beside a step.
        worldSetProfiling(w.world, true);
        for (int i = 0; i < warmUp; i++) worldStep(w.world, recipe.step);
        copies.push_back(w);
        result.counts.push_back({threads, {}, 0, 0.0, 0.0, StepProfile{}, 0});
    }
    result.bodies = copies[0].world->bodies->count;
    std::printf("%s: %d bodies, %d warm-up steps, %d rounds of %d steps per thread count\n", recipe.name,
                result.bodies, warmUp, options.repeat, options.steps);

    size_t n = copies.size();
    for (int round = 0; round < options.repeat; round++) {
        for (size_t k = 0; k < n; k++) {
            size_t i = (k + size_t(round)) % n;
            // The pool of the copy timed before spins for a short while after
            // its last step before it sleeps; the pause keeps those threads
            // off the cores while this copy is timed.
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
            result.counts[i].msPerStep.push_back(timeSteps(copies[i].world, recipe.step, options.steps, result.counts[i]));
        }
        std::printf("  round %d ms/step:", round + 1);
        for (const CountResult& c : result.counts) std::printf("  %d: %.3f", c.threads, c.msPerStep.back());
        std::printf("\n");
    }

    for (size_t i = 0; i < n; i++) {
        CountResult& c = result.counts[i];
        c.checksum = worldChecksum(copies[i].world);
        c.median = median(c.msPerStep);
        c.speedUp = result.counts[0].median / c.median;  // counts[0] is the one-thread copy
        scaledWorldFree(copies[i]);
    }
    return result;
}

// Prints each copy that ended elsewhere than the one-thread copy; true when
// none did.
bool checksumsEqual(const std::vector<WorldResult>& results) {
    bool equal = true;
    for (const WorldResult& r : results) {
        for (const CountResult& c : r.counts) {
            if (c.checksum == r.counts[0].checksum) continue;
            std::fprintf(stderr, "checksums differ: %s on %d threads ended at 0x%016" PRIx64
                         ", on 1 thread at 0x%016" PRIx64 "\n",
                         r.name, c.threads, c.checksum, r.counts[0].checksum);
            equal = false;
        }
    }
    return equal;
}

// Prints a row per world and thread count: the median and the speed-up.
void printTable(const std::vector<WorldResult>& results) {
    std::printf("\n%-14s %7s %18s %9s\n", "world", "threads", "ms/step (median)", "speed-up");
    for (const WorldResult& r : results) {
        for (const CountResult& c : r.counts) {
            std::printf("%-14s %7d %18.3f %9.2f\n", r.name, c.threads, c.median, c.speedUp);
        }
    }
}

// Prints a row per world and thread count: the mean milliseconds per step of
// each phase, from the steps' profiles, and the share of the step that ran on
// the calling thread alone.
void printPhases(const std::vector<WorldResult>& results) {
    std::printf("\nms per step by phase (means; \"alone\": on the calling thread while the others wait)\n");
    std::printf("%-14s %7s %7s %7s %7s %7s %7s %7s %7s %9s %7s\n", "world", "threads", "step", "prune", "veloc.",
                "collide", "alone", "solve", "alone", "positions", "alone%");
    for (const WorldResult& r : results) {
        for (const CountResult& c : r.counts) {
            double n = c.profiledSteps > 0 ? 1000.0 / c.profiledSteps : 0.0;
            const StepProfile& p = c.phases;
            double alone = p.collideOnOneThread + p.solveOnOneThread;
            std::printf("%-14s %7d %7.3f %7.3f %7.3f %7.3f %7.3f %7.3f %7.3f %9.3f %6.1f%%\n", r.name, c.threads,
                        p.step * n, p.prune * n, p.velocities * n, p.collide * n, p.collideOnOneThread * n,
                        p.solve * n, p.solveOnOneThread * n, p.positions * n,
                        p.step > 0.0 ? 100.0 * alone / p.step : 0.0);
        }
    }
}

// The table as CSV: a header row, then a row per world and thread count.
std::string csvText(const std::vector<WorldResult>& results) {
    std::string text = "world,bodies,threads,ms_per_step_median,speed_up\n";
    char line[128];
    for (const WorldResult& r : results) {
        for (const CountResult& c : r.counts) {
            std::snprintf(line, sizeof line, "%s,%d,%d,%.6f,%.4f\n", r.name, r.bodies, c.threads, c.median,
                          c.speedUp);
            text += line;
        }
    }
    return text;
}

// The smallest of 1, 2, 5, 10, 20, 50, ... that cuts [0, top] into at most
// eight steps.
double tickStep(double top) {
    for (double scale = 1.0;; scale *= 10.0) {
        for (double step : {1.0, 2.0, 5.0}) {
            if (top / (step * scale) <= 8.0) return step * scale;
        }
    }
}

// A line plot of speed-up over threads, one line per world and the ideal
// y = x dashed, as a self-contained SVG document. Ticks on the thread axis at
// the counts timed.
std::string speedUpSvg(const std::vector<WorldResult>& results, const std::vector<int>& threads, int cores) {
    constexpr double kWidth = 640, kHeight = 440, kLeft = 70, kRight = 30, kTop = 50, kBottom = 60;
    constexpr const char* kColours[] = {"#1f77b4", "#d62728", "#2ca02c", "#9467bd"};
    double xTop = threads.back();
    double yTop = xTop;
    for (const WorldResult& r : results) {
        for (const CountResult& c : r.counts) yTop = std::max(yTop, c.speedUp);
    }
    double yStep = tickStep(yTop);
    yTop = yStep * std::ceil(yTop / yStep);
    double plotWidth = kWidth - kLeft - kRight;
    double plotHeight = kHeight - kTop - kBottom;
    auto px = [&](double x) { return kLeft + x / xTop * plotWidth; };
    auto py = [&](double y) { return kTop + plotHeight - y / yTop * plotHeight; };

    std::string svg;
    char s[512];
    auto add = [&](const char* format, auto... values) {
        std::snprintf(s, sizeof s, format, values...);
        svg += s;
    };
    add("<svg xmlns=\"http://www.w3.org/2000/svg\" width=\"%.0f\" height=\"%.0f\" viewBox=\"0 0 %.0f %.0f\" "
        "font-family=\"sans-serif\" font-size=\"12\">\n",
        kWidth, kHeight, kWidth, kHeight);
    svg += "<rect width=\"100%\" height=\"100%\" fill=\"white\"/>\n";
    add("<text x=\"%.1f\" y=\"24\" text-anchor=\"middle\" font-size=\"15\">Speed-up of a step over one thread "
        "(%d cores found)</text>\n",
        kWidth / 2, cores);
    for (int t : threads) {
        add("<line x1=\"%.1f\" y1=\"%.1f\" x2=\"%.1f\" y2=\"%.1f\" stroke=\"black\"/>\n", px(t), py(0), px(t),
            py(0) + 5);
        add("<text x=\"%.1f\" y=\"%.1f\" text-anchor=\"middle\">%d</text>\n", px(t), py(0) + 19, t);
    }
    for (double y = 0; y <= yTop + 1e-9; y += yStep) {
        add("<line x1=\"%.1f\" y1=\"%.1f\" x2=\"%.1f\" y2=\"%.1f\" stroke=\"#ddd\"/>\n", px(0), py(y), px(xTop),
            py(y));
        add("<text x=\"%.1f\" y=\"%.1f\" text-anchor=\"end\">%g</text>\n", px(0) - 8, py(y) + 4, y);
    }
    add("<path d=\"M%.1f %.1f V%.1f H%.1f\" fill=\"none\" stroke=\"black\"/>\n", px(0), py(yTop), py(0), px(xTop));
    add("<text x=\"%.1f\" y=\"%.1f\" text-anchor=\"middle\">threads</text>\n", px(xTop / 2), kHeight - 18);
    add("<text transform=\"translate(20 %.1f) rotate(-90)\" text-anchor=\"middle\">speed-up over 1 thread</text>\n",
        py(yTop / 2));
    add("<line x1=\"%.1f\" y1=\"%.1f\" x2=\"%.1f\" y2=\"%.1f\" stroke=\"gray\" stroke-dasharray=\"6 4\"/>\n", px(0),
        py(0), px(xTop), py(xTop));

    for (size_t i = 0; i < results.size(); i++) {
        const char* colour = kColours[i % std::size(kColours)];
        std::string points;
        for (const CountResult& c : results[i].counts) {
            std::snprintf(s, sizeof s, "%.1f,%.1f ", px(c.threads), py(c.speedUp));
            points += s;
            add("<circle cx=\"%.1f\" cy=\"%.1f\" r=\"3\" fill=\"%s\"/>\n", px(c.threads), py(c.speedUp), colour);
        }
        svg += "<polyline points=\"" + points + "\" fill=\"none\" stroke=\"" + colour + "\" stroke-width=\"2\"/>\n";
    }

    // The legend, in the top left corner, empty unless a speed-up beats y = x.
    double lx = px(0) + 15, ly = kTop + 15;
    for (size_t i = 0; i <= results.size(); i++) {
        bool ideal = i == results.size();
        double y = ly + 18.0 * double(i);
        add("<line x1=\"%.1f\" y1=\"%.1f\" x2=\"%.1f\" y2=\"%.1f\" stroke=\"%s\" stroke-width=\"%s\"%s/>\n", lx, y,
            lx + 24, y, ideal ? "gray" : kColours[i % std::size(kColours)], ideal ? "1" : "2",
            ideal ? " stroke-dasharray=\"6 4\"" : "");
        add("<text x=\"%.1f\" y=\"%.1f\">%s</text>\n", lx + 30, y + 4,
            ideal ? "ideal (speed-up = threads)" : results[i].name);
    }
    svg += "</svg>\n";
    return svg;
}

// Writes text to path, replacing the file; false, with a message, on failure.
bool writeFile(const std::string& path, const std::string& text) {
    std::FILE* file = std::fopen(path.c_str(), "w");
    bool written = file != nullptr && std::fwrite(text.data(), 1, text.size(), file) == text.size();
    if (file != nullptr && std::fclose(file) != 0) written = false;
    if (!written) std::fprintf(stderr, "thread_scaling: cannot write %s\n", path.c_str());
    return written;
}

}  // namespace

int main(int argc, char** argv) {
    Options options;
    CLI::App app{"Times a step of two large worlds on several thread counts, alternating the counts "
                 "within each round, and prints the speed-up over one thread."};
    app.add_option("--threads", options.threads,
                   "thread counts to time, e.g. 1,2,6 (1 is always added); default 1, 2, 4, 8 and the "
                   "core count, those not above the cores")
        ->delimiter(',')
        ->type_name("LIST")
        ->check(CLI::Range(1, kMaxThreads));
    app.add_option("--steps", options.steps, "timed steps per thread count and round")
        ->capture_default_str()
        ->check(CLI::PositiveNumber);
    app.add_option("--warm-up", options.warmUp,
                   "untimed steps before the first round (default: each world's own, 120 for both)")
        ->check(CLI::NonNegativeNumber);
    app.add_option("--repeat", options.repeat, "rounds; each times every thread count once")
        ->capture_default_str()
        ->check(CLI::PositiveNumber);
    app.add_option("--svg", options.svgPath, "write a plot of speed-up over threads")->type_name("PATH");
    app.add_option("--csv", options.csvPath, "write the table as CSV")->type_name("PATH");
    app.add_flag("--wave-always", options.waveAlways,
                 "spread the contact solver's passes over the threads however short their times");
    bool soft = false;
    app.add_flag("--soft", soft, "time the soft step's large pyramid, many pyramids and joint grid instead");
    CLI11_PARSE(app, argc, argv);
    if (options.waveAlways) threadedMinimums.waveSolvesPerTime = 0;

    int cores = usableCores();
    std::printf("cores found: %d\n", cores);
    if (cores < 8) {
        std::printf("This machine has fewer than 8 cores, so 8-thread figures are not meaningful on it.\n");
    }
    bool asked = !options.threads.empty();
    options.threads = normalisedCounts(asked ? options.threads : defaultThreadCounts(cores));
    for (int n : options.threads) {
        if (n > cores) std::printf("%d threads is more than the %d cores: its threads share cores.\n", n, cores);
    }
    std::printf("Each round times every thread count once, on copies of the world that go on from the round "
                "before; figures are medians over the rounds.\n\n");

    std::vector<WorldResult> results;
    if (soft) {
        for (const WorldRecipe& recipe : kSoftRecipes) results.push_back(runWorld(recipe, options));
    } else {
        for (const WorldRecipe& recipe : kRecipes) results.push_back(runWorld(recipe, options));
    }
    printTable(results);
    printPhases(results);
    if (!checksumsEqual(results)) return 1;
    std::printf("\nchecksums equal\n");

    bool written = true;
    if (!options.svgPath.empty()) {
        written = writeFile(options.svgPath, speedUpSvg(results, options.threads, cores)) && written;
    }
    if (!options.csvPath.empty()) written = writeFile(options.csvPath, csvText(results)) && written;
    return written ? 0 : 1;
}
