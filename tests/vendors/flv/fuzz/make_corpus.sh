#!/usr/bin/env bash
# Seed corpora of the fuzz targets for file and stream parsers, made with ffmpeg, lame and
# python: make_corpus.sh CORPUS_DIR. The target is told by the folder's name (<target>_corpus).
set -euo pipefail
dir=$1
mkdir -p "$dir"
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT
ff() { ffmpeg -nostdin -v error -y "$@"; }
src=(-f lavfi -i testsrc=size=64x48:rate=10 -f lavfi -i sine=sample_rate=16000 -t 0.6)
video10=(-f lavfi -i testsrc=size=64x48:rate=10 -t 0.5)
audio22k=(-f lavfi -i sine=sample_rate=22050 -t 0.3)
tone=(-f lavfi -i sine=frequency=440:sample_rate=16000 -t 0.2)

case "$(basename "$dir")" in
  flv_tag_fuzzer_corpus)
    ff "${src[@]}" -c:v libx264 -preset ultrafast -g 3 -bf 0 -c:a aac -b:a 24k \
      -flvflags add_keyframe_index "$dir/indexed.flv"
    ff "${src[@]}" -c:v libx264 -preset ultrafast -g 3 -c:a aac -b:a 24k "$dir/plain.flv"
    ff -f lavfi -i sine=sample_rate=44100 -t 0.3 -c:a aac -ac 2 "$dir/audio.flv"
    head -c 700 "$dir/plain.flv" > "$dir/truncated.flv"
    ;;
  amf0_fuzzer_corpus)
    ff "${src[@]}" -c:v libx264 -preset ultrafast -c:a aac -flvflags add_keyframe_index "$tmp/a.flv"
    # The body of the first tag (the metadata): 24 bytes in, data size at 14..16.
    python3 - "$tmp/a.flv" "$dir/meta.amf" <<'PY'
import sys
d = open(sys.argv[1], 'rb').read()
n = int.from_bytes(d[14:17], 'big')
open(sys.argv[2], 'wb').write(d[24:24 + n])
PY
    printf '\x02\x00\x0aonMetaData\x08\x00\x00\x00\x01\x00\x01a\x00\x40\x00\x00\x00\x00\x00\x00\x00\x00\x00\x09' > "$dir/small.amf"
    printf '\x0a\x00\x00\x00\x02\x01\x01\x0b\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00' > "$dir/strict.amf"
    ;;
  sps_adts_fuzzer_corpus)
    for size in 64x48 1280x720 322x242; do
      ff -f lavfi -i "testsrc=size=$size" -frames:v 1 -pix_fmt yuv420p -c:v libx264 -preset ultrafast -profile:v high \
        -f h264 "$dir/au_$size.h264"
      # The SPS NAL unit alone (from its header byte up to the next start code).
      python3 - "$dir/au_$size.h264" "$dir/sps_$size" <<'PY'
