// Runs one of the seven demo scenes, or one of the joints' showcase worlds
// by its name (run-scene car), without a window for a number of displayed
// frames, each frame being the scene's own update as in the viewer, and
// prints a summary with a checksum of the final state. Optionally writes one
// CSV row per frame and an SVG picture of the last frame.
//
// Scene 1 prints a "Collision at ..." line per contact on standard output, as
// it does in the viewer; --quiet silences the scene's own output.
//
// --probe X,Y and --ray X1,Y1,X2,Y2 query the world once the frames have run
// and print, after the summary, a line per shape under the point and per
// shape the ray hits, in the order the queries report them:
//   probe        (X, Y): N shapes
//   probe shape  ID KIND static|moving
//   ray          (X1, Y1) to (X2, Y2): N hits
//   ray hit      ID KIND static|moving fraction F point (X, Y) normal (X, Y)
// ID is the shape's id, KIND circle, segment or polygon.
//
// --rollback-every K --depth D runs the loop of a networked game: the scene's
// state is saved after every frame, and every K frames the state of D frames
// back is restored and those D frames are simulated again (saving each one
// anew). After the summary it prints the rollbacks, the state's size and the
// median save and restore times, and whether the final checksum equals that
// of a straight run of the same frames (run next, from the same start); it
// exits with 1 when they differ.
//
// --threads N steps the scene's world on N threads (worldSetThreadCount); the
// summary, checksum included, is that of one thread but for the frame times.
//
// --sleep turns sleeping on (worldSetSleeping): the summary then says how
// many bodies are awake, and the SVG draws the sleeping ones in grey.
//
// --events asks every shape for contact events (shapeSetContactEvents) and
// prints, after each frame that had any, the events of its steps, a line
// each: "frame F step S begin|end A B", "... hit A B SPEED", and
// "... in|out SENSOR VISITOR" (shape ids). --ask-events asks for them and
// prints nothing, to measure what they cost.
//
// --replay FILE plays a recording the testbed page downloaded (its world, its
// start state and every frame's inputs; tools/testbed.h) instead of a scene,
// and prints the world, the frames, the checksum it ends on and the one the
// page recorded; it exits with 1 when they differ.
#include <CLI/CLI.hpp>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cmath>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

#include "demo/random.h"
#include "tools/scene_runner.h"
#include "tools/scene_svg.h"
#include "tools/testbed.h"

using namespace rigid2d;

