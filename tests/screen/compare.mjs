// Shows the same input in two terminals, xterm.js (xterm.mjs) and tmux
// (terminal.mjs), and as an `ombrix -screen` page (headless Chromium), and
// compares what the page shows with what each terminal shows, character by
// character: the text, the colours (inverse resolved), bold, italic,
// underline, strike and overline; dim and conceal; and the page's links.
// Then the same for `ombrix -screentext` against each terminal's plain
// text. xterm decides: an input fails on a difference against xterm.js; a
// difference against tmux alone is told, not failed (see KNOWN). Each input
// is shown at the default size (a terminal of 160x100, no -size) and at
// -size 80x24 (a terminal of 80x24).
//
//   node tests/screen/compare.mjs <ombrix-binary> [wine] [--only TEXT] [--size CxR]
//   node tests/screen/compare.mjs --peer aha      (the harness on a peer)
//
// The inputs are real output of tools, made on this machine now
// (samples.mjs; redraws.mjs for the programs that redraw many lines and
// curses.mjs for those that draw with the whole VT model, made at each
// size, vttest at 80x24 only), and small hand-made cases (cases.mjs).
// --only keeps the inputs whose name holds TEXT, --size one of the two
// sizes.
import { spawn, spawnSync } from "node:child_process";
import { mkdtempSync, readFileSync, rmSync, writeFileSync } from "node:fs";
import { availableParallelism, homedir, tmpdir } from "node:os";
import { join, resolve } from "node:path";
import { pathToFileURL } from "node:url";
import { launchChromium } from "../browser/check.mjs";
import { cases } from "./cases.mjs";
import { readPage } from "./page.mjs";
import { makeRedraws } from "./redraws.mjs";
import { makeSamples } from "./samples.mjs";
import { DEFAULT_SIZE, Tmux } from "./terminal.mjs";
import { XtermJs } from "./xterm.mjs";
import { makeCursesSamples, makeVttest } from "./curses.mjs";

// The sizes every input is compared at: `args` are ombrix's switches.
const SIZES = [
  { ...DEFAULT_SIZE, args: [] },
  { columns: 80, rows: 24, args: ["-size", "80x24"] },
];

// The custom properties that hold the 16 colours of a -screen page.
export const OMBRIX_COLOURS = Array.from({ length: 16 }, (_, i) => `--c${i}`);

const LINK_SCHEMES = new Set(["http", "https", "ftp", "file", "mailto"]);

const hex2 = (n) => n.toString(16).padStart(2, "0");

// The xterm 256-colour palette beyond the 16: a 6x6x6 cube and a grey ramp.
function colour256(n) {
  if (n < 232) {
    const level = [0, 95, 135, 175, 215, 255];
    const i = n - 16;
    return "#" + [Math.floor(i / 36), Math.floor(i / 6) % 6, i % 6].map((k) => hex2(level[k])).join("");
  }
  return "#" + hex2(8 + 10 * (n - 232)).repeat(3);
}

function colourOf(c, palette) {
  if (!c) return null;
  if (c.rgb) return "#" + c.rgb.map(hex2).join("");
  return c.index < 16 ? palette[c.index] : colour256(c.index);
}

const UNDERLINES = ["none", "solid", "double", "wavy", "dotted", "dashed"];

// What a terminal cell shows, in the terms of the page's computed styles.
function lookOfCell(cell, palette, defaults) {
  let fg = cell.fg;
  // As terminals do, bold brightens the eight base colours, but not the
  // same colours chosen through the 256-colour table.
  if (cell.bold && fg && !fg.extended && fg.index < 8) fg = { index: fg.index + 8 };
  let fgColour = colourOf(fg, palette) ?? defaults.fg;
  let bgColour = colourOf(cell.bg, palette) ?? defaults.bg;
  if (cell.inverse) [fgColour, bgColour] = [bgColour, fgColour];
  const underline = UNDERLINES[cell.underline] ?? "solid";
  return {
    fg: fgColour,
    bg: bgColour,
    bold: cell.bold,
    italic: cell.italic,
    underline,
    underlineColour: underline === "none" ? null : colourOf(cell.underlineColour, palette) ?? fgColour,
    strike: cell.strike,
    overline: cell.overline,
    dim: cell.dim,
    // Text in its own background colour shows as little as concealed text.
    hidden: cell.hidden || fgColour === bgColour,
  };
}

