// The end-to-end runner's retry never hides a timing fault: a file that passes
// only when run again is named FLAKY, with the test that failed first.
import { spawnSync } from "node:child_process";
import { mkdtempSync, rmSync, writeFileSync } from "node:fs";
import { tmpdir } from "node:os";
import { join } from "node:path";
import { afterEach, expect, it } from "vitest";

const runner = new URL("../../e2e/run.mjs", import.meta.url).pathname;
let dir = "";
afterEach(() => rmSync(dir, { recursive: true, force: true }));

function runOn(body: string): { status: number | null; out: string } {
  dir = mkdtempSync(join(tmpdir(), "tolvan-runner-"));
  const file = join(dir, "probe.test.mjs");
  writeFileSync(file, body.replaceAll("MARKER", join(dir, "marker")));
  const result = spawnSync(process.execPath, [runner, file], { encoding: "utf8" });
  return { status: result.status, out: result.stdout };
}

it.each([
  [
    "passes the second time",
    `if (!existsSync("MARKER")) { writeFileSync("MARKER", ""); throw new Error("cold"); }`,
    0,
    /# FLAKY probe\.test\.mjs: misses a first timing/,
  ],
  ["fails twice", `throw new Error("broken");`, 1, /# FAILED probe\.test\.mjs \(twice\)/],
])(
  "a file that %s is reported so",
  (_name, body, status, summary) => {
    const result = runOn(`import { test } from "node:test";
import { existsSync, writeFileSync } from "node:fs";
test("keeps working", () => {});
test("misses a first timing", () => { ${body} });
`);
    expect(result.status).toBe(status);
    expect(result.out).toMatch(summary);
  },
  60000,
);
