# Installs the library from this build tree into a scratch prefix, then
# builds and runs tests/consumer against it twice: found by CMake's
# find_package (shared and static), and compiled with pkg-config's flags.
add_test(NAME library_consumer
  COMMAND ${CMAKE_COMMAND}
    -DBUILD_TREE=${CMAKE_BINARY_DIR}
    -DSOURCE=${CMAKE_CURRENT_LIST_DIR}
    -DWORK=${CMAKE_BINARY_DIR}/consumer-test
    -DGENERATOR=${CMAKE_GENERATOR}
    -DCXX=${CMAKE_CXX_COMPILER}
    -DVERSION=${PROJECT_VERSION}
    -P ${CMAKE_CURRENT_LIST_DIR}/run_consumer.cmake)
set_tests_properties(library_consumer PROPERTIES LABELS consumer TIMEOUT 300
  PASS_REGULAR_EXPRESSION "pkg-config consumer: plyswap ${PROJECT_VERSION}")
