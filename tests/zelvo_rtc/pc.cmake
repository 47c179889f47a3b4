# Peer connections against the real Janus echotest, inside the binary's own network namespace.
pelorin_gtest(zelvo_rtc_pc_echotest_tests
  SOURCES
    ${CMAKE_CURRENT_LIST_DIR}/pc/echotest_unittest.cc
    ${CMAKE_CURRENT_LIST_DIR}/janus/janus_test_util.cc
    ${PROJECT_SOURCE_DIR}/tests/webrtc/api/netns.cc
  LIBS zelvo_rtc webrtc_api
  LABELS integration TIMEOUT 120)
set_tests_properties(zelvo_rtc_pc_echotest_tests PROPERTIES RUN_SERIAL TRUE)
# Our publication through the real videoroom to a plain webrtcbin subscriber: audio time stamps,
# the concealment the subscriber needs and the video target the room sets.
pkg_check_modules(PC_ROOM_GST REQUIRED IMPORTED_TARGET gstreamer-1.0 gstreamer-sdp-1.0)
find_library(PC_ROOM_GST_WEBRTC NAMES libgstwebrtc-1.0.so.0 gstwebrtc-1.0 REQUIRED)
pelorin_gtest(zelvo_rtc_pc_room_media_tests
  SOURCES
    ${CMAKE_CURRENT_LIST_DIR}/pc/room_media_test.cc
    ${CMAKE_CURRENT_LIST_DIR}/janus/janus_test_util.cc
    ${PROJECT_SOURCE_DIR}/tests/webrtc/api/netns.cc
  LIBS zelvo_rtc webrtc_api PkgConfig::PC_ROOM_GST ${PC_ROOM_GST_WEBRTC}
  LABELS integration TIMEOUT 120)
target_include_directories(zelvo_rtc_pc_room_media_tests SYSTEM PRIVATE
  ${PROJECT_SOURCE_DIR}/third_party/unpacked/gst-bad-dev/usr/include/gstreamer-1.0)
set_tests_properties(zelvo_rtc_pc_room_media_tests PROPERTIES RUN_SERIAL TRUE)
