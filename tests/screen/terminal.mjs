// The reference side of the comparison: a real terminal emulator (tmux) is
// given the input as a program would write it, and its final screen is read
// back cell by cell with capture-pane -e.
import { spawnSync } from "node:child_process";
import { writeFileSync } from "node:fs";
import { join } from "node:path";

// tmux refuses windows larger than this.
const TMUX_LIMIT = 10000;

function pause(ms) {
  Atomics.wait(new Int32Array(new SharedArrayBuffer(4)), 0, 0, ms);
}

// An upper bound of the columns any line of `input` can reach: every byte
// takes at most one cell, a TAB at most eight, a cursor move forward at
// most its count.
export function widthNeeded(input) {
  let widest = 0;
  for (const line of input.toString("latin1").split("\n")) {
    let width = line.length;
    for (const c of line) if (c === "\t") width += 7;
    for (const m of line.matchAll(/\x1b\[(\d+)[CG]/g)) width += Number(m[1]);
    widest = Math.max(widest, width);
  }
  return widest + 2;
}

export class Tmux {
  constructor(folder) {
    this.folder = folder;
    this.socket = `ombrix-screen-${process.pid}`;
    this.config = join(folder, "tmux.conf");
    writeFileSync(
      this.config,
      "set -g status off\nset -g history-limit 200000\nset -g default-shell /bin/sh\n",
    );
    this.sessions = 0;
    this.started = false;
  }

  tmux(...args) {
    const result = spawnSync("tmux", ["-u", "-L", this.socket, "-f", this.config, ...args], {
      encoding: "utf8",
      env: { ...process.env, LC_ALL: "C.UTF-8", TMUX: "" },
      timeout: 30000,
      maxBuffer: 1 << 28,
    });
    if (result.error) throw result.error;
    if (result.status !== 0)
      throw new Error(`tmux ${args.join(" ")} exited with ${result.status}: ${result.stderr}`);
    return result.stdout;
  }

  // Writes `input` (bytes) to a fresh pane the way `cat` does, through the
  // pane's tty, and returns the screen as rows of cells.
  show(input) {
    const id = `s${this.sessions++}`;
    const file = join(this.folder, `${id}.in`);
    writeFileSync(file, input);
    const width = widthNeeded(input);
    if (width > TMUX_LIMIT) throw new Error(`a line is too wide for tmux (${width} columns)`);
    const lines = input.toString("latin1").split("\n").length;
    const height = Math.min(Math.max(lines + 1, 5), 1000);
    // A title set after the input tells when tmux has read all of it: the
    // pane's output is parsed in order.
    const token = `ombrix-fed-${id}`;
    this.tmux(
      "new-session", "-d", "-s", id, "-x", String(width), "-y", String(height),
      `cat '${file}'; printf '\\033]2;${token}\\033\\\\'; exec sleep 100000`,
    );
    this.started = true;
    try {
      const limit = Date.now() + 30000;
      while (this.tmux("display", "-p", "-t", id, "#{pane_title}").trim() !== token) {
        if (Date.now() > limit) throw new Error("tmux did not show the whole input in 30 s");
        pause(20);
      }
      const [history, cursorX, cursorY] = this.tmux(
        "display", "-p", "-t", id, "#{history_size} #{cursor_x} #{cursor_y}",
      ).trim().split(" ").map(Number);
      const text = this.tmux("capture-pane", "-p", "-e", "-N", "-S", "-", "-t", id);
      let rows = parseCapture(text).slice(0, history + cursorY + 1);
      // The cursor at the start of an empty row after the last line feed
      // is the next line, not yet begun.
      if (cursorX === 0 && rows.length > 0 && rows[rows.length - 1].length === 0) rows.pop();
      return rows;
    } finally {
      this.tmux("kill-session", "-t", id);
    }
  }

  close() {
    if (this.started) {
      try {
        this.tmux("kill-server");
      } catch {}
    }
  }
}

const plain = () => ({
  fg: null, // null (default), { index: 0..255 } or { rgb: [r, g, b] }
  bg: null,
  underlineColour: null,
  bold: false,
  dim: false,
  italic: false,
  underline: 0, // 0 none, 1 single, 2 double, 3 curly, 4 dotted, 5 dashed
  blink: false,
  inverse: false,
  hidden: false,
  strike: false,
  overline: false,
});

// The colour after 38, 48 or 58, in either separator form; returns the
// colour and how many of `params` it used.
function extendedColour(params, i) {
  const head = params[i];
  if (head.length > 1) {
    // 38:5:N, 38:2:R:G:B or 38:2::R:G:B (colour space id left empty)
    if (head[1] === 5) return [{ index: head[2] ?? 0, extended: true }, 1];
    if (head[1] === 2) {
      const rgb = head.length >= 6 ? head.slice(3, 6) : head.slice(2, 5);
      return [{ rgb: rgb.map((n) => n ?? 0) }, 1];
    }
    return [null, 1];
  }
  const kind = params[i + 1]?.[0];
  if (kind === 5) return [{ index: params[i + 2]?.[0] ?? 0, extended: true }, 3];
  if (kind === 2) return [{ rgb: [2, 3, 4].map((k) => params[i + k]?.[0] ?? 0) }, 5];
  return [null, 1];
}

// capture-pane -e writes an SGR sequence where the attributes change; the
// state runs on from one row to the next.
export function parseCapture(text) {
  const state = plain();
  const rows = [];
  for (const line of text.replace(/\n$/, "").split("\n")) {
    const row = [];
    let position = 0;
    for (const m of [...line.matchAll(/\x1b\[([0-9;:]*)m/g), null]) {
      const end = m ? m.index : line.length;
      for (const ch of line.slice(position, end)) row.push({ ch, ...structuredClone(state) });
      if (!m) break;
      position = m.index + m[0].length;
      const params = m[1].split(";").map((p) => p.split(":").map((n) => (n === "" ? null : Number(n))));
      for (let i = 0; i < params.length; ) {
        const p = params[i];
        const code = p[0] ?? 0;
        let used = 1;
        if (code === 0) Object.assign(state, plain());
        else if (code === 1) state.bold = true;
        else if (code === 2) state.dim = true;
        else if (code === 3) state.italic = true;
        else if (code === 4) state.underline = p.length > 1 ? p[1] ?? 1 : 1;
        // tmux 3.3 writes overline (53) as "5:3".
        else if (code === 5 && p[1] === 3) state.overline = true;
        else if (code === 5) state.blink = true;
        else if (code === 7) state.inverse = true;
        else if (code === 8) state.hidden = true;
        else if (code === 9) state.strike = true;
        else if (code === 21) state.underline = 2;
        else if (code === 22) state.bold = state.dim = false;
        else if (code === 23) state.italic = false;
        else if (code === 24) state.underline = 0;
        else if (code === 25) state.blink = false;
        else if (code === 27) state.inverse = false;
        else if (code === 28) state.hidden = false;
        else if (code === 29) state.strike = false;
        else if (code >= 30 && code <= 37) state.fg = { index: code - 30 };
        else if (code === 39) state.fg = null;
        else if (code >= 40 && code <= 47) state.bg = { index: code - 40 };
        else if (code === 49) state.bg = null;
        else if (code === 53) state.overline = true;
        else if (code === 55) state.overline = false;
        else if (code === 59) state.underlineColour = null;
        else if (code >= 90 && code <= 97) state.fg = { index: code - 90 + 8 };
        else if (code >= 100 && code <= 107) state.bg = { index: code - 100 + 8 };
        else if (code === 38 || code === 48 || code === 58) {
          const [colour, n] = extendedColour(params, i);
          used = n;
          if (code === 38) state.fg = colour;
          else if (code === 48) state.bg = colour;
          else state.underlineColour = colour;
        }
        i += used;
      }
    }
    rows.push(row);
  }
  return rows;
}
