# Frame-stage benchmark; the speexdsp preprocessor runs beside the noise
# suppressor for comparison when the library is installed (benchmark only).
if(PKG_CONFIG_FOUND)
  pkg_check_modules(VL_STAGES_SPEEX QUIET IMPORTED_TARGET speexdsp)
endif()
add_executable(stages_bench ${CMAKE_CURRENT_SOURCE_DIR}/stages_bench.cpp)
target_include_directories(stages_bench PRIVATE ${PROJECT_SOURCE_DIR})
target_link_libraries(stages_bench PRIVATE benchmark::benchmark vl_engine)
if(VL_STAGES_SPEEX_FOUND)
  target_link_libraries(stages_bench PRIVATE PkgConfig::VL_STAGES_SPEEX)
  target_compile_definitions(stages_bench PRIVATE VL_HAVE_SPEEXDSP=1)
else()
  message(STATUS "speexdsp not found: stages_bench runs without the comparison")
endif()
