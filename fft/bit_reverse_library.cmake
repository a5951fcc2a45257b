# Bit-reversal members of 4-, 8- and 16-byte elements that complete the
# library beside the transforms' own: one source compiled once per tuned level
# (VL_LEVEL 1 and 2) with that level's instruction-set flags.
foreach(level 1 2)
  add_library(vl_fft_bitrev_lib_l${level} OBJECT ${CMAKE_CURRENT_LIST_DIR}/bit_reverse_library_tuned.cpp)
  target_compile_definitions(vl_fft_bitrev_lib_l${level} PRIVATE VL_LEVEL=${level})
  target_include_directories(vl_fft_bitrev_lib_l${level} PRIVATE ${PROJECT_SOURCE_DIR})
  target_sources(vl_fft PRIVATE $<TARGET_OBJECTS:vl_fft_bitrev_lib_l${level}>)
endforeach()
target_compile_options(vl_fft_bitrev_lib_l1 PRIVATE ${VL_LEVEL1_FLAGS})
target_compile_options(vl_fft_bitrev_lib_l2 PRIVATE ${VL_LEVEL2_FLAGS})
