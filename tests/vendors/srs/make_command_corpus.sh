#!/usr/bin/env bash
# Seeds for the command fuzzer: a selector byte, then one AMF0 command.
set -euo pipefail
out=$1
mkdir -p "$out"
str() { local s=$1; printf '\x02\x00'"$(printf '\\x%02x' ${#s})"'%s' "$s"; }
key() { local s=$1; printf '\x00'"$(printf '\\x%02x' ${#s})"'%s' "$s"; }
num1='\x00\x3f\xf0\x00\x00\x00\x00\x00\x00'
num0='\x00\x00\x00\x00\x00\x00\x00\x00\x00'
{ printf '\x00'; str _result; printf "$num1"; printf '\x05\x03'; key code; str NetConnection.Connect.Success; printf '\x00\x00\x09'; } > "$out/connect"
{ printf '\x01'; str _result; printf "$num1"; printf '\x05'; printf "$num1"; } > "$out/create"
{ printf '\x02'; str onStatus; printf "$num0"; printf '\x05\x03'; key level; str status; key code; str NetStream.Publish.Start; printf '\x00\x00\x09'; } > "$out/publish"
{ printf '\x03'; str onStatus; printf "$num0"; printf '\x05\x03'; key level; str error; key code; str NetStream.Play.StreamNotFound; printf '\x00\x00\x09'; } > "$out/play"