namespace {

constexpr int kMaxFrames = 10'000'000;
constexpr int kMaxThreads = 256;  // worldSetThreadCount takes larger counts as this

using Clock = std::chrono::steady_clock;

// A file written under a temporary name in the target's directory and renamed
// over the target only when complete, so a failed run leaves no partial file.
struct OutputFile {
    std::string target;
    std::string temporary;
    std::FILE* file;
    int slot;  // of its temporary name in pendingPaths
};

// Temporary names for the signal handler, which may only unlink.
constexpr int kMaxOutputFiles = 2;
char pendingPaths[kMaxOutputFiles][4096];

void removePendingFiles(int signal) {
    for (auto& path : pendingPaths) {
        if (path[0] != '\0') unlink(path);
    }
    std::signal(signal, SIG_DFL);
    std::raise(signal);
}

void setPending(int slot, const std::string& path) {
    if (path.size() >= sizeof pendingPaths[slot]) return;
    std::memcpy(pendingPaths[slot], path.c_str(), path.size() + 1);
}

void clearPending(int slot) { pendingPaths[slot][0] = '\0'; }

void reportFileError(const std::string& path, int error) {
    std::fprintf(stderr, "run-scene: cannot write %s: %s\n", path.c_str(), std::strerror(error));
}

// Creates the temporary file with the permissions a new file would get.
bool outputFileOpen(OutputFile* out, int slot, const std::string& target) {
    out->target = target;
    out->file = nullptr;
    out->slot = slot;
    struct stat info;
    if (stat(target.c_str(), &info) == 0 && S_ISDIR(info.st_mode)) {
        reportFileError(target, EISDIR);
        return false;
    }
    std::string name = target + ".tmp.XXXXXX";
    std::vector<char> buffer(name.begin(), name.end());
    buffer.push_back('\0');
    int fd = mkstemp(buffer.data());
    if (fd < 0) {
        reportFileError(target, errno);
        return false;
    }
    out->temporary = buffer.data();
    setPending(slot, out->temporary);
    mode_t mask = umask(0);
    umask(mask);
#if defined(__EMSCRIPTEN__)
    mask = 022;  // emscripten's umask is its own 0777, not the host's
#endif
    fchmod(fd, 0666 & ~mask);
    out->file = fdopen(fd, "w");
    if (out->file == nullptr) {
        reportFileError(target, errno);
        close(fd);
        unlink(out->temporary.c_str());
        clearPending(slot);
        return false;
    }
    return true;
}

void outputFileDiscard(OutputFile* out) {
    if (out->file == nullptr) return;
    std::fclose(out->file);
    out->file = nullptr;
    unlink(out->temporary.c_str());
    clearPending(out->slot);
}

bool outputFileCommit(OutputFile* out) {
    bool failed = std::ferror(out->file) != 0;
    int error = errno;
    if (std::fclose(out->file) != 0 && !failed) {
        failed = true;
        error = errno;
    }
    out->file = nullptr;
    if (!failed && std::rename(out->temporary.c_str(), out->target.c_str()) != 0) {
        failed = true;
        error = errno;
    }
    if (failed) {
        unlink(out->temporary.c_str());
        reportFileError(out->target, error == 0 ? EIO : error);
    }
    clearPending(out->slot);
    return !failed;
}

// Each step's events as text lines, gathered by the post-step callback: a
// scene's frame may step more than once.
struct EventLines {
    std::string text;
};

void gatherEvents(World* world, void* data) {
    auto* lines = static_cast<EventLines*>(data);
    const ContactEvents* e = worldContactEvents(world);
    char line[160];
    int step = world->stepCount;
    auto add = [&](const char* kind, uint32_t a, uint32_t b) {
        std::snprintf(line, sizeof line, "step %d %s %u %u\n", step, kind, a, b);
        lines->text += line;
    };
    for (int i = 0; i < e->beginCount; i++) add("begin", e->begins[i].shapeA->id, e->begins[i].shapeB->id);
    for (int i = 0; i < e->endCount; i++) add("end", e->ends[i].shapeA->id, e->ends[i].shapeB->id);
    for (int i = 0; i < e->hitCount; i++) {
        std::snprintf(line, sizeof line, "step %d hit %u %u %.3f\n", step, e->hits[i].shapeA->id, e->hits[i].shapeB->id,
                      double(e->hits[i].approachSpeed));
        lines->text += line;
    }
    for (int i = 0; i < e->sensorBeginCount; i++) add("in", e->sensorBegins[i].sensor->id, e->sensorBegins[i].visitor->id);
    for (int i = 0; i < e->sensorEndCount; i++) add("out", e->sensorEnds[i].sensor->id, e->sensorEnds[i].visitor->id);
}

void askForEvents(World* world) {
    auto ask = [](void* shape, void*) { shapeSetContactEvents(static_cast<Shape*>(shape), true); };
    spatialHashEach(world->activeShapes, ask, nullptr);
    spatialHashEach(world->sleepingShapes, ask, nullptr);
    spatialHashEach(world->staticShapes, ask, nullptr);
}

// Moves a frame's gathered lines to out, each after "frame F ".
void frameEvents(int frame, EventLines* lines, std::string* out) {
    size_t at = 0;
    while (at < lines->text.size()) {
        size_t end = lines->text.find('\n', at);
        *out += "frame " + std::to_string(frame) + " " + lines->text.substr(at, end + 1 - at);
        at = end + 1;
    }
    lines->text.clear();
}

struct Options {
    int scene = 0;  // index: the viewer's scenes by key from 0, then the showcase worlds
    int frames = 1000;
    std::string csvPath;
    std::string svgPath;
    bool quiet = false;
    std::string probe;  // "X,Y", or empty
    std::string ray;    // "X1,Y1,X2,Y2", or empty
    SceneSolver solver = SceneSolver::Impulse;
    int rollbackEvery = 0;  // frames between rollbacks; 0, none
    int depth = 8;          // frames each rollback goes back
    int warmUp = 0;         // first frames left out of the frame times
    int threads = 1;        // the world steps on this many threads
    bool sleep = false;     // with sleeping on
    bool events = false;    // print every frame's events
    bool askEvents = false; // every shape asks for events (--events does too)
    std::string replay;     // a testbed recording to play instead of a scene
};

struct FrameTimes {
    size_t frames;  // how many frame times these figures cover
    double median;
    double minimum;
    double p99;   // 99th percentile
    double p999;  // 99.9th percentile
    double maximum;
};

// The value that the fraction p of the sorted values do not exceed (nearest
// rank).
double percentileOf(const std::vector<double>& sorted, double p) {
    size_t rank = size_t(std::ceil(p * double(sorted.size())));
    return sorted[std::clamp<size_t>(rank, 1, sorted.size()) - 1];
}

FrameTimes frameTimesOf(std::vector<double> micros) {
    std::sort(micros.begin(), micros.end());
    size_t n = micros.size();
    double median = n % 2 == 1 ? micros[n / 2] : (micros[n / 2 - 1] + micros[n / 2]) / 2.0;
    return {n, median, micros.front(), percentileOf(micros, 0.99), percentileOf(micros, 0.999), micros.back()};
}

// What the frame-time line says of the warm-up frames it leaves out.
std::string warmUpNote(const Options& options, const FrameTimes& times) {
    if (options.warmUp == 0) return "";
    size_t skipped = size_t(options.frames) - times.frames;
    return " (" + std::to_string(times.frames) + " frames after " + std::to_string(skipped) + " of warm-up)";
}

// What the rollback loop did, and what its states cost.
struct RollbackRun {
    int rollbacks = 0;
    int resimulated = 0;  // frames run again
    size_t stateBytes = 0;
    std::vector<double> saveMicros;
    std::vector<double> restoreMicros;
};

double microsSince(Clock::time_point start) {
    return std::chrono::duration<double, std::micro>(Clock::now() - start).count();
}

void saveFrame(std::vector<std::vector<unsigned char>>& ring, int frame, RollbackRun* run) {
    Clock::time_point start = Clock::now();
    ring[size_t(frame) % ring.size()] = sceneSaveState();
    run->saveMicros.push_back(microsSince(start));
    run->stateBytes = ring[size_t(frame) % ring.size()].size();
}

// After frame: every rollbackEvery frames, back depth frames and forward again.
void rollbackAfter(const Options& options, int frame, std::vector<std::vector<unsigned char>>& ring, RollbackRun* run) {
    saveFrame(ring, frame, run);
    if (frame % options.rollbackEvery != 0 || frame < options.depth) return;
    int back = frame - options.depth;
    Clock::time_point start = Clock::now();
    StateError error = sceneRestoreState(ring[size_t(back) % ring.size()]);
    run->restoreMicros.push_back(microsSince(start));
    if (error != kStateOk) {
        std::fprintf(stderr, "run-scene: the state of frame %d was refused: %s\n", back, stateErrorName(error));
        std::exit(1);
    }
    for (int f = back + 1; f <= frame; f++) {
        sceneAdvanceFrame();
        saveFrame(ring, f, run);
    }
    run->rollbacks += 1;
    run->resimulated += options.depth;
}

// The final checksum of the scene run straight through, from the random
// sequence's given start.
uint64_t straightRunChecksum(const Options& options, uint32_t randomStart) {
    int saved = stdoutSilence();
    demoRandomSetState(randomStart);
    sceneStart(options.scene, options.solver, options.threads, options.sleep);
    for (int frame = 1; frame <= options.frames; frame++) sceneAdvanceFrame();
    uint64_t checksum = worldChecksum(currentWorld);
    sceneFinish();
    stdoutRestore(saved);
    return checksum;
}

void printRollback(const Options& options, const RollbackRun& run, uint64_t checksum, uint64_t straight) {
    WorldCensus census = worldCensus(currentWorld);
    std::printf("rollback     every %d frames, %d deep: %d rollbacks, %d frames simulated again\n",
                options.rollbackEvery, options.depth, run.rollbacks, run.resimulated);
    std::printf("state        %zu bytes for %d bodies and %d live pairs; save median %.1f us, restore median %.1f us\n",
                run.stateBytes, census.bodies, census.livePairs,
                run.saveMicros.empty() ? 0.0 : frameTimesOf(run.saveMicros).median,
                run.restoreMicros.empty() ? 0.0 : frameTimesOf(run.restoreMicros).median);
    if (checksum == straight) {
        std::printf("rollback     final checksum equals a straight run's\n");
    } else {
        std::printf("rollback     final checksum DIFFERS from a straight run's (%016llx)\n",
                    static_cast<unsigned long long>(straight));
    }
}

void writeCsvRow(std::FILE* out, int frame, double micros) {
    WorldCensus census = worldCensus(currentWorld);
    std::fprintf(out, "%d,%.3f,%d,%d,%.9g,%016llx\n", frame, micros, census.livePairs,
                 census.contacts, worldKineticEnergy(currentWorld),
                 static_cast<unsigned long long>(worldChecksum(currentWorld)));
}

// Once the run has taken a second, the frame reached, twice a second.
struct Progress {
    Clock::time_point start;
    Clock::time_point last;
    bool shown;
    bool terminal;
};

void progressUpdate(Progress* progress, int frame, int frames) {
    Clock::time_point now = Clock::now();
    if (now - progress->start < std::chrono::seconds(1)) return;
    if (progress->shown && now - progress->last < std::chrono::milliseconds(500)) return;
    std::fprintf(stderr, "%sframe %d of %d (%d%%)%s", progress->terminal ? "\r" : "", frame, frames,
                 int(100.0 * frame / frames), progress->terminal ? "" : "\n");
    progress->last = now;
    progress->shown = true;
}

void progressFinish(const Progress& progress) {
    if (progress.shown && progress.terminal) std::fputc('\n', stderr);
}

void printSummary(const Options& options, const FrameTimes& times) {
    WorldCensus census = worldCensus(currentWorld);
    std::printf("scene        %s (%s)\n", sceneLabel(options.scene).c_str(), sceneName(options.scene));
    std::printf("frames       %d\n", options.frames);
    std::printf("world steps  %d\n", currentWorld->stepCount);
    if (currentWorld->solver == 1) {
        std::printf("solver       soft, %d substeps of %d iteration(s)\n", currentWorld->substeps,
                    currentWorld->iterations);
    } else {
        std::printf("solver       impulse, %d iterations\n", currentWorld->iterations);
    }
    std::printf("bodies       %d\n", census.bodies);
    if (worldIsSleeping(currentWorld)) {
        std::printf("sleeping     on, %d of the bodies awake\n", worldAwakeBodyCount(currentWorld));
    }
    std::printf("shapes       %d moving, %d static\n", census.movingShapes, census.staticShapes);
    std::printf("pairs        %d live, %d touched in the last step\n", census.livePairs,
                census.touchingPairs);
    std::printf("contacts     %d in the last step\n", census.contacts);
    std::printf("frame time   median %.1f us, min %.1f us, 99%% %.1f us, 99.9%% %.1f us, max %.1f us%s\n",
                times.median, times.minimum, times.p99, times.p999, times.maximum, warmUpNote(options, times).c_str());
    std::printf("checksum     %016llx\n",
                static_cast<unsigned long long>(worldChecksum(currentWorld)));
}

// Reads count finite numbers separated by commas, and nothing else.
bool parseNumbers(const std::string& text, int count, float* out) {
    const char* p = text.c_str();
    for (int i = 0; i < count; i++) {
        char* end = nullptr;
        float value = std::strtof(p, &end);
        if (end == p || !std::isfinite(value)) return false;
        out[i] = value;
        p = end;
        if (i + 1 < count && *p++ != ',') return false;
    }
    return *p == '\0';
}

CLI::Validator numbersValidator(int count, const char* what) {
    return CLI::Validator(
        [count, what](const std::string& text) -> std::string {
            float numbers[4];
            return parseNumbers(text, count, numbers) ? std::string() : "Value " + text + " is not " + what;
        },
        "");
}

const char* shapeKindName(const Shape* shape) {
    switch (shape->type) {
        case ShapeType::Circle: return "circle";
        case ShapeType::Segment: return "segment";
        case ShapeType::Poly: return "polygon";
    }
    return "unknown";
}

// "ID KIND static|moving" of a shape of the current world.
std::string shapeLabel(Shape* shape) {
    bool isStatic = hashSetFind(currentWorld->staticShapes->handleSet, shape->id, shape) != nullptr;
    return std::to_string(shape->id) + " " + shapeKindName(shape) + (isStatic ? " static" : " moving");
}

void collectShape(Shape* shape, void* data) { static_cast<std::vector<Shape*>*>(data)->push_back(shape); }

void collectHit(const SegmentQueryHit* hit, void* data) {
    static_cast<std::vector<SegmentQueryHit>*>(data)->push_back(*hit);
}

void printProbe(const std::string& text) {
    float p[2];
    parseNumbers(text, 2, p);
    std::vector<Shape*> found;
    worldPointQuery(currentWorld, {p[0], p[1]}, 0xFFFFFFFFu, 0, collectShape, &found);
    std::printf("probe        (%.3f, %.3f): %zu shape%s\n", double(p[0]), double(p[1]), found.size(),
                found.size() == 1 ? "" : "s");
    for (Shape* shape : found) std::printf("probe shape  %s\n", shapeLabel(shape).c_str());
}

// Prints -0 as 0.
double shown(float value) { return double(value) + 0.0; }

void printRay(const std::string& text) {
    float r[4];
    parseNumbers(text, 4, r);
    std::vector<SegmentQueryHit> hits;
    worldSegmentQuery(currentWorld, {r[0], r[1]}, {r[2], r[3]}, 0xFFFFFFFFu, 0, collectHit, &hits);
    std::printf("ray          (%.3f, %.3f) to (%.3f, %.3f): %zu hit%s\n", double(r[0]), double(r[1]), double(r[2]),
                double(r[3]), hits.size(), hits.size() == 1 ? "" : "s");
    for (const SegmentQueryHit& hit : hits) {
        std::printf("ray hit      %s fraction %.6f point (%.3f, %.3f) normal (%.3f, %.3f)\n",
                    shapeLabel(hit.shape).c_str(), shown(hit.fraction), shown(hit.point.x), shown(hit.point.y),
                    shown(hit.normal.x), shown(hit.normal.y));
    }
}

int run(const Options& options) {
    OutputFile csv = {};
    OutputFile svg = {};
    if (!options.csvPath.empty() && !outputFileOpen(&csv, 0, options.csvPath)) return 1;
    if (!options.svgPath.empty() && !outputFileOpen(&svg, 1, options.svgPath)) {
        outputFileDiscard(&csv);
        return 1;
    }
    if (csv.file != nullptr) {
        std::fputs("frame,microseconds,pairs,contacts,kinetic_energy,checksum\n", csv.file);
    }

    // The straight run first, from the same place in the random sequence.
    uint32_t randomStart = demoRandomState();
    uint64_t straight = options.rollbackEvery > 0 ? straightRunChecksum(options, randomStart) : 0;
    demoRandomSetState(randomStart);
    int saved = options.quiet ? stdoutSilence() : -1;
    sceneStart(options.scene, options.solver, options.threads, options.sleep);
    EventLines events;
    std::string eventText;  // printed once the frames have run, whatever --quiet silenced
    if (options.events || options.askEvents) askForEvents(currentWorld);
    if (options.events) worldSetPostStepCallback(currentWorld, gatherEvents, &events);
    RollbackRun rollback;
    std::vector<std::vector<unsigned char>> ring(size_t(options.depth) + 1);
    if (options.rollbackEvery > 0) saveFrame(ring, 0, &rollback);
    std::vector<double> micros;
    micros.reserve(size_t(options.frames));
    Progress progress = {Clock::now(), Clock::now(), false, isatty(STDERR_FILENO) != 0};
    for (int frame = 1; frame <= options.frames; frame++) {
        Clock::time_point before = Clock::now();
        sceneAdvanceFrame();
        Clock::time_point after = Clock::now();
        micros.push_back(std::chrono::duration<double, std::micro>(after - before).count());
        if (options.events) frameEvents(frame, &events, &eventText);
        if (options.rollbackEvery > 0) rollbackAfter(options, frame, ring, &rollback);
        if (csv.file != nullptr) writeCsvRow(csv.file, frame, micros.back());
        progressUpdate(&progress, frame, options.frames);
    }
    progressFinish(progress);
    stdoutRestore(saved);
    std::fputs(eventText.c_str(), stdout);

    if (svg.file != nullptr) worldWriteSvg(currentWorld, svg.file);
    // Warm-up frames are run and written to the CSV file, but not counted in
    // the frame times; the last frame always counts.
    micros.erase(micros.begin(), micros.begin() + std::min<size_t>(size_t(options.warmUp), micros.size() - 1));
    printSummary(options, frameTimesOf(micros));
    if (!options.probe.empty()) printProbe(options.probe);
    if (!options.ray.empty()) printRay(options.ray);
    bool same = true;
    if (options.rollbackEvery > 0) {
        same = worldChecksum(currentWorld) == straight;
        printRollback(options, rollback, worldChecksum(currentWorld), straight);
    }
    sceneFinish();

    bool written = true;
    if (csv.file != nullptr) written = outputFileCommit(&csv) && written;
    if (svg.file != nullptr) written = outputFileCommit(&svg) && written;
    return written && same ? 0 : 1;
}

// Plays a testbed recording and compares its end with the page's checksum.
int replay(const Options& options) {
    std::FILE* file = std::fopen(options.replay.c_str(), "rb");
    if (file == nullptr) {
        std::fprintf(stderr, "run-scene: cannot read %s: %s\n", options.replay.c_str(), std::strerror(errno));
        return 1;
    }
    std::vector<unsigned char> data;
    unsigned char chunk[65536];
    for (size_t got; (got = std::fread(chunk, 1, sizeof chunk, file)) > 0;) data.insert(data.end(), chunk, chunk + got);
    std::fclose(file);
    TestbedRecording recording;
    std::string error;
    bool played = testbedRecordingRead(data.data(), data.size(), &recording, &error);
    if (played) {
        int saved = stdoutSilence();  // scene 1 prints a line per contact
        played = testbedReplay(recording, &error);
        stdoutRestore(saved);
    }
    if (!played) {
        std::fprintf(stderr, "run-scene: cannot replay %s: %s\n", options.replay.c_str(), error.c_str());
        return 1;
    }
    uint64_t checksum = worldChecksum(currentWorld);
    std::printf("world        %s\n", testbedWorldName(recording.world));
    std::printf("frames       %zu replayed, ending on frame %d\n", recording.frames.size(), testbedFrame());
    std::printf("checksum     %016llx\n", static_cast<unsigned long long>(checksum));
    std::printf("recorded     %016llx (%s)\n", static_cast<unsigned long long>(recording.checksum),
                checksum == recording.checksum ? "the same" : "DIFFERENT");
    testbedUnload();
    return checksum == recording.checksum ? 0 : 1;
}

std::string sceneList() {
    std::string text = "Scenes:\n";
    for (int i = 0; i < kSceneCount; i++) {
        std::string label = sceneLabel(i);
        text += "  " + label + std::string(8 - label.size(), ' ') + sceneName(i) + "\n";
    }
    return text;
}

// Accepts only an optional sign followed by decimal digits, so that "abc" or
// "1.5" is reported as what it is rather than as out of range.
const CLI::Validator kWholeNumber(
    [](const std::string& text) -> std::string {
        size_t start = !text.empty() && (text[0] == '-' || text[0] == '+') ? 1 : 0;
        bool digits = text.size() > start &&
                      std::all_of(text.begin() + long(start), text.end(),
                                  [](char c) { return c >= '0' && c <= '9'; });
        return digits ? std::string() : "Value " + text + " is not a whole number";
    },
    "INT");

// A scene's key or a showcase world's name.
const CLI::Validator kSceneName(
    [](const std::string& text) -> std::string {
        if (sceneIndexOf(text) >= 0) return std::string();
        std::string names;
        for (int i = kDemoCount; i < kSceneCount; i++) names += ", " + sceneLabel(i);
        return "Value " + text + " is not a scene: 1 to " + std::to_string(kDemoCount) + names;
    },
    "SCENE");

}  // namespace

