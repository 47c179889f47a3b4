#!/usr/bin/env bash
# Seed corpus of the HTTP response fuzz target. make_corpus.sh CORPUS_DIR
set -euo pipefail
dir=$1
mkdir -p "$dir"
printf 'HTTP/1.1 200 OK\r\nContent-Length: 1000\r\nConnection: keep-alive\r\n\r\n' > "$dir/ok"
printf 'HTTP/1.1 206 Partial Content\r\nContent-Range: bytes 600-999/1000\r\nContent-Length: 400\r\n\r\n' > "$dir/range"
printf 'HTTP 200\r\nTransfer-Encoding: chunked\r\n\r\n' > "$dir/chunked"
printf 'HTTP/1.0 404 Not Found\r\nA:\r\n:b\r\nno colon\r\n\r\n' > "$dir/odd"
printf '/media/some%%20file.flv?token=x' > "$dir/path"
