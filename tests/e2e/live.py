#!/usr/bin/env python3
"""Liveness: what the input says reaches the output while the input is still
open, through -exec and through a pipe, on either build.

    live.py PROGRAM              the native program
    live.py --wine PROGRAM.exe   the Windows program under Wine

Each step writes something (to ombrix's standard input, or has the child
write it) and then waits for it on ombrix's output before the input goes on,
so output held back in a buffer shows as a step that never completes. The
bound is generous (it is no speed test); the benchmark measures the delay.

Also a named file that shrinks while it is read, with ombrix held up by a
full output pipe: the conversion ends where the file now ends, as for a
shorter file, with no crash and the usual exit code.
"""

import argparse
import os
import select
import shutil
import subprocess
import sys
import tempfile
import threading
import time
from pathlib import Path

BOUND = 30.0  # seconds for one step, Wine's start-up included


class Watched:
    """A running ombrix whose standard output is collected as it comes."""

    def __init__(self, command, cwd, env):
        self.process = subprocess.Popen(command, cwd=cwd, env=env, stdin=subprocess.PIPE,
                                        stdout=subprocess.PIPE, stderr=subprocess.DEVNULL)
        self.output = b""
        self.changed = threading.Condition()
        threading.Thread(target=self._collect, daemon=True).start()

    def _collect(self):
        while True:
            piece = os.read(self.process.stdout.fileno(), 65536)
            with self.changed:
                if not piece:
                    self.ended = True
                    self.changed.notify_all()
                    return
                self.output += piece
                self.changed.notify_all()

    def send(self, data):
        self.process.stdin.write(data)
        self.process.stdin.flush()

    def wait_for(self, expected):
        """True once the output holds `expected`, before the bound runs out."""
        deadline = time.monotonic() + BOUND
        with self.changed:
            while expected not in self.output:
                left = deadline - time.monotonic()
                if left <= 0:
                    return False
                self.changed.wait(left)
        return True

    def finish(self):
        try:
            self.process.stdin.close()
        except BrokenPipeError:
            pass
        try:
            self.process.wait(timeout=BOUND)
        except subprocess.TimeoutExpired:
            self.process.kill()
            self.process.wait()


def run_steps(watched, steps):
    """steps: (bytes to send or None, bytes expected on the output)."""
    problems = []
    for send, expected in steps:
        if send is not None:
            watched.send(send)
        if not watched.wait_for(expected):
            problems.append(f"{expected!r} did not reach the output while the input was open; "
                            f"got {watched.output[-200:]!r}")
            break
    watched.finish()
    return problems


def shrinking_file(prefix, program, folder, env):
    """Problems found when the input file is cut short while ombrix reads it."""
    line = b"a line of plain text, long enough to fill the file quickly\n"
    whole = line * (16 * 1024 * 1024 // len(line))
    problems = []
    # Cut well past what ombrix has read while its output pipe is full, and
    # before it: the first ends exactly there, the second where it was.
    for cut, exact in ((4 * 1024 * 1024, True), (0, False)):
        source = Path(folder) / "shrinking.txt"
        source.write_bytes(whole)
        process = subprocess.Popen(prefix + [program, "-text", source.name], cwd=folder, env=env,
                                   stdin=subprocess.DEVNULL, stdout=subprocess.PIPE,
                                   stderr=subprocess.DEVNULL)
        # Once output comes, ombrix soon fills the pipe and waits on it.
        ready, _, _ = select.select([process.stdout], [], [], BOUND)
        time.sleep(1.0)
        with open(source, "r+b") as f:
            f.truncate(cut)
        output = process.stdout.read() if ready else b""
        code = process.wait(timeout=BOUND)
        what = f"cut to {cut} bytes"
        if code != 1:
            problems.append(f"{what}: exit code {code}, not 1")
        if exact and output != whole[:cut]:
            problems.append(f"{what}: {len(output)} bytes out, not the {cut} left in the file")
        if not exact and (not output or output != whole[: len(output)]):
            problems.append(f"{what}: {len(output)} bytes out, not a start of the file")
    return problems


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("program")
    parser.add_argument("--wine", action="store_true")
    parser.add_argument("--child", help="the test child program (default: next to PROGRAM)")
    options = parser.parse_args()
    program = str(Path(options.program).resolve())
    child = Path(options.child) if options.child else Path(program).with_name(
        "ombrix_test_child.exe" if options.wine else "ombrix_test_child")
    # Natively a name without a folder is looked for along PATH only.
    child_name = "child.exe" if options.wine else "./child"
    env = dict(os.environ)
    prefix = ["wine"] if options.wine else []
    if options.wine:
        env["WINEDEBUG"] = "-all"
        env.setdefault("WINEPREFIX", str(Path.home() / ".wine-ombrix"))
    label = "wine" if options.wine else "native"

    cases = [
        ("a pipe: a line, then a prompt without a line feed", ["-text"], None,
         [(b"first line\n", b"first line\n"), (b"$ ", b"first line\n$ ")]),
        ("a pipe into the HTML document", ["-html5"], None,
         [(b"\x1b[32mgreen\x1b[0m\n", b"green</SPAN><SPAN"), (b"> ", b"&gt;&nbsp;")]),
        ("-exec: a child that waits for input between its lines", ["-text", "-exec", child_name],
         "out=first line\\n,lines=1,out=$ ,lines=1",
         [(None, b"first line\n"), (b"go\n", b"[go\\n]\n$ "), (b"end\n", b"[end\\n]\n")]),
    ]
    passed = failed = 0
    with tempfile.TemporaryDirectory(prefix="ombrix-live-") as folder:
        shutil.copy2(child, Path(folder) / child_name)
        for name, args, orders, steps in cases:
            case_env = dict(env, OMBRIX_CHILD=orders) if orders else env
            watched = Watched(prefix + [program] + args, folder, case_env)
            problems = run_steps(watched, steps)
            if problems:
                failed += 1
                print(f"FAIL [{label}] {name}")
                for problem in problems:
                    print("     " + problem)
            else:
                passed += 1
                print(f"ok   [{label}] {name}")
        problems = shrinking_file(prefix, program, folder, env)
        if problems:
            failed += 1
            print(f"FAIL [{label}] a file that shrinks while it is read")
            for problem in problems:
                print("     " + problem)
        else:
            passed += 1
            print(f"ok   [{label}] a file that shrinks while it is read")
    print(f"live-{label}: {passed} passed, {failed} failed")
    return 1 if failed else 0


if __name__ == "__main__":
    sys.exit(main())
