# Player and HTTP progressive stream: ffmpeg-made FLV and WebM fixtures played from files, from
# the range server in tests/fixtures/http and from nginx-rtmp, measured at the file speaker.
pelorin_gtest(zelvo_rtc_http_stream_tests
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/player/http_stream_test.cc
  LIBS zelvo_rtc
  PER_CASE LABELS integration TIMEOUT 120)
target_include_directories(zelvo_rtc_http_stream_tests PRIVATE ${PROJECT_SOURCE_DIR})
pelorin_gtest(zelvo_rtc_player_tests
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/player/flv_player_test.cc
  LIBS zelvo_rtc
  PER_CASE LABELS integration TIMEOUT 120)
target_include_directories(zelvo_rtc_player_tests PRIVATE ${PROJECT_SOURCE_DIR})
