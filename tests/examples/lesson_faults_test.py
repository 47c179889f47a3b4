#!/usr/bin/python3
"""The lesson host under faults, on a real Janus behind the gateway front in a private network
namespace, as the lesson command runs them. A publisher over WebSocket and a receiver over HTTP
long poll (sound only, to keep the load low) meet in a room; once sound
arrives, one fault:

  gateway-killed  Janus is killed: both hosts end at once with exit 2 and one "error:" line
                  naming the lost session
  front-killed    the front is killed: likewise
  gateway-paused  Janus is stopped for 20 s, then continued: the receiver reports the stall at
                  once and the media arriving again, its byte counts never go back, and both
                  end normally with the stall in the summary
  sigint/sigterm  the publisher (over HTTP here) gets the signal: it leaves the room, prints its
                  summary and exits 130/143; the other member sees it leave within a few seconds
  stock-gateway   both hosts on Janus itself, without the front: the publisher is warned once
                  that the room's shared listener was refused; the receiver's own listener is
                  refused, which ends it with exit 2 and one "error:" line naming the refusal

Every case also fails on a crash: a signal death, a sanitizer report or a core file.
Usage: lesson_faults_test.py HOST CASE [--runs N]. Exit 0 on success, 77 when the machine cannot
run it (no Janus, no namespace)."""

import argparse
import os
import re
import shutil
import signal
import sys
import tempfile
import time

ROOT = os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__))))
sys.dont_write_bytecode = True
sys.path.insert(0, os.path.join(ROOT, "tools", "gateway-front"))
sys.path.insert(0, os.path.join(ROOT, "examples"))
import janus_run  # noqa: E402
import lesson  # noqa: E402

SKIP = 77
ROOM = 1001
CASES = ("gateway-killed", "front-killed", "gateway-paused", "sigint", "sigterm",
         "stock-gateway")
PAUSE_SECONDS = int(os.environ.get("PELORIN_FAULT_PAUSE", "20"))
# From the fault to the end of a host: the session loss is seen at once over WebSocket and
# after the long poll's retries (five, 2 s apart) over HTTP; then the teardown.
LOSS_EXIT_SECONDS = {"ws": 6, "http": 20}
SIGNAL_EXIT_SECONDS = 6
LEAVE_SEEN_SECONDS = 5
CRASH_MARKS = ("ERROR: AddressSanitizer", "ERROR: LeakSanitizer", "runtime error:",
               "SUMMARY: UndefinedBehaviorSanitizer", "Segmentation fault")


class Failed(Exception):
    pass


def check(condition, text):
    if not condition:
        raise Failed(text)


def wait_for(what, predicate, seconds):
    deadline = time.monotonic() + seconds
    while time.monotonic() < deadline:
        found = predicate()
        if found:
            return found
        time.sleep(0.1)
    raise Failed("timed out waiting for " + what)


def sound_arrived(host, member):
    """The first statistics line of `host` showing bytes of sound from `member`."""
    for line in host.lines():
        m = re.match(r"stats: \S+ <- %s \(.*audio \d+ kbit/s (\d+) B" % re.escape(member), line)
        if m and int(m.group(1)) > 0:
            return line
    return None


def audio_bytes(host, member):
    pattern = re.compile(r"stats: \S+ <- %s \(.*audio \d+ kbit/s (\d+) B" % re.escape(member))
    return [int(m.group(1)) for m in map(pattern.match, host.lines()) if m]


def crash_of(host):
    """What shows that the host crashed, or None."""
    if host.proc.returncode is not None and host.proc.returncode < 0:
        return "ended by signal %d" % -host.proc.returncode
    text = host.stderr_text()
    for mark in CRASH_MARKS:
        if mark in text:
            return "%r in its standard error" % mark
    cores = [n for n in os.listdir(host.folder) if n == "core" or n.startswith("core.")]
    return "core file %s" % cores[0] if cores else None


def end_all(hosts, since, seconds):
    """Waits for the hosts to end; returns {name: (exit code, seconds from `since` to its end)}.
    A host still running after `seconds` is killed."""
    ends = {}
    deadline = time.monotonic() + seconds
    while len(ends) < len(hosts) and time.monotonic() < deadline:
        for h in hosts:
            if h.name not in ends and h.proc.poll() is not None:
                ends[h.name] = time.monotonic() - since
        time.sleep(0.05)
    return {h.name: (h.wait(1), ends.get(h.name, float("inf"))) for h in hosts}


def errors_of(host):
    return [line for line in host.lines() if line.startswith("error:")]