int main(int argc, char** argv) {
    Options options;
    CLI::App app{"Runs a demo scene without a window and prints a summary of its final state."};
    std::string sceneText;
    CLI::Option* sceneOption = app.add_option("scene", sceneText,
                                              "Scene: its key in the viewer (1 to 7), or the name of a joints' "
                                              "showcase world (below)")
                                   ->check(kSceneName);
    app.add_option("frames", options.frames, "Displayed frames to run")
        ->capture_default_str()
        ->check(kWholeNumber)
        ->check(CLI::Range(1, kMaxFrames));
    app.add_option("--csv", options.csvPath,
                   "Write one row per frame: frame, microseconds, live pairs, contacts, kinetic "
                   "energy, checksum")
        ->type_name("FILE");
    app.add_option("--svg", options.svgPath, "Write an SVG picture of the last frame")
        ->type_name("FILE");
    app.add_flag("-q,--quiet", options.quiet,
                 "Silence the scene's own output (scene 1 prints a line per contact)");
    app.add_option("--probe", options.probe, "After the run, print the shapes under the point X,Y")
        ->type_name("X,Y")
        ->check(numbersValidator(2, "a point X,Y"));
    app.add_option("--ray", options.ray,
                   "After the run, print the shapes the segment from X1,Y1 to X2,Y2 hits, nearest first")
        ->type_name("X1,Y1,X2,Y2")
        ->check(numbersValidator(4, "a segment X1,Y1,X2,Y2"));
    std::string solverName = sceneSolverName(options.solver);
    app.add_option("--solver", solverName,
                   "Contact solver: impulse (the scene's own, as in the viewer) or soft (the soft "
                   "step, 4 substeps)")
        ->type_name("NAME")
        ->check(CLI::IsMember({sceneSolverName(SceneSolver::Impulse), sceneSolverName(SceneSolver::Soft)}));
    app.add_option("--rollback-every", options.rollbackEvery,
                   "Save the state every frame and, every K frames, restore the state of --depth frames back and "
                   "simulate them again; then compare with a straight run")
        ->type_name("K")
        ->check(kWholeNumber)
        ->check(CLI::Range(1, kMaxFrames));
    app.add_option("--warm-up", options.warmUp, "Leave the first FRAMES frames out of the frame times")
        ->type_name("FRAMES")
        ->check(kWholeNumber)
        ->check(CLI::Range(0, kMaxFrames));
    app.add_flag("--events", options.events, "Print every frame's contact and sensor events (every shape asks)");
    app.add_flag("--ask-events", options.askEvents, "Ask every shape for contact events, printing nothing");
    app.add_flag("--sleep", options.sleep,
                 "Turn sleeping on: settled islands sleep (drawn grey in the SVG) until touched");
    app.add_option("--threads", options.threads, "Step the world on N threads; the results are those of one")
        ->capture_default_str()
        ->type_name("N")
        ->check(kWholeNumber)
        ->check(CLI::Range(1, kMaxThreads));
    app.add_option("--depth", options.depth, "Frames each rollback goes back")
        ->capture_default_str()
        ->type_name("D")
        ->check(kWholeNumber)
        ->check(CLI::Range(1, 1000))
        ->needs(app.get_option("--rollback-every"));
    app.add_option("--replay", options.replay,
                   "Play a testbed recording (its world, start state and inputs) instead of a scene, and compare "
                   "its final checksum with the recorded one")
        ->type_name("FILE")
        ->excludes(sceneOption);
    app.footer(sceneList());
    // A scene is required unless a recording is replayed instead.
    bool replaying = std::any_of(argv + 1, argv + argc, [](const char* arg) {
        return std::strncmp(arg, "--replay", 8) == 0 && (arg[8] == '\0' || arg[8] == '=');
    });
    sceneOption->required(!replaying);
    try {
        app.parse(argc, argv);
    } catch (const CLI::RequiredError& error) {
        // CLI11 checks for a missing scene before it looks at what it could
        // not match; an unknown argument is the likelier slip, so it is named.
        if (!app.remaining().empty()) return app.exit(CLI::ExtrasError(app.remaining()));
        return app.exit(error);
    } catch (const CLI::ParseError& error) {
        return app.exit(error);
    }
    sceneSolverParse(solverName.c_str(), &options.solver);
    if (!options.replay.empty()) return replay(options);
    options.scene = sceneIndexOf(sceneText);

    for (int signal : {SIGINT, SIGTERM, SIGHUP}) std::signal(signal, removePendingFiles);
    return run(options);
}
