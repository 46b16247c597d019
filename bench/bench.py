#!/usr/bin/env python3
"""The benchmark: ombrix against aha, ansifilter, colorized-logs, sed and cat
on a corpus of real programs' coloured output, through a file and through a
pipe, with the output thrown away (/dev/null) and written into a file on
tmpfs; every flavour through a pipe against a file; -screen on hostile line
edits; peak memory of every flavour beside /bin/true's; read and write
calls; every flavour of the Windows program under Wine, from a file and
through a pipe; liveness of a slow child's lines; -screen against ansi2html
and -screentext against ansi2txt on output that redraws many lines, on each
source alone, the corpus, the dense files and hard inputs, into both sinks,
with their peak memory; with --baseline, the output of every flavour against
an earlier build. Ends with a table of the goals, each with its figure from
the run and whether it is met. Writes a Markdown report.

    bench.py --corpus DIR --report FILE [--quick] [--core N] [--baseline OMBRIX]

Each converter runs pinned to one core (the last one unless --core says),
and the `cat` that feeds a pipe to the core before it, so that the pipe's
writer does not take the converter's time and the figures are the
converter's own.

Called by bench/run, which installs the tools and builds the programs first.
"""

import argparse
import hashlib
import json
import os
import platform
import re
import shlex
import shutil
import statistics
import subprocess
import sys
import tempfile
import threading
import time
from pathlib import Path

ROOT = Path(__file__).resolve().parent.parent
NATIVE = ROOT / "build/native/ombrix"
# The program as linked by default is static; this one shares the C library.
DYNAMIC = ROOT / "build/bench-dynamic/ombrix"
WIN32 = ROOT / "build/win32/ombrix.exe"
CHILD = ROOT / "build/native/ombrix_test_child"
WIN32_CHILD = ROOT / "build/win32/ombrix_test_child.exe"
SED_STRIP = r"sed 's/\x1b\[[0-9;]*[A-Za-z]//g'"
WINE_ENV = {"WINEDEBUG": "-all",
            "WINEPREFIX": os.environ.get("WINEPREFIX", str(Path.home() / ".wine-ombrix"))}
# Where the output goes: thrown away, or into a file on tmpfs, which costs
# what writing it costs but no disk.
SINK_FOLDER = Path("/dev/shm") / f"ombrix-bench-{os.getpid()}"
SINKS = [("/dev/null", "/dev/null"), ("tmpfs", str(SINK_FOLDER / "out"))]

# The cores the converter and the pipe's writer run on (set by main).
CORE = {"tool": None, "feeder": None}


report = []
# What each part measured that the goals table at the end reads: keyed by
# part, then by what was measured.
FIGURES = {}


def say(line=""):
    print(line, flush=True)
    report.append(line)


def mb(path):
    return path.stat().st_size / 1e6


# --------------------------------------------------------------------------
# Speed

def tools(job):
    """(name, command reading standard input) for one job."""
    if job == "html":
        return [("ombrix -html4", f"{NATIVE} -html4"), ("ombrix -html5", f"{NATIVE} -html5"),
                ("ombrix -screen", f"{NATIVE} -screen"),
                ("aha", "aha"), ("ansifilter -H", "ansifilter -H"), ("ansi2html", "ansi2html")]
    return [("ombrix -text", f"{NATIVE} -text"), ("ombrix -screentext", f"{NATIVE} -screentext"),
            ("ansifilter -T", "ansifilter -T"),
            ("ansi2txt", "ansi2txt"), ("sed strip", SED_STRIP), ("cat", "cat"),
            ("cat | cat", "cat | cat")]


def pinned(command, who="tool"):
    """The command run on its core (a pipeline's last part only: the rest of
    the shell line stays where it is)."""
    core = CORE[who]
    return command if core is None else f"taskset -c {core} {command}"


def from_file(command, corpus, sink="/dev/null"):
    return f"{pinned(command)} < {corpus} > {sink}"


def from_pipe(command, corpus, sink="/dev/null"):
    return f"{pinned('cat', 'feeder')} {corpus} | {pinned(command)} > {sink}"


def hyperfine(commands, runs, rounds=5):
    """Median seconds of each (name, shell command) over `runs` runs.

    The runs are made in rounds, each a hyperfine run over every command, so
    that a slow spell of the shared machine falls on all the tools alike and
    the ratios between them hold."""
    rounds = max(1, min(rounds, runs))
    times = {name: [] for name, _ in commands}
    for round_number in range(rounds):
        per_round = runs // rounds + (1 if round_number < runs % rounds else 0)
        with tempfile.NamedTemporaryFile(suffix=".json") as out:
            # The tmpfs sink is emptied before each run, so that no run pays
            # for freeing the last one's pages.
            arguments = ["hyperfine", "-i", "-S", "sh", "--warmup", "1" if round_number == 0 else "0",
                         "--runs", str(per_round), "--export-json", out.name, "--style", "none",
                         "--prepare", f"rm -f {SINKS[1][1]}"]
            for name, command in commands:
                arguments += ["-n", name, command]
            subprocess.run(arguments, check=True, stdout=subprocess.DEVNULL,
                           stderr=subprocess.DEVNULL)
            for result in json.load(open(out.name))["results"]:
                times[result["command"]] += result["times"]
    return {name: statistics.median(values) for name, values in times.items()}


def speed(corpus, runs, label):
    say(f"### Speed, {label} ({mb(corpus):.1f} MB; medians of {runs} runs, made in rounds over all the tools; "
        "output to /dev/null and into a file on tmpfs)")
    say()
    say(f"File: `TOOL < FILE`; pipe: `cat FILE | TOOL`; `cat | cat` is `cat FILE | cat` and "
        f"`cat FILE | cat | cat`. All through `sh -c`, whose start-up hyperfine subtracts; each tool "
        f"pinned to core {CORE['tool']}, the `cat` feeding its pipe to core {CORE['feeder']}. "
        "The tmpfs file is removed before each run.")
    say()
    figures = {}
    for job in ("html", "text"):
        say(f"| {job} | file MB/s | pipe MB/s | file MB/s, tmpfs | pipe MB/s, tmpfs |")
        say("|---|---:|---:|---:|---:|")
        listed = tools(job)
        commands = []
        for name, command in listed:
            for sink_name, sink in SINKS:
                if command == "cat | cat":
                    commands.append((f"{name} (file, {sink_name})", from_pipe("cat", corpus, sink)))
                    commands.append((f"{name} (pipe, {sink_name})",
                                     f"{pinned('cat', 'feeder')} {corpus} | cat | {pinned('cat')} > {sink}"))
                    continue
                commands.append((f"{name} (file, {sink_name})", from_file(command, corpus, sink)))
                commands.append((f"{name} (pipe, {sink_name})", from_pipe(command, corpus, sink)))
        medians = hyperfine(commands, runs)
        for name, _ in listed:
            rates = [mb(corpus) / medians[f"{name} ({mode}, {sink_name})"]
                     for sink_name, _ in SINKS for mode in ("file", "pipe")]
            figures[name] = rates  # file, pipe to /dev/null; file, pipe to tmpfs
            shown = name.replace("|", "\\|")
            say(f"| {shown} | " + " | ".join(f"{rate:.0f}" for rate in rates) + " |")
        say()
    return figures


