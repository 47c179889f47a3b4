#!/usr/bin/env bash
# Uses an installed pelorin as a host project would. Installs the build into a scratch prefix,
# then: every installed header compiles on its own against that prefix; the host program in
# host/ is built once through find_package(pelorin) and once through pkg-config; each build
# joins a room on the fake gateway (one over HTTP long poll, one over WebSocket) and prints the
# disconnect reason it is given.
#
# Usage: consumer_test.sh BUILD_DIR CXX_COMPILER [EXTRA_FLAGS]
# EXTRA_FLAGS go to every compile and link (the sanitizer flags of a sanitized library).
set -euo pipefail
here="$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)"
root="$(cd "$here/../.." && pwd)"
build="$1"
cxx="$2"
read -r -a flags <<< "${3:-}"

work="$(mktemp -d "${TMPDIR:-/tmp}/pelorin-consumer.XXXXXX")"
gateway_pid=""
cleanup() {
  if [ -n "$gateway_pid" ]; then kill "$gateway_pid" 2>/dev/null || true; wait "$gateway_pid" 2>/dev/null || true; fi
  rm -rf "$work"
}
trap cleanup EXIT
fail() { echo "consumer: $*" >&2; exit 1; }

prefix="$work/prefix"
cmake --install "$build" --prefix "$prefix" > "$work/install.log" || { cat "$work/install.log"; fail "install failed"; }
pc="$(find "$prefix" -name pelorin.pc | head -n1)"
[ -n "$pc" ] || fail "no pelorin.pc installed"
export PKG_CONFIG_PATH="$(dirname "$pc")"

# Each installed header alone, with only what pkg-config says a user needs. A header that is not
# C++ is tried as Objective-C++ the way the Objective-C library is built (clang, GNUstep, the GNU
# runtime's headers); without that toolchain such headers are left out.
inc="$prefix/include/pelorin"
read -r -a cflags <<< "$(pkg-config --cflags pelorin)"
objc_cmd=""
gnu_objc="$(gcc -print-file-name=include)/objc"
if command -v clang++-14 > /dev/null && [ -d /usr/include/GNUstep ] && [ -d "$gnu_objc" ]; then
  mkdir -p "$work/objc-runtime"
  ln -s "$gnu_objc" "$work/objc-runtime/objc"
  objc_cmd="clang++-14 -x objective-c++ -fobjc-runtime=gcc -fblocks -fobjc-exceptions -fexceptions
    -fconstant-string-class=NSConstantString -DGNUSTEP -DGNUSTEP_BASE_LIBRARY=1 -DGNU_GUI_LIBRARY=1
    -DGNU_RUNTIME=1 -D_NATIVE_OBJC_EXCEPTIONS -I$inc -I/usr/include/GNUstep -I$work/objc-runtime"
fi
compile_header() {
  local header="$1" out
  if out="$(echo | "$cxx" -std=c++17 -fsyntax-only -Wall -Wextra -x c++ "${cflags[@]}" "${flags[@]}" \
              -include "$header" - 2>&1)"; then
    return 0
  fi
  if grep -qE '^[[:space:]]*(@interface|@protocol|#[[:space:]]*import)|Foundation/' "$header"; then
    [ -n "$objc_cmd" ] || return 0
    # shellcheck disable=SC2086
    if out="$(echo | $objc_cmd -std=c++17 -fsyntax-only -Wall -Wextra "${cflags[@]}" -include "$header" - 2>&1)"; then
      return 0
    fi
  fi
  echo "does not compile alone: ${header#"$inc"/}"
  echo "$out" | head -n 20
  return 1
}
export -f compile_header
export cxx objc_cmd inc
export cflags_text="${cflags[*]}" flags_text="${flags[*]}"
count="$(find "$inc" -name '*.h' | wc -l)"
[ "$count" -gt 0 ] || fail "no headers installed"
find "$inc" -name '*.h' -print0 | sort -z |
  xargs -0 -n 1 -P 4 bash -c 'read -r -a cflags <<< "$cflags_text"; read -r -a flags <<< "$flags_text"; compile_header "$0"' \
  > "$work/headers.log" || true
