#include "demo/shell.h"

#include <GL/glut.h>

#include <csignal>
#include <cstdio>
#include <cstdlib>

#if defined(__SANITIZE_ADDRESS__)
#include <sanitizer/lsan_interface.h>
#endif

#include "demo/demo.h"
#include "demo/renderer.h"
#include "rigid2d/engine.h"

using namespace rigid2d;

namespace {

constexpr int kFrameMilliseconds = 16;

// Set by SIGTERM or SIGINT; the next timer tick ends the program cleanly.
volatile std::sig_atomic_t quitRequested = 0;

void requestQuit(int) { quitRequested = 1; }

// Releases the running demo and exits, so that leak checkers see a clean
// teardown of everything the program made.
[[noreturn]] void quit() {
    demoAt(currentDemo).destroy();
    std::fflush(stdout);
#if defined(__SANITIZE_ADDRESS__)
    // Check for leaks now, while Mesa's driver is still loaded: at exit it is
    // unloaded first, and its leaks could no longer be told apart by library.
    __lsan_do_leak_check();
#endif
    std::exit(0);
}

void drawBodyPoint(void* item, void*) {
    auto* body = static_cast<Body*>(item);
    glVertex2f(body->position.x, body->position.y);
}

}  // namespace

void runViewer(int argc, char** argv) {
    glutInit(&argc, argv);
    glutInitDisplayMode(GLUT_RGB | GLUT_DOUBLE);
    glutInitWindowSize(1024, 768);
    glutCreateWindow("Press 1-7 to switch demos");
    initGL();
    glutDisplayFunc(display);
    glutKeyboardFunc(keyboard);
    glutTimerFunc(kFrameMilliseconds, timer, 0);
    std::signal(SIGTERM, requestQuit);
    std::signal(SIGINT, requestQuit);
    glutMainLoop();
}

void initGL() {
    glClearColor(1.0f, 1.0f, 1.0f, 0.0f);
    glPointSize(3.0f);
    glEnable(GL_LINE_SMOOTH);
    glEnable(GL_POINT_SMOOTH);
    glEnable(GL_BLEND);
    glBlendFunc(GL_SRC_ALPHA, GL_ONE_MINUS_SRC_ALPHA);
    glHint(GL_LINE_SMOOTH_HINT, GL_DONT_CARE);
    glHint(GL_POINT_SMOOTH_HINT, GL_DONT_CARE);
    glLineWidth(2.5f);

    // One world unit is 1.6 pixels at 1024 x 768. The matrix mode stays
    // GL_PROJECTION; the model-view matrix is never touched.
    glMatrixMode(GL_PROJECTION);
    glLoadIdentity();
    glOrtho(-320.0, 320.0, -240.0, 240.0, -1.0, 1.0);
    glTranslatef(0.5f, 0.5f, 0.0f);
}

void display() {
    glClear(GL_COLOR_BUFFER_BIT);

    glColor3f(0.0f, 0.0f, 0.0f);
    spatialHashEach(currentWorld->activeShapes, drawObject, nullptr);
    spatialHashEach(currentWorld->staticShapes, drawObject, nullptr);

#if defined(__EMSCRIPTEN__)
    // Emscripten's GL emulation misreads a colour set inside a batch, so on
    // the web page the dots come in two batches, each coloured before it
    // begins; they look the same.
    glColor3f(0.0f, 0.0f, 1.0f);
    glBegin(GL_POINTS);
    ptrArrayEach(currentWorld->bodies, drawBodyPoint, nullptr);
    glEnd();
    glColor3f(1.0f, 0.0f, 0.0f);
    glBegin(GL_POINTS);
    ptrArrayEach(currentWorld->contactPairList, drawContactPoints, nullptr);
    glEnd();
#else
    // Body dots and contact dots form one point batch.
    glBegin(GL_POINTS);
    glColor3f(0.0f, 0.0f, 1.0f);
    ptrArrayEach(currentWorld->bodies, drawBodyPoint, nullptr);
    glColor3f(1.0f, 0.0f, 0.0f);
    ptrArrayEach(currentWorld->contactPairList, drawContactPoints, nullptr);
    glEnd();
#endif

    glutSwapBuffers();

    // The picture just shown is the state before this update.
    frameTicks += 1;
    demoAt(currentDemo).update(frameTicks);
}

void keyboard(unsigned char key, int, int) {
    unsigned int k = unsigned(key) - unsigned('1');
    if (k > 6) return;
    demoAt(currentDemo).destroy();
    currentDemo = int(k);
    frameTicks = 0;
    demoAt(currentDemo).init();
}

void timer(int) {
    if (quitRequested) quit();
    glutTimerFunc(kFrameMilliseconds, timer, 0);
    glutPostRedisplay();
}
