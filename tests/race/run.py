#!/usr/bin/env python3
"""Runs ombrix -win32 -exec many times where the users of the child's input
meet: the child asks for the window size while ombrix's own input, a pipe,
ends and so closes the child's input under the size reports. Every other
round runs the child on a pseudo terminal (-pty), where the size reports
come from the scan loop, the input goes through the terminal and a thread
closes the terminal once the child has ended. Meant for a
ThreadSanitizer build: any report of the sanitizer, a crash, a hang or a
lost byte fails.

    run.py PROGRAM [--rounds N]

Standard output is a pseudo-terminal, so that the size queries are
answered; the test child program is ombrix_test_child next to PROGRAM.
"""

import argparse
import fcntl
import os
import pty
import random
import shutil
import struct
import subprocess
import sys
import tempfile
import termios
import threading
import time
from pathlib import Path

# OMBRIX_CHILD orders (see tests/child/child.cpp) and what the screen must
# end with. Forwarded input and reports come back through echo, and the
# child's input is closed at some point in between.
# Typed lines hold no 't', which ends a size report for the child's reader.
LINE = b"keys pressed\n"

ORDERS = [
    r"ask=300,echo,out=[end]\n",      # reports queued, then the input ends
    r"echo,ask=300,out=[end]\n",      # queries after the input has ended
    r"ask=3000,out=[end]\n",          # a child that never reads
    r"sizes=20,ask=200,echo,out=[end]\n",
]


def one_round(program, folder, orders, typed, delay, pty_mode):
    leader, follower = pty.openpty()
    fcntl.ioctl(follower, termios.TIOCSWINSZ, struct.pack("HHHH", 24, 80, 0, 0))
    env = dict(os.environ, OMBRIX_CHILD=orders,
               TSAN_OPTIONS="halt_on_error=1 exitcode=66 " + os.environ.get("TSAN_OPTIONS", ""))
    switches = ["-win32", "-pty"] if pty_mode else ["-win32"]
    process = subprocess.Popen([program, *switches, "-exec", "./child"], cwd=folder, env=env,
                               stdin=subprocess.PIPE, stdout=follower, stderr=subprocess.PIPE)
    os.close(follower)
    screen = bytearray()

    def read_screen():
        while True:
            try:
                piece = os.read(leader, 65536)
            except OSError:
                return
            if not piece:
                return
            screen.extend(piece)

    reader = threading.Thread(target=read_screen)
    reader.start()
    try:
        time.sleep(delay)
        try:
            process.stdin.write(typed)
            process.stdin.close()
        except BrokenPipeError:
            pass
        try:
            process.wait(timeout=60)
        except subprocess.TimeoutExpired:
            process.kill()
            process.wait()
            return "no end within 60 seconds"
        errors = process.stderr.read().decode("utf-8", "replace")
    finally:
        reader.join(timeout=10)
        os.close(leader)
    if process.returncode != 1 or "Sanitizer" in errors:
        return f"exit code {process.returncode}\n{errors}"
    if not bytes(screen).rstrip().endswith(b"[end]"):
        return f"the screen does not end with [end]: {bytes(screen)[-300:]!r}"
    # Everything forwarded comes back through echo; sizes reads some of it.
    # (A terminal echoes input itself as well, and may drop what overflows
    # the line it keeps.)
    if "echo" in orders and "sizes" not in orders and not pty_mode:
        shown = bytes(screen).count(LINE.rstrip())
        if shown != typed.count(LINE):
            return f"{typed.count(LINE)} lines typed, {shown} shown: {bytes(screen)[-300:]!r}"
    return None


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("program")
    parser.add_argument("--rounds", type=int, default=40)
    options = parser.parse_args()
    program = str(Path(options.program).resolve())
    child = Path(program).with_name("ombrix_test_child")
    if not child.is_file():
        print(f"no test child program at {child}", file=sys.stderr)
        return 2
    chance = random.Random(9)
    failed = 0
    with tempfile.TemporaryDirectory(prefix="ombrix-race-") as folder:
        shutil.copy2(child, Path(folder) / "child")
        for number in range(options.rounds):
            orders = ORDERS[number % len(ORDERS)]
            typed = LINE * chance.randrange(0, 40)
            delay = chance.choice([0, 0.01, 0.05, 0.1, 0.2, 0.4])
            pty_mode = number % 2 == 1
            # A terminal whose input has ended answers no more queries, so
            # a child that waits for an answer then would wait for ever.
            if pty_mode and "sizes" in orders:
                orders = ORDERS[0]
            problem = one_round(program, folder, orders, typed, delay, pty_mode)
            if problem:
                failed += 1
                print(f"FAIL round {number}{' (-pty)' if pty_mode else ''}: {orders} after "
                      f"{delay} s, {len(typed)} bytes typed")
                print("     " + problem.replace("\n", "\n     "))
    print(f"race: {options.rounds - failed} of {options.rounds} rounds passed")
    return 1 if failed else 0


if __name__ == "__main__":
    sys.exit(main())
