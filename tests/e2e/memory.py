#!/usr/bin/env python3
"""Runs the native program under address-space limits (RLIMIT_AS) just above
the least it needs to start, 4 KiB apart, so that its allocations fail at
every point where they can:

    memory.py PROGRAM [--step KIB] [--span KIB]

Under every limit the program either cannot be loaded at all (the kernel or
the dynamic loader fails, exit code 127: before any code of ours runs), or
converts the
input whole (exit code 1), or says (on standard error, as its output is a pipe) "Could not allocate memory, error 8"
(or, where not even a file's handle can be had, "Could not open file, error
8" or "Could not open log file, error 8") with exit code 2 and writes
nothing else. It must never end without a word
or with another code. At least one limit must reach a message. The limits
start where the program starts at all: where `--version` answers. A
statically linked program has no loader to refuse a limit too small for it;
its C library's own start-up, before any code of ours, dies of a signal
under such a limit instead.

Then, for a dynamically linked program, with a C library shim preloaded that refuses every block of 64 KiB or
more (the program's one large block), the message must be exactly "Could
not allocate memory, error 8" with exit code 2, for every backend and with
-exec, whose program must not have been started.

A statically linked program cannot take the shim: that part runs on a build
with OMBRIX_STATIC_LINK=OFF (scripts/test makes one for it).

Wine cannot be tested so: it reserves far more address space than such a
limit allows before the program is even loaded.
"""

import argparse
import os
import resource
import shutil
import subprocess
import sys
import tempfile
from pathlib import Path

# Standard output is a pipe here, so the message is on standard error.
WORDS = b", error 8 (Cannot allocate memory)\n"
MESSAGE = b"ombrix: Could not allocate memory" + WORDS
# Where even a handle cannot be had, the open fails for want of memory.
MESSAGES = (MESSAGE, b"ombrix: in.txt: Could not open file" + WORDS,
            b"ombrix: x.log: Could not open log file" + WORDS)


def starts(program, folder, kib):
    """Whether the program starts under the limit: --version answers."""
    def limit():
        resource.setrlimit(resource.RLIMIT_AS, (kib * 1024, kib * 1024))
    done = subprocess.run([program, "--version"], cwd=folder, stdin=subprocess.DEVNULL,
                          stdout=subprocess.PIPE, stderr=subprocess.PIPE, preexec_fn=limit,
                          timeout=30)
    return done.returncode == 1 and b" version " in done.stdout


def dynamic(program):
    """Whether the program is linked dynamically: it names a loader."""
    with open(program, "rb") as f:
        head = f.read(1 << 16)
    return b"ld-linux" in head or b"/lib64/ld" in head


def run(program, folder, kib, switches):
    def limit():
        resource.setrlimit(resource.RLIMIT_AS, (kib * 1024, kib * 1024))
    done = subprocess.run([program] + switches + ["in.txt", "-log", "x.log"], cwd=folder,
                          stdin=subprocess.DEVNULL, stdout=subprocess.PIPE,
                          stderr=subprocess.PIPE, preexec_fn=limit, timeout=30)
    return done.returncode, done.stdout, done.stderr


SHIM = r"""
#define _GNU_SOURCE
#include <dlfcn.h>
#include <errno.h>
#include <stddef.h>
static void* (*real_malloc)(size_t);
static void* (*real_calloc)(size_t, size_t);
void* malloc(size_t n) {
    if (n >= 65536) { errno = ENOMEM; return NULL; }
    if (!real_malloc) real_malloc = (void* (*)(size_t))dlsym(RTLD_NEXT, "malloc");
    return real_malloc(n);
}
void* calloc(size_t n, size_t size) {
    if (n * size >= 65536) { errno = ENOMEM; return NULL; }
    if (!real_calloc) real_calloc = (void* (*)(size_t, size_t))dlsym(RTLD_NEXT, "calloc");
    return real_calloc(n, size);
}
"""


def refused_blocks(program, folder):
    """The large block refused by a preloaded shim: the message, exactly."""
    compiler = shutil.which("cc") or shutil.which("gcc")
    if not compiler:
        print("FAIL no C compiler for the allocation shim")
        return 1
    source = Path(folder) / "shim.c"
    source.write_text(SHIM)
    library = Path(folder) / "shim.so"
    subprocess.run([compiler, "-shared", "-fPIC", "-o", str(library), str(source), "-ldl"],
                   check=True)
    env = dict(os.environ, LD_PRELOAD=str(library))
    (Path(folder) / "run.sh").write_text("#!/bin/sh\ntouch ran\n")
    (Path(folder) / "run.sh").chmod(0o755)
    failures = 0
    for switches in (["-text"], ["-html5"], ["-screen"], ["-text", "-exec", "./run.sh"]):
        done = subprocess.run([program] + switches + (["in.txt"] if "-exec" not in switches else [])
                              + ["-log", "x.log"], cwd=folder, env=env,
                              stdin=subprocess.DEVNULL, stdout=subprocess.PIPE,
                              stderr=subprocess.PIPE, timeout=30)
        started = (Path(folder) / "ran").exists()
        if done.returncode != 2 or done.stdout != b"" or done.stderr != MESSAGE or started:
            failures += 1
            print(f"FAIL {' '.join(switches)} with large blocks refused: exit code "
                  f"{done.returncode}, stdout {done.stdout[:120]!r}, stderr {done.stderr[:200]!r}"
                  + (", the program was started" if started else ""))
        else:
            print(f"{' '.join(switches)} with large blocks refused: the message, exit code 2")
    return failures


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("program")
    parser.add_argument("--step", type=int, default=4)
    parser.add_argument("--span", type=int, default=512)
    options = parser.parse_args()
    program = str(Path(options.program).resolve())
    failures = 0
    with tempfile.TemporaryDirectory(prefix="ombrix-memory-") as folder:
        text = b"plain \x1b[31mred\x1b[0m text\n" * 50
        (Path(folder) / "in.txt").write_bytes(text)
        for switches, whole in ((["-text"], text.replace(b"\x1b[31m", b"").replace(b"\x1b[0m", b"")),
                                (["-screen"], None)):
            # The least limit under which the program starts.
            low, high = 64, 1 << 20
            while high - low > options.step:
                middle = (low + high) // 2
                if not starts(program, folder, middle):
                    low = middle
                else:
                    high = middle
            messages = 0
            for kib in range(high, high + options.span, options.step):
                code, out, err = run(program, folder, kib, switches)
                if code == 127:
                    continue
                if code == 2 and out == b"" and err in MESSAGES:
                    messages += 1
                    continue
                if code == 1 and (whole is None or out == whole) and err == b"":
                    continue
                failures += 1
                print(f"FAIL {' '.join(switches)} under {kib} KiB: exit code {code}, "
                      f"stdout {out[:120]!r}, stderr {err[:200]!r}")
            print(f"{' '.join(switches)}: loads from {high} KiB; "
                  f"{messages} of {options.span // options.step} limits gave a message")
            if messages == 0:
                failures += 1
                print(f"FAIL {' '.join(switches)}: no limit reached an allocation failure")
        if dynamic(program):
            failures += refused_blocks(program, folder)
        else:
            print("statically linked: the refusal of large blocks runs on a dynamic build")
    print("memory: " + ("passed" if failures == 0 else f"{failures} failed"))
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
