// The viewer program around the scenes: the GLUT window, the fixed OpenGL
// state, the frame loop on a 16 ms timer and the demo keys '1' to '7'.
//
// Every function here runs on the thread of glutMainLoop, one at a time.
#pragma once

// Opens the 1024 x 768 window, installs the callbacks and enters GLUT's main
// loop, which does not return. The command line is handed to glutInit only.
// SIGTERM and SIGINT end the program at the next timer tick, after the
// running demo is released.
void runViewer(int argc, char** argv);

// Fixed drawing state for the whole run: white background, smoothed and
// blended lines and points, and a projection of x -320..320, y -240..240.
void initGL();

// One frame: draws the state left by the last update, then advances the
// running demo by one update.
void display();

// Keys '1' to '7' rebuild the demo of that number; every other key is ignored.
void keyboard(unsigned char key, int x, int y);

// Re-arms itself for the next 16 ms, then asks for a redisplay; ends the
// program instead once SIGTERM or SIGINT has arrived.
void timer(int value);
