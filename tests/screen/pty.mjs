// Real programs run two ways at the same size, 160 x 100: in a tmux pane,
// and under `ombrix -screen -pty`. What tmux shows and what the page shows
// (headless Chromium) must be the same, character by character, in text and
// colour: the program coloured and formatted its output for ombrix's pseudo
// terminal as it did for tmux.
//
//   node tests/screen/pty.mjs <ombrix-binary>      (native: -pty on POSIX)
import { spawnSync } from "node:child_process";
import { mkdirSync, mkdtempSync, rmSync, symlinkSync, writeFileSync } from "node:fs";
import { tmpdir } from "node:os";
import { join, resolve } from "node:path";
import { pathToFileURL } from "node:url";
import { launchChromium } from "../browser/check.mjs";
import { OMBRIX_COLOURS, compareScreens } from "./compare.mjs";
import { readPage } from "./page.mjs";
import { Tmux, parseCapture } from "./terminal.mjs";

const COLUMNS = 160;
const ROWS = 100;
const PYTHON = "/usr/bin/python3";

function pause(ms) {
  Atomics.wait(new Int32Array(new SharedArrayBuffer(4)), 0, 0, ms);
}

// The environment both runs give the program: what a terminal of today
// tells it, and nothing that forces or forbids colour.
function environment() {
  const env = { ...process.env, LC_ALL: "C.UTF-8", TERM: "xterm-256color", GIT_CONFIG_NOSYSTEM: "1" };
  for (const name of ["LS_COLORS", "COLUMNS", "LINES", "NO_COLOR", "FORCE_COLOR", "CLICOLOR_FORCE",
                      "GCC_COLORS", "GREP_COLORS", "TMUX"])
    delete env[name];
  return env;
}

function run(command, args, options = {}) {
  const result = spawnSync(command, args, { encoding: "utf8", ...options });
  if (result.error) throw result.error;
  return result;
}

function has(tool) {
  if (tool === "rich" || tool === "tqdm")
    return run(PYTHON, ["-c", `import ${tool}`]).status === 0;
  return run("sh", ["-c", `command -v ${tool}`]).status === 0;
}

function fixtures(root) {
  const listing = join(root, "listing");
  mkdirSync(join(listing, "folder"), { recursive: true });
  writeFileSync(join(listing, "script.sh"), "#!/bin/sh\n", { mode: 0o755 });
  writeFileSync(join(listing, "notes.txt"), "notes\n");
  symlinkSync("notes.txt", join(listing, "link"));
  for (let n = 0; n < 40; n++) writeFileSync(join(listing, `file-${String(n).padStart(2, "0")}.log`), "x\n");
  writeFileSync(join(root, "words.txt"), "alpha beta\ngamma alpha\ndelta\nalpha\n");
  const repo = join(root, "repo");
  mkdirSync(repo);
  const gitEnv = {
    ...environment(), GIT_AUTHOR_NAME: "A", GIT_AUTHOR_EMAIL: "a@example.org", GIT_COMMITTER_NAME: "A",
    GIT_COMMITTER_EMAIL: "a@example.org", GIT_AUTHOR_DATE: "2026-01-01T00:00:00Z",
    GIT_COMMITTER_DATE: "2026-01-01T00:00:00Z",
  };
  const git = (...args) => run("git", ["-C", repo, ...args], { env: gitEnv });
  git("init", "-q", "-b", "main");
  writeFileSync(join(repo, "a.txt"), "one\n");
  git("add", "a.txt");
  git("commit", "-q", "-m", "first");
  writeFileSync(join(repo, "a.txt"), "one\ntwo\n");
  git("commit", "-q", "-am", "second");
  const build = join(root, "build");
  mkdirSync(build);
  writeFileSync(join(build, "bad.cpp"), "int main() { return undeclared + 1; }\n");
  writeFileSync(join(build, "Makefile"), "bad.o: bad.cpp\n\tg++ -c bad.cpp -o bad.o\n");
}

