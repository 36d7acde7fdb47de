# The WebAssembly build, made with emscripten (emcmake cmake ...): the engine,
# the scenes, run-scene and the golden check for node, the viewer as a web
# page, and the golden check and the pyramid timing for both. GoogleTest,
# Google Benchmark, freeglut and the window tests are native only.
#
# Link-time optimisation stays off: emscripten 3.1.6 with -flto and
# -msimd128 miscompiled the building of scenes.

option(RIGID2D_WEB_SIMD "Build for WebAssembly SIMD (-msimd128), with the SSE contact solver on top of it" OFF)
if(RIGID2D_WEB_SIMD)
  # -msse2 maps the solver's SSE intrinsics onto 128-bit WebAssembly lanes.
  add_compile_options(-msimd128 -msse2)
  add_link_options(-msimd128)
endif()

# Programs node runs synchronously, with memory that grows as a native heap
# would and standard output flushed at exit. HOST_FILES gives them node's own
# file system (NODERAWFS), for programs that read or write files.
function(rigid2d_node_program target)
  cmake_parse_arguments(PARSE_ARGV 1 arg "HOST_FILES" "" "")
  target_link_options(${target} PRIVATE
    -sENVIRONMENT=node -sWASM_ASYNC_COMPILATION=0 -sALLOW_MEMORY_GROWTH=1 -sEXIT_RUNTIME=1
    $<$<BOOL:${arg_HOST_FILES}>:-sNODERAWFS=1>)
endfunction()

# Programs a web page loads: its page sets Module.print (the diagnostic lines)
# before the script runs.
function(rigid2d_page_program target)
  target_link_options(${target} PRIVATE -sENVIRONMENT=web -sALLOW_MEMORY_GROWTH=1)
endfunction()

# CLI11 is header-only; its Debian config would put all of /usr/include on
# the path of a cross build, so only its own folder is made visible.
if(NOT TARGET CLI11::CLI11)
  find_path(rigid2d_cli11_include CLI/CLI.hpp PATHS /usr/include NO_CMAKE_FIND_ROOT_PATH REQUIRED)
  set(cli11_shim ${CMAKE_BINARY_DIR}/cli11-include)
  file(MAKE_DIRECTORY ${cli11_shim})
  file(CREATE_LINK ${rigid2d_cli11_include}/CLI ${cli11_shim}/CLI SYMBOLIC)
  add_library(CLI11::CLI11 INTERFACE IMPORTED GLOBAL)
  target_include_directories(CLI11::CLI11 INTERFACE ${cli11_shim})
endif()
