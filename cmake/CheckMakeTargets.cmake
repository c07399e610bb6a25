# Fails when the Makefile's targets stop building what the README says they build: `make run`
# and `make install` an optimised build in a folder of its own, `make test` the Debug build with
# the tests, in another folder, warnings as errors. Reads the commands `make -n` would run.
# Usage: cmake -DROOT=<source dir> -DMAKE=<make> -P CheckMakeTargets.cmake

function(planned_commands target out)
  # MAKEFLAGS of a calling make (e.g. `make test` running ctest) would change what -n prints.
  execute_process(COMMAND ${CMAKE_COMMAND} -E env --unset=MAKEFLAGS --unset=MFLAGS --unset=MAKELEVEL
                          ${MAKE} --no-print-directory -n -C ${ROOT} ${target}
                  RESULT_VARIABLE result
                  OUTPUT_VARIABLE commands
                  ERROR_VARIABLE errors)
  if(NOT result EQUAL 0)
    message(FATAL_ERROR "make -n ${target} failed:\n${errors}")
  endif()
  set(${out} "${commands}" PARENT_SCOPE)
endfunction()

# The folder and build type that a target's `cmake -S . -B FOLDER … -DCMAKE_BUILD_TYPE=TYPE` sets.
function(configured_build commands target folder_out type_out)
  if(NOT commands MATCHES "cmake -S \\. -B ([^ \n]+)[^\n]* -DCMAKE_BUILD_TYPE=([A-Za-z]+)")
    message(FATAL_ERROR "make ${target} configures no build:\n${commands}")
  endif()
  set(${folder_out} "${CMAKE_MATCH_1}" PARENT_SCOPE)
  set(${type_out} "${CMAKE_MATCH_2}" PARENT_SCOPE)
endfunction()

planned_commands(run run_commands)
configured_build("${run_commands}" run run_folder run_type)
if(NOT run_type MATCHES "^(Release|RelWithDebInfo)$")
  message(FATAL_ERROR "make run builds ${run_type}, not an optimised build:\n${run_commands}")
endif()
string(REPLACE "." "\\." run_folder_pattern "${run_folder}")
if(NOT run_commands MATCHES "cmake --build ${run_folder_pattern}[ \n]")
  message(FATAL_ERROR "make run does not build ${run_folder}:\n${run_commands}")
endif()
if(NOT run_commands MATCHES "(^|\n)${run_folder_pattern}/Kestrum/kestrum")
  message(FATAL_ERROR "make run does not run the program it built in ${run_folder}:\n${run_commands}")
endif()

planned_commands(test test_commands)
configured_build("${test_commands}" test test_folder test_type)
if(NOT test_type STREQUAL "Debug")
  message(FATAL_ERROR "make test builds ${test_type}, not Debug:\n${test_commands}")
endif()
if(test_commands MATCHES "KESTRUM_WARNINGS_AS_ERRORS=OFF|KESTRUM_BUILD_TESTS=OFF")
  message(FATAL_ERROR "make test turns off the warning gate or the tests:\n${test_commands}")
endif()
if(test_folder STREQUAL run_folder)
  message(FATAL_ERROR "make run and make test share the folder ${run_folder}")
endif()

planned_commands(install install_commands)
if(NOT install_commands MATCHES "cmake --install ${run_folder_pattern}[ \n]")
  message(FATAL_ERROR "make install does not install the optimised build of ${run_folder}:\n${install_commands}")
endif()

message(STATUS "make run: ${run_type} in ${run_folder}; make test: Debug in ${test_folder}")
