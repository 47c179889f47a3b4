#!/usr/bin/python3
"""The lesson host's failures are one clear line and exit code 2: bad options and addresses,
names it cannot use, a log folder it cannot write, an unreachable gateway over HTTP and
WebSocket, a gateway that never answers, a room the gateway does not have, a join the gateway
refuses, and a stock gateway that refuses the room's shared listener to a host that wants to
receive through it (a host that does not is warned once). --help is no failure.
Runs a real Janus (no media, so no network namespace) and the gateway front on free 127.0.0.1
ports. Exit 0 on success, 77 without Janus."""

import os
import shutil
import socket
import subprocess
import sys
import tempfile

ROOT = os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__))))
sys.dont_write_bytecode = True
sys.path.insert(0, os.path.join(ROOT, "tools", "gateway-front"))
sys.path.insert(0, os.path.join(ROOT, "examples"))
import janus_run  # noqa: E402
import lesson  # noqa: E402

SKIP = 77


def closed_port():
    # Bound and closed again: nothing listens there while the test runs.
    with socket.socket() as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


def run_host(host, folder, args, expected_code=2, prefix="error:"):
    env = lesson.sanitizer_env(dict(os.environ, HOME=folder, XDG_CONFIG_HOME=folder,
                                    TMPDIR=folder))
    proc = subprocess.run([host] + args, capture_output=True, text=True, timeout=60, env=env)
    lines = [l for l in (proc.stdout + proc.stderr).splitlines() if l.startswith(prefix)]
    if proc.returncode != expected_code:
        print(proc.stdout[-2000:] + proc.stderr[-3000:])
    return proc.returncode, lines, proc.stdout


def main():
    host = sys.argv[1]
    if not shutil.which("janus"):
        print("skipped: janus missing")
        return SKIP
    folder = tempfile.mkdtemp(prefix="lesson-errors-")
    janus = front = None
    failed = 0
    try:
        janus = janus_run.Janus(folder)
        assert janus.ok, "Janus did not start"
        front = janus_run.FrontProcess(folder, janus.ws_url)
        assert front.ok, "the front did not start"
        assert lesson.create_room(janus, 2002, pin="letmein"), "no room with a pin"
        assert lesson.create_room(janus, lesson.ROOM), "no open room"
        a_file = os.path.join(folder, "a-file")
        open(a_file, "w").close()
        dead = closed_port()
        # Takes connections into its backlog and never answers.
        silent = socket.socket()
        silent.bind(("127.0.0.1", 0))
        silent.listen(8)
        mute_url = "http://127.0.0.1:%d/janus" % silent.getsockname()[1]
        base = ["--name", "pupil", "--connect-timeout", "8", "--seconds", "1"]
        cases = [
            ("no gateway", ["--room", "1", "--name", "x"], "--gateway, --room and --name"),
            ("bad room", ["--gateway", front.http_url, "--room", "abc", "--name", "x"],
             "bad room number abc"),
            ("URL without scheme", ["--gateway", "127.0.0.1:1/janus", "--room", "1", "--name", "x"],
             "needs a scheme"),
            ("URL of another scheme", ["--gateway", "ftp://127.0.0.1:%d/janus" % front.port,
                                       "--room", "2002", "--name", "x"], "needs a scheme"),
            ("URL without host", ["--gateway", "http:///janus", "--room", "1", "--name", "x"],
             "a host"),
            ("name with a newline", ["--gateway", front.http_url, "--room", "1", "--name",
                                     "x\nresult: x: ok"], "control character"),
            ("member name with a control character",
             ["--gateway", front.http_url, "--room", "1", "--name", "x", "--receive", "a\tb"],
             "control character"),
            # 32 two-byte letters: 64 bytes in 32 characters.
            ("name over the limit in bytes", ["--gateway", front.http_url, "--room", "1",
                                              "--name", "\u00e9" * 32], "longer than 63 bytes"),
            ("log folder that cannot be made",
             base + ["--gateway", front.http_url, "--room", "2002", "--log-dir",
                     os.path.join(a_file, "logs")], "cannot make the log folder"),
            ("log folder that is a file",
             base + ["--gateway", front.http_url, "--room", "2002", "--log-dir", a_file],
             "cannot write into the log folder"),
            ("unknown camera", base + ["--gateway", front.http_url, "--room", "2002",
                                       "--camera", "No Such Camera"], 'no camera "No Such Camera"'),
            ("unreachable over HTTP",
             base + ["--gateway", "http://127.0.0.1:%d/janus" % dead, "--room", "2002"],
             "cannot reach the gateway at http://127.0.0.1:%d/janus" % dead),
            # Refused before it could reach a request line; printed, it does not split a line.
            ("URL with a newline",
             base + ["--gateway", "http://127.0.0.1:%d/janus\nresult: pupil: ok" % dead,
                     "--room", "2002"], "control characters: http://127.0.0.1:%d/janus\\x0a"
                                        "result: pupil: ok" % dead),
            ("unreachable over WebSocket",
             base + ["--gateway", "ws://127.0.0.1:%d/janus" % dead, "--room", "2002"],
             "cannot reach the gateway at ws://127.0.0.1:%d/janus" % dead),
            ("gateway that never answers",
             ["--name", "pupil", "--connect-timeout", "3", "--gateway", mute_url, "--room", "2002"],
             mute_url),
            ("unknown room over HTTP", base + ["--gateway", front.http_url, "--room", "4040"],
             "room 4040 does not exist on the gateway"),
            ("unknown room over WebSocket", base + ["--gateway", front.ws_url, "--room", "4040"],
             "room 4040 does not exist on the gateway"),
            ("refused join", base + ["--gateway", front.http_url, "--room", "2002"],
             "the gateway refused to let pupil join room 2002"),
            ("shared listener refused by a stock gateway",
             base + ["--gateway", "http://127.0.0.1:%d/janus" % janus.http_port,
                     "--room", str(lesson.ROOM), "--receive", "*"],
             "the gateway refused the room's shared listener (4"),
        ]
        for what, args, expected in cases:
            code, errors, _ = run_host(host, folder, args)
            ok = code == 2 and len(errors) == 1 and expected in errors[0]
            print("%s: %s -> exit %d, %s" % ("ok" if ok else "FAIL", what, code, errors),
                  flush=True)
            failed += not ok
        silent.close()

        # Not failures: the usage, and a stock gateway's refusal to a host that receives nobody.
        for flag in ("--help", "-h"):
            code, errors, out = run_host(host, folder, [flag], expected_code=0)
            ok = code == 0 and not errors and out.startswith("usage:") and "exit codes" in out
            print("%s: %s -> exit %d" % ("ok" if ok else "FAIL", flag, code), flush=True)
            failed += not ok
        code, warnings, out = run_host(
            host, folder, base + ["--gateway", "http://127.0.0.1:%d/janus" % janus.http_port,
                                  "--room", str(lesson.ROOM), "--seconds", "2"],
            expected_code=0, prefix="warning:")
        ok = (code == 0 and len(warnings) == 1 and "refused the room's shared listener" in
              warnings[0] and "error:" not in out)
        print("%s: stock gateway warns once -> exit %d, %s" % ("ok" if ok else "FAIL", code,
                                                               warnings), flush=True)
        failed += not ok
    finally:
        if front:
            front.stop()
        if janus:
            janus.stop()
    if failed == 0:
        shutil.rmtree(folder, ignore_errors=True)
    else:
        print("logs under " + folder)
    return 1 if failed else 0


if __name__ == "__main__":
    sys.exit(main())
