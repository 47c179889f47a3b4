# Log files, trace folding and the scope timer.
# logview_run is a tiny program that sets up logging and writes one line, run twice by the tests
# to show what a new run does to the files of the last one.
add_executable(logview_run ${CMAKE_CURRENT_SOURCE_DIR}/logview_run.cc)
target_link_libraries(logview_run PRIVATE zelvo_rtc webrtc_system_wrappers)
target_compile_options(logview_run PRIVATE ${PELORIN_WARNINGS})

pelorin_gtest(zelvo_rtc_logging_unittests
  SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/logview_stream_unittest.cc
          ${CMAKE_CURRENT_SOURCE_DIR}/log_trace_unittest.cc
  LIBS zelvo_rtc webrtc_system_wrappers
  PER_CASE LABELS unit)
target_compile_definitions(zelvo_rtc_logging_unittests PRIVATE
  LOGVIEW_RUN_PATH="$<TARGET_FILE:logview_run>")
add_dependencies(zelvo_rtc_logging_unittests logview_run)
