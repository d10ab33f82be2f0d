# The Windows suite: the unit and integration tests cross-built and run under Wine (through
# wine-run.sh), the camera side being camsim in the test process on loopback, as on Linux.
# tests/windows/support/ stands in for the Linux-only helpers (/proc, namespaces, lighttpd).
include(GoogleTest)

set(ZOVRA_WINE_RUN ${CMAKE_CURRENT_LIST_DIR}/wine-run.sh)
set(ZOVRA_WINE_ENV "ZOVRA_WINE_ROOT=${CMAKE_BINARY_DIR}")

function(zovra_windows_tests target label timeout)  # [FILTER gtest-filter] [PROPERTIES ...]
  target_include_directories(${target} BEFORE PRIVATE ${CMAKE_CURRENT_LIST_DIR})
  target_include_directories(${target} PRIVATE ${CMAKE_SOURCE_DIR}/tests)
  target_link_libraries(${target} PRIVATE zovra_internal camsim_lib zovra_tool_common GTest::gtest GTest::gmock GTest::gtest_main psapi)
  zovra_warnings(${target})
  set_target_properties(${target} PROPERTIES CROSSCOMPILING_EMULATOR "${CMAKE_COMMAND};-E;env;${ZOVRA_WINE_ENV};${ZOVRA_WINE_RUN}")
  cmake_parse_arguments(ARG "" "FILTER" "PROPERTIES" ${ARGN})
  gtest_discover_tests(${target} DISCOVERY_TIMEOUT 300 TEST_FILTER "${ARG_FILTER}"
                       PROPERTIES LABELS "${label}" TIMEOUT ${timeout} ${ARG_PROPERTIES})
endfunction()

