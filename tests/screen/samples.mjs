// Real output of the tools people convert, made on this machine when the
// comparison runs. Each sample is { name, input } where `input` is the bytes
// the tool wrote; `terminal`, where present, is what the terminal is given
// instead, with `why`.
import { execFile, execFileSync, spawnSync } from "node:child_process";
import { chmodSync, mkdirSync, symlinkSync, writeFileSync } from "node:fs";
import { createServer } from "node:http";
import { join } from "node:path";

const baseEnv = () => {
  const env = { ...process.env, LC_ALL: "C.UTF-8", LANG: "C.UTF-8", TZ: "UTC", COLUMNS: "100" };
  delete env.LS_COLORS;
  delete env.GREP_COLORS;
  delete env.GCC_COLORS;
  delete env.NO_COLOR;
  return env;
};

// Standard output and standard error together, whatever the exit code.
function output(command, args, options = {}) {
  const result = spawnSync("sh", ["-c", '"$@" 2>&1', "sh", command, ...args], {
    env: baseEnv(),
    maxBuffer: 1 << 26,
    timeout: 120000,
    ...options,
  });
  if (result.error) throw result.error;
  if (result.stdout.length === 0) throw new Error(`${command} wrote nothing: ${result.stderr}`);
  return result.stdout;
}

// A folder with one entry of each kind ls colours.
function listingFolder(root) {
  const folder = join(root, "project");
  mkdirSync(folder);
  for (const name of ["build", "docs", "src"]) mkdirSync(join(folder, name));
  mkdirSync(join(folder, "shared"));
  chmodSync(join(folder, "shared"), 0o1777);
  mkdirSync(join(folder, "drop"));
  chmodSync(join(folder, "drop"), 0o777);
  for (const name of ["README.md", "notes.txt", "logo.png", "release-0.60.tar.gz", "café menu.txt"])
    writeFileSync(join(folder, name), "x\n");
  writeFileSync(join(folder, "configure"), "#!/bin/sh\n");
  chmodSync(join(folder, "configure"), 0o755);
  writeFileSync(join(folder, "install-helper"), "#!/bin/sh\n");
  chmodSync(join(folder, "install-helper"), 0o4755);
  symlinkSync("build/ombrix", join(folder, "ombrix"));
  symlinkSync("docs", join(folder, "manual"));
  symlinkSync("gone.txt", join(folder, "stale-link"));
  execFileSync("mkfifo", [join(folder, "events")]);
  return folder;
}

function gitRepository(root) {
  const repo = join(root, "repo");
  mkdirSync(repo);
  const env = {
    ...baseEnv(),
    HOME: root,
    GIT_CONFIG_NOSYSTEM: "1",
    GIT_AUTHOR_NAME: "Ada Lovelace",
    GIT_AUTHOR_EMAIL: "ada@example.org",
    GIT_COMMITTER_NAME: "Ada Lovelace",
    GIT_COMMITTER_EMAIL: "ada@example.org",
  };
  const git = (...args) => execFileSync("git", args, { cwd: repo, env });
  git("init", "-q", "-b", "main");
  // 256-colour and true-colour settings, with the attributes git knows.
  const colours = {
    "color.diff.meta": "208 bold",
    "color.diff.frag": "#5fafff italic",
    "color.diff.func": "146 ul",
    "color.diff.old": "#ff5f5f",
    "color.diff.new": "#00d75f 235",
    "color.diff.commit": "yellow reverse",
    "color.diff.whitespace": "red reverse",
    "color.diff.context": "dim",
    "color.decorate.branch": "#ffaf00 bold",
    "color.decorate.HEAD": "cyan strike",
  };
  for (const [key, value] of Object.entries(colours)) git("config", key, value);
  const commit = (date, message, files) => {
    for (const [name, text] of Object.entries(files)) writeFileSync(join(repo, name), text);
    git("add", ".");
    env.GIT_AUTHOR_DATE = env.GIT_COMMITTER_DATE = date;
    git("commit", "-q", "-m", message);
  };
  commit("2026-03-01T10:00:00Z", "Add the parser", {
    "parse.c": "int parse(const char *s)\n{\n\tint n = 0;\n\twhile (*s)\n\t\tn = n * 10 + *s++ - '0';\n\treturn n;\n}\n",
    "README": "A small parser.\n",
  });
  commit("2026-03-02T11:30:00Z", "Parser: stop at the first non-digit", {
    "parse.c": "int parse(const char *s)\n{\n\tint n = 0;\n\twhile (*s >= '0' && *s <= '9')  \n\t\tn = n * 10 + (*s++ - '0');\n\treturn n; /* ¹²³ */\n}\n",
  });
  return { git, repo };
}

// Serves `size` bytes slowly, in pieces, so curl redraws its bar many times.
async function slowServer(size, pieces) {
  const server = createServer((request, response) => {
    response.writeHead(200, { "Content-Length": String(size) });
    let sent = 0;
    const step = () => {
      const n = Math.min(Math.ceil(size / pieces), size - sent);
      response.write(Buffer.alloc(n, 120));
      sent += n;
      if (sent < size) setTimeout(step, 40);
      else response.end();
    };
    step();
  });
  await new Promise((done) => server.listen(0, "127.0.0.1", done));
  return server;
}

