# Frame-stage and rate-conversion benchmark; the speexdsp preprocessor and
# resampler and soxr run beside the engine's stages for comparison (benchmark
# only).
pkg_check_modules(VL_STAGES_SPEEX REQUIRED IMPORTED_TARGET speexdsp)
pkg_check_modules(VL_STAGES_SOXR REQUIRED IMPORTED_TARGET soxr)
add_executable(stages_bench ${src})
target_include_directories(stages_bench PRIVATE ${PROJECT_SOURCE_DIR})
target_link_libraries(stages_bench PRIVATE benchmark::benchmark vl_engine PkgConfig::VL_STAGES_SPEEX
                      PkgConfig::VL_STAGES_SOXR)
