// Converts a coloured `ls -l` listing with ombrix -html5 and saves how
// Chromium shows it, for the README.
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
    const html = runOmbrix(resolve(binaryArg), false, ["-html5"], listing);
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
