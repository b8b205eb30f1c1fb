# Debian packages, built by `cpack` in a build directory (amd64 natively,
# arm64 in a build with cmake/aarch64.cmake):
#   zintrak      the door and the tools, the art, the sample settings, the
#                man pages and the documentation
#   zintrak-dev  the door kit: libzintrak.a, its headers, CMake package and
#                zintrak.pc (the files of cmake/install.cmake)
# The programs live in /usr/lib/zintrak with the art and the sample settings
# linked beside them from /usr/share/zintrak, since the door looks for its
# screen beside the program and the bridge for the door's files beside
# itself; /usr/bin links to the programs.
include(GNUInstallDirs)

set(ZT_PKG_LIBEXEC ${CMAKE_INSTALL_LIBDIR}/zintrak)
set(ZT_PKG_DATA ${CMAKE_INSTALL_DATADIR}/zintrak)
set(ZT_PKG_DOC ${CMAKE_INSTALL_DATADIR}/doc)
set(ZT_PKG_STAGE ${CMAKE_CURRENT_BINARY_DIR}/packaging)
file(MAKE_DIRECTORY ${ZT_PKG_STAGE}/bin ${ZT_PKG_STAGE}/libexec ${ZT_PKG_STAGE}/man)

# Relative links, so that the files work wherever the tree is unpacked.
function(zt_pkg_link dir target name)
  file(CREATE_LINK ${target} ${ZT_PKG_STAGE}/${dir}/${name} SYMBOLIC)
endfunction()
file(RELATIVE_PATH ZT_PKG_BIN_TO_LIBEXEC /prefix/${CMAKE_INSTALL_BINDIR} /prefix/${ZT_PKG_LIBEXEC})
file(RELATIVE_PATH ZT_PKG_LIBEXEC_TO_DATA /prefix/${ZT_PKG_LIBEXEC} /prefix/${ZT_PKG_DATA})

# The programs (the sysop's console when this tree builds it), each with
# the man page of its name from man/.
set(ZT_PKG_PROGRAMS)
foreach(program zintrak zintrak-bridge zintrak-hosttree zintrak-console)
  if(TARGET ${program})
    list(APPEND ZT_PKG_PROGRAMS ${program})
    zt_pkg_link(bin ${ZT_PKG_BIN_TO_LIBEXEC}/${program} ${program})
    install(FILES ${ZT_PKG_STAGE}/bin/${program} DESTINATION ${CMAKE_INSTALL_BINDIR} COMPONENT door)
  endif()
endforeach()
install(TARGETS ${ZT_PKG_PROGRAMS} RUNTIME DESTINATION ${ZT_PKG_LIBEXEC} COMPONENT door)
set(ZT_PKG_MAN_PAGES)
foreach(program ${ZT_PKG_PROGRAMS})
  set(page ${CMAKE_CURRENT_SOURCE_DIR}/man/${program}.1)
  if(EXISTS ${page})
    add_custom_command(OUTPUT ${ZT_PKG_STAGE}/man/${program}.1.gz
      COMMAND gzip -9n -c ${page} > ${ZT_PKG_STAGE}/man/${program}.1.gz
      DEPENDS ${page} VERBATIM)
    list(APPEND ZT_PKG_MAN_PAGES ${ZT_PKG_STAGE}/man/${program}.1.gz)
  endif()
endforeach()

# The art and the sample settings.
file(GLOB ZT_PKG_ART CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/door/art/VOQ-ZT.*)
list(APPEND ZT_PKG_ART ${CMAKE_CURRENT_SOURCE_DIR}/door/art/voq-zt.cfg)
install(FILES ${ZT_PKG_ART} DESTINATION ${ZT_PKG_DATA} COMPONENT door)
foreach(file ${ZT_PKG_ART})
  get_filename_component(name ${file} NAME)
  zt_pkg_link(libexec ${ZT_PKG_LIBEXEC_TO_DATA}/${name} ${name})
  install(FILES ${ZT_PKG_STAGE}/libexec/${name} DESTINATION ${ZT_PKG_LIBEXEC} COMPONENT door)
endforeach()

