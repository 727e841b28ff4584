# The Windows programs as a zip (cpack -G ZIP, from the mingw-w64 build):
#   vesk95-server-<version>-windows-x64/
#     vesk95-server.exe   the server (desktop program or the service VESK95_SERVER)
#     vesk95-call.exe     the command-line client
#     README.md           set-up, settings, the service, the Firebird client to add
# Nothing else: the server makes LOG\ beside itself, DATA\ holds the database
# (or server.txt names a Firebird server), and the Firebird client (fbclient.dll,
# with the embedded engine's files for a local database) is added beside it.
# The programs install themselves (src/host, tools).
install(FILES ${PROJECT_SOURCE_DIR}/README.md DESTINATION .)

set(CPACK_SYSTEM_NAME windows-x64)
set(CPACK_GENERATOR ZIP)
set(CPACK_INCLUDE_TOPLEVEL_DIRECTORY ON)
set(CPACK_STRIP_FILES ON)

include(CPack)
