# Video engine: window manager, renders, camera proxy and screen capturer.
pelorin_gtest(zelvo_rtc_video_unittests
  SOURCES
    ${CMAKE_CURRENT_LIST_DIR}/video/janus_video_manager_unittest.cc
    ${CMAKE_CURRENT_LIST_DIR}/video/janus_video_render_unittest.cc
  LIBS zelvo_rtc
  PER_CASE LABELS unit)