const manPage = `.TH DEMO 1 "2026-01-01" "demo 1.0" "User Commands"
.SH NAME
demo \\- show what a manual page looks like
.SH SYNOPSIS
.B demo
[\\fB\\-v\\fR] [\\fB\\-o\\fR \\fIfile\\fR] \\fIinput\\fR...
.SH DESCRIPTION
.B demo
reads each \\fIinput\\fR and writes it to \\fIfile\\fR, or to standard output.
Words in \\fBbold\\fP, in \\fIitalic\\fP and \\f(BIboth\\fP; quotes \\(lqlike this\\(rq.
.TP
.BR \\-v ", " \\-\\-verbose
Tell what is done, on standard error.
.TP
\\fB\\-o\\fR \\fIfile\\fR
Write to \\fIfile\\fR instead.
.SH "SEE ALSO"
.BR cat (1),
.BR tee (1)
`;

const nodeTests = `import { test, describe } from "node:test";
import assert from "node:assert/strict";
describe("parser", () => {
  test("reads a number", () => assert.equal(1 + 1, 2));
  test("reads a string", { skip: "not yet" }, () => {});
  test("rejects junk", () => assert.deepEqual({ a: 1, b: [1, 2] }, { a: 1, b: [1, 3] }));
  test.todo("reads a date");
});
test("top level", () => {});
`;

const program = `#include <vector>
#include <string>
int count(const std::vector<int>& v) {
  int unused = 0;
  int n = 0;
  for (int i = 0; i < (int)v.size(); i++) n += v[i]
  return n;
}
struct Point { int x, y; };
int area(Point p) { return p.x * p.z; }
std::string name() { return "café"; }
int main() { retrun 0; }
`;

export async function makeSamples(root) {
  const samples = [];
  const folder = listingFolder(root);
  samples.push({ name: "ls -l --color", input: output("ls", ["-l", "--color=always", "--time-style=+%F", folder]) });
  samples.push({
    name: "ls --color --hyperlink in columns",
    input: output("ls", ["-C", "-w", "72", "-T", "8", "--color=always", "--hyperlink=always", folder]),
  });

  const text = join(root, "grep-me.txt");
  writeFileSync(
    text,
    "the first error: disk full\nnothing here\n\tan error and another error\nERROR in upper case\nmaybe_error_handler()\n",
  );
  samples.push({
    name: "grep --color -n",
    input: output("grep", ["--color=always", "-n", "-H", "-i", "-e", "error", "-e", "disk", "grep-me.txt"], { cwd: root }),
  });

  const { git, repo } = gitRepository(root);
  samples.push({ name: "git log -p, 256 and true colours", input: git("log", "-p", "--color=always", "--decorate") });
  samples.push({
    name: "git log --stat --graph",
    input: git("log", "--stat", "--graph", "--color=always", "--decorate"),
  });

  const source = join(root, "bad.cpp");
  writeFileSync(source, program);
  samples.push({
    name: "g++ diagnostics with links",
    input: output("g++", [
      "-fsyntax-only", "-Wall", "-Wextra", "-fdiagnostics-color=always", "-fdiagnostics-urls=always", "bad.cpp",
    ], { cwd: root }),
  });

  const page = join(root, "demo.1");
  writeFileSync(page, manPage);
  const manEnv = { ...baseEnv(), MAN_KEEP_FORMATTING: "1", MANWIDTH: "80" };
  delete manEnv.GROFF_SGR;
  samples.push({
    name: "man page with overstrike",
    input: output("man", ["-l", page], { env: { ...manEnv, GROFF_NO_SGR: "1" } }),
    // tmux overwrites a cell on backspace; it is man's SGR form that shows
    // on a terminal what the overstrike means.
    terminal: output("man", ["-l", page], { env: { ...manEnv, GROFF_SGR: "1" } }),
    why: "a terminal overwrites on backspace; the reference is the same page in man's SGR form",
  });

  const server = await slowServer(400000, 25);
  try {
    const { port } = server.address();
    const bar = await new Promise((done, fail) =>
      execFile(
        "curl",
        ["-#", "-o", "/dev/null", `http://127.0.0.1:${port}/file`],
        { env: { ...baseEnv(), COLUMNS: "80" }, encoding: "buffer", timeout: 60000 },
        (error, stdout, stderr) => (error ? fail(error) : done(stderr)),
      ),
    );
    samples.push({ name: "curl -# progress bar", input: bar });
  } finally {
    server.close();
  }

  writeFileSync(join(root, "parse.test.mjs"), nodeTests);
  // The runner colours its report only on a terminal; script gives it one.
  samples.push({
    name: "node --test",
    input: output("script", ["-qec", "node --test parse.test.mjs", "/dev/null"], { cwd: root, stdio: ["ignore", "pipe", "pipe"] }),
  });
  return samples;
}