import sys
d = open(sys.argv[1], 'rb').read()
i = d.find(b'\x00\x00\x01\x67')
j = d.find(b'\x00\x00\x01', i + 4)
open(sys.argv[2], 'wb').write(d[i + 3:j].rstrip(b'\x00'))
PY
    done
    ff -f lavfi -i sine=sample_rate=22050 -t 0.1 -c:a aac -f adts "$dir/tone.aac"
    printf '\x12\x10' > "$dir/asc"
    ;;
  avi_fuzzer_corpus)
    ff -f lavfi -i testsrc=size=32x24:rate=10 -f lavfi -i sine=sample_rate=8000 -t 0.3 \
      -c:v rawvideo -pix_fmt yuv420p -c:a pcm_s16le -fflags +bitexact -map_metadata -1 "$dir/av.avi"
    ff -f lavfi -i testsrc=size=32x24:rate=10 -t 0.3 -c:v mjpeg -fflags +bitexact \
      -map_metadata -1 "$dir/mjpeg.avi"
    ;;
  aac_decoder_fuzzer_corpus)
    # A selector byte (odd: a 2-byte AudioSpecificConfig follows), then ADTS frames.
    ff -f lavfi -i sine=sample_rate=16000 -t 0.3 -c:a aac -b:a 32k -f adts "$tmp/mono16k.aac"
    ff -f lavfi -i sine=sample_rate=44100 -t 0.3 -ac 2 -c:a aac -b:a 64k -f adts "$tmp/stereo44k.aac"
    { printf '\x20'; cat "$tmp/mono16k.aac"; } > "$dir/adts-16k-mono"
    { printf '\x20'; cat "$tmp/stereo44k.aac"; } > "$dir/adts-44k-stereo"
    { printf '\x21\x14\x08'; cat "$tmp/mono16k.aac"; } > "$dir/config-16k-mono"
    { printf '\x21\x12\x10'; cat "$tmp/stereo44k.aac"; } > "$dir/config-44k-stereo"
    ;;
  srs_flv_fuzzer_corpus)
    ff "${video10[@]}" "${audio22k[@]}" -c:v libx264 -preset ultrafast -g 3 -bf 0 -c:a aac -b:a 24k "$dir/av.flv"
    ff "${video10[@]}" -c:v libx264 -preset ultrafast -g 3 -bf 2 -an "$dir/video-bframes.flv"
    ff "${audio22k[@]}" -c:a aac -b:a 24k "$dir/audio.flv"
    head -c 900 "$dir/av.flv" > "$dir/cut.flv"
    ;;
  srs_raw_fuzzer_corpus)
    ff "${video10[@]}" -c:v libx264 -preset ultrafast -g 3 -bf 0 -x264-params slices=2 -f h264 "$tmp/v.h264"
    ff "${audio22k[@]}" -c:a aac -b:a 24k -f adts "$tmp/a.aac"
    for sel in 0 1 65 129; do { printf "\\x$(printf %02x $sel)"; head -c 6000 "$tmp/v.h264"; } > "$dir/h264-$sel"; done
    for sel in 2 66; do { printf "\\x$(printf %02x $sel)"; head -c 3000 "$tmp/a.aac"; } > "$dir/adts-$sel"; done
    { printf '\x2b'; seq 1 100; } > "$dir/raw-pcm"
    ;;
  ini_fuzzer_corpus)
    printf '[main]\nserver=10.0.0.1\nport=8088\n; comment\n[audio]\nvolume = 80\nmic=USB Mic\n' > "$dir/plain.ini"
    printf '\xef\xbb\xbf[main]\r\nkey=value with spaces \r\n\r\n[empty]\r\n' > "$dir/bom-crlf.ini"
    printf '{"main": {"server": "10.0.0.1", "port": 8088, "nested": {"a": 1}}, "audio": {"volume": "80"}}' \
      > "$dir/config.json"
    ;;
  websocket_frame_fuzzer_corpus)
    python3 - "$dir" <<'PY'
import os, struct, sys
out = sys.argv[1]
def frame(opcode, payload, fin=True, mask=None):
    b = bytes([(0x80 if fin else 0) | opcode])
    n = len(payload)
    m = 0x80 if mask else 0
    if n < 126: b += bytes([m | n])
    elif n < 65536: b += bytes([m | 126]) + struct.pack(">H", n)
    else: b += bytes([m | 127]) + struct.pack(">Q", n)
    if mask:
        b += mask
        payload = bytes(c ^ mask[i % 4] for i, c in enumerate(payload))
    return b + payload
