# Fuzz targets for the parsers of outside input in zelvo_rtc and the kit: INI and config files,
# WebSocket frames, HTTP responses, the gateway's JSON, WAV files (reader and file player) and
# MP3 files. Each target builds the parser's own sources with coverage; the seeds come from the
# media corpus script.
set(zelvo_fuzz_dir ${CMAKE_CURRENT_LIST_DIR}/fuzz)
set(zelvo_fuzz_corpus ${PROJECT_SOURCE_DIR}/tests/vendors/flv/fuzz/make_corpus.sh)
set(zelvo_rtc_dir ${PROJECT_SOURCE_DIR}/zelvo_rtc)
pelorin_fuzzer(ini_fuzzer
  SOURCES ${zelvo_fuzz_dir}/ini_fuzzer.cc ${zelvo_rtc_dir}/Ini.cc
  LIBS zelvo_rtc CORPUS_SCRIPT ${zelvo_fuzz_corpus})
pelorin_fuzzer(websocket_frame_fuzzer
  SOURCES ${zelvo_fuzz_dir}/websocket_frame_fuzzer.cc ${zelvo_rtc_dir}/websocketframe.cc
  CORPUS_SCRIPT ${zelvo_fuzz_corpus})
pelorin_fuzzer(http_client_response_fuzzer
  SOURCES ${zelvo_fuzz_dir}/http_client_response_fuzzer.cc ${PROJECT_SOURCE_DIR}/webrtc/base/httpcommon.cc
  LIBS webrtc_base CORPUS_SCRIPT ${zelvo_fuzz_corpus})
pelorin_fuzzer(janus_json_fuzzer
  SOURCES ${zelvo_fuzz_dir}/janus_json_fuzzer.cc ${zelvo_rtc_dir}/janus_client2.cc
    ${zelvo_rtc_dir}/janus_room_types.cc
  LIBS zelvo_rtc CORPUS_SCRIPT ${zelvo_fuzz_corpus})
pelorin_fuzzer(wav_fuzzer
  SOURCES ${zelvo_fuzz_dir}/wav_fuzzer.cc ${PROJECT_SOURCE_DIR}/webrtc/common_audio/wav_file.cc
  INSTRUMENT webrtc_media_file
  LIBS webrtc_common_audio CORPUS_SCRIPT ${zelvo_fuzz_corpus})
pelorin_fuzzer(mp3_fuzzer
  SOURCES ${zelvo_fuzz_dir}/mp3_fuzzer.cc
    ${PROJECT_SOURCE_DIR}/webrtc/modules/audio_coding/codecs/mp3/mp3_in_stream.cc
  LIBS webrtc_audio_coding CORPUS_SCRIPT ${zelvo_fuzz_corpus})