def ratios(figures):
    say("### Goals: speed ratios from the run above")
    say()
    say("| goal | file | pipe | file, tmpfs | pipe, tmpfs | met |")
    say("|---|---:|---:|---:|---:|---|")

    def line(text, mine, peer, need):
        values = [a / b for a, b in zip(figures[mine], figures[peer])]
        met = "yes" if min(values) >= need else "no"
        shown = text.replace("|", "\\|")
        say(f"| {shown} | " + " | ".join(f"{value:.2f}" for value in values) + f" | {met} |")

    for flavour in ("ombrix -html4", "ombrix -html5"):
        line(f"{flavour} / ansi2html >= 3", flavour, "ansi2html", 3)
    line("ombrix -screen / ansi2html >= 3", "ombrix -screen", "ansi2html", 3)
    line("ombrix -text / ansi2txt >= 5", "ombrix -text", "ansi2txt", 5)
    line("ombrix -screentext / ansi2txt >= 5", "ombrix -screentext", "ansi2txt", 5)
    line("ombrix -text / (cat | cat) >= 1/3", "ombrix -text", "cat | cat", 1 / 3)
    say()


# --------------------------------------------------------------------------
# Every flavour through a pipe against a file

FLAVOURS = ["-html4", "-html5", "-screen", "-screentext", "-text", "-win32"]
PIPE_GOAL = 0.9


def flavours():
    """The flavours the built program offers."""
    return [f for f in FLAVOURS if f != "-screentext" or offers("-screentext")]


def pipes(corpus, runs):
    """Each flavour read through a pipe and from a file, in the same rounds,
    into both sinks; the goal is a pipe at least PIPE_GOAL of the file's
    speed."""
    offered = flavours()
    FIGURES["pipes size"] = mb(corpus)
    say(f"### Every flavour through a pipe and from a file ({mb(corpus):.1f} MB; medians of {runs} runs, "
        f"in rounds; goal: a pipe at least {PIPE_GOAL} of the file's speed)")
    say()
    say(f"File: `ombrix FLAVOUR < FILE`, pipe: `cat FILE | ombrix FLAVOUR`, ombrix on core "
        f"{CORE['tool']}, `cat` on core {CORE['feeder']}.")
    say()
    commands = []
    for flavour in offered:
        for sink_name, sink in SINKS:
            commands.append((f"ombrix {flavour} file {sink_name}", from_file(f"{NATIVE} {flavour}", corpus, sink)))
            commands.append((f"ombrix {flavour} pipe {sink_name}", from_pipe(f"{NATIVE} {flavour}", corpus, sink)))
    medians = hyperfine(commands, runs)
    say("| flavour | file MB/s | pipe MB/s | pipe / file | file MB/s, tmpfs | pipe MB/s, tmpfs "
        "| pipe / file, tmpfs | met |")
    say("|---|---:|---:|---:|---:|---:|---:|---|")
    for flavour in offered:
        cells = []
        met = True
        for sink_name, _ in SINKS:
            file_time = medians[f"ombrix {flavour} file {sink_name}"]
            pipe_time = medians[f"ombrix {flavour} pipe {sink_name}"]
            share = file_time / pipe_time
            met = met and share >= PIPE_GOAL
            FIGURES.setdefault("pipes", {})[(flavour, sink_name)] = share
            cells += [f"{mb(corpus) / file_time:.0f}", f"{mb(corpus) / pipe_time:.0f}", f"{share:.2f}"]
        say(f"| {flavour} | " + " | ".join(cells) + f" | {'yes' if met else 'no'} |")
    say()
    own_time(corpus, offered, runs)


def own_seconds(command, corpus, mode, sink):
    """The CPU time (user and system) of the converter alone, its pipe's
    writer and the shell left out: what it costs to read the input, which a
    loaded machine changes less than the time on the clock."""
    with open(sink, "wb") as out, open(corpus, "rb") as source:
        tool = ["taskset", "-c", str(CORE["tool"])] + command
        if mode == "file":
            process = subprocess.Popen(tool, stdin=source, stdout=out)
            feeder = None
        else:
            feeder = subprocess.Popen(["taskset", "-c", str(CORE["feeder"]), "cat"], stdin=source,
                                      stdout=subprocess.PIPE)
            process = subprocess.Popen(tool, stdin=feeder.stdout, stdout=out)
            feeder.stdout.close()
        _, _, usage = os.wait4(process.pid, 0)
        if feeder:
            feeder.wait()
    if sink != "/dev/null":
        os.unlink(sink)
    return usage.ru_utime + usage.ru_stime, usage.ru_stime


def own_time(corpus, flavours, runs):
    say(f"CPU time of the converter alone (user + system, of which system in brackets; medians of {runs} "
        "runs in rounds; the pipe's `cat` not counted):")
    say()
    say("| flavour | file ms | pipe ms | pipe / file | file ms, tmpfs | pipe ms, tmpfs | pipe / file, tmpfs |")
    say("|---|---:|---:|---:|---:|---:|---:|")
    times = {}
    for _ in range(runs):
        for flavour in flavours:
            for sink_name, sink in SINKS:
                for mode in ("file", "pipe"):
                    times.setdefault((flavour, sink_name, mode), []).append(
                        own_seconds([str(NATIVE), flavour], corpus, mode, sink))
    for flavour in flavours:
        cells = []
        for sink_name, _ in SINKS:
            medians = {}
            for mode in ("file", "pipe"):
                values = times[(flavour, sink_name, mode)]
                medians[mode] = statistics.median(v[0] for v in values)
                system = statistics.median(v[1] for v in values)
                cells.append(f"{medians[mode] * 1e3:.0f} ({system * 1e3:.0f})")
            cells.append(f"{medians['pipe'] / medians['file']:.2f}")
            FIGURES.setdefault("pipes cpu", {})[(flavour, sink_name)] = medians["file"] / medians["pipe"]
        say(f"| {flavour} | " + " | ".join(cells) + " |")
    say()


# --------------------------------------------------------------------------
# Hostile input: -screen's line edits

HOSTILE = [("insert", "a 65,535-cell line, ESC[G, 100,000 ESC[@"),
           ("delete-insert", "a 65,535-cell line, ESC[G, 30,000 ESC[P ESC[@"),
           ("erase", "a 65,535-cell line, ESC[41m, 100,000 ESC[2K")]


def hostile(corpus_dir, ordinary, runs):
    """-screen on the hostile inputs beside the ordinary corpus, in the same
    rounds; the goal is at least a tenth of the ordinary speed."""
    folder = corpus_dir / "hostile"
    say(f"### Hostile input: -screen's line edits (medians of {runs} runs, made in rounds; output to /dev/null)")
    say()
    say("Each input is its shape ten times, a line apiece (bench/make_corpus.sh). "
        f"`{NATIVE.name} -screen < FILE`.")
    say()
    commands = [("ordinary", f"{NATIVE} -screen < {ordinary}")]
    commands += [(name, f"{NATIVE} -screen < {folder / (name + '.log')}") for name, _ in HOSTILE]
    medians = hyperfine(commands, runs)
    ordinary_rate = mb(ordinary) / medians["ordinary"]
    say("| input | MB | MB/s | / ordinary | goal >= 0.1 |")
    say("|---|---:|---:|---:|---|")
    say(f"| the corpus ({ordinary.name}) | {mb(ordinary):.1f} | {ordinary_rate:.0f} | 1.00 | |")
    for name, text in HOSTILE:
        path = folder / (name + ".log")
        rate = mb(path) / medians[name]
        share = rate / ordinary_rate
        say(f"| {text} | {mb(path):.1f} | {rate:.0f} | {share:.2f} | {'yes' if share >= 0.1 else 'no'} |")
    say()


# Hostile input of the terminal's counts and tables (bench/make_corpus.sh),
# each against plain text at the same size in the same rounds: (file, what
# it is, goal in MB/s).
HOSTILE_SIZES = ("80x1000", "65536x1000")
HOSTILE_SCREEN = [("lines", "ESC[1000L ESC[1000M", 2),
                  ("scrolls", "ESC[1000S ESC[1000T", 2),
                  ("tabs", "stops every 16 columns, ESC[G ESC[65535I ESC[Z ESC[65535Z, ESC[3g", 20),
                  ("resets", "ESC c", 5),
                  ("clears", "ESC[2J", 5),
                  ("links", "65,535 links, then 40,000 new links over one cell", 5)]


