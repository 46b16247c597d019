// Makes the README's picture: the same real tool output in tmux (in xterm,
// on a virtual X display) and as an `ombrix -screen` page in Chromium, side
// by side.
//
//   node tests/screen/screenshot.mjs <ombrix-binary> [output.png]
//
// Needs Xvfb, xterm and xwd (Debian: xvfb, xterm, x11-apps) beside what the
// comparison needs. The default output is docs/screen.png in the project.
import { spawn, spawnSync } from "node:child_process";
import { mkdirSync, mkdtempSync, rmSync, writeFileSync } from "node:fs";
import { tmpdir } from "node:os";
import { dirname, join, resolve } from "node:path";
import { fileURLToPath, pathToFileURL } from "node:url";
import { launchChromium, runOmbrix } from "../browser/check.mjs";
import { readPage } from "./page.mjs";
import { makeSamples } from "./samples.mjs";
import { OMBRIX_COLOURS } from "./compare.mjs";
import { xwdToPng } from "./xwd.mjs";

const here = dirname(fileURLToPath(import.meta.url));
const sleep = (ms) => new Promise((done) => setTimeout(done, ms));

// Which samples, and the command line shown before each.
const shown = [
  ["g++ diagnostics with links", "g++ -Wall -Wextra -fsyntax-only bad.cpp"],
  ["grep --color -n", "grep -n -H -i -e error -e disk grep-me.txt"],
  ["curl -# progress bar", "curl -# -o /dev/null http://127.0.0.1/file"],
  ["ls -l --color", "ls -l --color project"],
];

function startXvfb() {
  return new Promise((done, fail) => {
    const server = spawn("Xvfb", ["-displayfd", "3", "-screen", "0", "1800x1400x24", "-nolisten", "tcp"], {
      stdio: ["ignore", "ignore", "ignore", "pipe"],
    });
    server.on("error", fail);
    let text = "";
    server.stdio[3].on("data", (data) => {
      text += data;
      if (text.includes("\n")) done({ server, display: `:${text.trim()}` });
    });
  });
}

async function main() {
  const [binaryArg, outputArg] = process.argv.slice(2);
  if (!binaryArg) {
    console.error("usage: node screenshot.mjs <ombrix-binary> [output.png]");
    process.exit(2);
  }
  const output = resolve(outputArg ?? join(here, "..", "..", "docs", "screen.png"));
  const work = mkdtempSync(join(tmpdir(), "ombrix-screen-shot-"));
  const socket = `ombrix-shot-${process.pid}`;
  const tmux = (...args) =>
    spawnSync("tmux", ["-u", "-L", socket, "-f", join(work, "tmux.conf"), ...args], {
      encoding: "utf8",
      env: { ...process.env, LC_ALL: "C.UTF-8", TMUX: "" },
    });
  let x = null;
  let terminal = null;
  const browser = await launchChromium();
  try {
    const samples = await makeSamples(work);
    const parts = [];
    for (const [name, command] of shown) {
      const sample = samples.find((s) => s.name === name);
      parts.push(Buffer.from(`\x1b[1;32m$\x1b[0m ${command}\n`), sample.input);
    }
    parts.push(Buffer.from("\x1b[1;32m$\x1b[0m \n"));
    const input = Buffer.concat(parts);

    const page = await browser.newPage({ viewport: { width: 2000, height: 1200 } });
    const pageFile = join(work, "page.html");
    writeFileSync(pageFile, runOmbrix(resolve(binaryArg), false, ["-screen"], input));
    await page.goto(pathToFileURL(pageFile).href);
    const { palette, defaults, lines: rendered } = await page.evaluate(readPage, OMBRIX_COLOURS);
    const columns = Math.max(...rendered.map((line) => line.length)) + 1;
    const lines = rendered.length + 1;
    // As wide as its longest line, like the terminal's window.
    await page.addStyleTag({ content: "pre{display:inline-block}" });
    const pagePng = await page.locator("pre").screenshot();

    // The terminal gets the page's colours, so that only the drawing differs.
    writeFileSync(join(work, "in.txt"), input);
    writeFileSync(
      join(work, "tmux.conf"),
      "set -g status off\nset -g default-shell /bin/sh\nset -as terminal-features ',xterm*:RGB'\n",
    );
    tmux("new-session", "-d", "-s", "shot", "-x", String(columns), "-y", String(lines),
      `cat '${join(work, "in.txt")}'; printf '\\033[?25l'; exec sleep 100000`);
    x = await startXvfb();
    const title = `ombrix-shot-${process.pid}`;
    const resources = palette.flatMap((c, i) => (c ? ["-xrm", `XTerm*color${i}: ${c}`] : []));
    terminal = spawn("xterm", [
      "-display", x.display, "-T", title, "-geometry", `${columns}x${lines}+0+0`, "-tn", "xterm-256color",
      "-fa", "DejaVu Sans Mono", "-fs", "10", "-b", "8", "-bg", defaults.bg, "-fg", defaults.fg, ...resources,
      "-e", "tmux", "-u", "-L", socket, "attach", "-t", "shot",
    ], { stdio: "ignore", env: { ...process.env, LC_ALL: "C.UTF-8", TMUX: "" } });
    const limit = Date.now() + 20000;
    while (tmux("list-clients").stdout.trim() === "") {
      if (Date.now() > limit) throw new Error("xterm did not attach to tmux");
      await sleep(100);
    }
    await sleep(1500);
    const dump = spawnSync("xwd", ["-display", x.display, "-name", title, "-silent"], { maxBuffer: 1 << 28 });
    if (dump.status !== 0) throw new Error(`xwd failed: ${dump.stderr}`);
    const terminalPng = xwdToPng(dump.stdout);

    const url = (png) => `data:image/png;base64,${png.toString("base64")}`;
    await page.setContent(`<!DOCTYPE html><html><body style="margin:0;background:#fff;font:14px sans-serif">
      <div id="both" style="display:inline-flex;gap:16px;padding:12px;align-items:flex-start">
        <figure style="margin:0"><figcaption>tmux (in xterm)</figcaption><img src="${url(terminalPng)}"></figure>
        <figure style="margin:0"><figcaption>ombrix -screen (in Chromium)</figcaption><img src="${url(pagePng)}"></figure>
      </div></body></html>`);
    await page.setViewportSize({ width: 2400, height: 1400 });
    mkdirSync(dirname(output), { recursive: true });
    await page.locator("#both").screenshot({ path: output });
    console.log(`wrote ${output}`);
  } finally {
    await browser.close();
    terminal?.kill();
    tmux("kill-server");
    x?.server.kill();
    rmSync(work, { recursive: true, force: true });
  }
}

await main();