function lookOnPage(style) {
  return {
    fg: style.fg,
    bg: style.bg,
    bold: style.bold,
    italic: style.italic,
    underline: style.underline,
    underlineColour: style.underlineColour,
    strike: style.strike,
    overline: style.overline,
    dim: style.opacity < 1,
    hidden: style.hidden || style.fg === "transparent" || style.fg === style.bg,
    link: style.href !== null && style.href !== undefined,
  };
}

// What the page shows of its own, beyond the terminal, and so is not
// compared: a link's underline in its text's colour (a terminal shows a
// link only while the pointer is over it), and the bold or underline of
// man's overstrike (`X BS X`, `_ BS X`), which a terminal overwrites.
function pageOwn(ch, look, other, overstruck) {
  const own = new Set();
  if (other.link && look.underline === "none" && other.underline === "solid") {
    own.add("underline").add("underlineColour");
  }
  if (overstruck.bold.has(ch) && !look.bold && other.bold) own.add("bold").add("fg");
  if (overstruck.underlined.has(ch) && look.underline === "none" && other.underline !== "none") {
    own.add("underline").add("underlineColour");
  }
  return own;
}

// The characters `text` overstrikes, as the page shows them.
export function overstrikesIn(text) {
  const bold = new Set();
  const underlined = new Set();
  for (const m of text.matchAll(/([^\x00-\x1f])\x08([^\x00-\x1f])/gu)) {
    if (m[1] === "_") underlined.add(m[2]);
    if (m[2] === "_") underlined.add(m[1]);
    if (m[1] === m[2]) bold.add(m[1]);
  }
  return { bold, underlined };
}

const NO_OVERSTRIKES = { bold: new Set(), underlined: new Set() };

// On a blank only its background and its lines show.
const SHOWN_ON_A_BLANK = ["bg", "underline", "underlineColour", "strike", "overline"];
const SHOWN = ["fg", "bg", "bold", "italic", "underline", "underlineColour", "strike", "overline", "dim", "hidden"];

function shownKeys(ch, look) {
  if (ch === " ") return SHOWN_ON_A_BLANK;
  // Concealed text shows nothing but its background.
  if (look.hidden) return ["hidden", "bg"];
  return SHOWN;
}

// Blanks at the end of a line that show nothing; with `anyBackground`, also
// those that show only a background.
function trimInvisible(row, defaults, anyBackground = false) {
  let end = row.length;
  while (end > 0) {
    const [ch, look] = row[end - 1];
    if (ch !== " " || (look.bg !== defaults.bg && !anyBackground)) break;
    if (look.underline !== "none" || look.strike || look.overline) break;
    end--;
  }
  return row.slice(0, end);
}

const quote = (s) => JSON.stringify(s);

