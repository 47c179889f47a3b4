#!/usr/bin/env bash
# Seed corpus for the media-format fuzz targets, made with ffmpeg: make_corpus.sh CORPUS_DIR.
# The target is told by the folder's name (<target>_corpus).
set -euo pipefail
dir=$1
mkdir -p "$dir"
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT
ff() { ffmpeg -nostdin -v error -y "$@"; }
src=(-f lavfi -i testsrc=size=64x48:rate=10 -f lavfi -i sine=sample_rate=16000 -t 0.6)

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
  *)
    echo "make_corpus.sh: unknown corpus folder $dir" >&2
    exit 1
    ;;
esac
