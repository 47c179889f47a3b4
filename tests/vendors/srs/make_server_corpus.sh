#!/usr/bin/env bash
# Seeds for the server-bytes fuzzer: a read-size byte, then what a real server sent. ffmpeg
# serves a short FLV as an RTMP listener on 127.0.0.1; ffmpeg plays it through a relay that
# records the server's side. A second seed appends an aggregate message to the recorded bytes.
set -euo pipefail
out=$1
mkdir -p "$out"
here=$(cd "$(dirname "$0")" && pwd)
server=$here/../../fixtures/rtmp/rtmp_server.sh
tmp=$(mktemp -d)
pid=''
cleanup() {
  if [ -n "$pid" ]; then bash "$server" stop "$pid" >/dev/null 2>&1 || true; fi
  rm -rf "$tmp"
}
trap cleanup EXIT
ffmpeg -nostdin -v error -y -f lavfi -i testsrc=size=64x48:rate=10 -f lavfi -i sine=sample_rate=44100 \
  -t 1 -c:v libx264 -preset ultrafast -g 5 -bf 0 -pix_fmt yuv420p -c:a aac -b:a 32k "$tmp/in.flv"
free_port() { python3 -c 'import socket; s=socket.socket(); s.bind(("127.0.0.1", 0)); print(s.getsockname()[1])'; }
port=$(free_port)
pid=$(bash "$server" ffmpeg-source "$tmp/server" "$port" "$tmp/in.flv")
relay=$(free_port)
python3 - "$relay" "$port" "$tmp/server.bin" <<'PY' &
import select, socket, sys
listen_port, server_port, record = int(sys.argv[1]), int(sys.argv[2]), sys.argv[3]
ls = socket.socket()
ls.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
ls.bind(("127.0.0.1", listen_port))
ls.listen(1)
ls.settimeout(20)
client, _ = ls.accept()
upstream = socket.create_connection(("127.0.0.1", server_port), timeout=20)
with open(record, "wb") as f:
    open_ends = {client: upstream, upstream: client}
    while open_ends:
        ready, _, _ = select.select(list(open_ends), [], [], 10)
        if not ready:
            break
        for s in ready:
            data = s.recv(65536)
            if not data:
                open_ends = {}
                break
            if s is upstream:
                f.write(data)
            open_ends[s].sendall(data)
PY
relay_pid=$!
for _ in $(seq 1 100); do
  if ss -ltn "sport = :$relay" 2>/dev/null | grep -q LISTEN; then break; fi
  sleep 0.05
done
timeout 20 ffmpeg -nostdin -v quiet -i "rtmp://127.0.0.1:$relay/live/source" -t 0.6 -f null - || true
wait "$relay_pid" || true
if [ -s "$tmp/server.bin" ]; then
  { printf '\x00'; cat "$tmp/server.bin"; } > "$out/ffmpeg-server"
  { printf '\xc1'; cat "$tmp/server.bin"; } > "$out/ffmpeg-server-cut"
fi
# The handshake a server sends (S0, S1, S2), then an aggregate message of an audio and a video
# tag on chunk stream 4, and an aggregate that claims more than it holds.
python3 - "$out" <<'PY'
import os, struct, sys
out = sys.argv[1]
hs = b"\x03" + bytes(1536) + bytes(1536)
def tag(kind, ts, body):
    h = bytes([kind]) + len(body).to_bytes(3, "big") + (ts & 0xFFFFFF).to_bytes(3, "big") + bytes([ts >> 24]) + b"\0\0\0"
    return h + body + (len(body) + 11).to_bytes(4, "big")
def message(csid, kind, ts, payload, stream=1):
    head = bytes([csid]) + ts.to_bytes(3, "big") + len(payload).to_bytes(3, "big") + bytes([kind]) + struct.pack("<I", stream)
    chunks, rest = [], payload
    while True:
        chunks.append(rest[:128])
        rest = rest[128:]
        if not rest:
            break
    return head + chunks[0] + b"".join(bytes([0xC0 | csid]) + c for c in chunks[1:])
agg = tag(8, 1000, b"\xaf\x01" + b"A" * 40) + tag(9, 1040, b"\x27\x01\0\0\0" + b"V" * 200)
with open(os.path.join(out, "aggregate"), "wb") as f:
    f.write(b"\x00" + hs + message(4, 22, 1000, agg) + message(4, 22, 2000, agg[:-30]))
PY