// `erasedTail`: the input erases the end of a line in a background colour.
// A terminal paints the erased cells to the right edge of its row, and
// tmux reports only those of them that held text before; so against tmux,
// blanks at the end that show only a background are not compared then.
// xterm.js reports them all, and they are compared.
export function compareScreens(terminalRows, page, erasedTail, overstruck = NO_OVERSTRIKES) {
  const { palette, defaults } = page;
  const expected = terminalRows.map((row) =>
    trimInvisible(row.map((cell) => [cell.ch, lookOfCell(cell, palette, defaults)]), defaults, erasedTail),
  );
  const seen = page.lines.map((line) =>
    trimInvisible(line.map(([ch, style]) => [ch, lookOnPage(page.styles[style])]), defaults, erasedTail),
  );
  const problems = [];
  const lines = Math.max(expected.length, seen.length);
  for (let n = 0; n < lines; n++) {
    const want = expected[n] ?? [];
    const got = seen[n] ?? [];
    const wantText = want.map(([ch]) => ch).join("");
    const gotText = got.map(([ch]) => ch).join("");
    if (n >= expected.length) {
      problems.push(`line ${n + 1}: the page has a line the terminal does not: ${quote(gotText)}`);
      continue;
    }
    if (n >= seen.length) {
      problems.push(`line ${n + 1}: missing on the page: ${quote(wantText)}`);
      continue;
    }
    if (wantText !== gotText && wantText.trimEnd() === gotText.trimEnd()) {
      // Blanks that show a background: long runs of them say little.
      const blanks = (text) => text.length - text.trimEnd().length;
      problems.push(
        `line ${n + 1}: after ${quote(wantText.trimEnd())} the terminal has ${blanks(wantText)} blanks ` +
          `in a background colour, the page ${blanks(gotText)}`,
      );
      continue;
    }
    if (wantText !== gotText) {
      let column = 0;
      while (want[column] && got[column] && want[column][0] === got[column][0]) column++;
      problems.push(
        `line ${n + 1}: text differs from column ${column + 1}\n` +
          `  terminal: ${quote(wantText)}\n  page:     ${quote(gotText)}`,
      );
      continue;
    }
    // Runs of characters with the same difference are told once.
    let run = null;
    const flush = () => {
      if (run) problems.push(`line ${n + 1}, columns ${run.from + 1}-${run.to + 1} ${quote(wantText.slice(run.fromIndex, run.toIndex + 1))}: ${run.what}`);
      run = null;
    };
    let index = 0;
    want.forEach(([ch, look], column) => {
      const other = got[column][1];
      const own = pageOwn(ch, look, other, overstruck);
      const what = shownKeys(ch, look)
        .filter((key) => look[key] !== other[key] && !own.has(key))
        .map((key) => `${key} terminal ${look[key]}, page ${other[key]}`)
        .join("; ");
      if (what && run && run.what === what) {
        run.to = column;
        run.toIndex = index + ch.length - 1;
      } else {
        flush();
        if (what) run = { from: column, to: column, fromIndex: index, toIndex: index + ch.length - 1, what };
      }
      index += ch.length;
    });
    flush();
  }
  return problems;
}

// The links the page should have: the visible text after each OSC 8 with
// an allowed scheme, up to the next OSC 8.
function linksIn(text) {
  const links = [];
  const osc8 = /\x1b\]8;[^;\x07\x1b]*;([^\x07\x1b]*)(?:\x07|\x1b\\)/g;
  const marks = [...text.matchAll(osc8)];
  marks.forEach((m, i) => {
    const uri = m[1];
    if (uri === "") return;
    const scheme = uri.match(/^([A-Za-z][A-Za-z0-9+.-]*):/)?.[1].toLowerCase();
    if (!LINK_SCHEMES.has(scheme)) return;
    const end = i + 1 < marks.length ? marks[i + 1].index : text.length;
    const shown = text
      .slice(m.index + m[0].length, end)
      .replace(/\x1b\[[0-?]*[ -\/]*[@-~]/g, "")
      .replace(/\x1b\][^\x07\x1b]*(?:\x07|\x1b\\)/g, "");
    links.push([shown, new URL(uri).href]);
  });
  return links;
}

function sameHref(a, b) {
  const norm = (s) => {
    try {
      return decodeURIComponent(s);
    } catch {
      return s;
    }
  };
  return a === b || norm(a) === norm(b);
}

function compareLinks(expected, seen) {
  const problems = [];
  const n = Math.max(expected.length, seen.length);
  for (let i = 0; i < n; i++) {
    const [wantText, wantHref] = expected[i] ?? [];
    const [gotText, gotHref] = seen[i] ?? [];
    if (wantText !== gotText || !sameHref(wantHref ?? "", gotHref ?? "")) {
      problems.push(
        `link ${i + 1}: expected ${expected[i] ? quote(expected[i]) : "none"}, page has ${seen[i] ? quote(seen[i]) : "none"}`,
      );
    }
  }
  return problems;
}

