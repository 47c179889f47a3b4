# Janus session over HTTP long poll and WebSocket: frames, WebSocket client, HTTP requests, session
# client, update check and download; against the scripted fake gateway and the real Debian Janus.
pelorin_gtest(zelvo_rtc_janus_tests
  SOURCES
    ${CMAKE_CURRENT_LIST_DIR}/janus/janus_test_util.cc
    ${CMAKE_CURRENT_LIST_DIR}/janus/websocketframe_unittest.cc
    ${CMAKE_CURRENT_LIST_DIR}/janus/websocketclient_unittest.cc
    ${CMAKE_CURRENT_LIST_DIR}/janus/janus_client_unittest.cc
    ${CMAKE_CURRENT_LIST_DIR}/janus/janus_fake_session_unittest.cc
    ${CMAKE_CURRENT_LIST_DIR}/janus/janus_update_unittest.cc
    ${CMAKE_CURRENT_LIST_DIR}/janus/janus_tls_unittest.cc
    ${CMAKE_CURRENT_LIST_DIR}/janus/janus_request_unittest.cc
    ${CMAKE_CURRENT_LIST_DIR}/janus/janus_threads_unittest.cc
    ${CMAKE_CURRENT_LIST_DIR}/janus/test_http_server.cc
  LIBS zelvo_rtc
  PER_CASE LABELS integration TIMEOUT 120)
target_include_directories(zelvo_rtc_janus_tests PRIVATE ${PROJECT_SOURCE_DIR})
