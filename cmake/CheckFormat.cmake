# Fails when a C++ source or header of ours differs from the root .clang-format style, and names
# the files. Fix with `clang-format -i <file>`.
# Usage: cmake -DROOT=<source dir> -DCLANG_FORMAT=<clang-format> -P CheckFormat.cmake
set(folders Cinder Kestrum Lanyard LanyardUI Freshet FreshetUI tests bench)
set(files "")
foreach(folder ${folders})
  file(GLOB_RECURSE found ${ROOT}/${folder}/*.cpp ${ROOT}/${folder}/*.h)
  list(APPEND files ${found})
endforeach()
list(SORT files)
execute_process(COMMAND ${CLANG_FORMAT} --dry-run -Werror ${files}
                WORKING_DIRECTORY ${ROOT}
                RESULT_VARIABLE result
                ERROR_VARIABLE diagnostics)
if(NOT result EQUAL 0)
  string(REGEX MATCHALL "[^\n]*: error: code should be clang-formatted" lines "${diagnostics}")
  set(unformatted "")
  foreach(line ${lines})
    string(REGEX REPLACE ":[0-9]+:[0-9]+: error: code should be clang-formatted$" "" path "${line}")
    list(APPEND unformatted ${path})
  endforeach()
  list(REMOVE_DUPLICATES unformatted)
  list(JOIN unformatted "\n  " shown)
  message(FATAL_ERROR "Not formatted with the root .clang-format (run clang-format -i):\n  ${shown}\n${diagnostics}")
endif()
list(LENGTH files count)
message(STATUS "${count} files formatted")
