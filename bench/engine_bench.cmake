# The engine benchmark links the engine and reuses the tests' engine fixture
# and scene; WebRTC audio processing runs beside it for comparison when the
# library is installed (benchmark only).
if(PKG_CONFIG_FOUND)
  pkg_check_modules(VL_ENGINE_WEBRTC QUIET IMPORTED_TARGET webrtc-audio-processing)
endif()
add_executable(engine_bench ${CMAKE_CURRENT_SOURCE_DIR}/engine_bench.cpp)
target_include_directories(engine_bench PRIVATE ${PROJECT_SOURCE_DIR})
target_link_libraries(engine_bench PRIVATE benchmark::benchmark vl_engine)
if(VL_ENGINE_WEBRTC_FOUND)
  target_link_libraries(engine_bench PRIVATE PkgConfig::VL_ENGINE_WEBRTC)
  target_compile_definitions(engine_bench PRIVATE VL_HAVE_WEBRTC_APM=1)
else()
  message(STATUS "webrtc-audio-processing not found: engine_bench runs without the comparison")
endif()
