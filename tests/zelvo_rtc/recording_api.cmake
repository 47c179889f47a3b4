# Microphone recorder, WAV/MP3 conversion and the engine's recording API: files read back by
# sox, ffprobe and ffmpeg and compared with the lame command line; recordings of the file
# microphone, an Xvfb of their own and a test camera, streams through nginx-rtmp.
pelorin_gtest(zelvo_rtc_recording_unittests
  SOURCES
    ${CMAKE_CURRENT_LIST_DIR}/recording/janus_wav_record_unittest.cc
  LIBS zelvo_rtc
  PER_CASE LABELS unit TIMEOUT 120)
pelorin_gtest(zelvo_rtc_recording_tests
  SOURCES
    ${CMAKE_CURRENT_LIST_DIR}/recording/recording_api_test.cc
    ${CMAKE_CURRENT_LIST_DIR}/rooms/asan_options.cc
    ${PROJECT_SOURCE_DIR}/tests/fixtures/video/glib_lsan_suppressions.cc
    ${PROJECT_SOURCE_DIR}/tests/fixtures/video/xvfb.cc
  LIBS zelvo_rtc X11
  PER_CASE LABELS integration TIMEOUT 120)
