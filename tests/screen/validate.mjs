// Every -screen page of the real samples (those that redraw many lines
// too) and the hand cases, plus inputs made to break a page (markup, bad
// UTF-8, every control byte, hostile links), must be valid HTML: no parse
// error for html5lib, the parser browsers follow, and no error or warning
// from tidy; in the dark and the light scheme, with a title of its own, and
// as fragments in a host page.
//
//   node tests/screen/validate.mjs <ombrix-binary> [wine]
import { spawnSync } from "node:child_process";
import { mkdtempSync, rmSync } from "node:fs";
import { tmpdir } from "node:os";
import { dirname, join } from "node:path";
import { fileURLToPath } from "node:url";
import { runOmbrix } from "../browser/check.mjs";
import { cases } from "./cases.mjs";
import { makeRedraws } from "./redraws.mjs";
import { makeSamples } from "./samples.mjs";
import { DEFAULT_SIZE } from "./terminal.mjs";

const here = dirname(fileURLToPath(import.meta.url));
// Debian's html5lib lives with the system's Python.
const python = process.env.OMBRIX_HTML5LIB_PYTHON ?? "/usr/bin/python3";

const esc = "\x1b";
const allBytes = Buffer.from(Array.from({ length: 256 }, (_, i) => i).filter((b) => b !== 0x1b));
const hostile = [
  { name: "markup in text", input: `<script>alert(1)</script> <a href="x">&amp;</a> <!-- -->\n` },
  { name: "every byte but ESC", input: Buffer.concat([allBytes, Buffer.from("\n"), allBytes]) },
  {
    name: "bad UTF-8 across colours",
    input: Buffer.concat([
      Buffer.from(`${esc}[31m`), Buffer.from([0xe2, 0x82]), Buffer.from(`${esc}[m`),
      Buffer.from([0xed, 0xa0, 0x80, 0xf4, 0x90, 0x80, 0x80, 0xc0, 0xaf, 0xef, 0xbf, 0xbe, 0x0a]),
    ]),
  },
  {
    name: "hostile links and titles",
    input:
      `${esc}]0;</title><script>x</script>\x07` +
      `${esc}]8;;http://e/"><script>alert(1)</script>\x07a${esc}]8;;\x07 ` +
      `${esc}]8;;javascript:alert(1)\x07b${esc}]8;;\x07 ` +
      `${esc}]8;;https://e/\x01\x7f é<'>\x07c${esc}]8;;\x07\n`,
  },
  { name: "attributes of every kind", input: `${esc}[1;2;3;4:3;5;7;8;9;53;38:2::1:2:3;48;5;200;58:5:9mx${esc}[m\n` },
];

function html5libErrors(page) {
  const check = spawnSync(python, [join(here, "html5check.py")], { input: page, encoding: "utf8" });
  if (check.error) throw check.error;
  if (check.status !== 0) return [`html5lib: ${check.stdout}${check.stderr}`.trim()];
  return [];
}

// `allowed`: warnings to let through, as patterns.
function tidyErrors(page, allowed = [], options = []) {
  // -e: errors and warnings only; exit 0 means none of either.
  const check = spawnSync("tidy", ["-q", "-e", "-utf8", ...options], { input: page, encoding: "utf8" });
  if (check.error) throw check.error;
  if (check.status === 0) return [];
  const left = check.stderr.trim().split("\n").filter((line) => line && !allowed.some((a) => a.test(line)));
  if (check.status === 1 && left.length === 0) return [];
  return [`tidy (exit ${check.status}): ${check.stderr.trim()}`];
}

// A fragment as a wiki or a tracker embeds it: in the body of a page of its
// own. The one thing tidy says of it is that its STYLE element stands in the
// body, which every browser applies there; it is what a fragment is.
function hostPage(first, second) {
  return (
    '<!DOCTYPE html>\n<html>\n<head>\n<meta charset="utf-8">\n<title>host</title>\n</head>\n' +
    `<body>\n<p>before</p>\n${first}<p>between</p>\n${second}</body>\n</html>\n`
  );
}
const styleInBody = /found <style> tag in <body>/;

// Each input as a page in both schemes, as a titled page, and as fragments.
function problemsOf(binary, useWine, input) {
  const problems = [];
  for (const args of [["-screen"], ["-screen", "-light"], ["-screen", "-title", "a <b> & c's"]]) {
    const page = runOmbrix(binary, useWine, args, input);
    for (const p of [...html5libErrors(page), ...tidyErrors(page)]) problems.push(`${args.join(" ")}: ${p}`);
  }
  const fragment = (args) => runOmbrix(binary, useWine, args, input).toString("utf8");
  const host = hostPage(fragment(["-screen", "-fragment"]), fragment(["-screen", "-fragment", "-light"]));
  for (const p of [...html5libErrors(host), ...tidyErrors(host, [styleInBody], ["--fix-style-tags", "no"])])
    problems.push(`a dark and a light fragment in a host page: ${p}`);
  return problems;
}

async function main() {
  const [binary, wine] = process.argv.slice(2);
  if (!binary) {
    console.error("usage: node validate.mjs <ombrix-binary> [wine]");
    process.exit(2);
  }
  const useWine = wine === "wine";
  const work = mkdtempSync(join(tmpdir(), "ombrix-validate-"));
  let failed = 0;
  let passed = 0;
  try {
    const inputs = [
      ...(await makeSamples(work)).map((s) => ({ ...s, kind: "sample" })),
      ...(await makeRedraws(work, DEFAULT_SIZE)).map((s) => ({ ...s, kind: "sample" })),
      ...cases.map((c) => ({ ...c, kind: "case" })),
      ...hostile.map((h) => ({ ...h, kind: "hostile" })),
    ];
    for (const { name, input, kind, error } of inputs) {
      if (error) {
        failed++;
        console.log(`FAIL ${kind}: ${name}: the sample could not be made: ${error}`);
        continue;
      }
      const problems = problemsOf(binary, useWine, input);
      if (problems.length) {
        failed++;
        console.log(`FAIL ${kind}: ${name}`);
        for (const p of problems) console.log("     " + p.replace(/\n/g, "\n     "));
      } else {
        passed++;
        console.log(`ok   ${kind}: ${name}`);
      }
    }
  } finally {
    rmSync(work, { recursive: true, force: true });
  }
  console.log(`validator (${useWine ? "wine" : "native"}): ${passed} passed, ${failed} failed`);
  process.exit(failed || !passed ? 1 : 0);
}

await main();
