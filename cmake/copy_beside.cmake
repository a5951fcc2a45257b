# Copies of programs and DLLs beside the programs that start or load them.
# Under Wine a test program finds a DLL it loads, or a program it starts, in
# its own folder, so the module, the host program and the stand-in effects are
# copied there. Each copy is a build step of its own whose output is the copy
# and whose input is the original's file: relinking only the original (a
# change to a source that only it compiles) refreshes every copy, and an
# incremental build always tests what it built.
#
# vl_copy_beside(consumer ORIGINALS target ...)
#   puts a copy of each original next to the consumer's own file. Consumers
#   in one folder share one copy step per original. With testing on, a test
#   copy_current:<copy> fails when the copy differs from what was built last.

# The file name a shared library or executable target is built under.
function(vl_target_file_name target out)
  get_target_property(type ${target} TYPE)
  get_target_property(base ${target} OUTPUT_NAME)
  if(NOT base)
    set(base ${target})
  endif()
  if(type STREQUAL "EXECUTABLE")
    set(prefix "")
    set(suffix ${CMAKE_EXECUTABLE_SUFFIX})
  elseif(type STREQUAL "SHARED_LIBRARY" OR type STREQUAL "MODULE_LIBRARY")
    set(prefix ${CMAKE_SHARED_LIBRARY_PREFIX})
    set(suffix ${CMAKE_SHARED_LIBRARY_SUFFIX})
  else()
    message(FATAL_ERROR "vl_copy_beside: ${target} is a ${type}, not a program or a DLL")
  endif()
  get_target_property(own_prefix ${target} PREFIX)
  if(NOT own_prefix STREQUAL "own_prefix-NOTFOUND")
    set(prefix "${own_prefix}")
  endif()
  get_target_property(own_suffix ${target} SUFFIX)
  if(NOT own_suffix STREQUAL "own_suffix-NOTFOUND")
    set(suffix "${own_suffix}")
  endif()
  set(${out} "${prefix}${base}${suffix}" PARENT_SCOPE)
endfunction()

function(vl_copy_beside consumer)
  cmake_parse_arguments(C "" "" "ORIGINALS" ${ARGN})
  get_target_property(dir ${consumer} RUNTIME_OUTPUT_DIRECTORY)
  if(NOT dir)
    get_target_property(dir ${consumer} BINARY_DIR)
  endif()
  foreach(original ${C_ORIGINALS})
    vl_target_file_name(${original} name)
    file(RELATIVE_PATH copy ${CMAKE_BINARY_DIR} ${dir}/${name})
    string(MAKE_C_IDENTIFIER "vl_copy_${copy}" step)
    if(NOT TARGET ${step})
      add_custom_command(OUTPUT ${dir}/${name}
        COMMAND ${CMAKE_COMMAND} -E copy $<TARGET_FILE:${original}> ${dir}/${name}
        DEPENDS ${original}
        COMMENT "Copying ${name} to ${copy}"
        VERBATIM)
      add_custom_target(${step} DEPENDS ${dir}/${name})
      if(BUILD_TESTING)
        add_test(NAME copy_current:${copy}
                 COMMAND ${CMAKE_COMMAND} -E compare_files $<TARGET_FILE:${original}> ${dir}/${name})
        set_tests_properties(copy_current:${copy} PROPERTIES LABELS copies)
      endif()
    endif()
    add_dependencies(${consumer} ${step})
  endforeach()
endfunction()
