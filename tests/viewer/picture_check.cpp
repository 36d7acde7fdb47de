// Checks a screenshot of the viewer's window (binary PPM, 1024 x 768) against
// what a scene must show: its static outlines in black where the projection
// puts them, no outlines of the other scenes' static geometry, a white
// background and the blue body dots the scene can show.
//
//   viewer_picture_check IMAGE.ppm SCENE [--contacts] [--not-near X,Y] [--thin-lines]
//
// SCENE is the demo's key, 1 to 7. --contacts also asks for a red contact dot
// near a body dot; --not-near asks that no body dot lies within 20 world
// units of the world point (X, Y). --thin-lines is for pictures of one-pixel
// lines without smoothing (WebGL's): such a line lies on the centre of the
// pixel its place falls in, up to half a pixel from that place, so the
// projection is held to half a pixel instead of 0.3. Exit status 0 when every
// check holds, 1 otherwise; the findings are printed either way.
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

namespace {

constexpr int kWidth = 1024;
constexpr int kHeight = 768;
constexpr float kPi = 3.14159265f;

// The viewer's projection: glOrtho(-320, 320, -240, 240) after a shift of
// half a world unit, 1.6 pixels per unit, rows counted from the top.
float pixelX(float x) { return (x + 0.5f + 320.0f) * 1.6f; }
float pixelY(float y) { return (240.0f - (y + 0.5f)) * 1.6f; }
float worldX(float px) { return px / 1.6f - 320.5f; }
float worldY(float py) { return 239.5f - py / 1.6f; }

struct Point {
    float x;
    float y;
};

struct Segment {
    Point a;
    Point b;
};

struct Rgb {
    unsigned char r, g, b;
};

struct Image {
    int width = 0;
    int height = 0;
    std::vector<Rgb> pixels;