file(GLOB_RECURSE UNIT_SOURCES CONFIGURE_DEPENDS ${CMAKE_SOURCE_DIR}/tests/unit/*.cpp)
# The drawing tests have programs of their own (below). The file, AVI and download tests run here:
# their ffmpeg/ffprobe checks run on the Linux host through Wine (tests/windows/support/LocalFiles.h).
set(ZOVRA_LINUX_PROGRAM_TESTS unit/platform/JpegWindowTest.cpp integration/JpegViewTest.cpp)
list(TRANSFORM ZOVRA_LINUX_PROGRAM_TESTS PREPEND ${CMAKE_SOURCE_DIR}/tests/)
list(REMOVE_ITEM UNIT_SOURCES ${ZOVRA_LINUX_PROGRAM_TESTS})
# Plus the check that the Windows resource helper counts handles at all.
add_executable(zovra_unit_tests ${UNIT_SOURCES} ${CMAKE_CURRENT_LIST_DIR}/ProcessResourcesTest.cpp
               $<TARGET_OBJECTS:zovra_cli_obj>)
zovra_windows_tests(zovra_unit_tests unit 120)

# LAN search starts Linux camsim programs in network namespaces of their own: Linux only.
file(GLOB_RECURSE INTEGRATION_SOURCES CONFIGURE_DEPENDS ${CMAKE_SOURCE_DIR}/tests/integration/*.cpp)
list(REMOVE_ITEM INTEGRATION_SOURCES ${CMAKE_SOURCE_DIR}/tests/integration/LanSearchTest.cpp ${ZOVRA_LINUX_PROGRAM_TESTS})
add_executable(zovra_integration_tests ${INTEGRATION_SOURCES})
# The suites that bind the host's fixed ports run each test in a private network namespace with a
# wineserver of its own (wine-run-private-net.sh, chosen by ZOVRA_WINE_PRIVATE_NETWORK). A test
# that asks for the namespace but is missing here fails under ctest.
set(ZOVRA_PRIVATE_NETWORK_SUITES AlarmListenTest AlarmOutputTest AlarmOutputSocketTest AlarmListenSelfStopTest
    RecordListenTest PlateListenTest EventsTeardownTest
    # Wine binds a datagram socket given one loopback address to all of them: the heartbeat tests'
    # simulated devices, one per test process on the same port, would take each other's requests.
    HeartbeatTest)
list(TRANSFORM ZOVRA_PRIVATE_NETWORK_SUITES APPEND ".*")
list(JOIN ZOVRA_PRIVATE_NETWORK_SUITES ":" ZOVRA_PRIVATE_NETWORK_FILTER)
zovra_windows_tests(zovra_integration_tests integration 180 FILTER "-${ZOVRA_PRIVATE_NETWORK_FILTER}")
gtest_discover_tests(zovra_integration_tests DISCOVERY_TIMEOUT 300 TEST_FILTER "${ZOVRA_PRIVATE_NETWORK_FILTER}"
                     PROPERTIES LABELS integration TIMEOUT 180 ENVIRONMENT ZOVRA_WINE_PRIVATE_NETWORK=1)
target_compile_definitions(zovra_integration_tests PRIVATE ZOVRA_CAMSIM_PATH="$<TARGET_FILE:camsim>"
                           ZOVRA_CLI_PATH="$<TARGET_FILE:zovra-cli>")

# Windows raises no SIGPIPE: the send-after-close test still runs, its signal setup refused by the
# runtime as an unknown signal.
set_source_files_properties(${CMAKE_SOURCE_DIR}/tests/unit/platform/SocketTest.cpp TARGET_DIRECTORY zovra_unit_tests
                            PROPERTIES COMPILE_DEFINITIONS SIGPIPE=13)

# The DLL's export table against the Linux library's (ZOVRA_LINUX_LIBRARY, when built beside it)
# and its DLL list against Windows' own.
set(ZOVRA_LINUX_LIBRARY "" CACHE FILEPATH "libzovra.so of a Linux build, for the export comparison")
add_test(NAME dll_exports_match_and_need_only_system_dlls
  COMMAND ${CMAKE_COMMAND} -DDLL=$<TARGET_FILE:zovra> -DOBJDUMP=${CMAKE_OBJDUMP} -DHEADER=${CMAKE_SOURCE_DIR}/include/zovra.h
          -DLINUX_LIB=${ZOVRA_LINUX_LIBRARY} -P ${CMAKE_CURRENT_LIST_DIR}/check_dll.cmake)

# zovra.h as strict C11 through the DLL's import library (dllimport), run beside zovra.dll.
add_executable(zovra_c11_header_test ${CMAKE_SOURCE_DIR}/tests/c11/header_test.c)
set_target_properties(zovra_c11_header_test PROPERTIES C_STANDARD 11 C_STANDARD_REQUIRED ON C_EXTENSIONS OFF
                      RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR})
target_compile_options(zovra_c11_header_test PRIVATE -Wall -Wextra -Wpedantic -Werror)
target_link_libraries(zovra_c11_header_test PRIVATE zovra)
add_test(NAME c11_header_links_and_runs COMMAND ${ZOVRA_WINE_RUN} $<TARGET_FILE:zovra_c11_header_test>)
set_tests_properties(c11_header_links_and_runs PROPERTIES ENVIRONMENT "${ZOVRA_WINE_ENV}" PASS_REGULAR_EXPRESSION "ok")

# zovra-cli.exe as a user runs it under Wine.
function(zovra_cli_test name status args match)
  add_test(NAME cli_${name}
    COMMAND ${CMAKE_COMMAND} -DCLI=${ZOVRA_WINE_RUN} "-DARGS=$<TARGET_FILE:zovra-cli>|${args}" -DSTATUS=${status}
            "-DMATCH=${match}" -P ${CMAKE_SOURCE_DIR}/tests/cli/run_cli.cmake)
  set_tests_properties(cli_${name} PROPERTIES LABELS cli TIMEOUT 90 ENVIRONMENT "${ZOVRA_WINE_ENV}")
endfunction()
zovra_cli_test(demo_prints_its_summary zero "demo|--seconds|2" "\nsummary: [1-9][0-9]* frames, [0-9]+ faces, [0-9]+ tracks|track [0-9]+ +[0-9]+ frames")
zovra_cli_test(no_command_prints_usage nonzero "" "usage: zovra-cli COMMAND|commands:")
zovra_cli_test(login_to_a_closed_port_fails nonzero "login|--camera|127.0.0.1|--port|1|--user|a|--password|b"
               "ZOVRA_ERR_CONNECT")
zovra_cli_test(records_lists_the_window zero "records|--sim|--from|2026-01-01T00:00:00|--to|2026-01-01T02:00:00"
               "rec-2026-01-01-0 +0 2026-01-01T00:00:00Z 2026-01-01T00:29:59Z +1799\r?\n.*rec-2026-01-01-2 .*\n3 clips\r?\n")
zovra_cli_test(snapshot_saves_the_picture zero "snapshot|--sim|--out|${CMAKE_BINARY_DIR}/cli-snapshot.jpg"
               "saved [1-9][0-9]* bytes to .*cli-snapshot.jpg")

# ---- Drawing tests (the JPEG window, the JPEG view): programs of their own, run by wine-run.sh
# with an Xvfb and a Wine prefix of their own (ZOVRA_WINE_DISPLAY=1), one at a time, since the
# prefix's desktop process stays on the display of the program that started it.
function(zovra_windows_drawing_tests target label timeout source)
  add_executable(${target} ${CMAKE_SOURCE_DIR}/tests/${source} ${CMAKE_CURRENT_LIST_DIR}/support/XvfbDisplay.cpp)
  set(ZOVRA_WINE_ENV "${ZOVRA_WINE_ENV};ZOVRA_WINE_DISPLAY=1")
  zovra_windows_tests(${target} ${label} ${timeout} PROPERTIES RESOURCE_LOCK wine-display)
  target_link_libraries(${target} PRIVATE windowscodecs ole32 oleaut32 uuid)
endfunction()
zovra_windows_drawing_tests(zovra_unit_drawing_tests unit 120 unit/platform/JpegWindowTest.cpp)
zovra_windows_drawing_tests(zovra_integration_drawing_tests integration 180 integration/JpegViewTest.cpp)
# zovra-cli.exe view draws the simulated camera into its own window (AppWindow) and saves it.
add_test(NAME cli_view_draws_the_simulated_camera_under_xvfb
  COMMAND ${CMAKE_SOURCE_DIR}/tests/cli/view_under_xvfb.sh ${ZOVRA_WINE_RUN} $<TARGET_FILE:zovra-cli>)
set_tests_properties(cli_view_draws_the_simulated_camera_under_xvfb PROPERTIES LABELS cli TIMEOUT 90
                     ENVIRONMENT "${ZOVRA_WINE_ENV};ZOVRA_WINE_DISPLAY=1" RESOURCE_LOCK wine-display)

# Playback: the tests of channels without a stream run; those that need units skip (zovra.dll has
# no RTSP source), so no clips are made here.
target_compile_definitions(zovra_integration_tests PRIVATE ZOVRA_TEST_MEDIA="${CMAKE_BINARY_DIR}/test-media"
                           ZOVRA_TEST_CLI="$<TARGET_FILE:zovra-cli>")
