# End-to-end tests of the real plyswap-batch process, in Python 3 with numpy
# (Debian: python3-numpy) for the independent reader. They need no display.
# Debian's interpreter is preferred over any other python3 on the PATH, which
# may lack numpy; when it is missing the test still runs and fails saying
# what to install, so that a missing package is never taken for a pass.
find_program(PLYSWAP_BATCH_PYTHON NAMES python3 HINTS /usr/bin
  DOC "Python 3 with numpy for the plyswap-batch tests")

if(PLYSWAP_BATCH_PYTHON)
  # -B: no byte-code caches in the source tree.
  add_test(NAME batch_command_line
    COMMAND ${PLYSWAP_BATCH_PYTHON} -B ${CMAKE_CURRENT_LIST_DIR}/batch_tests.py
            $<TARGET_FILE:plyswap-batch>)
else()
  add_test(NAME batch_command_line
    COMMAND ${CMAKE_COMMAND} -E echo "batch_command_line needs python3 with numpy (python3-numpy)")
  set_tests_properties(batch_command_line PROPERTIES FAIL_REGULAR_EXPRESSION "needs python3")
endif()
set_tests_properties(batch_command_line PROPERTIES LABELS batch TIMEOUT 600)
