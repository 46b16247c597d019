#!/usr/bin/python3
"""Writes the output of programs that redraw many lines, as they write it to
a terminal of COLUMNS x ROWS, until about BYTES bytes are out:

    many_lines.py rich|tqdm|buildkit|progress|dense|line [--columns C] [--rows R]
                  [--bytes N] [--seed S]

rich: a rich Progress of four tasks with log lines above it (rich's own
code, refreshed at every step instead of ten times a second, so that
megabytes take seconds); tqdm: four tqdm bars with position=, redrawn at
every update; buildkit: a BuildKit-style build status, steps that start,
print their last log lines and finish, the whole block redrawn with cursor
up and erase in line, as `docker build` does on a terminal.

And three inputs that are hard on a terminal's model in other ways:
progress: download bars redrawn with CR and ESC[K, a line each; dense: an
SGR sequence every 4 bytes of text, in lines of 80; line: one line without
a line feed, a progress bar redrawn with CR and ESC[2K, as a program
writes it for hours.

Needs the system's Python with python3-rich and python3-tqdm.
"""

import argparse
import io
import random
import sys


class Sink(io.TextIOBase):
    """A text stream that writes UTF-8 to standard output and counts it."""

    def __init__(self):
        self.count = 0
        self.out = sys.stdout.buffer

    def write(self, text):
        data = text.encode("utf-8", "surrogateescape")
        self.out.write(data)
        self.count += len(data)
        return len(text)

    def isatty(self):
        return True

    def flush(self):
        self.out.flush()


WORDS = ("fetch", "unpack", "compile", "link", "test", "upload", "verify", "index", "resolve")


def rich_progress(options, sink, rng):
    from rich.console import Console
    from rich.progress import (BarColumn, DownloadColumn, Progress, SpinnerColumn, TextColumn,
                               TimeRemainingColumn)

    console = Console(file=sink, force_terminal=True, color_system="truecolor",
                      width=options.columns, height=options.rows, legacy_windows=False)
    done_tasks = 0
    while sink.count < options.bytes:
        with Progress(SpinnerColumn(), TextColumn("[bold blue]{task.description}"), BarColumn(),
                      TextColumn("[progress.percentage]{task.percentage:>3.0f}%"),
                      DownloadColumn(), TimeRemainingColumn(), console=console,
                      auto_refresh=False) as progress:
            tasks = [progress.add_task(f"{rng.choice(WORDS)} part {done_tasks + i}", total=total)
                     for i, total in enumerate((300_000, 120_000, 800_000, 50_000))]
            while not progress.finished and sink.count < options.bytes:
                for task in tasks:
                    progress.advance(task, rng.randint(1000, 12000))
                if rng.random() < 0.05:
                    progress.console.log(f"[green]✔[/] {rng.choice(WORDS)} [cyan]step {rng.randint(1, 999)}[/] "
                                         f"[link=https://example.org/{rng.randint(1, 99)}]details[/link]")
                progress.refresh()
            done_tasks += len(tasks)


def tqdm_bars(options, sink, rng):
    from tqdm import tqdm

    round_number = 0
    while sink.count < options.bytes:
        totals = (200, 350, 120, 500)
        colours = ("green", "#ff8700", None, "cyan")
        bars = [tqdm(total=total, position=i, desc=f"{WORDS[(round_number + i) % len(WORDS)]:>8}",
                     file=sink, ncols=options.columns, mininterval=0, miniters=1, colour=colour,
                     leave=True, ascii=(i == 2))
                for i, (total, colour) in enumerate(zip(totals, colours))]
        while any(bar.n < bar.total for bar in bars) and sink.count < options.bytes:
            bar = rng.choice([b for b in bars if b.n < b.total])
            bar.update(min(rng.randint(1, 6), bar.total - bar.n))
            if rng.random() < 0.01:
                bar.write(f"checkpoint {rng.randint(1, 9999)} saved", file=sink)
        for bar in bars:
            bar.close()
        round_number += 1


