# Plugin handles: the handle base, its statistics and the echo handle, over a fake connection
# and the scripted gateway.
pelorin_gtest(zelvo_rtc_handles_tests
  SOURCES
    ${CMAKE_CURRENT_LIST_DIR}/janus/janus_test_util.cc
    ${CMAKE_CURRENT_LIST_DIR}/handles/fake_peer_connection.cc
    ${CMAKE_CURRENT_LIST_DIR}/handles/handle_stats_unittest.cc
    ${CMAKE_CURRENT_LIST_DIR}/handles/handle_base_unittest.cc
    ${CMAKE_CURRENT_LIST_DIR}/handles/echotest_handler_unittest.cc
    ${PROJECT_SOURCE_DIR}/tests/fixtures/video/glib_lsan_suppressions.cc
  LIBS zelvo_rtc
  PER_CASE LABELS integration TIMEOUT 120)
target_include_directories(zelvo_rtc_handles_tests PRIVATE ${PROJECT_SOURCE_DIR})

# Real media through the Debian gateway: the binary moves into a network namespace of its own.
pelorin_gtest(zelvo_rtc_handles_echo_tests
  SOURCES
    ${PROJECT_SOURCE_DIR}/tests/webrtc/api/netns.cc
    ${CMAKE_CURRENT_LIST_DIR}/janus/janus_test_util.cc
    ${CMAKE_CURRENT_LIST_DIR}/handles/echotest_real_janus_test.cc
    ${PROJECT_SOURCE_DIR}/tests/fixtures/media/media_probe.cc
    ${PROJECT_SOURCE_DIR}/tests/fixtures/video/glib_lsan_suppressions.cc
  LIBS zelvo_rtc
  PER_CASE LABELS integration TIMEOUT 120)
target_include_directories(zelvo_rtc_handles_echo_tests PRIVATE ${PROJECT_SOURCE_DIR})
