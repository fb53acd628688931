# The installed programs, their manual pages and the Debian package
# (`make package`, which runs CPack's DEB generator on this tree).
set(QX_PROGRAMS quendrix qxinspect qxmonitor qxsharecheck mkbbs hslink_rz)
# Installed programs that are scripts, made in the build's tools/.
set(QX_SCRIPTS tg-comspec)
set(QX_PACKAGE_MAINTAINER "QUENDRIX maintainers <maintainers@quendrix.invalid>"
    CACHE STRING "the Debian package's Maintainer")
# Debian orders 1.00~b5 before 1.00.
string(REGEX REPLACE "([0-9])([a-z])" "\\1~\\2" QX_DEB_VERSION "${QX_VERSION}")

# Manual pages and the changelog are installed compressed, as Debian ships them.
set(_qx_gz ${CMAKE_BINARY_DIR}/package-files)
set(_qx_man)
foreach(_p ${QX_PROGRAMS} ${QX_SCRIPTS})
  list(APPEND _qx_man ${_qx_gz}/${_p}.1.gz)
  add_custom_command(OUTPUT ${_qx_gz}/${_p}.1.gz
                     COMMAND ${CMAKE_COMMAND} -E make_directory ${_qx_gz}
                     COMMAND gzip -9n -c ${CMAKE_SOURCE_DIR}/man/${_p}.1 > ${_qx_gz}/${_p}.1.gz
                     DEPENDS ${CMAKE_SOURCE_DIR}/man/${_p}.1 VERBATIM)
endforeach()
configure_file(${CMAKE_SOURCE_DIR}/packaging/changelog.in ${_qx_gz}/changelog @ONLY)
add_custom_command(OUTPUT ${_qx_gz}/changelog.gz
                   COMMAND gzip -9n -c ${_qx_gz}/changelog > ${_qx_gz}/changelog.gz
                   DEPENDS ${_qx_gz}/changelog VERBATIM)
add_custom_target(qx_package_files ALL DEPENDS ${_qx_man} ${_qx_gz}/changelog.gz)
# What `make package` builds before CPack runs.
add_custom_target(programs DEPENDS ${QX_PROGRAMS} qx_package_files)

install(TARGETS ${QX_PROGRAMS} RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
foreach(_s ${QX_SCRIPTS})
  install(PROGRAMS ${CMAKE_BINARY_DIR}/tools/${_s} DESTINATION ${CMAKE_INSTALL_BINDIR})
endforeach()
install(FILES ${_qx_man} DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)
set(_qx_doc ${CMAKE_INSTALL_DATADIR}/doc/quendrix)
install(FILES README.md packaging/copyright ${_qx_gz}/changelog.gz DESTINATION ${_qx_doc})
install(DIRECTORY samples/uploads/ DESTINATION ${_qx_doc}/examples/uploads)
install(FILES packaging/quendrix.tmpfiles DESTINATION lib/tmpfiles.d RENAME quendrix.conf)
install(FILES packaging/qxmonitor@.service DESTINATION lib/systemd/system)

# CPack runs the preinstall target; without this it would first build
# everything out of date, under the feet of whatever runs from the tree.
# `make package` builds the `programs` target itself.
set(CMAKE_SKIP_INSTALL_ALL_DEPENDENCY ON)

set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME quendrix)
set(CPACK_PACKAGE_VERSION "${QX_DEB_VERSION}")
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_STRIP_FILES ON)
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "upload door for Telegard bulletin-board systems")
set(CPACK_DEBIAN_PACKAGE_DESCRIPTION
    "QUENDRIX is started by the BBS while a caller is on line: it runs the
transfer program (HSLINK.EXE; hslink_rz, a ZMODEM receiver over rz, stands
in for it), then asks the caller to describe each upload and brings it into
the BBS's file base.  qxinspect shows and checks a file base, qxmonitor
shows the nodes' local screens live on a terminal or a web page, and mkbbs
writes a sample BBS to try it all on.")
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_MAINTAINER "${QX_PACKAGE_MAINTAINER}")
set(CPACK_DEBIAN_PACKAGE_SECTION misc)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_DEBIAN_PACKAGE_DEPENDS "lrzsz, passwd")
set(CPACK_DEBIAN_PACKAGE_CONTROL_EXTRA ${CMAKE_SOURCE_DIR}/packaging/postinst
                                       ${CMAKE_SOURCE_DIR}/packaging/postrm)
set(CPACK_DEBIAN_PACKAGE_CONTROL_STRICT_PERMISSION ON)
include(CPack)
