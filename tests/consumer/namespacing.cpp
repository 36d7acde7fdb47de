// An application with names of its own next to the engine's: its World and
// Body do not clash with rigid2d's, and only the public headers are visible.
#include <cstdio>
#include <cstring>

#include <rigid2d/engine.h>

#if __has_include("engine/collision.h") || __has_include("engine/contact_batch.h")
#error "the engine's internal headers are visible"
#endif
#if __has_include("demo/demo.h") || __has_include("tools/scene_runner.h")
#error "the viewer's and the tools' headers are visible"
#endif
static_assert(RIGID2D_VERSION_MAJOR >= 0 && RIGID2D_VERSION >= 100, "no version");

struct Vec2 {
    double x, y, z;
};
struct Body {
    const char* name;
};
struct World {
    rigid2d::World* physics;
    Body player;
};

int main() {
    World game = {rigid2d::worldCreate(), {"player"}};
    Vec2 unused = {1.0, 2.0, 3.0};
    (void)unused;
    int failures = 0;
    if (std::strcmp(rigid2d::libraryVersion(), RIGID2D_VERSION_STRING) != 0) {
        std::printf("library %s, headers %s\n", rigid2d::libraryVersion(), RIGID2D_VERSION_STRING);
        failures++;
    }
    if (game.physics->iterations != 10) failures++;
    rigid2d::worldFree(game.physics);
    std::printf("%s: %s\n", game.player.name, failures == 0 ? "ok" : "FAILED");
    return failures == 0 ? 0 : 1;
}
