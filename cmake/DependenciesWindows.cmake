# The Windows cross-build: the system's own interfaces (Winsock, WinINet, GDI+/GDI) instead of
# libcurl and X11; tinyxml2 compiled from its Debian source package (scripts/fetch-windows-sources.sh),
# so the XML replies go through the same parser on both systems; GoogleTest from Debian's sources.
find_package(Threads REQUIRED)

set(ZOVRA_TINYXML2_SOURCE ${CMAKE_SOURCE_DIR}/build-deps/tinyxml2 CACHE PATH "Unpacked tinyxml2 source package")
if(NOT EXISTS ${ZOVRA_TINYXML2_SOURCE}/tinyxml2.cpp)
  message(FATAL_ERROR "tinyxml2 sources not found in ${ZOVRA_TINYXML2_SOURCE}: run scripts/fetch-windows-sources.sh")
endif()
add_library(zovra_tinyxml2 STATIC ${ZOVRA_TINYXML2_SOURCE}/tinyxml2.cpp)
target_include_directories(zovra_tinyxml2 SYSTEM PUBLIC ${ZOVRA_TINYXML2_SOURCE})

set(ZOVRA_LIBRARY_DEPS zovra_tinyxml2 ws2_32 wininet gdiplus gdi32 user32 ole32 advapi32 Threads::Threads)

# Every program and the DLL carry their runtime: nothing but system DLLs at run time.
add_link_options(-static -static-libgcc -static-libstdc++)

if(ZOVRA_BUILD_TESTS)
  set(ZOVRA_GOOGLETEST_SOURCE /usr/src/googletest CACHE PATH "GoogleTest sources")
  if(NOT EXISTS ${ZOVRA_GOOGLETEST_SOURCE}/CMakeLists.txt)
    message(FATAL_ERROR "GoogleTest sources not found: install the Debian packages 'libgtest-dev' and 'libgmock-dev'")
  endif()
  set(INSTALL_GTEST OFF CACHE BOOL "" FORCE)
  add_subdirectory(${ZOVRA_GOOGLETEST_SOURCE} ${CMAKE_BINARY_DIR}/googletest EXCLUDE_FROM_ALL SYSTEM)
endif()
set(ZOVRA_BUILD_BENCH OFF CACHE BOOL "Build the benchmarks" FORCE)
# The gateway needs libmosquitto and friends, which Debian does not ship for MinGW.
set(ZOVRA_BUILD_GATEWAY OFF CACHE BOOL "Build zovra-gateway" FORCE)
set(ZOVRA_BUILD_CONSOLE OFF CACHE BOOL "Build zovra-console" FORCE)