def hostile_screen(corpus_dir, ordinary, runs):
    folder = corpus_dir / "hostile"
    say(f"### Hostile input: -screen's counts and tables at {' and '.join(HOSTILE_SIZES)} "
        f"(medians of {runs} runs, made in rounds; output to /dev/null)")
    say()
    say(f"`{NATIVE.name} -screen -size SIZE < FILE`; plain text is the corpus ({ordinary.name}) "
        "at the same size, in the same rounds.")
    say()
    say("| input | size | MB | MB/s | / plain | goal MB/s | met |")
    say("|---|---|---:|---:|---:|---:|---|")
    for size in HOSTILE_SIZES:
        commands = [("plain", f"{NATIVE} -screen -size {size} < {ordinary}")]
        commands += [(name, f"{NATIVE} -screen -size {size} < {folder / (name + '.log')}")
                     for name, _, _ in HOSTILE_SCREEN]
        medians = hyperfine(commands, runs)
        plain_rate = mb(ordinary) / medians["plain"]
        say(f"| plain text | {size} | {mb(ordinary):.1f} | {plain_rate:.0f} | 1.00 | | |")
        for name, text, goal in HOSTILE_SCREEN:
            path = folder / (name + ".log")
            rate = mb(path) / medians[name]
            say(f"| {text} | {size} | {mb(path):.1f} | {rate:.1f} | {rate / plain_rate:.3f} | "
                f"{goal} | {'yes' if rate >= goal else 'no'} |")
    say()


# --------------------------------------------------------------------------
# System calls

# The calls besides reading and writing that a converter may make for each
# block it reads: looking at a pipe (ioctl FIONREAD), at what a handle is
# (fstat), waiting (poll).
LOOKS = ("ioctl", "fstat", "newfstatat", "poll")


def calls(corpus):
    say(f"### Read and write calls per MB ({mb(corpus):.1f} MB, strace -c -f)")
    say()
    say("| program | input | reads / MB | writes / MB | input bytes / read | output bytes / write "
        "| other calls / read | other calls |")
    say("|---|---|---:|---:|---:|---:|---:|---:|")
    cases = [("ombrix -html5", f"{NATIVE} -html5"), ("ombrix -text", f"{NATIVE} -text"),
             ("aha", "aha"), ("ansi2html", "ansi2html"), ("ansi2txt", "ansi2txt")]
    traced = ",".join(("read", "write") + LOOKS)
    for name, command in cases:
        for mode in ("file", "pipe"):
            with tempfile.TemporaryDirectory() as folder:
                trace = Path(folder) / "trace"
                output = Path(folder) / "out"
                source = f"< {corpus}" if mode == "file" else ""
                # Only the tool is traced; in pipe mode cat feeds it.
                inner = f"strace -f -c -e trace={traced} -o {trace} sh -c '{command}' {source} > {output}"
                shell = f"cat {corpus} | {inner}" if mode == "pipe" else inner
                subprocess.run(shell, shell=True, stderr=subprocess.DEVNULL)
                counts = {}
                for row in trace.read_text().splitlines():
                    fields = row.split()
                    if fields and fields[-1] in ("read", "write") + LOOKS:
                        counts[fields[-1]] = int(fields[3])
                out_size = output.stat().st_size
            reads, writes = counts.get("read", 0), counts.get("write", 0)
            others = sum(counts.get(call, 0) for call in LOOKS)
            say(f"| {name} | {mode} | {reads / mb(corpus):.1f} | {writes / mb(corpus):.1f} | "
                f"{corpus.stat().st_size / max(reads, 1):.0f} | {out_size / max(writes, 1):.0f} | "
                f"{others / max(reads, 1):.2f} | {others} |")
    say()
    say("The counts include the shell's own few calls and the dynamic loader's reads and looks "
        "(about a dozen in all, whatever the input).")
    say()


# --------------------------------------------------------------------------
# Memory

def peak_kib(command, corpus, runs):
    """The program's own peak, run directly (a shell around it would be measured too).

    The median of several runs: where the loader puts the shared C library
    moves from run to run, and with it how many of its pages the kernel maps
    around each one touched, by up to 150 KiB for every program alike."""
    return int(statistics.median(peak_kibs(command, corpus, runs)))


def peak_kibs(command, corpus, runs):
    """The peak of each of `runs` runs of the command on `corpus`."""
    peaks = []
    for _ in range(runs):
        with open(corpus, "rb") as source:
            done = subprocess.run(["/usr/bin/time", "-f", "%M"] + shlex.split(command),
                                  stdin=source, stdout=subprocess.DEVNULL,
                                  stderr=subprocess.PIPE, text=True)
        peaks.append(int(done.stderr.strip().splitlines()[-1]))
    return peaks


MEMORY_GOAL = 1.1  # at most this times the peak of /bin/true on the same machine
GOAL_PERCENT = f"{round((MEMORY_GOAL - 1) * 100)} %"


def memory_runs(corpus):
    return 3 if mb(corpus) > 200 else 5


def against_true(values, reference):
    """The cells of a row's highest peak against /bin/true's, and whether it
    is within the goal."""
    highest = max(values)
    share = highest / reference
    return [f"{share:.2f}", f"{highest - min(values):+d}"], share <= MEMORY_GOAL


def memory(corpora, quick):
    """Peak memory of every flavour, of the default (static) build and one with the C
    library shared, of
    /bin/true and of the peers, from 10 MB up; the goal is within 10 % of
    /bin/true's peak at every size, which /bin/true sets in the same run."""
    sizes = " to ".join(f"{mb(c):.0f} MB" for c in (corpora[0], corpora[-1]))
    say(f"### Peak memory (KiB, /usr/bin/time -f %M, file input; medians of 5 runs, 3 above 200 MB; "
        f"goal: within {GOAL_PERCENT} of /bin/true's, flat)")
    say()
    say(f"Every flavour from {sizes}" + (" (a quick run: the full run goes on to 1 GB)" if quick else "") +
        ". /bin/true is measured at each size in the same run, and its median over all its runs is "
        "the figure the goal is set from. `highest / true` is a row's highest peak over it; "
        "`spread` is the highest less the lowest, in KiB." +
        (" In a quick run aha and ansifilter are shown at the smallest size only." if quick else ""))
    say()
    say("| program | " + " | ".join(f"{mb(c):.0f} MB" for c in corpora) +
        f" | highest / true | spread | within {GOAL_PERCENT} |")
    say("|---|" + "---:|" * len(corpora) + "---:|---:|---|")
    offered = flavours()
    programs = [("/bin/true", "/bin/true")]
    programs += [(f"ombrix {flavour}", f"{NATIVE} {flavour}") for flavour in offered]
    if DYNAMIC.exists():
        programs += [(f"ombrix {flavour}, C library shared", f"{DYNAMIC} {flavour}")
                     for flavour in offered]
    programs += [("aha", "aha"), ("ansi2html", "ansi2html"), ("ansi2txt", "ansi2txt"),
                 ("ansifilter -H", "ansifilter -H")]
    table = {}
    true_runs = []
    for name, command in programs:
        for corpus in corpora:
            # aha and ansifilter need minutes for a gigabyte: they are shown at
            # the smaller sizes.
            slow = name.startswith("ansifilter") or name == "aha"
            if slow and (mb(corpus) > 200 or (quick and corpus != corpora[0])):
                continue
            if name == "/bin/true":
                peaks = peak_kibs(command, corpus, memory_runs(corpus))
                true_runs += peaks
                table[(name, corpus)] = int(statistics.median(peaks))
            else:
                table[(name, corpus)] = peak_kib(command, corpus, memory_runs(corpus))
    reference = statistics.median(true_runs)
    FIGURES["true"] = reference
    for name, _ in programs:
        values = [table[(name, c)] for c in corpora if (name, c) in table]
        cells, met = against_true(values, reference)
        goal = ("yes" if met else "no") if name.startswith("ombrix") else ""
        if name.startswith("ombrix"):
            FIGURES.setdefault("memory", {})[name] = (max(values), min(values), [mb(c) for c in corpora])
        say(f"| {name} | " + " | ".join(str(table.get((name, c), "")) for c in corpora) + " | " +
            " | ".join(cells) + f" | {goal} |")
    say()
    say(f"/bin/true: {reference:.0f} KiB (median of {len(true_runs)} runs); the goal: at most "
        f"{reference * MEMORY_GOAL:.0f} KiB.")
    say()
    return table


