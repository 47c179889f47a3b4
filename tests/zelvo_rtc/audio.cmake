# Audio devices: the interposed module and transport, the ring buffer, and the engine's device
# calls, over a scripted platform module and over a PulseAudio daemon of the tests' own.
pelorin_gtest(zelvo_rtc_audio_unittests
  SOURCES
    ${CMAKE_CURRENT_LIST_DIR}/audio/audio_transport_unittest.cc
    ${CMAKE_CURRENT_LIST_DIR}/audio/janus_audio_buffer_unittest.cc
    ${CMAKE_CURRENT_LIST_DIR}/audio/janus_audio_device_module_unittest.cc
  LIBS zelvo_rtc
  PER_CASE LABELS unit)
pelorin_gtest(zelvo_rtc_audio_pulse_tests
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/audio/janus_audio_pulse_test.cc
  LIBS zelvo_rtc
  PER_CASE LABELS integration TIMEOUT 120)
