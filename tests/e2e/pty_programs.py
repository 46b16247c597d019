#!/usr/bin/env python3
"""Runs real programs under `ombrix -pty` and under util-linux `script` on a
terminal of the same size (160 x 100), and checks that each writes to ombrix
what it writes to a terminal: colours, widths, progress redraws.

    pty_programs.py PROGRAM          the native program

For each program the bytes ombrix logged (-log) must be the bytes `script`
recorded, except where a program's output holds timings (tqdm); then its
shape is checked instead. A program that is not installed is reported and
skipped. ombrix's exit code must be 1 when the program exited with 0 and 3
when it did not.
"""

import argparse
import os
import re
import shutil
import subprocess
import sys
import tempfile
from pathlib import Path

COLUMNS, ROWS = 160, 100
SGR = re.compile(rb"\x1b\[[0-9;]*m")
SYSTEM_PYTHON = "/usr/bin/python3"


def environment():
    env = {key: value for key, value in os.environ.items()
           if key not in ("LS_COLORS", "COLUMNS", "LINES", "GREP_COLORS", "NO_COLOR",
                          "FORCE_COLOR", "CLICOLOR_FORCE", "GCC_COLORS")}
    env.update(LC_ALL="C.UTF-8", TERM="xterm-256color", HOME=env.get("HOME", "/tmp"),
               GIT_CONFIG_NOSYSTEM="1")
    return env


