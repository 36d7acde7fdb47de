// The viewer: demo 1 is built before any window exists.
#include "demo/demo.h"
#include "demo/shell.h"
#include "rigid2d/engine.h"

using namespace rigid2d;

int main(int argc, char** argv) {
    initCollisionTable();
    demoAt(currentDemo).init();
    runViewer(argc, argv);
    return 0;
}
