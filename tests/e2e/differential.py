#!/usr/bin/env python3
"""Feeds the same generated inputs to the native program and to the Windows
program under Wine, with each backend switch, and requires the same standard
output, exit code and log file, byte for byte.

    differential.py NATIVE WIN32.exe [--rounds N] [--seed S]
"""

import argparse
import concurrent.futures
import os
import random
import subprocess
import sys
import tempfile
from pathlib import Path

PIECES = [b"\x1b[", b"\x1b]8;;x\x1b\\", b"\x1b(B", b"\x1b7", b"\x07", b"m", b";", b"1", b"31",
          b"4", b"7", b"0", b"?25l", b"38:5:1m", b"\r\n", b"\n", b" ", b"<&>", b"text", b"\xff",
          b"\x00", b"\x1b", b"[", b"18t", b"93;101m", b"\t", b"\r", b"\b", b"_\b", b"\xc3\xa9",
          b"\xe4\xb8\xad", b"\xf0\x9f", b"\xcc\x81", b"\x1b]0;title\x07", b"\x1b]8;;http://x/\"<\x07",
          b"\x1b]8;;\x1b\\", b"\x1b[2K", b"\x1b[1K", b"\x1b[K", b"\x1b[5G", b"\x1b[3D", b"\x1b[2C",
          b"\x1b[2X", b"\x1b[P", b"\x1b[2@", b"38;2;1;2;3m", b"38:2::4:5:6m", b"4:3m", b"58;5;9m"]
SWITCHES = [[], ["-html5"], ["-text"], ["-win32"], ["-screen"]]


def make_input(rng):
    data = b"".join(rng.choice(PIECES) for _ in range(rng.randrange(0, 120)))
    if rng.randrange(10) == 0:
        data += b"\x1b[" + b"1" * rng.randrange(40, 60) + b"m tail"
    return data


def run(command, folder, data, switches):
    source = Path(folder) / "in.bin"
    source.write_bytes(data)
    log = Path(folder) / "out.log"
    env = dict(os.environ, WINEDEBUG="-all")
    env.setdefault("WINEPREFIX", str(Path.home() / ".wine-ombrix"))
    done = subprocess.run(command + switches + ["in.bin", "-log", "out.log"], cwd=folder, env=env,
                          stdin=subprocess.DEVNULL, stdout=subprocess.PIPE,
                          stderr=subprocess.DEVNULL, timeout=120)
    return done.stdout, done.returncode, log.read_bytes() if log.exists() else None


def compare(native, win32, data, switches):
    with tempfile.TemporaryDirectory() as a, tempfile.TemporaryDirectory() as b:
        return run([native], a, data, switches), run(["wine", win32], b, data, switches)


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("native")
    parser.add_argument("win32")
    parser.add_argument("--rounds", type=int, default=40)
    parser.add_argument("--seed", type=int, default=2026)
    options = parser.parse_args()
    native = str(Path(options.native).resolve())
    win32 = str(Path(options.win32).resolve())
    rng = random.Random(options.seed)
    work = [(make_input(rng), SWITCHES[i % len(SWITCHES)]) for i in range(options.rounds)]
    passed = failed = 0
    with concurrent.futures.ThreadPoolExecutor(os.cpu_count() or 2) as pool:
        results = pool.map(lambda item: compare(native, win32, *item), work)
        for (data, switches), (mine, theirs) in zip(work, results):
            if mine == theirs:
                passed += 1
            else:
                failed += 1
                print(f"FAIL {switches} input {data!r}")
                print(f"     native {mine!r}")
                print(f"     wine   {theirs!r}")
    print(f"differential: {passed} passed, {failed} failed")
    return 1 if failed else 0


if __name__ == "__main__":
    sys.exit(main())
