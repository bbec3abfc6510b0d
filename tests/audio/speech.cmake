# Speech frames: resampler, voice-activity gate (scripted and real model),
# gain control and framing. Included from this folder's CMakeLists.txt.
# KissFFT: the reference the real FFT is tested and measured against.
pkg_check_modules(KISSFFT REQUIRED IMPORTED_TARGET GLOBAL kissfft-float)
add_library(briva_speech_fixtures STATIC speech_fixtures.cpp kiss_real_transform.cpp)
briva_target(briva_speech_fixtures)
target_include_directories(briva_speech_fixtures PUBLIC ${CMAKE_CURRENT_LIST_DIR})
target_link_libraries(briva_speech_fixtures PUBLIC briva_speech PRIVATE PkgConfig::KISSFFT)

briva_test(speech_tests
  speech_resampler_test.cpp
  speech_real_fft_test.cpp
  speech_vad_gate_test.cpp
  speech_agc_test.cpp
  speech_framing_test.cpp
  speech_model_path_test.cpp
  speech_onnx_vad_test.cpp)
target_link_libraries(speech_tests PRIVATE briva_speech briva_speech_fixtures briva_audio_fakes)
briva_stage_speech_resources(speech_tests)
