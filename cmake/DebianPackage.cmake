# `cpack -G DEB` in the build folder makes quorvane_VERSION_ARCH.deb: the
# command, the window's program, the manual page, the completion, the desktop
# entry and icon, with a DEP-5 copyright file and a changelog. Its
# dependencies are read from the programs' shared libraries (dpkg-shlibdeps).
set(QUORVANE_MAINTAINER "Quorvane maintainers <maintainers@users.noreply.c-seed-a9a7bebc.example>"
    CACHE STRING "The Debian package's maintainer")

set(QUORVANE_DOC_DIR ${CMAKE_INSTALL_DATADIR}/doc/quorvane)
install(FILES ${CMAKE_SOURCE_DIR}/packaging/copyright DESTINATION ${QUORVANE_DOC_DIR})
if(QUORVANE_GZIP)
  set(QUORVANE_CHANGELOG ${CMAKE_BINARY_DIR}/changelog.gz)
  add_custom_command(
    OUTPUT ${QUORVANE_CHANGELOG}
    COMMAND sh -c "'${QUORVANE_GZIP}' -9n < '${CMAKE_SOURCE_DIR}/packaging/changelog' > '${QUORVANE_CHANGELOG}'"
    DEPENDS ${CMAKE_SOURCE_DIR}/packaging/changelog
    VERBATIM)
  add_custom_target(quorvane_changelog ALL DEPENDS ${QUORVANE_CHANGELOG})
  install(FILES ${QUORVANE_CHANGELOG} DESTINATION ${QUORVANE_DOC_DIR})
endif()

set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME quorvane)
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_CONTACT ${QUORVANE_MAINTAINER})
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_STRIP_FILES ON)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_MAINTAINER ${QUORVANE_MAINTAINER})
set(CPACK_DEBIAN_PACKAGE_SECTION science)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_DEBIAN_PACKAGE_CONTROL_STRICT_PERMISSION ON)
set(CPACK_DEBIAN_PACKAGE_DESCRIPTION
    "write a processed NIfTI volume back into its DICOM study
Quorvane shows a processed NIfTI volume beside the DICOM series it came
from and writes it back into the study as a new series. Every new file is
a byte-for-byte copy of its original in which only the series number, the
series and instance UIDs, the protocol name and the pixel data change; the
originals are never modified. A command line does the same without a
window.")
include(CPack)
