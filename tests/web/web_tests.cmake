# The engine as WebAssembly, its JavaScript module in Node and the page in
# Debian's Chromium (label web). The WebAssembly is built once, by
# scripts/wasm.sh into build-wasm/ beside the sources (PLYSWAP_WASM_DIR
# elsewhere), and reused by every build folder and by scripts/web.sh; a run
# after a change rebuilds only what changed. Needs emscripten, libfmt-dev,
# libfast-float-dev, nodejs, chromium, tesseract-ocr and the test's npm
# packages (scripts/setup.sh installs them all); a missing one fails the
# tests that need it, saying so.
set(PLYSWAP_WASM_DIR ${PROJECT_SOURCE_DIR}/build-wasm CACHE PATH
  "Where scripts/wasm.sh builds the WebAssembly for the web tests")
find_program(PLYSWAP_NODE NAMES node nodejs DOC "Node.js for the web tests")
set(_web_dir ${CMAKE_CURRENT_LIST_DIR})
set(_web_table ${CMAKE_CURRENT_BINARY_DIR}/web-table)

add_test(NAME web_wasm_build
  COMMAND bash ${PROJECT_SOURCE_DIR}/scripts/wasm.sh ${PLYSWAP_WASM_DIR})
add_test(NAME web_table
  COMMAND ${PLYSWAP_READER_PYTHON} -B ${_web_dir}/make_table.py $<TARGET_FILE:plyswap-batch>
          ${_web_table})
set_tests_properties(web_wasm_build PROPERTIES FIXTURES_SETUP web_wasm LABELS web TIMEOUT 900)
set_tests_properties(web_table PROPERTIES FIXTURES_SETUP web_table LABELS web TIMEOUT 300)

if(PLYSWAP_NODE)
  add_test(NAME web_module
    COMMAND ${PLYSWAP_NODE} --test ${_web_dir}/module.test.mjs)
  add_test(NAME web_page
    COMMAND ${PLYSWAP_NODE} --test ${_web_dir}/page.test.mjs)
  set_tests_properties(web_module PROPERTIES
    ENVIRONMENT "PLYSWAP_WASM_PACKAGE=${PLYSWAP_WASM_DIR}/package;PLYSWAP_WEB_TABLE=${_web_table}")
  set_tests_properties(web_page PROPERTIES
    ENVIRONMENT "PLYSWAP_WASM_SITE=${PLYSWAP_WASM_DIR}/site;PLYSWAP_WEB_TABLE=${_web_table}")
else()
  foreach(_test web_module web_page)
    add_test(NAME ${_test} COMMAND ${CMAKE_COMMAND} -E echo "${_test} needs Node.js (nodejs)")
    set_tests_properties(${_test} PROPERTIES FAIL_REGULAR_EXPRESSION "needs Node")
  endforeach()
endif()
set_tests_properties(web_module web_page PROPERTIES
  FIXTURES_REQUIRED "web_wasm;web_table" LABELS web TIMEOUT 900)
# One Chromium at a time: it takes both cores for a while.
set_tests_properties(web_page PROPERTIES RUN_SERIAL ON)