    const Rgb& at(int i, int j) const { return pixels[size_t(j) * size_t(width) + size_t(i)]; }
};

// Line cores are pure black; the smoothed rims are grey.
bool isInk(const Rgb& c) { return c.r < 100 && c.g < 100 && c.b < 100; }
bool isWhite(const Rgb& c) { return c.r >= 240 && c.g >= 240 && c.b >= 240; }
bool isBlue(const Rgb& c) { return c.b >= 200 && c.r < 80 && c.g < 80; }
bool isRed(const Rgb& c) { return c.r >= 200 && c.g < 80 && c.b < 80; }

bool readToken(std::FILE* file, std::string& token) {
    token.clear();
    int c = std::fgetc(file);
    while (c != EOF) {
        if (c == '#') {
            while (c != EOF && c != '\n') c = std::fgetc(file);
        } else if (c == ' ' || c == '\t' || c == '\n' || c == '\r') {
            if (!token.empty()) return true;
        } else {
            token.push_back(char(c));
        }
        c = std::fgetc(file);
    }
    return !token.empty();
}

bool readPpm(const char* path, Image& image) {
    std::FILE* file = std::fopen(path, "rb");
    if (file == nullptr) return false;
    std::string magic, width, height, maxValue;
    bool ok = readToken(file, magic) && magic == "P6" && readToken(file, width) &&
              readToken(file, height) && readToken(file, maxValue) && maxValue == "255";
    if (ok) {
        image.width = std::atoi(width.c_str());
        image.height = std::atoi(height.c_str());
        image.pixels.resize(size_t(image.width) * size_t(image.height));
        size_t bytes = image.pixels.size() * 3;
        ok = std::fread(image.pixels.data(), 1, bytes, file) == bytes;
    }
    std::fclose(file);
    return ok;
}

// Ink within two pixels of the projected point, for the smoothing and the
// rounding of the rasteriser.
bool inkNear(const Image& image, float px, float py) {
    int ci = int(std::floor(px));
    int cj = int(std::floor(py));
    for (int j = cj - 2; j <= cj + 2; j++) {
        for (int i = ci - 2; i <= ci + 2; i++) {
            if (i >= 0 && i < image.width && j >= 0 && j < image.height && isInk(image.at(i, j))) return true;
        }
    }
    return false;
}

struct Coverage {
    int samples = 0;
    int inked = 0;
    float fraction() const { return samples == 0 ? 0.0f : float(inked) / float(samples); }
};

// Samples every segment about every 2 world units, away from its ends, at
// the points that fall inside the window.
Coverage coverage(const Image& image, const std::vector<Segment>& segments) {
    Coverage result;
    for (const Segment& s : segments) {
        float length = std::hypot(s.b.x - s.a.x, s.b.y - s.a.y);
        int count = int(length / 2.0f);
        for (int k = 1; k < count; k++) {
            float t = float(k) / float(count);
            float px = pixelX(s.a.x + (s.b.x - s.a.x) * t);
            float py = pixelY(s.a.y + (s.b.y - s.a.y) * t);
            if (px < 0.0f || px >= float(image.width) || py < 0.0f || py >= float(image.height)) continue;
            result.samples++;
            if (inkNear(image, px, py)) result.inked++;
        }
    }
    return result;
}

std::vector<Segment> leftWall() { return {{{-320, -240}, {-320, 240}}}; }
std::vector<Segment> arenaFloor() { return {{{-320, -240}, {320, -240}}}; }

// 50 steps from the top of the left wall down to the right, 10 by 10 each.
std::vector<Segment> staircase(int steps = 50) {
    std::vector<Segment> result;
    float x = -310.0f;
    float y = 240.0f;
    for (int k = 0; k < steps; k++) {
        result.push_back({{x - 10.0f, y}, {x, y}});
        result.push_back({{x, y}, {x, y - 10.0f}});
        x += 10.0f;
        y -= 10.0f;
    }
    return result;
}

// The upper-left part of the staircase, where no other scene draws anything.
std::vector<Segment> upperStaircase() { return staircase(14); }

// Six staggered rows of triangles, every other row shifted by 40.
std::vector<Segment> pegs() {
    std::vector<Segment> result;
    const Point triangle[3] = {{-15, -15}, {0, 10}, {15, -15}};
    for (int x = -320; x < 400; x += 80) {
        for (int r = 0; -240 + 70 * r < 180; r++) {
            Point offset = {float(r % 2 == 1 ? x + 40 : x), float(-240 + 70 * r)};
            for (int i = 0; i < 3; i++) {
                const Point& p = triangle[i];
                const Point& q = triangle[(i + 1) % 3];
                result.push_back({{p.x + offset.x, p.y + offset.y}, {q.x + offset.x, q.y + offset.y}});
            }
        }
    }
    return result;
}

std::vector<Segment> ramps() {
    return {{{-320, 70}, {0, -240}}, {{0, -240}, {320, -200}}, {{200, -240}, {320, -100}}};
}

// The square frame of demo 4, turned counter-clockwise by angle about the origin.
std::vector<Segment> frame(float angle) {
    const Point corners[4] = {{-200, -200}, {-200, 200}, {200, 200}, {200, -200}};
    float c = std::cos(angle);
    float s = std::sin(angle);
    std::vector<Segment> result;
    for (int i = 0; i < 4; i++) {
        const Point& p = corners[i];
        const Point& q = corners[(i + 1) % 4];
        result.push_back({{p.x * c - p.y * s, p.x * s + p.y * c}, {q.x * c - q.y * s, q.x * s + q.y * c}});
    }
    return result;
}

// Where a line crosses a short profile perpendicular to it: the centroid of
// the darkness of the profile's pixels, in pixels. False when the profile
// holds a coloured dot or no ink.
bool lineCentre(const Image& image, int fixed, int from, int to, bool vertical, float& centre) {
    double weight = 0.0, sum = 0.0;
    for (int k = from; k <= to; k++) {
        int i = vertical ? fixed : k;
        int j = vertical ? k : fixed;
        if (i < 0 || i >= image.width || j < 0 || j >= image.height) return false;
        const Rgb& c = image.at(i, j);
        if (c.r != c.g || c.g != c.b) return false;
        double darkness = 255.0 - c.r;
        weight += darkness;
        sum += darkness * (k + 0.5);
    }
    if (weight < 255.0) return false;
    centre = float(sum / weight);
    return true;
}

float median(std::vector<float> values) {
    std::sort(values.begin(), values.end());
    return values[values.size() / 2];
}

// The stairs' treads and risers pin down the projection to a fraction of a
// pixel: the median distance between where each line is drawn and where it
// belongs. Half a world unit is 0.8 pixels.
bool staircaseOffsets(const Image& image, float& treadOffset, float& riserOffset) {
    std::vector<float> treads, risers;
    for (const Segment& s : staircase()) {
        float midX = (s.a.x + s.b.x) / 2.0f;
        float midY = (s.a.y + s.b.y) / 2.0f;
        float px = pixelX(midX);
        float py = pixelY(midY);
        float centre = 0.0f;
        if (s.a.y == s.b.y) {
            int j = int(std::floor(py));
            if (lineCentre(image, int(std::floor(px)), j - 4, j + 4, true, centre)) treads.push_back(centre - py);
        } else {
            int i = int(std::floor(px));
            if (lineCentre(image, int(std::floor(py)), i - 4, i + 4, false, centre)) risers.push_back(centre - px);
        }
    }
    if (treads.size() < 20 || risers.size() < 20) return false;
    treadOffset = median(treads);
    riserOffset = median(risers);
    return true;
}

struct Blob {
    Point world;  // centroid
    int pixels;
};

// 8-connected regions of one colour.
std::vector<Blob> blobs(const Image& image, bool (*colour)(const Rgb&)) {
    std::vector<char> seen(image.pixels.size(), 0);
    std::vector<Blob> result;
    std::vector<int> stack;
    for (int start = 0; start < int(image.pixels.size()); start++) {
        if (seen[size_t(start)] || !colour(image.pixels[size_t(start)])) continue;
        double sumX = 0.0, sumY = 0.0;
        int count = 0;
        stack.push_back(start);
        seen[size_t(start)] = 1;
        while (!stack.empty()) {
            int index = stack.back();
            stack.pop_back();
            int i = index % image.width;
            int j = index / image.width;
            sumX += i + 0.5;
            sumY += j + 0.5;
            count++;
            for (int dj = -1; dj <= 1; dj++) {
                for (int di = -1; di <= 1; di++) {
                    int ni = i + di, nj = j + dj;
                    if (ni < 0 || ni >= image.width || nj < 0 || nj >= image.height) continue;
                    int next = nj * image.width + ni;
                    if (!seen[size_t(next)] && colour(image.pixels[size_t(next)])) {
                        seen[size_t(next)] = 1;
                        stack.push_back(next);
                    }
                }
            }
        }
        result.push_back({{worldX(float(sumX / count)), worldY(float(sumY / count))}, count});
    }
    return result;
}

float distanceToSegment(Point p, const Segment& s) {
    float dx = s.b.x - s.a.x, dy = s.b.y - s.a.y;
    float t = ((p.x - s.a.x) * dx + (p.y - s.a.y) * dy) / (dx * dx + dy * dy);
    t = t < 0.0f ? 0.0f : (t > 1.0f ? 1.0f : t);
    return std::hypot(p.x - (s.a.x + dx * t), p.y - (s.a.y + dy * t));
}

// Ink farther than 3 world units from every static segment: moving outlines.
std::vector<Point> movingInk(const Image& image, const std::vector<Segment>& staticSegments) {
    std::vector<Point> result;
    for (int j = 0; j < image.height; j++) {
        for (int i = 0; i < image.width; i++) {
            if (!isInk(image.at(i, j))) continue;
            Point p = {worldX(float(i) + 0.5f), worldY(float(j) + 0.5f)};
            bool onStatic = false;
            for (const Segment& s : staticSegments) {
                if (distanceToSegment(p, s) < 3.0f) {
                    onStatic = true;
                    break;
                }
            }
            if (!onStatic) result.push_back(p);
        }
    }
    return result;
}

float distance(Point a, Point b) { return std::hypot(a.x - b.x, a.y - b.y); }

struct Checker {
    int failures = 0;