class Lesson:
    """Janus, the front and a room in the given folder."""

    def __init__(self, folder):
        self.folder = folder
        self.hosts = []
        self.front = None
        self.janus = janus_run.Janus(folder)
        check(self.janus.ok, "Janus did not start")
        self.front = janus_run.FrontProcess(folder, self.janus.ws_url)
        check(self.front.ok, "the front did not start")
        check(lesson.create_room(self.janus, ROOM), "no room")

    def host(self, name, args, tone, seconds, video=False):
        h = lesson.Host(self.host_binary, self.folder, name,
                        ["--room", str(ROOM)] + ([] if video else ["--no-video"]) + args, tone,
                        seconds)
        self.hosts.append(h)
        return h

    def close(self):
        for h in self.hosts:
            if h.proc.poll() is None:
                h.proc.kill()
                h.wait(10)
        if self.front:
            self.front.stop()
        self.janus.process.proc.send_signal(signal.SIGCONT)
        self.janus.stop()


def lost_session_case(room, case):
    teacher = room.host("teacher", ["--publish", "--gateway", room.front.ws_url], 440, 90)
    time.sleep(0.3)
    student = room.host("student", ["--gateway", room.front.http_url, "--receive", "teacher"],
                        0, 90)
    wait_for("sound at the student", lambda: sound_arrived(student, "teacher"), 40)
    victim = room.janus.process if case == "gateway-killed" else room.front.process
    victim.proc.kill()
    ends = end_all((teacher, student), time.monotonic(), max(LOSS_EXIT_SECONDS.values()) + 30)
    for h, transport in ((teacher, "ws"), (student, "http")):
        code, took = ends[h.name]
        crash = crash_of(h)
        check(not crash, "%s crashed: %s" % (h.name, crash))
        errors = errors_of(h)
        print("%s: exit %d after %.1f s, %s" % (h.name, code, took, errors), flush=True)
        check(code == 2, "%s exited with %d, not 2" % (h.name, code))
        check(len(errors) == 1 and "lost the session" in errors[0],
              "%s: not one error line naming the lost session: %s" % (h.name, errors))
        check(took <= LOSS_EXIT_SECONDS[transport],
              "%s took %.1f s to end (at most %d)" % (h.name, took, LOSS_EXIT_SECONDS[transport]))


def paused_case(room):
    # Sound only: the media coming back shows in the receive statistics alone, which outlive a
    # pause long enough for the receiver's RTP sources to time out.
    teacher = room.host("teacher", ["--publish", "--gateway", room.front.ws_url], 440,
                        PAUSE_SECONDS + 32)
    time.sleep(0.3)
    student = room.host("student", ["--gateway", room.front.http_url, "--receive", "teacher"],
                        0, PAUSE_SECONDS + 26)
    wait_for("sound at the student", lambda: sound_arrived(student, "teacher"), 40)
    room.janus.process.proc.send_signal(signal.SIGSTOP)
    wait_for("the student to report the stall",
             lambda: any("stalled" in line for line in student.lines()), 8)
    time.sleep(PAUSE_SECONDS - 3)
    room.janus.process.proc.send_signal(signal.SIGCONT)
    wait_for("the media at the student again",
             lambda: any("arrive again" in line for line in student.lines()), 15)
    before = audio_bytes(student, "teacher")[-1]
    wait_for("the student's statistics to count the sound again",
             lambda: audio_bytes(student, "teacher")[-1] >= before + 8000, 10)
    ends = end_all((student, teacher), time.monotonic(), 60)
    for h in (student, teacher):
        crash = crash_of(h)
        check(not crash, "%s crashed: %s" % (h.name, crash))
        print("%s: exit %d, %s" % (h.name, ends[h.name][0], errors_of(h)), flush=True)
        check(not errors_of(h), "%s printed an error line" % h.name)
        check(ends[h.name][0] == 0, "%s exited with %d" % (h.name, ends[h.name][0]))
    counts = audio_bytes(student, "teacher")
    check(all(a <= b for a, b in zip(counts, counts[1:])),
          "the student's byte counts went back: %s" % counts)
    summary = [line for line in student.lines() if line.startswith("summary:")]
    check(len(summary) == 1 and "stalled 1 time" in summary[0] and summary[0].endswith(": ok"),
          "the student's summary lines: %s" % summary)