# What Debian wants of every package: the copyright and a changelog, both
# per package, the changelog and the long documents compressed.
string(TIMESTAMP ZT_PKG_DATE "%a, %d %b %Y %H:%M:%S +0000" UTC)
set(ZT_PKG_MAINTAINER "Zintrak developers <zintrak@users.noreply.example.org>")
configure_file(${CMAKE_CURRENT_SOURCE_DIR}/cmake/changelog.in ${ZT_PKG_STAGE}/changelog @ONLY)
add_custom_command(OUTPUT ${ZT_PKG_STAGE}/changelog.gz ${ZT_PKG_STAGE}/README.md.gz
  COMMAND gzip -9n -c ${ZT_PKG_STAGE}/changelog > ${ZT_PKG_STAGE}/changelog.gz
  COMMAND gzip -9n -c ${CMAKE_CURRENT_SOURCE_DIR}/README.md > ${ZT_PKG_STAGE}/README.md.gz
  DEPENDS ${ZT_PKG_STAGE}/changelog ${CMAKE_CURRENT_SOURCE_DIR}/README.md VERBATIM)
add_custom_target(zt_package_files ALL DEPENDS ${ZT_PKG_MAN_PAGES} ${ZT_PKG_STAGE}/changelog.gz
  ${ZT_PKG_STAGE}/README.md.gz)
install(FILES ${ZT_PKG_MAN_PAGES} DESTINATION ${CMAKE_INSTALL_MANDIR}/man1 COMPONENT door)
foreach(component door dev)
  set(package zintrak)
  if(component STREQUAL dev)
    set(package zintrak-dev)
  endif()
  install(FILES ${CMAKE_CURRENT_SOURCE_DIR}/cmake/copyright ${ZT_PKG_STAGE}/changelog.gz
    DESTINATION ${ZT_PKG_DOC}/${package} COMPONENT ${component})
endforeach()
install(FILES ${ZT_PKG_STAGE}/README.md.gz ${CMAKE_CURRENT_SOURCE_DIR}/doc/gauge-screen.png
  DESTINATION ${ZT_PKG_DOC}/zintrak COMPONENT door)
# The programs are static PIE on purpose (no dynamic loader at start), with
# libtelnet and its zlib inside: lintian is told so.
install(FILES ${CMAKE_CURRENT_SOURCE_DIR}/cmake/lintian-overrides DESTINATION ${CMAKE_INSTALL_DATADIR}/lintian/overrides
  RENAME zintrak COMPONENT door)
# So are the doors built on the kit: its pkg-config file asks for -fPIE.
install(FILES ${CMAKE_CURRENT_SOURCE_DIR}/cmake/lintian-overrides-dev DESTINATION ${CMAKE_INSTALL_DATADIR}/lintian/overrides
  RENAME zintrak-dev COMPONENT dev)

set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME zintrak)
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_STRIP_FILES ON)
set(CPACK_DEB_COMPONENT_INSTALL ON)
set(CPACK_COMPONENTS_ALL door dev)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_MAINTAINER ${ZT_PKG_MAINTAINER})
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
# The machine the programs are built for, in Debian's words.
if(CMAKE_SYSTEM_PROCESSOR MATCHES "^(aarch64|arm64)$")
  set(CPACK_DEBIAN_PACKAGE_ARCHITECTURE arm64)
elseif(CMAKE_SYSTEM_PROCESSOR MATCHES "^(x86_64|AMD64|amd64)$")
  set(CPACK_DEBIAN_PACKAGE_ARCHITECTURE amd64)
endif()
set(CPACK_DEBIAN_DOOR_PACKAGE_NAME zintrak)
set(CPACK_DEBIAN_DOOR_PACKAGE_SECTION net)
# (CPack puts the space before each line of the long description.)
set(CPACK_DEBIAN_DOOR_DESCRIPTION "BBS door that tests a caller's terminal and line
Zintrak turns away callers whose terminal has no ANSI, shows the others four
gauges (connect speed, ANSI, AVATAR, too slow), drops callers below a minimum
speed and runs a marquee until ENTER. It speaks the host files of Remote
Access 2.x; zintrak-bridge runs it under Linux BBSes from DOOR32.SYS,
DOOR.SYS or DORINFOn.DEF, and zintrak-hosttree writes a host tree for a
test call.")
set(CPACK_DEBIAN_DEV_PACKAGE_NAME zintrak-dev)
set(CPACK_DEBIAN_DEV_PACKAGE_SECTION libdevel)
set(CPACK_DEBIAN_DEV_PACKAGE_DEPENDS "libtelnet-dev, zlib1g-dev, libfmt-dev")
set(CPACK_DEBIAN_DEV_DESCRIPTION "door kit for BBS doors on Linux: the runtime under Zintrak
The library libzintrak.a and the headers of <zintrak/door.h>: start-up from
Remote Access's files, DOOR32.SYS, DOOR.SYS or DORINFOn.DEF, the caller's
line, a local screen that mirrors the caller's, text with colour codes,
display files, language prompts, sysop hotkeys and the system log. With a
CMake package (find_package(Zintrak)) and a pkg-config file (zintrak).")
include(CPack)
