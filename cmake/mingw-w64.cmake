# Cross build for 64-bit Windows with Debian's mingw-w64 (posix-thread compilers).
#   cmake -S . -B build/windows -G Ninja -DCMAKE_TOOLCHAIN_FILE=cmake/mingw-w64.cmake
# libgcc, libstdc++ and winpthread are linked statically, so the .exe files run
# without DLLs beside them. Libraries come from the mingw-w64 tree only; the Boost
# and Firebird headers (header-only use / run-time loading) are reached through a
# folder in the build tree that holds links to just those two, never through
# /usr/include as a whole (glibc's headers must not be seen).
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR x86_64)

set(VESK95_MINGW_TRIPLE x86_64-w64-mingw32)
set(CMAKE_C_COMPILER ${VESK95_MINGW_TRIPLE}-gcc-posix)
set(CMAKE_CXX_COMPILER ${VESK95_MINGW_TRIPLE}-g++-posix)
set(CMAKE_RC_COMPILER ${VESK95_MINGW_TRIPLE}-windres)

set(CMAKE_FIND_ROOT_PATH /usr/${VESK95_MINGW_TRIPLE})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)
# zlib linked in statically too (FindZLIB).
set(ZLIB_USE_STATIC_LIBS ON)

# -static: libgcc, libstdc++, winpthread and zlib from their .a files; the Windows
# system DLLs stay dynamic (they have import libraries only).
set(CMAKE_EXE_LINKER_FLAGS_INIT "-static -static-libgcc -static-libstdc++")

# Boost and Firebird headers: links in <build>/mingw-include, nothing else of /usr/include
# (Firebird's interface header includes ibase.h and iberror.h from the top folder).
# (Made once for the build tree, not again for each of CMake's trial compiles.)
get_property(vesk95_in_try_compile GLOBAL PROPERTY IN_TRY_COMPILE)
if(NOT vesk95_in_try_compile)
  set(VESK95_MINGW_INCLUDE ${CMAKE_BINARY_DIR}/mingw-include)
  file(MAKE_DIRECTORY ${VESK95_MINGW_INCLUDE})
  foreach(dir boost firebird ibase.h iberror.h)
    if(EXISTS /usr/include/${dir} AND NOT EXISTS ${VESK95_MINGW_INCLUDE}/${dir})
      file(CREATE_LINK /usr/include/${dir} ${VESK95_MINGW_INCLUDE}/${dir} SYMBOLIC)
    endif()
  endforeach()
  # Found by FindBoost as a header-only Boost (Boost::headers); on every target's
  # include path as a system folder, so their headers' warnings stay theirs.
  set(Boost_INCLUDE_DIR ${VESK95_MINGW_INCLUDE} CACHE PATH "Boost headers for the mingw build")
  set(Boost_NO_BOOST_CMAKE ON)
  include_directories(SYSTEM ${VESK95_MINGW_INCLUDE})
endif()

# pkg-config looks in the mingw-w64 tree only (a Linux library found there would not link).
set(ENV{PKG_CONFIG_LIBDIR} /usr/${VESK95_MINGW_TRIPLE}/lib/pkgconfig:/usr/${VESK95_MINGW_TRIPLE}/share/pkgconfig)
set(ENV{PKG_CONFIG_PATH} "")

# ctest runs the test programs under wine (64-bit loader).
find_program(VESK95_WINE64 NAMES wine64 PATHS /usr/lib/wine NO_DEFAULT_PATH)
if(VESK95_WINE64)
  set(CMAKE_CROSSCOMPILING_EMULATOR ${VESK95_WINE64})
endif()
