# Install layout and the Debian package (cpack -G DEB).
#
# The program finds DATA/, LOG/ and server.txt beside itself, so it lives in
# /usr/lib/vesk95 with those three names as links into the system's folders:
#   /usr/lib/vesk95/DATA       -> /var/lib/vesk95          (database, created by postinst)
#   /usr/lib/vesk95/LOG        -> /var/log/vesk95          (log files, created by postinst)
#   /usr/lib/vesk95/server.txt -> /etc/vesk95/server.txt   (absent: the embedded database)
# The program and tool targets install themselves (src/host, tools).

install(FILES ${CMAKE_CURRENT_LIST_DIR}/VESK95_SERVER.service DESTINATION /lib/systemd/system)
install(FILES ${CMAKE_CURRENT_LIST_DIR}/vesk95-server.default DESTINATION /etc/default
        RENAME vesk95-server PERMISSIONS OWNER_READ OWNER_WRITE)  # may hold the database password
install(DIRECTORY DESTINATION /etc/vesk95)
# An example of several servers behind the balancer (README: "More than one server").
install(FILES ${CMAKE_CURRENT_LIST_DIR}/haproxy.cfg DESTINATION share/doc/vesk95-server/examples)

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

set(CPACK_PACKAGE_CONTACT "VESK95 maintainers <root@localhost>")
set(CPACK_PACKAGE_DESCRIPTION
    "Serves the remote function calls of the desktop clients over HTTP against one Firebird database, as the system service VESK95_SERVER.")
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
