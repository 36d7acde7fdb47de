# The viewer: the shell and the renderer on top of the scenes, with a window
# from freeglut and legacy OpenGL from Mesa; in the WebAssembly build, a web
# page with emscripten's GLUT and its legacy GL on WebGL.
if(EMSCRIPTEN)
  include(web_page.cmake)
  return()
endif()

find_package(OpenGL REQUIRED)
find_package(GLUT REQUIRED)

# Shell and renderer without main, so window-test programs can run the same
# viewer around a scene of their own.
add_library(viewer_shell STATIC
  shell.cpp
  renderer.cpp
)
target_link_libraries(viewer_shell PUBLIC scenes GLUT::GLUT OpenGL::GL)

add_executable(viewer main.cpp)
target_link_libraries(viewer PRIVATE viewer_shell scenes)

if(NOT RIGID2D_BUILD_TESTS)
  return()
endif()

# Window tests: each script starts its own Xvfb display, runs a program in a
# real window, presses keys with xdotool and checks screenshots and output.
set(viewer_test_dir ${PROJECT_SOURCE_DIR}/tests/viewer)

add_executable(viewer_unknown_shape ${viewer_test_dir}/unknown_shape_viewer.cpp)
target_link_libraries(viewer_unknown_shape PRIVATE viewer_shell)

add_executable(viewer_picture_check ${viewer_test_dir}/picture_check.cpp)

foreach(name window demo1 switch ignored_keys unknown_shape leak)
  add_test(NAME viewer_${name}
    COMMAND bash ${viewer_test_dir}/${name}_test.sh
      $<TARGET_FILE:viewer>
      $<TARGET_FILE:viewer_unknown_shape>
      $<TARGET_FILE:viewer_picture_check>
      ${CMAKE_CURRENT_BINARY_DIR}/viewer-tests/${name})
  set_tests_properties(viewer_${name} PROPERTIES TIMEOUT 120 LABELS viewer)
endforeach()

# The renderer's OpenGL calls, recorded by stand-ins defined in the test
# instead of libGL's entry points.
find_package(GTest REQUIRED)
include(GoogleTest)
add_executable(renderer_calls_test ${viewer_test_dir}/renderer_calls_test.cpp renderer.cpp)
target_link_libraries(renderer_calls_test PRIVATE scenes GTest::gtest GTest::gtest_main)
gtest_discover_tests(renderer_calls_test DISCOVERY_TIMEOUT 60 PROPERTIES LABELS viewer)
