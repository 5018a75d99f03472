# Installs the library from this build tree into a scratch prefix, then
# builds and runs tests/consumer against it: found by CMake's find_package
# (the C++ program shared and static, the C program), and compiled with
# pkg-config's flags (the C++ program, and the C program by the C compiler
# alone).
add_test(NAME library_consumer
  COMMAND ${CMAKE_COMMAND}
    -DBUILD_TREE=${CMAKE_BINARY_DIR}
    -DSOURCE=${CMAKE_CURRENT_LIST_DIR}
    -DWORK=${CMAKE_BINARY_DIR}/consumer-test
    -DGENERATOR=${CMAKE_GENERATOR}
    -DCXX=${CMAKE_CXX_COMPILER}
    -DCC=${CMAKE_C_COMPILER}
    -DVERSION=${PROJECT_VERSION}
    -P ${CMAKE_CURRENT_LIST_DIR}/run_consumer.cmake)
set_tests_properties(library_consumer PROPERTIES LABELS consumer TIMEOUT 300
  PASS_REGULAR_EXPRESSION "pkg-config C consumer \\(c11\\): plyswap ${PROJECT_VERSION}")