def buildkit(options, sink, rng):
    blue, red, dim, reset = "\x1b[34m", "\x1b[31m", "\x1b[2m", "\x1b[0m"
    width = options.columns
    shown = 0  # lines of the last frame, which the next one goes up over
    build = 0
    while sink.count < options.bytes:
        build += 1
        steps = []
        for n in range(rng.randint(8, 16)):
            name = f"[{n + 1}/{16}] RUN {rng.choice(WORDS)} --target {rng.choice(WORDS)}-{rng.randint(1, 99)}"
            steps.append({"name": name, "time": 0.0, "state": "waiting", "log": [], "work": rng.randint(5, 40)})
        clock = 0.0
        while any(s["state"] != "done" for s in steps) and sink.count < options.bytes:
            clock += 0.1
            running = [s for s in steps if s["state"] == "running"]
            waiting = [s for s in steps if s["state"] == "waiting"]
            if len(running) < 3 and waiting:
                waiting[0]["state"] = "running"
            for s in steps:
                if s["state"] != "running":
                    continue
                s["time"] += 0.1
                s["work"] -= 1
                if rng.random() < 0.6:
                    s["log"].append(f"#{steps.index(s) + 5} {s['time']:.2f} {rng.choice(WORDS)}ing "
                                    f"module {rng.randint(1, 500)} of 500")
                if s["work"] <= 0:
                    s["state"] = "done"
            lines = [f"[+] Building {clock:.1f}s ({sum(s['state'] == 'done' for s in steps)}/{len(steps)})"]
            for s in steps:
                if s["state"] == "waiting":
                    continue
                timing = f"{s['time']:.1f}s"
                head = f" => {s['name']}"[: width - len(timing) - 1]
                colour = blue if s["state"] == "done" else ""
                lines.append(f"{colour}{head}{' ' * (width - len(head) - len(timing))}{timing}"
                             f"{reset if colour else ''}")
                if s["state"] == "running":
                    for log in s["log"][-6:]:
                        lines.append(f"{dim} => => {log}"[: width + len(dim)] + reset)
            if rng.random() < 0.002:
                lines.append(f"{red}ERROR: failed to {rng.choice(WORDS)}: exit code 1{reset}")
            # A frame never grows past the terminal: BuildKit drops the
            # oldest finished lines first.
            lines = lines[:1] + lines[1:][-(options.rows - 2):]
            frame = [f"\x1b[{shown}A"] if shown else []
            for line in lines:
                frame.append(f"\x1b[K{line}\n")
            # The rest of the last frame is erased line by line.
            for _ in range(shown - len(lines)):
                frame.append("\x1b[K\n")
            extra = max(shown - len(lines), 0)
            if extra:
                frame.append(f"\x1b[{extra}A")
            sink.write("".join(frame))
            shown = len(lines)
        shown = 0
        sink.write(f"{blue}build {build} finished{reset}\n")


def progress(options, sink, rng):
    while sink.count < options.bytes:
        total = rng.randint(50, 400)
        name = f"package-{rng.randint(1, 999)}.tar.gz"
        for step in range(101):
            bar = "#" * (step // 2) + "." * (50 - step // 2)
            sink.write(f"\r\x1b[K{name} \x1b[32m{bar}\x1b[0m {step:3d}% {total * step // 100} MB "
                       f"\x1b[33m{rng.uniform(1, 90):.1f} MB/s\x1b[0m")
        sink.write("\n")


def dense(options, sink, rng):
    codes = [f"\x1b[{c}m" for c in ("31", "1;32", "0", "38;5;208", "4", "38;2;10;200;90", "7", "39;49")]
    line = "".join(f"{codes[i % len(codes)]}{'word'[i % 4:] + 'word'[:i % 4]}" for i in range(20)) + "\n"
    block = line * 1000
    while sink.count < options.bytes:
        sink.write(block)


def one_line(options, sink, rng):
    parts = []
    for step in range(1000):
        bar = "=" * (step // 20) + ">" + " " * (50 - step // 20)
        parts.append(f"\r\x1b[2K\x1b[1;34mdownloading\x1b[0m [{bar}] {step / 10:5.1f}% "
                     f"\x1b[32m{step * 37 % 999} kB/s\x1b[0m")
    block = "".join(parts)
    while sink.count < options.bytes:
        sink.write(block)


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("kind", choices=["rich", "tqdm", "buildkit", "progress", "dense", "line"])
    parser.add_argument("--columns", type=int, default=160)
    parser.add_argument("--rows", type=int, default=100)
    parser.add_argument("--bytes", type=int, default=1 << 20)
    parser.add_argument("--seed", type=int, default=1)
    options = parser.parse_args()
    sink = Sink()
    rng = random.Random(options.seed)
    kinds = {"rich": rich_progress, "tqdm": tqdm_bars, "buildkit": buildkit, "progress": progress,
             "dense": dense, "line": one_line}
    kinds[options.kind](options, sink, rng)
    sink.flush()


if __name__ == "__main__":
    main()