function programs(root) {
  return [
    { name: "ls --color=auto", tool: "ls", argv: ["ls", "--color=auto", join(root, "listing")] },
    { name: "git log with color.ui=auto", tool: "git",
      argv: ["git", "-C", join(root, "repo"), "-c", "color.ui=auto", "log", "--graph", "--decorate", "--stat"] },
    { name: "grep --color=auto", tool: "grep", argv: ["grep", "--color=auto", "alpha", join(root, "words.txt")] },
    { name: "make of a file with a C++ error", tool: "g++", argv: ["make", "-C", join(root, "build"), "-k"] },
    { name: "rich", tool: "rich", argv: [PYTHON, "-c",
      "from rich.console import Console; c = Console(); c.print('[bold red]alert[/] [green]ok[/] [on blue]bar[/]'); c.rule('rule')"] },
    { name: "tqdm", tool: "tqdm", argv: [PYTHON, "-c",
      "import time, tqdm\nfor _ in tqdm.tqdm(range(30), desc='work', bar_format='{l_bar}{bar}| {n_fmt}/{total_fmt}'): time.sleep(0.005)"] },
  ];
}

const quoted = (argv) => argv.map((a) => `'${a.replace(/'/g, "'\\''")}'`).join(" ");

// The program run in a tmux pane of the size; its screen as rows of cells.
function inTmux(tmux, id, argv) {
  const token = `ombrix-ran-${id}`;
  const env = environment();
  const exports = ["LC_ALL", "TERM", "GIT_CONFIG_NOSYSTEM", "PATH", "HOME"]
    .map((name) => `${name}='${(env[name] ?? "").replace(/'/g, "'\\''")}'`).join(" ");
  tmux.tmux("new-session", "-d", "-s", id, "-x", String(COLUMNS), "-y", String(ROWS),
    `unset LS_COLORS COLUMNS LINES NO_COLOR FORCE_COLOR GCC_COLORS GREP_COLORS; export ${exports}; ` +
    `${quoted(argv)}; printf '\\033]2;${token}\\033\\\\'; exec sleep 100000`);
  tmux.started = true;
  try {
    const limit = Date.now() + 60000;
    while (tmux.tmux("display", "-p", "-t", id, "#{pane_title}").trim() !== token) {
      if (Date.now() > limit) throw new Error("the program did not end in tmux within 60 s");
      pause(20);
    }
    const [history, cursorX, cursorY] = tmux.tmux(
      "display", "-p", "-t", id, "#{history_size} #{cursor_x} #{cursor_y}").trim().split(" ").map(Number);
    const rows = parseCapture(tmux.tmux("capture-pane", "-p", "-e", "-N", "-S", "-", "-t", id))
      .slice(0, history + cursorY + 1);
    if (cursorX === 0 && rows.length > 0 && rows[rows.length - 1].length === 0) rows.pop();
    return rows;
  } finally {
    tmux.tmux("kill-session", "-t", id);
  }
}

async function main() {
  const binary = resolve(process.argv[2] ?? "");
  if (!process.argv[2]) {
    console.error("usage: node pty.mjs <ombrix-binary>");
    process.exit(2);
  }
  const work = mkdtempSync(join(tmpdir(), "ombrix-pty-"));
  fixtures(work);
  const tmux = new Tmux(work);
  const browser = await launchChromium();
  let passed = 0;
  let failed = 0;
  let missing = 0;
  try {
    const page = await browser.newPage();
    let number = 0;
    for (const p of programs(work)) {
      if (!has(p.tool)) {
        console.log(`skip ${p.name}: ${p.tool} is not installed`);
        missing++;
        continue;
      }
      const problems = [];
      try {
        const rows = inTmux(tmux, `p${number}`, p.argv);
        const result = spawnSync(binary, ["-screen", "-pty", "--", ...p.argv],
          { env: environment(), stdio: ["ignore", "pipe", "ignore"], timeout: 120000, maxBuffer: 1 << 26 });
        if (result.error) throw result.error;
        if (result.status !== 1 && result.status !== 3) problems.push(`ombrix exited with ${result.status}`);
        const file = join(work, `page-${number++}.html`);
        writeFileSync(file, result.stdout);
        await page.goto(pathToFileURL(file).href);
        const shown = await page.evaluate(readPage, OMBRIX_COLOURS);
        if (shown.error) problems.push(shown.error);
        else problems.push(...compareScreens(rows, shown, false));
      } catch (error) {
        problems.push(String(error.message ?? error));
      }
      if (problems.length === 0) {
        passed++;
        console.log(`ok   ${p.name}`);
      } else {
        failed++;
        console.log(`FAIL ${p.name}`);
        for (const problem of problems.slice(0, 12)) console.log("     " + problem.replace(/\n/g, "\n     "));
      }
    }
  } finally {
    await browser.close();
    tmux.close();
    rmSync(work, { recursive: true, force: true });
  }
  console.log(`pty against tmux: ${passed} passed, ${failed} failed, ${missing} not installed`);
  process.exit(failed === 0 ? 0 : 1);
}

await main();
