# The testbed's web page (demo/web/testbed.html), written beside the viewer's
# page: its program over the testbed, and the page's script. Its memory may
# grow to 4 GB, for the timeline of the largest world.
add_executable(testbed_page ${PROJECT_SOURCE_DIR}/demo/web/testbed_page.cpp)
target_link_libraries(testbed_page PRIVATE testbed)
set_target_properties(testbed_page PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${rigid2d_page_dir} OUTPUT_NAME testbed)
rigid2d_page_program(testbed_page)
target_link_options(testbed_page PRIVATE -sMAXIMUM_MEMORY=4GB -sEXPORTED_RUNTIME_METHODS=ccall,cwrap,UTF8ToString)

configure_file(${PROJECT_SOURCE_DIR}/demo/web/testbed.html ${rigid2d_page_dir}/testbed.html COPYONLY)
configure_file(${PROJECT_SOURCE_DIR}/demo/web/testbed_ui.js ${rigid2d_page_dir}/testbed_ui.js COPYONLY)
