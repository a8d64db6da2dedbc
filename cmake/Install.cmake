# What `cmake --install` adds beside the components' own files: the CMake
# package with one imported target per library, and pkg-config files.
include(CMakePackageConfigHelpers)

set(QLON_PACKAGE_DIR ${CMAKE_INSTALL_LIBDIR}/cmake/qlon8051_tools)
# One file of imported targets per library, so that the package looks for a
# library's dependencies only when that library is used.
foreach(library QLON8051 vanta_cpp64 agent_framework probe_support)
  install(EXPORT qlon8051_tools_${library}Targets NAMESPACE qlon:: DESTINATION ${QLON_PACKAGE_DIR})
endforeach()
configure_package_config_file(${CMAKE_CURRENT_LIST_DIR}/qlon8051_toolsConfig.cmake.in
  ${CMAKE_BINARY_DIR}/cmake/qlon8051_toolsConfig.cmake INSTALL_DESTINATION ${QLON_PACKAGE_DIR})
write_basic_package_version_file(${CMAKE_BINARY_DIR}/cmake/qlon8051_toolsConfigVersion.cmake
  COMPATIBILITY SameMajorVersion)
install(FILES ${CMAKE_BINARY_DIR}/cmake/qlon8051_toolsConfig.cmake
              ${CMAKE_BINARY_DIR}/cmake/qlon8051_toolsConfigVersion.cmake
        DESTINATION ${QLON_PACKAGE_DIR})

# pkg-config files find their prefix from where they lie, so an installation
# may be moved; Libs carry an rpath so that programs run without LD_LIBRARY_PATH.
file(RELATIVE_PATH QLON_PC_TO_PREFIX /prefix/${CMAKE_INSTALL_LIBDIR}/pkgconfig /prefix)
string(REGEX REPLACE "/$" "" QLON_PC_TO_PREFIX "${QLON_PC_TO_PREFIX}")
foreach(pc qlon8051 vanta_cpp64 agent_framework probe_support)
  configure_file(${CMAKE_CURRENT_LIST_DIR}/pkgconfig/${pc}.pc.in ${CMAKE_BINARY_DIR}/pkgconfig/${pc}.pc @ONLY)
  install(FILES ${CMAKE_BINARY_DIR}/pkgconfig/${pc}.pc DESTINATION ${CMAKE_INSTALL_LIBDIR}/pkgconfig)
endforeach()
