# The Objective-C host API (libpelorin-objc.so), driven as a host drives it: views, bridges and
# the room facade against the scripted gateway and the Debian gateway.
include(${PROJECT_SOURCE_DIR}/platform/apple/objc.cmake)
if(PELORIN_OBJC)
  set(ios_test_support
    ${CMAKE_CURRENT_LIST_DIR}/ios/objc_test_util.mm
    ${CMAKE_CURRENT_LIST_DIR}/ios/room_delegate_recorder.mm
    ${CMAKE_CURRENT_LIST_DIR}/ios/facade_test_util.mm
    ${CMAKE_CURRENT_LIST_DIR}/janus/janus_test_util.cc
    ${CMAKE_CURRENT_LIST_DIR}/rooms/room_test_util.cc
    ${PROJECT_SOURCE_DIR}/tests/fixtures/video/glib_lsan_suppressions.cc)
  # Linked against the shared libraries only, as a host is: one engine, one session client.
  pelorin_gtest(zelvo_rtc_ios_tests
    SOURCES
      ${CMAKE_CURRENT_LIST_DIR}/ios/video_view_unittest.mm
      ${CMAKE_CURRENT_LIST_DIR}/ios/bridges_unittest.mm
      ${CMAKE_CURRENT_LIST_DIR}/ios/facade_unittest.mm
      ${CMAKE_CURRENT_LIST_DIR}/ios/zelvo_player_unittest.mm
      ${PROJECT_SOURCE_DIR}/tests/fixtures/media/media_probe.cc
      ${CMAKE_CURRENT_LIST_DIR}/rooms/asan_options.cc
      ${ios_test_support}
    LIBS pelorin_objc
    PER_CASE LABELS integration TIMEOUT 120)
  pelorin_objc_sources(zelvo_rtc_ios_tests)
  target_include_directories(zelvo_rtc_ios_tests PRIVATE
    $<TARGET_PROPERTY:zelvo_rtc,INTERFACE_INCLUDE_DIRECTORIES>)
  target_compile_definitions(zelvo_rtc_ios_tests PRIVATE
    $<TARGET_PROPERTY:zelvo_rtc,INTERFACE_COMPILE_DEFINITIONS>)

  # A lesson with real media through the facade: the binary moves into a network namespace of
  # its own before main.
  pelorin_gtest(zelvo_rtc_ios_lesson_tests
    SOURCES
      ${PROJECT_SOURCE_DIR}/tests/webrtc/api/netns.cc
      ${CMAKE_CURRENT_LIST_DIR}/ios/facade_lesson_test.mm
      ${PROJECT_SOURCE_DIR}/tests/fixtures/media/media_probe.cc
      ${ios_test_support}
    LIBS pelorin_objc
    PER_CASE LABELS integration TIMEOUT 120)
  pelorin_objc_sources(zelvo_rtc_ios_lesson_tests)
  target_include_directories(zelvo_rtc_ios_lesson_tests PRIVATE
    $<TARGET_PROPERTY:zelvo_rtc,INTERFACE_INCLUDE_DIRECTORIES>)
  target_compile_definitions(zelvo_rtc_ios_lesson_tests PRIVATE
    $<TARGET_PROPERTY:zelvo_rtc,INTERFACE_COMPILE_DEFINITIONS>)
endif()
