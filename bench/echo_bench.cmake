# Echo canceller benchmark, side by side with speexdsp's (a benchmark-only dependency).
pkg_check_modules(SPEEXDSP REQUIRED IMPORTED_TARGET speexdsp)
add_executable(echo_bench ${src})
target_include_directories(echo_bench PRIVATE ${PROJECT_SOURCE_DIR})
target_link_libraries(echo_bench PRIVATE benchmark::benchmark vl_echo PkgConfig::SPEEXDSP)
