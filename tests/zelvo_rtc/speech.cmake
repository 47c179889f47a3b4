# Speech-assessment client: uploads to the scripted service of tests/fixtures/speech over wss
# with a test CA; Speex records decoded back with libspeex.
pelorin_gtest(zelvo_rtc_speech_tests
  SOURCES
    ${CMAKE_CURRENT_LIST_DIR}/speech/lls_recognizer_test.cc
    ${CMAKE_CURRENT_LIST_DIR}/janus/janus_test_util.cc
  LIBS zelvo_rtc
  PER_CASE LABELS integration TIMEOUT 120)
target_include_directories(zelvo_rtc_speech_tests PRIVATE ${PROJECT_SOURCE_DIR})
