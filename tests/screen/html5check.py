#!/usr/bin/env python3
"""Parses the HTML document on standard input with html5lib, the WHATWG
parsing algorithm browsers follow, and lists every parse error. Exit 0 when
there is none, 1 otherwise."""

import sys

import html5lib

parser = html5lib.HTMLParser(strict=False)
parser.parse(sys.stdin.buffer.read())
for (line, column), code, data in parser.errors:
    print(f"line {line} column {column}: {code} {data or ''}")
sys.exit(1 if parser.errors else 0)