broken="$(grep -c '^does not compile alone' "$work/headers.log" || true)"
[ "$broken" -eq 0 ] || { cat "$work/headers.log"; fail "$broken of $count installed headers do not compile alone"; }
echo "consumer: all $count installed headers compile alone"

# The two builds of the host program.
cmake -S "$here/host" -B "$work/host-cmake" -G Ninja -DCMAKE_BUILD_TYPE=Release \
  -DCMAKE_CXX_COMPILER="$cxx" -DCMAKE_CXX_FLAGS="${flags[*]}" -DCMAKE_EXE_LINKER_FLAGS="${flags[*]}" \
  -DCMAKE_PREFIX_PATH="$prefix" > "$work/host-cmake.log" 2>&1 || { cat "$work/host-cmake.log"; fail "find_package configure failed"; }
cmake --build "$work/host-cmake" > "$work/host-cmake-build.log" 2>&1 || { cat "$work/host-cmake-build.log"; fail "find_package build failed"; }
read -r -a pc_link <<< "$(pkg-config --libs pelorin)"
"$cxx" -std=c++17 -O2 -Wall -Wextra -Werror "${flags[@]}" "${cflags[@]}" "$here/host/consumer_host.cc" \
  -o "$work/host-pkgconfig" "${pc_link[@]}" -Wl,-rpath,"$(pkg-config --variable=libdir pelorin)" ||
  fail "pkg-config build failed"
echo "consumer: host built through find_package and through pkg-config"

# The fake gateway answers the videoroom join with one other member.
cat > "$work/script.json" <<'JSON'
{"plugins": {"janus.plugin.videoroom": [
  {"request": "join", "match": {"ptype": "publisher"},
   "data": {"videoroom": "joined", "id": 100, "publishers": [{"id": 11, "display": "alice"}]}}]}}
JSON
python3 "$root/tests/fixtures/janus/fake_janus.py" --port-file "$work/port" --script "$work/script.json" \
  > "$work/gateway.log" 2>&1 &
gateway_pid=$!
for _ in $(seq 100); do [ -s "$work/port" ] && break; sleep 0.1; done
[ -s "$work/port" ] || { cat "$work/gateway.log"; fail "the fake gateway did not start"; }
port="$(cat "$work/port")"

run_host() {
  local program="$1" url="$2" out="$work/$(basename "$1").out"
  # The host runs GLib: a sanitized one needs the slow unwinder (scripts/sanitizer-env says why).
  local asan="${ASAN_OPTIONS:+$ASAN_OPTIONS:fast_unwind_on_malloc=0}"
  if ! (cd "$work" && HOME="$work" ASAN_OPTIONS="$asan" timeout 60 "$program" "$url" 1234 consumer > "$out" 2>&1); then
    cat "$out"
    fail "$(basename "$program") failed against $url"
  fi
  grep -q "^joined: room 1234 as consumer" "$out" || { cat "$out"; fail "no join from $(basename "$program")"; }
  grep -q "^member: 11 alice" "$out" || { cat "$out"; fail "no member from $(basename "$program")"; }
  # Over HTTP the long poll outstanding at "destroy" may report the lost session (458) first.
  grep -qE "^disconnect: reason -?[0-9]+$" "$out" || { cat "$out"; fail "no disconnect reason from $(basename "$program")"; }
  echo "consumer: $(basename "$program") over ${url%%:*}: $(grep -m1 '^disconnect:' "$out")"
}
run_host "$work/host-cmake/consumer_host" "http://127.0.0.1:$port/janus"
run_host "$work/host-pkgconfig" "ws://127.0.0.1:$port/janus"
echo "consumer check passed"
