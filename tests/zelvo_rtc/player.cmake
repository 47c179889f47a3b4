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
# The response parser's fuzz target; HttpStream's source is built in so libFuzzer sees it.
pelorin_fuzzer(http_response_fuzzer
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/player/fuzz/http_response_fuzzer.cc
    ${PROJECT_SOURCE_DIR}/zelvo_rtc/HttpStream.cc
  LIBS webrtc_base
  CORPUS_SCRIPT ${CMAKE_CURRENT_LIST_DIR}/player/fuzz/make_corpus.sh SECONDS 20)
if(TARGET http_response_fuzzer)
  target_include_directories(http_response_fuzzer PRIVATE ${PROJECT_SOURCE_DIR})
endif()
