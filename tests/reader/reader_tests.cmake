# Checks converted files with a PLY reader of its own, in Python 3 with numpy
# (Debian: python3-numpy). Debian's interpreter is preferred over any other
# python3 on the PATH, which may lack numpy. When the interpreter or numpy is
# missing the test is still added, and fails saying what to install, so that a
# missing package is never mistaken for a pass.
find_program(PLYSWAP_READER_PYTHON NAMES python3 HINTS /usr/bin
  DOC "Python 3 with numpy for the independent reader test")

set(_plyswap_reader_script ${CMAKE_CURRENT_LIST_DIR}/check_conversion.py)
set(_plyswap_reader_missing "")
if(NOT PLYSWAP_READER_PYTHON)
  set(_plyswap_reader_missing "python3")
else()
  execute_process(COMMAND ${PLYSWAP_READER_PYTHON} -c "import numpy"
    RESULT_VARIABLE _plyswap_numpy_result OUTPUT_QUIET ERROR_QUIET)
  if(NOT _plyswap_numpy_result EQUAL 0)
    set(_plyswap_reader_missing "numpy for ${PLYSWAP_READER_PYTHON}")
  endif()
endif()

if(_plyswap_reader_missing)
  message(WARNING "independent_reader test: ${_plyswap_reader_missing} not found; "
    "the test will fail until python3-numpy is installed")
endif()

if(PLYSWAP_READER_PYTHON)
  # -B: no byte-code caches in the source tree.
  add_test(NAME independent_reader
    COMMAND ${PLYSWAP_READER_PYTHON} -B ${_plyswap_reader_script}
            $<TARGET_FILE:headless_convert>)
else()
  add_test(NAME independent_reader
    COMMAND ${CMAKE_COMMAND} -E echo "independent_reader needs python3 with numpy (python3-numpy)")
  set_tests_properties(independent_reader PROPERTIES FAIL_REGULAR_EXPRESSION "needs python3")
endif()
set_tests_properties(independent_reader PROPERTIES LABELS reader TIMEOUT 120)

# The same layouts to ASCII and back through the streaming engine, read by
# the same reader.
if(PLYSWAP_READER_PYTHON)
  add_test(NAME independent_reader_ascii
    COMMAND ${PLYSWAP_READER_PYTHON} -B ${CMAKE_CURRENT_LIST_DIR}/check_ascii.py
            $<TARGET_FILE:stream_convert>)
else()
  add_test(NAME independent_reader_ascii
    COMMAND ${CMAKE_COMMAND} -E echo "independent_reader_ascii needs python3 with numpy (python3-numpy)")
  set_tests_properties(independent_reader_ascii PROPERTIES FAIL_REGULAR_EXPRESSION "needs python3")
endif()
set_tests_properties(independent_reader_ascii PROPERTIES LABELS reader TIMEOUT 300)
