// Small inputs, each showing one thing a terminal does, compared like the
// real samples. `input` is text (written as UTF-8) or bytes; `links` lists
// the page's expected links as [text, href] where the generic reading of
// the input would not do (see linksIn in compare.mjs); `erasedTail` marks an
// input that erases the end of a line in a background colour (see
// compareScreens).
const E = "\x1b";
const csi = (s) => `${E}[${s}`;
const sgr = (s = "") => `${E}[${s}m`;
const osc8 = (uri, text, end = `${E}\\`) => `${E}]8;;${uri}${end}${text}${E}]8;;${end}`;

const each = (codes, show) => codes.map((c) => `${sgr(c)}${show(c)}`).join("") + sgr(0);
const base16 = [30, 31, 32, 33, 34, 35, 36, 37, 90, 91, 92, 93, 94, 95, 96, 97];
const some256 = [0, 1, 7, 8, 9, 15, 16, 21, 52, 88, 124, 196, 202, 208, 226, 231, 232, 240, 244, 250, 255];

export const cases = [
  // colours
  { name: "16 foreground colours", input: each(base16, (c) => `${c} `) },
  { name: "16 background colours", input: each(base16.map((c) => c + 10), (c) => `${c} `) },
  { name: "default colours again: 39 and 49", input: `${sgr("31;44")}a${sgr(39)}b${sgr(49)}c${sgr("93;101")}d${sgr("39;49")}e` },
  { name: "256 colours, ';' form", input: each(some256.map((n) => `38;5;${n}`), (c) => "X") + each(some256.map((n) => `48;5;${n}`), () => " ") },
  { name: "256 colours, ':' form", input: each(some256.map((n) => `38:5:${n}`), () => "X") + each(some256.map((n) => `48:5:${n}`), () => "-") },
  {
    name: "true colour, ';' form",
    input: `${sgr("38;2;255;128;0")}orange${sgr("48;2;0;0;95")}on navy${sgr("38;2;1;2;3;48;2;250;251;252")}near black on near white${sgr(0)}`,
  },
  {
    name: "true colour, ':' forms with and without the colour space",
    input: `${sgr("38:2::255:0:128")}pink${sgr("38:2:0:200:100")}green${sgr("48:2::10:20:30")}dark${sgr("48:2:200:200:0")}olive${sgr(0)}`,
  },
  {
    name: "colours and attributes in one sequence",
    input: `${sgr("1;3;4;38;5;208;48;2;0;0;95")}all of it${sgr(0)} none${sgr("38;5;45;1")}after`,
  },
  // attributes and their resets
  { name: "bold, and bold base colours turn bright", input: `${sgr(1)}bold${sgr(31)}red${sgr(22)}red${sgr(0)} ${sgr("1;34;42")}blue on green${sgr(0)}` },
  { name: "bold with a 256 or RGB colour keeps the colour", input: `${sgr("1;38;5;1")}one${sgr("38;2;128;0;0")}rgb${sgr("38;5;9")}nine${sgr(0)}` },
  { name: "dim", input: `${sgr(2)}dim${sgr(22)}normal ${sgr("2;32")}dim green${sgr(0)}` },
  { name: "bold and dim both end with 22", input: `${sgr("1;2")}both${sgr(22)}none${sgr(1)}b${sgr(2)}bd${sgr(0)}` },
  { name: "italic and 23", input: `${sgr(3)}italic${sgr(23)} upright ${sgr("3;35")}purple${sgr(0)}` },
  { name: "underline and 24", input: `${sgr(4)}under${sgr(24)} over ${sgr("4;36")}cyan${sgr(0)}` },
  { name: "double and curly underline", input: `${sgr("4:2")}double${sgr("4:0")} ${sgr("4:3")}curly${sgr(24)} ${sgr(21)}also double${sgr(0)}` },
  { name: "underline colour 58 and 59", input: `${sgr("4;58;5;196")}red line${sgr("58;2;0;128;255")}blue line${sgr(59)}plain line${sgr(0)}` },
  { name: "strike and 29", input: `${sgr(9)}struck${sgr(29)} not ${sgr("9;4")}both${sgr(0)}` },
  { name: "overline and 55", input: `${sgr(53)}over${sgr(55)} not${sgr(0)}` },
  { name: "inverse and 27", input: `${sgr(7)}inverse${sgr(27)} not ${sgr("7;31;43")}red on yellow${sgr(0)} ${sgr("7;1;32")}bold green${sgr(0)}` },
  { name: "inverse of the default colours", input: `${sgr(7)}   ${sgr(0)}|${sgr("7;39;49")}x${sgr(0)}` },
  { name: "conceal and 28", input: `${sgr(8)}secret${sgr(28)} shown${sgr(0)}` },
  { name: "reset by 0 and by an empty sequence", input: `${sgr("1;3;4;9;31;42")}all${sgr(0)}none${sgr("1;31")}b${E}[mnone${sgr("4;;32")}g` },
  { name: "attributes run on to the next line", input: `${sgr("1;33;44")}first\nsecond${sgr(0)}\nthird` },
  { name: "SGR fields with leading zeros, empty fields", input: `${sgr("001;0031")}a${sgr(";32")}b${sgr("1;;4")}c${sgr("00")}d` },
  { name: "TAB after CR passes over coloured text", input: `${sgr(44)}0123456789abcdef${sgr(0)}\r\t${sgr(31)}X\tY${sgr(0)}\n` },
  // the line model
  { name: "CR: later text overwrites", input: "hello world\rJ\rjello\n" },
  { name: "CR progress keeps the last state", input: "  0%\r 10% #\r 55% #####\r100% ##########\n" },
  { name: "CR and shorter text keep the tail", input: "downloading file.tar\rdone\n" },
  { name: "CR overwrite changes the colours", input: `${sgr(31)}red text${sgr(0)}\r${sgr("1;32")}GRE${sgr(0)}` },
  { name: "BS moves one column back", input: "ab\bc\nabc\b\b\bXY\n\bstart\n" },
  { name: "BS and overwrite in colour", input: `abc\b${sgr(4)}C${sgr(0)}d` },
  { name: "TAB to the next multiple of 8", input: "a\tb\n\t\tc\n1234567\tx\n12345678\ty\n" },
  { name: "TAB inside colour", input: `${sgr(41)}a\tb${sgr(0)}\t${sgr(4)}c\td${sgr(0)}` },
  { name: "TAB then overwrite", input: "a\tb\rXYZ\n" },
  { name: "ESC[K after CR clears the line", input: `abcdef\r${csi("K")}xy\n` },
  { name: "ESC[K and ESC[0K erase to the end", input: `abcdef${csi("3D")}${csi("K")}\nabcdef${csi("4D")}${csi("0K")}Z\n` },
  { name: "ESC[1K erases to the cursor", input: `abcdef${csi("3D")}${csi("1K")}\nabcdef${csi("1K")}\n` },
  { name: "ESC[2K erases the whole line", input: `abcdef${csi("2K")}\nabc${csi("2K")}d\n` },
  { name: "grep-style ESC[K after every colour", input: `${sgr("01;31")}${csi("K")}match${sgr()}${csi("K")} rest\n${sgr(35)}${csi("K")}file${sgr()}${csi("K")}:${sgr(32)}${csi("K")}12${sgr()}${csi("K")}:text\n` },
  { name: "ESC[K with a background colour", input: `${sgr(44)}blue${csi("K")}${sgr(0)}|\n` },
  {
    name: "ESC[K and ESC[nX at the end of the line in a background colour",
    input: `abcdef${csi("3D")}${sgr(41)}${csi("K")}${sgr(0)}|\nab${sgr(42)}${csi("3X")}${sgr(0)}\n`,
    erasedTail: true,
  },
  { name: "ESC[1K and ESC[2K with a background colour", input: `abcdef${csi("3D")}${sgr(41)}${csi("1K")}${sgr(0)}\nabc${sgr(42)}${csi("2K")}${sgr(0)}x\n` },
  { name: "ESC[nG moves to a column", input: `abcdef${csi("3G")}X\nab${csi("10G")}far\nabc${csi("G")}Z${csi("0G")}Y\n` },
  { name: "ESC[nC moves forward", input: `ab${csi("3C")}c\nab${csi("C")}c\nabcdef\r${csi("2C")}X\n` },
  { name: "ESC[nD moves back", input: `abcdef${csi("2D")}X\nabc${csi("D")}Y\nabc${csi("99D")}Z\n` },
  { name: "TAB and moves pass over text without erasing it", input: `abcdefghij\r\tX\nabcdef\r${csi("2C")}${sgr(7)}Y${sgr(0)}\n` },
  { name: "ESC[nX erases, ESC[nP deletes, ESC[n@ inserts", input: `abcdefgh${csi("6D")}${csi("2X")}\nabcdefgh${csi("6D")}${csi("2P")}\nabcdefgh${csi("6D")}${csi("2@")}XY\nab${sgr(41)}${csi("3@")}${sgr(0)}\n` },
  { name: "wide characters overwritten in half", input: "漢字\b\bX\n漢字\rY\nab漢\r${csi('3C')}Z\n".replace("${csi('3C')}", csi("3C")) },
  { name: "moves keep the attributes of the text they pass", input: `${sgr(31)}red${sgr(0)}${csi("5C")}${sgr(32)}green${sgr(0)}${csi("12D")}${sgr(4)}u${sgr(0)}` },
  // text
  { name: "characters that are markup", input: `<b>bold?</b> & &amp; "quoted" 'single' a<b && c>d\n` },
  { name: "a leading empty line and empty lines", input: "\nafter an empty line\n\n\nlast\n" },
  { name: "no line feed at the end", input: "no end" },
  { name: "CR LF line ends", input: "one\r\ntwo\r\n" },
  { name: "UTF-8 text", input: "é ü ñ ß → ✔ ✖ ❯ “quoted” ½\n漢字 and かな\n" },
  { name: "combining marks", input: "e\u0301 a\u0308 n\u0303\n" },
  { name: "CR overwrite over UTF-8", input: "ééééé\rab\n✔✔✔\b✖\n" },
  { name: "sequences the line model ignores leave no trace", input: `${csi("?25l")}cursor hidden${csi("?25h")} ${E}(Bcharset${E}]0;a title${E}\\ title\n` },
  // links
  { name: "links with ST and BEL", input: `see ${osc8("https://example.org/a", "this")} and ${osc8("http://example.org/b?q=1&r=2", "that", "\x07")}\n` },
  {
    name: "links of each allowed scheme",
    input: `${osc8("ftp://example.org/f", "ftp")} ${osc8("file:///tmp/x.txt", "file")} ${osc8("mailto:ada@example.org", "mail")} ${osc8("HTTPS://EXAMPLE.ORG/", "upper")}\n`,
  },
  { name: "other schemes keep the text only", input: `${osc8("javascript:alert(1)", "js")} ${osc8("data:text/html,<b>x</b>", "data")} ${osc8("vbscript:x", "vb")}\n` },
  {
    name: "a link with quotes and markup in it",
    input: `${osc8('https://example.org/"><script>x</script>', "odd")} ${osc8("https://example.org/a b'c", "spaced")}\n`,
  },
  { name: "link text in colour, and a link with an id", input: `${E}]8;id=7;https://example.org/c${E}\\${sgr("1;31")}red${sgr(0)} link${E}]8;;${E}\\ after\n` },
];

