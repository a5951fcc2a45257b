# The engine benchmark links the engine and reuses the tests' engine fixture
# and scene; WebRTC audio processing runs beside it for comparison (benchmark
# only).
pkg_check_modules(VL_ENGINE_WEBRTC REQUIRED IMPORTED_TARGET webrtc-audio-processing)
add_executable(engine_bench ${src})
target_include_directories(engine_bench PRIVATE ${PROJECT_SOURCE_DIR})
target_link_libraries(engine_bench PRIVATE benchmark::benchmark vl_engine PkgConfig::VL_ENGINE_WEBRTC)
