# Installs the door kit: libzintrak.a, the public headers, a CMake package
# (find_package(Zintrak) gives Zintrak::door) and zintrak.pc, each with the
# project's version.
include(GNUInstallDirs)
include(CMakePackageConfigHelpers)
# These files make the zintrak-dev package (cmake/packaging.cmake).
set(CMAKE_INSTALL_DEFAULT_COMPONENT_NAME dev)

set(ZT_CMAKE_DIR ${CMAKE_INSTALL_LIBDIR}/cmake/Zintrak)
install(TARGETS ztkit EXPORT ZintrakTargets ARCHIVE DESTINATION ${CMAKE_INSTALL_LIBDIR})
install(DIRECTORY include/zintrak DESTINATION ${CMAKE_INSTALL_INCLUDEDIR} FILES_MATCHING PATTERN "*.h")
install(FILES ${CMAKE_CURRENT_BINARY_DIR}/include/zintrak/version.h
  DESTINATION ${CMAKE_INSTALL_INCLUDEDIR}/zintrak)
install(EXPORT ZintrakTargets NAMESPACE Zintrak:: DESTINATION ${ZT_CMAKE_DIR})

configure_package_config_file(cmake/ZintrakConfig.cmake.in
  ${CMAKE_CURRENT_BINARY_DIR}/ZintrakConfig.cmake INSTALL_DESTINATION ${ZT_CMAKE_DIR})
write_basic_package_version_file(${CMAKE_CURRENT_BINARY_DIR}/ZintrakConfigVersion.cmake
  VERSION ${PROJECT_VERSION} COMPATIBILITY SameMajorVersion)
install(FILES ${CMAKE_CURRENT_BINARY_DIR}/ZintrakConfig.cmake ${CMAKE_CURRENT_BINARY_DIR}/ZintrakConfigVersion.cmake
  DESTINATION ${ZT_CMAKE_DIR})

# The library is static only, so a plain `pkg-config --libs` must already
# name libtelnet; a static link of the whole program gets it the same way.
file(RELATIVE_PATH ZT_PC_UP /prefix/${CMAKE_INSTALL_LIBDIR}/pkgconfig /prefix)
string(REGEX REPLACE "/$" "" ZT_PC_UP "${ZT_PC_UP}")
# {fmt}'s include directory, unless the compiler looks there anyway.
set(ZT_FMT_CFLAGS "")
foreach(dir ${ZT_FMT_INCLUDE})
  if(NOT dir IN_LIST CMAKE_CXX_IMPLICIT_INCLUDE_DIRECTORIES)
    string(APPEND ZT_FMT_CFLAGS " -I${dir}")
  endif()
endforeach()
configure_file(cmake/zintrak.pc.in ${CMAKE_CURRENT_BINARY_DIR}/zintrak.pc @ONLY)
install(FILES ${CMAKE_CURRENT_BINARY_DIR}/zintrak.pc DESTINATION ${CMAKE_INSTALL_LIBDIR}/pkgconfig)
