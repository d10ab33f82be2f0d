# Cross-build for Windows x86-64 with Debian's MinGW-w64 (the posix thread model, for std::thread).
#   cmake -S . -B build-win -G Ninja -DCMAKE_TOOLCHAIN_FILE=cmake/mingw-w64-x86_64.cmake
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR x86_64)

set(ZOVRA_MINGW_TRIPLE x86_64-w64-mingw32)
find_program(CMAKE_C_COMPILER ${ZOVRA_MINGW_TRIPLE}-gcc-posix)
find_program(CMAKE_CXX_COMPILER ${ZOVRA_MINGW_TRIPLE}-g++-posix)
find_program(CMAKE_RC_COMPILER ${ZOVRA_MINGW_TRIPLE}-windres)
if(NOT CMAKE_CXX_COMPILER)
  message(FATAL_ERROR "${ZOVRA_MINGW_TRIPLE}-g++-posix not found: install the Debian package 'g++-mingw-w64-x86-64-posix' (scripts/setup-deps.sh --windows does)")
endif()

set(CMAKE_FIND_ROOT_PATH /usr/${ZOVRA_MINGW_TRIPLE})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

# Test programs run under Wine.
find_program(ZOVRA_WINE NAMES wine wine64 PATHS /usr/lib/wine)
if(ZOVRA_WINE)
  set(CMAKE_CROSSCOMPILING_EMULATOR ${ZOVRA_WINE})
endif()