// `-screentext` against the terminal's text: the same lines, in order.
function compareText(expected, output) {
  const problems = [];
  const text = output.toString("utf8");
  // The last line may end without a line feed, as the input did.
  const seen = text.replace(/\n$/, "").split("\n");
  if (text === "") seen.pop();
  const lines = Math.max(expected.length, seen.length);
  for (let n = 0; n < lines && problems.length < 13; n++) {
    if (n >= expected.length) problems.push(`line ${n + 1}: the text has a line the terminal does not: ${quote(seen[n])}`);
    else if (n >= seen.length) problems.push(`line ${n + 1}: missing in the text: ${quote(expected[n])}`);
    else if (expected[n] !== seen[n]) {
      let column = 0;
      while (column < expected[n].length && expected[n][column] === seen[n][column]) column++;
      problems.push(
        `line ${n + 1}: text differs from character ${column + 1}\n` +
          `  terminal: ${quote(expected[n])}\n  text:     ${quote(seen[n])}`,
      );
    }
  }
  if (expected.length !== seen.length)
    problems.push(`the terminal shows ${expected.length} lines, the text has ${seen.length}`);
  return problems;
}

function linksOnPage() {
  return [...document.querySelectorAll("body pre a")].map((a) => [a.textContent, a.href]);
}

// A page producer other than ombrix, to try the harness on.
const PEERS = {
  aha: {
    run: (input) => {
      const result = spawnSync("aha", [], { input, maxBuffer: 1 << 26 });
      if (result.error) throw result.error;
      return result.stdout;
    },
    palette: [
      "dimgray", "red", "green", "olive", "blue", "purple", "teal", "gray",
      "dimgray", "red", "green", "olive", "blue", "purple", "teal", "gray",
    ],
  },
};

// Runs ombrix as tests/browser/check.mjs does (exit code 1 expected), but
// without waiting, so that the runs of many inputs overlap: under Wine each
// start costs far more than the conversion.
function runOmbrixAsync(binary, useWine, args, input) {
  return new Promise((done, fail) => {
    const env = { ...process.env };
    if (useWine) {
      env.WINEDEBUG = "-all";
      env.WINEPREFIX ??= join(homedir(), ".wine-ombrix");
    }
    const child = spawn(useWine ? "wine" : binary, useWine ? [binary, ...args] : args, { env });
    const out = [];
    const errors = [];
    const killer = setTimeout(() => child.kill("SIGKILL"), 180000);
    child.stdout.on("data", (piece) => out.push(piece));
    child.stderr.on("data", (piece) => errors.push(piece));
    // A program that stops reading early (the usage text) closes its input.
    child.stdin.on("error", () => {});
    child.stdin.end(input);
    child.on("error", fail);
    child.on("close", (status, signal) => {
      clearTimeout(killer);
      if (status === 1) done(Buffer.concat(out));
      else fail(new Error(`ombrix ${args.join(" ")} exited with ${status ?? signal}: ${Buffer.concat(errors)}`));
    });
  });
}

// Runs the `tasks` (functions giving promises), `limit` at a time; returns
// { value } or { error } for each, in order.
async function inParallel(tasks, limit) {
  const results = new Array(tasks.length);
  let next = 0;
  const worker = async () => {
    while (next < tasks.length) {
      const i = next++;
      try {
        results[i] = { value: await tasks[i]() };
      } catch (error) {
        results[i] = { error };
      }
    }
  };
  await Promise.all(Array.from({ length: Math.min(limit, tasks.length) }, worker));
  return results;
}

