#!/usr/bin/env bash
# Makes the benchmark corpus from real programs' coloured output on this
# machine, then repeats it into files of about 10 MB and 100 MB; and the
# hostile inputs of -screen's line edits (OUTDIR/hostile).
#
#   bench/make_corpus.sh OUTDIR
#
# Each program's output is cut to at most 2 MB, so that no single kind fills
# the corpus. The parts stay in OUTDIR/parts for a look.
set -eu
out=${1:-build/bench}
repo=$(cd "$(dirname "$0")/.." && pwd)
parts=$out/parts
mkdir -p "$parts"
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
cap() { head -c 2097152; }

ls -laR --color=always /usr/share/doc /usr/include 2>/dev/null | cap > "$parts/ls.log" || true
ls -la --color=always --hyperlink=always /usr/bin /usr/lib /etc 2>/dev/null | cap > "$parts/ls-hyperlink.log" || true
grep -rn --color=always -E 'return|struct [a-z_]+' /usr/include/c++ 2>/dev/null | cap > "$parts/grep.log" || true
git -C "$repo" log -p --color=always 2>/dev/null | cap > "$parts/git-log.log" || true

# Two source trees that differ here and there.
src=$(ls -d /usr/include/c++/*/bits | head -n 1)
cp -r "$src" "$work/a"
cp -r "$src" "$work/b"
i=0
for f in "$work"/b/*; do
  i=$((i + 1))
  [ $((i % 3)) = 0 ] && sed -i -e 's/_Tp/_Type/g' -e '/^ *\/\/ /d' "$f"
done
(cd "$work" && diff -ru --color=always a b) | cap > "$parts/diff.log" || true

# Compiler diagnostics with colours and OSC 8 links.
cat > "$work/broken.cpp" <<'CPP'
#include <map>
#include <string>
#include <vector>
struct widget { int size; };
int use(std::vector<widget> v) {
    int unused;
    std::map<std::string, widget> m = v;
    for (auto w : v) total += w.size;
    return v.front().colour;
}
template <class T> T twice(T t) { return t + t; }
int main() { return twice(widget{1}).size + use({}) }
CPP
for n in 1 2 3 4 5 6 7 8; do
  g++ -fsyntax-only -Wall -Wextra -fdiagnostics-color=always -fdiagnostics-urls=always \
    "$work/broken.cpp" 2>&1 || true
done | cap > "$parts/gcc.log"

# Debian's grotty writes overstrikes unless GROFF_SGR asks for SGR.
MAN_KEEP_FORMATTING=1 GROFF_SGR=1 MANWIDTH=100 man bash 2>/dev/null | cap > "$parts/man.log" || true

# A full-screen program as a terminal shows it.
TERM=xterm-256color COLUMNS=120 LINES=40 script -q -c "top -d 0.05 -n 40" /dev/null \
  </dev/null 2>/dev/null | cap > "$parts/top.log" || true

python3 - "$parts" "$out" <<'PY'
import os, sys
parts, out = sys.argv[1], sys.argv[2]
pieces = [open(os.path.join(parts, n), "rb").read() for n in sorted(os.listdir(parts))]
pieces = [p for p in pieces if p]
one = b"".join(pieces)
for mb in (10, 100):
    want = mb * 1024 * 1024
    with open(os.path.join(out, f"corpus-{mb}mb.log"), "wb") as f:
        done = 0
        while done < want:
            chunk = one[: want - done]
            f.write(chunk)
            done += len(chunk)
PY

# Hostile input for -screen's line edits, kept apart from the corpus: a line
# of 65,535 cells, then at its start 100,000 inserts; 30,000 pairs of a
# delete and an insert; 100,000 erasures of the whole line in a background
# colour. Each ten times, a line apiece.
mkdir -p "$out/hostile"
python3 - "$out/hostile" <<'PY'
import os, sys
line = b"x" * 65535
shapes = {
    "insert": line + b"\x1b[G" + b"\x1b[@" * 100000,
    "delete-insert": line + b"\x1b[G" + b"\x1b[P\x1b[@" * 30000,
    "erase": line + b"\x1b[41m" + b"\x1b[2K" * 100000 + b"\x1b[m",
}
for name, shape in shapes.items():
    with open(os.path.join(sys.argv[1], name + ".log"), "wb") as f:
        f.write((shape + b"\n") * 10)
PY
ls -l "$parts" "$out"/corpus-*.log "$out"/hostile
