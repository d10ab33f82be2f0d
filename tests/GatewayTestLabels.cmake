# Read by ctest after the gateway's discovered tests: they are integration tests too (real brokers),
# so every run selecting either label gets them.
foreach(test IN LISTS zovra_gateway_tests_TESTS)
  set_tests_properties("${test}" PROPERTIES LABELS "gateway;integration")
endforeach()