def make_fixtures(work):
    listing = work / "listing"
    listing.mkdir()
    (listing / "folder").mkdir()
    (listing / "script.sh").write_text("#!/bin/sh\n")
    (listing / "script.sh").chmod(0o755)
    (listing / "notes.txt").write_text("notes\n")
    (listing / "link").symlink_to("notes.txt")
    (listing / "broken").symlink_to("nowhere")
    for n in range(40):
        (listing / f"file-{n:02d}.log").write_text("x\n")

    (work / "words.txt").write_text("alpha beta\ngamma alpha\ndelta\nalpha\n")

    repo = work / "repo"
    repo.mkdir()
    git_env = dict(environment(), GIT_AUTHOR_NAME="A", GIT_AUTHOR_EMAIL="a@example.org",
                   GIT_COMMITTER_NAME="A", GIT_COMMITTER_EMAIL="a@example.org",
                   GIT_AUTHOR_DATE="2026-01-01T00:00:00Z", GIT_COMMITTER_DATE="2026-01-01T00:00:00Z")
    def git(*args):
        subprocess.run(["git", "-C", str(repo), *args], env=git_env, check=True,
                       stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    git("init", "-q", "-b", "main")
    (repo / "a.txt").write_text("one\n")
    git("add", "a.txt")
    git("commit", "-q", "-m", "first")
    (repo / "a.txt").write_text("one\ntwo\n")
    git("commit", "-q", "-am", "second")
    git("tag", "v1")

    build = work / "build"
    build.mkdir()
    (build / "bad.cpp").write_text("int main() { return undeclared + 1; }\n")
    (build / "Makefile").write_text("bad.o: bad.cpp\n\tg++ -c bad.cpp -o bad.o\n")


# name, command line (as ombrix takes it after --), what must hold, the
# program's exit code, whether the bytes must equal script's.
def programs(work):
    rich = ("from rich.console import Console; c = Console(); "
            "c.print('[bold red]alert[/] [green]ok[/] [on blue]bar[/]'); c.rule('rule')")
    tqdm = ("import time, tqdm\n"
            "for _ in tqdm.tqdm(range(30), desc='work'): time.sleep(0.005)")
    return [
        ("ls --color=auto", ["ls", "--color=auto", str(work / "listing")], 0, True, "ls"),
        ("git log with color.ui=auto",
         ["git", "-C", str(work / "repo"), "-c", "color.ui=auto", "log", "--graph", "--decorate",
          "--stat"], 0, True, "git"),
        ("grep --color=auto", ["grep", "--color=auto", "alpha", str(work / "words.txt")], 0, True,
         "grep"),
        ("make of a file with a C++ error", ["make", "-C", str(work / "build"), "-k"], 2, True,
         "make"),
        ("rich", [SYSTEM_PYTHON, "-c", rich], 0, True, "rich"),
        ("tqdm", [SYSTEM_PYTHON, "-c", tqdm], 0, False, "tqdm"),
    ]


def installed(tool):
    if tool in ("rich", "tqdm"):
        return subprocess.run([SYSTEM_PYTHON, "-c", f"import {tool}"],
                              stderr=subprocess.DEVNULL).returncode == 0
    if tool == "make":
        return bool(shutil.which("make") and shutil.which("g++"))
    return bool(shutil.which(tool))


def under_script(command, work):
    """What the program writes to a terminal of the same size."""
    typescript = work / "typescript"
    line = f"stty cols {COLUMNS} rows {ROWS}; exec " + " ".join(
        "'" + part.replace("'", "'\\''") + "'" for part in command)
    done = subprocess.run(["script", "-qefc", line, str(typescript)], env=environment(),
                          stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL,
                          stderr=subprocess.DEVNULL, timeout=120)
    data = typescript.read_bytes()
    # script writes a header and a trailer line of its own around the output.
    start = data.index(b"\n") + 1
    end = data.rfind(b"\nScript done")
    return data[start:end if end >= 0 else len(data)], done.returncode


def under_ombrix(ombrix, command, work):
    log = work / "pty.log"
    done = subprocess.run([ombrix, "-text", "-pty", "-log", str(log), "--", *command],
                          env=environment(), stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL,
                          stderr=subprocess.DEVNULL, timeout=120)
    return log.read_bytes(), done.returncode


def check_tqdm(data):
    problems = []
    redraws = data.split(b"\r")
    last = [piece for piece in redraws if b"100%" in piece]
    if len(redraws) < 3:
        problems.append(f"no redraws: {data[:200]!r}")
    if not last:
        problems.append(f"no final state: {data[-200:]!r}")
    elif len(last[-1].rstrip(b"\n")) < COLUMNS - 40:
        problems.append(f"the bar does not take the terminal's width: {last[-1]!r}")
    return problems


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("program")
    options = parser.parse_args()
    ombrix = str(Path(options.program).resolve())
    if not shutil.which("script"):
        print("script (util-linux) is not installed", file=sys.stderr)
        return 2
    passed = failed = skipped = 0
    with tempfile.TemporaryDirectory(prefix="ombrix-pty-") as folder:
        work = Path(folder)
        make_fixtures(work)
        for name, command, status, exact, tool in programs(work):
            if not installed(tool):
                print(f"skip {name}: {tool} is not installed")
                skipped += 1
                continue
            problems = []
            got, code = under_ombrix(ombrix, command, work)
            want, script_status = under_script(command, work)
            expected_code = 1 if status == 0 else 3
            if code != expected_code:
                problems.append(f"exit code {code}, expected {expected_code}")
            if script_status != status:
                problems.append(f"under script the program exited with {script_status}, "
                                f"expected {status}")
            if tool != "tqdm" and not SGR.search(got):
                problems.append(f"no colour in what it wrote: {got[:200]!r}")
            if exact and got != want:
                problems.append(f"it wrote to ombrix what it did not write to a terminal:\n"
                                f"  terminal: {want[:400]!r}\n  ombrix:   {got[:400]!r}")
            if tool == "tqdm":
                problems += check_tqdm(got)
            if problems:
                failed += 1
                print(f"FAIL {name}")
                for problem in problems:
                    print("     " + problem.replace("\n", "\n     "))
            else:
                passed += 1
                print(f"ok   {name}")
    print(f"pty-programs: {passed} passed, {failed} failed, {skipped} not installed")
    return 1 if failed else 0


if __name__ == "__main__":
    sys.exit(main())
