#!/usr/bin/python3
"""Runs a lesson on a real Janus: Janus and the gateway front in a private network namespace, and
lesson hosts (pelorin-lesson-host) joining one room through the front.

Scenarios:
  lesson  a teacher publishes test camera 1 and a 440 Hz tone over WebSocket, an assistant
          publishes test camera 2 and a 660 Hz tone; a student over HTTP long poll receives the
          teacher through the room's shared listener and the assistant through a listener of
          its own. Passes when every host passed and the student's speaker played sound.
  three   three hosts each publish and receive the other two, one through the shared listener
          and one through a listener of its own.

Exit 0 on success, 1 on failure, 77 when the machine cannot run it (no Janus, no namespace).
"""

import argparse
import json
import math
import os
import shlex
import shutil
import struct
import subprocess
import sys
import tempfile
import threading
import time
import urllib.request

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
sys.dont_write_bytecode = True
sys.path.insert(0, os.path.join(ROOT, "tools", "gateway-front"))
import janus_run  # noqa: E402

SKIP = 77
ROOM = 1001
RATE = 48000


def say(text):
    print("lesson: " + text, flush=True)


def write_tone(path, hz, seconds):
    """Raw 16-bit mono PCM at 48 kHz in the machine's byte order, as the file microphone reads."""
    count = int(RATE * seconds)
    samples = (int(8000 * math.sin(2 * math.pi * hz * i / RATE)) for i in range(count))
    with open(path, "wb") as f:
        f.write(struct.pack("=%dh" % count, *samples))


def read_pcm(path):
    try:
        with open(path, "rb") as f:
            data = f.read()
    except OSError:
        return ()
    count = len(data) // 2
    return struct.unpack("=%dh" % count, data[:count * 2])


