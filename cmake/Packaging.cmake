# Two Debian packages built by CPack from the install rules' components:
#
#   package        component      what it holds
#   plyswap        plyswap        the window program, its manual page, desktop entry and icon
#   plyswap-batch  plyswap-batch  the command, its manual page, bash completion and documents
#
# Other components (the library, the Python module) are installed by
# `cmake --install` but belong to neither package. The Depends lines come from
# dpkg-shlibdeps, so plyswap-batch, which links no window system, asks for no
# X, GL or GLUT library. scripts/package.sh configures a Release build with
# PLYSWAP_DEBIAN_LAYOUT on and runs `cpack -G DEB`.

set(PLYSWAP_MAINTAINER "plyswap developers <plyswap-developers@users.noreply.github.com>")
# The package's own revision of the project's version.
set(PLYSWAP_DEBIAN_REVISION 1)
set(PLYSWAP_DEBIAN_VERSION "${PROJECT_VERSION}-${PLYSWAP_DEBIAN_REVISION}")

if(PLYSWAP_DEBIAN_LAYOUT)
  # Each package's copyright and changelog, where Debian's policy puts them.
  find_program(PLYSWAP_GZIP gzip REQUIRED)
  configure_file(${PROJECT_SOURCE_DIR}/packaging/changelog.Debian.in
    ${CMAKE_BINARY_DIR}/packaging/changelog.Debian @ONLY)
  set(changelog ${CMAKE_BINARY_DIR}/packaging/changelog.Debian.gz)
  add_custom_command(OUTPUT ${changelog}
    COMMAND ${PLYSWAP_GZIP} -9n -c ${CMAKE_BINARY_DIR}/packaging/changelog.Debian > ${changelog}
    DEPENDS ${CMAKE_BINARY_DIR}/packaging/changelog.Debian
    COMMENT "Compressing the Debian changelog")
  add_custom_target(debian-changelog ALL DEPENDS ${changelog})
  foreach(package plyswap plyswap-batch)
    install(FILES ${PROJECT_SOURCE_DIR}/packaging/copyright ${changelog}
      DESTINATION ${CMAKE_INSTALL_DATAROOTDIR}/doc/${package}
      COMPONENT ${package})
  endforeach()
endif()

set(CPACK_PACKAGE_NAME plyswap)
set(CPACK_PACKAGE_VENDOR "plyswap developers")
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_CONTACT "${PLYSWAP_MAINTAINER}")
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_STRIP_FILES ON)
set(CPACK_GENERATOR DEB)
set(CPACK_COMPONENTS_ALL plyswap plyswap-batch)

set(CPACK_DEB_COMPONENT_INSTALL ON)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_RELEASE ${PLYSWAP_DEBIAN_REVISION})
set(CPACK_DEBIAN_PACKAGE_MAINTAINER "${PLYSWAP_MAINTAINER}")
set(CPACK_DEBIAN_PACKAGE_SOURCE plyswap)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_DEBIAN_PACKAGE_GENERATE_SHLIBS OFF)
set(CPACK_DEBIAN_PACKAGE_CONTROL_STRICT_PERMISSION ON)

set(CPACK_DEBIAN_PLYSWAP_PACKAGE_NAME plyswap)
set(CPACK_DEBIAN_PLYSWAP_PACKAGE_SECTION graphics)
set(CPACK_COMPONENT_PLYSWAP_DESCRIPTION
"convert a binary PLY mesh between byte orders, in a window
plyswap converts a binary PLY mesh file from one byte order to the other.
Its small window shows an 80x25 PC-style text screen: type the name of the
input file and of the output file, and it copies the header with its format
line rewritten, converts every value of the body by its own size and shows
the vertex, face and float-property counts it found. Failures are reported
in numbered error boxes.
.
The command line program is in the package plyswap-batch.")

set(CPACK_DEBIAN_PLYSWAP-BATCH_PACKAGE_NAME plyswap-batch)
set(CPACK_DEBIAN_PLYSWAP-BATCH_PACKAGE_SECTION utils)
set(CPACK_COMPONENT_PLYSWAP-BATCH_DESCRIPTION
"convert PLY files between byte orders and encodings
plyswap-batch converts PLY files (meshes and point clouds) exactly: binary
files from one byte order to the other, every value by its own size, every
element kept. It converts one file, a list of files into a folder, files in
place, or a stream through a pipe in bounded memory, and never leaves an
output half written.
.
It needs no display and no window-system library, so servers can use it.")

include(CPack)
