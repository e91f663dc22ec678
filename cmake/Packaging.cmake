# What is made for users beyond the programs: the version the command line
# reports, its manual page and shell completion, and the Debian package.
include(${CMAKE_CURRENT_LIST_DIR}/Version.cmake)
include(${CMAKE_CURRENT_LIST_DIR}/Manual.cmake)
include(${CMAKE_CURRENT_LIST_DIR}/DebianPackage.cmake)
