#!/usr/bin/env bash
# Seed corpus of the WebM fuzz target: small VP8/VP9 + Opus files made by ffmpeg and pieces of
# them. make_corpus.sh CORPUS_DIR
set -euo pipefail
dir=$1
mkdir -p "$dir"
ff() { ffmpeg -nostdin -v error -y "$@"; }
src=(-f lavfi -i testsrc=size=64x48:rate=10 -f lavfi -i sine=sample_rate=48000 -t 0.6)
ff "${src[@]}" -c:v libvpx -threads 1 -deadline realtime -g 3 -c:a libopus -b:a 24k "$dir/vp8.webm"
ff "${src[@]}" -c:v libvpx-vp9 -deadline realtime -cpu-used 8 -g 3 -c:a libopus -ac 1 "$dir/vp9.webm"
ff -f lavfi -i sine=sample_rate=48000 -t 0.3 -c:a libopus "$dir/audio.webm"
head -c 900 "$dir/vp8.webm" > "$dir/truncated.webm"
