#!/usr/bin/env python3
"""Writes a coloured log of about N MB to standard output: build lines, diff
lines, listings with SGR colours, some private sequences and hyperlinks."""
import random
import sys

size = int(sys.argv[1]) * 1024 * 1024 if len(sys.argv) > 1 else 10 * 1024 * 1024
rng = random.Random(7)
words = ["main.c", "warning:", "error:", "unused", "variable", "note:", "in", "function",
         "return", "value", "ignored", "<stdio.h>", "&&", "x->y", "[-Wunused]", "ok", "PASS"]
lines = []
written = 0
out = sys.stdout.buffer
while written < size:
    kind = rng.randrange(5)
    text = " ".join(rng.choice(words) for _ in range(rng.randrange(3, 12)))
    if kind == 0:
        line = f"\x1b[01m\x1b[K{text}\x1b[m\x1b[K\n"
    elif kind == 1:
        line = f"\x1b[32m+{text}\x1b[0m\n"
    elif kind == 2:
        line = f"\x1b[1;31m{text}\x1b[0m \x1b[33m{rng.randrange(1000)}\x1b[39m\n"
    elif kind == 3:
        line = f"\x1b]8;;file:///src/{rng.randrange(99)}.c\x1b\\{text}\x1b]8;;\x1b\\\n"
    else:
        line = f"{text}\r\n"
    data = line.encode()
    out.write(data)
    written += len(data)
