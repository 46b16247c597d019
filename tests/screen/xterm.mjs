// The other reference of the comparison: xterm.js (@xterm/headless, the
// version pinned in tests/browser's lock file), given the input as a
// program's output reaches a terminal, in a terminal of exactly the size the
// page is made for. Everything it holds, its scrollback and its screen, is
// read back cell by cell in the shape the tmux side gives (terminal.mjs):
// `cells`, the lines as rows of cells, rows joined by a wrap as one line;
// `text`, the same lines as plain text.
import { createRequire } from "node:module";
import { dirname, join } from "node:path";
import { fileURLToPath } from "node:url";
import { DEFAULT_SIZE } from "./terminal.mjs";

const here = dirname(fileURLToPath(import.meta.url));
// The package lives in tests/browser's node_modules, with playwright-core.
const { Terminal } = createRequire(join(here, "..", "browser", "package.json"))("@xterm/headless");

// The colour modes of a cell (xterm.js's Attributes.CM_*).
const CM_MASK = 0x3000000;
const CM_P16 = 0x1000000;
const CM_P256 = 0x2000000;
const CM_RGB = 0x3000000;
const UNDERLINE_DEFAULT = 0x3ffffff;

function colour(mode, value) {
  switch (mode & CM_MASK) {
    case CM_P16:
      return { index: value };
    case CM_P256:
      // Chosen through the 256-colour table: bold does not brighten it.
      return { index: value, extended: true };
    case CM_RGB:
      return { rgb: [(value >> 16) & 255, (value >> 8) & 255, value & 255] };
    default:
      return null;
  }
}

// A cell as terminal.mjs describes one; `ch` is one code point, as the tmux
// side and the page side split their text.
function cellOf(cell, ch) {
  // Underline style and colour are not in the public cell API; the cell the
  // buffer hands out is xterm.js's own CellData, which has them.
  const underline = cell.isUnderline() ? (cell.getUnderlineStyle?.() ?? 1) : 0;
  // SGR 59 (the default underline colour again) is kept as all ones of the
  // colour field, which the getters would report as true-colour white.
  const own = cell.hasExtendedAttrs?.() && cell.extended.underlineColor !== UNDERLINE_DEFAULT;
  const underlineColour =
    underline && own && cell.extended.underlineColor !== 0
      ? colour(cell.getUnderlineColorMode(), cell.getUnderlineColor())
      : null;
  return {
    ch,
    fg: colour(cell.getFgColorMode(), cell.getFgColor()),
    bg: colour(cell.getBgColorMode(), cell.getBgColor()),
    underlineColour,
    bold: !!cell.isBold(),
    dim: !!cell.isDim(),
    italic: !!cell.isItalic(),
    underline,
    blink: !!cell.isBlink(),
    inverse: !!cell.isInverse(),
    hidden: !!cell.isInvisible(),
    strike: !!cell.isStrikethrough(),
    overline: !!cell.isOverline(),
  };
}

const blankCell = (cell) =>
  cell.ch === " " && !cell.bg && !cell.inverse && !cell.underline && !cell.strike && !cell.overline;

// What the terminal driver does to a program's output on its way to the
// terminal (onlcr): LF becomes CR LF. Only LF: VT and FF keep the column,
// which xterm.js's convertEol would not.
function throughTheDriver(input) {
  const bytes = Buffer.isBuffer(input) ? input : Buffer.from(input, "utf8");
  let count = 0;
  for (const b of bytes) if (b === 0x0a) count++;
  if (count === 0) return bytes;
  const out = Buffer.alloc(bytes.length + count);
  let at = 0;
  for (const b of bytes) {
    if (b === 0x0a) out[at++] = 0x0d;
    out[at++] = b;
  }
  return out;
}

// The rows of `buffer`, scrollback and screen, as lines: a row that
// xterm.js marks as wrapped continues the line above.
function linesOf(buffer, columns) {
  const rows = [];
  const scratch = buffer.getNullCell();
  for (let y = 0; y < buffer.length; y++) {
    const line = buffer.getLine(y);
    const next = y + 1 < buffer.length ? buffer.getLine(y + 1) : null;
    let end = columns;
    // A wide character that did not fit in the last column went to the
    // next row and left that column empty; the line does not hold it (as
    // xterm.js's own reflow counts a wrapped row).
    if (next?.isWrapped && next.getCell(0)?.getWidth() === 2 && line.getCell(columns - 1)?.getCode() === 0) end--;
    const row = [];
    for (let x = 0; x < end; x++) {
      const cell = line.getCell(x, scratch);
      const width = cell.getWidth();
      // The second column of a wide character.
      if (width === 0) continue;
      const chars = cell.getChars() || " ";
      for (const ch of chars) row.push(cellOf(cell, ch));
    }
    if (line.isWrapped && rows.length > 0) rows[rows.length - 1].push(...row);
    else rows.push(row);
  }
  return rows;
}