// The screen: sequences that move over rows, erase, edit and scroll them,
// save the cursor, switch screens, and wrap. Each is shown at both sizes of
// the comparison, so that moves clamp at 80x24 and at 160x100 alike.
const rowsOf = (n, label = "row") => Array.from({ length: n }, (_, i) => `${label} ${i + 1}`).join("\n");
const longLine = (n) => Array.from({ length: n }, (_, i) => String.fromCharCode(97 + (i % 26))).join("");

cases.push(
  // cursor
  { name: "CUU, CUD, CUF, CUB over rows, clamped", input: `one\ntwo\nthree${csi("2A")}U${csi("5B")}D${csi("999C")}F${csi("999D")}B\nend\n` },
  { name: "CUU at the top row stops there", input: `first${csi("99A")}X\nsecond\n` },
  { name: "CNL and CPL go to column 1", input: `one\ntwo\nthree${csi("2F")}P${csi("E")}N${csi("F")}Q\n\n` },
  { name: "CUP and HVP, and their clamp at the corner", input: `${csi("H")}top${csi("3;5H")}r3c5${csi("5;1f")}r5${csi("2;H")}r2${csi(";9H")}c9${csi("999;999H")}Z\n` },
  { name: "VPA and HPA", input: `a\nb\nc\n${csi("2d")}row2${csi("20`")}col20${csi("999d")}last\n` },
  { name: "CHA, CUF and CUB stop at the right edge", input: `${csi("999G")}R${csi("999C")}S\nab${csi("999G")}${csi("2D")}T\n` },
  {
    name: "a dashboard drawn with CUP, redrawn in place",
    input:
      `${csi("2J")}${csi("H")}` +
      [1, 2, 3]
        .map((frame) =>
          [1, 2, 3, 4, 5]
            .map((row) => `${csi(`${row};1H`)}${sgr(row === 1 ? "1;44" : 32)}${row === 1 ? "DASHBOARD" : `service ${row}`}${sgr()}${csi(`${row};20H`)}${frame * row}${csi("K")}`)
            .join(""),
        )
        .join("") + csi("6;1H"),
  },
  // erase
  { name: "ED 0 erases below, from the cursor", input: `${rowsOf(5)}${csi("3;3H")}${csi("J")}\n` },
  { name: "ED 1 erases above, to the cursor", input: `${rowsOf(5)}${csi("3;3H")}${csi("1J")}${csi("5;1H")}\n` },
  { name: "ED 2 clears the screen into the scrollback", input: `${rowsOf(4)}\n${csi("2J")}${csi("H")}after the clear\n` },
  { name: "ED 3 changes nothing already shown", input: `${rowsOf(3)}\n${csi("3J")}still here\n` },
  { name: "ED 2 in a background colour", input: `${rowsOf(2)}\n${sgr(44)}${csi("2J")}${sgr()}${csi("H")}blue?\n`, erasedTail: true },
  { name: "EL and ECH on rows above", input: `${rowsOf(4)}${csi("3A")}${csi("3G")}${csi("K")}${csi("B")}${csi("2G")}${csi("1K")}${csi("B")}${csi("2K")}${csi("B")}${csi("G")}${csi("3X")}\n` },
  // edit
  { name: "ICH and DCH on a row above", input: `abcdefgh\n12345678${csi("A")}${csi("3G")}${csi("2@")}XY${csi("B")}${csi("3G")}${csi("2P")}\n` },
  { name: "IL and DL move the rows below", input: `${rowsOf(6)}${csi("3;1H")}${csi("2L")}new A\nnew B${csi("6;1H")}${csi("M")}${csi("7;1H")}\n` },
  { name: "IL past the bottom of the screen", input: `${rowsOf(3)}${csi("2;1H")}${csi("999L")}only row 1 is left above\n` },
  // scroll
  {
    name: "a scroll region: LF at its bottom scrolls only the region",
    input: `${csi("2J")}${csi("H")}header\n${csi("2;4r")}${csi("2;1H")}${rowsOf(7, "log")}${csi("r")}${csi("6;1H")}footer\n`,
  },
  {
    name: "apt-style status line below a scroll region, ESC 7 and ESC 8",
    input:
      `${csi("2J")}${csi("H")}` +
      Array.from({ length: 30 }, (_, i) => `${E}7${csi("0;23r")}${E}8log line ${i}\r\n${E}7${csi("24;0f")}${sgr("42;30")}Progress: [${String(i * 3).padStart(3)}%]${sgr()} ${E}8`).join("") +
      `${E}7${csi("0;24r")}${E}8${csi("J")}done\n`,
  },
  { name: "SU and SD", input: `${rowsOf(5)}${csi("2S")}${csi("H")}${csi("T")}top\n` },
  { name: "IND, NEL and RI", input: `one${E}Dtwo${E}Ethree${E}M${E}Mup\n\n\n` },
  { name: "RI at the top row scrolls down", input: `${csi("H")}first\nsecond${csi("H")}${E}Mnew top\n` },
  { name: "scrolling through the region keeps the rows outside", input: `${csi("H")}${rowsOf(6)}${csi("2;3r")}${csi("3;1H")}\n\n\nin region${csi("r")}${csi("7;1H")}\n` },
  { name: "VT and FF move down a row", input: `ab\x0bcd\x0cef\n` },
  { name: "many lines pass into the scrollback", input: `${rowsOf(150)}\n${csi("5A")}${csi("2K")}rewritten\n` },
  { name: "the whole screen redrawn with CUP after the scrollback", input: `${rowsOf(130)}\n${csi("H")}${csi("J")}${rowsOf(3, "fresh")}\n` },
  // save
  { name: "DECSC and DECRC restore the cursor and the pen", input: `${sgr(31)}red${E}7${sgr("1;32")}${csi("3;10H")}there${E}8 back\n\n\n` },
  { name: "CSI s and CSI u", input: `start${csi("s")}${csi("2B")}below${csi("u")}-after\n\n\n` },
  // modes
  { name: "the alternate screen ?1049 comes back to the main screen", input: `main 1\nmain 2\n${csi("?1049h")}${csi("H")}alternate${csi("5;5H")}more${csi("?1049l")}main 3\n` },
  { name: "the alternate screens ?1047 and ?47", input: `before\n${csi("?1047h")}alt one\n${csi("?1047l")}${csi("?47h")}alt two\n${csi("?47l")}after\n` },
  { name: "alternate screen rows never reach the scrollback", input: `kept\n${csi("?1049h")}${rowsOf(200, "alt")}${csi("?1049l")}also kept\n` },
  { name: "DECOM: CUP counts from the scroll region", input: `${rowsOf(6)}${csi("3;5r")}${csi("?6h")}${csi("H")}origin${csi("99;1H")}bottom${csi("?6l")}${csi("r")}${csi("8;1H")}\n` },
  { name: "DECAWM off: text stops at the last column", input: `${csi("?7l")}${longLine(300)}\n${csi("?7h")}${longLine(300)}\n` },
  { name: "modes that change nothing", input: `${csi("?25l")}${csi("?2004h")}${csi("?1h")}${csi("?1000h")}${csi("?1006h")}text${csi("?1000l")}${csi("?25h")}\n` },
  // tabs
  // CHT (CSI I) is left out: tmux 3.3a does not take it.
  { name: "HTS, TBC and CBT", input: `${csi("3g")}${csi("5G")}${E}H${csi("12G")}${E}H\ra\tb\tc\n${csi("g")}x\t\ty${csi("Z")}z\n${csi("3g")}p\tq\n` },
  { name: "TAB stops at the right edge", input: `a${"\t".repeat(40)}Z\n` },
  // wrap
  { name: "a long line wraps and stays one line", input: `${sgr(33)}${longLine(350)}${sgr()}\nnext\n` },
  { name: "the deferred wrap at exactly 80 and 160 columns", input: `${longLine(80)}\r\n${longLine(160)}\r\n${longLine(80)}X\n${longLine(160)}Y\n` },
  { name: "CR at the right edge cancels the wrap", input: `${longLine(80)}\rA\n${longLine(160)}\rB\n` },
  { name: "a wide character that does not fit wraps whole", input: `${longLine(79)}漢字\n${longLine(159)}漢字\n` },
  { name: "a wrapped line overwritten from above", input: `${longLine(200)}${csi("A")}\r${csi("2K")}top\n\n` },
  { name: "ESC[K in a wrapped row keeps it joined to the next", input: `${longLine(200)}${csi("A")}${csi("K")}\n\n` },
);

// Where the groups meet: the edges of the scroll region, the pending wrap,
// wide characters at the edges, the screens and the saved cursor together.
const edge = (n) => `${longLine(n)}`;
cases.push(
  { name: "LF below the scroll region at the last row does not scroll", input: `${rowsOf(3)}${csi("1;2r")}${csi("999;1H")}last\n\nstill last${csi("r")}\n` },
  { name: "a scroll region of one row, or upside down, is refused", input: `${rowsOf(4)}${csi("3;3r")}${csi("4;2r")}${csi("H")}\n\n\n\n\nafter${csi("r")}\n` },
  { name: "IL and DL outside the scroll region do nothing", input: `${rowsOf(6)}${csi("2;4r")}${csi("6;1H")}${csi("L")}${csi("M")}x${csi("r")}\n` },
  { name: "SU and SD by more than the region", input: `${csi("H")}${rowsOf(6)}${csi("2;4r")}${csi("99S")}${csi("r")}${csi("7;1H")}\n${csi("H")}${rowsOf(4, "again")}${csi("2;3r")}${csi("99T")}${csi("r")}${csi("9;1H")}\n` },
  { name: "RI at the top of a scroll region scrolls only the region", input: `${csi("H")}${rowsOf(5)}${csi("2;4r")}${csi("2;1H")}${E}M${E}Mnew${csi("r")}${csi("6;1H")}\n` },
  { name: "TAB and BS at a pending wrap", input: `${edge(80)}\tX\n${edge(160)}\tY\n${edge(80)}\bZ\n${edge(160)}\bW\n` },
  { name: "BS at column 1 after a wrap stays on the row", input: `${edge(81)}\b\b\bQ\n${edge(161)}\b\b\bR\n` },
  { name: "ICH and DCH in a wrapped row", input: `${edge(200)}${csi("A")}${csi("5G")}${csi("3@")}${csi("B")}${csi("2G")}${csi("4P")}\n` },
  { name: "a wide character at the last column with wrapping off", input: `${csi("?7l")}${edge(79)}漢\n${edge(159)}字\n${edge(80)}漢\n${csi("?7h")}` },
  // ECH and EL through half of a wide character are left out: tmux 3.3a
  // erases the one cell and keeps the other as a padding cell that its
  // capture skips, so its row comes back a column short.
  { name: "a combining mark after a pending wrap", input: `${edge(79)}e\u0301\n${edge(159)}a\u0308\n` },
  { name: "the alternate screen saves and restores the cursor (?1049)", input: `one${csi("?1049h")}${csi("10;10H")}alt${csi("?1049l")}-two\n` },
  { name: "ED 2 and scrolling on the alternate screen keep the scrollback", input: `kept 1\nkept 2\n${csi("?1049h")}${rowsOf(40, "alt")}${csi("2J")}${csi("?1049l")}after\n` },
  { name: "DECSC on the main screen, DECRC after the alternate one", input: `${csi("3;4H")}${E}7${csi("?1047h")}x${csi("?1047l")}${E}8y\n` },
  { name: "DECOM clamps CUP to the region", input: `${rowsOf(8)}${csi("3;5r")}${csi("?6h")}${csi("99;99H")}Z${csi("?6l")}${csi("r")}${csi("9;1H")}\n` },
  { name: "DECSTBM homes the cursor", input: `${rowsOf(5)}${csi("2;4r")}home${csi("r")}${csi("6;1H")}\n` },
  {
    name: "ED 3 after the scrollback has filled",
    input: `${rowsOf(130)}\n${csi("3J")}${csi("H")}top\n`,
    terminal: `${rowsOf(130)}\n${csi("H")}top\n`,
    why: "ESC[3J empties tmux's scrollback, where the page keeps the rows it has written",
  },
);

// The VT model that curses programs, dialog boxes and vttest lean on:
// character sets, regions that do not start at the first row, erases in a
// background colour, DECALN, insert mode, REP, and controls that show
// nothing. xterm decides here; tmux differs on some (see KNOWN in
// compare.mjs).
const SO = "\x0e";
const SI = "\x0f";
const DEC_GRAPHICS = "`abcdefghijklmnopqrstuvwxyz{|}~";
cases.push(
  // character sets
  { name: "DEC special graphics in G0: a box", input: `${E}(0lqqqk\nx   x\nmqqqj${E}(B after\n` },
  { name: "the 31 DEC special graphics characters", input: `${E}(0${DEC_GRAPHICS}${E}(B\n${DEC_GRAPHICS}\n` },
  {
    name: "DEC special graphics in G1, shifted in with SO and out with SI",
    input: `${E})0${SO}lqk${SI} text ${SO}x${SI}\n${SO}tqu${SI}|${sgr("1;34;47")}${SO}mqj${SI}${sgr()}\n`,
  },
  { name: "the UK set in G0 and in G1", input: `${E}(A# pounds${E}(B #\n${E})A${SO}#${SI}#\n` },
  { name: "a designation again for ASCII ends the graphics", input: `${E}(0qqq${E}(Bqqq${E})0${SO}qqq${E})B qqq${SI}\n` },
  {
    name: "DECSC and DECRC keep the character sets",
    input: `${E}(0${E}7${E}(Bq${E}8${csi("2C")}q\n${E}(0${csi("s")}${E}(Bq${csi("u")}${csi("2C")}q${E}(B\n`,
  },
  { name: "ESC c resets the character sets", input: `${E}(0${E})0${SO}${E}cq${SO}q${SI}\n` },
  { name: "DEC graphics in colour, the way ncurses draws a box", input: `${sgr("1;37;44")}${E}(0lqqqqk${E}(B${sgr()}\n${sgr("37;44")}${E}(0x${E}(B ok ${E}(0x${E}(B${sgr()}\n${sgr("37;44")}${E}(0mqqqqj${E}(B${sgr()}\n` },
  // rows scrolled out of a region
  { name: "a row scrolled out of a region below the first row is gone", input: `r1\nr2\nr3${csi("2;3r")}${csi("3;1H")}\nX${csi("r")}${csi("4;1H")}r4\n` },
  { name: "rows scrolled out of a region from the first row stay above it", input: `${rowsOf(4)}${csi("1;3r")}${csi("3;1H")}\n\nX${csi("r")}${csi("5;1H")}after\n` },
  { name: "IND, SU and RI in a region below the first row", input: `${rowsOf(6)}${csi("3;5r")}${csi("5;1H")}${E}Dind${csi("2S")}${csi("3;1H")}${E}Mri${csi("r")}${csi("7;1H")}\n` },
  { name: "ED 2 with a region below the first row moves the whole screen up", input: `${rowsOf(4)}${csi("3;4r")}${csi("2J")}${csi("r")}after\n` },
  { name: "DECSTBM in origin mode homes to the top of the region", input: `${rowsOf(6)}${csi("?6h")}${csi("3;5r")}home${csi("?6l")}${csi("r")}${csi("7;1H")}\n` },
  // which rows join into one line as rows move
  { name: "IL on the continuation of a wrapped row", input: `${longLine(200)}\r${csi("L")}${csi("20;1H")}after\n` },
  { name: "DL brings a line of its own up under a wrapped row", input: `${longLine(200)}\nrow of its own\n${csi("2A")}${csi("M")}${csi("20;1H")}after\n` },
  { name: "DCH in a wrapped row keeps its blanks in the line", input: `${longLine(200)}${csi("A")}${csi("3G")}${csi("5P")}${csi("20;1H")}after\n` },
  { name: "LF down from a wrapped row parts it from the next", input: `${longLine(200)}${csi("A")}\r\n${csi("20;1H")}after\n` },
  // the saved cursor
  {
    name: "DECRC and CSI u bring back the underline's style and colour",
    input: `${sgr("4:3;58;5;196")}curly${E}7${sgr()} plain ${E}8curly again${sgr()}\n${sgr(4)}under${csi("s")}${sgr()} plain ${csi("u")}under again${sgr()}\n`,
  },
  // painted erases
  { name: "EL 0, 1 and 2 paint in the background colour", input: `abcdefgh${csi("4D")}${sgr(44)}${csi("K")}${sgr()}\nabcdefgh${csi("4D")}${sgr(42)}${csi("1K")}${sgr()}\nabcdefgh${sgr(41)}${csi("2K")}${sgr()}\n` },
  { name: "ECH paints in the background colour", input: `abcdefgh${csi("6D")}${sgr(43)}${csi("3X")}${sgr()}\n` },
  { name: "ED 0 paints from the cursor down", input: `${rowsOf(4)}${csi("2;3H")}${sgr(44)}${csi("J")}${sgr()}${csi("5;1H")}\n` },
  { name: "ED 1 paints from the top to the cursor", input: `${rowsOf(4)}${csi("3;3H")}${sgr(45)}${csi("1J")}${sgr()}${csi("5;1H")}\n` },
  { name: "ED 2 paints the whole screen", input: `${rowsOf(2)}\n${sgr(44)}${csi("2J")}${sgr()}${csi("H")}on blue\n` },
  { name: "the blank rows of IL and SU take the background colour", input: `${rowsOf(4)}${csi("2;1H")}${sgr(46)}${csi("L")}${csi("S")}${sgr()}${csi("5;1H")}\n` },
  { name: "the blanks of ICH and DCH take the background colour", input: `abcdefgh${csi("6D")}${sgr(41)}${csi("2@")}${sgr()}\nabcdefgh${csi("6D")}${sgr(42)}${csi("2P")}${sgr()}\n` },
  { name: "a painted erase in 256 and true colour", input: `${sgr("48;5;208")}${csi("K")}x${sgr()}\n${sgr("48;2;0;0;95")}${csi("K")}y${sgr()}\n` },
  { name: "erases after SGR 0 and 49 are not painted", input: `${sgr(44)}blue${sgr()}${csi("K")}\n${sgr(44)}blue${sgr(49)}${csi("K")}|\n` },
  // DECALN
  { name: "DECALN fills the screen with E", input: `text${E}#8${csi("3;3H")}X\n` },
  { name: "DECALN homes the cursor and ends the scroll region", input: `${csi("2;4r")}${E}#8here${csi("99;1H")}\nlast\n` },
  // insert mode
  { name: "IRM: insert mode pushes the text on", input: `abcdef\r${csi("4h")}XY${csi("4l")}\nabcdef\r${csi("2C")}${csi("4h")}${sgr(31)}12${sgr()}${csi("4l")}3\n` },
  { name: "IRM pushes text off the right edge", input: `${longLine(80)}\r${csi("4h")}>>${csi("4l")}\n${longLine(160)}\r${csi("4h")}<<${csi("4l")}\n` },
  // REP
  { name: "REP repeats the last character", input: `Z${csi("3b")}\n${sgr(32)}ab${csi("b")}${sgr()}|\n漢${csi("2b")}\n` },
  { name: "REP of a DEC graphics character", input: `${E}(0lq${csi("5b")}k${E}(B\n` },
  { name: "REP after a control or at the start repeats nothing", input: `${csi("3b")}start\nab\r${csi("3b")}\nab\n${csi("3b")}x\n` },
  { name: "REP stops at what the screen holds", input: `r${csi("999999b")}\nnext\n` },
  // controls that show nothing
  { name: "BEL, NUL, ENQ and DEL after CR show nothing", input: `12345\r\x07\n12345\r\x00\x05\x7f\n` },
  { name: "controls in the middle of text take no cell", input: `ab\x00cd\x07ef\x7fgh\x01\x02\x03\x04\x06ij\x10\x11\x12\x13\x14\x15\x16\x17\x19\x1c\x1d\x1e\x1fkl\n` },
  { name: "SO and SI with ASCII in G1 show nothing", input: `ab${SO}cd${SI}ef\n` },
  // DECSTR, the soft reset
  {
    name: "DECSTR resets the modes, the sets, the look and the region, and keeps the screen",
    input: `${rowsOf(3)}${sgr("1;31;44")}red${csi("4h")}${E}(0${csi("?7l")}${csi("?6h")}${csi("2;3r")}${csi("1;1H")}${csi("!p")}q${csi("5;1H")}${longLine(100)}\nafter\n`,
  },
  { name: "DECSTR puts the saved cursor home", input: `ab${E}7cd${csi("!p")}${E}8X\n${csi("s")}ef${csi("!p")}${csi("u")}Y\n` },
  // Sequences the terminal knows and ignores
  {
    name: "answers, cursor shapes and keyboard modes change nothing",
    input: `a${csi("c")}${csi(">c")}${csi("6n")}${csi("?6n")}${csi("2 q")}${csi(">q")}${csi("?25$p")}${csi("4$p")}${csi(">4;2m")}b${csi(">4m")}${csi("22;0t")}${csi("23;0t")}${csi("?1u")}${csi(">1u")}${csi("<u")}c\n`,
  },
  { name: "a sequence with a marker or an intermediate byte takes no row of the one without", input: `abc\r${csi("2$C")}${csi(">2C")}${csi("2!C")}x\n${csi("s")}ab${csi("?u")}${csi("?7r")}c\n` },
  { name: "VPR moves down", input: `a${csi("2e")}b${csi("e")}c\n` },
);
