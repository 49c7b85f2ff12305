# The link graph of the project's own libraries, for the test that every
# library links exactly what it uses (tests/build/link_graph_test.py):
#
#   toolchain_write_link_graph(<output file>)
#       once, at the end of the top CMakeLists: one line per static library of
#       the project, "<target>\t<archive>\t<source dir>\t<sources>\t<links>",
#       lists separated by ";" and links filtered to the project's libraries.

function(toolchain_collect_targets dir out)
  get_property(targets DIRECTORY ${dir} PROPERTY BUILDSYSTEM_TARGETS)
  get_property(subdirs DIRECTORY ${dir} PROPERTY SUBDIRECTORIES)
  foreach(sub ${subdirs})
    toolchain_collect_targets(${sub} subTargets)
    list(APPEND targets ${subTargets})
  endforeach()
  set(${out} ${targets} PARENT_SCOPE)
endfunction()

function(toolchain_write_link_graph output)
  toolchain_collect_targets(${PROJECT_SOURCE_DIR} all)
  set(libraries "")
  foreach(t ${all})
    get_target_property(type ${t} TYPE)
    get_target_property(dir ${t} SOURCE_DIR)
    string(FIND "${dir}" "${PROJECT_SOURCE_DIR}/tests" inTests)
    string(FIND "${dir}" "${PROJECT_SOURCE_DIR}/bench" inBench)
    if(type STREQUAL "STATIC_LIBRARY" AND inTests EQUAL -1 AND inBench EQUAL -1)
      list(APPEND libraries ${t})
    endif()
  endforeach()
  set(content "")
  foreach(t ${libraries})
    get_target_property(dir ${t} SOURCE_DIR)
    get_target_property(sources ${t} SOURCES)
    get_target_property(links ${t} LINK_LIBRARIES)
    set(own "")
    foreach(l ${links})
      # $<BUILD_INTERFACE:x> and $<LINK_ONLY:x> name x.
      string(REGEX REPLACE "^\\$<[A-Z_]+:(.*)>$" "\\1" name "${l}")
      if(name IN_LIST libraries)
        list(APPEND own ${name})
      endif()
    endforeach()
    string(APPEND content "${t}\t$<TARGET_FILE:${t}>\t${dir}\t${sources}\t${own}\n")
  endforeach()
  file(GENERATE OUTPUT ${output} CONTENT "${content}")
endfunction()
