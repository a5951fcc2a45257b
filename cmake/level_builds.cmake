# Per-level builds of the primitives and the real FFT. A source's file name
# says which processor levels it is compiled for:
#   *_l1.cpp, *_l2.cpp   that level only
#   *_tuned.cpp          levels 1 and 2, once each (one algorithm, two flag sets)
#   *_per_level.cpp      levels 0, 1 and 2, once each
#   any other name       level 0 (baseline x86-64), once, without VL_LEVEL
# Every per-level copy is compiled with VL_LEVEL=<n> and VL_LEVEL<n>_FLAGS, into
# an object library of its own that the static library links. With testing on
# (native builds), a test <target>_level_symbols runs check-level-symbols.sh
# over these objects and the library: no weak or inline symbol compiled with a
# level's flags may lie outside that level's namespace, and no symbol may be
# defined by two members.
#
# Optimised objects hide most escapes: a template or inline function defined
# outside the level namespace and inlined into every caller leaves no symbol at
# -O3, yet the same source gives a weak symbol in an unoptimised build, where
# the linker would then share it between levels. The check therefore always
# reads unoptimised objects as well: a Debug build's own, or, in an optimised
# build, a second -O0 compilation of each per-level source made for the check
# alone (object libraries <target>_l<n>_unoptimised, never linked).

# vl_add_level_library(target SOURCES a.cpp ...)
function(vl_add_level_library target)
  cmake_parse_arguments(A "" "" "SOURCES" ${ARGN})
  if(NOT A_SOURCES)
    message(FATAL_ERROR "vl_add_level_library(${target}): no sources")
  endif()
  set(plain ${A_SOURCES})
  list(FILTER plain EXCLUDE REGEX "_(l1|l2|tuned|per_level)\\.cpp$")
  add_library(${target} STATIC ${plain})
  target_include_directories(${target} PUBLIC ${PROJECT_SOURCE_DIR})
  set(checked)
  set(check_unoptimised OFF)
  if(BUILD_TESTING AND NOT WIN32 AND NOT CMAKE_BUILD_TYPE STREQUAL "Debug")
    set(check_unoptimised ON)
  endif()
  foreach(level 0 1 2)
    set(pattern "_per_level\\.cpp$")
    if(level GREATER 0)
      set(pattern "_(l${level}|tuned|per_level)\\.cpp$")
    endif()
    set(sources ${A_SOURCES})
    list(FILTER sources INCLUDE REGEX "${pattern}")
    if(sources)
      add_library(${target}_l${level} OBJECT ${sources})
      target_include_directories(${target}_l${level} PRIVATE ${PROJECT_SOURCE_DIR})
      target_compile_definitions(${target}_l${level} PRIVATE VL_LEVEL=${level})
      target_compile_options(${target}_l${level} PRIVATE ${VL_LEVEL${level}_FLAGS})
      target_sources(${target} PRIVATE $<TARGET_OBJECTS:${target}_l${level}>)
      list(APPEND checked "${level}=$<JOIN:$<TARGET_OBJECTS:${target}_l${level}>,|>")
      if(check_unoptimised)
        add_library(${target}_l${level}_unoptimised OBJECT ${sources})
        target_include_directories(${target}_l${level}_unoptimised PRIVATE ${PROJECT_SOURCE_DIR})
        target_compile_definitions(${target}_l${level}_unoptimised PRIVATE VL_LEVEL=${level})
        target_compile_options(${target}_l${level}_unoptimised PRIVATE ${VL_LEVEL${level}_FLAGS} -O0)
        list(APPEND checked "${level}=$<JOIN:$<TARGET_OBJECTS:${target}_l${level}_unoptimised>,|>")
      endif()
    endif()
  endforeach()
  # The check reads ELF symbol classes; the mingw-w64 build compiles the same
  # sources, so the native build's check stands for it.
  if(BUILD_TESTING AND NOT WIN32)
    if(NOT CMAKE_NM)
      message(FATAL_ERROR "vl_add_level_library(${target}): no nm found for the per-level symbol check")
    endif()
    add_test(NAME ${target}_level_symbols
             COMMAND sh ${PROJECT_SOURCE_DIR}/cmake/check-level-symbols.sh ${CMAKE_NM} $<TARGET_FILE:${target}>
                     ${checked})
  endif()
endfunction()
