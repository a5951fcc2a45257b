# The real FFT next to FFTW (single precision); FFTW is a benchmark-only dependency.
pkg_check_modules(FFTW3F REQUIRED IMPORTED_TARGET fftw3f)
add_executable(fft_bench ${src})
target_include_directories(fft_bench PRIVATE ${PROJECT_SOURCE_DIR})
target_link_libraries(fft_bench PRIVATE benchmark::benchmark vl_fft PkgConfig::FFTW3F)
