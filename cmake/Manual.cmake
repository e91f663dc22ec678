# The manual page quorvane(1), made from its scdoc source, and the bash
# completion; both go where man and bash-completion look for them.
set(QUORVANE_MAN_SOURCE ${CMAKE_SOURCE_DIR}/packaging/quorvane.1.scd)
set(QUORVANE_MAN_PAGE ${CMAKE_BINARY_DIR}/quorvane.1)
find_program(QUORVANE_SCDOC scdoc)
find_program(QUORVANE_GZIP gzip)
if(QUORVANE_SCDOC AND QUORVANE_GZIP)
  # Installed compressed, as Debian keeps manual pages; the plain page stays
  # in the build folder for `man ./quorvane.1`.
  add_custom_command(
    OUTPUT ${QUORVANE_MAN_PAGE} ${QUORVANE_MAN_PAGE}.gz
    COMMAND sh -c "'${QUORVANE_SCDOC}' < '${QUORVANE_MAN_SOURCE}' > '${QUORVANE_MAN_PAGE}'"
    COMMAND sh -c "'${QUORVANE_GZIP}' -9n < '${QUORVANE_MAN_PAGE}' > '${QUORVANE_MAN_PAGE}.gz'"
    DEPENDS ${QUORVANE_MAN_SOURCE}
    COMMENT "Making the manual page quorvane.1"
    VERBATIM)
  add_custom_target(quorvane_manual ALL DEPENDS ${QUORVANE_MAN_PAGE} ${QUORVANE_MAN_PAGE}.gz)
  install(FILES ${QUORVANE_MAN_PAGE}.gz DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)
else()
  message(WARNING "scdoc or gzip not found: building without the manual page (package scdoc)")
endif()

install(FILES ${CMAKE_SOURCE_DIR}/packaging/quorvane.bash-completion
        DESTINATION ${CMAKE_INSTALL_DATADIR}/bash-completion/completions RENAME quorvane)