# --------------------------------------------------------------------------
# -screen and -screentext on output that redraws many lines and on inputs
# hard on the terminal model, each against its peer, at the default size

MANY_LINES = ROOT / "bench/many_lines.py"
SCREEN_PEAK_GOAL_KIB = 1.6e6 / 1024  # 1.6 MB: the peak memory of -screen at the default size


def offers(switch, program=None):
    """Whether the built program (or `program`) lists `switch` in its usage text."""
    done = subprocess.run([str(program or NATIVE), "-help"], capture_output=True, text=True)
    return re.search(rf"^\s+{re.escape(switch)}\b", done.stdout, re.M) is not None


# The sources the goals name one by one, by the part of the corpus they are
# (the rest of the parts are held to the same goal together).
NAMED_SOURCES = [("man pages with overstrike", "source: man-overstrike"),
                 ("dense colours", "dense file"),
                 ("g++ diagnostics", "source: gcc"),
                 ("grep of many matches", "source: grep"),
                 ("git log -p", "source: git-log"),
                 ("the corpus", "benchmark corpus")]
# Each terminal flavour against its peer: (flavour, peer, index of its goal
# in a row of screen_rows).
SCREEN_PAIRS = [("-screen", "ansi2html", 0), ("-screentext", "ansi2txt", 1)]


