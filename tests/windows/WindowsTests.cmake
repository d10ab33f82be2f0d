# The Windows suite: the unit and integration tests cross-built and run under Wine (through
# wine-run.sh), the camera side being camsim in the test process on loopback, as on Linux.
# tests/windows/support/ stands in for the Linux-only helpers (/proc, namespaces, lighttpd).
include(GoogleTest)

set(ZOVRA_WINE_RUN ${CMAKE_CURRENT_LIST_DIR}/wine-run.sh)
set(ZOVRA_WINE_ENV "ZOVRA_WINE_ROOT=${CMAKE_BINARY_DIR}")

function(zovra_windows_tests target label timeout)
  target_include_directories(${target} BEFORE PRIVATE ${CMAKE_CURRENT_LIST_DIR})
  target_include_directories(${target} PRIVATE ${CMAKE_SOURCE_DIR}/tests)
  target_link_libraries(${target} PRIVATE zovra_internal camsim_lib GTest::gtest GTest::gmock GTest::gtest_main psapi)
  zovra_warnings(${target})
  set_target_properties(${target} PROPERTIES CROSSCOMPILING_EMULATOR "${CMAKE_COMMAND};-E;env;${ZOVRA_WINE_ENV};${ZOVRA_WINE_RUN}")
  gtest_discover_tests(${target} DISCOVERY_TIMEOUT 120 PROPERTIES LABELS "${label}" TIMEOUT ${timeout})
endfunction()

file(GLOB_RECURSE UNIT_SOURCES CONFIGURE_DEPENDS ${CMAKE_SOURCE_DIR}/tests/unit/*.cpp)
add_executable(zovra_unit_tests ${UNIT_SOURCES} $<TARGET_OBJECTS:zovra_cli_obj>)
zovra_windows_tests(zovra_unit_tests unit 120)

# LAN search starts Linux camsim programs in network namespaces of their own: Linux only.
file(GLOB_RECURSE INTEGRATION_SOURCES CONFIGURE_DEPENDS ${CMAKE_SOURCE_DIR}/tests/integration/*.cpp)
list(REMOVE_ITEM INTEGRATION_SOURCES ${CMAKE_SOURCE_DIR}/tests/integration/LanSearchTest.cpp)
add_executable(zovra_integration_tests ${INTEGRATION_SOURCES})
zovra_windows_tests(zovra_integration_tests integration 180)
target_compile_definitions(zovra_integration_tests PRIVATE ZOVRA_CAMSIM_PATH="$<TARGET_FILE:camsim>"
                           ZOVRA_CLI_PATH="$<TARGET_FILE:zovra-cli>")

# Windows raises no SIGPIPE: the send-after-close test still runs, its signal setup refused by the
# runtime as an unknown signal.
set_source_files_properties(${CMAKE_SOURCE_DIR}/tests/unit/platform/SocketTest.cpp TARGET_DIRECTORY zovra_unit_tests
                            PROPERTIES COMPILE_DEFINITIONS SIGPIPE=13)