// Where xterm and tmux 3.3a are known to disagree. xterm decides, so a
// difference against tmux alone never fails; on an input an entry covers
// it is told in one line, with the reason, instead of in full. `covers`
// is given the input the terminals are shown.
export const KNOWN = [
  {
    reason: "tmux 3.3a has no DECSTR (CSI ! p): its modes, character sets and saved cursor stay",
    covers: (text) => /\x1b\[\d*!p/.test(text),
  },
  {
    reason: "tmux 3.3a has no VPR (CSI e); xterm moves down",
    covers: (text) => /\x1b\[\d*e/.test(text),
  },
  {
    reason: "tmux's capture-pane prints DEC special graphics as the ASCII letters they replace",
    covers: (text) => /\x1b[()*+]0/.test(text),
  },
  {
    reason: "tmux keeps the rows scrolled out of a region whose top is not the first row in its history; xterm drops them",
    covers: (text) => [...text.matchAll(/\x1b\[(\d+);\d*r/g)].some((m) => Number(m[1]) >= 2),
  },
  {
    reason: "tmux keeps a wrapped row joined to the next after ESC[K or ESC[nX; xterm ends the wrap (ClearRight)",
    covers: (text) => /\x1b\[0?K|\x1b\[\d*X/.test(text),
  },
  {
    reason: "BS: tmux stays on the last column at a pending wrap and goes back over a wrap; xterm goes back a column from the last and stops at the first",
    covers: (text) => text.includes("\b"),
  },
  {
    reason: "tmux's REP stops at the end of the row; xterm's wraps",
    covers: (text) => /\x1b\[\d*b/.test(text),
  },
  {
    reason: "tmux 3.3a takes the UK set in G0 only",
    covers: (text) => /\x1b[)*+]A/.test(text),
  },
  {
    reason: "tmux paints an erase in a background colour only over the cells that held text; xterm to the edge of the row",
    covers: (text) => setsBackground(text),
  },
  {
    reason: "tmux homes DECSTBM to the first row in origin mode; xterm to the top of the region",
    covers: (text) => {
      const at = text.indexOf("\x1b[?6h");
      return at >= 0 && /\x1b\[\d*;?\d*r/.test(text.slice(at));
    },
  },
  {
    reason: "tmux ends a row's join where rows move in below it; xterm.js moves the mark of a wrap with the row that goes on from the one above",
    covers: (text) => /\x1b\[\d*[LM]/.test(text),
  },
  {
    reason: "tmux keeps a row joined to the next when a LF moves down from it; xterm.js parts them",
    covers: (text) => /\x1b\[\d*A\r?\n/.test(text),
  },
];

// Whether an SGR sequence in `text` chooses a background colour.
function setsBackground(text) {
  for (const m of text.matchAll(/\x1b\[([0-9;:]*)m/g)) {
    const fields = m[1].split(";");
    for (let i = 0; i < fields.length; i++) {
      const code = Number(fields[i].split(":")[0]);
      if ((code >= 40 && code <= 47) || (code >= 100 && code <= 107) || code === 48) return true;
      // The colour of 38 and 58 in the ';' form takes the next fields.
      if ((code === 38 || code === 58) && !fields[i].includes(":")) i += fields[i + 1] === "2" ? 4 : 2;
    }
  }
  return false;
}

// Inputs that still differ from xterm for a reason not mended yet. Each
// difference is shown in full and counted as open, not failed, so that a
// new difference anywhere else still fails; an entry whose input has come
// to match is told, so that it can go.
export const OPEN = [];

const openFor = (title) => OPEN.find((o) => o.covers(title))?.reason ?? null;

const knownFor = (text) => KNOWN.filter((k) => k.covers(text)).map((k) => k.reason);

// Prints one comparison of ombrix with both references. `against` holds
// the differences from each ({ xterm, tmux }); a difference found against
// both is told once. The comparison fails on a difference against xterm.
function report(title, against, why, known) {
  const both = new Set(against.xterm.filter((p) => against.tmux.includes(p)));
  const xtermOnly = against.xterm.filter((p) => !both.has(p));
  const tmuxOnly = against.tmux.filter((p) => !both.has(p));
  const open = openFor(title);
  const differs = against.xterm.length > 0;
  const failed = differs && !open;
  console.log(`${failed ? "FAIL" : differs ? "OPEN" : "ok  "} ${title}`);
  if (differs && open) console.log(`     (open, not failed: ${open})`);
  if (!differs && open) console.log(`     (listed as open, but matches now: ${open})`);
  if (why && (failed || tmuxOnly.length)) console.log(`     (the terminals are given other input: ${why})`);
  const lines = [
    ...[...both].map((p) => `[xterm, tmux] ${p}`),
    ...xtermOnly.map((p) => `[xterm] ${p}`),
  ];
  if (tmuxOnly.length && known.length) {
    console.log(`     ${tmuxOnly.length} difference${tmuxOnly.length > 1 ? "s" : ""} against tmux only, known: ${known.join("; ")}`);
  } else {
    lines.push(...tmuxOnly.map((p) => `[tmux only, not failed] ${p}`));
  }
  for (const p of lines.slice(0, 12)) console.log("     " + p.replace(/\n/g, "\n     "));
  if (lines.length > 12) console.log(`     ... and ${lines.length - 12} more`);
  return { failed, open: differs && open !== null, tmuxOnly: tmuxOnly.length > 0 && known.length === 0 };
}

// Runs `look` on what a reference shows, or tells why it could not show it.
function differences(shown, look) {
  if (shown.error) return [String(shown.error.message ?? shown.error)];
  try {
    return look(shown.value);
  } catch (error) {
    return [String(error.message ?? error)];
  }
}

async function main() {
  const args = process.argv.slice(2);
  const option = (name) => {
    const at = args.indexOf(name);
    if (at < 0) return null;
    const value = args[at + 1];
    args.splice(at, 2);
    return value ?? "";
  };
  const only = option("--only");
  const sizeWanted = option("--size");
  let produce;
  let produceText = null;
  let colourNames = OMBRIX_COLOURS;
  let fixedPalette = null;
  let label;
  if (args[0] === "--peer" && PEERS[args[1]]) {
    produce = PEERS[args[1]].run;
    fixedPalette = PEERS[args[1]].palette;
    label = args[1];
  } else if (args[0] && !args[0].startsWith("-") && (!args[1] || args[1] === "wine") && args.length <= 2) {
    const binary = resolve(args[0]);
    const useWine = args[1] === "wine";
    produce = (input, size) => runOmbrixAsync(binary, useWine, ["-screen", ...size.args], input);
    produceText = (input, size) => runOmbrixAsync(binary, useWine, ["-screentext", ...size.args], input);
    label = useWine ? "wine" : "native";
  } else {
    console.error("usage: node compare.mjs <ombrix-binary> [wine] [--only TEXT] [--size CxR] | --peer aha");
    process.exit(2);
  }
  const sizes = SIZES.filter((size) => !sizeWanted || sizeWanted === `${size.columns}x${size.rows}`);
  if (sizes.length === 0) {
    console.error(`no such size: ${sizeWanted} (${SIZES.map((z) => `${z.columns}x${z.rows}`).join(", ")})`);
    process.exit(2);
  }

  const work = mkdtempSync(join(tmpdir(), "ombrix-screen-"));
  const tmux = new Tmux(work);
  const xterm = new XtermJs();
  const browser = await launchChromium();
  let passed = 0;
  let failed = 0;
  let opened = 0;
  const tmuxOnly = [];
  try {
    const page = await browser.newPage();
    // vttest waits for keys most of the time: it is recorded while the
    // other samples are made.
    const [samples, vttest] = await Promise.all([makeSamples(work), makeVttest(work)]);
    const fixed = [
      ...[...samples, ...vttest].map((s) => ({ ...s, kind: "sample" })),
      ...cases.map((c) => ({ ...c, kind: "case" })),
    ];
    let number = 0;
    for (const size of sizes) {
      const sizeName = `${size.columns}x${size.rows}`;
      const made = (await Promise.all([makeRedraws(work, size), makeCursesSamples(work, size)])).flat();
      const all = [...made.map((s) => ({ ...s, kind: "sample" })), ...fixed].filter(
        (c) => (!only || c.name.includes(only)) && (!c.sizes || c.sizes.includes(sizeName)),
      );
      const inputOf = (c) => (Buffer.isBuffer(c.input) ? c.input : Buffer.from(c.input, "utf8"));
      const parallel = Math.max(2, Math.min(8, availableParallelism()));
      // What the terminals are given, and what each shows of it, made
      // while ombrix runs.
      const givenOf = (c) => (c.error ? Buffer.alloc(0) : c.terminal ? Buffer.from(c.terminal) : inputOf(c));
      const [pages, texts, tmuxShows, xtermShows] = await Promise.all([
        inParallel(all.map((c) => async () => produce(inputOf(c), size)), parallel),
        produceText ? inParallel(all.map((c) => () => produceText(inputOf(c), size)), parallel) : [],
        tmux.showAll(all.map(givenOf), size, parallel),
        xterm.showAll(all.map(givenOf), size),
      ]);
      for (const [index, c] of all.entries()) {
        const input = inputOf(c);
        const title = `${label} ${sizeName} ${c.kind}: ${c.name}`;
        if (c.error) {
          failed++;
          report(`${title} (the sample could not be made)`, { xterm: [c.error], tmux: [c.error] }, null, []);
          continue;
        }
        const givenText = givenOf(c).toString("utf8");
        const shown = { xterm: xtermShows[index], tmux: tmuxShows[index] };
        const known = knownFor(givenText);
        const count = (result, what) => {
          if (result.failed) failed++;
          else if (result.open) opened++;
          else passed++;
          if (result.tmuxOnly) tmuxOnly.push(`${title} (${what})`);
        };
        // The page once, against each reference.
        let seen = null;
        let pageProblems = [];
        try {
          if (pages[index].error) throw pages[index].error;
          const file = join(work, `page-${number++}.html`);
          writeFileSync(file, pages[index].value);
          await page.goto(pathToFileURL(file).href);
          const names = fixedPalette ? [] : colourNames;
          seen = await page.evaluate(readPage, names);
          if (seen.error) {
            const start = readFileSync(file, "utf8").slice(0, 300);
            pageProblems.push(`${seen.error}; the program wrote:\n${start}`);
            seen = null;
          } else {
            if (fixedPalette) {
              seen.palette = await page.evaluate((colours) => {
                const probe = document.createElement("span");
                document.body.appendChild(probe);
                return colours.map((c) => {
                  probe.style.color = c;
                  const m = getComputedStyle(probe).color.match(/(\d+), (\d+), (\d+)/);
                  return "#" + m.slice(1, 4).map((n) => Number(n).toString(16).padStart(2, "0")).join("");
                });
              }, fixedPalette);
            }
            const missing = seen.palette.map((v, i) => (v ? null : colourNames[i])).filter(Boolean);
            if (missing.length) {
              pageProblems.push(`the page does not define ${missing.join(", ")}`);
              seen = null;
            }
            // Neither terminal keeps OSC 8 links to read back: they are
            // checked against the input, and count as against both.
            const expectedLinks = c.links ?? linksIn(input.toString("utf8"));
            pageProblems.push(...compareLinks(expectedLinks, await page.evaluate(linksOnPage)));
          }
        } catch (error) {
          pageProblems.push(String(error.message ?? error));
          seen = null;
        }
        const onPage = (name) => [
          ...pageProblems,
          // xterm.js reports every painted cell, to the edge of the row.
          ...(seen
            ? differences(shown[name], (s) =>
                compareScreens(s.cells, seen, name === "tmux" && (c.erasedTail ?? false), overstrikesIn(givenText)),
              )
            : []),
        ];
        count(report(`${title} (page)`, { xterm: onPage("xterm"), tmux: onPage("tmux") }, c.why, known), "page");
        if (!produceText) continue;
        const inText = (name) =>
          texts[index].error
            ? [String(texts[index].error.message ?? texts[index].error)]
            : differences(shown[name], (s) => compareText(s.text, texts[index].value));
        count(report(`${title} (text)`, { xterm: inText("xterm"), tmux: inText("tmux") }, c.why, known), "text");
      }
    }
  } finally {
    await browser.close();
    tmux.close();
    xterm.close();
    rmSync(work, { recursive: true, force: true });
  }
  if (tmuxOnly.length) {
    console.log(`differences against tmux only, not failed, not among the known ones (${tmuxOnly.length}):`);
    for (const t of tmuxOnly) console.log(`     ${t}`);
  }
  if (opened) console.log(`!! ${opened} comparisons differ from xterm.js as listed in OPEN (not failed)`);
  console.log(`${label}: ${passed} passed, ${failed} failed (against xterm.js; tmux the second opinion)`);
  process.exit(failed === 0 && passed > 0 ? 0 : 1);
}

if (import.meta.url === pathToFileURL(process.argv[1]).href) await main();
