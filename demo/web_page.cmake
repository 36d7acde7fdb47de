# The viewer as a web page: the same main, shell and renderer, built with
# emscripten's GLUT and its emulation of legacy GL on WebGL. The page and
# everything it loads are written to page/ in the build folder, which
# scripts/web.sh serves.
set(rigid2d_page_dir ${CMAKE_BINARY_DIR}/page CACHE INTERNAL "Where the web pages are written")

add_executable(viewer main.cpp shell.cpp renderer.cpp)
target_link_libraries(viewer PRIVATE scenes)
set_target_properties(viewer PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${rigid2d_page_dir})
target_link_options(viewer PRIVATE -sLEGACY_GL_EMULATION=1)
rigid2d_page_program(viewer)

configure_file(web/index.html ${rigid2d_page_dir}/index.html COPYONLY)
configure_file(web/page_output.js ${rigid2d_page_dir}/page_output.js COPYONLY)
configure_file(web/page_keys.js ${rigid2d_page_dir}/page_keys.js COPYONLY)