    void expect(bool ok, const char* what, const std::string& detail) {
        std::printf("%s %s: %s\n", ok ? "ok  " : "FAIL", what, detail.c_str());
        if (!ok) failures++;
    }

    void present(const Image& image, const char* name, const std::vector<Segment>& segments) {
        Coverage c = coverage(image, segments);
        char detail[128];
        std::snprintf(detail, sizeof detail, "%d of %d samples inked (at least 90%% expected)", c.inked, c.samples);
        expect(c.samples > 0 && c.fraction() >= 0.9f, name, detail);
    }

    void absent(const Image& image, const char* name, const std::vector<Segment>& segments) {
        Coverage c = coverage(image, segments);
        char detail[128];
        std::snprintf(detail, sizeof detail, "%d of %d samples inked (at most 30%% expected)", c.inked, c.samples);
        expect(c.fraction() <= 0.3f, name, detail);
    }

    void bodyDots(const std::vector<Blob>& dots, size_t least, size_t most) {
        char detail[128];
        int length = std::snprintf(detail, sizeof detail, "%zu blue dots (%zu to %zu expected)", dots.size(),
                                   least, most);
        if (dots.size() == 1) {
            std::snprintf(detail + length, sizeof detail - size_t(length), ", at (%.1f, %.1f)",
                          double(dots[0].world.x), double(dots[0].world.y));
        }
        expect(dots.size() >= least && dots.size() <= most, "body dots", detail);
    }
};

std::vector<Segment> join(std::initializer_list<std::vector<Segment>> groups) {
    std::vector<Segment> result;
    for (const auto& group : groups) result.insert(result.end(), group.begin(), group.end());
    return result;
}

// The box of demo 1 is 30 x 30 (half diagonal 21.2); the body of demo 6 also
// carries a wheel of radius 25 whose centre is 15 from the body's origin.
void checkSingleBody(Checker& check, const Image& image, const std::vector<Blob>& dots,
                     const std::vector<Segment>& staticSegments, float nearest, float farthest) {
    if (dots.size() != 1) return;
    std::vector<Point> ink = movingInk(image, staticSegments);
    float reach = 0.0f;
    for (const Point& p : ink) reach = std::fmax(reach, distance(p, dots[0].world));
    char detail[160];
    std::snprintf(detail, sizeof detail, "%zu pixels, the farthest %.1f from the body dot (%.0f to %.0f expected)",
                  ink.size(), double(reach), double(nearest), double(farthest));
    check.expect(!ink.empty() && reach >= nearest && reach <= farthest, "moving outline", detail);
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 3) {
        std::fprintf(stderr, "usage: %s IMAGE.ppm SCENE [--contacts] [--not-near X,Y] [--thin-lines]\n", argv[0]);
        return 2;
    }
    Image image;
    if (!readPpm(argv[1], image)) {
        std::printf("FAIL cannot read %s as a binary PPM\n", argv[1]);
        return 1;
    }
    int scene = std::atoi(argv[2]);
    bool contacts = false;
    bool avoidPoint = false;
    Point avoided = {0, 0};
    float projectionTolerance = 0.3f;
    for (int i = 3; i < argc; i++) {
        if (std::strcmp(argv[i], "--contacts") == 0) {
            contacts = true;
        } else if (std::strcmp(argv[i], "--thin-lines") == 0) {
            projectionTolerance = 0.5f;
        } else if (std::strcmp(argv[i], "--not-near") == 0 && i + 1 < argc &&
                   std::sscanf(argv[i + 1], "%f,%f", &avoided.x, &avoided.y) == 2) {
            avoidPoint = true;
            i++;
        } else {
            std::fprintf(stderr, "unknown argument %s\n", argv[i]);
            return 2;
        }
    }