def tone_amplitude(samples, hz, window=RATE // 10):
    """The largest amplitude of a `hz` tone in any 100 ms of the samples (Goertzel over a Hann
    window, so that a loud tone 100 Hz away does not leak into the answer)."""
    coeff = 2 * math.cos(2 * math.pi * hz / RATE)
    hann = [0.5 - 0.5 * math.cos(2 * math.pi * i / (window - 1)) for i in range(window)]
    gain = sum(hann)
    best = 0.0
    for start in range(0, len(samples) - window + 1, window):
        s1 = s2 = 0.0
        for x, w in zip(samples[start:start + window], hann):
            s1, s2 = x * w + coeff * s1 - s2, s1
        power = s1 * s1 + s2 * s2 - coeff * s1 * s2
        best = max(best, 2 * math.sqrt(max(power, 0.0)) / gain)
    return best


def sanitizer_env(env):
    """GLib and GStreamer are built without frame pointers: under AddressSanitizer the fast
    unwinder stops inside them and their one-time allocations miss their suppressions."""
    if "ASAN_OPTIONS" in env:
        env["ASAN_OPTIONS"] += ":fast_unwind_on_malloc=0"
    return env


def janus_call(url, body):
    req = urllib.request.Request(url, data=json.dumps(body).encode(),
                                 headers={"Content-Type": "application/json"})
    with urllib.request.urlopen(req, timeout=10) as resp:
        return json.loads(resp.read())


def create_room(janus, room, **extra):
    """Makes the room on Janus itself, over its own HTTP transport; `extra` adds settings."""
    base = "http://127.0.0.1:%d/janus" % janus.http_port
    session = janus_call(base, {"janus": "create", "transaction": "c1"})["data"]["id"]
    handle = janus_call("%s/%d" % (base, session), {"janus": "attach", "transaction": "c2",
                                                   "plugin": "janus.plugin.videoroom"})["data"]["id"]
    reply = janus_call("%s/%d/%d" % (base, session, handle), {
        "janus": "message", "transaction": "c3",
        "body": {"request": "create", "room": room, "publishers": 6, "videocodec": "vp8",
                 "audiocodec": "opus", "description": "lesson", **extra}})
    janus_call("%s/%d" % (base, session), {"janus": "destroy", "transaction": "c4"})
    data = reply.get("plugindata", {}).get("data", {})
    return data.get("videoroom") == "created"


# Variables of the host's environment that a command line pasted into a shell needs.
SHOWN_ENV = ("HOME", "XDG_CONFIG_HOME", "TMPDIR", "PELORIN_TEST_CAMERAS", "PELORIN_AUDIO_FILE_IN",
             "PELORIN_AUDIO_FILE_OUT", "ASAN_OPTIONS", "LSAN_OPTIONS", "UBSAN_OPTIONS")


def shell_line(argv, env):
    """argv as a line for a POSIX shell, preceded by the variables of SHOWN_ENV that it needs."""
    assignments = ["%s=%s" % (k, shlex.quote(env[k])) for k in SHOWN_ENV if k in env]
    return " ".join(assignments + [shlex.quote(a) for a in argv])


class Host:
    """One lesson host with its own folder, file microphone and file speaker. Its standard output
    is kept in out.txt and, with `echo`, printed line by line as it comes, after its name."""

    def __init__(self, binary, folder, name, args, tone_hz, seconds, echo=True):
        self.name = name
        self.echo = echo
        self.folder = os.path.join(folder, name)
        os.makedirs(self.folder)
        self.speaker = os.path.join(self.folder, "speaker.pcm")
        env = sanitizer_env(dict(os.environ))
        env.update({"HOME": self.folder, "XDG_CONFIG_HOME": self.folder, "TMPDIR": self.folder,
                    "PELORIN_TEST_CAMERAS": "2", "PELORIN_AUDIO_FILE_OUT": self.speaker})
        if tone_hz:
            mic = os.path.join(self.folder, "mic.pcm")
            write_tone(mic, tone_hz, seconds + 15)
            env["PELORIN_AUDIO_FILE_IN"] = mic
        else:
            env.pop("PELORIN_AUDIO_FILE_IN", None)
        argv = [os.path.abspath(binary), "--name", name, "--seconds", str(seconds),
                "--log-dir", os.path.join(self.folder, "logs")] + args
        say("start %s: %s" % (name, shell_line(argv, env)))
        self.out_path = os.path.join(self.folder, "out.txt")
        self.err_path = os.path.join(self.folder, "err.txt")
        self.out = open(self.out_path, "w")
        self.err = open(self.err_path, "wb")
        self._lines = []
        self._lock = threading.Lock()
        self.started = time.monotonic()
        self.proc = subprocess.Popen(argv, stdout=subprocess.PIPE, stderr=self.err, env=env,
                                     cwd=self.folder, text=True, errors="replace", bufsize=1)
        self.reader = threading.Thread(target=self._read, daemon=True)
        self.reader.start()

    def _read(self):
        for line in self.proc.stdout:
            line = line.rstrip("\n")
            with self._lock:
                self._lines.append((time.monotonic(), line))
            self.out.write(line + "\n")
            self.out.flush()
            if self.echo:
                print("  %s | %s" % (self.name, line), flush=True)

    def wait(self, seconds):
        try:
            self.proc.wait(seconds)
        except subprocess.TimeoutExpired:
            say("%s did not finish in %d s, stopping it" % (self.name, seconds))
            self.proc.kill()
            self.proc.wait()
        self.reader.join(10)
        self.out.close()
        self.err.close()
        return self.proc.returncode

    def lines(self):
        with self._lock:
            return [line for _, line in self._lines]

    def timed_lines(self):
        """(seconds since the start, line) of every line so far."""
        with self._lock:
            return [(t - self.started, line) for t, line in self._lines]

    def stderr_text(self):
        with open(self.err_path, errors="replace") as f:
            return f.read()


def scenario_hosts(name, gateways, seconds, camera):
    """(host name, arguments, own tone, seconds, tones it must hear) per host; the publishers stay longer than the receivers, so
    that they are still there when a receiver's lesson ends."""
    http, ws = gateways
    publish = ["--publish", "--room", str(ROOM)]
    if name == "lesson":
        return [
            ("teacher", publish + ["--gateway", ws, "--camera", camera % 1], 440, seconds + 6, ()),
            ("assistant", publish + ["--gateway", ws, "--camera", camera % 2], 660, seconds + 6,
             ()),
            ("student", ["--gateway", http, "--room", str(ROOM), "--receive", "teacher",
                         "--subscribe", "assistant"], 0, seconds, (440, 660)),
        ]
    if name == "shared-audio":
        # Both members through the shared listener, the second added by a renegotiation.
        return [
            ("teacher", publish + ["--gateway", ws, "--camera", camera % 1], 440, seconds + 6, ()),
            ("assistant", publish + ["--gateway", ws, "--camera", camera % 2], 660, seconds + 6,
             ()),
            ("student", ["--gateway", http, "--room", str(ROOM), "--receive",
                         "teacher,assistant"], 0, seconds, (440, 660)),
        ]
    # Each host takes the next one through the shared listener and the one before through a
    # listener of its own.
    names = ["ana", "ben", "cai"]
    tones = [440, 550, 660]
    hosts = []
    for i, host in enumerate(names):
        hosts.append((host, publish + ["--gateway", (ws, http)[i % 2], "--camera",
                                       camera % (1 + i % 2), "--receive", names[(i + 1) % 3],
                                       "--subscribe", names[(i + 2) % 3]],
                      tones[i], seconds + 2 * (len(names) - i),
                      tuple(t for j, t in enumerate(tones) if j != i)))
    return hosts


def run(opts, folder):
    janus = janus_run.Janus(folder)
    front = None
    hosts = []
    try:
        if not janus.ok:
            say("Janus did not start; its log: " + os.path.join(folder, "janus.log"))
            return 1
        front = janus_run.FrontProcess(folder, janus.ws_url)
        if not front.ok:
            say("the gateway front did not start:\n" + front.log())
            return 1
        if not create_room(janus, ROOM):
            say("Janus did not create room %d" % ROOM)
            return 1
        say("Janus and the front are up; room %d created; front at %s" % (ROOM, front.http_url))
        plan = scenario_hosts(opts.scenario, (front.http_url, front.ws_url), opts.seconds,
                              "Test Camera %d")
        for name, args, tone, seconds, _ in plan:
            hosts.append(Host(opts.host, folder, name, args, tone, seconds))
            time.sleep(0.3)
        codes = {h.name: h.wait(opts.seconds + 60) for h in hosts}
        ok = True
        for h in hosts:
            if codes[h.name] != 0:
                say("%s exited with %d" % (h.name, codes[h.name]))
                ok = False
        for h in hosts:
            for line in h.lines():
                if line.startswith(("summary:", "result:", "error:", "missing:", "warning:")):
                    print(line, flush=True)
        # Each receiver's file speaker must have played every tone it was to hear.
        for h, (_, _, _, _, heard) in zip(hosts, plan):
            if not heard:
                continue
            samples = read_pcm(h.speaker)
            for hz in heard:
                amplitude = tone_amplitude(samples, hz)
                say("%s's speaker: %d Hz at amplitude %.0f" % (h.name, hz, amplitude))
                if amplitude < 500:
                    say("%s did not hear the %d Hz tone" % (h.name, hz))
                    ok = False
        say("passed" if ok else "FAILED")
        return 0 if ok else 1
    finally:
        for h in hosts:
            if h.proc.poll() is None:
                h.proc.kill()
                h.proc.wait()
        if front:
            front.stop()
        janus.stop()


def main():
    ap = argparse.ArgumentParser(description=__doc__,
                                 formatter_class=argparse.RawDescriptionHelpFormatter)
    ap.add_argument("--host", required=True, help="path of pelorin-lesson-host")
    ap.add_argument("--scenario", choices=("lesson", "three", "shared-audio"), default="lesson")
    ap.add_argument("--seconds", type=int, default=12, help="how long the receivers stay")
    ap.add_argument("--keep", action="store_true", help="keep the work folder")
    ap.add_argument("--in-namespace", action="store_true", help=argparse.SUPPRESS)
    opts = ap.parse_args()
    if not os.access(opts.host, os.X_OK):
        say("no lesson host at " + opts.host)
        return 1
    skip = janus_run.namespace_or_skip_reason(sys.argv)
    if skip:
        say("skipped: " + skip)
        return SKIP
    folder = tempfile.mkdtemp(prefix="pelorin-lesson-")
    say("work folder %s; the hosts run in a private network namespace: to run one of the "
        "command lines below by hand, first enter it with %s" % (folder, enter_command()))
    code = 1
    try:
        code = run(opts, folder)
    finally:
        if code == 0 and not opts.keep:
            shutil.rmtree(folder, ignore_errors=True)
        else:
            say("work folder kept: %s (each host's out.txt, err.txt and logs/ under its name; "
                "janus.log and front.log)" % folder)
    return code


def enter_command():
    """The command that opens a shell in this process's network namespace."""
    if os.geteuid() == 0:
        return "nsenter -t %d -n" % os.getpid()
    return "nsenter -t %d -U -n --preserve-credentials" % os.getpid()


if __name__ == "__main__":
    sys.exit(main())
