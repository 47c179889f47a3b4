# Video engine: window manager, renders, camera proxy and screen capturer.
pelorin_gtest(zelvo_rtc_video_unittests
  SOURCES
    ${CMAKE_CURRENT_LIST_DIR}/video/janus_video_manager_unittest.cc
    ${CMAKE_CURRENT_LIST_DIR}/video/janus_video_render_unittest.cc
    ${CMAKE_CURRENT_LIST_DIR}/video/janus_video_capturer_unittest.cc
    ${CMAKE_CURRENT_LIST_DIR}/video/janus_screen_capturer_unittest.cc
    ${PROJECT_SOURCE_DIR}/tests/fixtures/video/glib_lsan_suppressions.cc
    ${PROJECT_SOURCE_DIR}/tests/fixtures/video/xvfb.cc
  LIBS zelvo_rtc X11
  PER_CASE LABELS unit)
