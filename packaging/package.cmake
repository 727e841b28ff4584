# Install layout and the Debian package (cpack -G DEB).
#
# The program finds DATA/, LOG/ and server.txt beside itself, so it lives in
# /usr/lib/vesk95 with those three names as links into the system's folders:
#   /usr/lib/vesk95/DATA       -> /var/lib/vesk95          (database, created by postinst)
#   /usr/lib/vesk95/LOG        -> /var/log/vesk95          (log files, created by postinst)
#   /usr/lib/vesk95/server.txt -> /etc/vesk95/server.txt   (absent: the embedded database)
# The program and tool targets install themselves (src/host, tools).
# Beside them: the unit, the settings file, the manual pages, the copyright
# file, the changelog (a native package: changelog.gz) and lintian's overrides.

install(FILES ${CMAKE_CURRENT_LIST_DIR}/VESK95_SERVER.service DESTINATION /lib/systemd/system)
install(FILES ${CMAKE_CURRENT_LIST_DIR}/vesk95-server.default DESTINATION /etc/default
        RENAME vesk95-server PERMISSIONS OWNER_READ OWNER_WRITE)  # may hold the database password
install(DIRECTORY DESTINATION /etc/vesk95)
# An example of several servers behind the balancer (README: "More than one server").
install(FILES ${CMAKE_CURRENT_LIST_DIR}/haproxy.cfg DESTINATION share/doc/vesk95-server/examples)

# Maintainer of the package (Maintainer field and changelog), a setting of the build.
set(VESK95_MAINTAINER "VESK95 team <team@vesk95.example>" CACHE STRING
    "Maintainer of the Debian package: Name <address>")
# Date of the newest changelog entry (RFC 2822) and of the manual pages; change
# both with a new version.
set(VESK95_RELEASE_DATE "Sun, 13 Dec 2026 21:00:00 +0000")
set(VESK95_MAN_DATE "2026-12-13")

# Documentation, made when CMake configures (gzip -n: no name or time stamp,
# so the package is the same from one build to the next).
include(${CMAKE_CURRENT_LIST_DIR}/man/settings.cmake)
vesk95_settings_troff(${PROJECT_SOURCE_DIR}/README.md VESK95_MAN_SETTINGS)
set(doc_build ${PROJECT_BINARY_DIR}/package-doc)
configure_file(${CMAKE_CURRENT_LIST_DIR}/man/vesk95-server.8.in ${doc_build}/vesk95-server.8 @ONLY)
configure_file(${CMAKE_CURRENT_LIST_DIR}/man/vesk95-call.1 ${doc_build}/vesk95-call.1 COPYONLY)
configure_file(${CMAKE_CURRENT_LIST_DIR}/debian/changelog.in ${doc_build}/changelog @ONLY)
set_property(DIRECTORY ${PROJECT_SOURCE_DIR} APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${PROJECT_SOURCE_DIR}/README.md)
foreach(doc vesk95-server.8 vesk95-call.1 changelog)
  execute_process(COMMAND gzip -n -9 -c ${doc_build}/${doc} OUTPUT_FILE ${doc_build}/${doc}.gz
                  RESULT_VARIABLE gzip_result)
  if(NOT gzip_result EQUAL 0)
    message(FATAL_ERROR "gzip could not compress ${doc_build}/${doc}")
  endif()
endforeach()
install(FILES ${doc_build}/vesk95-server.8.gz DESTINATION share/man/man8)
install(FILES ${doc_build}/vesk95-call.1.gz DESTINATION share/man/man1)
install(FILES ${doc_build}/changelog.gz ${CMAKE_CURRENT_LIST_DIR}/debian/copyright
        DESTINATION share/doc/vesk95-server)
install(FILES ${CMAKE_CURRENT_LIST_DIR}/debian/lintian-overrides DESTINATION share/lintian/overrides
        RENAME vesk95-server)

install(CODE [[
  set(prefix "$ENV{DESTDIR}${CMAKE_INSTALL_PREFIX}")
  file(MAKE_DIRECTORY "${prefix}/lib/vesk95" "${prefix}/sbin")
  foreach(pair "DATA|/var/lib/vesk95" "LOG|/var/log/vesk95" "server.txt|/etc/vesk95/server.txt")
    string(REPLACE "|" ";" pair "${pair}")
    list(GET pair 0 name)
    list(GET pair 1 target)
    file(REMOVE "${prefix}/lib/vesk95/${name}")
    file(CREATE_LINK "${target}" "${prefix}/lib/vesk95/${name}" SYMBOLIC)
  endforeach()
  file(REMOVE "${prefix}/sbin/vesk95-server")
  file(CREATE_LINK "../lib/vesk95/vesk95-server" "${prefix}/sbin/vesk95-server" SYMBOLIC)
]])

set(CPACK_PACKAGE_CONTACT "${VESK95_MAINTAINER}")
set(CPACK_DEBIAN_PACKAGE_MAINTAINER "${VESK95_MAINTAINER}")
# The extended description, in lines of under 80 characters.
set(CPACK_PACKAGE_DESCRIPTION
    "Serves the remote function calls of the desktop clients over HTTP against
one Firebird database, as the system service VESK95_SERVER.")
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_STRIP_FILES ON)

set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION net)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
# The Firebird client library and the embedded engine are loaded at run time,
# so they are named here; everything linked (zlib, libdeflate0, ...) is found
# by dpkg-shlibdeps.
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_DEBIAN_PACKAGE_DEPENDS "firebird3.0-server-core, libfbclient2, adduser")
if(TARGET vesk95_monitor)
  # The program is linked with Qt (dpkg-shlibdeps makes it a dependency); the
  # window itself is optional, shown only in desktop mode with a display.
  set(CPACK_DEBIAN_PACKAGE_RECOMMENDS "libqt6widgets6")
endif()
set(CPACK_DEBIAN_PACKAGE_CONTROL_EXTRA
    ${CMAKE_CURRENT_LIST_DIR}/debian/conffiles
    ${CMAKE_CURRENT_LIST_DIR}/debian/postinst
    ${CMAKE_CURRENT_LIST_DIR}/debian/prerm
    ${CMAKE_CURRENT_LIST_DIR}/debian/postrm)
set(CPACK_DEBIAN_PACKAGE_CONTROL_STRICT_PERMISSION ON)
set(CPACK_GENERATOR DEB)

include(CPack)
