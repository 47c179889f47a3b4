#!/usr/bin/python3
"""The lesson host's failures are one clear line and exit code 2: bad options, an unreachable
gateway over HTTP and WebSocket, a gateway that never answers, a room the gateway does not have,
and a join the gateway refuses.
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
sys.path.insert(0, os.path.join(ROOT, "tests", "fixtures", "front"))
sys.path.insert(0, os.path.join(ROOT, "examples"))
import janus_run  # noqa: E402
import lesson  # noqa: E402

SKIP = 77


def closed_port():
    # Bound and closed again: nothing listens there while the test runs.
    with socket.socket() as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


def run_host(host, folder, args):
    env = lesson.sanitizer_env(dict(os.environ, HOME=folder, XDG_CONFIG_HOME=folder,
                                    TMPDIR=folder))
    proc = subprocess.run([host] + args, capture_output=True, text=True, timeout=60, env=env)
    lines = [l for l in (proc.stdout + proc.stderr).splitlines() if l.startswith("error:")]
    if proc.returncode != 2:
        print(proc.stderr[-3000:])
    return proc.returncode, lines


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
            ("unknown camera", base + ["--gateway", front.http_url, "--room", "2002",
                                       "--camera", "No Such Camera"], 'no camera "No Such Camera"'),
            ("unreachable over HTTP",
             base + ["--gateway", "http://127.0.0.1:%d/janus" % dead, "--room", "2002"],
             "cannot reach the gateway at http://127.0.0.1:%d/janus" % dead),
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
        ]
        for what, args, expected in cases:
            code, errors = run_host(host, folder, args)
            ok = code == 2 and len(errors) == 1 and expected in errors[0]
            print("%s: %s -> exit %d, %s" % ("ok" if ok else "FAIL", what, code, errors),
                  flush=True)
            failed += not ok
        silent.close()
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
