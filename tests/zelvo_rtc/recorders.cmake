# Recorders: the recorder base, the FLV/RTMP recorder and the AVI recorder; files read back by
# ffprobe and ffmpeg, streams through nginx-rtmp, screens and windows of an Xvfb of their own.
pelorin_gtest(zelvo_rtc_recorders_unittests
  SOURCES
    ${CMAKE_CURRENT_LIST_DIR}/recorders/screen_capture_unittest.cc
    ${CMAKE_CURRENT_LIST_DIR}/recorders/avi_wrapper_unittest.cc
    ${CMAKE_CURRENT_LIST_DIR}/rooms/asan_options.cc
  LIBS zelvo_rtc
  PER_CASE LABELS unit TIMEOUT 120)
pelorin_gtest(zelvo_rtc_recorders_tests
  SOURCES
    ${CMAKE_CURRENT_LIST_DIR}/recorders/recorders_engine_test.cc
    ${CMAKE_CURRENT_LIST_DIR}/rooms/asan_options.cc
    ${PROJECT_SOURCE_DIR}/tests/fixtures/video/glib_lsan_suppressions.cc
    ${PROJECT_SOURCE_DIR}/tests/fixtures/video/xvfb.cc
  LIBS zelvo_rtc X11
  PER_CASE LABELS integration TIMEOUT 120)