    Checker check;
    char detail[160];
    std::snprintf(detail, sizeof detail, "%d x %d", image.width, image.height);
    check.expect(image.width == kWidth && image.height == kHeight, "size", detail);
    if (check.failures > 0) return 1;

    int white = 0;
    for (const Rgb& c : image.pixels) white += isWhite(c) ? 1 : 0;
    std::snprintf(detail, sizeof detail, "%.1f%% white pixels (at least 80%% expected)",
                  100.0 * white / double(image.pixels.size()));
    check.expect(white >= int(image.pixels.size() * 8 / 10), "background", detail);

    std::vector<Blob> dots = blobs(image, isBlue);
    switch (scene) {
        case 1:
        case 6: {
            check.present(image, "left wall", leftWall());
            check.present(image, "floor", arenaFloor());
            check.present(image, "staircase", staircase());
            check.absent(image, "pegs", pegs());
            check.absent(image, "ramps", ramps());
            float treadOffset = 0.0f, riserOffset = 0.0f;
            bool measured = staircaseOffsets(image, treadOffset, riserOffset);
            std::snprintf(detail, sizeof detail,
                          "treads drawn %+.2f px and risers %+.2f px from their places (within %.1f expected)",
                          double(treadOffset), double(riserOffset), double(projectionTolerance));
            check.expect(measured && std::fabs(treadOffset) <= projectionTolerance &&
                             std::fabs(riserOffset) <= projectionTolerance,
                         "projection", measured ? detail : "too few clean line profiles");
            check.bodyDots(dots, 1, 1);
            std::vector<Segment> statics = join({leftWall(), arenaFloor(), staircase()});
            if (scene == 1) {
                checkSingleBody(check, image, dots, statics, 10.0f, 24.0f);
            } else {
                checkSingleBody(check, image, dots, statics, 28.0f, 44.0f);
            }
            break;
        }
        case 2:
            check.present(image, "left wall", leftWall());
            check.present(image, "floor", arenaFloor());
            check.absent(image, "staircase", upperStaircase());
            check.absent(image, "ramps", ramps());
            // 105 boxes and the ball; the top two rows start above the window.
            check.bodyDots(dots, 100, 106);
            break;
        case 3:
            check.present(image, "pegs", pegs());
            check.absent(image, "left wall", leftWall());
            check.absent(image, "floor", arenaFloor());
            check.absent(image, "ramps", ramps());
            check.bodyDots(dots, 0, 300);
            break;
        case 4: {
            float bestAngle = 0.0f;
            float bestFraction = -1.0f;
            for (float angle = 0.0f; angle < kPi / 2.0f; angle += 0.0025f) {
                float fraction = coverage(image, frame(angle)).fraction();
                if (fraction > bestFraction) {
                    bestFraction = fraction;
                    bestAngle = angle;
                }
            }
            std::snprintf(detail, sizeof detail, "best fit turned by %.3f rad, %.0f%% of samples inked",
                          double(bestAngle), 100.0 * double(bestFraction));
            check.expect(bestFraction >= 0.9f, "spinning frame", detail);
            check.absent(image, "left wall", leftWall());
            check.absent(image, "floor", arenaFloor());
            check.absent(image, "staircase", upperStaircase());
            check.bodyDots(dots, 19, 21);
            break;
        }
        case 5:
            check.present(image, "floor", arenaFloor());
            check.absent(image, "left wall", leftWall());
            check.absent(image, "staircase", upperStaircase());
            check.absent(image, "ramps", ramps());
            // 144 dominoes; the two end dominoes of the top row start above the window.
            check.bodyDots(dots, 135, 144);
            break;
        case 7:
            check.present(image, "left wall", leftWall());
            check.present(image, "floor", arenaFloor());
            check.present(image, "ramps", ramps());
            check.absent(image, "staircase", upperStaircase());
            // 21 chain links, the slot link, the chassis and two wheels.
            check.bodyDots(dots, 22, 25);
            break;
        default:
            std::fprintf(stderr, "scene must be 1 to 7\n");
            return 2;
    }

    if (contacts) {
        std::vector<Blob> red = blobs(image, isRed);
        bool near = false;
        for (const Blob& r : red) {
            for (const Blob& d : dots) near = near || distance(r.world, d.world) <= 30.0f;
        }
        std::snprintf(detail, sizeof detail, "%zu red dots, %s within 30 of a body dot", red.size(),
                      near ? "some" : "none");
        check.expect(near, "contact dots", detail);
    }
    if (avoidPoint) {
        bool clear = true;
        for (const Blob& d : dots) clear = clear && distance(d.world, avoided) > 20.0f;
        std::snprintf(detail, sizeof detail, "no body dot within 20 of (%.0f, %.0f)", double(avoided.x),
                      double(avoided.y));
        check.expect(clear, "body moved", detail);
    }
    return check.failures == 0 ? 0 : 1;
}
