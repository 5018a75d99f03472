# cmake -P script behind the library_consumer test; see consumer_test.cmake.
function(run)
  execute_process(COMMAND ${ARGN} RESULT_VARIABLE result OUTPUT_VARIABLE output
                  ERROR_VARIABLE output)
  if(NOT result EQUAL 0)
    message(FATAL_ERROR "failed (${result}): ${ARGN}\n${output}")
  endif()
  set(last_output "${output}" PARENT_SCOPE)
endfunction()

file(REMOVE_RECURSE ${WORK})
set(prefix ${WORK}/prefix)
foreach(component library library_development)
  run(${CMAKE_COMMAND} --install ${BUILD_TREE} --prefix ${prefix} --component ${component})
endforeach()

run(${CMAKE_COMMAND} -S ${SOURCE} -B ${WORK}/build -G ${GENERATOR}
    -DCMAKE_CXX_COMPILER=${CXX} -DCMAKE_C_COMPILER=${CC} -DCMAKE_PREFIX_PATH=${prefix})
run(${CMAKE_COMMAND} --build ${WORK}/build)
foreach(program consumer consumer_static c_consumer)
  run(${WORK}/build/${program})
  message("${program}: ${last_output}")
endforeach()

file(GLOB_RECURSE pc_files ${prefix}/*/plyswap.pc)
list(GET pc_files 0 pc_file)
get_filename_component(pc_folder ${pc_file} DIRECTORY)
set(ENV{PKG_CONFIG_PATH} ${pc_folder})
run(pkg-config --modversion plyswap)
string(STRIP "${last_output}" pc_version)
if(NOT pc_version STREQUAL VERSION)
  message(FATAL_ERROR "pkg-config says version ${pc_version}, not ${VERSION}")
endif()
run(pkg-config --cflags --libs plyswap)
string(STRIP "${last_output}" flags)
separate_arguments(flags UNIX_COMMAND "${flags}")
run(${CXX} -std=c++20 ${SOURCE}/main.cpp ${flags} -o ${WORK}/pkg_consumer)
get_filename_component(libdir ${pc_folder} DIRECTORY)
set(ENV{LD_LIBRARY_PATH} ${libdir})
run(${WORK}/pkg_consumer)
message("pkg-config consumer: ${last_output}")

# The C program compiled by the C compiler alone, as C99 and as C11, with
# pkg-config's flags.
foreach(standard c99 c11)
  run(${CC} -std=${standard} -Wall -Wextra -pedantic -Werror ${SOURCE}/c_consumer.c ${flags}
      -o ${WORK}/pkg_c_consumer_${standard})
  run(${WORK}/pkg_c_consumer_${standard})
  message("pkg-config C consumer (${standard}): ${last_output}")
endforeach()
