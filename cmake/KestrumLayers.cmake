# The layering of the program, kept by the build. Every package is one static library that
# lists its sources; kestrum_layer_check() adds a build step that fails when one of those
# sources includes a package the library does not build on (a layer reaching up).

set(KESTRUM_LAYER_SCRIPT ${CMAKE_CURRENT_LIST_DIR}/CheckLayerIncludes.cmake)

# kestrum_layer_check(TARGET [NO_WIDGETS] MAY_INCLUDE package...): `package` is "Cinder",
# "Lanyard", ... or "Kestrum/<Layer>"; the target's own package is always allowed. NO_WIDGETS
# also fails an include of QtWidgets or QScintilla by module path (<QtWidgets/QWidget>), which
# would otherwise compile through Qt's common include folder.
function(kestrum_layer_check target)
  cmake_parse_arguments(ARG "NO_WIDGETS" "" "MAY_INCLUDE" ${ARGN})
  get_target_property(sources ${target} SOURCES)
  list(FILTER sources INCLUDE REGEX "\\.(cpp|h)$")
  list(FILTER sources EXCLUDE REGEX "_autogen/")
  set(paths "")
  foreach(source ${sources})
    cmake_path(ABSOLUTE_PATH source BASE_DIRECTORY ${CMAKE_CURRENT_SOURCE_DIR} OUTPUT_VARIABLE path)
    list(APPEND paths ${path})
  endforeach()
  file(RELATIVE_PATH own ${PROJECT_SOURCE_DIR} ${CMAKE_CURRENT_SOURCE_DIR})
  string(REPLACE ";" "|" joined_paths "${paths}")
  string(REPLACE ";" "|" joined_allowed "${own};${ARG_MAY_INCLUDE}")
  set(stamp ${CMAKE_CURRENT_BINARY_DIR}/${target}.layers)
  add_custom_command(OUTPUT ${stamp}
    COMMAND ${CMAKE_COMMAND} -DSOURCES=${joined_paths} -DALLOWED=${joined_allowed} -DROOT=${PROJECT_SOURCE_DIR}
            -DSTAMP=${stamp} -DNO_WIDGETS=${ARG_NO_WIDGETS} -P ${KESTRUM_LAYER_SCRIPT}
    DEPENDS ${paths} ${KESTRUM_LAYER_SCRIPT}
    COMMENT "Checking the includes of ${target}"
    VERBATIM)
  add_custom_target(${target}_layers DEPENDS ${stamp})
  add_dependencies(${target} ${target}_layers)
endfunction()
