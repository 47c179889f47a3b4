# Sound effects and audio files: WAV and MP3 files made by sox and lame, played through the
# voice engine into the file speaker.
pelorin_gtest(zelvo_rtc_sounds_tests
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/sounds/rtc_audio_engine_test.cc
  LIBS zelvo_rtc
  PER_CASE LABELS integration TIMEOUT 120)
target_include_directories(zelvo_rtc_sounds_tests PRIVATE ${PROJECT_SOURCE_DIR})
