# Install rules: the engine's archive and public headers, a CMake package
# (find_package(rigid2d CONFIG) gives rigid2d::engine) with its version file,
# a pkg-config file and the license.
include(CMakePackageConfigHelpers)

set(rigid2d_cmake_dir ${CMAKE_INSTALL_LIBDIR}/cmake/rigid2d)

install(TARGETS engine EXPORT rigid2dTargets
  ARCHIVE DESTINATION ${CMAKE_INSTALL_LIBDIR})
install(DIRECTORY ${PROJECT_SOURCE_DIR}/engine/include/rigid2d
  DESTINATION ${CMAKE_INSTALL_INCLUDEDIR})
install(FILES ${PROJECT_BINARY_DIR}/engine/include/rigid2d/version.h
  DESTINATION ${CMAKE_INSTALL_INCLUDEDIR}/rigid2d)
install(EXPORT rigid2dTargets
  NAMESPACE rigid2d::
  DESTINATION ${rigid2d_cmake_dir})

configure_package_config_file(${CMAKE_CURRENT_LIST_DIR}/rigid2dConfig.cmake.in
  ${PROJECT_BINARY_DIR}/rigid2dConfig.cmake
  INSTALL_DESTINATION ${rigid2d_cmake_dir})
# Before 1.0, a minor version may change the interface.
write_basic_package_version_file(${PROJECT_BINARY_DIR}/rigid2dConfigVersion.cmake
  COMPATIBILITY SameMinorVersion)
install(FILES
  ${PROJECT_BINARY_DIR}/rigid2dConfig.cmake
  ${PROJECT_BINARY_DIR}/rigid2dConfigVersion.cmake
  DESTINATION ${rigid2d_cmake_dir})

# The prefix is found from the file's own place, so the package may be
# installed under any --prefix.
file(RELATIVE_PATH rigid2d_pc_prefix "/root/${CMAKE_INSTALL_LIBDIR}/pkgconfig" "/root")
string(REGEX REPLACE "/$" "" rigid2d_pc_prefix "${rigid2d_pc_prefix}")
# Only the archive is installed, so its users always link the engine's
# threads: they go in Libs, not Libs.private.
if(EMSCRIPTEN)
  set(rigid2d_pc_thread_libs "")
else()
  set(rigid2d_pc_thread_libs " -pthread")
endif()
configure_file(${CMAKE_CURRENT_LIST_DIR}/rigid2d.pc.in ${PROJECT_BINARY_DIR}/rigid2d.pc @ONLY)
install(FILES ${PROJECT_BINARY_DIR}/rigid2d.pc DESTINATION ${CMAKE_INSTALL_LIBDIR}/pkgconfig)

install(FILES ${PROJECT_SOURCE_DIR}/LICENSE DESTINATION ${CMAKE_INSTALL_DATADIR}/doc/rigid2d)
