# Audio device test: its own module's loopback and the voice-engine channel loop, against a
# PulseAudio daemon of the tests' own with null sinks.
pelorin_gtest(zelvo_rtc_loopback_tests
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/loopback/audio_test_test.cc
  LIBS zelvo_rtc
  PER_CASE LABELS integration TIMEOUT 120)
target_include_directories(zelvo_rtc_loopback_tests PRIVATE ${PROJECT_SOURCE_DIR})