// xterm.js's own readings of xterm, where they differ from xterm's (and
// from tmux's, where tmux does what xterm does), and the two rules of the
// page that xterm.js has no option for (all of tmux's scroll-on-clear; a
// REP no longer than the screen). Each is mended here, so that a
// difference the comparison reports against xterm.js is one against xterm
// as the page follows it; README.md lists them.
//
// The colon form of true colour with three values, 38:2:R:G:B, is read by
// xterm (parse_extended_colors) as R, G and B, and only a fourth value
// makes the first a colour space id (38:2::R:G:B); xterm.js always takes
// the first as the colour space. Given to xterm.js in the form it reads.
function withColourSpace(bytes) {
  const text = bytes.toString("latin1");
  if (!/[345]8:2:/.test(text)) return bytes;
  const mended = text.replace(/\x1b\[[0-9;:]*m/g, (sgr) =>
    sgr.replace(/(^|[\[;])([345]8):2:(\d*):(\d*):(\d*)(?=[;m])/g, "$1$2:2::$3:$4:$5"),
  );
  return Buffer.from(mended, "latin1");
}

function mendReadings(terminal) {
  const handler = terminal._core._inputHandler;
  const bufferService = handler._bufferService;
  // SU (ESC[nS) with a region that starts at the first row: xterm
  // (xtermScroll) saves the rows it scrolls off in the scrollback, as a
  // line feed at the bottom would; xterm.js drops them.
  terminal.parser.registerCsiHandler({ final: "S" }, (params) => {
    const buffer = handler._activeBuffer;
    if (buffer !== bufferService.buffers.normal || buffer.scrollTop !== 0) return false;
    const height = buffer.scrollBottom - buffer.scrollTop + 1;
    const count = Math.min(Math.max(Number(params[0]) || 1, 1), height);
    for (let n = 0; n < count; n++) bufferService.scroll(handler._eraseAttrData());
    return true;
  });
  // REP (ESC[nb) repeats the last character at most as many times as the
  // screen holds, which is all a larger count can show; xterm and xterm.js
  // go on writing it, scrolling rows of it up into the scrollback.
  terminal.parser.registerCsiHandler({ final: "b" }, (params) => {
    const most = terminal.cols * terminal.rows;
    return handler.repeatPrecedingCharacter({ params: [Math.min(Number(params[0]) || 1, most)], length: 1 });
  });
  // DECSC (ESC 7, CSI s) saves the whole rendition in xterm, and DECRC
  // brings it back; xterm.js saves the colours and the flags, but not the
  // underline's style and colour, so that an underline DECRC brings back
  // has the style of the moment (none, after ESC[m).
  const extendedSaved = new Map();
  const saveCursor = handler.saveCursor.bind(handler);
  const restoreCursor = handler.restoreCursor.bind(handler);
  handler.saveCursor = (...args) => {
    extendedSaved.set(handler._activeBuffer, handler._curAttrData.extended.clone());
    return saveCursor(...args);
  };
  handler.restoreCursor = (...args) => {
    const result = restoreCursor(...args);
    const extended = extendedSaved.get(handler._activeBuffer);
    if (extended) {
      handler._curAttrData.extended = extended.clone();
      handler._curAttrData.updateExtended();
    }
    return result;
  };
  // DECALN (ESC # 8): xterm fills the screen with E in the plain look,
  // sets the margins to the whole screen and homes the cursor (as the
  // VT100 does); xterm.js fills in the colours of the moment and keeps the
  // region.
  terminal.parser.registerEscHandler({ intermediates: "#", final: "8" }, () => {
    const buffer = handler._activeBuffer;
    const attributes = handler._curAttrData;
    const [fg, bg] = [attributes.fg, attributes.bg];
    attributes.fg = 0;
    attributes.bg = 0;
    try {
      handler.screenAlignmentPattern();
    } finally {
      attributes.fg = fg;
      attributes.bg = bg;
    }
    buffer.scrollTop = 0;
    buffer.scrollBottom = bufferService.rows - 1;
    return true;
  });
  // ESC[2J, and ESC[J from the home position (which clears the whole
  // screen too), under tmux's scroll-on-clear, which the page follows:
  // the rows of the screen move up into the scrollback, and the screen is
  // then erased in the background colour, all of it, as xterm's ESC[2J
  // erases. xterm.js's scrollOnEraseInDisplay covers ESC[2J only, paints
  // only the rows it moved, and scrolls the scroll region, so that with a
  // region below the first row the screen's rows are lost (tmux moves the
  // whole screen, whatever the region).
  terminal.parser.registerCsiHandler({ final: "J" }, (params) => {
    const buffer = handler._activeBuffer;
    const kind = Number(params[0]) || 0;
    const whole = kind === 2 || (kind === 0 && buffer.x === 0 && buffer.y === 0);
    if (!whole || buffer !== bufferService.buffers.normal) return false;
    const options = handler._optionsService.rawOptions;
    const [top, bottom] = [buffer.scrollTop, buffer.scrollBottom];
    buffer.scrollTop = 0;
    buffer.scrollBottom = bufferService.rows - 1;
    try {
      handler.eraseInDisplay({ params: [2], length: 1 }, false);
    } finally {
      buffer.scrollTop = top;
      buffer.scrollBottom = bottom;
    }
    options.scrollOnEraseInDisplay = false;
    try {
      handler.eraseInDisplay({ params: [2], length: 1 }, false);
    } finally {
      options.scrollOnEraseInDisplay = true;
    }
    return true;
  });
}

function dropTrailing(rows, isBlank) {
  let end = rows.length;
  while (end > 0 && isBlank(rows[end - 1])) end--;
  return rows.slice(0, end);
}

// A scrollback as deep as tmux's history-limit costs more to set up than
// most inputs take to play; an input plays in a shallow one first, and
// again in the deep one only if it filled the shallow one.
const SHALLOW = 4000;
const DEEP = 200000;

function play(input, size, scrollback) {
  const terminal = new Terminal({
    cols: size.columns,
    rows: size.rows,
    scrollback,
    allowProposedApi: true,
    // A DEL or a stray byte is part of what is compared, not news.
    logLevel: "off",
    // As tmux's scroll-on-clear, which the page follows: ESC[2J moves the
    // rows of the screen up into the scrollback.
    scrollOnEraseInDisplay: true,
  });
  mendReadings(terminal);
  return new Promise((done, fail) => {
    terminal.write(input, () => {
      try {
        const buffers = terminal.buffer;
        if (buffers.normal.length >= size.rows + scrollback) {
          done(null);
          return;
        }
        const buffer = buffers.active;
        if (buffer.type === "alternate") {
          // As on the tmux side: compared only where the main screen
          // behind is empty, as there the page can only be the alternate
          // screen's rows.
          const behind = linesOf(buffers.normal, size.columns);
          if (!behind.every((row) => row.every(blankCell)))
            throw new Error("the input ends on the alternate screen over a main screen with text, which this harness does not compare");
        }
        const lines = linesOf(buffer, size.columns);
        const cells = dropTrailing(lines, (row) => row.every(blankCell));
        const text = dropTrailing(
          lines.map((row) => row.map((cell) => cell.ch).join("").replace(/ +$/, "")),
          (line) => line === "",
        );
        done({ cells, text });
      } catch (error) {
        fail(error);
      } finally {
        terminal.dispose();
      }
    });
  });
}

export class XtermJs {
  // Resolves to { cells, text } (see above): trailing blanks and the rows
  // below the last one that shows anything left out of the text, as on the
  // tmux side.
  async show(input, size = DEFAULT_SIZE) {
    const bytes = withColourSpace(throughTheDriver(input));
    const shown = await play(bytes, size, SHALLOW);
    if (shown) return shown;
    const deep = await play(bytes, size, DEEP);
    if (deep) return deep;
    throw new Error(`the input fills xterm.js's scrollback of ${DEEP} rows`);
  }

  // The same for many inputs; { value } or { error } for each, in order.
  async showAll(inputs, size = DEFAULT_SIZE) {
    const results = [];
    for (const input of inputs) {
      try {
        results.push({ value: await this.show(input, size) });
      } catch (error) {
        results.push({ error });
      }
    }
    return results;
  }

  close() {}
}
