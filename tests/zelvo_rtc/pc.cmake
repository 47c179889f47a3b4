# Peer connections against the real Janus echotest, inside the binary's own network namespace.
pelorin_gtest(zelvo_rtc_pc_echotest_tests
  SOURCES
    ${CMAKE_CURRENT_LIST_DIR}/pc/echotest_unittest.cc
    ${CMAKE_CURRENT_LIST_DIR}/janus/janus_test_util.cc
    ${PROJECT_SOURCE_DIR}/tests/webrtc/api/netns.cc
  LIBS zelvo_rtc webrtc_api
  LABELS integration TIMEOUT 120)
set_tests_properties(zelvo_rtc_pc_echotest_tests PROPERTIES RUN_SERIAL TRUE)
