# Rooms: the videoroom publisher, its member table and listeners, room administration and the room
# service; against the fake gateway with the videoroom extension and the real Debian Janus.
pelorin_gtest(zelvo_rtc_rooms_tests
  SOURCES
    ${CMAKE_CURRENT_LIST_DIR}/janus/janus_test_util.cc
    ${CMAKE_CURRENT_LIST_DIR}/rooms/room_test_util.cc
    ${CMAKE_CURRENT_LIST_DIR}/rooms/videoroom_ids_unittest.cc
    ${CMAKE_CURRENT_LIST_DIR}/rooms/videoroom_fake_unittest.cc
    ${CMAKE_CURRENT_LIST_DIR}/rooms/videoroom_janus_unittest.cc
    ${CMAKE_CURRENT_LIST_DIR}/rooms/room_service_unittest.cc
    ${CMAKE_CURRENT_LIST_DIR}/rooms/asan_options.cc
    ${PROJECT_SOURCE_DIR}/tests/fixtures/video/glib_lsan_suppressions.cc
  LIBS zelvo_rtc
  PER_CASE LABELS integration TIMEOUT 120)
target_include_directories(zelvo_rtc_rooms_tests PRIVATE ${PROJECT_SOURCE_DIR})

# A lesson with real media through the Debian gateway and the gateway front: the binary moves
# into a network namespace of its own.
pelorin_gtest(zelvo_rtc_rooms_media_tests
  SOURCES
    ${PROJECT_SOURCE_DIR}/tests/webrtc/api/netns.cc
    ${CMAKE_CURRENT_LIST_DIR}/janus/janus_test_util.cc
    ${CMAKE_CURRENT_LIST_DIR}/rooms/room_test_util.cc
    ${CMAKE_CURRENT_LIST_DIR}/rooms/lesson_media_test.cc
    ${PROJECT_SOURCE_DIR}/tests/fixtures/media/media_probe.cc
    ${PROJECT_SOURCE_DIR}/tests/fixtures/video/glib_lsan_suppressions.cc
  LIBS zelvo_rtc
  LABELS integration TIMEOUT 120)
target_include_directories(zelvo_rtc_rooms_media_tests PRIVATE ${PROJECT_SOURCE_DIR})
# Alone: its tone and picture checks need the encoders and decoders of two hosts in real time,
# which a machine busy with the rest of the suite (fuzzers among it) cannot always give.
set_tests_properties(zelvo_rtc_rooms_media_tests PROPERTIES RUN_SERIAL TRUE)
