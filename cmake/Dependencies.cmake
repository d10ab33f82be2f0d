# Finds the Debian packages the build needs; a missing one stops the configure step with its name.
find_package(PkgConfig QUIET)
if(NOT PkgConfig_FOUND)
  message(FATAL_ERROR "pkg-config not found: install the Debian package 'pkg-config' (scripts/setup-deps.sh does)")
endif()
find_package(Threads REQUIRED)

macro(zovra_require_pkg var module debpkg)
  pkg_check_modules(${var} QUIET IMPORTED_TARGET ${module})
  if(NOT ${var}_FOUND)
    message(FATAL_ERROR "${module} not found: install the Debian package '${debpkg}' (scripts/setup-deps.sh does)")
  endif()
endmacro()

zovra_require_pkg(TINYXML2 tinyxml2 libtinyxml2-dev)
zovra_require_pkg(CURL libcurl libcurl4-openssl-dev)

# Playback's RTSP stream source, and the JPEG view's decoder and window drawing.
zovra_require_pkg(AVFORMAT libavformat libavformat-dev)
zovra_require_pkg(AVCODEC libavcodec libavcodec-dev)
zovra_require_pkg(AVUTIL libavutil libavutil-dev)
zovra_require_pkg(TURBOJPEG libturbojpeg libturbojpeg0-dev)
zovra_require_pkg(X11 x11 libx11-dev)
zovra_require_pkg(XEXT xext libxext-dev)
set(ZOVRA_MEDIA_VIEW_DEPS PkgConfig::AVFORMAT PkgConfig::AVCODEC PkgConfig::AVUTIL PkgConfig::TURBOJPEG PkgConfig::X11
    PkgConfig::XEXT)

set(ZOVRA_LIBRARY_DEPS PkgConfig::TINYXML2 PkgConfig::CURL Threads::Threads ${ZOVRA_MEDIA_VIEW_DEPS})

if(ZOVRA_BUILD_TESTS)
  find_package(GTest QUIET)
  if(NOT GTest_FOUND)
    message(FATAL_ERROR "GoogleTest not found: install the Debian packages 'libgtest-dev' and 'libgmock-dev'")
  endif()
endif()
if(ZOVRA_BUILD_BENCH)
  find_package(benchmark QUIET)
  if(NOT benchmark_FOUND)
    message(FATAL_ERROR "Google Benchmark not found: install the Debian package 'libbenchmark-dev'")
  endif()
endif()
