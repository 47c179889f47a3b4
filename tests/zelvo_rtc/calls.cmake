# Call and record/play handles: signalling against the scripted gateway over fake connections.
pelorin_gtest(zelvo_rtc_calls_tests
  SOURCES
    ${CMAKE_CURRENT_LIST_DIR}/janus/janus_test_util.cc
    ${CMAKE_CURRENT_LIST_DIR}/handles/fake_peer_connection.cc
    ${CMAKE_CURRENT_LIST_DIR}/calls/call_handler_fake_unittest.cc
    ${CMAKE_CURRENT_LIST_DIR}/calls/recordplay_handler_fake_unittest.cc
    ${PROJECT_SOURCE_DIR}/tests/fixtures/video/glib_lsan_suppressions.cc
  LIBS zelvo_rtc
  PER_CASE LABELS integration TIMEOUT 120)
target_include_directories(zelvo_rtc_calls_tests PRIVATE ${PROJECT_SOURCE_DIR})

# Against the Debian gateway with real media: the binary moves into a network namespace of its own.
pelorin_gtest(zelvo_rtc_calls_janus_tests
  SOURCES
    ${PROJECT_SOURCE_DIR}/tests/webrtc/api/netns.cc
    ${CMAKE_CURRENT_LIST_DIR}/janus/janus_test_util.cc
    ${CMAKE_CURRENT_LIST_DIR}/calls/calls_janus.cc
    ${CMAKE_CURRENT_LIST_DIR}/calls/calls_real_janus_test.cc
    ${PROJECT_SOURCE_DIR}/tests/fixtures/video/glib_lsan_suppressions.cc
  LIBS zelvo_rtc
  PER_CASE LABELS integration TIMEOUT 120)
target_include_directories(zelvo_rtc_calls_janus_tests PRIVATE ${PROJECT_SOURCE_DIR})
