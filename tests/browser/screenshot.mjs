// Converts a coloured `ls -l` listing, a `git diff` of TAB-indented code in
// true colours and a strip of the 256 colours with ombrix -html5 and saves how
// Chromium shows them, for the README.
//
//   node tests/browser/screenshot.mjs <ombrix-binary> [output.png]
//
// The default output is docs/listing.png in the project.
import { execFileSync } from "node:child_process";
import { chmodSync, mkdirSync, mkdtempSync, rmSync, symlinkSync, writeFileSync } from "node:fs";
import { tmpdir } from "node:os";
import { dirname, join, resolve } from "node:path";
import { fileURLToPath, pathToFileURL } from "node:url";
import { launchChromium, runOmbrix } from "./check.mjs";

const here = dirname(fileURLToPath(import.meta.url));

// A small project folder with one entry of each kind ls colours.
function makeSampleFolder(root) {
  const folder = join(root, "project");
  mkdirSync(folder);
  mkdirSync(join(folder, "build"));
  mkdirSync(join(folder, "docs"));
  mkdirSync(join(folder, "shared"));
  chmodSync(join(folder, "shared"), 0o1777);
  writeFileSync(join(folder, "README.md"), "# project\n");
  writeFileSync(join(folder, "notes.txt"), "to do\n");
  writeFileSync(join(folder, "configure"), "#!/bin/sh\n");
  chmodSync(join(folder, "configure"), 0o755);
  writeFileSync(join(folder, "install-helper"), "#!/bin/sh\n");
  chmodSync(join(folder, "install-helper"), 0o4755);
  writeFileSync(join(folder, "release-0.60.tar.gz"), "");
  writeFileSync(join(folder, "logo.png"), "");
  symlinkSync("build/ombrix", join(folder, "ombrix"));
  symlinkSync("docs", join(folder, "manual"));
  symlinkSync("gone.txt", join(folder, "stale-link"));
  execFileSync("mkfifo", [join(folder, "events")]);
  return folder;
}

// A change to TAB-indented C code, as git shows it with true-colour and
// 256-colour settings.
function sampleDiff(root) {
  const repository = join(root, "repository");
  mkdirSync(repository);
  const env = {
    ...process.env,
    HOME: root,
    GIT_CONFIG_NOSYSTEM: "1",
    LC_ALL: "C",
    GIT_AUTHOR_DATE: "2026-01-01T00:00:00Z",
    GIT_COMMITTER_DATE: "2026-01-01T00:00:00Z",
  };
  const git = (...args) =>
    execFileSync(
      "git",
      ["-c", "user.name=sample", "-c", "user.email=sample@example.org",
       "-c", "init.defaultBranch=main", ...args],
      { cwd: repository, env },
    );
  git("init", "-q");
  const file = join(repository, "count.c");
  writeFileSync(file, "int count(const char *s)\n{\n\tint n = 0;\n\twhile (*s++)\n\t\tn++;\n\treturn n;\n}\n");
  git("add", "count.c");
  git("commit", "-q", "-m", "count");
  writeFileSync(file, "long count(const char *s)\n{\n\tlong n = 0;\n\twhile (*s++)\n\t\tn++;\n\treturn n;\n}\n");
  return git(
    "-c", "color.diff.meta=#268bd2 bold",
    "-c", "color.diff.frag=208",
    "-c", "color.diff.old=#dc322f",
    "-c", "color.diff.new=#859900",
    "diff", "--color=always",
  );
}

// One line of background cells through the 256 colours' cube and grey ramp.
function colourStrip() {
  const esc = "\x1b";
  const cells = [];
  for (let index = 16; index < 256; index += 8) cells.push(`${esc}[48;5;${index}m  `);
  return Buffer.from(`256 colours: ${cells.join("")}${esc}[0m\n`, "latin1");
}

async function main() {
  const [binaryArg, outputArg] = process.argv.slice(2);
  if (!binaryArg) {
    console.error("usage: node screenshot.mjs <ombrix-binary> [output.png]");
    process.exit(2);
  }
  const output = resolve(outputArg ?? join(here, "..", "..", "docs", "listing.png"));
  const work = mkdtempSync(join(tmpdir(), "ombrix-shot-"));
  const browser = await launchChromium();
  try {
    const folder = makeSampleFolder(work);
    const listing = execFileSync("ls", ["--color=always", "-l", folder], {
      env: { ...process.env, LC_ALL: "C", LS_COLORS: undefined, TZ: "UTC" },
    });
    const sample = Buffer.concat([listing, Buffer.from("\n"), sampleDiff(work), Buffer.from("\n"), colourStrip()]);
    const html = runOmbrix(resolve(binaryArg), false, ["-html5"], sample);
    const file = join(work, "listing.html");
    writeFileSync(file, html);
    const page = await browser.newPage({ viewport: { width: 1000, height: 400 } });
    await page.goto(pathToFileURL(file).href);
    mkdirSync(dirname(output), { recursive: true });
    await page.locator("body > div").screenshot({ path: output });
    console.log(`wrote ${output}`);
  } finally {
    await browser.close();
    rmSync(work, { recursive: true, force: true });
  }
}

await main();