def signal_case(room, case):
    number = signal.SIGINT if case == "sigint" else signal.SIGTERM
    # The member that leaves publishes over HTTP: without leaving it would stay in the room
    # until the gateway's session time-out.
    teacher = room.host("teacher", ["--publish", "--gateway", room.front.http_url], 440, 90)
    time.sleep(0.3)
    watcher = room.host("watcher", ["--gateway", room.front.ws_url, "--receive", "teacher"], 0,
                        90)
    wait_for("sound at the watcher", lambda: sound_arrived(watcher, "teacher"), 40)
    teacher.proc.send_signal(number)
    sent = time.monotonic()
    code, took = end_all((teacher,), sent, SIGNAL_EXIT_SECONDS + 30)["teacher"]
    crash = crash_of(teacher)
    check(not crash, "the teacher crashed: %s" % crash)
    print("teacher: exit %d after %.1f s, %s" % (code, took, errors_of(teacher)), flush=True)
    check(code == 128 + number, "the teacher exited with %d, not %d" % (code, 128 + number))
    check(not errors_of(teacher), "the teacher printed an error line")
    check(any(line.startswith("result: teacher:") for line in teacher.lines()),
          "the teacher printed no result line")
    check(took <= SIGNAL_EXIT_SECONDS, "the teacher took %.1f s to end" % took)
    left = wait_for("the watcher to see the teacher leave",
                    lambda: next((t for t, line in watcher.timed_lines()
                                  if re.search(r"\(teacher\) left$", line)), None),
                    LEAVE_SEEN_SECONDS + 5)
    seen_after = left + watcher.started - sent
    print("watcher saw the teacher leave %.1f s after the signal" % seen_after, flush=True)
    check(seen_after <= LEAVE_SEEN_SECONDS, "the leave event took %.1f s" % seen_after)
    watcher.proc.send_signal(signal.SIGTERM)
    code, _ = end_all((watcher,), time.monotonic(), 30)["watcher"]
    crash = crash_of(watcher)
    check(not crash, "the watcher crashed: %s" % crash)
    check(code == 143, "the watcher exited with %d after SIGTERM" % code)


def stock_gateway_case(room):
    janus_http = "http://127.0.0.1:%d/janus" % room.janus.http_port
    teacher = room.host("teacher", ["--publish", "--gateway", room.janus.ws_url], 440, 12)
    time.sleep(0.3)
    student = room.host("student", ["--gateway", janus_http, "--subscribe", "teacher"], 0, 10)
    ends = end_all((teacher, student), time.monotonic(), 60)
    for h in (teacher, student):
        crash = crash_of(h)
        check(not crash, "%s crashed: %s" % (h.name, crash))
    code, _ = ends["student"]
    errors = errors_of(student)
    print("student: exit %d, %s" % (code, errors), flush=True)
    check(code == 2, "the student exited with %d, not 2" % code)
    check(len(errors) == 1 and "refused the own listener of teacher" in errors[0],
          "the student's error lines: %s" % errors)
    warnings = [line for line in teacher.lines() if line.startswith("warning:")]
    check(len(warnings) == 1 and "refused the room's shared listener (430" in warnings[0],
          "the teacher's warnings: %s" % warnings)


def run_once(host, case, folder):
    room = Lesson(folder)
    room.host_binary = host
    try:
        if case in ("gateway-killed", "front-killed"):
            lost_session_case(room, case)
        elif case == "gateway-paused":
            paused_case(room)
        elif case == "stock-gateway":
            stock_gateway_case(room)
        else:
            signal_case(room, case)
    finally:
        room.close()


def main():
    ap = argparse.ArgumentParser(description=__doc__,
                                 formatter_class=argparse.RawDescriptionHelpFormatter)
    ap.add_argument("host")
    ap.add_argument("case", choices=CASES)
    ap.add_argument("--runs", type=int, default=1, help="how many times to run the case")
    ap.add_argument("--in-namespace", action="store_true", help=argparse.SUPPRESS)
    opts = ap.parse_args()
    skip = janus_run.namespace_or_skip_reason(sys.argv)
    if skip:
        print("skipped: " + skip)
        return SKIP
    failed = 0
    for run in range(1, opts.runs + 1):
        folder = tempfile.mkdtemp(prefix="lesson-faults-%s-" % opts.case)
        try:
            run_once(opts.host, opts.case, folder)
            print("ok: %s, run %d" % (opts.case, run), flush=True)
            shutil.rmtree(folder, ignore_errors=True)
        except Failed as e:
            failed += 1
            print("FAIL: %s, run %d: %s (logs under %s)" % (opts.case, run, e, folder),
                  flush=True)
    return 1 if failed else 0


if __name__ == "__main__":
    sys.exit(main())
