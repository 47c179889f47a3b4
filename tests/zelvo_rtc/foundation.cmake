# Configuration stores, room value types and the engine holder's threads.
set(foundation_test_sources
  ${CMAKE_CURRENT_SOURCE_DIR}/janus_room_types_unittest.cc
  ${CMAKE_CURRENT_SOURCE_DIR}/ini_unittest.cc
  ${CMAKE_CURRENT_SOURCE_DIR}/janus_config_unittest.cc
  ${CMAKE_CURRENT_SOURCE_DIR}/janus_device_api_unittest.cc)
pelorin_gtest(zelvo_rtc_foundation_unittests
  SOURCES ${foundation_test_sources}
  LIBS zelvo_rtc
  PER_CASE LABELS unit)