text = b'{"janus":"success","transaction":"abc","data":{"id":123}}'
open(os.path.join(out, "text"), "wb").write(frame(1, text))
open(os.path.join(out, "fragments"), "wb").write(frame(1, text[:10], fin=False) + frame(9, b"ping") + frame(0, text[10:]))
open(os.path.join(out, "long"), "wb").write(frame(2, bytes(300)) + frame(2, bytes(70000)))
open(os.path.join(out, "masked-close"), "wb").write(frame(8, b"\x03\xe8bye", mask=b"\x01\x02\x03\x04"))
PY
    ;;
  http_client_response_fuzzer_corpus)
    printf '\x10HTTP/1.1 200 OK\r\nContent-Type: application/json\r\nContent-Length: 17\r\n\r\n{"janus":"ack"}\r\n' > "$dir/length"
    printf '\x05HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n5\r\nhello\r\n6;ext=1\r\n world\r\n0\r\nTrailer: x\r\n\r\n' > "$dir/chunked"
    printf '\x30HTTP/1.0 302 Found\r\nLocation: http://127.0.0.1/x\r\nConnection: close\r\n\r\nbody until close' > "$dir/close"
    printf '\x8aHTTP/1.1 204 No Content\r\nContent-Length: 10\r\n\r\n' > "$dir/head"
    ;;
  janus_json_fuzzer_corpus)
    printf '{"janus":"success","session_id":1,"transaction":"t1","data":{"id":4242}}' > "$dir/create"
    printf '{"janus":"event","sender":7,"plugindata":{"plugin":"janus.plugin.videoroom","data":{"videoroom":"success","list":[{"room":1234,"description":"Demo","max_publishers":6,"bitrate":128000,"fir_freq":10,"secret":"s","is_private":false}]}}}' > "$dir/list"
    printf '{"janus":"event","plugindata":{"data":{"videoroom":"event","publishers":[{"id":1,"display":"a","audio_codec":"opus","video_codec":"vp8"}]}},"jsep":{"type":"offer","sdp":"v=0\\r\\n"}}' > "$dir/publishers"
    printf '[{"janus":"keepalive"},{"janus":"webrtcup","sender":3}]' > "$dir/batch"
    printf '[{"janus":"ack","session_id":1,"transaction":"t1"},{"janus":"event","session_id":1,"sender":7,"transaction":"t1","plugindata":{"plugin":"janus.plugin.echotest","data":{"result":"ok"}},"jsep":{"type":"answer","sdp":"v=0\r\n"}},{"janus":"ack","session_id":1,"transaction":"t2"},{"janus":"success","session_id":1,"transaction":"t3","data":{"id":9}}]' > "$dir/routed"
    printf '[{"janus":"webrtcup","session_id":1,"sender":7},{"janus":"media","session_id":1,"sender":7,"type":"video","receiving":false},{"janus":"slowlink","session_id":1,"sender":7,"uplink":true,"lost":12},{"janus":"hangup","session_id":1,"sender":7,"reason":"DTLS alert"},{"janus":"detached","session_id":1,"sender":7}]' > "$dir/handle-events"
    printf '[{"janus":"error","session_id":1,"transaction":"t1","error":{"code":458,"reason":"No such session 1"}},{"janus":"success","session_id":1,"transaction":"t4"}]' > "$dir/session-end"
    ;;
  wav_fuzzer_corpus)
    ff "${tone[@]}" -c:a pcm_s16le "$tmp/s16.wav"; { printf '\x00'; cat "$tmp/s16.wav"; } > "$dir/s16"
    ff "${tone[@]}" -ac 2 -ar 22050 -c:a pcm_s16le "$tmp/st.wav"; { printf '\x1b'; cat "$tmp/st.wav"; } > "$dir/stereo-loop"
    ff "${tone[@]}" -ar 8000 -c:a pcm_alaw "$tmp/alaw.wav"; { printf '\x03'; cat "$tmp/alaw.wav"; } > "$dir/alaw"
    ff "${tone[@]}" -ar 8000 -c:a pcm_mulaw "$tmp/ulaw.wav"; { printf '\x00'; cat "$tmp/ulaw.wav"; } > "$dir/ulaw"
    ;;
  mp3_fuzzer_corpus)
    ff "${tone[@]}" -f s16le "$tmp/tone.raw"
    lame --quiet -r -s 16 -m m "$tmp/tone.raw" "$tmp/cbr.mp3"
    lame --quiet -r -s 16 -m m -V 5 --add-id3v2 --tt fuzz "$tmp/tone.raw" "$tmp/vbr.mp3"
    { printf '\x10'; cat "$tmp/cbr.mp3"; } > "$dir/cbr"
    { printf '\x03'; cat "$tmp/vbr.mp3"; } > "$dir/vbr-id3"
    ;;
  *)
    echo "make_corpus.sh: unknown corpus folder $dir" >&2
    exit 1
    ;;
esac
