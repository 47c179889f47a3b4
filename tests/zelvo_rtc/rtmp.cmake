# The RTMP wrapper and the HLS writer. Their two sources are built in here with the RTMP library
# so these tests do not wait on the rest of zelvo_rtc.
pelorin_gtest(zelvo_rtc_rtmp_tests
  SOURCES
    ${CMAKE_CURRENT_SOURCE_DIR}/rtmp/srs_rtmp_unittest.cc
    ${CMAKE_CURRENT_SOURCE_DIR}/rtmp/srs_hls_writer_unittest.cc
    ${PROJECT_SOURCE_DIR}/zelvo_rtc/SrsRtmp.cc
    ${PROJECT_SOURCE_DIR}/zelvo_rtc/srs_hls_writer.cc
  LIBS vendors_srs webrtc_base
  PER_CASE LABELS integration TIMEOUT 120)