def screen_rows(corpus_dir, quick):
    """(label, file, -screen goal, -screentext goal) for each input the
    terminal flavours are measured on: 100 MB of each source, the corpus and
    the dense file, or in a quick run the sources repeated to 4 MB and 10 MB
    of the corpus and the dense file."""
    rows = [("many-line corpus (rich, tqdm, BuildKit-style)", corpus_dir / "many-lines-10mb.log", 2, 5)]
    rows += [(f"many-line: {p.stem}", p, 2, 5) for p in sorted((corpus_dir / "many").glob("*.log"))]
    size = "10mb" if quick else "100mb"
    rows.append(("benchmark corpus", corpus_dir / f"corpus-{size}.log", 3, 5))
    sources = corpus_dir / "sources"
    sources.mkdir(exist_ok=True)
    for part in sorted((corpus_dir / "parts").glob("*.log")):
        data = part.read_bytes()
        if not data:
            continue
        if quick:
            # Whole repeats to 4 MB, so that no program's start-up weighs in
            # the small ones (gcc's diagnostics are 20 kB).
            path = sources / part.name
            if not path.exists() or path.stat().st_mtime < part.stat().st_mtime:
                path.write_bytes(data * max(1, -(-4_000_000 // len(data))))
        else:
            path = repeated(part, sources, 100 * 1024 * 1024)
        rows.append((f"source: {part.stem}", path, 3, 3))
    rows.append(("dense file", corpus_dir / f"dense-{size}.log", 2, 2))
    rows.append(("dense: an SGR every 4 bytes, one line repeated", corpus_dir / "dense-sgr4-10mb.log", 2, 2))
    rows.append(("one 200 MB line without a line feed", corpus_dir / "line-200mb.log", 2, 2))
    return rows


def screen_speed(corpus_dir, runs, quick):
    """-screen against ansi2html and -screentext against ansi2txt on each
    input, all four into both sinks in the same rounds."""
    rows = screen_rows(corpus_dir, quick)
    pairs = SCREEN_PAIRS if offers("-screentext") else SCREEN_PAIRS[:1]

    def runs_on(path):
        return 3 if mb(path) > 150 else (runs if mb(path) < 50 else min(runs, 5))

    big = max(mb(path) for _, path, _, _ in rows[:-1])
    say(f"### -screen against ansi2html, -screentext against ansi2txt (default size 160x100; "
        f"file input; output to /dev/null and into a file on tmpfs; medians of {runs} runs"
        + (", 5 at 100 MB" if big > 50 and runs > 5 else "") + ", 3 on the 200 MB line)")
    say()
    say(f"`TOOL < FILE > SINK`, every tool pinned to core {CORE['tool']}; on each input the four tools "
        "and both sinks are measured in the same rounds. The tmpfs file is removed before each run. "
        "The dense file is the corpus's (a sequence before every 4 bytes of text, drawn as real "
        "output mixes them); the second dense input is one line of eight sequences repeated. " +
        ("A quick run: the sources repeated to 4 MB, the corpus and the dense file at 10 MB "
         "(the full run takes 100 MB of each)." if quick else
         "Each source repeated to 100 MB, the corpus and the dense file at 100 MB."))
    say()
    medians = {}
    for label, path, _, _ in rows:
        commands = []
        for sink_name, sink in SINKS:
            for flavour, peer, _ in pairs:
                commands.append((f"ombrix {flavour} {sink_name}", from_file(f"{NATIVE} {flavour}", path, sink)))
                commands.append((f"{peer} {sink_name}", from_file(peer, path, sink)))
        medians[label] = hyperfine(commands, runs_on(path))
    for flavour, peer, goal_index in pairs:
        say(f"| input | MB | {flavour} MB/s | {peer} MB/s | ratio | {flavour} MB/s, tmpfs "
            f"| {peer} MB/s, tmpfs | ratio, tmpfs | goal | met |")
        say("|---|---:|---:|---:|---:|---:|---:|---:|---:|---|")
        for row in rows:
            label, path, goal = row[0], row[1], row[2 + goal_index]
            cells, shares = [], []
            for sink_name, _ in SINKS:
                mine = medians[label][f"ombrix {flavour} {sink_name}"]
                theirs = medians[label][f"{peer} {sink_name}"]
                shares.append(theirs / mine)
                cells += [f"{mb(path) / mine:.0f}", f"{mb(path) / theirs:.0f}", f"{theirs / mine:.2f}"]
            FIGURES.setdefault("screen", {})[(flavour, label)] = (shares, goal, mb(path))
            say(f"| {label} | {mb(path):.1f} | " + " | ".join(cells) +
                f" | {goal} | {met_text(shares, goal)} |")
        say()
    if len(pairs) == 1:
        say("-screentext is not in this build: its rows are missing.")
        say()


def met_text(shares, goal, at_most=False):
    """Whether a goal is met into both sinks (/dev/null first), one, or none."""
    held = [share <= goal if at_most else share >= goal for share in shares]
    if all(held):
        return "yes"
    if held[0]:
        return "into /dev/null only"
    if any(held):
        return "into tmpfs only"
    return "no"


def screen_memory(corpus_dir, quick):
    """Peak memory of -screen (and -screentext) at the default size, from 10 MB
    to 1 GB and on one line of 1 GB without a line feed (made here, then
    removed)."""
    files = [corpus_dir / "many-lines-10mb.log", corpus_dir / "corpus-10mb.log",
             corpus_dir / "corpus-100mb.log", corpus_dir / "line-200mb.log"]
    giga_line = corpus_dir / "line-1000mb.log"
    if not quick:
        subprocess.run(f"python3 {MANY_LINES} line --bytes 1000000000 > {giga_line}", shell=True,
                       check=True)
        files.append(giga_line)
    say("### Peak memory of -screen and -screentext at the default size (KiB, /usr/bin/time -f %M, file "
        f"input; medians of 5 runs, 3 above 200 MB; goals: at most {SCREEN_PEAK_GOAL_KIB:.0f} KiB, and "
        f"within {GOAL_PERCENT} of /bin/true's, flat)")
    say()
    say("/bin/true is measured on each file in the same run; its median over all its runs sets the "
        "second goal. `highest / true` is a row's highest peak over it, `spread` the highest less the "
        "lowest, in KiB." + ("" if not quick else " A quick run: without the line of 1 GB."))
    say()
    programs = [("/bin/true", "/bin/true"), ("ombrix -screen", f"{NATIVE} -screen")]
    if offers("-screentext"):
        programs.append(("ombrix -screentext", f"{NATIVE} -screentext"))
    programs += [("ansi2html", "ansi2html"), ("ansi2txt", "ansi2txt")]
    say("| program | " + " | ".join(f"{p.stem} ({mb(p):.0f} MB)" for p in files) +
        f" | at most {SCREEN_PEAK_GOAL_KIB:.0f} | highest / true | spread | within {GOAL_PERCENT} |")
    say("|---|" + "---:|" * len(files) + "---|---:|---:|---|")
    rows = {}
    true_runs = []
    try:
        for name, command in programs:
            if name == "/bin/true":
                peaks = [peak_kibs(command, path, memory_runs(path)) for path in files]
                true_runs = [peak for each in peaks for peak in each]
                rows[name] = [int(statistics.median(each)) for each in peaks]
            else:
                rows[name] = [peak_kib(command, path, memory_runs(path)) for path in files]
    finally:
        if giga_line.exists():
            giga_line.unlink()
    reference = statistics.median(true_runs)
    for name, _ in programs:
        values = rows[name]
        cells, met = against_true(values, reference)
        ours = name.startswith("ombrix")
        old_goal = ("yes" if max(values) <= SCREEN_PEAK_GOAL_KIB else "no") if ours else ""
        if ours:
            FIGURES.setdefault("screen memory", {})[name] = (max(values), min(values), [mb(p) for p in files])
        say(f"| {name} | " + " | ".join(str(v) for v in values) + f" | {old_goal} | " + " | ".join(cells) +
            f" | {('yes' if met else 'no') if ours else ''} |")
    say()
    FIGURES["screen true"] = reference
    say(f"/bin/true: {reference:.0f} KiB (median of {len(true_runs)} runs); the goal: at most "
        f"{reference * MEMORY_GOAL:.0f} KiB.")
    say()


# --------------------------------------------------------------------------
# Wine

WINE_PIPE_GOAL = 1.5


def wine(corpus, runs):
    """Every flavour of the Windows program under Wine beside the native
    one, from a file and through a pipe, into both sinks, in the same
    rounds."""
    offered = flavours()
    say(f"### The Windows program under Wine ({mb(corpus):.1f} MB, from a file and through a pipe, "
        f"output to /dev/null and into a file on tmpfs; medians of {runs} runs, in rounds; goal through "
        f"a pipe: Wine less its start-up at most {WINE_PIPE_GOAL} times the native time)")
    say()
    env = " ".join(f"{k}={v}" for k, v in WINE_ENV.items())
    subprocess.run(f"env {env} wine {WIN32} -help > /dev/null", shell=True)  # make the prefix
    # One server for all the runs, as a user's session has; stopped at the end.
    subprocess.run(f"env {env} wineserver -p", shell=True)
    commands = [("wine start-up (-help)", pinned(f"env {env} wine {WIN32} -help") + " > /dev/null")]
    for job in offered:
        for sink_name, sink in SINKS:
            for mode, how in (("file", from_file), ("pipe", from_pipe)):
                commands += [(f"native {job} {mode} {sink_name}", how(f"{NATIVE} {job}", corpus, sink)),
                             (f"wine {job} {mode} {sink_name}",
                              how(f"env {env} wine {WIN32} {job}", corpus, sink))]
    try:
        medians = hyperfine(commands, runs)
    finally:
        subprocess.run(f"env {env} wineserver -k", shell=True)
    start = medians["wine start-up (-help)"]
    say("| job | MB | input | sink | native ms | Wine ms | Wine / native | Wine less start-up / native "
        "| goal met |")
    say("|---|---:|---|---|---:|---:|---:|---:|---|")
    for job in offered:
        for mode in ("file", "pipe"):
            for sink_name, _ in SINKS:
                native = medians[f"native {job} {mode} {sink_name}"]
                under_wine = medians[f"wine {job} {mode} {sink_name}"]
                share = max(under_wine - start, 0) / native
                if mode == "pipe":
                    FIGURES.setdefault("wine", {})[(job, sink_name)] = (share, mb(corpus))
                met = ("yes" if share <= WINE_PIPE_GOAL else "no") if mode == "pipe" else ""
                say(f"| {job} | {mb(corpus):.1f} | {mode} | {sink_name} | {native * 1e3:.0f} | "
                    f"{under_wine * 1e3:.0f} | "
                    f"{under_wine / native:.1f} | {share:.2f} | {met} |")
    say()
    say(f"Wine's own start-up (ombrix.exe -help): {start * 1e3:.0f} ms.")
    say()


# --------------------------------------------------------------------------
# Liveness

LINES = 10
INTERVAL_MS = 200


def child_orders():
    verbs = []
    for i in range(LINES):
        verbs.append(f"stamp=\\e[3{1 + i % 6}mline {i} at {{t}}\\e[0m\\n")
        verbs.append(f"sleep={INTERVAL_MS}")
    verbs.append("stamp=$ {t} ")  # a prompt without a line feed
    verbs.append("sleep=1000")
    return ",".join(verbs)


def watch(command, cwd, env):
    """Runs the shell command; returns [(stamp µs, arrival µs)] for each stamp seen."""
    process = subprocess.Popen(command, shell=True, cwd=cwd, env=env, stdout=subprocess.PIPE,
                               stderr=subprocess.DEVNULL, stdin=subprocess.DEVNULL)
    data = b""
    seen = []
    checked = 0
    while True:
        piece = os.read(process.stdout.fileno(), 65536)
        now = int(time.time() * 1e6)
        if not piece:
            break
        data += piece
        for match in re.finditer(rb"\d{16}", data[checked:]):
            seen.append((int(match.group()), now))
        # A stamp cut at the end of a piece is looked at again with the next.
        checked = max(checked, len(data) - 16)
        tail = re.search(rb"\d+$", data)
        if tail:
            checked = min(checked, tail.start())
        else:
            checked = len(data)
    process.wait()
    unique = {}
    for stamp, arrival in seen:
        unique.setdefault(stamp, arrival)
    return sorted(unique.items())


def liveness():
    say(f"### Liveness: a child writes a coloured line every {INTERVAL_MS} ms, then a prompt "
        "without a line feed, then waits 1 s")
    say()
    say("Delay from the child's write to the moment the line reaches the converter's output "
        "(ms).")
    say()
    say("| converter | how | lines seen | median line | worst line | prompt | each line |")
    say("|---|---|---:|---:|---:|---:|---|")
    env = dict(os.environ, OMBRIX_CHILD=child_orders(), **WINE_ENV)
    with tempfile.TemporaryDirectory() as folder:
        shutil.copy2(CHILD, Path(folder) / "child")
        have_wine = WIN32.exists() and shutil.which("wine")
        if have_wine:
            shutil.copy2(WIN32_CHILD, Path(folder) / "child.exe")
            shutil.copy2(WIN32, Path(folder) / "ombrix.exe")
        runs = [("ombrix -html5", "-exec", f"{NATIVE} -html5 -exec ./child"),
                ("ombrix -text", "-exec", f"{NATIVE} -text -exec ./child"),
                ("ombrix -html5", "pipe", f"./child | {NATIVE} -html5"),
                ("ombrix -text", "pipe", f"./child | {NATIVE} -text")]
        if have_wine:
            runs += [("ombrix.exe -html5 (Wine)", "-exec", "wine ombrix.exe -html5 -exec child.exe"),
                     ("ombrix.exe -html5 (Wine)", "pipe", "wine child.exe | wine ombrix.exe -html5")]
        runs += [("aha", "pipe", "./child | aha"), ("ansi2html", "pipe", "./child | ansi2html"),
                 ("ansi2txt", "pipe", "./child | ansi2txt"),
                 ("ansifilter -H", "pipe", "./child | ansifilter -H"),
                 ("sed strip", "pipe", f"./child | {SED_STRIP}")]
        for name, how, command in runs:
            seen = watch(command, folder, env)
            delays = [(arrival - stamp) / 1000 for stamp, arrival in seen]
            lines, prompt = delays[:-1], delays[-1:] if len(delays) == LINES + 1 else []
            if len(delays) <= LINES:
                lines = delays
            median = f"{statistics.median(lines):.1f}" if lines else "-"
            worst = f"{max(lines):.1f}" if lines else "-"
            shown = f"{prompt[0]:.1f}" if prompt else "not seen"
            each = " ".join(f"{d:.1f}" for d in lines)
            say(f"| {name} | {how} | {len(lines)} of {LINES} | {median} | {worst} | {shown} | "
                f"{each} |")
    say()


# --------------------------------------------------------------------------
# Each source alone, and the dense file

SOURCE_TOOLS = [("ombrix -html4", f"{NATIVE} -html4"), ("ombrix -html5", f"{NATIVE} -html5"),
                ("ansi2html", "ansi2html"), ("ombrix -text", f"{NATIVE} -text"),
                ("ansi2txt", "ansi2txt")]


def repeated(path, folder, size=10 * 1024 * 1024):
    """`path` repeated to `size` bytes, as a file in `folder` (made once)."""
    target = Path(folder) / f"{path.stem}-{size >> 20}mb.log"
    if not target.exists() or target.stat().st_size != size:
        block = path.read_bytes()
        with open(target, "wb") as out:
            done = 0
            while done < size:
                chunk = block[: size - done]
                out.write(chunk)
                done += len(chunk)
    return target


def sources(corpus_folder, runs):
    """The HTML and text goals on each source of the corpus alone (each
    repeated to 10 MB) and on the dense file, through a file and a pipe,
    into both sinks."""
    say(f"### Each source alone and the dense file (10 MB each; medians of {runs} runs, in rounds; "
        "output to /dev/null and into a file on tmpfs)")
    say()
    say("Ratios of ombrix's speed to the peer's, both sinks measured in the same rounds; file: "
        "`TOOL < FILE > SINK`, pipe: `cat FILE | TOOL > SINK`; each tool pinned to core "
        f"{CORE['tool']}, the `cat` to core {CORE['feeder']}.")
    say()
    folder = corpus_folder / "sources"
    folder.mkdir(exist_ok=True)
    inputs = [("dense", corpus_folder / "dense-10mb.log")]
    for part in sorted((corpus_folder / "parts").glob("*.log")):
        if part.stat().st_size:
            inputs.append((part.stem, repeated(part, folder)))
    pairs = (("ombrix -html4", "ansi2html"), ("ombrix -html5", "ansi2html"), ("ombrix -text", "ansi2txt"))
    worst = {}
    lines = {sink_name: [] for sink_name, _ in SINKS}
    for label, path in inputs:
        commands = []
        for name, command in SOURCE_TOOLS:
            for sink_name, sink in SINKS:
                commands.append((f"{name} (file, {sink_name})", from_file(command, path, sink)))
                commands.append((f"{name} (pipe, {sink_name})", from_pipe(command, path, sink)))
        medians = hyperfine(commands, runs)
        sample_bytes = path.read_bytes()[: 2 * 1024 * 1024]
        per_sequence = len(sample_bytes) / max(sequence_count(sample_bytes), 1)
        for sink_name, _ in SINKS:
            cells = []
            met = True
            for flavour, peer in pairs:
                for mode in ("file", "pipe"):
                    how = f"({mode}, {sink_name})"
                    ratio = medians[f"{peer} {how}"] / medians[f"{flavour} {how}"]
                    key = (flavour, mode, sink_name)
                    worst[key] = min(worst.get(key, ratio), ratio)
                    met = met and ratio >= 3
                    cells.append(f"{ratio:.2f}")
            lines[sink_name].append(f"| {label} | {per_sequence:.1f} | " + " | ".join(cells) +
                                    f" | {'yes' if met else 'no'} |")
    for sink_name, _ in SINKS:
        say(f"Output to {sink_name}:")
        say()
        say("| input | bytes per sequence | -html4 / ansi2html file | pipe | -html5 / ansi2html file | pipe "
            "| -text / ansi2txt file | pipe | met |")
        say("|---|---:|---:|---:|---:|---:|---:|---:|---|")
        for line in lines[sink_name]:
            say(line)
        say()
    return worst


# --------------------------------------------------------------------------
# Instructions

def sample(path, folder, size=2 * 1024 * 1024):
    """The first `size` bytes of `path`, as a file in `folder`."""
    piece = Path(folder) / (path.stem + ".sample")
    piece.write_bytes(path.read_bytes()[:size])
    return piece


def callgrind(command, source):
    """Instructions callgrind counts for the command (an argument list) on `source`."""
    with open(source, "rb") as given:
        done = subprocess.run(["valgrind", "--tool=callgrind", "--callgrind-out-file=/dev/null"] +
                              command, stdin=given, stdout=subprocess.DEVNULL,
                              stderr=subprocess.PIPE, text=True)
    found = re.search(r"Collected : (\d+)", done.stderr)
    return int(found.group(1)) if found else None


def sequence_count(data):
    return len(re.findall(rb"\x1b\[[0-9;:<=>?]*[ -/]*[@-~]", data))


INSTRUCTION_TOOLS = [("ombrix -html4", [str(NATIVE), "-html4"]),
                     ("ombrix -html5", [str(NATIVE), "-html5"]),
                     ("ombrix -screen", [str(NATIVE), "-screen"]),
                     ("ombrix -screentext", [str(NATIVE), "-screentext"]),
                     ("ombrix -text", [str(NATIVE), "-text"]),
                     ("ansi2html", ["ansi2html"]), ("ansi2txt", ["ansi2txt"]), ("aha", ["aha"])]


# The sequences real output repeats most, each after one byte of text.
COMMON_SEQUENCES = [("ESC[m", b"\x1b[m"), ("ESC[0m", b"\x1b[0m"), ("ESC[1m", b"\x1b[1m"),
                    ("ESC[32m", b"\x1b[32m"), ("ESC[01;34m", b"\x1b[01;34m"), ("ESC[K", b"\x1b[K"),
                    ("ESC[38;5;208m", b"\x1b[38;5;208m")]


def sequence_costs(baseline=None, repeats=100000):
    """Instructions for each common sequence with one byte of text before it,
    for ombrix (and, when given, an earlier build of it), from callgrind."""
    programs = [("now", str(NATIVE))] + ([("before", baseline)] if baseline else [])
    flavours = ["-text", "-html4", "-html5"]
    say(f"### Instructions per sequence (callgrind; one byte of text and the sequence, {repeats} times, "
        "the cost of an empty input taken off)")
    say()
    header = [f"{flavour} {label}" for flavour in flavours for label, _ in programs]
    say("| sequence | " + " | ".join(header) + " |")
    say("|---|" + "---:|" * len(header))
    with tempfile.TemporaryDirectory() as folder:
        empty = Path(folder) / "empty"
        empty.write_bytes(b"")
        start = {(label, flavour): callgrind([binary, flavour], empty) or 0
                 for label, binary in programs for flavour in flavours}
        for name, sequence in COMMON_SEQUENCES:
            source = Path(folder) / "input"
            source.write_bytes((b"x" + sequence) * repeats)
            cells = []
            for flavour in flavours:
                for label, binary in programs:
                    total = callgrind([binary, flavour], source)
                    cells.append("-" if total is None else
                                 f"{(total - start[(label, flavour)]) / repeats:.1f}")
            say(f"| `{name}` | " + " | ".join(cells) + " |")
    say()


def instructions(corpus_folder):
    """Instructions per input byte and per control sequence, from callgrind,
    which does not wobble: each program's cost with empty input is taken
    off first, so that the figures are the conversion's own."""
    say("### Instructions (callgrind; 2 MB of each input, the cost of an empty input taken off)")
    say()
    with tempfile.TemporaryDirectory() as folder:
        empty = Path(folder) / "empty"
        empty.write_bytes(b"")
        inputs = [("mixed corpus", sample(corpus_folder / "corpus-10mb.log", folder)),
                  ("dense", sample(corpus_folder / "dense-10mb.log", folder))]
        for part in sorted((corpus_folder / "parts").glob("*.log")):
            if part.stat().st_size:
                inputs.append((part.stem, sample(part, folder)))
        start = {name: callgrind(command, empty) or 0 for name, command in INSTRUCTION_TOOLS}
        names = [name for name, _ in INSTRUCTION_TOOLS]
        say("Instructions per byte:")
        say()
        say("| input | bytes per sequence | " + " | ".join(names) + " |")
        say("|---|---:|" + "---:|" * len(names))
        per_sequence = {}
        for label, path in inputs:
            data = path.read_bytes()
            sequences = max(sequence_count(data), 1)
            row = []
            for name, command in INSTRUCTION_TOOLS:
                total = callgrind(command, path)
                if total is None:
                    row.append("-")
                    continue
                own = total - start[name]
                row.append(f"{own / len(data):.1f}")
                per_sequence[(label, name)] = own / sequences
            say(f"| {label} | {len(data) / sequences:.1f} | " + " | ".join(row) + " |")
        say()
        say("Instructions per control sequence (all of the input's instructions, text included, over its sequences):")
        say()
        say("| input | " + " | ".join(names) + " |")
        say("|---|" + "---:|" * len(names))
        for label, _ in inputs[:2]:
            say(f"| {label} | " + " | ".join(f"{per_sequence[(label, n)]:.0f}" if (label, n) in per_sequence
                                            else "-" for n in names) + " |")
        say()


# --------------------------------------------------------------------------
# Output against an earlier build

def output_digest(command, source):
    """The SHA-256 of what the command writes for `source`, and its exit code."""
    digest = hashlib.sha256()
    with open(source, "rb") as given:
        process = subprocess.Popen(command, stdin=given, stdout=subprocess.PIPE, stderr=subprocess.DEVNULL)
        for piece in iter(lambda: process.stdout.read(1 << 20), b""):
            digest.update(piece)
        return digest.hexdigest(), process.wait()


def same_output(corpus_dir, baseline):
    """Every flavour of this build and of `baseline` on the corpus, the dense
    inputs, the many-line corpus and each part of the corpus: the same bytes
    and exit code, or which differ."""
    inputs = [corpus_dir / "corpus-10mb.log", corpus_dir / "dense-10mb.log", corpus_dir / "dense-sgr4-10mb.log",
              corpus_dir / "many-lines-10mb.log"]
    inputs += [p for p in sorted((corpus_dir / "parts").glob("*.log")) if p.stat().st_size]
    both = [f for f in FLAVOURS if offers(f, NATIVE) and offers(f, baseline)]
    say(f"### Output against an earlier build ({baseline})")
    say()
    say(f"Each of {', '.join(both)} on {len(inputs)} inputs (the corpus, both dense files, the many-line "
        "corpus and each part of the corpus): output and exit code of this build against the earlier one.")
    say()
    differ = []
    for flavour in both:
        for source in inputs:
            if output_digest([str(NATIVE), flavour], source) != output_digest([baseline, flavour], source):
                differ.append(f"{flavour} on {source.name}")
    say("Every output the same." if not differ else "Different: " + ", ".join(differ) + ".")
    say()
    FIGURES["output"] = (f"{len(both)} flavours on {len(inputs)} inputs", differ)


# --------------------------------------------------------------------------
# The goals, each with its figure from the parts above

def goals(quick, place):
    """The goals table, put into the report at `place` (after the machine),
    where a reader looks first."""
    start = len(report)
    goals_table(quick)
    block = report[start:]
    del report[start:]
    report[place:place] = block


def goals_table(quick):
    say("### Goals")
    say()
    say("Each goal with its figure from this run; a speed figure is the ratio into /dev/null, then "
        "into a file on tmpfs (` · ` between), and a goal is met when it holds into both; for the "
        "pipes, the wall clock decides and the converter's own CPU time is beside it. " +
        ("A quick run: the sources at 4 MB, the corpus and the dense file at 10 MB, pipes and Wine "
         "at 10 MB, memory up to 105 MB (200 MB for the terminal flavours' long line); the goals are "
         "set for 100 MB of each source and memory flat to 1 GB, which the full run measures." if quick else
         "100 MB of each source, the corpus and the dense file; pipes and Wine at 100 MB; memory up "
         "to 1 GB."))
    say()
    say("| goal | on | figure | met |")
    say("|---|---|---|---|")

    def row(goal, on, figure, met):
        say(f"| {goal} | {on} | {figure} | {met} |")

    def shown(shares):
        return " · ".join(f"{share:.2f}" for share in shares)

    screen = FIGURES.get("screen", {})
    named = {label for _, label in NAMED_SOURCES}
    for flavour, peer, _ in SCREEN_PAIRS:
        if not any(key[0] == flavour for key in screen):
            row(f"`{flavour}` against {peer} on each source", "", "not measured in this run", "")
            continue
        for name, label in NAMED_SOURCES:
            if (flavour, label) not in screen:
                continue
            shares, goal, size = screen[(flavour, label)]
            row(f"`{flavour}` / {peer} >= {goal}", f"{name} ({label.removeprefix('source: ')}, {size:.0f} MB)",
                shown(shares),
                met_text(shares, goal))
        others = [(label, figures) for (mine, label), figures in screen.items()
                  if mine == flavour and label.startswith("source: ") and label not in named]
        if others:
            goal = others[0][1][1]
            lowest = [min(others, key=lambda item: item[1][0][index]) for index in range(len(SINKS))]
            figure = " · ".join(f"{item[1][0][index]:.2f} ({item[0][len('source: '):]})"
                                for index, item in enumerate(lowest))
            lowest_shares = [min(figures[0][index] for _, figures in others) for index in range(len(SINKS))]
            row(f"`{flavour}` / {peer} >= {goal}",
                "the other sources (" + ", ".join(label[len("source: "):] for label, _ in others) +
                "), the lowest", figure, met_text(lowest_shares, goal))

    pipes_found = FIGURES.get("pipes", {})
    if pipes_found:
        for flavour in flavours():
            shares = [pipes_found[(flavour, sink_name)] for sink_name, _ in SINKS]
            cpu = [FIGURES["pipes cpu"][(flavour, sink_name)] for sink_name, _ in SINKS]
            row(f"through a pipe at least {PIPE_GOAL} of the speed from a file",
                f"`{flavour}`, the corpus ({FIGURES['pipes size']:.0f} MB)",
                f"{shown(shares)} (by its own CPU time: {shown(cpu)})", met_text(shares, PIPE_GOAL))
    else:
        row(f"every flavour through a pipe at least {PIPE_GOAL} of its speed from a file", "",
            "not measured in this run", "")

    wine_found = FIGURES.get("wine", {})
    if wine_found:
        for flavour in flavours():
            shares = [wine_found[(flavour, sink_name)][0] for sink_name, _ in SINKS]
            size = wine_found[(flavour, SINKS[0][0])][1]
            row(f"the Windows program through a pipe, less Wine's start-up, at most {WINE_PIPE_GOAL} "
                "times the native time", f"`{flavour}`, the corpus ({size:.1f} MB)",
                shown(shares), met_text(shares, WINE_PIPE_GOAL, at_most=True))
    else:
        row(f"the Windows program through a pipe at most {WINE_PIPE_GOAL} times the native time, less "
            "its start-up", "", "not measured in this run", "")

    # Each build and flavour over both memory tables: its highest peak
    # against /bin/true's of the same table, and its lowest and largest input.
    peaks = {}
    for table, reference_key in (("memory", "true"), ("screen memory", "screen true")):
        for name, (highest, lowest, sizes) in FIGURES.get(table, {}).items():
            share = highest / FIGURES[reference_key]
            before = peaks.setdefault(name, {"share": 0, "lowest": lowest, "largest": 0})
            if share > before["share"]:
                before.update(share=share, highest=highest, reference=FIGURES[reference_key])
            before["lowest"] = min(before["lowest"], lowest)
            before["largest"] = max([before["largest"]] + sizes)
    for name, found in peaks.items():
        build = name[len("ombrix "):].split(", ", 1)
        shown_name = f"`{build[0]}`" + (f", {build[1]}" if len(build) > 1 else "")
        row(f"peak memory within {GOAL_PERCENT} of /bin/true's, flat",
            f"{shown_name}, up to {found['largest']:.0f} MB",
            f"{found['highest']} KiB, {found['share']:.2f} of /bin/true's {found['reference']:.0f} "
            f"(lowest {found['lowest']} KiB)", "yes" if found["share"] <= MEMORY_GOAL else "no")
    if not peaks:
        row(f"peak memory within {GOAL_PERCENT} of /bin/true's, flat to 1 GB", "",
            "not measured in this run", "")

    if "output" in FIGURES:
        count, differ = FIGURES["output"]
        row("output byte-identical to the earlier build", count,
            "the same" if not differ else f"{len(differ)} differ", "yes" if not differ else "no")
    else:
        row("output byte-identical to the earlier build", "", "not measured (no --baseline)", "")
    say()


# --------------------------------------------------------------------------

def machine():
    cpu = "unknown"
    for line in open("/proc/cpuinfo"):
        if line.startswith("model name"):
            cpu = line.split(":", 1)[1].strip()
            break
    memory_kib = int(open("/proc/meminfo").readline().split()[1])
    versions = {}
    for package in ("aha", "ansifilter", "colorized-logs", "hyperfine", "wine"):
        done = subprocess.run(["dpkg-query", "-W", "-f", "${Version}", package],
                              capture_output=True, text=True)
        versions[package] = done.stdout or "?"
    say(f"- Date: {time.strftime('%Y-%m-%d %H:%M UTC', time.gmtime())}")
    say(f"- Machine: {cpu}, {os.cpu_count()} cores, {memory_kib // 1024} MiB; "
        f"{platform.system()} {platform.release()}; load average at start "
        f"{os.getloadavg()[0]:.1f}")
    say("- Peers: " + ", ".join(f"{k} {v}" for k, v in versions.items()))
    say(f"- ombrix: {subprocess.run(['git', '-C', str(ROOT), 'describe', '--always', '--dirty'], capture_output=True, text=True).stdout.strip()}")
    say()


def memory_corpora(ten, hundred, giga, quick):
    """The files memory is measured on: 1 GB too unless quick, made here."""
    corpora = [ten, hundred]
    if not quick:
        if not giga.exists() or giga.stat().st_size < 1e9:
            with open(giga, "wb") as out:
                block = hundred.read_bytes()
                for _ in range(10):
                    out.write(block)
        corpora.append(giga)
    return corpora


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--corpus", required=True, type=Path)
    parser.add_argument("--report", required=True, type=Path)
    parser.add_argument("--quick", action="store_true", help="fewer runs, no 1 GB file")
    parser.add_argument("--baseline", help="an earlier ombrix, for the instructions per sequence and "
                        "the output of every flavour")
    parser.add_argument("--only", choices=["speed", "pipes", "hostile", "sources", "instructions", "calls",
                                           "liveness", "wine", "memory", "screen", "output"],
                        help="run this part alone")
    parser.add_argument("--core", type=int, default=os.cpu_count() - 1,
                        help="the core the converters run on (the pipe's writer: the one before)")
    parser.add_argument("--native", type=Path, help="another native ombrix to measure (an earlier build)")
    parser.add_argument("--win32", type=Path, help="another ombrix.exe to measure")
    options = parser.parse_args()
    global NATIVE, WIN32
    NATIVE = options.native.resolve() if options.native else NATIVE
    WIN32 = options.win32.resolve() if options.win32 else WIN32
    CORE["tool"] = options.core
    CORE["feeder"] = (options.core - 1) % os.cpu_count()
    SINK_FOLDER.mkdir(parents=True, exist_ok=True)
    try:
        return run(options)
    finally:
        shutil.rmtree(SINK_FOLDER, ignore_errors=True)


def run(options):
    ten = options.corpus / "corpus-10mb.log"
    hundred = options.corpus / "corpus-100mb.log"
    giga = options.corpus / "corpus-1000mb.log"
    runs = 5 if options.quick else 15

    say("## Benchmark run")
    say()
    machine()
    place = len(report)
    if options.only:
        if options.only == "liveness":
            liveness()
        elif options.only == "speed":
            ratios(speed(ten, runs, "10 MB"))
            if not options.quick:
                speed(hundred, 3, "100 MB")
        elif options.only == "pipes":
            pipes(hundred if not options.quick else ten, 5 if options.quick else 7)
        elif options.only == "hostile":
            hostile(options.corpus, ten, runs)
            hostile_screen(options.corpus, ten, runs)
        elif options.only == "sources":
            sources(options.corpus, 5 if options.quick else 10)
        elif options.only == "instructions":
            instructions(options.corpus)
            sequence_costs(options.baseline)
        elif options.only == "calls":
            calls(ten)
        elif options.only == "screen":
            screen_speed(options.corpus, runs, options.quick)
            screen_memory(options.corpus, options.quick)
        elif options.only == "memory":
            memory(memory_corpora(ten, hundred, giga, options.quick), options.quick)
            if giga.exists():
                giga.unlink()
        elif options.only == "output":
            if options.baseline:
                same_output(options.corpus, options.baseline)
        else:
            wine(ten if options.quick else hundred, 5 if options.quick else 7)
        goals(options.quick, place)
        options.report.write_text("\n".join(report) + "\n")
        return 0
    figures = speed(ten, runs, "10 MB")
    ratios(figures)
    if not options.quick:
        speed(hundred, 3, "100 MB")
    pipes(hundred if not options.quick else ten, 5 if options.quick else 7)
    hostile(options.corpus, ten, runs)
    hostile_screen(options.corpus, ten, runs)
    sources(options.corpus, 5 if options.quick else 10)
    instructions(options.corpus)
    sequence_costs(options.baseline)
    calls(ten)
    memory(memory_corpora(ten, hundred, giga, options.quick), options.quick)
    screen_speed(options.corpus, runs, options.quick)
    screen_memory(options.corpus, options.quick)
    if WIN32.exists() and shutil.which("wine"):
        wine(ten if options.quick else hundred, 5 if options.quick else 7)
    else:
        say("No Windows build or no Wine: the Wine figures are missing.")
        say()
    liveness()
    if options.baseline:
        same_output(options.corpus, options.baseline)
    if giga.exists():
        giga.unlink()
    goals(options.quick, place)
    options.report.write_text("\n".join(report) + "\n")
    print(f"report written to {options.report}")


if __name__ == "__main__":
    sys.exit(main())
