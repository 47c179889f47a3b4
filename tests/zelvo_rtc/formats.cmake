# Media formats of the library: PCM resampler (against sox) and AVI file (read back by ffprobe).
pelorin_gtest(zelvo_rtc_formats_tests
  SOURCES
    ${CMAKE_CURRENT_LIST_DIR}/resample_test.cc
    ${CMAKE_CURRENT_LIST_DIR}/avi_file_test.cc
  LIBS zelvo_rtc
  PER_CASE LABELS unit TIMEOUT 120)
